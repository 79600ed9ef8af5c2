// Refused heap requests during a scan: each one is reported through routine
// 20 with 461 where it happens, the scan still ends, every message is still
// shown with its true start offset, nothing is touched through a missing
// block, and VwStreamClose gives everything back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/proc.h"
#include "message_loop_listing.h"
#include "test_heap.h"
#include "test_host.h"

namespace {

using looptest::Text;

// Every kind of growth a scan makes: a separator line over 256 bytes with
// a continuation line, a long sender word and tail, long Subject, From and
// Date lines, and enough messages to grow the index twice.
std::string GrowthMailbox() {
    std::string m;
    for (int i = 0; i < 55; ++i) {
        std::string n = std::to_string(i);
        if (i == 3) {
            m += "From " + std::string(300, 'w') + "@example.org Mon Jan  1 10:00:00 2001 " + std::string(600, 't') +
                 "\n continued\n";
        } else {
            m += "From u" + n + "@example.org Mon Jan  1 10:00:00 2001\n";
        }
        if (i == 7) m += "Subject: " + std::string(500, 's') + "\n";
        else m += "Subject: message " + n + "\n";
        if (i == 11) m += "From: " + std::string(400, 'f') + "\n";
        if (i == 13) m += "Date: " + std::string(300, 'd') + "\n";
        m += "\nbody " + n + "\n\n";
    }
    return m;
}

struct ScanRun {
    looptest::Listing listing;
    long refusals = 0;
    long leftAfterClose = 0;  // blocks still held after VwStreamClose beyond those before the section
};

// Lists the mailbox, refusing the n-th heap request made after the section
// (0: none).
ScanRun ListRefusing(const std::string &mailbox, long n) {
    ScanRun run;
    testhost::Session s(mailbox);
    if (!s.Up()) return run;
    s.Open();
    long before = testheap::LiveBlocks();
    if (s.Section() != 0) return run;
    testheap::Reset();
    testheap::RefuseRequest(n);
    int calls = s.ReadAll(static_cast<int>(mailbox.size()) + 10);
    run.refusals = testheap::Refusals();
    testheap::RefuseRequest(0);
    run.listing = looptest::Capture(s, calls);
    s.Close();
    run.leftAfterClose = testheap::LiveBlocks() - before;
    return run;
}

bool SameRow(const testhost::Row &a, const testhost::Row &b) {
    return a.subject == b.subject && a.sender == b.sender && a.date == b.date && a.start == b.start &&
           a.firstField == b.firstField;
}

// The index holds the clean listing's entries, or, after it was lost, none.
void ExpectIndexPart(const looptest::Listing &got, const looptest::Listing &clean) {
    ASSERT_LE(got.entries.size(), clean.entries.size());
    for (size_t i = 0; i < got.entries.size(); ++i) {
        EXPECT_EQ(got.entries[i].start, clean.entries[i].start) << i;
        EXPECT_EQ(got.entries[i].end, clean.entries[i].end) << i;
    }
}

TEST(ScanHeapRefusal, EachRequestRefusedOnce) {
    const std::string m = GrowthMailbox();
    ScanRun clean = ListRefusing(m, 0);
    ASSERT_TRUE(clean.listing.ended);
    ASSERT_EQ(clean.listing.rows.size(), 55u);
    ASSERT_EQ(clean.listing.errors, 0);
    long n = 1;
    for (;; ++n) {
        SCOPED_TRACE("request " + std::to_string(n));
        ScanRun run = ListRefusing(m, n);
        if (run.refusals == 0) break;
        const looptest::Listing &l = run.listing;
        ASSERT_TRUE(l.ended) << "the scan did not come to the end";
        EXPECT_EQ(l.errors, 1) << "one refusal, one report";
        EXPECT_EQ(l.errorCodes, std::vector<uint32_t>(l.errorCodes.size(), MBOX_ERROR_NO_MEMORY));
        EXPECT_EQ(run.leftAfterClose, 0);
        EXPECT_TRUE(l.faults.empty());
        // Every message is still shown, at its place, with its mark; at most
        // one row lost a field.
        ASSERT_EQ(l.rows.size(), clean.listing.rows.size());
        int differing = 0;
        for (size_t i = 0; i < l.rows.size(); ++i) {
            EXPECT_EQ(l.rows[i].start, clean.listing.rows[i].start) << i;
            if (!SameRow(l.rows[i], clean.listing.rows[i])) ++differing;
        }
        EXPECT_LE(differing, 1);
        EXPECT_EQ(l.messageCount, clean.listing.messageCount);
        ExpectIndexPart(l, clean.listing);
    }
    // The index grows twice, five buffers grow: a scan of this mailbox makes
    // at least seven requests.
    EXPECT_GE(n, 8);
}

TEST(ScanHeapRefusal, EncodedWordsTooEndCleanly) {
    // Decoding blocks are asked for per encoded word; a refused one cuts
    // the field and is not reported, every other one is.
    std::string m;
    for (int i = 0; i < 30; ++i)
        m += "From u@example.org Mon Jan  1 10:00:00 2001\nSubject: =?utf-8?Q?caf=C3=A9?= " + std::to_string(i) +
             "\nFrom: =?iso-8859-1?B?SvZyZw==?= <j@example.org>\n\nb\n\n";
    ScanRun clean = ListRefusing(m, 0);
    ASSERT_EQ(clean.listing.rows.size(), 30u);
    for (long n = 1;; ++n) {
        SCOPED_TRACE("request " + std::to_string(n));
        ScanRun run = ListRefusing(m, n);
        if (run.refusals == 0) break;
        ASSERT_TRUE(run.listing.ended);
        EXPECT_LE(run.listing.errors, 1);
        EXPECT_EQ(run.leftAfterClose, 0);
        ASSERT_EQ(run.listing.rows.size(), 30u);
        for (size_t i = 0; i < 30; ++i) EXPECT_EQ(run.listing.rows[i].start, clean.listing.rows[i].start);
    }
}

// ---- the separator line that cannot be held -------------------------------------

TEST(ScanHeapRefusal, SeparatorLineIsSteppedOverWhenItCannotBeHeld) {
    const std::string first = "From " + std::string(300, 'w') + "@example.org Mon Jan  1 10:00:00 2001\n\tfolded on\n";
    const std::string m = first + "Subject: kept\nDate: Tue, 2 Jan 2001\n\nbody\n\n"
                                  "From bob@example.org Tue Jan  2 11:00:00 2002\nSubject: next\n\nb\n";
    testhost::Session s(m);
    ASSERT_TRUE(s.Up());
    s.Open();
    s.Section();
    testheap::Reset();
    testheap::RefuseRequest(1);  // the first request of the scan grows lineBuf
    EXPECT_TRUE(s.ReadOnce()) << "the whole mailbox in one call, no spin";
    EXPECT_EQ(testheap::Refusals(), 1);
    EXPECT_EQ(s.out.Count(MBOX_RTN_ERROR), 1);
    std::vector<testhost::Row> rows = s.out.Rows();
    ASSERT_EQ(rows.size(), 2u);
    // The message is recorded and shown; the separator line's sender and
    // date, which could not be held, are empty; its headers are intact.
    EXPECT_EQ(rows[0].start, static_cast<int64_t>(first.size()));
    EXPECT_EQ(Text(rows[0].subject), "kept");
    EXPECT_EQ(Text(rows[0].sender), "None");
    EXPECT_EQ(Text(rows[0].date), "Tue, 2 Jan 2001");
    EXPECT_EQ(s.proc->index[0].start, static_cast<int64_t>(first.size()));
    EXPECT_EQ(Text(rows[1].subject), "next");
    EXPECT_EQ(Text(rows[1].sender), "bob@example.org");
    EXPECT_EQ(s.proc->messageCount, 2u);
}

TEST(ScanHeapRefusal, CutSeparatorLineThatCannotBeHeldEndsTheDocument) {
    const std::string m = "From " + std::string(300, 'w') + "@example.org Mon Jan  1 10:00:00 2001";
    testhost::Session s(m);
    ASSERT_TRUE(s.Up());
    s.Open();
    s.Section();
    testheap::Reset();
    testheap::RefuseRequest(1);
    EXPECT_TRUE(s.ReadOnce());
    EXPECT_EQ(s.out.Count(MBOX_RTN_ERROR), 1);
    EXPECT_EQ(s.out.Rows().size(), 0u);
    EXPECT_EQ(s.proc->messageCount, 0u);
}

TEST(ScanHeapRefusal, HeaderLineThatCannotBeHeldShowsNone) {
    const std::string m = "From a@example.org Mon Jan  1 10:00:00 2001\nSubject: " + std::string(400, 's') +
                          "\n continued\nFrom: Ann <a@example.org>\n\nb\n";
    testhost::Session s(m);
    ASSERT_TRUE(s.Up());
    s.Open();
    s.Section();
    testheap::Reset();
    testheap::RefuseRequest(1);  // growing subjectBuf
    EXPECT_TRUE(s.ReadOnce());
    EXPECT_EQ(s.out.Count(MBOX_RTN_ERROR), 1);
    std::vector<testhost::Row> rows = s.out.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Text(rows[0].subject), "None");
    // The folded Subject line was passed over whole: the From line after
    // it is still read.
    EXPECT_EQ(Text(rows[0].sender), "Ann <a@example.org>");
    EXPECT_EQ(s.proc->index[0].end, static_cast<int64_t>(m.size()));
}

// ---- the index ------------------------------------------------------------------

std::string Messages(int n) {
    std::string m;
    for (int i = 0; i < n; ++i) m += "From u" + std::to_string(i) + "@x.org Mon Jan  1 10:00:00 2001\n\nb\n\n";
    return m;
}

TEST(ScanHeapRefusal, LostIndexStillListsEveryMessage) {
    const std::string m = Messages(40);
    ScanRun clean = ListRefusing(m, 0);
    testhost::Session s(m);
    ASSERT_TRUE(s.Up());
    s.Open();
    long before = testheap::LiveBlocks();
    s.Section();
    testheap::Reset();
    testheap::RefuseRequest(1);  // the growth at the 25th entry
    EXPECT_TRUE(s.ReadOnce());
    EXPECT_EQ(s.out.Count(MBOX_RTN_ERROR), 1);
    EXPECT_EQ(s.proc->index, nullptr);
    EXPECT_EQ(s.proc->indexBlock, nullptr);
    EXPECT_EQ(s.proc->entriesRecorded, 0u);
    // Message numbers keep following the rows: no entry is recorded under
    // a number that belongs to another message.
    EXPECT_EQ(s.proc->messageCount, 40u);
    std::vector<testhost::Row> rows = s.out.Rows();
    ASSERT_EQ(rows.size(), 40u);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(SameRow(rows[i], clean.listing.rows[i])) << i;
    // Only the one refused request: the lost index is not asked for again.
    EXPECT_EQ(testheap::Requests(), 1);
    s.Close();
    EXPECT_EQ(testheap::LiveBlocks(), before);
}

TEST(ScanHeapRefusal, IndexMissingFromTheStartIsObtained) {
    // The section could not obtain the index (status 13); a host that
    // reads all the same gets a listing and a working index.
    const std::string m = Messages(3);
    testhost::Session s(m);
    ASSERT_TRUE(s.Up());
    s.Open();
    long before = testheap::LiveBlocks();
    testheap::Reset();
    testheap::RefuseRequest(6);  // five buffers, then the index
    EXPECT_EQ(s.Section(), MBOX_STATUS_NO_MEMORY);
    EXPECT_EQ(s.proc->index, nullptr);
    s.ReadAll();
    EXPECT_TRUE(s.endSeen());
    ASSERT_EQ(s.out.Rows().size(), 3u);
    ASSERT_NE(s.proc->index, nullptr);
    EXPECT_EQ(s.proc->messageCount, 3u);
    EXPECT_EQ(s.proc->entriesRecorded, 3u);
    EXPECT_EQ(s.proc->index[2].start, s.out.Rows()[2].start);
    s.Close();
    EXPECT_EQ(testheap::LiveBlocks(), before);
}

}  // namespace

// ---- a line that does not fit its grown buffer -----------------------------------

// A host read that fails once ends the input early for the line reader that
// meets it; the line measured then is shorter than the line read again after
// the growth.  That second read is still too small: reported, the line is
// passed over, and what fitted is kept.
TEST(ScanLineGrowth, LineLongerOnTheSecondReadIsCutAndPassedOver) {
    const std::string subject = "Subject: " + std::string(400, 's');
    const std::string separator = "From " + std::string(300, 'w') + "@example.org Mon Jan  1 10:00:00 2001";
    const std::string m = separator + "\n" + subject + "\nFrom: Ann <a@example.org>\n\nbody\n\n"
                                                        "From bob@example.org Tue Jan  2 11:00:00 2002\nSubject: next\n\nb\n";
    bool cutSubject = false, cutSeparator = false;
    for (long failing = 0; failing < 40; ++failing) {
        SCOPED_TRACE("failing read " + std::to_string(failing));
        testhost::Session s(m);
        s.host.readLimit = 50;
        s.host.failReadCall = failing;
        ASSERT_TRUE(s.Up());
        s.Open();
        s.Section();
        s.ReadAll(100);
        ASSERT_TRUE(s.endSeen());
        EXPECT_TRUE(s.out.faults.empty());
        EXPECT_LE(s.out.Count(MBOX_RTN_ERROR), 1);
        std::vector<testhost::Row> rows = s.out.Rows();
        if (s.out.Count(MBOX_RTN_ERROR) == 0) continue;  // the failure fell elsewhere
        // The failing read met the separator line or the Subject line while
        // it was first measured.  The scan went on past the cut line to the
        // next message.
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(Text(rows[1].subject), "next");
        EXPECT_EQ(Text(rows[0].sender), "Ann <a@example.org>");
        const std::string shown = Text(rows[0].subject);
        if (shown.size() < 400) {
            if (shown != "None") {
                EXPECT_EQ(subject.compare(9, shown.size(), shown), 0) << "not a prefix: " << shown;
            }
            cutSubject = true;
        } else {
            EXPECT_EQ(shown, subject.substr(9));
            cutSeparator = true;
        }
        EXPECT_EQ(rows[0].start, static_cast<int64_t>(separator.size() + 1));
    }
    // Both lines met the failing read in some run.
    EXPECT_TRUE(cutSubject);
    EXPECT_TRUE(cutSeparator);
}
