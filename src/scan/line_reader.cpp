// The scanner's line readers.  A line that can be decided from the bytes of
// the reader's block is looked at where it lies, and the text of a header
// line is taken a run at a time (one search, one copy) up to the line end
// or the block's end; every other byte comes through the reader's inline
// GetStreamByte.  A byte that was only looked at is stepped back over, and
// a recognised line is left by one seek back to its start, whichever way it
// was read: the host sees the same calls.
//
// Easy to get wrong:
//  - A CR may stand alone or be followed by the LF of the same line end;
//    an LF ends its line by itself and never pairs with a following CR.
//  - A line that does not fit is measured to the end, never stored past the
//    capacity, and the length reported for it must be enough for a second
//    read to store the whole logical line: the joining space at a fold is
//    decided from the whole text, also the part that was not stored.
//  - The joint decision must not look back at the stored text (a subject
//    folded a million times would cost a million rescans); it reads at most
//    the continuation's leading blanks and its first two bytes, which the
//    line takes anyway, and steps back over one byte only.
//  - A run never includes its line end: a CR at the block's end needs the
//    next block to know whether an LF follows, which GetStreamByte asks for.
#include "scan/line_reader.h"

#include <cstring>

#include "core/copy_bytes.h"
#include "core/inlining.h"
#include "input/line_end_search.h"

namespace {

constexpr uint16_t kSpace = 0x20;
constexpr uint16_t kTab = 0x09;
constexpr uint8_t kEquals = 0x3D;
constexpr uint8_t kQuestion = 0x3F;

// Longest name the classifier compares, "content-length:".
constexpr int kClassifyBytes = 15;

inline bool IsBlank(uint16_t c) { return c == kSpace || c == kTab; }

inline uint8_t FoldAscii(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + ('a' - 'A')) : c; }

// A first byte that begins none of the names: most body lines stop here.
inline bool MayBeginName(uint16_t c) {
    switch (c) {
        case 's': case 'S': case 'f': case 'F': case 'c': case 'C': case 'd': case 'D': return true;
        default: return false;
    }
}

struct LineName {
    const char *name;
    LineClass lineClass;
};

// Compared in this order; the first match decides.
constexpr LineName kLineNames[] = {
    {"subject:", SubjectLine},
    {"from ", SeparatorLine},
    {"content-length:", ContentLengthLine},
    {"from:", FromLine},
    {"date:", DateLine},
};

// The logical line being unfolded.  Bytes are stored while they fit.  The
// joining-space decision never looks back at the stored text: what it
// needs (the count, the last two bytes, how the first "=" stands, where
// the trailing blanks begin) is kept as the bytes arrive, so a line of n
// bytes costs O(n) however many folds it has, stored or not.
class UnfoldedText {
public:
    UnfoldedText(uint8_t *memory, uint32_t capacity, bool keepPrefix, uint64_t *work)
        : memory_(memory), capacity_(capacity), keepPrefix_(keepPrefix), work_(work) {}

    uint64_t Count() const { return count_; }
    bool Overflowed() const { return count_ > capacity_; }

    void Append(uint8_t c) {
        if (count_ < capacity_) memory_[count_] = c;
        ++count_;
        if (work_ != nullptr) ++*work_;
        beforeLast_ = last_;
        last_ = c;
        if (!IsBlank(c)) {
            blanksFrom_ = count_;
            lastNonBlank_ = c;
        }
        if (firstEquals_ == kEqualsLast) {
            firstEquals_ = c == kQuestion ? kEqualsThenQuestion : kEqualsThenOther;
        } else if (firstEquals_ == kNoEquals && c == kEquals) {
            firstEquals_ = kEqualsLast;
        }
    }

    // The same as Append for each of the n bytes at run (n > 0, no line
    // end among them): one copy, and the state taken from the run's last
    // bytes and its first "=" (equals, found by the line-end search; null
    // when the run holds none), so that a line costs one search and one
    // copy per run inside the reader's block.
    void AppendRun(const uint8_t *run, uint32_t n, const uint8_t *equals) {
        if (count_ < capacity_) {
            const uint64_t room = capacity_ - count_;
            CopyBytes(memory_ + count_, run, room < n ? static_cast<uint32_t>(room) : n);
        }
        if (work_ != nullptr) *work_ += n;
        if (firstEquals_ == kEqualsLast) {
            firstEquals_ = run[0] == kQuestion ? kEqualsThenQuestion : kEqualsThenOther;
        } else if (firstEquals_ == kNoEquals) {
            if (equals != nullptr) {
                const uint32_t at = static_cast<uint32_t>(equals - run);
                firstEquals_ = at + 1 == n ? kEqualsLast
                               : run[at + 1] == kQuestion ? kEqualsThenQuestion
                                                          : kEqualsThenOther;
            }
        }
        beforeLast_ = n >= 2 ? run[n - 2] : last_;
        last_ = run[n - 1];
        // The last byte that is not a blank, looked for from the run's end:
        // the run is passed once more at most, and only over its blanks.
        uint32_t k = n;
        while (k > 0 && IsBlank(run[k - 1])) --k;
        if (k > 0) {
            blanksFrom_ = count_ + k;
            lastNonBlank_ = run[k - 1];
        }
        count_ += n;
    }

    // A joint with a space: trailing blanks go, then the one space.  Once
    // the text has overflowed nothing is trimmed any more when measuring,
    // so the count stays an upper bound of what a second read will need;
    // a read that keeps only a prefix trims exactly, so that its prefix is
    // the prefix of the whole logical line.
    //
    // Blanks taken away are always followed by this space, which keeps the
    // state of the first "=" as it was: "a= " and "a=" + " " agree.
    void JoinWithSpace() {
        if (blanksFrom_ < count_ && (keepPrefix_ || !Overflowed())) {
            if (work_ != nullptr) *work_ += count_ - blanksFrom_;
            count_ = blanksFrom_;
            last_ = count_ > 0 ? lastNonBlank_ : kNoByte;
        }
        Append(static_cast<uint8_t>(kSpace));
    }

    // Whether the text read so far ends like an encoded word: more than
    // four bytes, its first "=" followed by "?", its last two bytes "?=".
    // The same answer as EndsWithEncodedWord on the whole text, stored or not.
    bool EndsLikeEncodedWord() const {
        return count_ > 4 && firstEquals_ == kEqualsThenQuestion && beforeLast_ == kQuestion && last_ == kEquals;
    }

private:
    static constexpr uint16_t kNoByte = 0x100;
    enum FirstEquals { kNoEquals, kEqualsLast, kEqualsThenQuestion, kEqualsThenOther };

    uint8_t *memory_;
    uint32_t capacity_;
    bool keepPrefix_;
    uint64_t *work_;
    uint64_t count_ = 0;       // 64 bits: a line may outgrow any 32-bit count
    uint64_t blanksFrom_ = 0;  // where the run of trailing blanks begins (count_ when none)
    uint16_t last_ = kNoByte;
    uint16_t beforeLast_ = kNoByte;
    uint16_t lastNonBlank_ = kNoByte;
    FirstEquals firstEquals_ = kNoEquals;
};

// Passes over the blanks that open a continuation line and returns the
// first byte that is not one, taken from the reader.
inline uint16_t SkipContinuationIndent(StreamBuffer *sb, uint64_t *work) {
    uint16_t c;
    do {
        c = GetStreamByte(sb);
        if (work != nullptr) ++*work;
    } while (IsBlank(c));
    return c;
}

}  // namespace

int StartsWithNoCase(const char *name, const char *text) {
    for (; *name != '\0'; ++name, ++text) {
        if (*text == '\0') return 0;
        if (FoldAscii(static_cast<uint8_t>(*name)) != FoldAscii(static_cast<uint8_t>(*text))) return 0;
    }
    return 1;
}

uint16_t SkipRestOfLine(StreamBuffer *sb) {
    // Most lines end inside the block: one search, no call.
    const BufferedSpan span = Buffered(sb);
    if (!span.Empty()) {
        const uint8_t *lineEnd = FindShortLineEnd(span.block, span.begin, span.end);
        if (lineEnd != span.end) {
            Consume(sb, static_cast<uint32_t>(lineEnd + 1 - span.begin));
            FinishLineEnd(sb, *lineEnd);  // a CR at the block's end reads on as before
            return 0;
        }
    }
    uint16_t c = SkipToLineEnd(sb);
    if (c == kEndOfInput) return EndOfInput;
    FinishLineEnd(sb, c);
    return 0;
}

bool PassUnnamedLinesAfter(StreamBuffer *sb) {
    for (;;) {
        const BufferedSpan span = Buffered(sb);
        if (span.Empty() || kLineStops.may[*span.begin]) return true;
        const uint8_t *next = FindMarkedLineStart(span.begin, span.end, kLineStops.may, MayMatterLine{});
        if (next == nullptr) {
            // The last line runs past the block: the classifier would have
            // searched the block and read on from its end.
            ConsumeTo(sb, span.end);
            if (SkipRestOfLine(sb) == EndOfInput) return false;
        } else if (next == span.end && span.end[-1] == kCR) {
            ConsumeTo(sb, span.end);
            FinishLineEnd(sb, kCR);  // the LF of a CR LF comes with the next block
        } else {
            ConsumeTo(sb, next);
        }
    }
}

namespace {
// Out of line: the lines decided in place do not pay for its frame.
MBOX_NOINLINE uint16_t ClassifyLineByBytes(StreamBuffer *sb);
}  // namespace

uint16_t ClassifyLine(StreamBuffer *sb) {
    // In place: a blank line whose line end lies in the block, and, when
    // the block holds the 15 bytes the names need or the line's end, the
    // bytes compared where they lie (a line end among them fails the
    // comparison, as no name holds one).  The reader ends where the byte
    // loop would leave it, and a recognised line makes the same return to
    // its start, so the host sees the same calls.
    const BufferedSpan span = Buffered(sb);
    if (!span.Empty() && IsLineEnd(*span.begin)) {
        // A blank line; a CR at the block's end asks the next block for an LF.
        const uint8_t *p = span.begin;
        if (*p == kLF || span.Size() >= 2) {
            ConsumeTo(sb, p + (*p == kCR && p[1] == kLF ? 2 : 1));
            return BlankLine;
        }
    } else if (!span.Empty()) {
        const uint8_t *p = span.begin;
        uint32_t avail = span.Size();
        if (avail >= kNameBytes) avail = kNameBytes;
        if (avail == kNameBytes || FindLineEnd(p, p, p + avail) != p + avail) {
            const uint16_t lineClass = NameOfLine(p, avail);
            if (lineClass != 0) {
                SeekStreamBufferHere(sb);
                return lineClass;
            }
            return SkipRestOfLine(sb) == EndOfInput ? EndOfInput : OtherLine;
        }
    }
    return ClassifyLineByBytes(sb);
}

namespace {

// ClassifyLine byte by byte, across the block's end.
uint16_t ClassifyLineByBytes(StreamBuffer *sb) {
    const int64_t start = TellStreamBuffer(sb);
    char scratch[kClassifyBytes + 1];
    int n = 0;

    uint16_t c = GetStreamByte(sb);
    if (c == kEndOfInput) return EndOfInput;
    if (IsLineEnd(c)) {
        FinishLineEnd(sb, c);
        return BlankLine;
    }
    // No name can match: pass over the line without looking further.
    if (!MayBeginName(c)) return SkipRestOfLine(sb) == EndOfInput ? EndOfInput : OtherLine;

    scratch[n++] = static_cast<char>(c);
    while (n < kClassifyBytes) {
        c = GetStreamByte(sb);
        // A last line too short for the longest name is never classified.
        if (c == kEndOfInput) return EndOfInput;
        if (IsLineEnd(c)) {
            UngetStreamByte(sb);
            break;
        }
        scratch[n++] = static_cast<char>(c);
    }
    scratch[n] = '\0';  // a NUL inside the line also ends the comparison

    for (const LineName &entry : kLineNames) {
        if (StartsWithNoCase(entry.name, scratch)) {
            SeekStreamBuffer(sb, MBOX_SEEK_SET, start);
            return entry.lineClass;
        }
    }
    return SkipRestOfLine(sb) == EndOfInput ? EndOfInput : OtherLine;
}

}  // namespace

int EndsWithEncodedWord(const uint8_t *text, uint32_t length) {
    if (length <= 4) return 0;
    uint32_t i = 0;
    while (i < length && text[i] != kEquals) ++i;
    if (i >= length - 1 || text[i + 1] != kQuestion) return 0;  // only the first "=" counts
    return text[length - 2] == kQuestion && text[length - 1] == kEquals ? 1 : 0;
}

uint16_t ReadUnfoldedLine(StreamBuffer *sb, uint8_t *memory, uint32_t capacity, uint32_t *length) {
    return ReadUnfoldedLine(sb, memory, capacity, length, UnfoldOptions{});
}

namespace {

// The general unfolding: folds, lines across the block's end, lines that
// do not fit.  Kept out of line, so that the common line below does not
// pay for its frame.
MBOX_NOINLINE uint16_t UnfoldAcrossLines(StreamBuffer *sb, uint8_t *memory, uint32_t capacity, uint32_t *length,
                                         const UnfoldOptions &options);

}  // namespace

uint16_t ReadUnfoldedLine(StreamBuffer *sb, uint8_t *memory, uint32_t capacity, uint32_t *length,
                          const UnfoldOptions &options) {
    // Most captured lines are one physical line that fits, lying in the
    // block with its line end and the byte after it, which is no blank (no
    // continuation line follows): one search, one copy.  That byte, and the
    // LF of a CR LF, are what the general loop would look at and step back
    // over without a host call, so the host sees the same calls; anything
    // else, a CR or the next byte beyond the block included, goes the
    // general way from the line's start.
    const BufferedSpan span = Buffered(sb);
    if (!span.Empty()) {
        const uint8_t *lineEnd = FindShortLineEnd(span.block, span.begin, span.end);
        const uint32_t n = static_cast<uint32_t>(lineEnd - span.begin);
        // The line end's bytes, two for a CR LF; the byte after them must lie in the span too.
        const uint32_t endBytes = lineEnd != span.end && *lineEnd == kCR && span.end - lineEnd > 1 && lineEnd[1] == kLF ? 2 : 1;
        if (n != 0 && n <= capacity && span.Size() - n > endBytes && !IsBlank(lineEnd[endBytes])) {
            const uint8_t *next = lineEnd + endBytes;
            CopyBytes(memory, span.begin, n);
            if (options.work != nullptr) *options.work += n;
            ConsumeTo(sb, next);
            *length = n;
            return kLineRead;
        }
    }
    return UnfoldAcrossLines(sb, memory, capacity, length, options);
}

namespace {

uint16_t UnfoldAcrossLines(StreamBuffer *sb, uint8_t *memory, uint32_t capacity, uint32_t *length,
                           const UnfoldOptions &options) {
    const int64_t start = TellStreamBuffer(sb);
    UnfoldedText text(memory, capacity, options.keepPrefix, options.work);
    uint16_t answer = kLineRead;

    for (;;) {
        // The bytes of the physical line that lie in the block are taken as
        // one run; its line end, and any byte beyond the block, come through
        // GetStreamByte below, so the host sees the same reads and seeks.
        const BufferedSpan span = Buffered(sb);
        if (!span.Empty()) {
            const uint8_t *equals = nullptr;
            const uint8_t *runEnd = FindLineEndNoting(span.block, span.begin, span.end, kEquals, &equals);
            const uint32_t n = static_cast<uint32_t>(runEnd - span.begin);
            if (n > 0) {
                text.AppendRun(span.begin, n, equals);
                Consume(sb, n);
            }
        }
        uint16_t c = GetStreamByte(sb);
        if (c == kEndOfInput) {
            answer = kLineCutByEnd;
            break;
        }
        if (!IsLineEnd(c)) {
            text.Append(static_cast<uint8_t>(c));
            continue;
        }
        FinishLineEnd(sb, c);
        if (text.Count() == 0) break;  // an empty line has no continuation lines

        uint16_t next = GetStreamByte(sb);
        if (!IsBlank(next)) {
            UngetStreamByte(sb);
            break;
        }
        // A fold.  RFC 2047 drops only the white space between two encoded
        // words: the joint goes without a space when the text so far ends
        // like one (decided before anything is trimmed, so a blank after
        // "?=" keeps the space) and the continuation begins with "=?".
        uint16_t first = SkipContinuationIndent(sb, options.work);
        bool joinTight = false;
        bool equalsTaken = false;
        if (first == kEquals && text.EndsLikeEncodedWord()) {
            // Only one byte can be stepped back over: the "=" is kept
            // here, the byte after it goes back to the reader.
            uint16_t second = GetStreamByte(sb);
            UngetStreamByte(sb);
            joinTight = second == kQuestion;
            equalsTaken = true;
        } else {
            UngetStreamByte(sb);
        }
        if (!joinTight) text.JoinWithSpace();
        if (equalsTaken) text.Append(kEquals);
    }

    uint64_t count = text.Count();
    if (text.Overflowed()) {
        if (options.keepPrefix) {
            // The rest was passed over; the capacity's worth is what is kept.
            count = capacity;
        } else {
            // Too small wins over the end of the input: the caller grows the
            // buffer and its second read meets the end of the input again.
            answer = kLineTooSmall;
            SeekStreamBuffer(sb, MBOX_SEEK_SET, start);
        }
    }
    // A line beyond 4 GiB cannot be held by any buffer; it stays too small.
    *length = count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count);
    return answer;
}

}  // namespace

uint32_t ReadContentLength(StreamBuffer *sb) {
    // The name, "content-length:", was recognised by the classifier; a line
    // end inside it (a caller out of step) ends the line with no value.
    for (int i = 0; i < kClassifyBytes; ++i) {
        uint16_t c = GetStreamByte(sb);
        if (c == kEndOfInput) return 0;
        if (IsLineEnd(c)) {
            FinishLineEnd(sb, c);
            return 0;
        }
    }
    uint16_t c;
    do c = GetStreamByte(sb);
    while (c == kSpace);  // a tab is not passed over: no value then

    uint32_t value = 0;  // wraps silently past 32 bits
    while (c >= '0' && c <= '9') {
        value = value * 10u + static_cast<uint32_t>(c - '0');
        c = GetStreamByte(sb);
    }
    if (c != kEndOfInput) {
        UngetStreamByte(sb);
        SkipRestOfLine(sb);
    }
    return value;
}
