// Copying one message's raw bytes to the host's writer.
#ifndef MBOXFILTER_EXTRACT_EXTRACT_H
#define MBOXFILTER_EXTRACT_EXTRACT_H

#include <cstdint>

#include "core/proc.h"
#include "input/stream_buffer.h"

// The work of VwDoSpecial: copies the requested message to the request's
// writer; the entry point's result.
uint16_t ExtractMessage(StreamBuffer *h, SpecialRequest *request, ProgressCallback progress, uintptr_t progressArg,
                        uint16_t *status, MBOXProc *proc);

// Answers of CopyMessageLine, each its own value (none of them a line
// class or the reader's end-of-input byte).
enum CopyAnswer : uint16_t {
    kCopiedLine = 0,
    kCopyAtSeparator = 1,  // next message's separator (or the blank line before it)
    kCopyNoLine = 2,       // the input ended before a line began
    kCopyShortWrite = 3,   // the writer took fewer bytes than it was given
    kCopyReadFailed = 4,   // lineBuf could not grow, or the line's re-read failed
};

// Where a copy ends.
enum class CopyBound : uint8_t {
    // Offset mode: at the next separator line (or the blank line before
    // it); every line is looked at with the separator test.
    kNextSeparator,
    // Message mode: at the message's end as recorded by the scan; the
    // last line is cut there and no separator test is made.
    kRecordedEnd,
};

// Copies the line that begins at lineOffset (the reader stands there),
// less one quoting ">" before "From ".  With kRecordedEnd nothing at or
// beyond `end` is written.
uint16_t CopyMessageLine(StreamBuffer *sb, int64_t lineOffset, CopyBound bound, int64_t end, HostIO *writer,
                         MBOXProc *proc);

// Answers of ReadMessageLine.
constexpr uint16_t kMessageLineRead = 0;
constexpr uint16_t kMessageLineTooSmall = 1;  // *length is the capacity needed (line and its zero byte)
constexpr uint16_t kMessageLineTooLong = 2;    // longer than MBOX_EXTRACT_LINE_MAX: copied in pieces
constexpr uint16_t kMessageLineNone = 3;       // the input ended before the line's first byte

// Reads one line, its line end included, into data; a zero byte follows
// it when it fits.  The whole line is consumed whether it fits or not.
uint16_t ReadMessageLine(StreamBuffer *sb, uint8_t *data, uint32_t capacity, uint32_t *length);
// The same, but it stops measuring once the line with its zero byte needs
// more than MBOX_EXTRACT_LINE_MAX bytes: kMessageLineTooLong, with the
// reader somewhere inside the line.
uint16_t ReadLineMeasured(StreamBuffer *sb, uint8_t *data, uint32_t capacity, uint32_t *length);

#endif
