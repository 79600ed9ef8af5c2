// Rows built from output routine calls, and the list formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <sstream>
#include <vector>

#include "formats/list_writers.h"
#include "mail/dates.h"
#include "loaded/sinks.h"
#include "text/text.h"

namespace {

using host::MessageRow;
using host::OutputCall;

// A row as libmboxhost hands it to the writers (mboxhost_row), made from
// the test's MessageRow: a missing subject or sender is NULL, an empty
// date NULL, the ISO date formatted as the library does.
struct CRow {
    // The pointers in r lead into the MessageRow and into the members below, so the MessageRow
    // must outlive this object, and a copy of a CRow would still point into the one it was copied
    // from. Passing CRow(row) straight to Row is fine, as the temporary lives until that call has
    // returned.
    mboxhost_row r;
    std::vector<const char *> fields;
    std::vector<size_t> lengths;
    // Zeroed from the start, so that it reads as an empty string when the row has no time.
    char iso[host::dates::kMaxFormatted + 1] = {};
    explicit CRow(const MessageRow &m) {
        // Members that are not set below are then zero or NULL instead of left over memory.
        std::memset(&r, 0, sizeof r);
        r.number = m.number;
        r.start = m.offset;
        // The zero from memset could be taken for a position in the file; -1 is also the value a
        // row's offset has when there is none.
        r.separator = -1;
        r.end = -1;
        r.size = m.size;
        // A missing subject and an empty one differ: missing gives NULL, empty a valid pointer
        // with length 0. The sender is treated alike.
        r.subject = m.subjectMissing ? nullptr : m.subject.c_str();
        r.subject_length = r.subject != nullptr ? m.subject.size() : 0;
        r.sender = m.senderMissing ? nullptr : m.sender.c_str();
        r.sender_length = r.sender != nullptr ? m.sender.size() : 0;
        // The date has no flag for missing, so an empty string stands for it and becomes NULL.
        r.date_text = m.date.empty() ? nullptr : m.date.c_str();
        r.date_text_length = m.date.size();
        r.has_time = m.hasTime ? 1 : 0;
        r.time = m.time;
        // FormatIso returns the number of characters it wrote, which is the index where the
        // terminator belongs; the extra byte in iso leaves room for it at full length.
        if (m.hasTime) iso[host::dates::FormatIso(m.time, iso)] = '\0';
        r.date_iso = iso;
        // fieldFound runs parallel to fields and must have an entry for each. A field not found
        // gets a NULL pointer, which keeps its place so that later fields hold their index.
        for (size_t i = 0; i < m.fields.size(); ++i) {
            fields.push_back(m.fieldFound[i] ? m.fields[i].c_str() : nullptr);
            lengths.push_back(m.fields[i].size());
        }
        // Taken only after the loop, because push_back may move the storage of a vector while it
        // grows.
        r.fields = fields.empty() ? nullptr : fields.data();
        r.field_lengths = lengths.empty() ? nullptr : lengths.data();
        r.field_count = fields.size();
    }
    // Lets a CRow be handed to Row as it is; the reference is good only as long as the CRow lives.
    operator const mboxhost_row &() const { return r; }
};

// Output routine calls as the filter makes them for one row.
class CallScript {
public:
    // Open to the tests, so that they can alter calls between building the script and playing it,
    // as the tracer test does with user2.
    std::vector<OutputCall> calls;

    // argCount takes the full number of arguments, but at most four values are copied. Like the
    // other building methods it returns the script itself, so that calls can be chained.
    CallScript &Call(int id, std::vector<uint32_t> args = {}) {
        OutputCall c;
        c.id = id;
        c.argCount = static_cast<int>(args.size());
        for (size_t i = 0; i < args.size() && i < 4; ++i) c.args[i] = args[i];
        calls.push_back(c);
        return *this;
    }
    // Makes a field-begin, a field-text and then one char call per byte. The tag is not among the
    // arguments: it travels through words, which stays unset until Play.
    CallScript &Field(uint32_t tag, const std::string &latin1) {
        tags_.push_back(tag);
        OutputCall c;
        c.id = MBOX_RTN_FIELD_BEGIN;
        c.args[0] = MBOX_FIELD_KIND;
        c.argCount = 2;
        c.wordCount = 1;
        calls.push_back(c);
        // An index is kept, not a pointer, because calls may move its elements when it grows.
        fieldAt_.push_back(calls.size() - 1);
        Call(MBOX_RTN_FIELD_TEXT);
        // The loop variable must be unsigned: where char is signed, \xE9 would be negative and
        // widen to 0xFFFFFFE9 instead of 0xE9.
        for (unsigned char ch : latin1) Call(MBOX_RTN_CHAR, {ch});
        return *this;
    }
    // Several characters in one call, given in the character set named here rather than the one
    // set by an earlier charset call. Their address and count are filled in by Play.
    CallScript &Units(uint32_t charSet, std::vector<uint16_t> units) {
        unitStore_.push_back(std::move(units));
        OutputCall c;
        c.id = MBOX_RTN_UNITS;
        c.args[1] = charSet;
        c.argCount = 2;
        calls.push_back(c);
        unitAt_.push_back(calls.size() - 1);
        return *this;
    }
    // Two calls: the end of the field and the break that follows it.
    CallScript &EndField() { return Call(MBOX_RTN_FIELD_END, {MBOX_FIELD_KIND, 0}).Call(MBOX_RTN_BREAK, {13}); }
    CallScript &Mark(int64_t offset) {
        // A 64-bit offset goes out as two 32-bit words, the high half first: 0x100000005 becomes 1
        // and 5. The cast to unsigned comes before the shift, so that no sign bits are drawn into
        // the high half.
        marks_.push_back({16, 0, static_cast<uint32_t>(static_cast<uint64_t>(offset) >> 32), static_cast<uint32_t>(offset)});
        OutputCall c;
        c.id = MBOX_RTN_MARK;
        c.wordCount = 4;
        calls.push_back(c);
        markAt_.push_back(calls.size() - 1);
        return *this;
    }
    // Makes a break and then the end of row, in the order in which the tracer test expects their
    // lines.
    CallScript &EndRow() { return Call(MBOX_RTN_BREAK, {13}).Call(MBOX_RTN_END, {MBOX_END_ROW, 0}); }

    // Completes the calls and passes them to the sink in the order they were added. The pointers
    // lead into this script's own vectors, so they hold only while it exists and nothing is added;
    // playing again sets them anew.
    void Play(host::OutputSink &sink) {
        // Pointers are fixed up here, once the vectors no longer move.
        for (size_t i = 0; i < fieldAt_.size(); ++i) calls[fieldAt_[i]].words = &tags_[i];
        for (size_t i = 0; i < unitAt_.size(); ++i) {
            calls[unitAt_[i]].units = unitStore_[i].data();
            calls[unitAt_[i]].unitCount = static_cast<uint32_t>(unitStore_[i].size());
            // The count is given twice, in unitCount and as the first argument, and the two must
            // agree.
            calls[unitAt_[i]].args[0] = calls[unitAt_[i]].unitCount;
        }
        for (size_t i = 0; i < markAt_.size(); ++i) calls[markAt_[i]].words = marks_[i].data();
        for (const OutputCall &c : calls) sink.OnCall(c);
    }

private:
    // These vectors work in pairs: calls[fieldAt_[i]] is the call that needs tags_[i], and in the
    // same way unitAt_ goes with unitStore_ and markAt_ with marks_.
    std::vector<uint32_t> tags_;
    std::vector<size_t> fieldAt_, unitAt_, markAt_;
    std::vector<std::vector<uint16_t>> unitStore_;
    std::vector<std::array<uint32_t, 4>> marks_;
};

TEST(RowBuilder, FieldsMarksAndSetsMakeRows) {
    std::vector<MessageRow> rows;
    // The builder reports a row through this callback, which copies it, so the rows can be checked
    // after the script has been played.
    host::RowBuilder builder([&](const MessageRow &r) { rows.push_back(r); });
    CallScript s;
    s.Call(MBOX_RTN_CHARSET, {MBOX_CS_DEFAULT});
    // A field may mix single characters and units; they must be joined in the order of the calls.
    // The two units are Shift_JIS codes that come out as three bytes of UTF-8 each.
    s.Field(MBOX_TAG_SUBJECT, "Re: ").Units(MBOX_CS_CP932, {0x89EF, 0x8B63}).EndField();
    s.Call(MBOX_RTN_CHARSET, {MBOX_CS_ISO8859_1});
    // The literal is split because a hex escape takes as many hex digits as follow: "\xE9e" would
    // be one escape, not two characters.
    s.Field(MBOX_TAG_SENDER, "Ren\xE9" "e").EndField();
    s.Field(MBOX_TAG_DATE, "Tue, 2 Jan 2024").EndField();
    // The offset does not fit into 32 bits, so a builder that dropped the high word would report
    // 5.
    s.Mark(0x100000005LL).EndRow();
    // Second row: fields in another order, a missing mark, a character
    // outside any field (ignored), and the set left over from row one.
    s.Call(MBOX_RTN_CHAR, {'!'});
    s.Field(MBOX_TAG_DATE, "").EndField();
    s.Field(MBOX_TAG_SUBJECT, "None").EndField();
    s.Field(MBOX_TAG_SENDER, "\xE9").EndField();
    s.EndRow();
    // The end of the document is not the end of a row: the count below stays at two.
    s.Call(MBOX_RTN_END, {MBOX_END_DOCUMENT, 0});
    s.Play(builder);

    ASSERT_EQ(rows.size(), 2u);
    // No call carries a row number; the builder counts the rows itself, from 0.
    EXPECT_EQ(rows[0].number, 0u);
    EXPECT_EQ(rows[0].offset, 0x100000005LL);
    EXPECT_EQ(rows[0].subject, "Re: \xE4\xBC\x9A\xE8\xAD\xB0");
    EXPECT_EQ(rows[0].sender, "Ren\xC3\xA9" "e");
    EXPECT_EQ(rows[0].date, "Tue, 2 Jan 2024");
    EXPECT_EQ(rows[1].number, 1u);
    // The second row had no mark, so its offset must be -1 and not the one left from the first
    // row.
    EXPECT_EQ(rows[1].offset, -1);
    EXPECT_EQ(rows[1].subject, "None");
    // No charset call came before this byte in row two; it is still read as ISO-8859-1, so the set
    // lasts beyond the end of a row.
    EXPECT_EQ(rows[1].sender, "\xC3\xA9");
    EXPECT_EQ(rows[1].date, "");
}

TEST(Tracer, OneReadableLinePerCall) {
    std::vector<std::string> lines;
    host::Tracer tracer([&](const std::string &l) { lines.push_back(l); });
    CallScript s;
    s.Call(MBOX_RTN_SECTION_TYPE, {10, 0, 0});
    s.Call(MBOX_RTN_FIELD_DEFINE, {0x23, 0x14e20, 5});
    s.Call(MBOX_RTN_CHARSET, {MBOX_CS_ISO8859_1});
    s.Field(MBOX_TAG_SUBJECT, "\xE9\"");
    s.Units(MBOX_CS_CP932, {0x889F});
    s.EndField();
    s.Mark(55).EndRow();
    s.Call(MBOX_RTN_END, {MBOX_END_DOCUMENT, 0});
    s.Call(MBOX_RTN_ERROR, {MBOX_ERROR_NO_MEMORY});
    tracer.ExpectUser1(0);
    // The loop goes by reference, because the script's own calls have to change. The tracer
    // compares the user values with what it expects, and a call that differs gets the "wrong user
    // values" line checked further down instead of its arguments.
    for (auto &c : s.calls) c.user2 = host::Document::kUser2;
    s.Play(tracer);
    // The script's shorthands unfold here: Field gives field-begin, field-text and one line per
    // character, EndField and EndRow two lines each. A character that has to be escaped, such as
    // the quote 0x22, is escaped inside the quoted text. The mark's last two words, 0 and 55, are
    // joined to offset 55.
    std::vector<std::string> expected = {
        "18 section-type 10 0 0",
        "100 field-define 0x23 0x14e20 0x5",
        "90 charset 0x00080101 (ISO-8859-1)",
        "49 field-begin 0x290004 0 0x1366d (subject)",
        "103 field-text",
        "1 char 0x00e9 \"\xC3\xA9\"",
        "1 char 0x0022 \"\\\"\"",
        "129 units 1 0x13a40000 (Shift_JIS) [0x889f] \"\xE4\xBA\x9C\"",
        "50 field-end 0x290004 0",
        "2 break 13",
        "9 mark 16 0 0 55 (offset 55)",
        "2 break 13",
        "5 end 5 0 (end of row) -> 0",
        "5 end 2 0 (end of document)",
        "20 error 461 (out of memory)",
    };
    EXPECT_EQ(lines, expected);
    OutputCall wrong;
    wrong.id = MBOX_RTN_SECTION_BEGIN;
    wrong.user1 = 1;
    EXPECT_EQ(tracer.Format(wrong), "13 section-begin !! wrong user values");
    // For a routine marked as undocumented the tracer gives only the number and prints no
    // arguments, since their meaning is not known.
    OutputCall odd;
    odd.id = 77;
    odd.documented = false;
    EXPECT_EQ(tracer.Format(odd), "77 ? (not a routine of the interface; arguments unknown)");
}

class Collect : public host::TextOut {
public:
    std::string text;
    // Collects the pieces one after another, so the tests do not depend on how a writer divides
    // its output among the calls.
    void Put(const std::string &t) override { text += t; }
    // getline drops the line feed but would keep a carriage return, so the CSV tests compare text
    // instead. A line end at the very end adds no empty line, while a blank line in the middle is
    // kept.
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
};

// The first row has accented letters and a dash of one column each, the second wide characters and
// a tab, so bytes, characters and columns all differ. hasTime is not set here; tests that need a
// time add it.
std::vector<MessageRow> SampleRows() {
    MessageRow a;
    a.number = 0;
    a.offset = 49;
    a.date = "Mon, 1 Jan 2024 00:00:00 +0000";
    a.sender = "Alice Example <alice@example.org>";
    a.subject = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x80\x94 Sommerfest 2024";
    MessageRow b;
    b.number = 1;
    b.offset = 1234;
    b.date = "Wed, 3 Jan 2024 12:00:00 +0900";
    b.sender = "\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E <taro@example.jp>";  // 山田 太郎
    b.subject = "Re: \xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE8\xAD\xB0\xE4\xBA\x8B\xE9\x8C\xB2\xE3\x81\xAB"
                "\xE3\x81\xA4\xE3\x81\x84\xE3\x81\xA6\tand a tab";
    return {a, b};
}

TEST(TableFormat, FitsTheWidthWithWideCharactersCountedTwice) {
    for (int width : {40, 60, 80, 132}) {
        Collect out;
        auto w = host::MakeListWriter(host::ListFormat::Table, out, width);
        // The last two arguments are the mailbox's index and the number of mailboxes. With just
        // one there is no "==>" line, so three lines are expected: the heading and two rows.
        w->BeginMailbox("box", 2000, 0, 1);
        for (const auto &r : SampleRows()) w->Row(CRow(r));
        w->EndMailbox();
        auto lines = out.Lines();
        ASSERT_EQ(lines.size(), 3u) << out.text;
        // rfind with position 0 can only match at the start, so this tests for a prefix.
        EXPECT_EQ(lines[0].rfind("  #  Offset  Date", 0), 0u) << lines[0];
        for (const auto &l : lines) {
            // Measured in columns, not bytes: a wide character takes three bytes here but two
            // columns.
            EXPECT_LE(host::text::DisplayWidth(l), width) << width << ": " << l;
            EXPECT_EQ(l.find('\t'), std::string::npos) << l;
        }
        // The columns start at the same place on every line: the Date
        // column after "#", "Offset" and their gaps.
        EXPECT_EQ(lines[1].substr(0, 13), "  0      49  ");
        // The 13 characters are 3 for the number, a gap of 2, 6 for the offset and another gap of
        // 2. They are all ASCII, so substr cuts at the right column.
        EXPECT_EQ(lines[2].substr(0, 13), "  1    1234  ");
        // Uncut, the table needs 3 + 6 + 30 + 33 + 34 columns and 8 for the gaps, 114 in all.
        // Widths up to 80 must therefore show an ellipsis, and 132 need not.
        if (width < 132) {
            EXPECT_NE(out.text.find("\xE2\x80\xA6"), std::string::npos) << width;
        }
    }
    Collect wide;
    auto w = host::MakeListWriter(host::ListFormat::Table, wide, 200);
    w->BeginMailbox("box", 2000, 0, 1);
    for (const auto &r : SampleRows()) w->Row(CRow(r));
    w->EndMailbox();
    EXPECT_EQ(wide.text.find("\xE2\x80\xA6"), std::string::npos) << "nothing is cut when all fits";
    EXPECT_NE(wide.text.find("Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x80\x94 Sommerfest 2024"), std::string::npos);
}

TEST(TableFormat, LayoutSharesTheRestAndGivesBackWhatIsNotNeeded) {
    // The arguments are the total width and then the wanted widths of number, offset, date, sender
    // and subject. Number, offset and four gaps of 2 take 17 of the 80, so 63 are left for three
    // columns that want 151.
    auto l = host::FitTable(80, 3, 6, 31, 40, 80);
    EXPECT_EQ(l.number + l.offset + l.date + l.sender + l.subject + 8, 80);
    EXPECT_GE(l.date, 5);
    EXPECT_GE(l.sender, 5);
    EXPECT_GE(l.subject, 5);
    // Short values everywhere: nobody is cut, and the subject takes the rest.
    l = host::FitTable(120, 3, 6, 10, 10, 10);
    // Of the 120 columns 103 remain after the fixed part. Date and sender keep the 10 they want,
    // which leaves up to 83 for the subject.
    EXPECT_EQ(l.date, 10);
    EXPECT_EQ(l.sender, 10);
    EXPECT_GE(l.subject, 10);
    // A terminal too narrow for the fixed columns still gets a usable table.
    l = host::FitTable(10, 3, 6, 31, 40, 80);
    // The fixed part alone needs 17 columns, more than the 10 there are. The layout then goes
    // beyond the width instead of shrinking a column below 5.
    EXPECT_GE(l.date, 5);
    EXPECT_GE(l.subject, 5);
}

TEST(TableFormat, SeveralMailboxesEachGetAHeaderLine) {
    Collect out;
    auto w = host::MakeListWriter(host::ListFormat::Table, out, 80);
    w->BeginMailbox("one.mbox", 10, 0, 2);
    w->EndMailbox();
    w->BeginMailbox("two.mbox", 10, 1, 2);
    w->Row(CRow(SampleRows()[0]));
    w->EndMailbox();
    auto lines = out.Lines();
    // The six lines are name and heading for the first mailbox, which has no rows, a blank line
    // between the two, then name, heading and one row for the second.
    ASSERT_EQ(lines.size(), 6u) << out.text;
    EXPECT_EQ(lines[0], "==> one.mbox <==");
    EXPECT_EQ(lines[1].rfind("  #  Offset  Date", 0), 0u);
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "==> two.mbox <==");
}

TEST(PlainFormat, TabSeparatedAndWhole) {
    Collect out;
    auto w = host::MakeListWriter(host::ListFormat::Plain, out, 80);
    w->BeginMailbox("box", 2000, 0, 1);
    auto rows = SampleRows();
    // Only the first row gets a time, so one line shows a date in ISO form and the other an empty
    // last value.
    rows[0].hasTime = true;
    rows[0].time = 1704067200;  // 2024-01-01T00:00:00Z
    for (const auto &r : rows) w->Row(CRow(r));
    w->EndMailbox();
    auto lines = out.Lines();
    // Two rows give two lines: unlike the table and CSV, this format has no heading.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "0\t49\tMon, 1 Jan 2024 00:00:00 +0000\tAlice Example <alice@example.org>\t" +
                            SampleRows()[0].subject + "\t2024-01-01T00:00:00Z");
    // The tab inside the subject became a space: six values per line, the
    // last one empty for a date not read.
    EXPECT_EQ(std::count(lines[1].begin(), lines[1].end(), '\t'), 5);
    EXPECT_EQ(lines[1].back(), '\t');
}

TEST(JsonAndCsvFormats, OneRecordPerMessageWithTheMailbox) {
    Collect json;
    auto j = host::MakeListWriter(host::ListFormat::Json, json, 80);
    j->BeginMailbox("dir/a \"b\".mbox", 2000, 0, 1);
    MessageRow r = SampleRows()[1];
    r.hasTime = true;
    // The header's 12:00 at +0900 is 03:00 UTC, so date keeps the sender's own time while date_iso
    // gives UTC.
    r.time = 1704250800;  // 2024-01-03T03:00:00Z
    j->Row(CRow(r));
    // The same row again without offset and time: both keys must stay in the record, with null as
    // their value.
    r.offset = -1;
    r.hasTime = false;
    j->Row(CRow(r));
    j->EndMailbox();
    auto lines = json.Lines();
    ASSERT_EQ(lines.size(), 2u);
    // In JSON date_iso follows date, whereas plain and CSV put it last. The tab is kept as an
    // escape here, where plain and table turn it into a space.
    EXPECT_EQ(lines[0],
              "{\"mailbox\":\"dir/a \\\"b\\\".mbox\",\"number\":1,\"offset\":1234,"
              "\"date\":\"Wed, 3 Jan 2024 12:00:00 +0900\",\"date_iso\":\"2024-01-03T03:00:00Z\","
              "\"sender\":\"\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E <taro@example.jp>\","
              "\"subject\":\"Re: \xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE8\xAD\xB0\xE4\xBA\x8B\xE9\x8C\xB2\xE3\x81\xAB"
              "\xE3\x81\xA4\xE3\x81\x84\xE3\x81\xA6\\tand a tab\"}");
    EXPECT_NE(lines[1].find("\"offset\":null"), std::string::npos);
    EXPECT_NE(lines[1].find("\"date_iso\":null"), std::string::npos);

    Collect csv;
    auto c = host::MakeListWriter(host::ListFormat::Csv, csv, 80);
    c->BeginMailbox("a,b.mbox", 2000, 0, 2);
    MessageRow q;
    q.number = 7;
    q.offset = 99;
    q.date = "Thu, 4 Jan 2024";
    q.sender = "\"Builder, Bob\" <bob@example.net>";
    q.subject = "plain";
    c->Row(CRow(q));
    c->EndMailbox();
    // A second mailbox without rows must add nothing: the heading is written once for the whole
    // output, not once per mailbox.
    c->BeginMailbox("second.mbox", 10, 1, 2);
    c->EndMailbox();
    // The comma puts the mailbox name and the date in quotes. The sender has quotes of its own,
    // which are doubled inside the outer pair. The last value is empty because the row has no
    // time.
    EXPECT_EQ(csv.text,
              "mailbox,number,offset,date,sender,subject,date_iso\r\n"
              "\"a,b.mbox\",7,99,\"Thu, 4 Jan 2024\",\"\"\"Builder, Bob\"\" <bob@example.net>\",plain,\r\n");
}

TEST(JsonAndCsvFormats, FieldsOfEveryLengthQuotedAsTheTextModuleQuotesThem) {
    // Plain fields are copied as they stand, found 16 bytes a step: a byte
    // that needs quoting anywhere in a field of any length sends it
    // through the text module, and every length is copied whole.
    const std::string odd[] = {"\"", "\\", ",", "\x01", "\x7f", "\t", "\xC3\xA9", "\xC2\x85", "\xE2\x80\xA8", "\xFF"};
    // Lengths up to 40 cover fields shorter than one step of 16, two full steps, and all the
    // remainders in between.
    for (size_t n = 0; n <= 40; ++n) {
        // at runs one past the last byte: at == n stands for the field with nothing replaced.
        for (size_t at = 0; at <= n; ++at) {
            for (const std::string &o : odd) {
                std::string field(n, 'x');
                // Steps of 7 through 26 letters repeat only after 26 bytes, so a block of 16
                // copied twice or from the wrong place shows up.
                for (size_t k = 0; k < n; ++k) field[k] = static_cast<char>('a' + (k * 7) % 26);
                if (at < n) field.replace(at, 1, o);
                MessageRow r;
                r.subject = field;
                // The cut at n / 2 can fall inside a replaced character: with n = 10 and \xC3\xA9
                // at 4, the sender ends in a lone \xC3, which is invalid UTF-8.
                r.sender = field.substr(0, n / 2);
                r.date = field;
                Collect json, csv;
                auto j = host::MakeListWriter(host::ListFormat::Json, json, 80);
                j->BeginMailbox("m", 1, 0, 1);
                j->Row(CRow(r));
                // With n = 0 CRow hands the date over as NULL, and it must still come out as an
                // empty string; offset and date_iso are the ones written as null.
                EXPECT_EQ(json.text, "{\"mailbox\":\"m\",\"number\":0,\"offset\":null,\"date\":" + host::text::JsonString(field) +
                                         ",\"date_iso\":null,\"sender\":" + host::text::JsonString(r.sender) +
                                         ",\"subject\":" + host::text::JsonString(field) + "}\n");
                auto c = host::MakeListWriter(host::ListFormat::Csv, csv, 80);
                c->BeginMailbox("m", 1, 0, 1);
                c->Row(CRow(r));
                // CSV has no null: the offset that is not known and the date that was not read are
                // empty fields.
                EXPECT_EQ(csv.text, "mailbox,number,offset,date,sender,subject,date_iso\r\nm,0,," + host::text::CsvField(field) +
                                        "," + host::text::CsvField(r.sender) + "," + host::text::CsvField(field) + ",\r\n");
                if (at == n) break;  // no odd byte: one case is enough
            }
        }
    }
}

TEST(JsonAndCsvFormats, QuotesAmongOtherTextEscapedAsTheTextModuleEscapesThem) {
    // A quote or backslash is escaped in place while the rest is copied; a
    // byte the text module must decide, before or after them, gives it the
    // whole field (nothing written in place may stay).
    const std::string fields[] = {
        "\"Jos\xC3\xA9 Example\" <jose@example.org>", "a\\b\"c\"\\", "\"\"", "\\",
        "\"\xD0\x98\xD0\xB2\" \xE2\x82\xAC\"", "\"quoted\" then \x01 a control", "\"x\" \xC2\x85 C1",
        "\"x\" \xE2\x80\xA9 separator", "\"x\" \xFF not UTF-8", "\"x\" \xC3", "tail quote\"", "\x7f\"",
        "\"" + std::string(40, 'w') + "\"\xF0\x9F\x98\x80\\",
        // Long plain stretches between them, skipped 16 bytes a step.
        "\xC3\xA9" + std::string(20, 'p') + "\"" + std::string(17, 'q') + "\xD0\x98" + std::string(16, 'r') + "\\",
        "\xC3\xA9" + std::string(20, 'p') + "\"" + std::string(17, 'q') + "\x01" + std::string(16, 'r'),
        "\xC3\xA9" + std::string(31, 'p') + "\xC2\x85",
    };
    for (const std::string &field : fields) {
        MessageRow r;
        r.subject = field;
        r.sender = field;
        r.date = field;
        Collect json;
        auto j = host::MakeListWriter(host::ListFormat::Json, json, 80);
        j->BeginMailbox("m", 1, 0, 1);
        j->Row(CRow(r));
        const std::string quoted = host::text::JsonString(field);
        // All three values come from the same field, so bytes left behind by an attempt given up
        // halfway would show in the comparison of the whole line.
        EXPECT_EQ(json.text, "{\"mailbox\":\"m\",\"number\":0,\"offset\":null,\"date\":" + quoted +
                                 ",\"date_iso\":null,\"sender\":" + quoted + ",\"subject\":" + quoted + "}\n")
            << testing::PrintToString(field);
    }
}

TEST(PlainFormat, NumbersOfEveryWidth) {
    Collect plain;
    auto p = host::MakeListWriter(host::ListFormat::Plain, plain, 80);
    p->BeginMailbox("m", 1, 0, 1);
    std::string want;
    // All nines and the power of ten after them (a digit more), and the
    // edge of 32-bit arithmetic.
    std::vector<uint64_t> numbers = {0, UINT32_MAX, uint64_t{UINT32_MAX} + 1, UINT64_MAX};
    // The bound keeps nines * 10 + 9 from overflowing: the last value added is eighteen nines, and
    // the next, nineteen nines, still fits into 64 bits and ends the loop.
    for (uint64_t nines = 9; nines < UINT64_MAX / 10; nines = nines * 10 + 9) {
        numbers.push_back(nines);
        numbers.push_back(nines + 1);
    }
    for (uint64_t v : numbers) {
        MessageRow r;
        r.number = v;
        // Halving keeps the largest number within the signed type, as UINT64_MAX / 2 is INT64_MAX,
        // and gives the offset column a wide spread of lengths as well.
        r.offset = static_cast<int64_t>(r.number / 2);
        p->Row(CRow(r));
        // Four empty values follow the offset: date, sender, subject and the ISO date.
        want += std::to_string(r.number) + "\t" + std::to_string(r.offset) + "\t\t\t\t\n";
    }
    EXPECT_EQ(plain.text, want);
}

}  // namespace

namespace {

TEST(TableFormat, ReadDatesShortAndOthersAsWritten) {
    Collect out;
    auto w = host::MakeListWriter(host::ListFormat::Table, out, 100, true);
    w->BeginMailbox("box", 2000, 0, 1);
    MessageRow a;
    a.offset = 10;
    a.date = "Mon, 1 Jan 2024 10:00:00 +0100";
    a.hasTime = true;
    a.time = 1704099600;  // 2024-01-01 09:00 UTC
    a.sender = "a@example.org";
    a.subject = "read";
    // b keeps a's time value and only hasTime is cleared below, so the writer has to go by the
    // flag and not by the number.
    MessageRow b = a;
    b.number = 1;
    b.date = "sometime in spring";
    b.hasTime = false;
    w->Row(CRow(a));
    w->Row(CRow(b));
    w->EndMailbox();
    auto lines = out.Lines();
    ASSERT_EQ(lines.size(), 3u);
    // The table must show 09:00, the time in UTC, and not the 10:00 that the header gives at
    // +0100.
    EXPECT_NE(lines[1].find("  2024-01-01 09:00  "), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].find("Mon,"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("sometime in spring"), std::string::npos) << lines[2];
}

}  // namespace
