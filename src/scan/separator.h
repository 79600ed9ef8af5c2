// Separator recognition: which "From " lines end a message, skipping a
// body to the next one, and the "from -" mailbox flavour.
#ifndef MBOXFILTER_SCAN_SEPARATOR_H
#define MBOXFILTER_SCAN_SEPARATOR_H

#include <cstdint>

#include "filter/proc.h"
#include "input/stream_buffer.h"

// SeparatorLine, 0 or EndOfInput (LineClass values).
uint16_t TestSeparatorLine(StreamBuffer *sb, int restore, const MBOXProc *proc);
// SeparatorLine (reader where the message ends) or EndOfInput.
uint16_t SkipMessageBody(StreamBuffer *sb, uint32_t contentLength, const MBOXProc *proc);
// 1 for a "from -" mailbox, else 0; the reader is left where it was.
uint32_t DetectFromDashStyle(StreamBuffer *sb);

#endif
