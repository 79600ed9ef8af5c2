// The scanner's line readers: classify a line by its beginning, read a
// header line with its continuation lines joined, read a Content-Length
// value, pass over the rest of a line.
//
// Line ends are LF, CR, or CR LF as one; an LF is never paired with a
// following CR.  None of these routines allocates.
#ifndef MBOXFILTER_SCAN_LINE_READER_H
#define MBOXFILTER_SCAN_LINE_READER_H

#include <cstdint>

#include "input/stream_buffer.h"

// The two bytes that end lines, as the reader hands them out.
constexpr uint16_t kLF = 0x0A;
constexpr uint16_t kCR = 0x0D;

inline bool IsLineEnd(uint16_t c) { return c == kLF || c == kCR; }

// After the line-end byte just read: an LF directly behind a CR belongs to
// the same line end; any other byte is stepped back over (safe after the
// end of the input too).
inline void FinishLineEnd(StreamBuffer *sb, uint16_t lineEnd) {
    if (lineEnd != kCR) return;
    if (GetStreamByte(sb) != kLF) UngetStreamByte(sb);
}

enum LineClass : uint16_t {
    OtherLine = 0,
    BlankLine = 2,
    SubjectLine = 0x7003,
    SeparatorLine = 0x7004,
    ContentLengthLine = 0x7005,
    FromLine = 0x7006,
    DateLine = 0x7007,
    EndOfInput = 0xFFFF,
};

// Answers of ReadUnfoldedLine.
enum UnfoldedLineResult : uint16_t {
    kLineRead = 0,
    kLineTooSmall = 1,   // *length is a capacity with which a second read stores the whole
                         // logical line (UINT32_MAX past 4 GiB); reader back at the line start
    kLineCutByEnd = 0xFFFF,  // input ended inside the line; text so far stored
};

uint16_t ClassifyLine(StreamBuffer *sb);
uint16_t ReadUnfoldedLine(StreamBuffer *sb, uint8_t *memory, uint32_t capacity, uint32_t *length);

// How a logical line is read beyond the plain form above.
struct UnfoldOptions {
    // Keep the first capacity bytes of the logical line and pass over the
    // rest: the answer is then never kLineTooSmall, *length is at most the
    // capacity, and the reader stands after the logical line.  The kept
    // bytes are exactly the first bytes of the whole unfolded line.
    bool keepPrefix = false;
    // When not null, grows by one for every byte taken from the reader and
    // every stored byte the unfolding looks at again, so that tests can
    // check the cost of a line against its length.
    uint64_t *work = nullptr;
};

uint16_t ReadUnfoldedLine(StreamBuffer *sb, uint8_t *memory, uint32_t capacity, uint32_t *length,
                          const UnfoldOptions &options);
uint32_t ReadContentLength(StreamBuffer *sb);
uint16_t SkipRestOfLine(StreamBuffer *sb);
int EndsWithEncodedWord(const uint8_t *text, uint32_t length);
int StartsWithNoCase(const char *name, const char *text);

#endif
