// The message loop: one call takes one message from its separator line to
// the next, records where it starts and ends in the index, captures its
// Subject, From and Date lines, and has its row emitted.
//
// Easy to get wrong:
//  - The first line of the mailbox is the first separator line, whatever it
//    holds; every later call starts where the previous one stopped.
//  - A line that does not fit is measured, its buffer grown to exactly that
//    length, and read again.  When the growth is refused the line is passed
//    over all the same: a call must always move the reader on, or the
//    driver loop of VwStreamRead would meet the same line for ever.
//  - After a refused growth a buffer or the index owns no block: nothing is
//    read or written through it until a later growth gives it one again.
//  - Restored save data may bring a messageCount from another scan: an
//    entry is only ever written at or directly behind the entries this scan
//    has written itself, and only inside the index block.
//  - Bodies are never stored: the body skip decides each line from its
//    first bytes and passes over the rest.
//  - A "from " line inside a header block ends it only when it passes the
//    separator test; otherwise it is a header line like any other, or one
//    stray line would split a message in two.
#include "scan/message_loop.h"

#include <cstddef>
#include <cstdint>

#include "core/binding.h"
#include "core/buffer.h"
#include "core/inlining.h"
#include "listing/message_row.h"
#include "platform/platform.h"
#include "scan/line_reader.h"
#include "scan/separator.h"
#include "scan/separator_fields.h"

namespace {

// ---- buffers ----------------------------------------------------------------

// A buffer whose growth was refused keeps stale fields; make it describe no
// memory at all, so that every later growth starts from nothing.
void ForgetLostBlock(MBOXBuffer *buffer) {
    if (buffer->block != nullptr) return;
    buffer->data = nullptr;
    buffer->capacity = 0;
    buffer->length = 0;
}

uint32_t Room(const MBOXBuffer *buffer) { return buffer->block != nullptr ? buffer->capacity : 0; }

// Passes over a logical line that could not be stored: its physical line and
// every continuation line joined to it.  EndOfInput when the input ended
// inside it, as the line reader would have reported.
uint16_t SkipUnfoldedLine(StreamBuffer *sb) {
    for (;;) {
        if (SkipRestOfLine(sb) == EndOfInput) return kLineCutByEnd;
        uint16_t next = GetStreamByte(sb);
        if (next != ' ' && next != '\t') {
            UngetStreamByte(sb);
            return kLineRead;
        }
    }
}

// What ReadLineGrowing does with a line that did not fit (length: the
// capacity that holds it): the buffer grown and the line read again.  Out
// of line, so that the lines that fit do not pay for its frame.
MBOX_NOINLINE uint16_t GrowAndReadAgain(StreamBuffer *sb, const MBOXProc *proc, MBOXBuffer *buffer, uint32_t length) {
    uint16_t result = kLineTooSmall;
    bool cut = length > MBOX_CAPTURED_LINE_MAX;
    uint32_t size = cut ? MBOX_CAPTURED_LINE_MAX : length;
    if (buffer->block != nullptr && buffer->capacity >= size) {
        // Already at the bound: nothing to grow.
    } else if (ResizeTextBuffer(buffer, size) == 0) {
        ReportNoMemory(proc);
    }
    if (buffer->block != nullptr) {
        UnfoldOptions options;
        options.keepPrefix = cut;
        result = ReadUnfoldedLine(sb, buffer->data, buffer->capacity, &length, options);
        if (result == kLineTooSmall) ReportNoMemory(proc);  // the line grew between the reads
    }
    ForgetLostBlock(buffer);
    uint32_t room = Room(buffer);
    buffer->length = length < room ? length : room;
    if (result != kLineTooSmall) return result;
    // The reader is back at the line's start.
    return SkipUnfoldedLine(sb);
}

// Reads the logical line at the reader into buffer, growing the buffer to
// the line's exact length when it does not fit; a line longer than
// MBOX_CAPTURED_LINE_MAX keeps that many bytes and the rest is passed over.
// Returns kLineRead or kLineCutByEnd (the text up to the end of the input
// is held).  A line that still cannot be held has been reported and passed
// over; the buffer then keeps what fitted, or nothing when it lost its block.
uint16_t ReadLineGrowing(StreamBuffer *sb, const MBOXProc *proc, MBOXBuffer *buffer) {
    uint8_t scratch = 0;  // never written: a capacity of 0 stores nothing
    uint32_t length = 0;
    uint16_t result = ReadUnfoldedLine(sb, buffer->block != nullptr ? buffer->data : &scratch, Room(buffer), &length);
    if (result == kLineTooSmall) return GrowAndReadAgain(sb, proc, buffer, length);
    ForgetLostBlock(buffer);
    uint32_t room = Room(buffer);
    buffer->length = length < room ? length : room;
    return result;
}

// ---- the index ----------------------------------------------------------------

constexpr size_t kEntrySize = sizeof(MessageEntry);

// The index grows by half its capacity, at least 25 entries (25, 50, 75,
// 112, 168, ...), so that n messages cost O(n) copying even on a heap that
// moves the block at every resize, as the Windows heap does with large
// blocks.  The block then holds at most about one and a half times the
// entries recorded, plus 25.
uint64_t NextIndexCapacity(uint64_t capacity) {
    uint64_t step = capacity / 2 > kIndexGrowth ? capacity / 2 : kIndexGrowth;
    return capacity + step;
}

// Byte size of an index of capacity entries, or 0 when no count or no size
// of this platform can express it (a 32-bit size would wrap).
size_t IndexBytes(uint64_t capacity) {
    if (capacity == 0 || capacity > UINT32_MAX || capacity > SIZE_MAX / kEntrySize) return 0;
    return static_cast<size_t>(capacity) * kEntrySize;
}

void LoseIndex(MBOXProc *proc) {
    proc->indexBlock = nullptr;
    proc->index = nullptr;
    proc->entriesRecorded = 0;  // the entries went with the block
}

// Resizes (or, when it is missing, obtains) the index block for capacity
// entries.  A refused resize gives the old block back: the index is lost,
// and the refusal is reported.
bool ResizeIndex(MBOXProc *proc, uint64_t capacity) {
    size_t bytes = IndexBytes(capacity);
    void *block = nullptr;
    if (bytes != 0) block = proc->indexBlock == nullptr ? PlatformAlloc(bytes) : PlatformResize(proc->indexBlock, bytes);
    if (block == nullptr) {
        if (proc->indexBlock != nullptr) PlatformFree(proc->indexBlock);
        LoseIndex(proc);
        ReportNoMemory(proc);
        return false;
    }
    proc->indexBlock = block;
    proc->index = static_cast<MessageEntry *>(block);
    return true;
}

// Makes sure the entry at messageCount can be written; false when it cannot.
// An index that is missing before anything was counted (the section could
// not obtain it) is obtained here.  One that was lost after entries were
// written is not replaced: the entries below would be missing, and the
// messages recorded after them would no longer have the numbers of their
// rows.
bool PrepareEntry(MBOXProc *proc) {
    if (proc->index == nullptr) {
        if (proc->messageCount != 0) return false;
        uint32_t capacity = proc->indexCapacity != 0 ? proc->indexCapacity : kIndexGrowth;
        if (!ResizeIndex(proc, capacity)) return false;
        proc->indexCapacity = capacity;
    }
    if (proc->messageCount < proc->indexCapacity) return true;
    uint64_t capacity = NextIndexCapacity(proc->messageCount);
    if (!ResizeIndex(proc, capacity)) return false;
    proc->indexCapacity = static_cast<uint32_t>(capacity);
    return true;
}

// Records the start of the message at messageCount and counts the message;
// then, as there must always be a free entry behind the last one, grows the
// index when it has become full.  Returns the entry's
// position, or -1 when the entry could not be kept.
//
// Restored save data may carry a messageCount beyond the entries of this
// scan: it is brought back to them, so that no unwritten entry ever lies
// below a written one.
int64_t RecordStart(MBOXProc *proc, int64_t start) {
    if (proc->index != nullptr && proc->messageCount > proc->entriesRecorded)
        proc->messageCount = proc->entriesRecorded;
    if (!PrepareEntry(proc)) {
        if (proc->messageCount != UINT32_MAX) ++proc->messageCount;  // the row still counts
        return -1;
    }
    uint32_t slot = proc->messageCount;
    proc->index[slot].start = start;
    if (proc->entriesRecorded < slot + 1) proc->entriesRecorded = slot + 1;
    proc->messageCount = slot + 1;
    if (proc->messageCount < proc->indexCapacity) return slot;
    uint64_t capacity = NextIndexCapacity(proc->indexCapacity);
    if (capacity <= UINT32_MAX) proc->indexCapacity = static_cast<uint32_t>(capacity);
    return ResizeIndex(proc, capacity) ? slot : -1;
}

// The entry may have gone with the index block since its start was written.
void RecordEnd(MBOXProc *proc, int64_t slot, int64_t end) {
    if (slot < 0 || proc->index == nullptr || slot >= int64_t{proc->entriesRecorded}) return;
    proc->index[slot].end = end;
}

// ---- one message ------------------------------------------------------------

struct Message {
    int64_t start = 0;
    int64_t slot = -1;             // index position, -1 when not recorded
    uint32_t contentLength = 0;    // of the last Content-Length line
    bool senderFromHeader = false; // fromBuf holds a From header line
};

uint16_t EmitRow(MBOXProc *proc, const Message &m) { return EmitMessageRow(proc, m.senderFromHeader, m.start); }

// The header block is over at a blank line: skip the body to the next
// separator line, or the end of the input, which is where the message ends.
uint16_t FinishAtBlankLine(StreamBuffer *sb, MBOXProc *proc, const Message &m) {
    uint16_t found = SkipMessageBody(sb, m.contentLength, proc);
    RecordEnd(proc, m.slot, TellStreamBuffer(sb));
    // Passes over the blank line before the separator line, so that the next
    // call starts on the separator line; on the separator line itself the
    // classifier steps back, and at the end of the input nothing changes.
    ClassifyLine(sb);
    uint16_t answer = EmitRow(proc, m);
    return found == EndOfInput ? kScanEndOfDocument : answer;
}

// The header block runs straight into the next separator line; the reader
// stands at its start, and the next call reads it.
uint16_t FinishAtSeparator(StreamBuffer *sb, MBOXProc *proc, const Message &m) {
    RecordEnd(proc, m.slot, TellStreamBuffer(sb));
    return EmitRow(proc, m);
}

// The input ended inside the header block: the row first, then the end.
uint16_t FinishAtEndOfInput(StreamBuffer *sb, MBOXProc *proc, const Message &m) {
    EmitRow(proc, m);
    RecordEnd(proc, m.slot, TellStreamBuffer(sb));
    return kScanEndOfDocument;
}

void ClearMessageText(MBOXProc *proc) {
    MBOXBuffer *buffers[] = {&proc->dateBuf, &proc->fromBuf, &proc->subjectBuf, &proc->separatorTailBuf,
                             &proc->lineBuf};
    for (MBOXBuffer *b : buffers) {
        ForgetLostBlock(b);
        b->length = 0;
    }
    // The separator split writes only into buffers that have a block: one
    // that lost it gets a fresh block, or every later message would lose
    // its sender or date too.  The line readers grow theirs from nothing.
    MBOXBuffer *splitBuffers[] = {&proc->dateBuf, &proc->fromBuf, &proc->separatorTailBuf};
    for (MBOXBuffer *b : splitBuffers)
        if (b->block == nullptr && ResizeTextBuffer(b, kBufferInitialSize) == 0) ReportNoMemory(proc);
    proc->dateFromHeader = 0;
}

}  // namespace

uint16_t ScanNextMessage(StreamBuffer *sb, MBOXProc *proc) {
    ClearMessageText(proc);
    Message m;

    // The separator line, with its continuation lines; not tested here.
    if (ReadLineGrowing(sb, proc, &proc->lineBuf) == kLineCutByEnd) return kScanEndOfDocument;
    m.start = TellStreamBuffer(sb);
    m.slot = RecordStart(proc, m.start);
    if (proc->lineBuf.block != nullptr)
        SplitSeparatorLine(proc->lineBuf.data, proc->lineBuf.length, proc);

    // The header block.  Each captured line replaces an earlier one of its kind.
    for (;;) {
        // Most header lines begin with none of the names' first letters
        // (Received, continuation lines, Message-ID, To): passed over in
        // runs, as the classifier would pass over each.
        if (!PassUnnamedLines(sb)) return FinishAtEndOfInput(sb, proc, m);
        uint16_t read;
        switch (ClassifyLine(sb)) {
            case SubjectLine:
                read = ReadLineGrowing(sb, proc, &proc->subjectBuf);
                break;
            case FromLine:
                read = ReadLineGrowing(sb, proc, &proc->fromBuf);
                m.senderFromHeader = true;
                break;
            case DateLine:
                read = ReadLineGrowing(sb, proc, &proc->dateBuf);
                proc->dateFromHeader = 1;
                break;
            case ContentLengthLine:
                m.contentLength = ReadContentLength(sb);
                continue;
            case BlankLine:
                return FinishAtBlankLine(sb, proc, m);
            case SeparatorLine:
                // Only a line that passes the separator test ends the block
                // here: broken mailers leave an unindented "from [host]" of
                // a Received line, which is an ordinary header line.
                switch (TestSeparatorLine(sb, 0, proc)) {
                    case SeparatorLine:
                        return FinishAtSeparator(sb, proc, m);
                    case EndOfInput:
                        return FinishAtEndOfInput(sb, proc, m);
                    default:  // rejected: the test has passed over the line
                        continue;
                }
            case EndOfInput:
                return FinishAtEndOfInput(sb, proc, m);
            default:  // OtherLine: the classifier has passed over it
                continue;
        }
        if (read == kLineCutByEnd) return FinishAtEndOfInput(sb, proc, m);
    }
}
