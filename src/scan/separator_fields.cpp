// Splitting a separator line, "From sender date tail", into the sender
// word, the date (at most 24 bytes, the length of the classic asctime form)
// and the tail.  Only the space separates; a tab is part of a word.
//
// Easy to get wrong:
//  - Buffers grow in steps of 256 bytes and never shrink; a refused growth
//    is reported at once (routine 20, 461) and leaves the buffer without a
//    block, which must then never be written.  A buffer that arrives
//    without a block is not written either.
//  - The line's pieces are found from the line alone, so a buffer that
//    cannot take its piece does not move the pieces after it.
//  - Each piece is found with one search and copied with one copy; the
//    line may hold zero bytes, which are ordinary bytes here.
#include "scan/separator_fields.h"

#include <cstring>

#include "core/binding.h"
#include "core/buffer.h"
#include "core/copy_bytes.h"
#include "input/line_end_search.h"

namespace {

constexpr uint8_t kSpace = 0x20;
constexpr uint32_t kGrowthStep = 256;
constexpr uint32_t kDateBytes = 24;

// Grows the buffer in steps of 256 bytes until it holds more than `needed`
// bytes, in one heap request: a line of many megabytes must not cost one
// copy of the buffer per step.  False when the heap refused (reported here)
// or the capacity cannot grow that far.
bool GrowPast(MBOXBuffer *buffer, uint32_t needed, const MBOXProc *proc) {
    if (needed < buffer->capacity) return true;
    uint64_t steps = (static_cast<uint64_t>(needed) - buffer->capacity) / kGrowthStep + 1;
    uint64_t target = buffer->capacity + steps * kGrowthStep;
    if (target > UINT32_MAX) return false;
    if (!ResizeTextBuffer(buffer, static_cast<uint32_t>(target))) {
        ReportNoMemory(proc);
        return false;
    }
    return true;
}

uint32_t SkipSpaces(const uint8_t *line, uint32_t i, uint32_t n) {
    while (i < n && line[i] == kSpace) ++i;
    return i;
}

// Where the word from i ends: the next space, or n.  One search.
uint32_t WordEnd(const uint8_t *line, uint32_t i, uint32_t n) {
    if (i >= n) return i;
    return static_cast<uint32_t>(FindByte(line + i, line + n, kSpace) - line);
}

// The sender word from i up to the next space.  Returns where it ends.
uint32_t TakeSender(const uint8_t *line, uint32_t i, uint32_t n, MBOXBuffer *buf, const MBOXProc *proc) {
    uint32_t start = i;
    i = WordEnd(line, i, n);
    uint32_t count = i - start;
    buf->length = 0;
    // A byte is stored at position capacity only after a growth step.
    if (buf->block == nullptr || (count > 0 && !GrowPast(buf, count - 1, proc))) return i;
    CopyBytes(buf->data, line + start, count);
    buf->length = count;
    return i;
}

// Up to 24 bytes of date, spaces included.  Returns where they end.
uint32_t TakeDate(const uint8_t *line, uint32_t i, uint32_t n, MBOXBuffer *buf, const MBOXProc *proc) {
    bool storing = buf->block != nullptr;
    if (storing && buf->capacity <= kDateBytes) storing = GrowPast(buf, kDateBytes, proc);
    uint32_t count = n - i < kDateBytes ? n - i : kDateBytes;
    if (storing) CopyBytes(buf->data, line + i, count);
    buf->length = storing ? count : 0;
    return i + count;
}

// Everything from i to the end of the line.
void TakeTail(const uint8_t *line, uint32_t i, uint32_t n, MBOXBuffer *buf, const MBOXProc *proc) {
    buf->length = 0;
    if (i >= n || buf->block == nullptr) return;
    uint32_t count = n - i;
    if (!GrowPast(buf, count, proc)) return;
    CopyBytes(buf->data, line + i, count);
    buf->length = count;
}

// Passing over one position at the end of the line does nothing.
inline uint32_t StepOver(uint32_t i, uint32_t n) { return i < n ? i + 1 : i; }

}  // namespace

void SplitSeparatorLine(const uint8_t *line, uint32_t length, MBOXProc *proc) {
    uint32_t n = length;
    // The line normally is lineBuf's text: never read beyond what that
    // buffer holds, whatever length a line reader reported.
    if (line == nullptr) n = 0;
    if (line != nullptr && line == proc->lineBuf.data) {
        if (proc->lineBuf.block == nullptr) n = 0;
        else if (n > proc->lineBuf.capacity) n = proc->lineBuf.capacity;
    }

    uint32_t i = WordEnd(line, 0, n);  // the first word, normally "From"
    i = SkipSpaces(line, i, n);
    i = TakeSender(line, i, n, &proc->fromBuf, proc);
    i = SkipSpaces(line, StepOver(i, n), n);
    i = TakeDate(line, i, n, &proc->dateBuf, proc);
    i = SkipSpaces(line, StepOver(i, n), n);
    TakeTail(line, i, n, &proc->separatorTailBuf, proc);
    proc->dateFromHeader = 0;  // dateBuf holds the separator line's date
}
