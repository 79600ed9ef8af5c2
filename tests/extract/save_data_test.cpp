// Saving the reading position between rows and scanning on from restored
// save data, with extractions in between as a host makes them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extract_support.h"
#include "core/proc.h"
#include "test_host.h"

namespace {

const std::string kMailbox =
    "From alice@example.org Mon Jan  1 10:00:00 2024\n"
    "Subject: first\n"
    "\n"
    "one\n"
    "\n"
    "From bob@example.org Tue Jan  2 10:00:00 2024\n"
    "From: Bob <bob@example.org>\n"
    "Subject: =?iso-8859-1?q?second_=E9?=\n"
    "\n"
    ">From the body\n"
    "\n"
    "From carol@example.org Wed Jan  3 10:00:00 2024\n"
    "Date: Wed, 3 Jan 2024 10:00:00 +0000\n"
    "\n"
    "three\n"
    "\n"
    "From dave@example.org Thu Jan  4 10:00:00 2024\n"
    "Subject: fourth\n"
    "Content-Length: 5\n"
    "\n"
    "four\n"
    "\n"
    "From erin@example.org Fri Jan  5 10:00:00 2024\n"
    "Subject: fifth\n"
    "\n"
    "five\n";

struct SaveData {
    uint32_t words[4];
};

SaveData Save(testhost::Session &s) {
    SaveData d;
    s.api.streamTell(s.handle, s.proc);
    s.api.getData(d.words, s.proc);
    return d;
}

void Restore(testhost::Session &s, const SaveData &d) {
    s.api.setData(d.words, s.proc);
    s.api.streamSeek(s.handle, s.proc);
}

// The output routine calls from the call after `from` on.
std::string TraceFrom(const testhost::Recorder &out, size_t from) {
    std::string trace;
    for (size_t i = from; i < out.calls.size(); ++i) trace += testhost::FormatCall(out.calls[i]) + "\n";
    return trace;
}

// An uninterrupted listing: its calls, and where the calls after the
// section announcement and after each row begin.
struct Reference {
    std::vector<testhost::OutputCall> calls;
    std::vector<size_t> after;  // after[0]: the section; after[i]: row i
    std::string TraceFromCall(size_t first) const {
        std::string trace;
        for (size_t i = first; i < calls.size(); ++i) trace += testhost::FormatCall(calls[i]) + "\n";
        return trace;
    }
    std::string TraceAfter(size_t rows) const { return TraceFromCall(after[rows]); }
};

Reference ListInOneGo() {
    testhost::Session s(kMailbox);
    Reference ref;
    EXPECT_TRUE(s.Up());
    s.Open();
    s.Section();
    ref.after.push_back(s.out.calls.size());
    s.ReadAll();
    ref.calls = s.out.calls;
    for (size_t i = 0; i < ref.calls.size(); ++i) {
        const auto &c = ref.calls[i];
        if (c.id == MBOX_RTN_END && c.args[0] == MBOX_END_ROW) ref.after.push_back(i + 1);
    }
    return ref;
}

class SavePoint : public ::testing::TestWithParam<size_t> {};

// Rows answered with 1 come one per VwStreamRead.  After `rows` of them
// the host saves; reading on, and later restoring and reading on again,
// both give exactly the calls that followed that point in one go.
TEST_P(SavePoint, RestoredScanRepeatsWhatFollowed) {
    const size_t rows = GetParam();
    const Reference ref = ListInOneGo();
    ASSERT_EQ(ref.after.size(), 6u);

    testhost::Session s(kMailbox);
    s.out.rowAnswer = [](const testhost::Recorder &) { return 1u; };
    ASSERT_TRUE(s.Up());
    ASSERT_EQ(s.Open(), 0);
    ASSERT_EQ(s.Section(), 0);
    for (size_t i = 0; i < rows; ++i) ASSERT_FALSE(s.ReadOnce());
    ASSERT_EQ(s.out.calls.size(), ref.after[rows]);
    const SaveData saved = Save(s);
    EXPECT_EQ(saved.words[2], rows);  // messageCount
    const std::string expected = ref.TraceAfter(rows);

    const size_t mark = s.out.calls.size();
    s.ReadAll();
    EXPECT_EQ(TraceFrom(s.out, mark), expected);
    const std::vector<MessageEntry> index(s.proc->index, s.proc->index + s.proc->messageCount);

    // Back to the saved point: the same calls again, the index rewritten
    // in the same places.
    Restore(s, saved);
    s.out.Clear();
    s.ReadAll();
    EXPECT_EQ(s.out.Trace(), expected);
    ASSERT_EQ(s.proc->messageCount, 5u);
    for (size_t i = 0; i < index.size(); ++i) {
        EXPECT_EQ(s.proc->index[i].start, index[i].start) << i;
        EXPECT_EQ(s.proc->index[i].end, index[i].end) << i;
    }
    // Every message is still extracted as the mailbox holds it.
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(s.ExtractMessage(i).bytes, extracttest::ExpectedByNumber(kMailbox, index[i].start, index[i].end));
}

INSTANTIATE_TEST_SUITE_P(AfterRows, SavePoint, ::testing::Values(0, 1, 2, 4));

// A host that extracts between two VwStreamRead calls puts the reader back
// with VwStreamTell and VwStreamSeek; the listing goes on as if nothing
// had happened.
TEST(SaveAroundExtraction, ListingContinuesUnchanged) {
    const Reference ref = ListInOneGo();
    testhost::Session s(kMailbox);
    s.out.rowAnswer = [](const testhost::Recorder &) { return 1u; };
    ASSERT_TRUE(s.Up());
    s.Open();
    s.Section();
    int reads = 0;
    while (!s.ReadOnce() && reads++ < 20) {
        const SaveData saved = Save(s);
        const size_t mark = s.out.calls.size();
        // The message just listed, by number and by the offset of its mark.
        const uint32_t last = s.proc->messageCount - 1;
        const MessageEntry entry = s.proc->index[last];
        EXPECT_EQ(s.ExtractMessage(last).bytes, extracttest::ExpectedByNumber(kMailbox, entry.start, entry.end));
        EXPECT_EQ(s.ExtractOffset(s.out.Rows().back().start).bytes,
                  extracttest::ExpectedByOffset(kMailbox, entry.start, false));
        EXPECT_EQ(s.out.calls.size(), mark);  // extraction calls no output routine
        Restore(s, saved);
    }
    EXPECT_EQ(s.out.Rows().size(), 5u);
    EXPECT_EQ(s.out.Trace(), ref.TraceFromCall(0));
}

// Save data restored before extraction: a message number is held only when
// it is below both the restored messageCount and the entries this scan
// wrote.  Larger counts come from another instance or an earlier opening;
// smaller ones from a rewind.
TEST(RestoredCount, ExtractionStaysInsideTheIndex) {
    struct Case {
        uint32_t savedCount, number;
        bool held;
    } cases[] = {
        {5, 4, true},       {4000, 4, true},     {4000, 5, false}, {4000, 24, false},
        {4000, 25, false},  {4000, 3999, false}, {2, 1, true},     {2, 2, false},
    };
    testhost::Session s(kMailbox);
    ASSERT_TRUE(s.List());
    ASSERT_EQ(s.proc->messageCount, 5u);
    const std::vector<MessageEntry> index(s.proc->index, s.proc->index + 5);
    for (const Case &c : cases) {
        const SaveData restored = {{0, 0, c.savedCount, 99}};
        Restore(s, restored);
        auto got = s.ExtractMessage(c.number);
        if (c.held) {
            EXPECT_EQ(got.result, 0) << c.savedCount << " " << c.number;
            EXPECT_EQ(got.bytes, extracttest::ExpectedByNumber(kMailbox, index[c.number].start, index[c.number].end));
        } else {
            EXPECT_EQ(got.result, MBOX_STATUS_NO_SUCH_MESSAGE) << c.savedCount << " " << c.number;
            EXPECT_EQ(got.status, MBOX_SPECIAL_STATUS_RANGE) << c.savedCount << " " << c.number;
            EXPECT_TRUE(got.bytes.empty());
        }
    }
    // Closed, the instance holds no index: no message, whatever the count.
    s.Close();
    const SaveData restored = {{0, 0, 5, 0}};
    s.api.setData(restored.words, s.proc);
    auto got = s.ExtractMessage(0);
    EXPECT_EQ(got.result, MBOX_STATUS_NO_SUCH_MESSAGE);
    EXPECT_EQ(got.status, MBOX_SPECIAL_STATUS_RANGE);
}

}  // namespace
