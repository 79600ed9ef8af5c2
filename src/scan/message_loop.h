// The message loop: one call scans one message into the index and has its
// row emitted.
#ifndef MBOXFILTER_SCAN_MESSAGE_LOOP_H
#define MBOXFILTER_SCAN_MESSAGE_LOOP_H

#include <cstdint>

#include "core/proc.h"
#include "input/stream_buffer.h"

// 2 at the end of the input, otherwise the host's answer to the row.
uint16_t ScanNextMessage(StreamBuffer *sb, MBOXProc *proc);

constexpr uint16_t kScanEndOfDocument = 2;

#endif
