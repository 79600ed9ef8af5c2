// ISO-2022-JP text of an encoded word turned into runs of 16-bit units,
// JIS X 0208 pairs as Shift_JIS codes, each run handed to output routine 129.
#ifndef MBOXFILTER_DECODE_ISO2022JP_H
#define MBOXFILTER_DECODE_ISO2022JP_H

#include <cstdint>

#include "core/proc.h"

void OutputIso2022JpText(const uint8_t *bytes, uint32_t length, const MBOXProc *proc);
bool ReadJisEscape(const uint8_t *esc, uint32_t *charSet);
uint16_t JisToShiftJis(uint8_t j1, uint8_t j2);

#endif
