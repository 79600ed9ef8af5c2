// Separator recognition: which "From " lines end a message, the walk over a
// body to the next one, and the "from -" mailbox flavour.
//
// Easy to get wrong:
//  - A rejected "From " line consumes only its own line end; with bare CR
//    line ends the next line must still be examined on its own.
//  - Where a message ends: at the blank line directly before the separator
//    line when there is one, else at the separator line itself.
//  - A Content-Length value is untrusted 32-bit input, and often stale.  Its
//    jump is taken only where it lands on a message boundary (the end of
//    the input, a separator line, a blank line before one) where a line
//    begins or ends, never in mid-line: a sender can write a "From " in
//    the middle of a body line, which no delivery agent quotes, and point
//    a forged value at it.
//    Anywhere else, past the end included, the body is walked line by
//    line.  The jump never moves the reader backwards: a target inside the
//    input that the host routines in use cannot reach is taken as the end
//    of the input.
#include "scan/separator.h"

#include <cstring>

#include "core/inlining.h"
#include "input/line_end_search.h"
#include "platform/platform.h"
#include "scan/line_reader.h"

namespace {

constexpr uint16_t kSpace = 0x20;
constexpr uint16_t kAt = 0x40;
constexpr uint16_t kDash = 0x2D;
constexpr uint16_t kColon = 0x3A;

constexpr int kOpeningBytes = 5;        // "From "
constexpr int kDashOpeningBytes = 6;    // "from -"
constexpr int kDashColonWindow = 24;    // bytes after "from -" that may hold the ":"


// The answer for a rejected line; `decider` is the byte that rejected it.
// A line end completes only itself, anything else passes over the line.
uint16_t RejectLine(StreamBuffer *sb, uint16_t decider) {
    if (decider == kEndOfInput) return EndOfInput;
    if (IsLineEnd(decider)) {
        FinishLineEnd(sb, decider);
        return OtherLine;
    }
    return SkipRestOfLine(sb) == EndOfInput ? EndOfInput : OtherLine;
}

// The body lines that the classifier would answer OtherLine or BlankLine
// for, decided from the buffered block without a host call.  Between the
// places where a line may matter (a line that may begin a name as far as
// the block shows, MayMatterBodyLine; a line end at the block's end) the
// lines are passed in one search, blank lines among them, not a stop each:
// whether the line before a stop was blank, and where that blank line
// began, is read from the bytes before it.  The rest of a line that
// runs past the block is passed over as the classifier would after its
// first byte or its first 15, which makes the same refills.  Stops, the
// reader at the line's start, where the classifier's answer or a byte
// beyond the block is needed: a line that begins a name or may (too few
// bytes to tell), a blank CR at the block's end.  False when the input
// ended.
MBOX_ALWAYS_INLINE bool PassPlainLines(StreamBuffer *sb, bool *afterBlank, bool *blankNoted, int64_t *blankStart) {
    for (;;) {
        const BufferedSpan span = Buffered(sb);
        if (span.Empty()) return true;
        const uint8_t *p = span.begin;  // where a line begins
        const uint8_t *end = span.end;
        if (IsLineEnd(*p)) {
            const uint8_t *next = p + 1;
            if (*p == kCR) {
                if (next == end) return true;  // whether an LF follows is in the next block
                if (*next == kLF) ++next;
            }
            *blankStart = TellStreamBuffer(sb);
            *blankNoted = true;
            *afterBlank = true;
            ConsumeTo(sb, next);
            continue;
        }
        // A name's first letter followed by a byte that continues no name
        // is a plain line like any other.
        if (CanBeginName(*p) && (span.Size() < 2 || MayOpenName(p[0], p[1]))) {
            const uint32_t look = span.Size() < kNameBytes ? span.Size() : kNameBytes;
            const uint8_t *lineEnd = FindLineEnd(span.block, p, p + look);
            if (lineEnd == p + look && look < kNameBytes) return true;  // the line runs past the block
            if (NameOfLine(p, static_cast<uint32_t>(lineEnd - p)) != 0) return true;
        }
        // A plain line, and every line after it that is plain or blank.
        const uint8_t *next = FindMarkedLineStart(p, end, kNameFirstBytes.may, MayMatterBodyLine{});
        if (next == nullptr) {
            // The last line runs past the block: no blank line.
            *afterBlank = false;
            ConsumeTo(sb, end);
            if (SkipRestOfLine(sb) == EndOfInput) return false;
            continue;
        }
        // The line directly before `next` is blank when its line end (the
        // CR of a CR LF) follows another line end; p's own line is not
        // blank, so that line end lies after p.
        const uint8_t *lastEnd = next - 1;
        if (*lastEnd == kLF && lastEnd > p && lastEnd[-1] == kCR) --lastEnd;
        *afterBlank = lastEnd > p && IsLineEnd(lastEnd[-1]);
        if (*afterBlank) {
            *blankNoted = true;
            *blankStart = TellStreamBuffer(sb) + (lastEnd - p);
        }
        if (next == end && end[-1] == kCR) {
            ConsumeTo(sb, end);
            FinishLineEnd(sb, kCR);  // the LF of a CR LF comes with the next block
        } else {
            ConsumeTo(sb, next);
            // With 15 bytes in the block the search's name test is the one
            // above, so its stop is the answer; nearer the end the test
            // above, which sees where the line ends, decides.
            if (end - next >= static_cast<ptrdiff_t>(kNameBytes)) return true;
        }
    }
}

// The first `byte` in [from, to), or to.
inline const uint8_t *Find(const uint8_t *from, const uint8_t *to, uint16_t byte) {
    return from < to ? FindByte(from, to, static_cast<uint8_t>(byte)) : to;
}

// The separator rule over a line that lies in the block with its line end
// (lineEnd, at least five bytes after p, the reader's place): the bytes are
// looked at where they lie, and the reader is left on the byte where the
// byte loop below would have stopped, with the same rejection after it.
uint16_t DecideSeparatorInBlock(StreamBuffer *sb, const uint8_t *p, const uint8_t *lineEnd, bool dashStyle) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // "from" as one word with its letters folded, the space exactly.
    const bool opening = linename::WordIsName<uint32_t>(p, "from") && p[4] == ' ';
#else
    const bool opening = HasNameNoCase(p, kOpeningBytes, "from ", kOpeningBytes);
#endif
    if (!opening) {
        Consume(sb, kOpeningBytes);
        return OtherLine;
    }
    // The sender word, [word, q): q the first space or the line end.
    const uint8_t *word = p + kOpeningBytes;
    const uint8_t *q = Find(word, lineEnd, kSpace);
    bool at = false;
    bool dash;
    if (dashStyle) {
        // "@" counts for nothing; a "-" counts when it is the word's first
        // byte, and only the last "-" decides.
        dash = word < q && *word == kDash && Find(word + 1, q, kDash) == q;
    } else {
        // A second "@" rejects the line at that byte; a "-" counts before
        // the "@" only.
        const uint8_t *first = Find(word, q, kAt);
        if (first != q) {
            at = true;
            const uint8_t *second = Find(first + 1, q, kAt);
            if (second != q) {
                ConsumeTo(sb, second + 1);
                return RejectLine(sb, kAt);
            }
        }
        dash = Find(word, first, kDash) != first;
    }
    // q: the space after the sender word, or the line end.
    ConsumeTo(sb, q + 1);
    if ((!at && !dash) || q == lineEnd) return RejectLine(sb, *q);
    const uint8_t *colon = Find(q + 1, lineEnd, kColon);
    if (colon != lineEnd) {
        ConsumeTo(sb, colon + 1);
        return SeparatorLine;
    }
    ConsumeTo(sb, lineEnd + 1);
    return RejectLine(sb, *lineEnd);
}

// The separator rule, from the line's first byte; the reader is left where
// the decision left it.
uint16_t DecideSeparatorLine(StreamBuffer *sb, bool dashStyle) {
    // Mostly the line lies in the block with its line end: decided in place.
    const BufferedSpan span = Buffered(sb);
    const uint8_t *lineEnd = FindShortLineEnd(span.block, span.begin, span.end);
    if (lineEnd != span.end && lineEnd - span.begin >= kOpeningBytes)
        return DecideSeparatorInBlock(sb, span.begin, lineEnd, dashStyle);

    char opening[kOpeningBytes + 1];
    for (int i = 0; i < kOpeningBytes; ++i) {
        uint16_t c = GetStreamByte(sb);
        if (c == kEndOfInput) return EndOfInput;
        opening[i] = static_cast<char>(c);
    }
    opening[kOpeningBytes] = '\0';
    if (!StartsWithNoCase("from ", opening)) return OtherLine;

    // The sender word.  Ordinary mailboxes: exactly one "@", or none and
    // some "-".  "from -" mailboxes: a leading "-" and no other.
    bool at = false;
    bool dash = false;
    uint16_t previous = kSpace;
    uint16_t c;
    for (;;) {
        c = GetStreamByte(sb);
        if (c == kSpace || IsLineEnd(c) || c == kEndOfInput) break;
        if (c == kAt && !dashStyle) {
            if (at) return RejectLine(sb, c);
            at = true;
        } else if (c == kDash && !at) {
            dash = dashStyle ? previous == kSpace : true;
        }
        previous = c;
    }
    if ((!at && !dash) || c != kSpace) return RejectLine(sb, c);

    // A ":" (of the time of day) somewhere on the rest of the line.
    do c = GetStreamByte(sb);
    while (c != kColon && !IsLineEnd(c) && c != kEndOfInput);
    if (c == kColon) return SeparatorLine;
    return RejectLine(sb, c);
}

// Where a body ends when its Content-Length jump cannot be made: the end of
// the input, never before the body's own first byte, never beyond what the
// host routines can reach.
int64_t EndForUnreachableJump(StreamBuffer *sb, const MBOXProc *proc, int64_t bodyStart) {
    const int64_t limit = StreamReachLimit(sb);
    const uint64_t size = proc->streamSize;
    int64_t end = size > static_cast<uint64_t>(limit) ? limit : static_cast<int64_t>(size);
    return end < bodyStart ? bodyStart : end;
}

// Whether a Content-Length jump to `landing` (inside the body, after its
// first byte) lands on a message boundary: exactly at the end of the
// input, or, where a line begins (the byte before it a CR or an LF) or
// ends (the landing on a CR or an LF), on a separator line or on a line
// end taken as a blank line directly followed by one or by the end of the
// input.  A landing in mid-line, text before and after it, is never one.
// The landing counts as following a blank line, so the separator test
// applies there in both mailbox flavours.  The byte before the landing is
// read from the input, not taken from the block, which may begin at the
// landing itself.  On a boundary the reader is left at the landing;
// elsewhere it stands anywhere.
bool LandsOnBoundary(StreamBuffer *sb, const MBOXProc *proc, int64_t landing) {
    SeekStreamBuffer(sb, MBOX_SEEK_SET, landing - 1);
    const uint16_t before = GetStreamByte(sb);
    uint16_t c = GetStreamByte(sb);
    if (c == kEndOfInput) {
        if (static_cast<uint64_t>(landing) != proc->streamSize) return false;
        // An input shorter than its reported size leaves the reader short
        // of the landing.
        if (TellStreamBuffer(sb) != landing) SeekStreamBuffer(sb, MBOX_SEEK_SET, landing);
        return true;
    }
    // In mid-line whatever follows is the sender's own text.  A landing on
    // a line end is where a line ends: writers that leave the last line
    // end out of the count land there, before the next separator line.
    if (!IsLineEnd(before) && !IsLineEnd(c)) return false;
    bool boundary;
    if (IsLineEnd(c)) {
        FinishLineEnd(sb, c);  // a landing on the LF of CR LF is a blank line too
        // A blank line that ends the input is the last message's end: the
        // blank line a writer puts before the next separator line, and
        // before the end of the mailbox too.
        uint16_t next = GetStreamByte(sb);
        UngetStreamByte(sb);  // stays at the end after the end-of-input value
        boundary = next == kEndOfInput || TestSeparatorLine(sb, 1, proc) == SeparatorLine;
    } else {
        UngetStreamByte(sb);
        boundary = TestSeparatorLine(sb, 1, proc) == SeparatorLine;
    }
    SeekStreamBuffer(sb, MBOX_SEEK_SET, landing);
    return boundary;
}

// Outcome of a Content-Length value.
enum class Jump {
    kNotTaken,    // the body is scanned line by line from its first byte
    kTaken,       // the reader stands at a boundary; the walk goes on from there
    kUnreachable, // a target out of the host routines' reach: the body ends at the end
};

// The Content-Length jump, checked at its landing before it is trusted: a
// stale or hostile value that lands anywhere else, or past the end of the
// input, must not hide the messages it reaches over.
Jump JumpOverBody(StreamBuffer *sb, uint32_t contentLength, const MBOXProc *proc) {
    const int64_t bodyStart = TellStreamBuffer(sb);
    const int64_t target = bodyStart + static_cast<int64_t>(contentLength);  // no wrap: 32-bit value
    if (bodyStart < 0 || static_cast<uint64_t>(target) > proc->streamSize) return Jump::kNotTaken;
    // With the 32-bit routines the reader adds in 32 bits: a target beyond
    // what they reach (inside an input larger than 2 GiB) would wrap onto
    // the message's own separator line and the scan would find the same
    // message again and again.  It is taken as the end of the input.
    const int64_t limit = StreamReachLimit(sb);
    if (bodyStart > limit || static_cast<int64_t>(contentLength) > limit - bodyStart) {
        SeekStreamBuffer(sb, MBOX_SEEK_SET, EndForUnreachableJump(sb, proc, bodyStart));
        return Jump::kUnreachable;
    }
    // From a boundary the walk goes on as from any line start; at the end
    // of the input it meets the end at once.
    if (LandsOnBoundary(sb, proc, target)) return Jump::kTaken;
    SeekStreamBuffer(sb, MBOX_SEEK_SET, bodyStart);
    return Jump::kNotTaken;
}

}  // namespace

uint16_t TestSeparatorLine(StreamBuffer *sb, int restore, const MBOXProc *proc) {
    const int64_t start = TellStreamBuffer(sb);
    uint16_t answer = DecideSeparatorLine(sb, proc->fromDashStyle != 0);
    if (answer == SeparatorLine || restore != 0) SeekStreamBufferInBlock(sb, start);
    return answer;
}

uint16_t SkipMessageBody(StreamBuffer *sb, uint32_t contentLength, const MBOXProc *proc) {
    if (contentLength != 0 && JumpOverBody(sb, contentLength, proc) == Jump::kUnreachable) return EndOfInput;

    const bool dashStyle = proc->fromDashStyle != 0;
    // The first line of the body, or where a jump lands, counts as
    // following a blank line.
    bool afterBlank = true;
    bool blankNoted = false;
    int64_t blankStart = 0;

    for (;;) {
        if (!PassPlainLines(sb, &afterBlank, &blankNoted, &blankStart)) return EndOfInput;
        const int64_t lineStart = TellStreamBuffer(sb);
        switch (ClassifyLine(sb)) {
            case SeparatorLine:
                if (afterBlank || dashStyle) {
                    uint16_t answer = TestSeparatorLine(sb, 0, proc);
                    if (answer == EndOfInput) return EndOfInput;
                    if (answer == SeparatorLine) {
                        // The message ends at the blank line directly before
                        // the separator line, else at the separator line.
                        if (afterBlank && blankNoted) SeekStreamBufferInBlock(sb, blankStart);
                        return SeparatorLine;
                    }
                } else if (SkipRestOfLine(sb) == EndOfInput) {
                    return EndOfInput;
                }
                afterBlank = false;
                break;
            case SubjectLine:
            case ContentLengthLine:
            case FromLine:
            case DateLine:
                // A body line that merely begins like a header.
                if (SkipRestOfLine(sb) == EndOfInput) return EndOfInput;
                afterBlank = false;
                break;
            case BlankLine:
                blankStart = lineStart;
                blankNoted = true;
                afterBlank = true;
                break;
            case EndOfInput:
                return EndOfInput;
            default:
                afterBlank = false;
                break;
        }
    }
}

uint32_t DetectFromDashStyle(StreamBuffer *sb) {
    const int64_t start = TellStreamBuffer(sb);
    uint32_t answer = 0;

    char opening[kDashOpeningBytes + 1];
    int n = 0;
    for (; n < kDashOpeningBytes; ++n) {
        uint16_t c = GetStreamByte(sb);
        if (c == kEndOfInput) break;
        opening[n] = static_cast<char>(c);
    }
    opening[n] = '\0';  // a NUL among the bytes ends the text early

    if (n == kDashOpeningBytes && PlatformCompareNoCase(opening, "from -") == 0) {
        // The ":" of a time of day must follow soon, on the same line.
        bool colon = false;
        bool ended = false;
        for (int i = 0; i < kDashColonWindow; ++i) {
            uint16_t c = GetStreamByte(sb);
            if (c == kEndOfInput) {
                ended = true;
                break;
            }
            if (IsLineEnd(c)) break;
            if (c == kColon) colon = true;
        }
        answer = !ended && colon ? 1 : 0;
    }
    SeekStreamBuffer(sb, MBOX_SEEK_SET, start);
    return answer;
}
