// Copying one message's raw bytes to the host's writer.
#ifndef MBOXFILTER_EXTRACT_EXTRACT_H
#define MBOXFILTER_EXTRACT_EXTRACT_H

#include <cstdint>

#include "filter/proc.h"
#include "input/stream_buffer.h"

constexpr uint16_t kCopiedLine = 0;
constexpr uint16_t kCopyAtSeparator = 0x7004;
constexpr uint16_t kCopyNoLine = 0xFFFF;
constexpr uint16_t kCopyShortWrite = 0xFFFE;

uint16_t CopyMessageLine(StreamBuffer *sb, int64_t lineOffset, HostIO *writer, MBOXProc *proc);
uint16_t ReadMessageLine(StreamBuffer *sb, uint8_t *data, uint32_t capacity, uint32_t *length);

#endif
