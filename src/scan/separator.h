// Separator recognition: which "From " lines end a message, skipping a
// body to the next one, and the "from -" mailbox flavour.
#ifndef MBOXFILTER_SCAN_SEPARATOR_H
#define MBOXFILTER_SCAN_SEPARATOR_H

#include <cstdint>

#include "core/proc.h"
#include "input/stream_buffer.h"

// SeparatorLine, 0 or EndOfInput (LineClass values), for a line that begins
// with "from ".  The reader is back at the line start after SeparatorLine,
// and after every answer when restore is nonzero; otherwise after 0 it
// stands after the rejected line and its own line end.
uint16_t TestSeparatorLine(StreamBuffer *sb, int restore, const MBOXProc *proc);
// SeparatorLine (reader where the message ends) or EndOfInput.  A nonzero
// contentLength jumps over the body first; a jump past the end leaves the
// reader at the offset it reached, and a target the host routines in use
// cannot reach leaves it at the end of the input (streamSize).
uint16_t SkipMessageBody(StreamBuffer *sb, uint32_t contentLength, const MBOXProc *proc);
// 1 for a "from -" mailbox, else 0; the reader is left where it was.
uint32_t DetectFromDashStyle(StreamBuffer *sb);

#endif
