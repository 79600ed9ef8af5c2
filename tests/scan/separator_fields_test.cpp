// The split of a separator line into sender word, date and tail: the
// pieces, the growth of the three buffers in 256-byte steps, and refused
// growth reported through routine 20 without touching a buffer that has
// no block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/proc.h"
#include "scan/separator_fields.h"
#include "test_heap.h"
#include "test_host.h"

namespace {

std::string Text(const MBOXBuffer &b) {
    if (b.block == nullptr) return "(no block)";
    return std::string(reinterpret_cast<const char *>(b.data), b.length);
}

// An instance as the section leaves it: the three field buffers at 256
// bytes, every output routine recorded.
class SplitTest : public ::testing::Test {
protected:
    void SetUp() override {
        testheap::Reset();
        out.Clear();
        live = testheap::LiveBlocks();
        proc = VwAllocProc();
        out.BindAll(proc);
        VwSetUser(out.user1(), testhost::Recorder::kUser2, proc);
        for (MBOXBuffer *b : {&proc->fromBuf, &proc->dateBuf, &proc->separatorTailBuf, &proc->lineBuf})
            ASSERT_EQ(AllocateMBOXBuffer(b, kBufferInitialSize), 1u);
    }
    void TearDown() override {
        for (MBOXBuffer *b : {&proc->fromBuf, &proc->dateBuf, &proc->separatorTailBuf, &proc->lineBuf})
            FreeMBOXBuffer(b);
        VwFreeProc(proc);
        EXPECT_EQ(testheap::LiveBlocks(), live) << "blocks leaked";
        EXPECT_TRUE(out.faults.empty());
        testheap::Reset();
    }
    void Split(const std::string &line) {
        SplitSeparatorLine(reinterpret_cast<const uint8_t *>(line.data()), static_cast<uint32_t>(line.size()), proc);
    }
    // Through lineBuf, as the message loop does.
    void SplitFromLineBuf(const std::string &line) {
        if (line.size() > proc->lineBuf.capacity) {
            ASSERT_EQ(AllocateMBOXBuffer(&proc->lineBuf, static_cast<uint32_t>(line.size())), 1u);
        }
        std::memcpy(proc->lineBuf.data, line.data(), line.size());
        proc->lineBuf.length = static_cast<uint32_t>(line.size());
        SplitSeparatorLine(proc->lineBuf.data, proc->lineBuf.length, proc);
    }

    MBOXProc *proc = nullptr;
    testhost::Recorder out;
    long live = 0;
};

TEST_F(SplitTest, Pieces) {
    struct Case {
        std::string line, sender, date, tail;
    } cases[] = {
        {"From user@example.com Mon Jan  1 00:00:00 2001", "user@example.com", "Mon Jan  1 00:00:00 2001", ""},
        {"From   user@example.com    Mon Jan  1 00:00:00 2001", "user@example.com", "Mon Jan  1 00:00:00 2001", ""},
        {"From a@b Mon Jan  1 00:00:00 2001   remote from here  ", "a@b", "Mon Jan  1 00:00:00 2001",
         "remote from here  "},
        // A time zone before the year: the 25th byte is dropped.
        {"From a@b Wed Feb  9 22:02 MET 2000 more", "a@b", "Wed Feb  9 22:02 MET 200", "more"},
        {"From a@b Mon Jan  1 00:00:00 2001 +0200", "a@b", "Mon Jan  1 00:00:00 2001", "+0200"},
        {"From a@b Mon Jan  1 00:00:00 2001x  tail", "a@b", "Mon Jan  1 00:00:00 2001", "tail"},
        {"From a@b", "a@b", "", ""},
        {"From a@b ", "a@b", "", ""},
        {"From a@b     ", "a@b", "", ""},
        {"From a@b Mon", "a@b", "Mon", ""},
        {"From", "", "", ""},
        {"From ", "", "", ""},
        {"", "", "", ""},
        {"From-without-spaces", "", "", ""},
        {"  a@b Mon Jan  1 00:00:00 2001", "a@b", "Mon Jan  1 00:00:00 2001", ""},  // empty first word
        {"From a@b\tMon Jan 1 12:00", "a@b\tMon", "Jan 1 12:00", ""},               // a tab joins words
        {"From - Mon Jan  1 00:00:00 2001", "-", "Mon Jan  1 00:00:00 2001", ""},
        {std::string("From a\0b \xff\x1b$B 12:00", 19), std::string("a\0b", 3), "\xff\x1b$B 12:00", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        proc->dateFromHeader = 1;
        Split(c.line);
        EXPECT_EQ(Text(proc->fromBuf), c.sender);
        EXPECT_EQ(Text(proc->dateBuf), c.date);
        EXPECT_EQ(Text(proc->separatorTailBuf), c.tail);
        EXPECT_EQ(proc->dateFromHeader, 0u);
    }
    EXPECT_EQ(out.Count(MBOX_RTN_ERROR), 0);
    for (const MBOXBuffer *b : {&proc->fromBuf, &proc->dateBuf, &proc->separatorTailBuf})
        EXPECT_EQ(b->capacity, kBufferInitialSize) << "ordinary lines cause no growth";
}

TEST_F(SplitTest, ReplacesEarlierTextsAndNeverShrinks) {
    SplitFromLineBuf("From a@b Mon Jan  1 00:00:00 2001 " + std::string(600, 't'));
    EXPECT_EQ(proc->separatorTailBuf.capacity, 768u);
    SplitFromLineBuf("From x@y Tue");
    EXPECT_EQ(Text(proc->fromBuf), "x@y");
    EXPECT_EQ(Text(proc->dateBuf), "Tue");
    EXPECT_EQ(proc->separatorTailBuf.length, 0u);
    EXPECT_EQ(proc->separatorTailBuf.capacity, 768u);
}

TEST_F(SplitTest, GrowsInStepsOf256) {
    struct Case {
        const char *what;
        std::string line;
        uint32_t fromCapacity, tailCapacity;
        size_t senderLength, tailLength;
    } cases[] = {
        {"sender of 256 fits", "From " + std::string(256, 's') + " Mon", 256, 256, 256, 0},
        {"sender of 257", "From " + std::string(257, 's') + " Mon", 512, 256, 257, 0},
        {"sender of 700", "From " + std::string(700, 's') + " Mon", 768, 256, 700, 0},
        {"tail of 255 fits", "From a@b Mon Jan  1 00:00:00 2001 " + std::string(255, 't'), 256, 256, 3, 255},
        {"tail of 256 grows", "From a@b Mon Jan  1 00:00:00 2001 " + std::string(256, 't'), 256, 512, 3, 256},
        {"tail of 600", "From a@b Mon Jan  1 00:00:00 2001 " + std::string(600, 't'), 256, 768, 3, 600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        SplitFromLineBuf(c.line);
        EXPECT_EQ(proc->fromBuf.capacity, c.fromCapacity);
        EXPECT_EQ(proc->separatorTailBuf.capacity, c.tailCapacity);
        EXPECT_EQ(proc->fromBuf.length, c.senderLength);
        EXPECT_EQ(proc->separatorTailBuf.length, c.tailLength);
        EXPECT_EQ(Text(proc->fromBuf), c.line.substr(5, c.senderLength));
        EXPECT_EQ(Text(proc->separatorTailBuf), c.line.substr(c.line.size() - c.tailLength));
        EXPECT_EQ(out.Count(MBOX_RTN_ERROR), 0);
    }
}

TEST_F(SplitTest, SmallDateBufferGrowsFirst) {
    ASSERT_EQ(AllocateMBOXBuffer(&proc->dateBuf, 24), 1u);
    Split("From a@b Mon Jan  1 00:00:00 2001");
    EXPECT_EQ(proc->dateBuf.capacity, 24u + 256u);
    EXPECT_EQ(Text(proc->dateBuf), "Mon Jan  1 00:00:00 2001");
    ASSERT_EQ(AllocateMBOXBuffer(&proc->dateBuf, 25), 1u);
    Split("From a@b Mon Jan  1 00:00:00 2001");
    EXPECT_EQ(proc->dateBuf.capacity, 25u);
}

// Each growth of the split refused once, in turn.  The refusal is reported
// once, the buffer is left without a block (and empty), the other pieces
// come out as without the refusal, and nothing leaks.
TEST_F(SplitTest, RefusedGrowthIsReportedAndTheOtherPiecesSurvive) {
    const std::string sender(700, 's');
    const std::string tail(600, 't');
    const std::string line = "From " + sender + " Mon Jan  1 00:00:00 2001 " + tail;
    // Growths in order, each in one request: fromBuf to 768, separatorTailBuf to 768.
    struct Case {
        long refuse;
        bool senderLost, tailLost;
    } cases[] = {{1, true, false}, {2, false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refuse);
        TearDown();
        SetUp();
        ASSERT_EQ(AllocateMBOXBuffer(&proc->lineBuf, static_cast<uint32_t>(line.size())), 1u);
        std::memcpy(proc->lineBuf.data, line.data(), line.size());
        testheap::RefuseRequest(c.refuse);
        SplitSeparatorLine(proc->lineBuf.data, static_cast<uint32_t>(line.size()), proc);
        testheap::RefuseRequest(0);
        EXPECT_EQ(testheap::Refusals(), 1);
        ASSERT_EQ(out.Count(MBOX_RTN_ERROR), 1);
        EXPECT_EQ(out.CallsOf(MBOX_RTN_ERROR)[0].args, std::vector<uint32_t>{461});
        EXPECT_EQ(proc->fromBuf.block == nullptr, c.senderLost);
        EXPECT_EQ(proc->separatorTailBuf.block == nullptr, c.tailLost);
        EXPECT_EQ(Text(proc->fromBuf), c.senderLost ? "(no block)" : sender);
        EXPECT_EQ(Text(proc->separatorTailBuf), c.tailLost ? "(no block)" : tail);
        EXPECT_EQ(Text(proc->dateBuf), "Mon Jan  1 00:00:00 2001");
        if (c.senderLost) {
            EXPECT_EQ(proc->fromBuf.length, 0u);
        }
        if (c.tailLost) {
            EXPECT_EQ(proc->separatorTailBuf.length, 0u);
        }
    }
}

TEST_F(SplitTest, RefusedDateGrowth) {
    ASSERT_EQ(AllocateMBOXBuffer(&proc->dateBuf, 16), 1u);
    testheap::RefuseRequest(1);
    Split("From a@b Mon Jan  1 00:00:00 2001 tail");
    testheap::RefuseRequest(0);
    EXPECT_EQ(out.Count(MBOX_RTN_ERROR), 1);
    EXPECT_EQ(proc->dateBuf.block, nullptr);
    EXPECT_EQ(proc->dateBuf.length, 0u);
    EXPECT_EQ(Text(proc->fromBuf), "a@b");
    EXPECT_EQ(Text(proc->separatorTailBuf), "tail");
}

// A buffer whose earlier growth was refused keeps stale data and capacity
// values: the split must neither write through them nor try to grow it.
TEST_F(SplitTest, BufferWithoutBlockAtEntryIsNotWritten) {
    std::vector<uint8_t> stale(300, 0xAB);
    for (MBOXBuffer *b : {&proc->fromBuf, &proc->dateBuf, &proc->separatorTailBuf}) {
        FreeMBOXBuffer(b);
        b->data = stale.data();
        b->capacity = 256;
        b->length = 7;
    }
    long requests = testheap::Requests();
    Split("From " + std::string(400, 's') + " Mon Jan  1 00:00:00 2001 " + std::string(400, 't'));
    EXPECT_EQ(testheap::Requests(), requests);
    EXPECT_EQ(out.Count(MBOX_RTN_ERROR), 0);
    for (uint8_t b : stale) ASSERT_EQ(b, 0xAB);
    for (MBOXBuffer *b : {&proc->fromBuf, &proc->dateBuf, &proc->separatorTailBuf}) {
        EXPECT_EQ(b->length, 0u);
        b->data = nullptr;
    }
}

// The line is lineBuf's text; a length beyond what lineBuf holds (a line
// reader's "too small" answer taken as the length) is not read past it.
TEST_F(SplitTest, NeverReadsBeyondLineBuf) {
    const std::string line = "From a@b Mon Jan  1 00:00:00 2001 tail";
    std::memcpy(proc->lineBuf.data, line.data(), line.size());
    std::memset(proc->lineBuf.data + line.size(), 'x', proc->lineBuf.capacity - line.size());
    SplitSeparatorLine(proc->lineBuf.data, proc->lineBuf.capacity + 5000, proc);
    EXPECT_EQ(Text(proc->fromBuf), "a@b");
    EXPECT_EQ(Text(proc->separatorTailBuf), "tail" + std::string(proc->lineBuf.capacity - line.size(), 'x'));

    // lineBuf left without a block by a refused growth: its stale data is
    // not read.
    std::vector<uint8_t> stale(line.begin(), line.end());
    FreeMBOXBuffer(&proc->lineBuf);
    proc->lineBuf.data = stale.data();
    proc->lineBuf.capacity = static_cast<uint32_t>(stale.size());
    SplitSeparatorLine(proc->lineBuf.data, static_cast<uint32_t>(stale.size()), proc);
    EXPECT_EQ(proc->fromBuf.length, 0u);
    EXPECT_EQ(proc->dateBuf.length, 0u);
    EXPECT_EQ(proc->separatorTailBuf.length, 0u);
    proc->lineBuf.data = nullptr;
}

}  // namespace

// A sender word of a megabyte must not cost one copy of the buffer per
// 256-byte step: the buffer reaches its capacity in one heap request.
TEST_F(SplitTest, LongSenderGrowsInOneRequest) {
    const std::string sender(1 << 20, 's');
    const std::string line = "From " + sender + " Mon Jan  1 00:00:00 2001";
    ASSERT_EQ(AllocateMBOXBuffer(&proc->lineBuf, static_cast<uint32_t>(line.size())), 1u);
    std::memcpy(proc->lineBuf.data, line.data(), line.size());
    long before = testheap::Requests();
    SplitSeparatorLine(proc->lineBuf.data, static_cast<uint32_t>(line.size()), proc);
    EXPECT_EQ(testheap::Requests() - before, 1);
    EXPECT_EQ(proc->fromBuf.capacity, 1u << 20);  // 256 + 4095 steps: exactly the word
    EXPECT_EQ(Text(proc->fromBuf), sender);
}
