// Lines longer than MBOX_EXTRACT_LINE_MAX: copied to the writer in pieces
// through a line buffer that never grows beyond the bound, byte for byte,
// with one progress report per whole line, the quoting ">" still dropped,
// and a CR LF that falls on a piece boundary kept as one line end.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "extract_support.h"
#include "core/proc.h"
#include "input/stream_buffer.h"
#include "test_heap.h"
#include "test_host.h"

namespace {

using extracttest::EntryOf;
using extracttest::Listed;

const std::string kSeparator = "From a@example.org Mon Jan  1 10:00:00 2024\n";
constexpr size_t kPiece = MBOX_EXTRACT_LINE_MAX - 1;  // bytes of line per write

int64_t Size(const std::string &s) { return static_cast<int64_t>(s.size()); }

// One copy with its own writer, so that the writes can be counted.
struct Copy {
    uint16_t result = 0;
    std::string bytes;
    std::vector<int64_t> writes;  // the length of each write
    std::vector<uint32_t> percents;
};

uint32_t MBOX_CALL Record(uintptr_t arg, uint32_t percent) {
    reinterpret_cast<std::vector<uint32_t> *>(arg)->push_back(percent);
    return 0;
}

Copy Extract(testhost::Session &s, bool byOffset, uint32_t number, int64_t start, long shortWrite = -1) {
    testhost::MemoryHostIO writer;
    writer.shortWriteCall = shortWrite;
    SpecialRequest request;
    std::memset(&request, 0, sizeof request);
    request.writer = &writer.io;
    if (byOffset) {
        request.flags = MBOX_SPECIAL_FLAG_OFFSET;
        request.startOffsetHigh = static_cast<uint32_t>(static_cast<uint64_t>(start) >> 32);
        request.startOffsetLow = static_cast<uint32_t>(start);
    } else {
        request.messageNumber = number;
    }
    Copy c;
    uint16_t status = 0;
    c.result = s.api.doSpecial(s.handle, &request, &Record, reinterpret_cast<uintptr_t>(&c.percents), &status, 0,
                               s.proc);
    c.bytes = writer.written;
    for (const testhost::IoCall &call : writer.calls) c.writes.push_back(call.a);
    return c;
}

struct LongCase {
    const char *name;
    std::string body;             // the message after its separator line
    std::string expected;         // what a copy of message 0 writes
    std::vector<int64_t> writes;  // the write lengths, in order
};

void PrintTo(const LongCase &c, std::ostream *os) { *os << c.name; }

std::string Xs(size_t n) { return std::string(n, 'x'); }

std::vector<LongCase> Cases() {
    const std::string head = "S: 1\n\n";  // 5 and 1 bytes: two lines before the long one
    const size_t n = 200000;              // four pieces: 3 x 65535 + 3395
    return {
        {"lf", head + Xs(n) + "\nafter\n", head + Xs(n) + "\nafter\n", {5, 1, 65535, 65535, 65535, 3396, 6}},
        {"crlf", head + Xs(n) + "\r\nafter\n", head + Xs(n) + "\r\nafter\n", {5, 1, 65535, 65535, 65535, 3397, 6}},
        {"bareCr", head + Xs(n) + "\rafter\n", head + Xs(n) + "\rafter\n", {5, 1, 65535, 65535, 65535, 3396, 6}},
        {"noLineEndAtTheEnd", head + Xs(n), head + Xs(n), {5, 1, 65535, 65535, 65535, 3395}},
        // The CR is the last byte of the first piece, its LF the first of
        // the next: one line, one line end.
        {"crlfAcrossPieces", head + Xs(kPiece - 1) + "\r\nafter\n", head + Xs(kPiece - 1) + "\r\nafter\n",
         {5, 1, 65535, 1, 6}},
        // A bare CR at the end of a piece ends the line there; the next
        // piece would be empty and is not written.
        {"bareCrAtPieceEnd", head + Xs(2 * kPiece - 1) + "\rafter\n", head + Xs(2 * kPiece - 1) + "\rafter\n",
         {5, 1, 65535, 65535, 0, 6}},
        // Exactly the bound held whole, with its zero byte; one more byte
        // and it goes in two pieces.
        {"largestWholeLine", head + Xs(kPiece - 1) + "\n", head + Xs(kPiece - 1) + "\n", {5, 1, 65535}},
        {"smallestPiecedLine", head + Xs(kPiece) + "\n", head + Xs(kPiece) + "\n", {5, 1, 65535, 1}},
        // The quoting ">" goes from a long line as from a short one.
        {"quotedFrom", head + ">From " + Xs(n) + "\n", head + "From " + Xs(n) + "\n",
         {5, 1, 65535, 65535, 65535, 3401}},
        {"quotedTwice", head + ">>From " + Xs(n) + "\n", head + ">From " + Xs(n) + "\n",
         {5, 1, 65535, 65535, 65535, 3402}},
        // The whole run of ">" is judged, however far past the first piece
        // it reaches: one ">" goes only before exactly "From ".
        {"longQuoteRun", head + std::string(70000, '>') + "From x\n", head + std::string(69999, '>') + "From x\n",
         {5, 1, 65535, 4471}},
        {"quoteRunToThePieceEdge", head + std::string(65532, '>') + "From x\n",
         head + std::string(65531, '>') + "From x\n", {5, 1, 65535, 3}},
        {"quoteRunOfAWholePiece", head + std::string(65536, '>') + "From x\n",
         head + std::string(65535, '>') + "From x\n", {5, 1, 65535, 7}},
        {"longQuoteRunBeforeSmallFrom", head + std::string(70000, '>') + "from x\n",
         head + std::string(70000, '>') + "from x\n", {5, 1, 65535, 4472}},
        {"longQuoteRunAlone", head + std::string(70000, '>') + "\n", head + std::string(70000, '>') + "\n",
         {5, 1, 65535, 4466}},
    };
}

class LongLine : public ::testing::TestWithParam<LongCase> {};

// A piece whose bytes end at a bare CR before the next line is followed by
// an empty write: none is made for nothing.
std::vector<int64_t> WithoutEmpty(std::vector<int64_t> v) {
    std::vector<int64_t> out;
    for (int64_t w : v)
        if (w != 0) out.push_back(w);
    return out;
}

TEST_P(LongLine, CopiedInPiecesThroughABoundedLineBuffer) {
    const LongCase &c = GetParam();
    const std::string mailbox = kSeparator + c.body;
    for (uint32_t bufferKB : {0u, 1u, 64u}) {
        SCOPED_TRACE(bufferKB);
        std::unique_ptr<testhost::ScopedGlobalOption> option;
        if (bufferKB != 0) option = std::make_unique<testhost::ScopedGlobalOption>(MBOX_OPTION_BUFFER_KB, bufferKB);
        for (bool byOffset : {false, true}) {
            SCOPED_TRACE(byOffset ? "by offset" : "by number");
            auto s = Listed(mailbox);
            ASSERT_TRUE(s);
            Copy got = Extract(*s, byOffset, 0, Size(kSeparator));
            EXPECT_EQ(got.result, 0);
            EXPECT_TRUE(got.bytes == c.expected) << "the copy differs (" << got.bytes.size() << " bytes)";
            EXPECT_EQ(got.writes, WithoutEmpty(c.writes));
            EXPECT_LE(s->proc->lineBuf.capacity, MBOX_EXTRACT_LINE_MAX);
            // One report per line, whatever its length.
            size_t lines = 0;
            for (size_t i = 0; i < c.expected.size(); ++i)
                if (c.expected[i] == '\n' || (c.expected[i] == '\r' && (i + 1 == c.expected.size() ||
                                                                         c.expected[i + 1] != '\n')))
                    ++lines;
            if (!c.expected.empty() && c.expected.back() != '\n' && c.expected.back() != '\r') ++lines;
            EXPECT_EQ(got.percents.size(), lines);
            for (size_t i = 1; i < got.percents.size(); ++i) EXPECT_GE(got.percents[i], got.percents[i - 1]);
            ASSERT_FALSE(got.percents.empty());
            EXPECT_EQ(got.percents.back(), 100u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, LongLine, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<LongCase> &info) { return std::string(info.param.name); });

// A Content-Length that lands on the LF of a long line's CR LF (a blank
// line before a separator line to the scan) ends the message there; a
// copy by number stops at that end, inside the line's line end.  One that
// lands in the middle of the long line is not taken.
TEST(LongLineEnd, RecordedEndInsideALongLineCutsThePiece) {
    const std::string filler = Xs(150000);
    const std::string body = filler + "\r\nFrom b@c Mon 12:00 x\n";
    const std::string mailbox = kSeparator + "Content-Length: " + std::to_string(filler.size() + 1) + "\n\n" + body;
    auto s = Listed(mailbox);
    ASSERT_TRUE(s);
    const int64_t bodyStart = Size(mailbox) - Size(body);
    ASSERT_EQ(EntryOf(*s, 0).end, bodyStart + Size(filler) + 1);
    Copy got = Extract(*s, false, 0, 0);
    EXPECT_EQ(got.result, 0);
    EXPECT_TRUE(got.bytes == "Content-Length: 150001\n\n" + filler + "\r");
    EXPECT_EQ(got.writes, (std::vector<int64_t>{23, 1, 65535, 65535, 18931}));
    // The reader stands at the end, where the next message's line begins.
    EXPECT_EQ(TellStreamBuffer(s->handle), EntryOf(*s, 0).end);

    const std::string midLine = filler + "From b@c Mon 12:00 x\n";
    auto m = Listed(kSeparator + "Content-Length: " + std::to_string(filler.size()) + "\n\n" + midLine);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->proc->messageCount, 1u);
    EXPECT_EQ(EntryOf(*m, 0).end, static_cast<int64_t>(m->proc->streamSize));
}

TEST(LongLineFailures, ShortWriteInAPieceEndsTheCopy) {
    const std::string mailbox = kSeparator + "S: 1\n\n" + Xs(200000) + "\nafter\n";
    auto s = Listed(mailbox);
    ASSERT_TRUE(s);
    Copy got = Extract(*s, false, 0, 0, 3);  // the second piece of the long line
    EXPECT_EQ(got.result, MBOX_SPECIAL_SHORT_WRITE);
    EXPECT_EQ(got.writes.size(), 4u);
    EXPECT_EQ(got.percents.size(), 2u);  // the two short lines only
}

TEST(LongLineFailures, RefusedLineBufferEndsTheCopy) {
    const std::string mailbox = kSeparator + "S: 1\n\n" + Xs(200000) + "\nafter\n";
    auto s = Listed(mailbox);
    ASSERT_TRUE(s);
    testheap::Reset();
    testheap::RefuseRequest(1);  // growing lineBuf to the bound
    Copy got = Extract(*s, false, 0, 0);
    testheap::Reset();
    EXPECT_EQ(got.result, MBOX_SPECIAL_READ_FAILED);
    EXPECT_EQ(got.bytes, "S: 1\n\n");
    EXPECT_EQ(got.percents.size(), 2u);
}

}  // namespace

namespace {

// A line buffer that scanning already grew beyond the bound (a long
// separator line, as far as the scan keeps one) is used as it is: it
// neither grows nor shrinks, and the copy is the same.
TEST(LongLineBuffer, ALargerLineBufferIsUsedAsItIs) {
    const std::string separator = "From a@example.org Mon Jan  1 10:00:00 2024 " + Xs(100000) + "\n";
    const std::string body = "S: 1\n\n" + Xs(300000) + "\nafter\n";
    auto s = Listed(separator + body);
    ASSERT_TRUE(s);
    const uint32_t before = s->proc->lineBuf.capacity;
    Copy got = Extract(*s, false, 0, 0);
    EXPECT_EQ(got.result, 0);
    EXPECT_TRUE(got.bytes == body);
    const uint32_t held = before > MBOX_EXTRACT_LINE_MAX ? before : MBOX_EXTRACT_LINE_MAX;
    EXPECT_EQ(s->proc->lineBuf.capacity, held);
    for (int64_t w : got.writes) EXPECT_LT(w, static_cast<int64_t>(held));
}

}  // namespace
