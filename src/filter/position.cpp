// Saving and restoring the reading position, and the fixed information
// values.  The save data is four 32-bit words: position low, position
// high, messageCount, fieldCounter.
#include <cstring>

#include "core/proc.h"
#include "input/stream_buffer.h"

namespace {

void PutWord16(void *answer, uint16_t value) { std::memcpy(answer, &value, sizeof value); }
void PutWord32(void *answer, uint32_t value) { std::memcpy(answer, &value, sizeof value); }

// "Mmm dd yyyy" and "hh:mm:ss", fixed when the filter is built.
constexpr char kBuildDate[] = __DATE__;
constexpr char kBuildTime[] = __TIME__;
static_assert(sizeof(kBuildDate) == 12, "build date text is 12 bytes with its NUL");
static_assert(sizeof(kBuildTime) == 9, "build time text is 9 bytes with its NUL");

// Answers of the 16-bit information IDs, by ID; 8, 9, 12 and 13 are apart.
constexpr uint16_t kWordAnswers[] = {0, 16, 0x80, 0x108, 0x190, 0x1B8, 1, 0x0719, 0, 0, 16, 0};

}  // namespace

MBOX_API(uint16_t) VwStreamTell(StreamBuffer *h, MBOXProc *proc) {
    proc->savedPosition = TellStreamBuffer(h);
    return MBOX_STATUS_OK;
}

MBOX_API(uint16_t) VwStreamSeek(StreamBuffer *h, MBOXProc *proc) {
    SeekStreamBuffer(h, MBOX_SEEK_SET, proc->savedPosition);
    return MBOX_STATUS_OK;
}

MBOX_API(void) VwGetData(void *saveData16, MBOXProc *proc) {
    uint64_t position = static_cast<uint64_t>(proc->savedPosition);
    uint32_t words[4] = {static_cast<uint32_t>(position), static_cast<uint32_t>(position >> 32),
                         proc->messageCount, proc->fieldCounter};
    std::memcpy(saveData16, words, kSaveDataSize);
}

MBOX_API(void) VwSetData(const void *saveData16, MBOXProc *proc) {
    uint32_t words[4];
    std::memcpy(words, saveData16, kSaveDataSize);
    proc->savedPosition = static_cast<int64_t>((static_cast<uint64_t>(words[1]) << 32) | words[0]);
    proc->messageCount = words[2];
    proc->fieldCounter = words[3];
}

MBOX_API(uint32_t) VwGetInfo(void *answer, uint16_t id) {
    // A host that passes no area gets no answer rather than a crash.
    if (answer == nullptr) return 0;
    switch (id) {
        case MBOX_INFO_BUILD_DATE:
            std::memcpy(answer, kBuildDate, sizeof kBuildDate);
            return 1;
        case MBOX_INFO_BUILD_TIME:
            std::memcpy(answer, kBuildTime, sizeof kBuildTime);
            return 1;
        case 12:
            PutWord32(answer, 0x12345678u);
            return 1;
        case MBOX_INFO_LAST:
            PutWord32(answer, 0);
            return 1;
        default:
            if (id < MBOX_INFO_FIRST || id > MBOX_INFO_LAST) return 0;
            PutWord16(answer, kWordAnswers[id]);
            return 1;
    }
}
