// Splitting a separator line into sender word, date and tail.
#ifndef MBOXFILTER_SCAN_SEPARATOR_FIELDS_H
#define MBOXFILTER_SCAN_SEPARATOR_FIELDS_H

#include <cstdint>

#include "core/proc.h"

void SplitSeparatorLine(const uint8_t *line, uint32_t length, MBOXProc *proc);

#endif
