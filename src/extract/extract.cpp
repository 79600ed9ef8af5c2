// Message extraction: VwDoSpecial copies one message, named by its number
// in the index or by the offset at which it starts, line by line to the
// host's writer, and reports the percentage done after every line.
//
// Easy to get wrong:
//  - Exactly one ">" goes from a line of one or more ">" followed by
//    "From " exactly (capital F): mbox writers quote nothing else, so a
//    ">from" or ">FROM" is the sender's own text.  The whole run of ">" is
//    read, however long the line.  Every other byte, line ends included,
//    reaches the writer as it stands in the mailbox.
//  - By number, the message ends where the scan recorded it (Content-Length
//    jumps included), so a "From " body line that the scan jumped over does
//    not end it; by offset there is no recorded end, and the separator test
//    decides where the message stops.
//  - Only CR LF is a pair; LF CR is two blank lines, as the scanner sees it.
//  - The end of the input is the normal end of a copy; a short write or a
//    line buffer that cannot grow is not.  A copy ends at the first
//    end-of-input read where a line would begin, in every mailbox.
//  - The host's I/O sequence is part of the contract (reads may come from a
//    slow or remote store): the ">" probe is read whole before it is
//    compared, and a blank line followed by a second line end or by the end
//    of the input is copied without a separator test.  Steps back over
//    bytes still in the block use no host call.
//  - A line longer than MBOX_EXTRACT_LINE_MAX is written in pieces; lineBuf
//    never grows beyond that bound for it, and progress still comes once
//    per whole line.
//  - A line's bytes within the block are taken as runs (one search, one
//    copy), never its line end: a CR at the block's end needs the next
//    block, which GetStreamByte asks for as the byte path always did.
//  - The common line is copied into lineBuf in whole 16-byte steps: the
//    bytes behind its zero byte may hold the start of the next line, never
//    anything beyond the buffer's capacity or the line bound.
//  - The line ends found ahead of the reader stand for the bytes of its
//    block as they are: whatever may refill the block (the byte path)
//    forgets them, and only chunks with 64 more bytes of the block behind
//    them are taken, for the 64-byte copy.
//  - The return to the line's end after every progress call is a seek with
//    its capability query even where nothing moves: the host sees one
//    getInfo per line, as the byte path always made.
//  - The percentage's window is tested by its upper bound alone: it holds
//    only while a copy's positions rise, so nothing may hand the meter a
//    position behind the last (a debug build checks).
//  - The common line's loop lives in line_loop.h, built twice here (SSE2,
//    and natively AVX2 for processors that have it): a change to it is
//    tested on both only where the native tests run on such a processor
//    and the 32-bit ones under Wine.
#include "extract/extract.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/binding.h"
#include "core/buffer.h"
#include "core/copy_bytes.h"
#include "input/line_end_search.h"
#include "scan/line_reader.h"
#include "scan/separator.h"

// Natively a second line loop for AVX2, chosen at run time; the 32-bit
// build keeps to SSE2, its target.
#if defined(__x86_64__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define MBOX_HAVE_AVX2_LOOP 1
#include <immintrin.h>
#else
#define MBOX_HAVE_AVX2_LOOP 0
#endif

namespace {

constexpr uint16_t kQuote = '>';
constexpr char kFromWord[] = "From ";  // compared exactly: the word writers quote

// What a line's first byte says about it.
enum class LineOpening {
    kNone,    // the input ended before the line began
    kQuoted,  // a run of ">", perhaps before "From "
    kBlank,   // CR or LF: an empty line
    kText,    // anything else
};

LineOpening OpeningOf(uint16_t byte) {
    if (byte == kEndOfInput) return LineOpening::kNone;
    if (byte == kQuote) return LineOpening::kQuoted;
    if (byte == kCR || byte == kLF) return LineOpening::kBlank;
    return LineOpening::kText;
}

// The reader stands after the first ">" of a line: passes over the rest
// of the run and reads the probe, the first other byte (whatever it is)
// and up to four more, stopping at a CR, an LF or the end of the input,
// which are not part of it.  The whole probe is read before it is
// compared: the host sees the same reads whatever the bytes are.
bool QuotedFromFollows(StreamBuffer *sb) {
    constexpr int kProbeBytes = 5;
    uint16_t probe[kProbeBytes];
    uint16_t byte;
    do {
        byte = GetStreamByte(sb);
    } while (byte == kQuote);
    probe[0] = byte;
    int held = 1;
    while (held < kProbeBytes) {
        byte = GetStreamByte(sb);
        if (byte == kEndOfInput || IsLineEnd(byte)) break;
        probe[held++] = byte;
    }
    if (held != kProbeBytes) return false;
    for (int i = 0; i < kProbeBytes; ++i)
        if (probe[i] != static_cast<uint8_t>(kFromWord[i])) return false;
    return true;
}

// Hands bytes to the writer; false when it took fewer than it was given.
bool WriteBytes(HostIO *writer, const uint8_t *data, uint32_t length) {
    if (length == 0) return true;
    uint32_t taken = 0;  // a writer that does not set it took nothing
    writer->write(writer, data, length, &taken);
    return taken == length;
}

// A line longer than MBOX_EXTRACT_LINE_MAX (the reader stands at its first
// byte to copy): read and written a piece at a time through lineBuf, which
// keeps at most that bound (or the capacity it already had).  A CR that
// ends one piece may be followed by the LF of the same line end in the
// next; the line ends there and nowhere else.  With a recorded end the
// copy stops at it, and so does the reader.
uint16_t WriteLongLine(StreamBuffer *sb, int64_t lineStart, CopyBound bound, int64_t end, HostIO *writer,
                       MBOXProc *proc) {
    MBOXBuffer *buf = &proc->lineBuf;
    if ((buf->block == nullptr || buf->capacity < MBOX_EXTRACT_LINE_MAX) &&
        ResizeTextBuffer(buf, MBOX_EXTRACT_LINE_MAX) == 0)
        return kCopyReadFailed;
    const uint32_t pieceRoom = buf->capacity - 1;  // a zero byte follows every piece
    int64_t pieceStart = lineStart;
    bool afterCR = false;
    bool lineOver = false;
    while (!lineOver) {
        uint32_t n = 0;
        while (n < pieceRoom) {
            // Bytes before the line end within the block: one run.
            const BufferedSpan span = Buffered(sb);
            if (!afterCR && !span.Empty()) {
                const uint8_t *p = span.begin;
                const uint32_t upTo = pieceRoom - n < span.Size() ? pieceRoom - n : span.Size();
                const uint32_t run = static_cast<uint32_t>(FindLineEnd(span.block, p, p + upTo) - p);
                if (run > 0) {
                    std::memcpy(buf->data + n, p, run);
                    n += run;
                    Consume(sb, run);
                    continue;
                }
            }
            uint16_t byte = GetStreamByte(sb);
            if (byte == kEndOfInput) {
                lineOver = true;
                break;
            }
            if (afterCR && byte != kLF) {
                UngetStreamByte(sb);  // the next line's first byte
                lineOver = true;
                break;
            }
            buf->data[n++] = static_cast<uint8_t>(byte);
            if (byte == kLF) {
                lineOver = true;
                break;
            }
            afterCR = byte == kCR;
        }
        // A piece that ends on a CR waits for the next byte to know
        // whether the line goes on; the end of the input ends it as well.
        buf->data[n] = 0;
        buf->length = n;
        uint32_t toWrite = n;
        bool cut = bound == CopyBound::kRecordedEnd && pieceStart + static_cast<int64_t>(n) > end;
        if (cut) toWrite = static_cast<uint32_t>(end - pieceStart);
        if (!WriteBytes(writer, buf->data, toWrite)) return kCopyShortWrite;
        if (cut) {
            SeekStreamBuffer(sb, MBOX_SEEK_SET, end);
            return kCopiedLine;
        }
        pieceStart += n;
    }
    return kCopiedLine;
}

// Reads the line at lineStart into lineBuf (growing it to the length the
// line needs, up to MBOX_EXTRACT_LINE_MAX) and hands it to the writer, cut
// at `end` for a copy that ends at the recorded end.  A longer line goes
// to the writer in pieces.
uint16_t WriteLineFrom(StreamBuffer *sb, int64_t lineStart, CopyBound bound, int64_t end, HostIO *writer,
                       MBOXProc *proc) {
    MBOXBuffer *buf = &proc->lineBuf;
    uint32_t length = 0;
    // Without a block (a growth refused earlier) the buffer has no room at
    // all: the read only measures the line.  Measuring stops past the
    // bound: such a line is copied in pieces from its start.
    uint16_t answer = buf->block != nullptr ? ReadLineMeasured(sb, buf->data, buf->capacity, &length)
                                            : ReadLineMeasured(sb, nullptr, 0, &length);
    if (answer == kMessageLineTooLong) {
        SeekStreamBuffer(sb, MBOX_SEEK_SET, lineStart);
        return WriteLongLine(sb, lineStart, bound, end, writer, proc);
    }
    if (answer == kMessageLineTooSmall) {
        if (ResizeTextBuffer(buf, length) == 0) return kCopyReadFailed;
        SeekStreamBuffer(sb, MBOX_SEEK_SET, lineStart);
        if (ReadMessageLine(sb, buf->data, buf->capacity, &length) != kMessageLineRead) return kCopyReadFailed;
    } else if (answer == kMessageLineNone) {
        return kCopyNoLine;
    }
    buf->length = length;

    uint32_t toWrite = length;
    bool cut = bound == CopyBound::kRecordedEnd && lineStart + static_cast<int64_t>(length) > end;
    if (cut) toWrite = static_cast<uint32_t>(end - lineStart);
    if (!WriteBytes(writer, buf->data, toWrite)) return kCopyShortWrite;
    // The copy stops at the recorded end, and so does the reader.
    if (cut) SeekStreamBuffer(sb, MBOX_SEEK_SET, end);
    return kCopiedLine;
}

// The entry of a message that this scan recorded, or null.  Restored save
// data may carry a messageCount from another instance or an earlier
// opening; only entries written here are inside the block.
const MessageEntry *HeldEntry(const MBOXProc *proc, uint32_t number) {
    if (proc->index == nullptr) return nullptr;
    if (number >= proc->messageCount || number >= proc->entriesRecorded || number >= proc->indexCapacity)
        return nullptr;
    return &proc->index[number];
}

// The percentage done at the rising positions of one copy: (position -
// start) / (end - start) in double precision, times 100, truncated (29
// bytes of 100 give 28).  By offset the last line can reach past the size
// measured at opening (an input that grew since), so it is held at 100.
// It never falls as the position grows, so once the first position of the
// next percentage is known, every position below it gives the percentage
// already worked out, without the division for every line (in the 32-bit
// build the conversions and the division are the largest cost of a short
// line); that bound is found from an estimate and confirmed with the
// formula itself, so every answer is the formula's own.  The positions of
// one copy only rise (each line's end; a progress routine that moved the
// reader is put back at it), so a position below the bound lies in the
// window the last answer was worked out for.
class PercentMeter {
public:
    PercentMeter(int64_t start, int64_t end) : start_(start), end_(end), span_(static_cast<double>(end - start)) {}

    uint32_t At(int64_t position) {
#if defined(MBOX_DEBUG_CHECKS)
        if (position < from_) std::abort();  // the window would not hold
        from_ = position;
#endif
        if (position < below_) return percent_;
        const uint32_t percent = Percent(position);
        // The bound costs a few more divisions: it is looked for only
        // when lines come more than one to a percent, so that a short
        // message costs no more than before.
        const bool again = percent == percent_;
        percent_ = percent;
        below_ = again ? NextRise(position, percent) : position + 1;
        return percent;
    }

private:
    // The formula, with the span converted once and the bytes done from a
    // 32-bit integer where they fit one (the same double; in the 32-bit
    // build a 64-bit integer goes through the x87 unit and memory).
    uint32_t Percent(int64_t position) const {
        const int64_t done = position - start_;
        const double offset = done >= 0 && done <= INT32_MAX ? static_cast<double>(static_cast<int32_t>(done))
                                                             : static_cast<double>(done);
        const double percent = offset / span_ * 100.0;
        if (!(percent > 0.0)) return 0;
        if (percent >= 100.0) return 100;
        return static_cast<uint32_t>(percent);
    }

    // The first position after `position` with an answer above `percent`,
    // or position + 1 when it cannot be found in a few steps (then every
    // line is worked out afresh, as without the meter).
    int64_t NextRise(int64_t position, uint32_t percent) const {
        const int64_t none = position + 1;
        if (percent >= 100 || end_ <= start_ || position < start_) return none;
        const double estimate = static_cast<double>(start_) + span_ * (percent + 1) / 100.0;
        if (!(estimate < 9.0e18)) return none;
        // Rounded up: the rise is the first whole position at or above the
        // estimate, so that it is most often confirmed by one division
        // each way (truncated, it lay one below and took a third).
        int64_t rise = static_cast<int64_t>(estimate);
        if (static_cast<double>(rise) < estimate) ++rise;
        if (rise <= position) rise = position + 1;
        constexpr int kSteps = 64;
        int steps = 0;
        // Down while the position before still rises, then up until it does.
        while (rise - 1 > position && Percent(rise - 1) > percent) {
            if (++steps > kSteps) return none;
            --rise;
        }
        while (Percent(rise) <= percent) {
            if (++steps > kSteps) return none;
            ++rise;
        }
        return rise;
    }

    int64_t start_;
    int64_t end_;
    double span_;  // end_ - start_
    int64_t below_ = 0;  // from the last position worked out up to here, all answer percent_
    uint32_t percent_ = 0;
#if defined(MBOX_DEBUG_CHECKS)
    int64_t from_ = INT64_MIN;
#endif
};

}  // namespace

namespace {

// ReadMessageLine, and with `limit` below UINT32_MAX: once the line with
// its zero byte needs more than `limit` bytes, kMessageLineTooLong, with
// the reader somewhere inside the line.
uint16_t ReadLineLimited(StreamBuffer *sb, uint8_t *data, uint32_t capacity, uint32_t *length, uint32_t limit) {
    enum class State { kFirstByte, kInLine, kAfterCR, kDone };
    State state = State::kFirstByte;
    uint32_t n = 0;
    // Every byte counts, stored or not, so that the whole line is consumed
    // and the caller learns its size; the count stops short of wrapping.
    auto keep = [&](uint16_t byte) {
        if (n < capacity) data[n] = static_cast<uint8_t>(byte);
        if (n != UINT32_MAX) ++n;
    };
    while (state != State::kDone) {
        if (n >= limit) {
            *length = n;
            return kMessageLineTooLong;
        }
        // The line's bytes that lie in the block, up to its line end or the
        // limit, go as one run: one search, one copy.  The line end and any
        // byte beyond the block come through GetStreamByte below.
        const BufferedSpan span = Buffered(sb);
        if (state != State::kAfterCR && !span.Empty()) {
            const uint8_t *p = span.begin;
            const uint32_t upTo = limit - n < span.Size() ? limit - n : span.Size();
            const uint32_t run = static_cast<uint32_t>(FindLineEnd(span.block, p, p + upTo) - p);
            if (run > 0) {
                if (n < capacity) std::memcpy(data + n, p, capacity - n < run ? capacity - n : run);
                n += run;
                Consume(sb, run);
                state = State::kInLine;
            }
            if (run < upTo) {
                // The line end lies in the block (and n is below the limit):
                // taken as GetStreamByte would hand it out.  The byte after a
                // CR is asked for below, also when it lies beyond the block.
                const uint8_t lineEnd = p[run];
                Consume(sb, 1);
                keep(lineEnd);
                state = lineEnd == kLF ? State::kDone : State::kAfterCR;
            }
            continue;
        }
        uint16_t byte = GetStreamByte(sb);
        switch (state) {
            case State::kFirstByte:
                if (byte == kEndOfInput) return kMessageLineNone;
                state = State::kInLine;
                [[fallthrough]];
            case State::kInLine:
                if (byte == kEndOfInput) {
                    state = State::kDone;  // a last line without a line end
                } else {
                    keep(byte);
                    if (byte == kLF) state = State::kDone;
                    else if (byte == kCR) state = State::kAfterCR;
                }
                break;
            case State::kAfterCR:
                if (byte == kLF) keep(byte);
                else UngetStreamByte(sb);  // the next line's first byte; safe after the end
                state = State::kDone;
                break;
            case State::kDone:
                break;
        }
    }
    if (n < capacity) {
        data[n] = 0;
        *length = n;
        return kMessageLineRead;
    }
    *length = n == UINT32_MAX ? n : n + 1;  // room for the zero byte
    if (*length > limit) return kMessageLineTooLong;
    return kMessageLineTooSmall;
}

}  // namespace

uint16_t ReadMessageLine(StreamBuffer *sb, uint8_t *data, uint32_t capacity, uint32_t *length) {
    return ReadLineLimited(sb, data, capacity, length, UINT32_MAX);
}

uint16_t ReadLineMeasured(StreamBuffer *sb, uint8_t *data, uint32_t capacity, uint32_t *length) {
    return ReadLineLimited(sb, data, capacity, length, MBOX_EXTRACT_LINE_MAX);
}

namespace {

// The line at p copied into `to` 16 bytes a step while its line end is
// looked for in the same bytes, one pass instead of a search and a copy:
// one compare a step finds the bytes from 0x08 to 0x0F (ORed with 7 they
// are 0x0F), of which only CR and LF count.  The copy stops with the step
// that holds the line end, which may carry up to 15 bytes after it.  Only
// whole steps that lie in the block and in the first `room` bytes of `to`
// are taken.  Answers the line end, or null when none of those steps holds
// it (the line's bytes in them are copied all the same).
inline const uint8_t *CopyUpToLineEnd(uint8_t *to, uint32_t room, const uint8_t *p, const uint8_t *blockEnd) {
#if defined(__SSE2__)
    const __m128i seven = _mm_set1_epi8(7);
    const __m128i fifteen = _mm_set1_epi8(15);
    const uint32_t inBlock = static_cast<uint32_t>(blockEnd - p);
    const uint32_t limit = inBlock < room ? inBlock : room;
    for (uint32_t i = 0; limit - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i), v);
        for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, seven), fifteen)));
             mask != 0; mask &= mask - 1) {
            const uint8_t *q = p + i + __builtin_ctz(mask);
            if (*q == kLF || *q == kCR) return q;
        }
    }
#else
    (void)to;
    (void)room;
    (void)p;
    (void)blockEnd;
#endif
    return nullptr;
}

// A line the 16-byte steps did not take (under 16 bytes, or at the block's
// end): out of line, so that the 32-bit build keeps the registers of the
// common path (inline, its copy cost a fifth of an instruction per byte).
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void CopyLineOutOfStep(uint8_t *to, const uint8_t *from, uint32_t n) { CopyBytes(to, from, n); }

// Whether a line of `length` bytes copied from lineStart would end past
// lastEnd; never where the copy is not cut (no sum is formed there).
inline bool ReachesPast(int64_t lineStart, uint32_t length, int64_t lastEnd) {
    return lastEnd != INT64_MAX && lineStart + static_cast<int64_t>(length) > lastEnd;
}

// A line read where it lies: one that lies whole in the block (both bytes
// of a CR LF, and the byte after a bare CR), fits lineBuf and the piece
// bound and, copied from lineStart, does not reach past lastEnd (the
// recorded end; INT64_MAX where the copy is not cut).  The byte path would
// read it from the block with no host call; this takes it with one search
// and one copy into lineBuf, zero byte behind, and consumes it.  Answers
// its length, or 0 with the reader still at lineStart (lineBuf may then
// hold the line's first bytes, which the byte path reads into it again).
// Whether the line's opening needs a probe or a separator test is the
// caller's.
inline uint32_t TakeLineInBlock(StreamBuffer *sb, MBOXBuffer *buf, int64_t lineStart, int64_t lastEnd) {
    const BufferedSpan span = Buffered(sb);
    if (span.Empty() || buf->block == nullptr) return 0;
    const uint8_t *p = span.begin;
    const uint8_t *blockEnd = span.end;
    const uint32_t room = buf->capacity < MBOX_EXTRACT_LINE_MAX ? buf->capacity : MBOX_EXTRACT_LINE_MAX;
    const uint8_t *lineEnd = CopyUpToLineEnd(buf->data, room, p, blockEnd);
    const bool copied = lineEnd != nullptr;
    if (!copied) lineEnd = FindLineEnd(span.block, p, blockEnd);
    if (lineEnd == blockEnd) return 0;
    const uint8_t *next = lineEnd + 1;
    if (*lineEnd == kCR) {
        if (next == blockEnd) return 0;  // whether an LF follows is in the next block
        if (*next == kLF) ++next;
    }
    const uint32_t length = static_cast<uint32_t>(next - p);
    // Below both bounds, so that the byte reader would have read it whole.
    if (length >= room) return 0;
    if (ReachesPast(lineStart, length, lastEnd)) return 0;
    if (!copied) CopyLineOutOfStep(buf->data, p, length);
    buf->data[length - 1] = next[-1];  // the LF of a CR LF may lie past the copied steps
    buf->data[length] = 0;
    buf->length = length;
    Consume(sb, length);
    return length;
}

// lineBuf as the copy of the common line uses it: its data and the room a
// line and its zero byte may take there (below its capacity and the line
// bound); no room when it has no block or fewer than 65 bytes.  Taken
// afresh whenever the byte path may have grown lineBuf; the host's
// writer and progress routine run inside VwDoSpecial, where the calling
// order lets them touch no instance (taken per line it cost the 32-bit
// build a tenth of its instructions in spills).
struct LineRoom {
    uint8_t *data = nullptr;
    uint32_t room = 0;
    explicit LineRoom(const MBOXBuffer *buf) {
        const uint32_t capacity = buf->capacity < MBOX_EXTRACT_LINE_MAX ? buf->capacity : MBOX_EXTRACT_LINE_MAX;
        if (buf->block != nullptr && capacity > 64) {
            data = buf->data;
            room = capacity;
        }
    }
};

// The last end a line may have without being cut at the recorded end.
inline int64_t LastEndOf(CopyBound bound, int64_t end) {
    return bound == CopyBound::kRecordedEnd ? end : INT64_MAX;
}

struct CopyRange {
    int64_t start;
    int64_t end;
    HostIO *writer;
    ProgressCallback progress;
    uintptr_t progressArg;
};

}  // namespace

uint16_t CopyMessageLine(StreamBuffer *sb, int64_t lineOffset, CopyBound bound, int64_t end, HostIO *writer,
                         MBOXProc *proc) {
    const bool testSeparators = bound == CopyBound::kNextSeparator;
    int64_t copyFrom = lineOffset;
    uint16_t first = GetStreamByte(sb);
    switch (OpeningOf(first)) {
        case LineOpening::kNone:
            // Nothing to step back over: the copy is at its end.
            return kCopyNoLine;
        case LineOpening::kQuoted:
            // ">From " loses its first ">"; any other ">" line, ">from "
            // included, stays whole.
            if (QuotedFromFollows(sb)) copyFrom = lineOffset + 1;
            SeekStreamBuffer(sb, MBOX_SEEK_SET, copyFrom);
            break;
        case LineOpening::kBlank:
            if (testSeparators) {
                // The blank line directly before the next separator line
                // belongs to the separator, not to this message.  Only CR LF
                // pairs, as in scanning: LF CR is two blank lines.
                uint16_t next = GetStreamByte(sb);
                if (next == first) {
                    // A second blank line follows: this one is copied untested.
                    StepBackTo(sb, 2, lineOffset);
                } else if (next == kEndOfInput) {
                    StepBackTo(sb, 1, lineOffset);
                } else if (first == kCR && next == kLF) {
                    if (TestSeparatorLine(sb, 1, proc) == SeparatorLine) return kCopyAtSeparator;
                    StepBackTo(sb, 2, lineOffset);
                } else {
                    UngetStreamByte(sb);  // the next line's first byte
                    if (TestSeparatorLine(sb, 1, proc) == SeparatorLine) return kCopyAtSeparator;
                    StepBackTo(sb, 1, lineOffset);
                }
            } else {
                UngetStreamByte(sb);
            }
            break;
        case LineOpening::kText:
            UngetStreamByte(sb);
            // In a "from -" mailbox a separator line need not follow a
            // blank line, so every line is tested.
            if (testSeparators && proc->fromDashStyle != 0 && TestSeparatorLine(sb, 1, proc) == SeparatorLine)
                return kCopyAtSeparator;
            break;
    }
    // The line as it lies in the block, or through the byte path.
    const uint32_t length = TakeLineInBlock(sb, &proc->lineBuf, copyFrom, LastEndOf(bound, end));
    if (length != 0) return WriteBytes(writer, proc->lineBuf.data, length) ? kCopiedLine : kCopyShortWrite;
    return WriteLineFrom(sb, copyFrom, bound, end, writer, proc);
}

// The line loop, once for the targets the product is built for and,
// natively, once more for processors with AVX2 (see line_loop.h).
namespace {
namespace base_lanes {
#define MBOX_LINE_LOOP_AVX2 0
#include "extract/line_loop.h"
#undef MBOX_LINE_LOOP_AVX2
}  // namespace base_lanes
}  // namespace

#if MBOX_HAVE_AVX2_LOOP
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace {
namespace avx2_lanes {
#define MBOX_LINE_LOOP_AVX2 1
#include "extract/line_loop.h"
#undef MBOX_LINE_LOOP_AVX2
}  // namespace avx2_lanes
}  // namespace
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace {

// The copy's line loop for this processor and bound.
uint32_t CopyAllLines(StreamBuffer *h, const CopyRange &range, CopyBound bound, MBOXProc *proc) {
#if MBOX_HAVE_AVX2_LOOP
    if (__builtin_cpu_supports("avx2"))
        return bound == CopyBound::kRecordedEnd ? avx2_lanes::CopyLines<CopyBound::kRecordedEnd>(h, range, proc)
                                                : avx2_lanes::CopyLines<CopyBound::kNextSeparator>(h, range, proc);
#endif
    return bound == CopyBound::kRecordedEnd ? base_lanes::CopyLines<CopyBound::kRecordedEnd>(h, range, proc)
                                            : base_lanes::CopyLines<CopyBound::kNextSeparator>(h, range, proc);
}

}  // namespace

uint16_t ExtractMessage(StreamBuffer *h, SpecialRequest *request, ProgressCallback progress, uintptr_t progressArg,
                        uint16_t *status, MBOXProc *proc) {
    if (request == nullptr) {
        ReportNoMemory(proc);  // routine 20 with 461, the host's code for a failed request
        return MBOX_SPECIAL_NO_REQUEST;
    }

    int64_t start;
    int64_t end;
    CopyBound bound;
    if ((request->flags & MBOX_SPECIAL_FLAG_OFFSET) != 0) {
        start = static_cast<int64_t>((static_cast<uint64_t>(request->startOffsetHigh) << 32) |
                                     request->startOffsetLow);
        end = static_cast<int64_t>(proc->streamSize);
        bound = CopyBound::kNextSeparator;
        // An offset of 2^63 or more lies beyond any mailbox; the host's
        // seek is not asked to go there.
        if (start < 0) return 0;
    } else {
        const MessageEntry *entry = HeldEntry(proc, request->messageNumber);
        if (entry == nullptr) {
            *status = MBOX_SPECIAL_STATUS_RANGE;
            return MBOX_STATUS_NO_SUCH_MESSAGE;
        }
        start = entry->start;
        end = entry->end;
        bound = CopyBound::kRecordedEnd;
    }

    // A line buffer that a refused growth left without a block is made for
    // this copy only, and given back afterwards: the instance keeps the
    // blocks it had.
    const bool ownLineBuffer = proc->lineBuf.block == nullptr;
    SeekStreamBuffer(h, MBOX_SEEK_SET, start);
    const CopyRange range{start, end, request->writer, progress, progressArg};
    const uint32_t result = CopyAllLines(h, range, bound, proc);
    if (ownLineBuffer) ReleaseTextBuffer(&proc->lineBuf);
    return static_cast<uint16_t>(result);
}
