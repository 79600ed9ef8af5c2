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
// VwStreamClose gives back every block the scan took, and the decoded
// subject, From and Date fields match their raw header lines where that can be
// judged (fuzz_host.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/proc.h"
#include "fuzz_host.h"
#include "mboxfilter/hostutil.h"
#include "mboxfilter/mboxfilter.h"
#include "test_heap.h"

namespace {

void Check(bool condition, const char *what) {
    if (!condition) fuzzhost::Fail("list_fuzzer", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const uint8_t bufferByte = data[0], hostByte = data[1], refuseByte = data[2], restoreByte = data[3];
    fuzzhost::Input input;
    fuzzhost::InitInput(&input, data + 4, size - 4, (hostByte >> 2) & 7, (hostByte & 1) == 0, (hostByte & 2) == 0);
    uint32_t option[4] = {(bufferByte % 8u) + 1u, 0, 0, 0};
    UTSetGlobalOption(MBOX_OPTION_BUFFER_KB, option, bufferByte == 0 ? 0 : sizeof option);

    fuzzhost::Output out;
    out.target = "list_fuzzer";
    out.answerMode = (hostByte >> 5) & 3;
    testheap::Reset();
    MBOXProc *proc = VwAllocProc();
    StreamBuffer *handle = nullptr;
    VwLocalUp(&input.io, &handle, proc);
    Check(handle != nullptr, "no reader");
    fuzzhost::BindOutput(proc, &out);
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
        Check(proc->messageCount == out.rows.size(), "rows and index disagree");
        Check(proc->entriesRecorded == proc->messageCount, "entries not recorded");
        Check(proc->messageCount < proc->indexCapacity, "no free entry behind the last one");
        for (uint32_t i = 0; i < proc->messageCount; ++i) {
            const MessageEntry &e = proc->index[i];
            Check(out.rows[i].mark == e.start, "mark differs from the entry's start");
            Check(e.start <= e.end, "entry ends before it starts");
            if (i + 1 < proc->messageCount) Check(e.end <= proc->index[i + 1].start, "entries overlap");
        }
        std::vector<MessageEntry> entries(proc->index, proc->index + proc->messageCount);
        fuzzhost::CheckDecodedFields("list_fuzzer", std::string(reinterpret_cast<const char *>(data + 4), size - 4),
                                     out.rows, entries);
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
