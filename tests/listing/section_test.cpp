// The section as a host meets it: Up, Open, Section.  The exact calls of
// the announcement, the blocks it leaves in the instance, the "from -"
// decision, the reader left in place, and each of its heap requests
// refused in turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/proc.h"
#include "input/stream_buffer.h"
#include "test_heap.h"
#include "test_host.h"

namespace {

// Tests compare this trace as one string, so an added, dropped or reordered host call fails them.
// Each line is a routine number followed by its arguments in hex, except that routine 19 shows its
// text. The same trace is expected for an empty mailbox and for a refused heap request, so the
// announcement may depend on neither.
const char kAnnouncement[] =
    "18 a 0 0\n"
    "19 MBOX Section\n"
    "13\n"
    "100 23 14e20 5\n"
    "101 0 c000000 1000b\n"
    "99 4f 2 0 0\n"
    "100 23 1367c 5\n"
    "101 0 0 1000b\n"
    "99 4f 2 0 0\n"
    "100 23 1367d 5\n"
    "101 0 0 1000b\n"
    "99 4f 2 0 0\n"
    "100 0 0 5\n"
    "101 0 0 10013\n"
    "99 4f 2 0 0\n"
    "17\n"
    "90 14b00000\n";

const std::string kMailbox =
    "From someone@example.com Mon Jan  1 00:00:00 2001\n"
    "Subject: hello\n"
    "\n"
    "Body\n";
// Differs from kMailbox in its first line only, so a different fromDashStyle can come from nothing
// else.
const std::string kDashMailbox =
    "From - Mon Jan  1 00:00:00 2001\n"
    "Subject: hello\n"
    "\n"
    "Body\n";

// EachRefusedBlockAnswersThirteen ties position i to heap request i + 1 and takes position 4 to be
// lineBuf, so a change in the section's allocation order must be made here too.
std::vector<const MBOXBuffer *> Buffers(const MBOXProc *p) {
    // The order in which the section obtains them.
    return {&p->dateBuf, &p->separatorTailBuf, &p->fromBuf, &p->subjectBuf, &p->lineBuf};
}

TEST(Section, AnnouncementSequenceAndBlocks) {
    testhost::Session s(kMailbox);
    ASSERT_TRUE(s.Up());
    ASSERT_EQ(s.Open(), 0);
    // Drops what Up and Open sent to the host, leaving only the section's own calls to compare.
    s.out.Clear();
    EXPECT_EQ(s.Section(), MBOX_STATUS_OK);
    EXPECT_EQ(s.out.Trace(), kAnnouncement);
    EXPECT_TRUE(s.out.faults.empty());
    ASSERT_EQ(s.out.CallsOf(MBOX_RTN_SECTION_NAME).size(), 1u);
    EXPECT_EQ(s.out.CallsOf(MBOX_RTN_SECTION_NAME)[0].text, "MBOX Section");

    const MBOXProc *p = s.proc;
    for (const MBOXBuffer *b : Buffers(p)) {
        EXPECT_NE(b->block, nullptr);
        // A fresh buffer's data starts at its block: 256 bytes of room, none used.
        EXPECT_EQ(b->data, b->block);
        EXPECT_EQ(b->capacity, 256u);
        EXPECT_EQ(b->length, 0u);
    }
    EXPECT_NE(p->indexBlock, nullptr);
    EXPECT_EQ(static_cast<void *>(p->index), p->indexBlock);
    EXPECT_EQ(p->indexCapacity, 25u);
    EXPECT_EQ(p->messageCount, 0u);
    EXPECT_EQ(p->fromDashStyle, 0u);
}

TEST(Section, SixHeapBlocksGivenBackByClose) {
    testhost::Session s(kMailbox);
    ASSERT_TRUE(s.Up());
    s.Open();
    testheap::Reset();
    // The baseline is taken after Open, so the six blocks counted below are the section's alone
    // and Close must return exactly to this level.
    long live = testheap::LiveBlocks();
    EXPECT_EQ(s.Section(), 0);
    EXPECT_EQ(testheap::Requests(), 6);
    EXPECT_EQ(testheap::LiveBlocks(), live + 6);
    s.Close();
    EXPECT_EQ(testheap::LiveBlocks(), live);
}

// Having no first line to look at is not a failure: the status is still 0, the blocks are obtained
// and the style stays 0.
TEST(Section, EmptyMailbox) {
    testhost::Session s("");
    ASSERT_TRUE(s.Up());
    s.Open();
    s.out.Clear();
    EXPECT_EQ(s.Section(), 0);
    EXPECT_EQ(s.out.Trace(), kAnnouncement);
    EXPECT_NE(s.proc->indexBlock, nullptr);
    EXPECT_NE(s.proc->lineBuf.block, nullptr);
    EXPECT_EQ(s.proc->fromDashStyle, 0u);
}

// The dash must be followed by a blank and further text: "from - 12:00" gives 1, while "From - "
// with nothing after it gives 0. The case of "From" does not matter. A leading newline makes the
// first line empty, so the dash line after it is not considered.
TEST(Section, FromDashStyleFromTheFirstLineOnly) {
    struct Case {
        std::string mailbox;
        uint32_t expected;
    } cases[] = {
        {kDashMailbox, 1},
        {"from - 12:00\n", 1},
        {kMailbox + kDashMailbox, 0},  // a later "from -" line does not count
        {"From - \nSubject: bare form without a time\n", 0},
        {"\n" + kDashMailbox, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mailbox);
        testhost::Session s(c.mailbox);
        ASSERT_TRUE(s.Up());
        s.Open();
        EXPECT_EQ(s.Section(), 0);
        EXPECT_EQ(s.proc->fromDashStyle, c.expected);
    }
}

// The "from -" decision has to look at the first line, yet later reading must still begin at byte
// 0. This is tried for both outcomes of the decision and under several host read settings.
TEST(Section, ReaderStaysWhereItWas) {
    struct Setting {
        uint32_t readLimit;
        bool routines32;
    } settings[] = {{0, false}, {1, false}, {3, false}, {7, false}, {0, true}, {2, true}};
    for (const std::string &mailbox : {kMailbox, kDashMailbox}) {
        for (const Setting &setting : settings) {
            SCOPED_TRACE(std::to_string(setting.readLimit) + (setting.routines32 ? " 32-bit " : " ") + mailbox);
            testhost::Session s(mailbox);
            // The host is set up before Up, so that Up and Open already run under the setting.
            s.host.readLimit = setting.readLimit;
            if (setting.routines32) s.host.SetOffer64(false, false);
            ASSERT_TRUE(s.Up());
            s.Open();
            EXPECT_EQ(s.Section(), 0);
            EXPECT_EQ(TellStreamBuffer(s.handle), 0);
            // A position of 0 alone would not show that the right bytes come next. The first 12
            // bytes lie within the first line of both mailboxes, which is the text the decision
            // looks at.
            for (size_t i = 0; i < 12; ++i) ASSERT_EQ(GetStreamByte(s.handle), static_cast<uint8_t>(mailbox[i])) << i;
        }
    }
}

// Makes the calls by hand instead of through a Session and binds no output routines to the
// instance. The blocks and the "from -" decision must not depend on them.
TEST(Section, UnboundRoutinesStillAllocate) {
    testhost::MemoryHostIO host(kDashMailbox);
    MBOXProc *proc = VwAllocProc();
    StreamBuffer *handle = nullptr;
    VwLocalUp(&host.io, &handle, proc);
    ASSERT_NE(handle, nullptr);
    VwStreamOpen(handle, 0, 0, 0, proc);
    EXPECT_EQ(VwStreamSection(handle, proc), 0);
    EXPECT_NE(proc->indexBlock, nullptr);
    EXPECT_NE(proc->lineBuf.block, nullptr);
    EXPECT_EQ(proc->fromDashStyle, 1u);
    VwStreamClose(handle, proc);
    // Starts null, so the comparison below proves that VwLocalDown handed the host's own pointer
    // back.
    HostIO *io = nullptr;
    VwLocalDown(handle, &io);
    EXPECT_EQ(io, &host.io);
    VwFreeProc(proc);
}

// Refusing the n-th request: 1 to 5 are the buffers in order, 6 the index.
// The announcement has reached the host, the call answers 13, routine 20 is
// not called, the "from -" line is not looked at, and Close leaves nothing.
TEST(Section, EachRefusedBlockAnswersThirteen) {
    for (long n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        testhost::Session s(kDashMailbox);
        ASSERT_TRUE(s.Up());
        s.Open();
        s.out.Clear();
        testheap::Reset();
        long live = testheap::LiveBlocks();
        // Set after Up, Open and the Reset, so that n counts from the section's first request.
        testheap::RefuseRequest(n);
        EXPECT_EQ(s.Section(), MBOX_STATUS_NO_MEMORY);
        testheap::RefuseRequest(0);
        EXPECT_EQ(testheap::Requests(), n) << "the first refusal ends the call";
        EXPECT_EQ(s.out.Trace(), kAnnouncement);
        EXPECT_EQ(s.out.Count(MBOX_RTN_ERROR), 0);
        EXPECT_EQ(s.proc->fromDashStyle, 0u);
        EXPECT_EQ(TellStreamBuffer(s.handle), 0);

        const auto buffers = Buffers(s.proc);
        if (n <= 5) {
            // With n = 3, buffers 0 and 1 hold blocks, buffers 2 to 4 do not, and two more blocks
            // are live than before.
            for (long i = 0; i < 5; ++i) EXPECT_EQ(buffers[i]->block != nullptr, i < n - 1) << "buffer " << i;
            EXPECT_EQ(testheap::LiveBlocks(), live + n - 1);
        } else {
            // When the index is refused, the line buffer already obtained is given back as well,
            // so four blocks remain rather than five.
            for (long i = 0; i < 4; ++i) EXPECT_NE(buffers[i]->block, nullptr) << "buffer " << i;
            EXPECT_EQ(s.proc->lineBuf.block, nullptr);
            EXPECT_EQ(s.proc->lineBuf.data, nullptr);
            EXPECT_EQ(s.proc->indexBlock, nullptr);
            EXPECT_EQ(s.proc->index, nullptr);
            EXPECT_EQ(testheap::LiveBlocks(), live + 4);
        }
        // Close has to cope with any mix of filled and missing blocks, from none at all (n = 1) to
        // four (n = 6).
        s.Close();
        EXPECT_EQ(testheap::LiveBlocks(), live) << "nothing left after VwStreamClose";
        for (const MBOXBuffer *b : Buffers(s.proc)) EXPECT_EQ(b->block, nullptr);
        EXPECT_EQ(s.proc->indexBlock, nullptr);
    }
    // The test heap's state lives outside the Session and would otherwise outlast this test.
    testheap::Reset();
}

// Close without Down leaves handle and instance usable, so a second Open and Section must behave
// like the first. The baseline is read after Close, so six more live blocks means a full new set
// was obtained.
TEST(Section, ReopenedInstanceAnnouncesAgain) {
    testhost::Session s(kDashMailbox);
    ASSERT_TRUE(s.Up());
    s.Open();
    ASSERT_EQ(s.Section(), 0);
    s.Close();
    long live = testheap::LiveBlocks();
    s.Open();
    s.out.Clear();
    EXPECT_EQ(s.Section(), 0);
    EXPECT_EQ(s.out.Trace(), kAnnouncement);
    EXPECT_EQ(s.proc->fromDashStyle, 1u);
    EXPECT_EQ(testheap::LiveBlocks(), live + 6);
}

}  // namespace
