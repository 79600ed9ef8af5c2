// The filter instance record.  All state of one filtered document lives
// here and in its reader; nothing is process-wide.
//
// Fields 1 to 14 (savedPosition .. fromDashStyle) are the scanning part that
// VwStreamOpen clears; fields 1 to 3 are the host's 16-byte save data.  The
// order is part of the interface: new fields go after `self`.
#ifndef MBOXFILTER_CORE_PROC_H
#define MBOXFILTER_CORE_PROC_H

#include <cstddef>
#include <cstdint>

#include "mboxfilter/mboxfilter.h"

struct MBOXProc {
    int64_t savedPosition;     // 1
    uint32_t messageCount;     // 2
    uint32_t fieldCounter;     // 3
    void *indexBlock;          // 4: the block that is resized and freed
    MessageEntry *index;       // 5: the same array, for reaching entries
    uint32_t indexCapacity;    // 6
    MBOXBuffer fromBuf;        // 7
    MBOXBuffer dateBuf;        // 8
    uint32_t dateFromHeader;   // 9
    MBOXBuffer separatorTailBuf;  // 10
    MBOXBuffer subjectBuf;     // 11
    MBOXBuffer lineBuf;        // 12
    uint64_t streamSize;       // 13
    uint32_t fromDashStyle;    // 14
    MBOXRoutine soRtns[MBOX_RTN_SLOTS];  // 15, in slot order (see binding.h)
    uintptr_t user1;           // 16
    uintptr_t user2;           // 17
    MBOXProc *self;            // 18
    // Entries of the index that hold data written by this scan (index
    // positions 0 .. entriesRecorded - 1).  Restored save data may carry a
    // messageCount from elsewhere; this is what keeps scanning and
    // extraction inside the entries that exist.  Cleared by VwStreamOpen.
    uint32_t entriesRecorded;
};

constexpr size_t kSaveDataSize = 16;
constexpr uint32_t kIndexGrowth = 25;
constexpr uint32_t kBufferInitialSize = 256;

static_assert(sizeof(MessageEntry) == 16, "a message entry is 16 bytes");
static_assert(offsetof(MBOXProc, savedPosition) == 0, "save data starts the record");
static_assert(offsetof(MBOXProc, messageCount) == 8, "save data: messageCount at 8");
static_assert(offsetof(MBOXProc, fieldCounter) == 12, "save data: fieldCounter at 12");

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(MBOXBuffer) == 16, "32-bit MBOXBuffer is four words");
static_assert(offsetof(SpecialRequest, writer) == 0, "request: writer at 0");
static_assert(offsetof(SpecialRequest, flags) == 12, "request: flags at 12");
static_assert(offsetof(SpecialRequest, messageNumber) == 16, "request: messageNumber at 16");
static_assert(offsetof(SpecialRequest, startOffsetHigh) == 32, "request: high word at 32");
static_assert(offsetof(SpecialRequest, startOffsetLow) == 36, "request: low word at 36");
static_assert(sizeof(void *) == 4, "the product is 32-bit");
#endif

#endif
