// libFuzzer target: lists an arbitrary mailbox through the entry points, as
// a host does, under host settings taken from the input's first bytes.
//
// Input layout:
//   byte 0   reader buffer: 0 leaves option 112 unset (2 KB), else (b % 8) + 1 KB
//   byte 1   bit 0: getInfo refuses the 64-bit routines; bit 1: they are absent;
//            bits 2-4: the host delivers at most this many bytes per read (0: all);
//            bits 5-6: answer to each row: 0, 1, alternating 0/1, or 2;
//            bit 7: after the first VwStreamRead, restore save data whose
//            messageCount is byte 3
//   byte 2   the n-th heap request from VwStreamSection on is refused (0: none)
//   byte 3   see byte 1, bit 7
//   rest     the mailbox
//
// Beyond the sanitizers it checks: the listing always ends, every row's mark
// is the start of its index entry, entries run forward through the mailbox,
// and VwStreamClose gives back every block the scan took.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter/proc.h"
#include "mboxfilter/hostutil.h"
#include "mboxfilter/mboxfilter.h"
#include "test_heap.h"

namespace {

struct Input {
    HostIO io;
    const uint8_t *data;
    int64_t size;
    int64_t position;
    uint32_t readLimit;
    bool offer64;
};

Input *Self(HostIO *io) { return reinterpret_cast<Input *>(io); }

int32_t MBOX_CALL Read(HostIO *io, void *buffer, uint32_t size, uint32_t *count) {
    Input *in = Self(io);
    int64_t left = in->size - in->position;
    uint32_t n = left <= 0 ? 0 : left < size ? static_cast<uint32_t>(left) : size;
    if (in->readLimit != 0 && n > in->readLimit) n = in->readLimit;
    if (n != 0) std::memcpy(buffer, in->data + in->position, n);
    in->position += n;
    *count = n;
    return 0;
}

int32_t Move(Input *in, uint32_t mode, int64_t offset) {
    int64_t base = mode == MBOX_SEEK_END ? in->size : mode == MBOX_SEEK_CUR ? in->position : 0;
    if (offset > 0 && base > INT64_MAX - offset) return -1;
    if (base + offset < 0) return -1;
    in->position = base + offset;
    return 0;
}

int32_t MBOX_CALL Seek(HostIO *io, uint32_t mode, int32_t offset) { return Move(Self(io), mode, offset); }
int32_t MBOX_CALL Seek64(HostIO *io, uint32_t mode, int64_t offset) { return Move(Self(io), mode, offset); }
int32_t MBOX_CALL Tell(HostIO *io, uint32_t *position) {
    *position = static_cast<uint32_t>(Self(io)->position);
    return 0;
}
int32_t MBOX_CALL Tell64(HostIO *io, int64_t *position) {
    *position = Self(io)->position;
    return 0;
}
int32_t MBOX_CALL GetInfo(HostIO *io, uint32_t query, void *) {
    return query == MBOX_IO_QUERY_64BIT && Self(io)->offer64 ? 0 : -1;
}

struct Output {
    std::vector<int64_t> marks;
    long rows = 0;
    long errors = 0;
    int answerMode = 0;
    bool ended = false;
};

Output *Out(uintptr_t user1) { return reinterpret_cast<Output *>(user1); }

uint32_t MBOX_CALL OnEnd(uint32_t what, uint32_t, uintptr_t user1, uintptr_t) {
    Output *out = Out(user1);
    if (what == MBOX_END_DOCUMENT) {
        out->ended = true;
        return 0;
    }
    long row = out->rows++;
    switch (out->answerMode) {
        case 1: return 1;
        case 2: return row & 1;
        case 3: return 2;
        default: return 0;
    }
}

uint32_t MBOX_CALL OnMark(const uint32_t *mark, uintptr_t user1, uintptr_t) {
    if (mark[0] != MBOX_MARK_LENGTH || mark[1] != 0) std::abort();
    Out(user1)->marks.push_back(static_cast<int64_t>((static_cast<uint64_t>(mark[2]) << 32) | mark[3]));
    return 0;
}

uint32_t MBOX_CALL OnError(uint32_t code, uintptr_t user1, uintptr_t) {
    if (code != MBOX_ERROR_NO_MEMORY) std::abort();
    ++Out(user1)->errors;
    return 0;
}

void Check(bool condition, const char *what) {
    if (!condition) {
        std::fprintf(stderr, "list_fuzzer: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const uint8_t bufferByte = data[0], hostByte = data[1], refuseByte = data[2], restoreByte = data[3];
    Input input{};
    input.data = data + 4;
    input.size = static_cast<int64_t>(size - 4);
    input.readLimit = (hostByte >> 2) & 7;
    input.offer64 = (hostByte & 1) == 0;
    input.io.read = &Read;
    input.io.seek = &Seek;
    input.io.tell = &Tell;
    input.io.getInfo = &GetInfo;
    if ((hostByte & 2) == 0) {
        input.io.seek64 = &Seek64;
        input.io.tell64 = &Tell64;
    }
    uint32_t option[4] = {(bufferByte % 8u) + 1u, 0, 0, 0};
    UTSetGlobalOption(MBOX_OPTION_BUFFER_KB, option, bufferByte == 0 ? 0 : sizeof option);

    Output out;
    out.answerMode = (hostByte >> 5) & 3;
    testheap::Reset();
    MBOXProc *proc = VwAllocProc();
    StreamBuffer *handle = nullptr;
    VwLocalUp(&input.io, &handle, proc);
    Check(handle != nullptr, "no reader");
    VwSetSoRtn(MBOX_RTN_END, reinterpret_cast<MBOXRoutine>(&OnEnd), proc);
    VwSetSoRtn(MBOX_RTN_MARK, reinterpret_cast<MBOXRoutine>(&OnMark), proc);
    VwSetSoRtn(MBOX_RTN_ERROR, reinterpret_cast<MBOXRoutine>(&OnError), proc);
    VwSetUser(reinterpret_cast<uintptr_t>(&out), 0, proc);
    const long blocksOpen = testheap::LiveBlocks();

    VwStreamOpen(handle, 0, 0, 0, proc);
    testheap::RefuseRequest(refuseByte);
    const bool sectioned = VwStreamSection(handle, proc) == MBOX_STATUS_OK;
    const bool restore = (hostByte & 0x80) != 0;
    // Every call that does not end the document moves past at least one line.
    const long callLimit = static_cast<long>(size) + 4;
    long calls = 0;
    while (sectioned && !out.ended) {
        VwStreamRead(handle, proc);
        Check(++calls <= callLimit, "VwStreamRead does not come to the end");
        if (calls == 1 && restore) {
            uint8_t save[16];
            VwGetData(save, proc);
            uint32_t count = restoreByte;
            std::memcpy(save + 8, &count, sizeof count);
            VwSetData(save, proc);
        }
    }

    if (sectioned && !restore && testheap::Refusals() == 0) {
        Check(out.errors == 0, "an error reported without a refusal");
        Check(static_cast<long>(proc->messageCount) == out.rows, "rows and index disagree");
        Check(proc->entriesRecorded == proc->messageCount, "entries not recorded");
        Check(proc->messageCount < proc->indexCapacity, "no free entry behind the last one");
        for (uint32_t i = 0; i < proc->messageCount; ++i) {
            const MessageEntry &e = proc->index[i];
            Check(out.marks[i] == e.start, "mark differs from the entry's start");
            Check(e.start <= e.end, "entry ends before it starts");
            if (i + 1 < proc->messageCount) Check(e.end <= proc->index[i + 1].start, "entries overlap");
        }
    }
    // Decoding blocks of encoded words are the one request whose refusal is
    // not reported (the field is cut instead); only "=?" can cause one.
    const bool encodedWords = std::string(reinterpret_cast<const char *>(data), size).find("=?") != std::string::npos;
    if (sectioned && testheap::Refusals() != 0 && !encodedWords) Check(out.errors >= 1, "a refusal went unreported");

    VwStreamClose(handle, proc);
    Check(testheap::LiveBlocks() == blocksOpen, "VwStreamClose left blocks behind");
    HostIO *back = nullptr;
    VwLocalDown(handle, &back);
    VwFreeProc(proc);
    UTSetGlobalOption(MBOX_OPTION_BUFFER_KB, option, 0);
    return 0;
}
