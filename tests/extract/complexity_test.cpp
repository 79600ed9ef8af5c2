// A copy's cost grows linearly with the lines it copies, quoted ones
// above all: each ">" line is probed and read again from its start, and
// at a block boundary that costs a refill, but never more than a few host
// calls per line.  Built in memory at n and 4n lines and counted (host
// reads and seeks, writes, bytes written, heap requests), never timed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "extract_support.h"
#include "test_heap.h"
#include "test_host.h"

namespace {

const std::string kSeparator = "From a@example.org Mon Jan  1 10:00:00 2024\n";

std::string QuotedBody(int n) {
    const char *lines[] = {">From a@b Mon 12:00\n", ">>From b\n", ">abc de\n", "> From x\n", ">\n", "plain line\n",
                           ">FROM \r\n", ">fRoM\r"};
    std::string body = "Subject: quoting\n\n";
    for (int i = 0; i < n; ++i) body += lines[i % 8];
    return body;
}

struct Work {
    long reads = 0, seeks = 0, requests = 0;
    size_t written = 0;
    size_t percents = 0;
};

Work CopyWork(int n, bool byOffset) {
    testhost::ScopedGlobalOption smallBlocks(MBOX_OPTION_BUFFER_KB, 1);
    const std::string mailbox = kSeparator + QuotedBody(n);
    auto s = extracttest::Listed(mailbox);
    Work w;
    if (!s) return w;
    s->host.ClearCalls();
    testheap::Reset();
    auto got = byOffset ? s->ExtractOffset(static_cast<int64_t>(kSeparator.size()), [](uint32_t) { return 0u; })
                        : s->ExtractMessage(0, [](uint32_t) { return 0u; });
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.bytes, extracttest::ExpectedByNumber(mailbox, static_cast<int64_t>(kSeparator.size()),
                                                        static_cast<int64_t>(mailbox.size())));
    w.reads = s->host.Count("read");
    w.seeks = s->host.Count("seek64");
    w.requests = testheap::Requests();
    w.written = got.bytes.size();
    w.percents = got.percents.size();
    return w;
}

void ExpectLinear(const char *what, long long atN, long long at4N, int n) {
    EXPECT_LE(at4N, atN * 6 + 4 * n / 100 + 8) << what << ": " << atN << " at n, " << at4N << " at 4n";
}

TEST(ExtractionComplexity, QuotedLinesCostLinearWork) {
    const int n = 3000;
    for (bool byOffset : {false, true}) {
        SCOPED_TRACE(byOffset ? "by offset" : "by number");
        Work small = CopyWork(n, byOffset);
        Work large = CopyWork(4 * n, byOffset);
        EXPECT_EQ(small.percents, static_cast<size_t>(n + 2));  // one report per line
        EXPECT_EQ(large.percents, static_cast<size_t>(4 * n + 2));
        ExpectLinear("host reads", small.reads, large.reads, n);
        ExpectLinear("host seeks", small.seeks, large.seeks, n);
        // A few host calls per line at most, whatever n is.
        EXPECT_LE(large.reads + large.seeks, 3L * (4 * n)) << large.reads << " reads, " << large.seeks << " seeks";
        // Short lines need no line buffer growth at all.
        EXPECT_EQ(small.requests, 0);
        EXPECT_EQ(large.requests, 0);
        EXPECT_LE(large.written, 4 * small.written + 64);
    }
}

}  // namespace
