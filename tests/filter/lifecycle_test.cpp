// The instance's life as a host drives it: wrapping the host's I/O record,
// opening the stream, closing and opening again, releasing everything.
// Heap counts come from the test heap, host calls from the test host.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/proc.h"
#include "input/stream_buffer.h"
#include "mboxfilter/mboxfilter.h"
#include "platform/platform.h"
#include "test_heap.h"
#include "test_host.h"

namespace {

using testhost::MemoryHostIO;
using testhost::Session;

// Small messages, repeated until the mailbox holds at least n bytes.
std::string Mailbox(size_t n) {
    std::string box;
    for (int i = 0; box.size() < n; ++i)
        box += "From a@example.org Mon Jan  1 00:00:00 2024\nSubject: " + std::to_string(i) + "\n\nbody\n\n";
    return box;
}

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + 17);
    return s;
}

MBOXRoutine Dummy() { return reinterpret_cast<MBOXRoutine>(&SODummy); }

// ---- VwLocalUp and VwLocalDown ------------------------------------------------

TEST(LocalUp, WrapsTheHostRecordAndLocalDownGivesItBack) {
    testheap::Reset();
    MemoryHostIO host("abc");
    MBOXProc *proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    const long before = testheap::LiveBlocks();
    StreamBuffer *handle = nullptr;
    VwLocalUp(&host.io, &handle, proc);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(testheap::LiveBlocks(), before + 2);  // the reader record and its buffer
    EXPECT_EQ(host.Trace(), "");
    HostIO *io = nullptr;
    VwLocalDown(handle, &io);
    EXPECT_EQ(io, &host.io);
    EXPECT_EQ(testheap::LiveBlocks(), before);
    EXPECT_EQ(host.Trace(), "");
    VwFreeProc(proc);
    EXPECT_EQ(testheap::LiveBlocks(), before - 1);
}

class LocalUpRefused : public ::testing::TestWithParam<long> {};

// Request 1 is the reader record, request 2 its buffer.
TEST_P(LocalUpRefused, GivesANullHandleAndLeaksNothing) {
    testheap::Reset();
    MemoryHostIO host("abc");
    MBOXProc *proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    for (int id = 1; id <= MBOX_RTN_MAX; ++id)
        VwSetSoRtn(static_cast<int16_t>(id), reinterpret_cast<MBOXRoutine>(uintptr_t{0x4000}), proc);
    const long before = testheap::LiveBlocks();
    StreamBuffer *handle = reinterpret_cast<StreamBuffer *>(uintptr_t{0x1234});
    testheap::RefuseRequest(GetParam());
    VwLocalUp(&host.io, &handle, proc);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(testheap::Refusals(), 1);
    EXPECT_EQ(testheap::LiveBlocks(), before);
    // The slots are reset all the same.
    int dummies = 0;
    for (MBOXRoutine r : proc->soRtns) dummies += r == Dummy();
    EXPECT_EQ(dummies, 143);
    testheap::Reset();
    VwFreeProc(proc);
    EXPECT_EQ(host.Trace(), "");
}

INSTANTIATE_TEST_SUITE_P(Requests, LocalUpRefused, ::testing::Values(1L, 2L));

// ---- VwStreamOpen ------------------------------------------------------------

struct OpenCase {
    const char *what;
    size_t size;
    bool routines64;
    int64_t hostSize;  // what the host's end is, when it is not the data's size (-1)
    const char *trace;
};

void PrintTo(const OpenCase &c, std::ostream *os) { *os << c.what; }

class StreamOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(StreamOpen, MeasuresTheStreamAndRewinds) {
    const OpenCase &c = GetParam();
    const std::string data = Pattern(c.size);
    Session s(data);
    s.host.answer64 = c.routines64;
    s.host.sizeOverride = c.hostSize;
    ASSERT_TRUE(s.Up());
    EXPECT_EQ(s.Open(), 0);
    const uint64_t expectedSize = c.hostSize >= 0 ? static_cast<uint64_t>(c.hostSize) : c.size;
    EXPECT_EQ(s.proc->streamSize, expectedSize);
    EXPECT_EQ(s.host.Trace(), c.trace);
    EXPECT_EQ(TellStreamBuffer(s.handle), 0);
    EXPECT_EQ(GetStreamByte(s.handle), c.size == 0 ? kEndOfInput : static_cast<unsigned char>(data[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, StreamOpen,
    ::testing::Values(
        OpenCase{"empty, 64", 0, true, -1, "getInfo(24) seek64(2,0) tell64=0 seek64(0,0) getInfo(24) seek64(0,0)"},
        OpenCase{"empty, 32", 0, false, -1, "getInfo(24) seek(2,0) tell=0 seek(0,0) getInfo(24) seek(0,0)"},
        OpenCase{"1 byte, 64", 1, true, -1, "getInfo(24) seek64(2,0) tell64=1 seek64(0,1) getInfo(24) seek64(0,0)"},
        OpenCase{"3000 bytes, 64", 3000, true, -1,
                 "getInfo(24) seek64(2,0) tell64=3000 seek64(0,3000) getInfo(24) seek64(0,0)"},
        OpenCase{"3000 bytes, 32", 3000, false, -1,
                 "getInfo(24) seek(2,0) tell=3000 seek(0,3000) getInfo(24) seek(0,0)"},
        // Only the 64-bit routines carry a size beyond 4 GiB.
        OpenCase{"5 GiB, 64", 10, true, int64_t{5} << 30,
                 "getInfo(24) seek64(2,0) tell64=5368709120 seek64(0,5368709120) getInfo(24) seek64(0,0)"}));

TEST(StreamOpenState, ClearsTheScanningPartOnly) {
    Session s(Pattern(300));
    ASSERT_TRUE(s.Up());
    MBOXProc *p = s.proc;
    // What a previous scan may have left behind (closed: no live blocks).
    p->savedPosition = 77;
    p->messageCount = 5;
    p->fieldCounter = 15;
    p->indexCapacity = 25;
    p->fromBuf.length = 3;
    p->dateBuf.capacity = 256;
    p->dateFromHeader = 1;
    p->separatorTailBuf.length = 9;
    p->subjectBuf.capacity = 4;
    p->lineBuf.length = 12;
    p->streamSize = 999;
    p->fromDashStyle = 1;
    p->entriesRecorded = 5;
    const std::vector<MBOXRoutine> slots(p->soRtns, p->soRtns + MBOX_RTN_SLOTS);
    const uintptr_t user1 = p->user1, user2 = p->user2;
    ASSERT_EQ(s.Open(), 0);
    MBOXProc expected;
    std::memset(&expected, 0, offsetof(MBOXProc, soRtns));
    expected.streamSize = 300;
    EXPECT_EQ(std::memcmp(p, &expected, offsetof(MBOXProc, soRtns)), 0);
    EXPECT_EQ(p->entriesRecorded, 0u);
    EXPECT_EQ(std::vector<MBOXRoutine>(p->soRtns, p->soRtns + MBOX_RTN_SLOTS), slots);
    EXPECT_EQ(p->user1, user1);
    EXPECT_EQ(p->user2, user2);
    EXPECT_EQ(p->self, p);
}

// ---- VwStreamClose, and opening again ------------------------------------------

TEST(StreamClose, GivesBackTheBlocksAndKeepsTheCounts) {
    testheap::Reset();
    const std::string data = Pattern(300);
    Session s(data);
    ASSERT_TRUE(s.Up());
    ASSERT_EQ(s.Open(), 0);
    // The blocks of a sectioned instance, as the section and the scan take them.
    const long before = testheap::LiveBlocks();
    MBOXProc *p = s.proc;
    for (MBOXBuffer *b : {&p->fromBuf, &p->dateBuf, &p->separatorTailBuf, &p->subjectBuf, &p->lineBuf}) {
        ASSERT_EQ(AllocateMBOXBuffer(b, kBufferInitialSize), 1u);
        b->length = 5;
    }
    p->indexBlock = PlatformAlloc(kIndexGrowth * sizeof(MessageEntry));
    ASSERT_NE(p->indexBlock, nullptr);
    p->index = static_cast<MessageEntry *>(p->indexBlock);
    p->indexCapacity = kIndexGrowth;
    const uint32_t save[4] = {40, 0, 7, 9};
    VwSetData(save, p);
    ASSERT_EQ(testheap::LiveBlocks(), before + 6);

    s.Close();
    EXPECT_EQ(testheap::LiveBlocks(), before);
    for (const MBOXBuffer *b : {&p->fromBuf, &p->dateBuf, &p->separatorTailBuf, &p->subjectBuf, &p->lineBuf}) {
        EXPECT_EQ(b->block, nullptr);
        EXPECT_EQ(b->data, nullptr);
        EXPECT_EQ(b->capacity, 0u);
        EXPECT_EQ(b->length, 0u);
    }
    EXPECT_EQ(p->indexBlock, nullptr);
    EXPECT_EQ(p->index, nullptr);
    EXPECT_EQ(p->indexCapacity, 0u);
    uint32_t after[4];
    VwGetData(after, p);
    EXPECT_EQ(std::memcmp(after, save, sizeof save), 0);
    EXPECT_EQ(p->streamSize, 300u);

    // A second close finds nothing to give back (the test heap stops on a double free).
    s.Close();
    EXPECT_EQ(testheap::LiveBlocks(), before);

    // Opened again: measured afresh and back at the start.
    ASSERT_EQ(VwStreamSeek(s.handle, p), 0);
    ASSERT_EQ(GetStreamByte(s.handle), static_cast<unsigned char>(data[40]));
    ASSERT_EQ(s.Open(), 0);
    EXPECT_EQ(p->streamSize, 300u);
    EXPECT_EQ(TellStreamBuffer(s.handle), 0);
    EXPECT_EQ(GetStreamByte(s.handle), static_cast<unsigned char>(data[0]));
}

// ---- the instance record ------------------------------------------------------------

TEST(Instance, FreeProcWithoutSelfDoesNothing) {
    testheap::Reset();
    MBOXProc *proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    const long live = testheap::LiveBlocks();
    proc->self = nullptr;
    VwFreeProc(proc);
    EXPECT_EQ(testheap::LiveBlocks(), live);
    PlatformFree(proc);
}

TEST(Instance, EndOfDocumentCarriesTheUserValues) {
    Session s("");
    ASSERT_TRUE(s.List());
    ASSERT_EQ(s.out.Count(MBOX_RTN_END), 1);
    EXPECT_EQ(s.out.CallsOf(MBOX_RTN_END)[0].args, (std::vector<uint32_t>{MBOX_END_DOCUMENT, 0}));
    EXPECT_TRUE(s.out.faults.empty());
}

// Two instances side by side: each reads its own host and reports to its
// own routines with its own user values.
TEST(Instance, TwoInstancesShareNothing) {
    const std::string a = Mailbox(3000), b = Mailbox(5000);
    Session one(a), two(b);
    ASSERT_TRUE(one.Up());
    ASSERT_TRUE(two.Up());
    two.host.answer64 = false;
    ASSERT_EQ(one.Open(), 0);
    ASSERT_EQ(two.Open(), 0);
    std::string gotA, gotB;
    for (int i = 0; i < 3000; ++i) {
        gotA += static_cast<char>(GetStreamByte(one.handle));
        gotB += static_cast<char>(GetStreamByte(two.handle));
    }
    EXPECT_EQ(gotA, a.substr(0, 3000));
    EXPECT_EQ(gotB, b.substr(0, 3000));
    const uint32_t save[4] = {1, 2, 3, 4};
    VwSetData(save, one.proc);
    uint32_t other[4];
    VwGetData(other, two.proc);
    EXPECT_EQ(other[2], 0u);
    ASSERT_EQ(one.Open(), 0);
    ASSERT_EQ(two.Open(), 0);
    ASSERT_EQ(one.Section(), 0);
    ASSERT_EQ(two.Section(), 0);
    one.ReadAll();
    two.ReadAll();
    // Each lists its own mailbox: one row per message of its own, and one
    // end of the document.
    auto messagesIn = [](const std::string &box) {
        size_t n = 0;
        for (size_t at = box.find("From "); at != std::string::npos; at = box.find("From ", at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(one.out.Rows().size(), messagesIn(a));
    EXPECT_EQ(two.out.Rows().size(), messagesIn(b));
    EXPECT_EQ(one.out.Count(MBOX_RTN_END), static_cast<long>(messagesIn(a)) + 1);
    EXPECT_EQ(two.out.Count(MBOX_RTN_END), static_cast<long>(messagesIn(b)) + 1);
    EXPECT_TRUE(one.out.faults.empty());
    EXPECT_TRUE(two.out.faults.empty());
    EXPECT_EQ(one.host.Count("tell"), 0);
    EXPECT_EQ(two.host.Count("tell64"), 0);
}

}  // namespace
