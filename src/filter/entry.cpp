// The filter's face toward the host: the entry table, the instance record's
// life, the reader handle, and the driver loop of VwStreamRead.
#include <cstring>

#include "core/binding.h"
#include "core/buffer.h"
#include "core/proc.h"
#include "input/stream_buffer.h"
#include "platform/platform.h"
#include "scan/message_loop.h"

namespace {

using Entry = void *;

template <typename F>
Entry AsEntry(F f) {
    // The table holds one pointer type for routines of many signatures, so a caller must cast each
    // entry back to its exact signature before calling it.
    return reinterpret_cast<Entry>(f);
}

// Positions 0 to 14 of the entry table, in order.
const Entry *BaseEntries() {
    static const Entry entries[] = {
        AsEntry(&VwStreamOpen), AsEntry(&VwStreamSection), AsEntry(&VwStreamRead),
        AsEntry(&VwStreamTell), AsEntry(&VwStreamSeek),    AsEntry(&VwGetInfo),
        AsEntry(&VwGetData),    AsEntry(&VwSetData),       AsEntry(&VwLocalUp),
        AsEntry(&VwLocalDown),  AsEntry(&VwAllocProc),     AsEntry(&VwFreeProc),
        AsEntry(&VwSetUser),    AsEntry(&VwSetSoRtn),      AsEntry(&VwStreamClose),
    };
    // This catches a missing or extra entry but not two swapped ones; the order above has to be
    // checked by eye.
    static_assert(sizeof(entries) / sizeof(entries[0]) == MBOX_ENTRY_STREAM_CLOSE + 1,
                  "positions 0 to 14");
    return entries;
}

void SetNull(void **table, int first, int last) {
    for (int i = first; i <= last; ++i) table[i] = nullptr;
}

// Fields 1 to 14, savedPosition through fromDashStyle.
void ClearScanningPart(MBOXProc *proc) {
    // Everything laid out before soRtns is zeroed and the bound output routines survive, so a
    // field's place in MBOXProc decides whether opening a stream resets it.
    std::memset(proc, 0, offsetof(MBOXProc, soRtns));
    proc->entriesRecorded = 0;
}

}  // namespace

MBOX_API(uint32_t) SODummy(void) { return 0; }

// The version tests are cumulative. Version 0 gets only positions 34 and 35 set to null, and a
// position whose threshold isn't reached keeps whatever the host's table held.
MBOX_API(void) VwGetRtns(void **table, uint16_t version) {
    SetNull(table, 34, 35);
    if (version == 0) return;
    const Entry *base = BaseEntries();
    for (int i = 0; i <= MBOX_ENTRY_STREAM_CLOSE; ++i) table[i] = base[i];
    SetNull(table, 15, 16);
    table[MBOX_ENTRY_DUMMY] = AsEntry(&SODummy);
    if (version >= MBOX_VERSION_DO_SPECIAL) table[MBOX_ENTRY_DO_SPECIAL] = AsEntry(&VwDoSpecial);
    if (version >= MBOX_VERSION_NULL_19_22) SetNull(table, 19, 22);
    if (version >= MBOX_VERSION_NULL_23_33) SetNull(table, 23, 33);
}

MBOX_API(MBOXProc *) VwAllocProc(void) {
    auto *proc = static_cast<MBOXProc *>(PlatformAlloc(sizeof(MBOXProc)));
    if (proc == nullptr) return nullptr;
    std::memset(proc, 0, sizeof(MBOXProc));
    // VwFreeProc frees through this pointer and does nothing when it is null.
    proc->self = proc;
    return proc;
}

// Frees the record alone; the text buffers and the index block are released by VwStreamClose,
// which must therefore run first.
MBOX_API(void) VwFreeProc(MBOXProc *proc) {
    if (proc != nullptr && proc->self != nullptr) PlatformFree(proc->self);
}

MBOX_API(void) VwLocalUp(HostIO *io, StreamBuffer **handle, MBOXProc *proc) {
    *handle = CreateStreamBuffer(io);
    // Every reachable slot goes back to SODummy, so routines bound with VwSetSoRtn before this
    // call are lost.
    ResetOutputRoutines(proc);
}

MBOX_API(void) VwLocalDown(StreamBuffer *handle, HostIO **io) {
    // Read before the handle is destroyed, since the host gets its own HostIO back.
    HostIO *wrapped = handle->io;
    DestroyStreamBuffer(handle);
    *io = wrapped;
}

MBOX_API(void) VwSetUser(uintptr_t user1, uintptr_t user2, MBOXProc *proc) {
    proc->user1 = user1;
    proc->user2 = user2;
}

MBOX_API(void) VwSetSoRtn(int16_t id, MBOXRoutine routine, MBOXProc *proc) {
    // A null routine unbinds the ID: CallOutput calls the slot without a null test, so it must
    // hold something callable.
    if (routine == nullptr) routine = reinterpret_cast<MBOXRoutine>(&SODummy);
    int slot = SlotOfRoutine(id);
    if (slot >= 0) proc->soRtns[slot] = routine;
}

MBOX_API(uint16_t) VwStreamOpen(StreamBuffer *h, uint32_t, uint32_t, uint32_t, MBOXProc *proc) {
    ClearScanningPart(proc);
    // The size is the position told at the end of the stream; the reader then returns to the first
    // byte for the section and scan calls.
    SeekStreamBuffer(h, MBOX_SEEK_END, 0);
    proc->streamSize = static_cast<uint64_t>(TellStreamBuffer(h));
    SeekStreamBuffer(h, MBOX_SEEK_SET, 0);
    return MBOX_STATUS_OK;
}

MBOX_API(uint16_t) VwStreamRead(StreamBuffer *h, MBOXProc *proc) {
    uint16_t answer;
    // An answer of 0 means carry on with the next message. Any other stops the loop, but only
    // kScanEndOfDocument sends the document's end to the host, and the status is OK either way.
    do {
        answer = ScanNextMessage(h, proc);
    } while (answer == 0);
    if (answer == kScanEndOfDocument) EmitEnd(proc, MBOX_END_DOCUMENT);
    return MBOX_STATUS_OK;
}

MBOX_API(void) VwStreamClose(StreamBuffer *, MBOXProc *proc) {
    ReleaseTextBuffer(&proc->dateBuf);
    ReleaseTextBuffer(&proc->separatorTailBuf);
    ReleaseTextBuffer(&proc->fromBuf);
    ReleaseTextBuffer(&proc->subjectBuf);
    ReleaseTextBuffer(&proc->lineBuf);
    if (proc->indexBlock != nullptr) {
        PlatformFree(proc->indexBlock);
        // Clearing the pointers and the capacity together keeps a second close from freeing the
        // block again.
        proc->indexBlock = nullptr;
        proc->index = nullptr;
        proc->indexCapacity = 0;
    }
}

#if !defined(_WIN32)
// The same routine under its three other names (one address).
MBOX_EXTERN_C MBOX_EXPORT uint32_t VwGetSectionDataFunc(void) __attribute__((alias("SODummy")));
MBOX_EXTERN_C MBOX_EXPORT uint32_t VwSetSectionDataFunc(void) __attribute__((alias("SODummy")));
MBOX_EXTERN_C MBOX_EXPORT uint32_t VwStreamReadRecord(void) __attribute__((alias("SODummy")));
#endif
