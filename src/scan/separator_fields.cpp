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
#include "scan/separator_fields.h"

#include "filter/binding.h"

namespace {

constexpr uint8_t kSpace = 0x20;
constexpr uint32_t kGrowthStep = 256;
constexpr uint32_t kDateBytes = 24;

// One growth step; false when the heap refused it (reported here) or the
// capacity cannot grow any further.
bool GrowByStep(MBOXBuffer *buffer, const MBOXProc *proc) {
    if (buffer->capacity > UINT32_MAX - kGrowthStep || !AllocateMBOXBuffer(buffer, buffer->capacity + kGrowthStep)) {
        if (buffer->block != nullptr) return false;  // only a capacity at its limit
        ReportNoMemory(proc);
        return false;
    }
    return true;
}

uint32_t SkipSpaces(const uint8_t *line, uint32_t i, uint32_t n) {
    while (i < n && line[i] == kSpace) ++i;
    return i;
}

// The sender word from i up to the next space.  Returns where it ends.
uint32_t TakeSender(const uint8_t *line, uint32_t i, uint32_t n, MBOXBuffer *buf, const MBOXProc *proc) {
    bool storing = buf->block != nullptr;
    uint32_t stored = 0;
    for (; i < n && line[i] != kSpace; ++i) {
        if (!storing) continue;
        if (stored == buf->capacity && !GrowByStep(buf, proc)) {
            storing = false;
            continue;
        }
        buf->data[stored++] = line[i];
    }
    buf->length = storing ? stored : 0;
    return i;
}

// Up to 24 bytes of date, spaces included.  Returns where they end.
uint32_t TakeDate(const uint8_t *line, uint32_t i, uint32_t n, MBOXBuffer *buf, const MBOXProc *proc) {
    bool storing = buf->block != nullptr;
    if (storing && buf->capacity <= kDateBytes) storing = GrowByStep(buf, proc);
    uint32_t count = n - i < kDateBytes ? n - i : kDateBytes;
    if (storing) {
        for (uint32_t k = 0; k < count; ++k) buf->data[k] = line[i + k];
    }
    buf->length = storing ? count : 0;
    return i + count;
}

// Everything from i to the end of the line.
void TakeTail(const uint8_t *line, uint32_t i, uint32_t n, MBOXBuffer *buf, const MBOXProc *proc) {
    buf->length = 0;
    if (i >= n || buf->block == nullptr) return;
    uint32_t count = n - i;
    while (count >= buf->capacity) {
        if (!GrowByStep(buf, proc)) return;
    }
    for (uint32_t k = 0; k < count; ++k) buf->data[k] = line[i + k];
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

    uint32_t i = 0;
    while (i < n && line[i] != kSpace) ++i;  // the first word, normally "From"
    i = SkipSpaces(line, i, n);
    i = TakeSender(line, i, n, &proc->fromBuf, proc);
    i = SkipSpaces(line, StepOver(i, n), n);
    i = TakeDate(line, i, n, &proc->dateBuf, proc);
    i = SkipSpaces(line, StepOver(i, n), n);
    TakeTail(line, i, n, &proc->separatorTailBuf, proc);
    proc->dateFromHeader = 0;  // dateBuf holds the separator line's date
}
