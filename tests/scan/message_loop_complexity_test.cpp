// The message loop's cost grows linearly with the input, for each shape of
// input that can grow: the number of messages, header lines per message,
// and Content-Length values (right, stale and huge).  Each shape is built
// in memory at n and at 4n and the work is counted, never timed: heap
// requests and the bytes that resizes move (the test heap moves every
// block it resizes, as the Windows heap does with large ones), host reads
// and seeks.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/proc.h"
#include "test_heap.h"
#include "test_host.h"

namespace {

struct Work {
    long requests = 0;
    long long copied = 0;
    long reads = 0;
    long seeks = 0;
    size_t rows = 0;
};

Work ListingWork(const std::string &mailbox) {
    testhost::Session s(mailbox);
    Work w;
    if (!s.Up()) return w;
    s.Open();
    s.Section();
    testheap::Reset();
    s.host.ClearCalls();
    s.ReadAll();
    w.requests = testheap::Requests();
    w.copied = testheap::BytesCopied();
    w.reads = s.host.Count("read");
    w.seeks = s.host.Count("seek64") + s.host.Count("seek");
    w.rows = s.out.Rows().size();
    return w;
}

// Four times the input may cost four times the work and somewhat more
// (where the reader's block boundaries fall decides a few refills and
// seeks, a growth step may fall on one side), never the sixteen times of a
// quadratic cost.  The slack of one per hundred units covers work that is
// nearly absent at n.
void ExpectLinear(const char *what, long long atN, long long at4N, int n) {
    EXPECT_LE(at4N, atN * 6 + 4 * n / 100 + 8) << what << ": " << atN << " at n, " << at4N << " at 4n";
}

struct Shape {
    const char *name;
    std::function<std::string(int)> build;  // the mailbox for size n
    std::function<size_t(int)> rows;        // the rows it must list
};

class LoopComplexity : public ::testing::TestWithParam<Shape> {};

void PrintTo(const Shape &s, std::ostream *os) { *os << s.name; }

std::string Sep(int i) { return "From u" + std::to_string(i) + "@x.org Mon Jan  1 10:00:00 2001\n"; }

TEST_P(LoopComplexity, WorkGrowsLinearly) {
    const Shape &shape = GetParam();
    const int n = 2000;
    Work small = ListingWork(shape.build(n));
    Work large = ListingWork(shape.build(4 * n));
    ASSERT_EQ(small.rows, shape.rows(n));
    ASSERT_EQ(large.rows, shape.rows(4 * n));
    ExpectLinear("heap requests", small.requests, large.requests, n);
    ExpectLinear("host reads", small.reads, large.reads, n);
    ExpectLinear("host seeks", small.seeks, large.seeks, n);
    // Geometric growth moves at most a few entries' worth of bytes per
    // message over the whole scan, at n as at 4n; a fixed step of 25
    // entries would move n * n / 50 entries.
    EXPECT_LE(small.copied, 64LL * static_cast<long long>(shape.rows(n)) + 4096) << "bytes moved at n";
    EXPECT_LE(large.copied, 64LL * static_cast<long long>(shape.rows(4 * n)) + 4096) << "bytes moved at 4n";
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, LoopComplexity,
    ::testing::Values(
        // Many tiny messages: the index grows with them.
        Shape{"messages",
              [](int n) {
                  std::string m;
                  for (int i = 0; i < n; ++i) m += Sep(i) + "\nb\n\n";
                  return m;
              },
              [](int n) { return static_cast<size_t>(n); }},
        // One message with n header lines of every recognised kind.
        Shape{"headerLinesPerMessage",
              [](int n) {
                  std::string m = Sep(0);
                  const char *lines[] = {"Subject: s\n", "From: f <f@x>\n", "Date: d\n", "Content-Length: 3\n",
                                         "X-Other: o\n", "Received: by x\n  folded on\n"};
                  for (int i = 0; i < n; ++i) m += lines[i % 6];
                  return m + "\nb\n";
              },
              [](int) { return size_t{1}; }},
        // Content-Length values that are right: every jump is taken.
        Shape{"contentLengthRight",
              [](int n) {
                  std::string m;
                  for (int i = 0; i < n; ++i) m += Sep(i) + "Content-Length: 14\n\nFrom x@y 1:00\n\n";
                  return m;
              },
              [](int n) { return static_cast<size_t>(n); }},
        // Stale values that land inside the next message: none is taken.
        Shape{"contentLengthStale",
              [](int n) {
                  std::string m;
                  for (int i = 0; i < n; ++i) m += Sep(i) + "Content-Length: 30\n\nbody\n\n";
                  return m;
              },
              [](int n) { return static_cast<size_t>(n); }},
        // The largest value in every message: past the end, never taken.
        Shape{"contentLengthHuge",
              [](int n) {
                  std::string m;
                  for (int i = 0; i < n; ++i) m += Sep(i) + "Content-Length: 4294967295\n\nbody\n\n";
                  return m;
              },
              [](int n) { return static_cast<size_t>(n); }}),
    [](const ::testing::TestParamInfo<Shape> &info) { return std::string(info.param.name); });

}  // namespace
