// The host's reading of a header block, which tells a missing subject or
// sender from the text "None": the line rules the listing cannot show one
// by one (where the block ends, what is too short to be looked at, what
// cannot be decided from the bytes read so far), and the separator line
// found backwards from a message's start.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "mail/missing.h"

namespace {

// A block counts as decided once its end is certain: an empty line, an accepted separator line, or
// the end of the bytes when toEnd says that nothing follows. Until then a later Subject could
// still replace the one found, because the last one counts.
TEST(HeaderFields, AsTheFilterReadsTheBlock) {
    struct Case {
        const char *name;
        std::string bytes;
        // True when the bytes run to the end of the input, false when they are only what has been
        // read so far.
        bool toEnd;
        bool decided, hasSubject;
        // The length covers the whole unfolded header, name and colon included: "Subject: None" is
        // 8 + 1 + 4 = 13. A folded "Subject: a\n b" is joined with one space and gives 12, while
        // two encoded words of 9 bytes each are joined without one: 9 + 9 + 9 = 27.
        uint64_t subjectLength;
        bool hasFrom;
        uint64_t fromLength;
    };
    // Some rows differ mainly in toEnd. The stray "from" line without a line end after "Subject:
    // later" is a header line when the input ends there (length 14), but undecided when more bytes
    // may turn it into a separator line.
    const Case kCases[] = {
        {"no fields", "X-A: 1\n\nbody\n", true, true, false, 0, false, 0},
        {"subject and from", "Subject: None\nFrom: None\n\n", false, true, true, 13, true, 10},
        {"any case", "SUBJECT: x\nfRoM:\n\n", false, true, true, 10, true, 5},
        {"a blank before the colon is another header", "Subject : None\n\n", false, true, false, 0, false, 0},
        {"the last one counts", "Subject: first one\nSubject:\n\n", false, true, true, 8, false, 0},
        {"the block ends at a separator line", "X-A: 1\nFrom b@c Mon 12:00\nSubject: later\n", false, true, false, 0,
         false, 0},
        // A "From " line that fails the separator test is a header line.
        {"a stray From line is a header line", "X-A: 1\nfrom [192.0.2.97]\nFrom b@c Mon\nSubject: later\n\n", false,
         true, true, 14, false, 0},
        {"a stray From line cut by the end", "Subject: later\nfrom [192.0.2.97]", true, true, true, 14, false, 0},
        {"a stray From line the bytes cut", "Subject: later\nfrom [192.0.2.97]", false, false, false, 0, false, 0},
        {"lone CR ends lines", "X-A: 1\rSubject: a\r\rSubject: later\r", false, true, true, 10, false, 0},
        {"CR LF", "Subject: ab\r\n\r\n", false, true, true, 11, false, 0},
        {"folded, blanks trimmed at the joint", "Subject:   \n \t None\n\n", false, true, true, 13, false, 0},
        {"folded onto blanks only", "Subject:   \n   \n\n", false, true, true, 9, false, 0},
        {"no space after an encoded word", "Subject: =?a?q?b?=\n =?a?q?c?=\n\n", false, true, true, 27, false, 0},
        {"a continuation of another header", "X-A: 1\n Subject: x\n\n", false, true, false, 0, false, 0},
        {"content-length passed over", "Content-Length: 5\nSubject: 1234567\n\n", false, true, true, 16, false, 0},
        {"a zero byte ends the name", std::string("Subj\0ect: x\n\n", 13), false, true, false, 0, false, 0},
        // A last line shorter than the 15 bytes looked at, without a line
        // end, is never classified; a longer one is read to the end.
        {"short last line", "Subject: None", true, true, false, 0, false, 0},
        {"long last line", "Subject: None at all", true, true, true, 20, false, 0},
        {"input ends in a continuation", "Subject: a\n b", true, true, true, 12, false, 0},
        {"empty input", "", true, true, false, 0, false, 0},
        // More may follow: nothing sure can be said.
        {"cut in the middle", "X-A: 1\nSubject: No", false, false, true, 0, false, 0},
        {"CR at the end of the bytes", "Subject: abc\r", false, false, false, 0, false, 0},
        {"a continuation may follow", "Subject: abc\n", false, false, false, 0, false, 0},
        {"short line at the end of the bytes", "X-A: 1\nSub", false, false, false, 0, false, 0},
    };
    for (const Case &c : kCases) {
        // Names the row in each failure message, since all rows share the same expectations.
        SCOPED_TRACE(c.name);
        host::HeaderFields f = host::ReadHeaderFields(c.bytes, c.toEnd);
        EXPECT_EQ(f.decided, c.decided);
        // An undecided block promises nothing about its fields, so what such a row lists for them
        // is not compared.
        if (!c.decided) continue;
        EXPECT_EQ(f.hasSubject, c.hasSubject);
        if (c.hasSubject) {
            EXPECT_EQ(f.subjectLength, c.subjectLength);
        }
        EXPECT_EQ(f.hasFrom, c.hasFrom);
        if (c.hasFrom) {
            EXPECT_EQ(f.fromLength, c.fromLength);
        }
    }
}

// In a "from -" mailbox only a "From -" line ends the block.
TEST(HeaderFields, FromDashMailboxes) {
    // Neither reading needs the end of the input: each meets a separator line of its own style
    // inside these bytes, so both are decided although toEnd is false.
    const std::string block = "X-A: 1\nFrom a@b Mon 12:00\nSubject: later\nFrom - Tue 12:00\nSubject: next\n";
    host::HeaderFields dash = host::ReadHeaderFields(block, false, true);
    EXPECT_TRUE(dash.decided);
    EXPECT_TRUE(dash.hasSubject);
    // "Subject: later" is 9 + 5 = 14. Reading on past the "From -" line would give 13, from
    // "Subject: next", because the last Subject wins.
    EXPECT_EQ(dash.subjectLength, 14u);
    // In an ordinary mailbox the "From a@b" line already ends the block, and only X-A stands
    // before it.
    host::HeaderFields plain = host::ReadHeaderFields(block, false, false);
    EXPECT_TRUE(plain.decided);
    EXPECT_FALSE(plain.hasSubject);
}

// The sender is what stands between the first run of spaces and the next space. A line without a
// second word gives an empty string, and the word "None" comes back like any other sender.
TEST(SeparatorSender, TheWordAfterTheFirst) {
    EXPECT_EQ(host::SeparatorSender("From a@b Mon Jan  1 00:00:00 2024"), "a@b");
    EXPECT_EQ(host::SeparatorSender("From   a@b"), "a@b");
    EXPECT_EQ(host::SeparatorSender("From None"), "None");
    EXPECT_EQ(host::SeparatorSender("From "), "");
    EXPECT_EQ(host::SeparatorSender("From"), "");
    EXPECT_EQ(host::SeparatorSender(""), "");
    EXPECT_EQ(host::SeparatorSender(" a@b x"), "a@b");  // an empty first word
    EXPECT_EQ(host::SeparatorSender("From a\tb c"), "a\tb");  // only a space ends a word
}

// Puts a mailbox on disk for each test and opens it through peek_, because the functions under
// test read by file offset and not from a string.
class SeparatorFile : public ::testing::Test {
protected:
    // Call this first in a test, as peek_ has no file before it. A failed ASSERT_TRUE here leaves
    // only Write, not the test that called it.
    void Write(const std::string &bytes) {
        // The test's own name in the path keeps tests that run at the same time from sharing a
        // file.
        path_ = ::testing::TempDir() + "missing_test_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".mbox";
        // Binary mode keeps "\r\n" and "\n" as written, so offsets computed from string sizes hold
        // in the file. The temporary stream is flushed and closed at the end of this statement,
        // before Open reads the file.
        std::ofstream(path_, std::ios::binary) << bytes;
        ASSERT_TRUE(peek_.Open(path_));
    }
    // Runs even when an ASSERT ended the test body early, so the file does not stay behind.
    void TearDown() override { std::remove(path_.c_str()); }
    std::string path_;
    host::MailboxPeek peek_;
};

// The offset handed over is a message's start, the first byte after its separator line. The search
// goes back from there to the line's beginning, and further while the line it reached is a
// continuation.
TEST_F(SeparatorFile, FoundBackwardsWithItsContinuationLines) {
    // Three physical lines make one separator line. The line ends and blanks at each joint shrink
    // to a single space, and the final "\r\n" is dropped.
    const std::string first = "From\r\n  a@b  \r\n\tMon Jan  1 00:00:00 2024\r\n";
    const std::string body = "Subject: x\r\n\r\n text\r\n\r\n";
    const std::string second = "From c@d Tue Jan  2 00:00:00 2024\n";
    Write(first + body + second + "\n" + std::string(70000, 'x') + "\n\nFrom e@f Wed\n");
    std::string line;
    ASSERT_TRUE(host::SeparatorLineBefore(peek_, static_cast<int64_t>(first.size()), &line));
    EXPECT_EQ(line, "From a@b Mon Jan  1 00:00:00 2024");
    ASSERT_TRUE(host::SeparatorLineBefore(peek_, static_cast<int64_t>(first.size() + body.size() + second.size()),
                                          &line));
    EXPECT_EQ(line, "From c@d Tue Jan  2 00:00:00 2024");
    // The whole file's size: 1 for the blank line, 70000 for the long line, 2 for its line end and
    // the blank line after it, 13 for "From e@f Wed\n". The long line lies before the separator
    // and does not hinder finding it.
    int64_t size = static_cast<int64_t>(first.size() + body.size() + second.size() + 1 + 70000 + 2 + 13);
    ASSERT_TRUE(host::SeparatorLineBefore(peek_, size, &line));
    EXPECT_EQ(line, "From e@f Wed");
}

TEST_F(SeparatorFile, ABlankFirstLineAndALineTooLongToFind) {
    Write("\nFrom: x\n\n" + std::string(70000, 'y') + "\n");
    std::string line = "unchanged";
    // The line before offset 1 is the empty first line. That is a line found, so the result is
    // true and the old text is replaced by an empty one.
    ASSERT_TRUE(host::SeparatorLineBefore(peek_, 1, &line));
    EXPECT_EQ(line, "");
    // "\nFrom: x\n\n" is 1 + 8 + 1 = 10 bytes, so this offset lies just after the long line's end.
    // Its beginning is too far back to be found. At offset 0 there is no line before at all.
    EXPECT_FALSE(host::SeparatorLineBefore(peek_, 10 + 70000 + 1, &line));
    EXPECT_FALSE(host::SeparatorLineBefore(peek_, 0, &line));
}

TEST_F(SeparatorFile, OnlyRowsShowingNoneAreMarked) {
    Write("From \nSubject:\n\nFrom a@b Mon Jan  1 00:00:00 2024\nFrom: None\nSubject: None\n\n");
    host::MessageRow row;
    // "From \n" is 6 bytes, so the header block starts at 6. Its Subject is empty, it has no From
    // header, and the separator line names no sender, so both shown "None" texts mean missing.
    row.offset = 6;
    row.subject = "None";
    row.sender = "None";
    host::MarkMissingFields(&row, &peek_);
    EXPECT_TRUE(row.subjectMissing);
    EXPECT_TRUE(row.senderMissing);

    // A fresh row, because the flags set above would otherwise carry over into this check.
    row = host::MessageRow();
    row.offset = 6 + 10 + 34;
    row.subject = "None";
    row.sender = "None";
    host::MarkMissingFields(&row, &peek_);
    EXPECT_FALSE(row.subjectMissing);
    EXPECT_FALSE(row.senderMissing);

    // Another text is not looked at, whatever the mailbox holds there.
    row = host::MessageRow();
    // The same message as in the first check, where both fields are missing. The comparison with
    // "None" is exact in case, so "none" leaves the flag alone.
    row.offset = 6;
    row.subject = "none";
    row.sender = "x";
    host::MarkMissingFields(&row, &peek_);
    EXPECT_FALSE(row.subjectMissing);
    EXPECT_FALSE(row.senderMissing);
}

}  // namespace
