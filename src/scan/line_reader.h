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
    EndOfInput = 0x70FF,  // the input ended first; not the reader's kEndOfInput byte value
};

// Answers of ReadUnfoldedLine.
enum UnfoldedLineResult : uint16_t {
    kLineRead = 0,
    kLineTooSmall = 1,   // *length is a capacity with which a second read stores the whole
                         // logical line (UINT32_MAX past 4 GiB); reader back at the line start
    kLineCutByEnd = 2,   // input ended inside the line; text so far stored
};

// Longest name the classifier compares, "content-length:".
constexpr uint32_t kNameBytes = 15;

// First bytes that may begin a recognised name ("s", "f", "c", "d" in either
// case): most body lines are decided by this table alone.
struct NameFirstBytes {
    bool may[256];
};
constexpr NameFirstBytes MakeNameFirstBytes() {
    NameFirstBytes t{};
    const char letters[] = "sSfFcCdD";
    for (int i = 0; letters[i] != '\0'; ++i) t.may[static_cast<uint8_t>(letters[i])] = true;
    return t;
}
inline constexpr NameFirstBytes kNameFirstBytes = MakeNameFirstBytes();

inline bool CanBeginName(uint8_t c) { return kNameFirstBytes.may[c]; }

// Whether the n bytes at text begin with `name` (lowercase), ASCII letters
// compared without case.  A zero byte in the text matches no name byte,
// as the classifier's scratch text ends there.
inline bool HasNameNoCase(const uint8_t *text, uint32_t n, const char *name, uint32_t length) {
    if (n < length) return false;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + ('a' - 'A'));
        if (c != static_cast<uint8_t>(name[i])) return false;
    }
    return true;
}

// The class a line's first n bytes (n <= 15, none of them a line end) give
// it: "subject:", "from ", "content-length:", "from:", "date:", or 0 for
// none.  Dispatched on the first letter; the two "from" names differ in
// their fifth byte, so the order of the comparisons cannot matter.
inline uint16_t NameOfLine(const uint8_t *text, uint32_t n) {
    if (n == 0 || !CanBeginName(text[0])) return 0;
    switch (text[0] | 0x20) {
        case 's': return HasNameNoCase(text, n, "subject:", 8) ? SubjectLine : 0;
        case 'c': return HasNameNoCase(text, n, "content-length:", 15) ? ContentLengthLine : 0;
        case 'd': return HasNameNoCase(text, n, "date:", 5) ? DateLine : 0;
        default:
            if (!HasNameNoCase(text, n, "from", 4) || n < 5) return 0;
            return text[4] == ' ' ? SeparatorLine : text[4] == ':' ? FromLine : 0;
    }
}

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
