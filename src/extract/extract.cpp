// Message extraction: VwDoSpecial copies one message, named by its number
// in the index or by the offset at which it starts, line by line to the
// host's writer, and reports the percentage done after every line.
//
// Easy to get wrong:
//  - Exactly one ">" goes from a line of one or more ">" followed by
//    "From " (any case); every other byte, line ends included, reaches the
//    writer as it stands in the mailbox.
//  - By number, the message ends where the scan recorded it (Content-Length
//    jumps included), so a "From " body line that the scan jumped over does
//    not end it; by offset there is no recorded end, and the separator test
//    decides where the message stops.
//  - Only CR LF is a pair; LF CR is two blank lines, as the scanner sees it.
//  - The end of the input is the normal end of a copy; a short write or a
//    line buffer that cannot grow is not.
#include "extract/extract.h"

#include "filter/binding.h"
#include "scan/line_reader.h"
#include "scan/separator.h"

namespace {

constexpr uint16_t kQuote = '>';
constexpr char kFromWord[] = "from ";  // compared without regard to case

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

uint16_t FoldCase(uint16_t byte) { return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte; }

// The reader stands after the first ">" of a line: passes over the rest
// of the run and tells whether "From " follows.  A line end or the end of
// the input within those five bytes fails the match like any other byte.
bool QuotedFromFollows(StreamBuffer *sb) {
    uint16_t byte;
    do {
        byte = GetStreamByte(sb);
    } while (byte == kQuote);
    for (const char *expected = kFromWord;; byte = GetStreamByte(sb)) {
        if (FoldCase(byte) != static_cast<uint8_t>(*expected)) return false;
        if (*++expected == '\0') return true;
    }
}

// Reads the line at lineStart into lineBuf (growing it to the length the
// line needs) and hands it to the writer, cut at `end` for a copy that
// ends at the recorded end.
uint16_t WriteLineFrom(StreamBuffer *sb, int64_t lineStart, CopyBound bound, int64_t end, HostIO *writer,
                       MBOXProc *proc) {
    MBOXBuffer *buf = &proc->lineBuf;
    uint32_t length = 0;
    // Without a block (a growth refused earlier) the buffer has no room at
    // all: the read only measures the line.
    uint16_t answer = buf->block != nullptr ? ReadMessageLine(sb, buf->data, buf->capacity, &length)
                                            : ReadMessageLine(sb, nullptr, 0, &length);
    if (answer == kMessageLineTooSmall) {
        if (AllocateMBOXBuffer(buf, length) == 0) return kCopyReadFailed;
        SeekStreamBuffer(sb, MBOX_SEEK_SET, lineStart);
        if (ReadMessageLine(sb, buf->data, buf->capacity, &length) != kMessageLineRead) return kCopyReadFailed;
    } else if (answer == kMessageLineNone) {
        return kCopyNoLine;
    }
    buf->length = length;

    uint32_t toWrite = length;
    bool cut = bound == CopyBound::kRecordedEnd && lineStart + static_cast<int64_t>(length) > end;
    if (cut) toWrite = static_cast<uint32_t>(end - lineStart);
    if (toWrite != 0) {
        uint32_t taken = 0;  // a writer that does not set it took nothing
        writer->write(writer, buf->data, toWrite, &taken);
        if (taken != toWrite) return kCopyShortWrite;
    }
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

// (position - start) / (end - start) in double precision, times 100,
// truncated: 29 bytes of 100 give 28.  By offset the last line can reach
// past the size measured at opening (an input that grew since), so the
// percentage is held at 100.
uint32_t PercentDone(int64_t position, int64_t start, int64_t end) {
    double percent = static_cast<double>(position - start) / static_cast<double>(end - start) * 100.0;
    if (!(percent > 0.0)) return 0;
    if (percent >= 100.0) return 100;
    return static_cast<uint32_t>(percent);
}

}  // namespace

uint16_t ReadMessageLine(StreamBuffer *sb, uint8_t *data, uint32_t capacity, uint32_t *length) {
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
    return kMessageLineTooSmall;
}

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
            // ">From " loses its first ">"; any other ">" line stays whole.
            if (QuotedFromFollows(sb)) copyFrom = lineOffset + 1;
            SeekStreamBuffer(sb, MBOX_SEEK_SET, copyFrom);
            break;
        case LineOpening::kBlank:
            if (testSeparators) {
                // The blank line directly before the next separator line
                // belongs to the separator, not to this message.
                FinishLineEnd(sb, first);  // only CR LF pairs, as in scanning
                if (TestSeparatorLine(sb, 1, proc) == SeparatorLine) return kCopyAtSeparator;
                SeekStreamBuffer(sb, MBOX_SEEK_SET, lineOffset);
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
    return WriteLineFrom(sb, copyFrom, bound, end, writer, proc);
}

MBOX_API(uint16_t) VwDoSpecial(StreamBuffer *h, SpecialRequest *request, ProgressCallback progress,
                               uintptr_t progressArg, uint16_t *status, uint32_t, MBOXProc *proc) {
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
    HostIO *writer = request->writer;
    SeekStreamBuffer(h, MBOX_SEEK_SET, start);
    uint32_t result = 0;
    int64_t position = start;
    while (position < end && result == 0) {
        uint16_t answer = CopyMessageLine(h, position, bound, end, writer, proc);
        if (answer == kCopyShortWrite) {
            result = MBOX_SPECIAL_SHORT_WRITE;
            break;
        }
        if (answer == kCopyReadFailed) {
            result = MBOX_SPECIAL_READ_FAILED;
            break;
        }
        if (answer != kCopiedLine) break;  // the next separator, or the end of the input
        position = TellStreamBuffer(h);
        if (progress != nullptr) {
            result = progress(progressArg, PercentDone(position, start, end));
            // The host may move the shared reader from its progress
            // routine; the copy goes on from the line's end all the same.
            SeekStreamBuffer(h, MBOX_SEEK_SET, position);
        }
    }
    if (ownLineBuffer) FreeMBOXBuffer(&proc->lineBuf);
    return static_cast<uint16_t>(result);
}
