// Mailboxes put together from the pieces that make extraction hard
// (quoted and unquoted "From " lines, blank lines of every line end,
// Content-Length values that land anywhere, lines longer than lineBuf,
// a missing last line end), listed and extracted in both modes under
// several host settings.  The bytes must match the model in
// extract_support, which works from the mailbox bytes alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "extract_support.h"
#include "core/proc.h"
#include "test_host.h"

namespace {

// A small deterministic generator, so that a failure names its seed.
class Pieces {
public:
    explicit Pieces(uint32_t seed) : state_(seed * 2654435761u + 1) {}

    uint32_t Next(uint32_t bound) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_ % bound;
    }

    std::string LineEnd() {
        static const char *const ends[] = {"\n", "\n", "\r\n", "\r"};
        return ends[Next(4)];
    }

    std::string Mailbox() {
        const bool dash = Next(4) == 0;
        std::string m = dash ? "From - Mon Jan  1 10:00:00 2024" : "From a@example.org Mon Jan  1 10:00:00 2024";
        m += LineEnd();
        const uint32_t pieces = 5 + Next(40);
        for (uint32_t i = 0; i < pieces; ++i) m += Piece(dash);
        if (Next(3) == 0) m += "tail without a line end";
        return m;
    }

private:
    std::string Piece(bool dash) {
        switch (Next(17)) {
            case 0: return LineEnd();
            case 1: return "From b@example.org Tue Jan  2 10:00:00 2024" + LineEnd();
            case 2: return "From - Tue Jan  2 10:00:00 2024" + LineEnd();
            case 3: return std::string(1 + Next(3), '>') + (Next(2) ? "From " : "from ") + "c@x: quoted" + LineEnd();
            case 4: return "> From not quoted" + LineEnd();
            case 5: return ">Fro" + LineEnd();
            case 6: return "Content-Length: " + std::to_string(Next(120)) + LineEnd();
            case 7: return "Subject: s" + LineEnd();
            case 8: return std::string(200 + Next(500), static_cast<char>('k' + Next(3))) + LineEnd();
            case 9: return "From time to time" + LineEnd();
            case 10: return (dash ? "text From - x: y" : "text From d@x y: z") + LineEnd();
            case 11: return LineEnd() + LineEnd();
            // A line end inside the five bytes after the ">" run.
            case 12: return std::string(1 + Next(2), '>') + "Fr" + LineEnd() + "om e@x: y" + LineEnd();
            case 13: return std::string("zero \0 bytes\0", 13) + LineEnd();
            case 14: return (Next(2) ? "FROM f-g Tue: 1" : "from - x:") + LineEnd();
            default: return "body line " + std::to_string(Next(1000)) + LineEnd();
        }
    }

    uint32_t state_;
};

class Generated : public ::testing::TestWithParam<uint32_t> {};

int64_t ReaderPosition(testhost::Session &s) {
    s.api.streamTell(s.handle, s.proc);
    uint32_t save[4];
    s.api.getData(save, s.proc);
    return static_cast<int64_t>((static_cast<uint64_t>(save[1]) << 32) | save[0]);
}

// The copy, its percentages and where it leaves the reader, against the
// model; then the same copy stopped by the host after a line chosen by the
// generator, which must leave the reader after that line.
void ExpectCopy(testhost::Session &s, Pieces &pieces, bool byNumber, uint32_t number, int64_t start,
                const extracttest::ModelCopy &model, const std::string &what) {
    auto copy = [&](std::function<uint32_t(uint32_t)> progress) {
        return byNumber ? s.ExtractMessage(number, std::move(progress)) : s.ExtractOffset(start, std::move(progress));
    };
    auto whole = copy([](uint32_t) { return 0u; });
    EXPECT_EQ(whole.result, 0) << what;
    EXPECT_EQ(whole.bytes, model.bytes) << what;
    EXPECT_EQ(whole.percents, model.percents) << what;
    EXPECT_EQ(ReaderPosition(s), model.readerAfter) << what;
    if (model.percents.empty()) return;

    const size_t stopAt = pieces.Next(static_cast<uint32_t>(model.percents.size()));
    size_t calls = 0;
    auto stopped = copy([&](uint32_t) { return calls++ == stopAt ? 3u : 0u; });
    EXPECT_EQ(stopped.result, 3) << what << " stopped after line " << stopAt;
    EXPECT_EQ(stopped.percents.size(), stopAt + 1) << what;
    EXPECT_EQ(model.bytes.compare(0, stopped.bytes.size(), stopped.bytes), 0) << what;
    EXPECT_EQ(ReaderPosition(s), model.lineEnds[stopAt]) << what;
}

TEST_P(Generated, BothModesMatchTheModel) {
    const uint32_t seed = GetParam();
    Pieces pieces(seed);
    const std::string mailbox = pieces.Mailbox();
    const bool fromDash = extracttest::IsFromDashMailbox(mailbox);
    const int64_t size = static_cast<int64_t>(mailbox.size());

    testhost::Session s(mailbox);
    switch (seed % 3) {
        case 0: break;
        case 1: s.host.readLimit = 1 + pieces.Next(7); break;
        case 2: s.host.SetOffer64(false, false); break;
    }
    ASSERT_TRUE(s.List()) << "seed " << seed;
    ASSERT_EQ(s.proc->fromDashStyle != 0, fromDash) << "seed " << seed;
    for (uint32_t i = 0; i < s.proc->messageCount; ++i) {
        const MessageEntry entry = s.proc->index[i];
        const std::string what = "seed " + std::to_string(seed) + " message " + std::to_string(i);
        auto byNumber = extracttest::ModelByNumber(mailbox, entry.start, entry.end);
        EXPECT_EQ(byNumber.bytes, extracttest::ExpectedByNumber(mailbox, entry.start, entry.end)) << what;
        ExpectCopy(s, pieces, true, i, entry.start, byNumber, what + " by number");
        auto byOffset = extracttest::ModelByOffset(mailbox, entry.start, fromDash, size);
        EXPECT_EQ(byOffset.bytes, extracttest::ExpectedByOffset(mailbox, entry.start, fromDash)) << what;
        ExpectCopy(s, pieces, false, 0, entry.start, byOffset, what + " by offset");
    }
    // Offsets in mid-line are line starts for a copy by offset.
    for (int k = 0; k < 5 && !mailbox.empty(); ++k) {
        const int64_t start = pieces.Next(static_cast<uint32_t>(mailbox.size()));
        const std::string what = "seed " + std::to_string(seed) + " offset " + std::to_string(start);
        ExpectCopy(s, pieces, false, 0, start, extracttest::ModelByOffset(mailbox, start, fromDash, size), what);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Generated, ::testing::Range(1u, 301u));

}  // namespace
