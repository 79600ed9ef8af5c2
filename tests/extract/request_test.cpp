// The request around the copy: progress and stop, message numbers and
// offsets out of range, failures of the writer and of the heap, and a
// missing request.  Every mailbox is listed first.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extract_support.h"
#include "core/proc.h"
#include "test_heap.h"
#include "test_host.h"

namespace {

using extracttest::EntryOf;
using extracttest::Listed;

const std::string kSeparator = "From alice@example.org Mon Jan  1 10:00:00 2024\n";

int64_t Size(const std::string &s) { return static_cast<int64_t>(s.size()); }

// A message of exactly 100 bytes after its separator line, whose first
// two lines make 29 bytes.
std::string HundredByteBody() {
    std::string body = "Subject: twenty-nine bytes!\n";
    body += "\n";  // 29 bytes so far
    while (body.size() < 89) body += "123456789\n";
    body += "last line!\n";
    return body;
}

int64_t SavedPosition(testhost::Session &s) {
    s.api.streamTell(s.handle, s.proc);
    uint32_t save[4];
    s.api.getData(save, s.proc);
    return static_cast<int64_t>((static_cast<uint64_t>(save[1]) << 32) | save[0]);
}

// ---- progress and stop ------------------------------------------------------

TEST(Progress, TruncatedDoublePercentageAfterEveryLine) {
    const std::string body = HundredByteBody();
    ASSERT_EQ(body.size(), 100u);
    ASSERT_EQ(body.find('\n', 28), 28u);  // a 28-byte first line
    const std::string mailbox = kSeparator + body;
    auto s = Listed(mailbox);
    ASSERT_TRUE(s);
    ASSERT_EQ(EntryOf(*s, 0).start, Size(kSeparator));
    ASSERT_EQ(EntryOf(*s, 0).end, Size(mailbox));
    auto got = s->ExtractMessage(0, [](uint32_t) { return 0u; });
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.bytes, body);
    // Subject line 28 bytes -> 28; the blank line makes 29 of 100, which
    // in double precision is 28.999... and gives 28 again.
    const std::vector<uint32_t> expected = {28, 28, 39, 49, 59, 69, 79, 89, 100};
    EXPECT_EQ(got.percents, expected);
}

// With many lines of varied length the percentages never fall, and the
// last one of a whole copy is 100 in both modes.
TEST(Progress, NeverFallsAndEndsAtHundred) {
    std::string body = "S: progress\n\n";
    for (int i = 0; i < 400; ++i) body += std::string(static_cast<size_t>(i % 37), 'p') + (i % 3 ? "\n" : "\r\n");
    const std::string mailbox = kSeparator + body;
    auto s = Listed(mailbox);
    ASSERT_TRUE(s);
    ASSERT_EQ(EntryOf(*s, 0).start, Size(kSeparator));
    ASSERT_EQ(EntryOf(*s, 0).end, Size(mailbox));
    for (int mode = 0; mode < 2; ++mode) {
        auto got = mode == 0 ? s->ExtractMessage(0, [](uint32_t) { return 0u; })
                             : s->ExtractOffset(Size(kSeparator), [](uint32_t) { return 0u; });
        EXPECT_EQ(got.bytes, body);
        ASSERT_EQ(got.percents.size(), 402u);
        for (size_t i = 1; i < got.percents.size(); ++i) EXPECT_LE(got.percents[i - 1], got.percents[i]) << i;
        EXPECT_EQ(got.percents.back(), 100u);
    }
}

// A host whose input is longer than the size it reported at opening: the
// line that reaches past that size still reports 100, not more.
TEST(Progress, NeverAboveHundred) {
    const std::string body = "S: 1\n\n" + std::string(50, 'a') + "\n";
    const std::string mailbox = kSeparator + body;
    testhost::Session s(mailbox);
    s.host.sizeOverride = Size(mailbox) - 30;
    ASSERT_TRUE(s.List());
    auto got = s.ExtractOffset(Size(kSeparator), [](uint32_t) { return 0u; });
    EXPECT_EQ(got.bytes, body);
    // 5 and 6 of 27 bytes, then the line that runs past the 27.
    const std::vector<uint32_t> expected = {18, 22, 100};
    EXPECT_EQ(got.percents, expected);
}

struct StopCase {
    uint32_t answer;
    uint16_t result;
};

// A nonzero answer stops the copy after the line just written; the
// result is its low 16 bits, so 65536 stops with 0.
TEST(Progress, NonzeroAnswerStopsWithItsLow16Bits) {
    const StopCase cases[] = {{1, 1}, {7, 7}, {0xFFFF, 0xFFFF}, {0x10000, 0}, {0x12345, 0x2345}, {0xFFFFFFFFu, 0xFFFF}};
    const std::string body = "first line\nsecond line\nthird line\n";
    const std::string mailbox = kSeparator + body;
    for (const StopCase &c : cases) {
        auto s = Listed(mailbox);
        ASSERT_TRUE(s);
        for (int mode = 0; mode < 2; ++mode) {
            auto answer = [&](uint32_t) { return c.answer; };
            auto got = mode == 0 ? s->ExtractMessage(0, answer) : s->ExtractOffset(Size(kSeparator), answer);
            EXPECT_EQ(got.result, c.result) << c.answer;
            EXPECT_EQ(got.bytes, "first line\n") << c.answer;
            EXPECT_EQ(got.percents.size(), 1u) << c.answer;
            EXPECT_EQ(SavedPosition(*s), Size(kSeparator) + 11) << c.answer;
        }
    }
}

// The answer on a later line stops there.
TEST(Progress, StopOnTheThirdLine) {
    const std::string body = "one\ntwo\nthree\nfour\n";
    const std::string mailbox = kSeparator + body;
    auto s = Listed(mailbox);
    ASSERT_TRUE(s);
    ASSERT_EQ(EntryOf(*s, 0).start, Size(kSeparator));
    ASSERT_EQ(EntryOf(*s, 0).end, Size(mailbox));
    int calls = 0;
    auto got = s->ExtractMessage(0, [&](uint32_t) { return ++calls == 3 ? 9u : 0u; });
    EXPECT_EQ(got.result, 9);
    EXPECT_EQ(got.bytes, "one\ntwo\nthree\n");
}

// The host may move the shared reader from its progress routine (restoring
// a saved position, or reading the mailbox itself through its HostIO): the
// copy goes on from the end of the line it just wrote.  The reader is
// left small, so that the moves leave its block.
TEST(Progress, HostMovingTheReaderDoesNotMoveTheCopy) {
    const testhost::ScopedGlobalOption smallReader(MBOX_OPTION_BUFFER_KB, 1);
    std::string body = "S: moved\n\n";
    for (int i = 0; i < 60; ++i) body += "line " + std::to_string(i) + " of the body, long enough to matter\n";
    const std::string mailbox = kSeparator + body;
    ASSERT_GT(mailbox.size(), 2048u);
    enum Move { kStreamSeek, kHostSeek64, kHostRead };
    for (bool use64 : {true, false}) {
        for (Move move : {kStreamSeek, kHostSeek64, kHostRead}) {
            if (!use64 && move == kHostSeek64) continue;
            testhost::Session s(mailbox);
            if (!use64) s.host.SetOffer64(false, false);
            ASSERT_TRUE(s.List());
            // Saved position 0, the other save words as they are.
            uint32_t save[4];
            s.api.getData(save, s.proc);
            save[0] = save[1] = 0;
            s.api.setData(save, s.proc);
            auto moveReader = [&](uint32_t) {
                char scratch[16];
                uint32_t got = 0;
                switch (move) {
                    case kStreamSeek: s.api.streamSeek(s.handle, s.proc); break;
                    case kHostSeek64: s.host.io.seek64(&s.host.io, MBOX_SEEK_SET, 0); break;
                    case kHostRead: s.host.io.read(&s.host.io, scratch, sizeof scratch, &got); break;
                }
                return 0u;
            };
            for (int mode = 0; mode < 2; ++mode) {
                auto got = mode == 0 ? s.ExtractMessage(0, moveReader) : s.ExtractOffset(Size(kSeparator), moveReader);
                EXPECT_EQ(got.result, 0) << move << use64 << mode;
                EXPECT_EQ(got.bytes, body) << move << use64 << mode;
                EXPECT_EQ(got.percents.size(), 62u) << move << use64 << mode;
            }
        }
    }
}

// A host may even copy another message from its progress routine: that
// copy may grow lineBuf past a long line and refill the block from
// another place, before or behind the outer copy (and a careful host then
// puts the reader back, perhaps into that new block), and the outer copy
// must go on with the buffer and block as they are then, not as it saw
// them before the call.
TEST(Progress, CopyingAnotherMessageFromTheProgressRoutine) {
    // Its first long line gives lineBuf room for the copy's common lines.
    std::string outer = "S: outer\n\n" + std::string(200, 'o') + "\n";
    for (int i = 0; i < 200; ++i) outer += "line " + std::to_string(i) + " short\n";
    for (uint32_t kb : {1u, 64u}) {
        const testhost::ScopedGlobalOption reader(MBOX_OPTION_BUFFER_KB, kb);
        for (size_t longLine : {0u, 1000u, 100000u}) {  // none, within a 64 KB block, or far past it
            const std::string inner = "S: inner\n\n" + std::string(longLine, 'x') + "\nend\n";
            for (bool innerFirst : {false, true}) {
                // Between fillers of 40 and 30 KB, so that with 64 KB blocks the
                // inner copy's block, begun before the outer one's, holds
                // where the outer copy stands.
                const std::string filler = "S: filler\n\n" + std::string(40000, 'f') + "\n";
                const std::string tail = "S: tail\n\n" + std::string(30000, 't') + "\n";
                const std::string mailbox = kSeparator + filler + "\n" + kSeparator + (innerFirst ? inner : outer) +
                                            "\n" + kSeparator + (innerFirst ? outer : inner) + "\n" + kSeparator +
                                            tail;
                const uint32_t outerNumber = innerFirst ? 2 : 1;
                for (bool restore : {false, true}) {  // the reader put back where it stood
                    for (uint32_t at : {1u, 3u, 57u}) {
                        auto s = Listed(mailbox);  // lineBuf as the scan left it
                        ASSERT_TRUE(s);
                        ASSERT_EQ(s->proc->messageCount, 4u);
                        std::string innerCopy;
                        uint32_t calls = 0;
                        auto got = s->ExtractMessage(outerNumber, [&](uint32_t) {
                            if (++calls != at) return 0u;
                            if (restore) s->api.streamTell(s->handle, s->proc);
                            innerCopy = s->ExtractMessage(3 - outerNumber).bytes;
                            if (restore) s->api.streamSeek(s->handle, s->proc);
                            return 0u;
                        });
                        const std::string where = std::to_string(kb) + " " + std::to_string(longLine) + " " +
                                                  std::to_string(innerFirst) + " " + std::to_string(restore) + " " +
                                                  std::to_string(at);
                        EXPECT_EQ(got.result, 0) << where;
                        EXPECT_EQ(got.bytes, outer) << where;
                        EXPECT_EQ(innerCopy, inner) << where;
                    }
                }
            }
        }
    }
}

// The same with a copy by offset from a few bytes before the outer
// message's first byte: its block then starts just before the outer one's,
// and the reader, put back, stands in it a few bytes from where the outer
// copy's view of the block would place it.
TEST(Progress, CopyingFromJustBeforeTheOuterCopy) {
    std::string outer = "S: outer\n\n" + std::string(200, 'o') + "\n";
    for (int i = 0; i < 200; ++i) outer += "l" + std::to_string(i) + "\n";
    const std::string filler = "S: filler\n\n" + std::string(70000, 'f') + "\n";
    const std::string mailbox = kSeparator + filler + "\n" + kSeparator + outer + "\n" + kSeparator + filler;
    const size_t outerStart = Size(kSeparator + filler + "\n" + kSeparator);
    const testhost::ScopedGlobalOption reader(MBOX_OPTION_BUFFER_KB, 64);
    for (uint32_t before = 1; before <= 40; before += 3) {
        for (uint32_t at = 1; at <= 12; ++at) {
            auto s = Listed(mailbox);
            ASSERT_TRUE(s);
            ASSERT_EQ(s->proc->messageCount, 3u);
            s->ExtractMessage(2);  // the outer copy then fills its block from its own first byte
            std::string innerCopy;
            uint32_t calls = 0;
            auto got = s->ExtractMessage(1, [&](uint32_t) {
                if (++calls != at) return 0u;
                s->api.streamTell(s->handle, s->proc);
                innerCopy = s->ExtractOffset(outerStart - before).bytes;
                s->api.streamSeek(s->handle, s->proc);
                return 0u;
            });
            EXPECT_EQ(got.bytes, outer) << before << " " << at;
            EXPECT_EQ(innerCopy, mailbox.substr(outerStart - before, before) + outer) << before << " " << at;
        }
    }
}

// ---- message numbers and offsets ------------------------------------------

TEST(Range, MessageNumbers) {
    const std::string mailbox = kSeparator + "S: 1\n\none\n\n" + kSeparator + "S: 2\n\ntwo\n";
    const int64_t firstEnd = Size(kSeparator + "S: 1\n\none\n");
    const int64_t secondStart = firstEnd + 1 + Size(kSeparator);
    auto s = Listed(mailbox);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->proc->messageCount, 2u);
    ASSERT_EQ(EntryOf(*s, 0).end, firstEnd);
    ASSERT_EQ(EntryOf(*s, 1).start, secondStart);

    auto last = s->ExtractMessage(1);
    EXPECT_EQ(last.result, 0);
    EXPECT_EQ(last.status, 0xAAAA);  // not written on success
    EXPECT_EQ(last.bytes, "S: 2\n\ntwo\n");
    EXPECT_EQ(s->ExtractMessage(0).bytes, "S: 1\n\none\n");

    for (uint32_t number : {2u, 3u, 25u, 0xFFFFFFFFu}) {
        const int64_t before = SavedPosition(*s);
        auto got = s->ExtractMessage(number, [](uint32_t) { return 0u; });
        EXPECT_EQ(got.result, MBOX_STATUS_NO_SUCH_MESSAGE) << number;
        EXPECT_EQ(got.status, MBOX_SPECIAL_STATUS_RANGE) << number;
        EXPECT_TRUE(got.bytes.empty()) << number;
        EXPECT_TRUE(got.percents.empty()) << number;
        EXPECT_EQ(SavedPosition(*s), before) << number;  // the reader untouched
    }
}

// A start at or beyond the size of the mailbox writes nothing; so does a
// message whose start is its end (a last separator line and nothing after).
TEST(Range, NothingToCopy) {
    const std::string mailbox = kSeparator + "S: 1\n\nbody\n\n" + kSeparator;
    auto s = Listed(mailbox);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->proc->messageCount, 2u);
    ASSERT_EQ(EntryOf(*s, 1).start, Size(mailbox));
    ASSERT_EQ(EntryOf(*s, 1).end, Size(mailbox));
    const int64_t starts[] = {Size(mailbox), Size(mailbox) + 1, int64_t{1} << 32, (int64_t{1} << 32) + 5,
                              INT64_MAX, static_cast<int64_t>(UINT64_C(0x8000000000000000)), -1};
    for (int64_t start : starts) {
        auto got = s->ExtractOffset(start, [](uint32_t) { return 0u; });
        EXPECT_EQ(got.result, 0) << start;
        EXPECT_EQ(got.status, 0xAAAA) << start;
        EXPECT_TRUE(got.bytes.empty()) << start;
        EXPECT_TRUE(got.percents.empty()) << start;
    }
    auto empty = s->ExtractMessage(1, [](uint32_t) { return 0u; });
    EXPECT_EQ(empty.result, 0);
    EXPECT_TRUE(empty.bytes.empty());
    EXPECT_TRUE(empty.percents.empty());
}

// Offsets with a high word reach a mailbox through its 64-bit position.
TEST(Range, OffsetWordsHighFirst) {
    const std::string mailbox = kSeparator + "S: 1\n\nbody\n";
    auto s = Listed(mailbox);
    ASSERT_TRUE(s);
    SpecialRequest request;
    std::memset(&request, 0, sizeof request);
    testhost::MemoryHostIO writer;
    request.writer = &writer.io;
    request.flags = MBOX_SPECIAL_FLAG_OFFSET | 0xFFFFFFF0u;  // only bit 0 is read
    request.messageNumber = 12345;
    request.startOffsetHigh = 0;
    request.startOffsetLow = static_cast<uint32_t>(Size(kSeparator) + 6);
    uint16_t status = 0x5555;
    EXPECT_EQ(s->api.doSpecial(s->handle, &request, nullptr, 0, &status, 0, s->proc), 0);
    EXPECT_EQ(writer.written, "body\n");
    EXPECT_EQ(status, 0x5555);
}

// ---- a missing request ---------------------------------------------------------

TEST(Request, NullRequestIsReportedAndRefused) {
    const std::string mailbox = kSeparator + "S: 1\n\nbody\n";
    auto s = Listed(mailbox);
    ASSERT_TRUE(s);
    s->out.Clear();
    uint16_t status = 0x5555;
    uint16_t result = s->api.doSpecial(s->handle, nullptr, nullptr, 0, &status, 0, s->proc);
    EXPECT_EQ(result, MBOX_SPECIAL_NO_REQUEST);
    EXPECT_EQ(status, 0x5555);
    EXPECT_EQ(s->out.Trace(), "20 1cd\n");
    EXPECT_TRUE(s->out.faults.empty());
}

// ---- writer and heap failures ------------------------------------------------

TEST(Failure, ShortWriteEndsTheCopyAndIsReported) {
    const std::string body = "one\ntwo\nthree\n";
    const std::string mailbox = kSeparator + body;
    struct Case {
        long call;
        std::string written;
        size_t progressCalls;
    } cases[] = {{0, "one", 0}, {1, "one\ntwo", 1}, {2, "one\ntwo\nthree", 2}};
    for (const Case &c : cases) {
        for (int mode = 0; mode < 2; ++mode) {
            auto s = Listed(mailbox);
            ASSERT_TRUE(s);
            s->shortWriteCall = c.call;
            s->reportProgress = true;
            auto got = mode == 0 ? s->ExtractMessage(0) : s->ExtractOffset(Size(kSeparator));
            EXPECT_EQ(got.result, MBOX_SPECIAL_SHORT_WRITE) << c.call;
            EXPECT_EQ(got.bytes, c.written) << c.call;
            EXPECT_EQ(got.percents.size(), c.progressCalls) << c.call;
            EXPECT_EQ(got.status, 0xAAAA);
        }
    }
}

// Only a count equal to the line's length is a whole write: a writer that
// never sets its count took nothing, and one that claims more than it was
// given is as wrong as one that took less.  Its own result is not looked at.
TEST(Failure, WriterCountMustEqualTheLength) {
    const std::string mailbox = kSeparator + "S: 1\n\nbody\n";
    auto s = Listed(mailbox);
    ASSERT_TRUE(s);
    struct CountingWriter {
        HostIO io;
        int calls = 0;
        int64_t delta = 0;  // count = length + delta
        bool setCount = true;
        int32_t answer = 0;
    };
    struct Case {
        bool setCount;
        int64_t delta;
        int32_t answer;
        uint16_t result;
        int calls;
    } cases[] = {
        {false, 0, 0, MBOX_SPECIAL_SHORT_WRITE, 1},
        {true, -1, 0, MBOX_SPECIAL_SHORT_WRITE, 1},
        {true, 1, 0, MBOX_SPECIAL_SHORT_WRITE, 1},
        {true, 0, -1, 0, 3},  // a failing result with the whole count
        {true, 0, 0, 0, 3},
    };
    for (const Case &c : cases) {
        CountingWriter writer;
        std::memset(&writer.io, 0, sizeof writer.io);
        writer.setCount = c.setCount;
        writer.delta = c.delta;
        writer.answer = c.answer;
        writer.io.write = [](HostIO *io, const void *, uint32_t length, uint32_t *count) -> int32_t {
            auto *w = reinterpret_cast<CountingWriter *>(io);
            ++w->calls;
            if (w->setCount) *count = static_cast<uint32_t>(length + w->delta);
            return w->answer;
        };
        SpecialRequest request;
        std::memset(&request, 0, sizeof request);
        request.writer = &writer.io;
        uint16_t status = 0x5555;
        EXPECT_EQ(s->api.doSpecial(s->handle, &request, nullptr, 0, &status, 0, s->proc), c.result) << c.delta;
        EXPECT_EQ(writer.calls, c.calls) << c.delta;
        EXPECT_EQ(status, 0x5555);
    }
}

// lineBuf cannot grow for a long line: the copy ends with the lines
// before it, the failure is the result, and nothing leaks.
TEST(Failure, LineBufferThatCannotGrow) {
    const std::string body = "short\n" + std::string(700, 'L') + "\nafter\n";
    const std::string mailbox = kSeparator + body;
    const long baseline = testheap::LiveBlocks();
    for (int mode = 0; mode < 2; ++mode) {
        {
            auto s = Listed(mailbox);
            ASSERT_TRUE(s);
            testheap::Reset();
            testheap::RefuseRequest(1);
            s->reportProgress = true;
            auto got = mode == 0 ? s->ExtractMessage(0) : s->ExtractOffset(Size(kSeparator));
            EXPECT_EQ(testheap::Refusals(), 1);
            EXPECT_EQ(got.result, MBOX_SPECIAL_READ_FAILED);
            EXPECT_EQ(got.bytes, "short\n");
            EXPECT_EQ(got.percents.size(), 1u);
            EXPECT_EQ(s->proc->lineBuf.block, nullptr);

            // Without a line buffer the next copy makes one for itself and
            // gives it back, leaving the instance as it found it.
            const long held = testheap::LiveBlocks();
            auto again = mode == 0 ? s->ExtractMessage(0) : s->ExtractOffset(Size(kSeparator));
            EXPECT_EQ(again.result, 0);
            EXPECT_EQ(again.bytes, body);
            EXPECT_EQ(s->proc->lineBuf.block, nullptr);
            EXPECT_EQ(testheap::LiveBlocks(), held);
        }
        EXPECT_EQ(testheap::LiveBlocks(), baseline);
    }
}

// Every heap request of a copy refused in turn: each ends as a failure or
// a whole copy, never as a partial copy reported as success.
TEST(Failure, EveryHeapRequestRefusedInTurn) {
    const std::string body = std::string(300, 'a') + "\n>From " + std::string(900, 'b') + "\nend\n";
    const std::string mailbox = kSeparator + body;
    const std::string expected = extracttest::ExpectedByNumber(mailbox, Size(kSeparator), Size(mailbox));
    const long baseline = testheap::LiveBlocks();
    for (long n = 1; n < 10; ++n) {
        auto s = Listed(mailbox);
        ASSERT_TRUE(s);
        testheap::Reset();
        testheap::RefuseRequest(n);
        auto got = s->ExtractMessage(0);
        if (testheap::Refusals() == 0) {
            EXPECT_EQ(got.result, 0) << n;
            EXPECT_EQ(got.bytes, expected) << n;
            break;
        }
        EXPECT_EQ(got.result, MBOX_SPECIAL_READ_FAILED) << n;
        EXPECT_EQ(expected.compare(0, got.bytes.size(), got.bytes), 0) << n;
        EXPECT_LT(got.bytes.size(), expected.size()) << n;
        s.reset();
        EXPECT_EQ(testheap::LiveBlocks(), baseline) << n;
    }
    testheap::Reset();
}

}  // namespace
