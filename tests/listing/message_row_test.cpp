// Message rows: what each field shows, how header names are cut, the mark,
// and the host's answer.  Field rules are shown through the entry points
// with one-message mailboxes; what no mailbox can reach (a start beyond
// 4 GiB, a buffer that lost its block) is shown on the row routine itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/proc.h"
#include "listing/message_row.h"
#include "test_heap.h"
#include "test_host.h"

namespace {

using testhost::Chars;

struct RowCase {
    const char *name;
    std::string mailbox;
    std::vector<uint32_t> subject, sender, date;
};

std::vector<uint32_t> Bytes(const std::string &s) { return Chars(s); }

const std::vector<RowCase> &RowCases() {
    static const std::vector<RowCase> cases = {
        {"AllThreeFromHeaders", "From a@b.c Mon Jan  1 10:00:00 2001\nSubject: Hello\nFrom: Ann <a@b.c>\nDate: Tue, 2 Jan 2001\n\nx\n",
         Chars("Hello"), Chars("Ann <a@b.c>"), Chars("Tue, 2 Jan 2001")},
        {"NoSubject", "From a@b.c Mon Jan  1 10:00:00 2001\n\nx\n", Chars("None"), Chars("a@b.c"),
         Chars("Mon Jan  1 10:00:00 2001")},
        // The name, its colon and one blank: nothing is left.
        {"SubjectOfNineBytes", "From a@b.c x\nSubject: \n\nx\n", Chars("None"), Chars("a@b.c"), Chars("x")},
        {"SubjectOfTenBytes", "From a@b.c x\nSubject: z\n\nx\n", Chars("z"), Chars("a@b.c"), Chars("x")},
        // Cut at the colon: the value starts after it and after one blank
        // (space or tab) if there is one; further blanks stay.
        {"NoBlankAfterColon", "From a@b.c x\nSubject:Hello\nFrom:Ann\nDate:Mon\n\nx\n", Chars("Hello"), Chars("Ann"),
         Chars("Mon")},
        {"OneByteAfterColon", "From a@b.c x\nSubject:z\nFrom:y\nDate:w\n\nx\n", Chars("z"), Chars("y"), Chars("w")},
        {"TabAfterColon", "From a@b.c x\nSubject:\tHi\nFrom:\tAnn\nDate:\tMon\n\nx\n", Chars("Hi"), Chars("Ann"),
         Chars("Mon")},
        {"OnlyOneBlankIsCut", "From a@b.c x\nSubject:  two\nFrom: \tAnn\nDate:\t Mon\n\nx\n", Chars(" two"),
         Chars("\tAnn"), Chars(" Mon")},
        {"NameAndColonOnly", "From a@b.c x\nSubject:\nFrom:\t\n\nx\n", Chars("None"), Chars("None"), Chars("x")},
        {"SubjectColonTab", "From a@b.c x\nsubject:\t\n\nx\n", Chars("None"), Chars("a@b.c"), Chars("x")},
        {"EncodedWordRightAfterColon", "From a@b.c x\nSubject:=?utf-8?B?w6k=?=\n\nx\n", {0xe9}, Chars("a@b.c"),
         Chars("x")},
        {"NamesInAnyCase", "From a@b.c x\nSUBJECT: Up\nfrom: low\nDaTe: mixed\n\nx\n", Chars("Up"), Chars("low"),
         Chars("mixed")},
        // A From header with nothing after its name shows "None", not the
        // separator line's sender.
        {"EmptyFromHeader", "From a@b.c x\nFrom: \n\nx\n", Chars("None"), Chars("None"), Chars("x")},
        {"ShortFromHeader", "From a@b.c x\nFrom:\n\nx\n", Chars("None"), Chars("None"), Chars("x")},
        // A Date header with nothing after its colon and one blank is shown
        // as it stands.
        {"DateHeaderOfSixBytes", "From a@b.c Mon Jan  1 10:00:00 2001\nDate: \n\nx\n", Chars("None"), Chars("a@b.c"),
         Chars("Date: ")},
        {"DateHeaderOfFiveBytes", "From a@b.c Mon Jan  1 10:00:00 2001\nDATE:\n\nx\n", Chars("None"), Chars("a@b.c"),
         Chars("DATE:")},
        {"DateHeaderColonTab", "From a@b.c Mon Jan  1 10:00:00 2001\nDate:\t\n\nx\n", Chars("None"), Chars("a@b.c"),
         Chars("Date:\t")},
        // The separator line's fields are shown byte by byte, never decoded.
        {"SeparatorFieldsAreRawBytes", "From j\xf6rg@b.c =?utf-8?B?w6k=?= Jan  1 10:00 2001\n\nx\n", Chars("None"),
         Bytes("j\xf6rg@b.c"), Chars("=?utf-8?B?w6k=?= Jan  1 ")},
        {"SeparatorWithoutDate", "From a@b.c\n\nx\n", Chars("None"), Chars("a@b.c"), {}},
        {"SeparatorWithoutSender", "From\n\nx\n", Chars("None"), Chars("None"), {}},
        // Header text goes through the decoder: an encoded word becomes its
        // character, here e-acute from UTF-8.
        // Blanks between encoded words are not shown, on one line and across
        // folds; next to ordinary text they stay.
        {"WordsOnOneLine", "From a@b.c x\nSubject: =?utf-8?q?Gr=C3=BC?= =?utf-8?q?=C3=9Fe?=\n\nx\n",
         {'G', 'r', 0xfc, 0xdf, 'e'}, Chars("a@b.c"), Chars("x")},
        {"FoldBetweenWords", "From a@b.c x\nSubject: =?utf-8?q?Gr=C3=BC?=\n =?utf-8?q?=C3=9Fe?=\n\nx\n",
         {'G', 'r', 0xfc, 0xdf, 'e'}, Chars("a@b.c"), Chars("x")},
        {"BlankThenFoldBetweenWords", "From a@b.c x\nSubject: =?utf-8?q?Gr=C3=BC?= \t\r\n\t =?utf-8?q?=C3=9Fe?=\n\nx\n",
         {'G', 'r', 0xfc, 0xdf, 'e'}, Chars("a@b.c"), Chars("x")},
        {"EqualsBeforeTheWords", "From a@b.c x\nSubject: a=b =?utf-8?B?5Lya?=\n =?utf-8?B?6K2w?=\n\nx\n",
         {'a', '=', 'b', ' ', 0x4f1a, 0x8b70}, Chars("a@b.c"), Chars("x")},
        {"FoldNextToTextKeepsItsSpace", "From a@b.c x\nSubject: Re:\n =?utf-8?q?x?= and\n =?utf-8?q?y?=\n\nx\n",
         Chars("Re: x and y"), Chars("a@b.c"), Chars("x")},
        // Subjects that peers show as 日本語の件名, 你好世界, Привіт, €, and an emoji.
        {"EucJpSubject", "From a@b.c x\nSubject: =?EUC-JP?B?xvzL3LjspM6378y+?=\n\nx\n",
         {0x93fa, 0x967b, 0x8cea, 0x82cc, 0x8c8f, 0x96bc}, Chars("a@b.c"), Chars("x")},
        {"Gb18030Subject", "From a@b.c x\nSubject: =?gb18030?B?xOO6w8rAvec=?=\n\nx\n", {0xc4e3, 0xbac3, 0xcac0, 0xbde7},
         Chars("a@b.c"), Chars("x")},
        {"Koi8USubject", "From a@b.c x\nSubject: =?koi8-u?B?8NLJ16bU?=\n\nx\n", {0x41f, 0x440, 0x438, 0x432, 0x456, 0x442},
         Chars("a@b.c"), Chars("x")},
        {"Iso8859_15Subject", "From a@b.c x\nSubject: =?ISO-8859-15?Q?=A4?=\n\nx\n", {0x20ac}, Chars("a@b.c"),
         Chars("x")},
        {"EmojiSubject", "From a@b.c x\nSubject: =?UTF-8?B?U2FsZSDwn46JIHRvZGF5?=\n\nx\n",
         {'S', 'a', 'l', 'e', ' ', 0xd83c, 0xdf89, ' ', 't', 'o', 'd', 'a', 'y'}, Chars("a@b.c"), Chars("x")},
        {"HeaderTextIsDecoded", "From a@b.c x\nSubject: =?utf-8?B?w6k=?=!\nFrom: =?iso-8859-1?Q?J=F6rg?= <j@b.c>\n\nx\n",
         {0xe9, '!'}, {'J', 0xf6, 'r', 'g', ' ', '<', 'j', '@', 'b', '.', 'c', '>'}, Chars("x")},
    };
    return cases;
}

TEST(MessageRow, FieldsShowWhatTheMessageHas) {
    for (const RowCase &c : RowCases()) {
        SCOPED_TRACE(c.name);
        testhost::Session s(c.mailbox);
        ASSERT_TRUE(s.List());
        std::vector<testhost::Row> rows = s.out.Rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].subject, c.subject);
        EXPECT_EQ(rows[0].sender, c.sender);
        EXPECT_EQ(rows[0].date, c.date);
        EXPECT_TRUE(s.out.faults.empty());
    }
}

TEST(MessageRow, EmptyDateFieldStillHasItsCalls) {
    testhost::Session s("From a@b.c\n\nx\n");
    ASSERT_TRUE(s.List());
    // The date field: opened, text begun, closed, broken; no character.
    std::string trace = s.out.Trace();
    EXPECT_NE(trace.find("49 290004 2 13683\n103\n50 290004 2\n2 d\n9 10 0 0 b\n2 d\n5 5 0\n"), std::string::npos)
        << trace;
}

// The row selects no set of its own: after an encoded word has selected
// Latin-1, the rest of that row ("ok", the separator line's sender and date
// bytes) and the next row's "None" reach the host under Latin-1 too.
TEST(MessageRow, CharactersKeepTheSetLastSelected) {
    testhost::Session s(
        "From ann@example.org Mon Jan  1 10:00:00 2001\nSubject: =?iso-8859-1?Q?caf=E9?= ok\n\nbody\n\n"
        "From bob@example.org Tue Jan  2 11:00:00 2002\nDate: x\n\nb\n");
    ASSERT_TRUE(s.List());
    std::vector<testhost::Row> rows = s.out.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].charSets, std::vector<uint32_t>{MBOX_CS_ISO8859_1});
    EXPECT_TRUE(rows[1].charSets.empty());
    EXPECT_EQ(rows[0].subject, (std::vector<uint32_t>{'c', 'a', 'f', 0xe9, ' ', 'o', 'k'}));
    EXPECT_EQ(rows[1].subject, Chars("None"));
    // The section's default set and the encoded word's: nothing else.
    std::vector<testhost::OutputCall> sets = s.out.CallsOf(MBOX_RTN_CHARSET);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].args.at(0), MBOX_CS_DEFAULT);
    EXPECT_EQ(sets[1].args.at(0), MBOX_CS_ISO8859_1);
}

// A UTF-7 word is decoded by the filter and leaves the default set selected,
// as a UTF-8 word does: the "+" of the plain text after it, in the same
// field, the next fields and the next row, is a plain "+" (under UTF-7 it
// would open base64 and garble "+0000").
TEST(MessageRow, Utf7WordLeavesTheDefaultSet) {
    testhost::Session s(
        "From ann@example.org Mon Jan  1 10:00:00 2001\nSubject: =?utf-7?Q?Gr+APwA3w-e?= +1 c++\n"
        "Date: Mon, 1 Jan 2001 10:00:00 +0000\n\nbody\n\n"
        "From bob@example.org Tue Jan  2 11:00:00 2002\nSubject: a+b\nDate: Tue, 2 Jan 2002 11:00:00 +0530\n\nb\n");
    ASSERT_TRUE(s.List());
    std::vector<testhost::Row> rows = s.out.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].subject, (std::vector<uint32_t>{'G', 'r', 0xfc, 0xdf, 'e', ' ', '+', '1', ' ', 'c', '+', '+'}));
    EXPECT_EQ(rows[0].date, Chars("Mon, 1 Jan 2001 10:00:00 +0000"));
    EXPECT_EQ(rows[1].subject, Chars("a+b"));
    EXPECT_EQ(rows[1].date, Chars("Tue, 2 Jan 2002 11:00:00 +0530"));
    for (const testhost::OutputCall &set : s.out.CallsOf(MBOX_RTN_CHARSET))
        EXPECT_EQ(set.args.at(0), MBOX_CS_DEFAULT) << "UTF-7 never reaches the host as its set";
    EXPECT_TRUE(s.out.faults.empty());
}

// ---- the row routine itself -------------------------------------------------

class RowRoutine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(s.Up());
        for (MBOXBuffer *b : Buffers()) ASSERT_EQ(AllocateMBOXBuffer(b, 256), 1u);
    }
    void TearDown() override {
        for (MBOXBuffer *b : Buffers()) FreeMBOXBuffer(b);
    }
    std::vector<MBOXBuffer *> Buffers() {
        return {&s.proc->subjectBuf, &s.proc->fromBuf, &s.proc->dateBuf};
    }
    static void Put(MBOXBuffer *b, const std::string &text) {
        std::memcpy(b->data, text.data(), text.size());
        b->length = static_cast<uint32_t>(text.size());
    }
    testhost::Session s{""};
};

TEST_F(RowRoutine, MarkCarriesHighAndLowWordsOfTheStart) {
    EmitMessageRow(s.proc, false, INT64_C(0x123456789));
    std::vector<testhost::OutputCall> marks = s.out.CallsOf(MBOX_RTN_MARK);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].args, (std::vector<uint32_t>{16, 0, 1, 0x23456789}));
}

TEST_F(RowRoutine, ReturnsTheHostsAnswerUnchanged) {
    for (uint32_t answer : {0u, 1u, 2u, 0x1234u, 0xFFFFu}) {
        s.out.rowAnswer = [answer](const testhost::Recorder &) { return answer; };
        EXPECT_EQ(EmitMessageRow(s.proc, false, 0), answer);
    }
}

TEST_F(RowRoutine, FieldNumbersRunOnFromWhereTheyStand) {
    s.proc->fieldCounter = 41;
    EmitMessageRow(s.proc, false, 0);
    std::vector<testhost::OutputCall> begins = s.out.CallsOf(MBOX_RTN_FIELD_BEGIN);
    std::vector<testhost::OutputCall> ends = s.out.CallsOf(MBOX_RTN_FIELD_END);
    ASSERT_EQ(begins.size(), 3u);
    ASSERT_EQ(ends.size(), 3u);
    const uint32_t tags[] = {MBOX_TAG_SUBJECT, MBOX_TAG_SENDER, MBOX_TAG_DATE};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(begins[i].args, (std::vector<uint32_t>{MBOX_FIELD_KIND, 41 + i, tags[i]}));
        EXPECT_EQ(ends[i].args, (std::vector<uint32_t>{MBOX_FIELD_KIND, 41 + i}));
    }
    EXPECT_EQ(s.proc->fieldCounter, 44u);
}

TEST_F(RowRoutine, BufferWithoutBlockCountsAsEmpty) {
    // As after a refused growth: the block is gone, the other fields stale.
    // Here they point at readable text, so that a read would show in the row.
    static uint8_t stale[] = "Subject: stale text";
    for (MBOXBuffer *b : Buffers()) {
        FreeMBOXBuffer(b);
        b->data = stale;
        b->capacity = 256;
        b->length = sizeof stale - 1;
    }
    s.proc->dateFromHeader = 1;
    EmitMessageRow(s.proc, true, 0);
    std::vector<testhost::Row> rows = s.out.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].subject, Chars("None"));
    EXPECT_EQ(rows[0].sender, Chars("None"));
    EXPECT_TRUE(rows[0].date.empty());
}

TEST_F(RowRoutine, NeverReadsBeyondTheBlock) {
    Put(&s.proc->subjectBuf, "Subject: " + std::string(247, 'x'));
    s.proc->subjectBuf.length = 5000;  // a length no read could have left
    Put(&s.proc->fromBuf, std::string(256, 'y'));
    s.proc->fromBuf.length = 300;
    EmitMessageRow(s.proc, false, 0);
    std::vector<testhost::Row> rows = s.out.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].subject, Chars(std::string(247, 'x')));
    EXPECT_EQ(rows[0].sender, Chars(std::string(256, 'y')));
}

}  // namespace
