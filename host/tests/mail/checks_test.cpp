// The host's own reading of a mailbox: the separator rule it explains
// warnings with, compressed signatures, and a row's date completed from
// the whole separator line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "mail/checks.h"
#include "mail/dates.h"
#include "system/sys.h"

namespace {

using host::SeparatorVerdict;

// The flag dash selects between two rules for the sender. With false, a line needs an address-like
// sender, something after it and a colon in that rest; with true, the only sender accepted here is
// a lone hyphen, so the alice line that passes under false becomes NotDashSender.
TEST(SeparatorRule, AsTheFilterJudgesALine) {
    struct Case {
        const char *line;
        bool dash;
        SeparatorVerdict verdict;
    };
    // Under the ordinary rule a hyphen can stand in for the at-sign: MAILER-DAEMON and the long
    // sender with a hyphen are accepted, while the dotted name of similar length without one is
    // NoAtSign. A second space after From gives EmptySender, not a skipped blank.
    const Case kCases[] = {
        {"From alice@example.org Mon Jan  1 00:00:00 2024", false, SeparatorVerdict::Accepted},
        {"fROM alice@example.org Mon Jan  1 00:00:00 2024", false, SeparatorVerdict::Accepted},
        {"From MAILER-DAEMON Mon Jan  1 00:00:00 2024", false, SeparatorVerdict::Accepted},
        {"From a-b@c-d Mon Jan  1 00:00:00 2024", false, SeparatorVerdict::Accepted},
        {"From user at example.org  Mon Jan 12 10:30:00 2009", false, SeparatorVerdict::NoAtSign},
        {"From a@b@c Mon Jan  1 00:00:00 2024", false, SeparatorVerdict::TwoAtSigns},
        {"From  alice@example.org Mon Jan  1 00:00:00 2024", false, SeparatorVerdict::EmptySender},
        {"From 1844347792267117879@xxx", false, SeparatorVerdict::NothingAfterSender},
        {"From alice@example.org Mon Jan  1 2024", false, SeparatorVerdict::NoColon},
        {"Fromage alice@example.org 10:00", false, SeparatorVerdict::NotFrom},
        {">From alice@example.org Mon Jan  1 00:00:00 2024", false, SeparatorVerdict::NotFrom},
        {"From - Mon Jan  1 00:00:00 2024", true, SeparatorVerdict::Accepted},
        {"From alice@example.org Mon Jan  1 00:00:00 2024", true, SeparatorVerdict::NotDashSender},
        {"From -a-b Mon Jan  1 00:00:00 2024", true, SeparatorVerdict::NotDashSender},
        // Senders and dates longer than the searches' 16-byte steps.
        {"From a.very.long.list-bounces@lists.example.org Mon Jan  1 00:00:00 2024", false, SeparatorVerdict::Accepted},
        {"From a.very.long.list-bounces.name@lists@example.org Mon Jan  1 00:00:00 2024", false,
         SeparatorVerdict::TwoAtSigns},
        {"From a.very.long.list.bounces.name.at.lists.example.org Mon Jan  1 00:00:00 2024", false,
         SeparatorVerdict::NoAtSign},
        {"From a.very.long-sender.without.at.sign Mon Jan  1 00:00:00 2024", false, SeparatorVerdict::Accepted},
        {"From alice@example.org Monday the first of January in the year 2024", false, SeparatorVerdict::NoColon},
        {"From a.very.long.list-bounces@lists.example.org", false, SeparatorVerdict::NothingAfterSender},
    };
    // The verdicts are compared as integers, so a failure shows two numbers, and the line streamed
    // after them tells which row it was.
    for (const Case &c : kCases)
        EXPECT_EQ(static_cast<int>(host::JudgeSeparator(c.line, c.dash)), static_cast<int>(c.verdict)) << c.line;
}

TEST(Compression, SignaturesOfTheCommonFormats) {
    struct Case {
        const char *bytes;
        // The length is given because a signature may hold zero bytes, as xz does here; strlen
        // would stop short of its seven bytes.
        size_t size;
        const char *name;
    };
    // The last three rows must give an empty name: ordinary text, a single byte that begins both
    // gzip and compress, and BZh followed by a letter instead of a digit. The xz literal is split
    // after \xfd because the 7 would otherwise be read as part of the hex escape.
    const Case kCases[] = {
        {"\x1f\x8b\x08\x00", 4, "gzip"},   {"BZh91AY", 7, "bzip2"},         {"\xfd" "7zXZ\0\0", 7, "xz"},
        {"\x28\xb5\x2f\xfd", 4, "zstd"},   {"PK\x03\x04", 4, "zip"},         {"\x1f\x9d\x90", 3, "compress"},
        {"From a@b x:", 11, ""},           {"\x1f", 1, ""},                  {"BZhx", 4, ""},
    };
    for (const Case &c : kCases)
        EXPECT_EQ(host::CompressionOf(reinterpret_cast<const unsigned char *>(c.bytes), c.size), c.name)
            << c.name;
}

// Gives each test one mailbox file of its own. A test calls Write before it opens path_, and may
// call it again to replace the contents.
class TempMailbox : public ::testing::Test {
protected:
    // Binary mode keeps CR and LF as given on Windows too. The stream is a temporary, so the file
    // is flushed and closed when the statement ends, before a test opens it for reading.
    void Write(const std::string &bytes) {
        // One file per test: ctest runs the tests side by side.
        path_ = ::testing::TempDir() + "checks_test_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".mbox";
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    // Runs even when an ASSERT has ended the test body early, so the file doesn't stay behind.
    void TearDown() override { std::remove(path_.c_str()); }
    std::string path_;
};

TEST_F(TempMailbox, RowDatesReadTheWholeSeparatorLine) {
    const std::string first = "From a@b Mon Jan 12 10:30 MET 2009\r\n";  // 25 date bytes, cut to 24 in the row
    const std::string second = "From a@b Fri Feb 22 23:00:00 2008 +0200\n";
    Write(first + "Subject: x\r\n\r\nbody\r\n\r\n" + second + "\n");
    host::MailboxPeek peek;
    ASSERT_TRUE(peek.Open(path_));
    // The offset passed is that of the first byte after the separator line, here 36, and the line
    // is found by reading backwards from there.
    EXPECT_EQ(host::SeparatorDateBefore(peek, static_cast<int64_t>(first.size())), "Mon Jan 12 10:30 MET 2009");

    host::MessageRow row;
    row.offset = static_cast<int64_t>(first.size());
    row.date = "Mon Jan 12 10:30 MET 200";
    host::ReadRowDate(&row, &peek);
    ASSERT_TRUE(row.hasTime);
    // MET is one hour ahead of UTC, so 10:30 becomes 09:30; the year comes from the file, as the
    // row's own text ends in 200.
    EXPECT_EQ(host::dates::FormatIso(row.time), "2009-01-12T09:30:00Z");

    // The 22 bytes are the first message after its separator: 12 for the subject line, 2 for the
    // blank line, 6 for the body and 2 for the blank line that ends it.
    row.offset = static_cast<int64_t>(first.size() + 22 + second.size());
    row.date = "Fri Feb 22 23:00:00 2008";  // the zone lies beyond the 24 bytes
    host::ReadRowDate(&row, &peek);
    EXPECT_EQ(host::dates::FormatIso(row.time), "2008-02-22T21:00:00Z");

    // A Date header of 24 bytes that is not the separator's: read alone.
    row.date = "Fri, 1 Feb 2008 10:00:00";
    // The offset still points behind the separator of 22 February, whose date doesn't begin with
    // this text, so its +0200 must not be applied and 10:00 stays 10:00.
    host::ReadRowDate(&row, &peek);
    EXPECT_EQ(host::dates::FormatIso(row.time), "2008-02-01T10:00:00Z");
    row.date = "no date here, just words";
    host::ReadRowDate(&row, &peek);
    // The same row had a time before, so this also shows that ReadRowDate clears hasTime when it
    // finds no date.
    EXPECT_FALSE(row.hasTime);
}

std::string WithEnds(const std::string &text, const std::string &end) {
    std::string out;
    for (char c : text) out += c == '\n' ? end : std::string(1, c);
    return out;
}

TEST_F(TempMailbox, LookAlikesAreCountedPerMessageWithTheirReasons) {
    // The same with every kind of line end; a long line crosses no rule.
    for (const std::string end : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(end == "\n" ? "LF" : end == "\r" ? "CR" : "CR LF");
        const std::string sep0 = WithEnds("From a@example.org Mon Jan  1 00:00:00 2024\n", end);
        const std::string body0 = WithEnds("Subject: one\n\nFrom what I hear, it is fine.\n\n" +
                                               std::string(3000000, 'x') + "\n\n"
                                               "From user at example.org  Mon Jan 12 10:30:00 2009\n"
                                               "text\nFrom b@example.org Tue Jan  2 00:00:00 2024\n\n",
                                           end);
        const std::string sep1 = WithEnds("From c@example.org Wed Jan  3 00:00:00 2024\n", end);
        const std::string body1 = WithEnds("Subject: two\n\nFrom d@example.org\nfROM e@example.org\n", end);
        Write(sep0 + body0 + sep1 + body1);
        host::MailboxPeek peek;
        ASSERT_TRUE(peek.Open(path_));
        const std::string all = sep0 + body0 + sep1 + body1;
        const int64_t start0 = static_cast<int64_t>(sep0.size());
        // Like start0, this is the offset just past a separator line, which is where a message is
        // reported to begin.
        const int64_t start1 = static_cast<int64_t>(sep0.size() + body0.size() + sep1.size());
        // The bytes as a filter reads them: in blocks (of 64 KB, or of a
        // few bytes, so that every line end and line start falls across
        // blocks somewhere), a row told once its block is read, a block
        // read again, and a stretch skipped (read by the check itself).
        for (size_t kRead : {size_t{65536}, size_t{7}, size_t{1}}) {
            SCOPED_TRACE("blocks of " + std::to_string(kRead));
            // Each call builds a new scan over the same bytes, so the counts of one run can't leak
            // into the next.
            auto scan = [&](size_t maxMessages) {
                host::LookAlikeScan s(peek, maxMessages);
                bool told0 = false, told1 = false;
                for (size_t at = 0; at < all.size(); at += kRead) {
                    if (at == 3 * kRead) continue;  // skipped
                    size_t n = std::min(kRead, all.size() - at);
                    s.Observe(static_cast<int64_t>(at), all.data() + at, n);
                    // Hands over the first two blocks once more in one piece; lines already judged
                    // must not be counted twice.
                    if (at == kRead) s.Observe(0, all.data(), 2 * kRead);  // read again
                    int64_t end = static_cast<int64_t>(at + n);
                    // The comparison is strict, so a row is told only once the first byte after
                    // its separator has been observed. With LF ends start0 is 44, and in blocks of
                    // one byte it is told when end reaches 45.
                    if (!told0 && start0 < end) s.MessageStart(start0, 0), told0 = true;
                    if (!told1 && start1 < end) s.MessageStart(start1, 1), told1 = true;
                }
                return s.Finish("box");
            };
            // The limit of 10 exceeds the two messages, so each has a warning of its own.
            auto warnings = scan(10);
            ASSERT_EQ(warnings.size(), 2u);
            EXPECT_NE(warnings[0].find("message 0 holds 2 lines"), std::string::npos) << warnings[0];
            EXPECT_NE(warnings[0].find("no at-sign"), std::string::npos) << warnings[0];
            EXPECT_NE(warnings[0].find("not after a blank line: 1"), std::string::npos) << warnings[0];
            EXPECT_NE(warnings[1].find("message 1 holds 2 lines"), std::string::npos) << warnings[1];
            // Both lines stop after the address, and fROM counts like From.
            EXPECT_NE(warnings[1].find("no date: 2"), std::string::npos) << warnings[1];

            // Beyond the messages shown, one line sums up the rest.
            warnings = scan(1);
            // With a limit of 1, message 0 keeps its warning and the second entry stands for
            // message 1 with its 2 lines.
            ASSERT_EQ(warnings.size(), 2u);
            EXPECT_NE(warnings[1].find("1 more messages hold 2 such lines"), std::string::npos) << warnings[1];
        }

        // Every line taken as a separator: nothing to say.
        EXPECT_TRUE(host::StartWarning(peek, "box").empty());
    }
}

TEST_F(TempMailbox, ASeparatorLineAtTheEndIsNoLookAlike) {
    // The filter takes a last "From " line ended by a CR or by nothing for
    // a separator line without reading on, so its row comes before the
    // check has judged the line; a line it did not take is still counted.
    for (const std::string last : {"From z@example.org Fri Jan  5 00:00:00 2024\r",
                                   "From z@example.org Fri Jan  5 00:00:00 2024"}) {
        // The head ends in a blank line, so the last line is a well-formed separator in the right
        // place and only the reported row decides whether it counts.
        const std::string head = "From a@example.org Mon Jan  1 00:00:00 2024\nSubject: a\n\nbody\n\n";
        const std::string all = head + last;
        Write(all);
        host::MailboxPeek peek;
        ASSERT_TRUE(peek.Open(path_));
        for (bool taken : {true, false}) {
            host::LookAlikeScan s(peek);
            s.MessageStart(static_cast<int64_t>(head.find("Subject")), 0);
            s.Observe(0, all.data(), all.size());
            // A message begun by the last line has no bytes, so its start equals the file's size.
            if (taken) s.MessageStart(static_cast<int64_t>(all.size()), 1);
            auto warnings = s.Finish("box");
            if (taken) {
                // The streamed warnings[0] is evaluated only if the expectation fails, which is
                // when the vector has an element.
                EXPECT_TRUE(warnings.empty()) << warnings[0];
            } else {
                ASSERT_EQ(warnings.size(), 1u);
                EXPECT_NE(warnings[0].find("message 0 holds 1 line"), std::string::npos) << warnings[0];
            }
        }
    }
}

TEST_F(TempMailbox, ReadsLeaveTheSharedInputWhereItWas) {
    Write("From a@b Mon Jan  1 00:00:00 2024\nSubject: x\n\nbody\n");
    host::sys::InputFile in;
    std::string error;
    ASSERT_TRUE(in.Open(path_, &error)) << error;
    // Position 40 lies inside the subject line, away from both reads below, so a position left
    // changed would show.
    ASSERT_EQ(in.io.seek64(&in.io, MBOX_SEEK_SET, 40), 0);
    host::MailboxPeek peek;
    peek.Attach(&in);
    // The ninth byte stays zero and ends the string for the comparison after eight bytes are read.
    char buf[9] = {};
    EXPECT_EQ(peek.ReadAt(5, buf, 8), 8u);
    EXPECT_STREQ(buf, "a@b Mon ");
    EXPECT_EQ(peek.ReadAt(1000, buf, 8), 0u);  // beyond the end
    int64_t at = -1;
    ASSERT_EQ(in.io.tell64(&in.io, &at), 0);
    EXPECT_EQ(at, 40);
    // Reading past the end returns 0 bytes but must not mark the shared input as failed.
    EXPECT_FALSE(in.ReadFailed());
}

TEST_F(TempMailbox, StartOfTheFile) {
    // The explicit length keeps the zero byte, at which a plain literal would end.
    Write(std::string("\x1f\x8b\x08\x00rest", 8));
    host::MailboxPeek peek;
    ASSERT_TRUE(peek.Open(path_));
    EXPECT_NE(host::StartWarning(peek, "box").find("gzip-compressed"), std::string::npos);
    // With the third argument true, the same compressed file gives no warning.
    EXPECT_EQ(host::StartWarning(peek, "box", true), "");
    Write("Return-Path: <a@b>\nSubject: x\n\nbody\n");
    // The same peek is opened again after each Write, and the warning must follow the new
    // contents.
    ASSERT_TRUE(peek.Open(path_));
    EXPECT_NE(host::StartWarning(peek, "box").find("may not be a mailbox"), std::string::npos);
    Write("From user at example.org  Mon Jan 12 10:30:00 2009\n\nbody\n");
    ASSERT_TRUE(peek.Open(path_));
    EXPECT_NE(host::StartWarning(peek, "box").find("no at-sign"), std::string::npos);
    // An empty file opens successfully and gives no warning, unlike text that lacks a From line.
    Write("");
    ASSERT_TRUE(peek.Open(path_));
    EXPECT_EQ(host::StartWarning(peek, "box"), "");
}

}  // namespace
