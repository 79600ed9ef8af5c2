// The scanner's line readers: classify a line by its beginning, read a
// header line with its continuation lines joined, read a Content-Length
// value, pass over the rest of a line.
//
// Line ends are LF, CR, or CR LF as one; an LF is never paired with a
// following CR.  None of these routines allocates.
#ifndef MBOXFILTER_SCAN_LINE_READER_H
#define MBOXFILTER_SCAN_LINE_READER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// First bytes of the lines the classifier may answer something other than
// OtherLine for: a name's first byte, or a line end (a blank line).  A line
// that begins with any other byte is passed over whatever follows.
struct LineStops {
    bool may[256];
};
constexpr LineStops MakeLineStops() {
    LineStops t{};
    for (int c = 0; c < 256; ++c) t.may[c] = kNameFirstBytes.may[c] || c == kLF || c == kCR;
    return t;
}
inline constexpr LineStops kLineStops = MakeLineStops();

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

// Whether a line that begins with the bytes a, b may begin a name: "su",
// "fr", "co", "da" in either case (the second byte ORed with 0x20 is that
// letter exactly when it is the letter in either case; a line end is none).
inline bool MayOpenName(uint8_t a, uint8_t b) {
    const uint8_t second = static_cast<uint8_t>(b | 0x20);
    switch (a | 0x20) {
        case 's': return second == 'u';
        case 'f': return second == 'r';
        case 'c': return second == 'o';
        case 'd': return second == 'a';
        default: return false;
    }
}

// Names compared a word at a time: the bytes of a name as a little-endian
// word, and a mask with 0x20 at its letters.  A byte ORed with 0x20 equals
// a lowercase letter exactly when it is that letter in either case, so the
// letters compare without case and every other byte exactly, as
// HasNameNoCase does (a NUL or a line end matches nothing).
namespace linename {

template <typename Word>
constexpr Word NameWord(const char *name) {
    Word w = 0;
    for (unsigned i = 0; i < sizeof(Word); ++i) w |= static_cast<Word>(static_cast<uint8_t>(name[i])) << (8 * i);
    return w;
}
template <typename Word>
constexpr Word LetterMask(const char *name) {
    Word w = 0;
    for (unsigned i = 0; i < sizeof(Word); ++i)
        if (name[i] >= 'a' && name[i] <= 'z') w |= static_cast<Word>(0x20) << (8 * i);
    return w;
}
template <typename Word>
inline Word Load(const uint8_t *p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
// The sizeof(Word) bytes at text are `name`'s first bytes (text holds them).
template <typename Word>
inline bool WordIsName(const uint8_t *text, const char *name) {
    return (Load<Word>(text) | LetterMask<Word>(name)) == NameWord<Word>(name);
}

}  // namespace linename

// The class a line's first n bytes (n <= 15, none of them a line end) give
// it: "subject:", "from ", "content-length:", "from:", "date:", or 0 for
// none.  Dispatched on the first letter; the two "from" names differ in
// their fifth byte, so the order of the comparisons cannot matter.
inline uint16_t NameOfLine(const uint8_t *text, uint32_t n) {
    if (n == 0 || !CanBeginName(text[0])) return 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    using linename::WordIsName;
    switch (text[0] | 0x20) {
        case 's': return n >= 8 && WordIsName<uint64_t>(text, "subject:") ? SubjectLine : 0;
        case 'c':
            return n >= 15 && WordIsName<uint64_t>(text, "content-") && WordIsName<uint64_t>(text + 7, "-length:")
                       ? ContentLengthLine
                       : 0;
        case 'd': return n >= 5 && WordIsName<uint32_t>(text, "date") && text[4] == ':' ? DateLine : 0;
        default:
            if (n < 5 || !WordIsName<uint32_t>(text, "from")) return 0;
            return text[4] == ' ' ? SeparatorLine : text[4] == ':' ? FromLine : 0;
    }
#else
    switch (text[0] | 0x20) {
        case 's': return HasNameNoCase(text, n, "subject:", 8) ? SubjectLine : 0;
        case 'c': return HasNameNoCase(text, n, "content-length:", 15) ? ContentLengthLine : 0;
        case 'd': return HasNameNoCase(text, n, "date:", 5) ? DateLine : 0;
        default:
            if (!HasNameNoCase(text, n, "from", 4) || n < 5) return 0;
            return text[4] == ' ' ? SeparatorLine : text[4] == ':' ? FromLine : 0;
    }
#endif
}

// For each first byte of a line that may matter: 1 for a line end, the
// second byte (lowercase) of the names that begin with it, 0 for the rest.
struct NameSecondBytes {
    uint8_t of[256];
};
constexpr NameSecondBytes MakeNameSecondBytes() {
    NameSecondBytes t{};
    t.of[kLF] = 1;
    t.of[kCR] = 1;
    const char pairs[] = "sufrcoda";
    for (int i = 0; pairs[i] != '\0'; i += 2) {
        const uint8_t second = static_cast<uint8_t>(pairs[i + 1]);
        t.of[static_cast<uint8_t>(pairs[i])] = second;
        t.of[static_cast<uint8_t>(pairs[i] - ('a' - 'A'))] = second;
    }
    return t;
}
inline constexpr NameSecondBytes kNameSecondBytes = MakeNameSecondBytes();

// A line's first two bytes, for the searches' branch-free tests.  In the
// 32-bit build both in one load: one register fewer in the search loop,
// which otherwise keeps its place in memory (natively the two loads are
// faster).
inline void FirstTwoBytes(const uint8_t *start, uint8_t *first, uint8_t *second) {
#if defined(__i386__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint16_t two;
    std::memcpy(&two, start, sizeof two);
    *first = static_cast<uint8_t>(two);
    *second = static_cast<uint8_t>(two >> 8);
#else
    *first = start[0];
    *second = start[1];
#endif
}

// The searches' last word on a line start marked in kLineStops: a line end
// (a blank line), a recognised name, or a line too near the block's end to
// tell (15 bytes, or the first two when fewer lie in the block) matters;
// any other line does not.  With 15 bytes in the block the name test does
// not depend on where the line ends (no name holds a line end), and the
// classifier answers OtherLine for such a line and passes it with the same
// reads as the search does, so the host sees the same calls either way.
struct MayMatterLine {
    // Header blocks fold with tabs: the search's candidates without them.
    static constexpr bool kTabsCommon = true;
    // From the line's first two bytes, without a branch: a line end, or a
    // name's first letter followed by its second in either case (a byte
    // ORed with 0x20 is never 0 or 1).
    bool Likely(const uint8_t *start) const {
        uint8_t first, second;
        FirstTwoBytes(start, &first, &second);
        const uint8_t want = kNameSecondBytes.of[first];
        return (want == 1) | (static_cast<uint8_t>(second | 0x20) == want);
    }
    bool operator()(const uint8_t *start, const uint8_t *end) const {
        if (IsLineEnd(*start)) return true;
        const ptrdiff_t room = end - start;
        if (room < 2) return true;
        if (!MayOpenName(start[0], start[1])) return false;  // most lines: two bytes decide
        return room < static_cast<ptrdiff_t>(kNameBytes) || NameOfLine(start, kNameBytes) != 0;
    }
};

// MayMatterLine for a body, whose search marks the names' first letters
// only (kNameFirstBytes): blank lines are passed within the search, and the
// body walk tells from the bytes before the line it stops at whether the
// line directly before it was blank.  A name's line stops it still, since
// the classifier's return to a recognised line is a call the host sees.
struct NameSecondBytesOnly {
    uint8_t of[256];
};
constexpr NameSecondBytesOnly MakeNameSecondBytesOnly() {
    NameSecondBytesOnly t{};
    for (int c = 0; c < 256; ++c) t.of[c] = c == kLF || c == kCR ? 0 : kNameSecondBytes.of[c];
    return t;
}
inline constexpr NameSecondBytesOnly kNameSecondBytesOnly = MakeNameSecondBytesOnly();

struct MayMatterBodyLine {
    // Each step's first candidate tested unasked (see FirstUnasked).
    static constexpr bool kFirstUnasked = true;
    // A name's first letter followed by its second in either case (a byte
    // ORed with 0x20 is never 0), without a branch.
    bool Likely(const uint8_t *start) const {
        uint8_t first, second;
        FirstTwoBytes(start, &first, &second);
        return static_cast<uint8_t>(second | 0x20) == kNameSecondBytesOnly.of[first];
    }
    bool operator()(const uint8_t *start, const uint8_t *end) const {
        const ptrdiff_t room = end - start;
        if (room < 2) return true;
        if (!MayOpenName(start[0], start[1])) return false;
        return room < static_cast<ptrdiff_t>(kNameBytes) || NameOfLine(start, kNameBytes) != 0;
    }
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
// From a line's start, passes over every line the classifier would answer
// OtherLine for by its first byte alone (one not in kLineStops) or, within
// a run, by the bytes the block holds (MayMatterLine), exactly as a
// ClassifyLine call each would: lines that lie in the block in one search
// between the places where a line may matter, a line that runs past the
// block as SkipRestOfLine passes it.  Stops at a line's start that may
// matter or lies beyond the block.  False when the input ended inside a
// line (the classifier's EndOfInput).
bool PassUnnamedLinesAfter(StreamBuffer *sb);
inline bool PassUnnamedLines(StreamBuffer *sb) {
    const BufferedSpan span = Buffered(sb);
    if (span.Empty() || kLineStops.may[*span.begin]) return true;  // most named lines: no call
    return PassUnnamedLinesAfter(sb);
}
int EndsWithEncodedWord(const uint8_t *text, uint32_t length);
int StartsWithNoCase(const char *name, const char *text);

#endif
