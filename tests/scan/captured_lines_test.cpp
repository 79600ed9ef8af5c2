// Captured lines through the entry points, as a host lists a mailbox: the
// Subject, From, Date and separator lines keep at most
// MBOX_CAPTURED_LINE_MAX bytes whatever their length, and the cost of a
// listing follows the size of the mailbox for every shape of line that can
// grow (folds, encoded words, long separator lines): host reads, bytes
// delivered, heap requests and characters emitted are counted at n and 4n.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mboxfilter/mboxfilter.h"
#include "test_heap.h"
#include "test_host.h"

namespace {

const std::string kSeparator = "From ann@example.org Mon Jan  1 10:00:00 2001\n";
const std::string kNext = "From bob@example.org Tue Jan  2 10:00:00 2001\nSubject: next\n\nb\n";

std::string Text(const std::vector<uint32_t> &chars) {
    std::string out;
    for (uint32_t c : chars) out += c < 0x100 ? static_cast<char>(c) : '?';
    return out;
}

struct Cost {
    long reads = 0;
    long long bytesDelivered = 0;
    long heapRequests = 0;
    unsigned long long largestRequest = 0;
    long chars = 0;
    size_t rows = 0;
    std::unique_ptr<testhost::Session> session;  // what the host saw
};

Cost List(const std::string &mailbox) {
    auto last = std::make_unique<testhost::Session>(mailbox);
    testheap::Reset();
    EXPECT_TRUE(last->List());
    Cost c;
    for (const testhost::IoCall &call : last->host.calls) {
        if (call.name != "read") continue;
        ++c.reads;
        if (call.b > 0) c.bytesDelivered += call.b;
    }
    c.heapRequests = testheap::Requests();
    c.largestRequest = testheap::LargestRequest();
    c.chars = last->out.Count(MBOX_RTN_CHAR);
    c.rows = last->out.Rows().size();
    c.session = std::move(last);
    return c;
}

// What the row shows of a captured line: its text less the header name.
std::string Kept(const std::string &line, size_t nameLength) {
    return line.substr(nameLength, MBOX_CAPTURED_LINE_MAX - nameLength);
}

TEST(CapturedLines, LongLinesKeepTheirFirstBytesAndMemoryStaysBounded) {
    unsigned long long largest[2] = {0, 0};
    const size_t sizes[2] = {200000, 800000};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(sizes[k]);
        // A Subject folded into long pieces, a long From line, and a
        // separator line with a long tail.
        std::string subject = "Subject: ";
        for (size_t i = 0; subject.size() < sizes[k]; ++i) subject += std::string(997, 'a' + i % 26) + "  \n\t ";
        subject += "end";
        std::string unfolded = "Subject: ";
        for (size_t i = 0; unfolded.size() < sizes[k]; ++i) unfolded += std::string(997, 'a' + i % 26) + " ";
        unfolded += "end";
        std::string from = "From: " + std::string(sizes[k], 'f');
        std::string separator = "From ann@example.org Mon Jan  1 10:00:00 2001 " + std::string(sizes[k], 't') + "\n";
        std::string mailbox = separator + subject + "\n" + from + "\nDate: today\n\nbody\n\n" + kNext;

        Cost c = List(mailbox);
        testhost::Session *s = c.session.get();
        ASSERT_EQ(c.rows, 2u);
        std::vector<testhost::Row> rows = s->out.Rows();
        EXPECT_EQ(Text(rows[0].subject), Kept(unfolded, 9));
        EXPECT_EQ(Text(rows[0].sender), Kept(from, 6));
        EXPECT_EQ(Text(rows[0].date), "today");
        EXPECT_EQ(Text(rows[1].subject), "next");  // the rest of each line was passed over
        EXPECT_EQ(s->out.Count(MBOX_RTN_ERROR), 0);
        // Buffers grow to the bound at most (a separator split may add one
        // growth step of 256 bytes to it), never to the line.
        EXPECT_LE(c.largestRequest, MBOX_CAPTURED_LINE_MAX + 256u);
        largest[k] = c.largestRequest;
    }
    EXPECT_EQ(largest[0], largest[1]);
}

TEST(CapturedLines, ALineOfExactlyTheBoundIsKeptWhole) {
    for (size_t extra : {0, 1}) {
        std::string subject = "Subject: " + std::string(MBOX_CAPTURED_LINE_MAX - 9 + extra, 's');
        Cost c = List(kSeparator + subject + "\n\nbody\n");
        std::vector<testhost::Row> rows = c.session->out.Rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].subject.size(), MBOX_CAPTURED_LINE_MAX - 9) << extra;
    }
}

struct Shape {
    const char *name;
    std::string (*build)(int n);
};

const Shape kShapes[] = {
    {"continuation lines",
     [](int n) {
         std::string m = kSeparator + "Subject: a";
         for (int i = 0; i < n; ++i) m += "\n b";
         return m + "\n\nbody\n\n" + kNext;
     }},
    {"folded encoded words",
     [](int n) {
         std::string m = kSeparator + "Subject: =?utf-8?q?a?=";
         for (int i = 0; i < n; ++i) m += "\n =?utf-8?q?b?=";
         return m + "\n\nbody\n\n" + kNext;
     }},
    {"encoded words in one line",
     [](int n) {
         // Kept below the bound at 4n, so that every word is decoded.
         std::string m = kSeparator + "Subject:";
         for (int i = 0; i < n / 16; ++i) m += " =?utf-8?B?w6k=?=";
         return m + "\n\nbody\n\n" + kNext;
     }},
    {"separator-line length",
     [](int n) { return "From ann@example.org Mon Jan  1 10:00:00 2001 " + std::string(3 * n, 't') + "\n\nbody\n\n" + kNext; }},
    {"folded separator line",
     [](int n) {
         std::string m = "From ann@example.org Mon Jan  1 10:00:00 2001";
         for (int i = 0; i < n; ++i) m += "\n x";
         return m + "\nSubject: s\n\nbody\n\n" + kNext;
     }},
};

TEST(CapturedLines, ListingCostGrowsLinearlyWithEveryGrowingLine) {
    for (const Shape &shape : kShapes) {
        SCOPED_TRACE(shape.name);
        Cost small = List(shape.build(5000));
        Cost large = List(shape.build(20000));
        EXPECT_EQ(small.rows, 2u);
        EXPECT_EQ(large.rows, 2u);
        // Every byte is delivered at most twice (measured, then read again).
        EXPECT_LE(large.bytesDelivered, 4 * small.bytesDelivered + 4096);
        EXPECT_LE(large.bytesDelivered, 2 * static_cast<long long>(shape.build(20000).size()) + 4096);
        EXPECT_LE(large.reads, 4 * small.reads + 4);
        // The few buffer growths do not multiply with the line.
        EXPECT_LE(large.heapRequests, 4 * small.heapRequests + 8);
        EXPECT_LE(large.chars, 4 * small.chars + 64);
    }
}

}  // namespace
