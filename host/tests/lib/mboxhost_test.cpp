// libmboxhost through its C interface, as a program that links it uses it:
// rows (offsets, missing fields, dates, further headers), copies to a
// routine and to a file with every refusal, the caller's own input, errors
// and cancellation, several threads with a handle each, and split into a
// folder, a Maildir and a mailbox again.
#include "mboxfilter/mboxhost.h"
#include "temp_files.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif
#include <vector>

namespace {

using mboxhost_test::TempPath;
using mboxhost_test::WriteFile;

// Reads in binary mode, so CR LF pairs and NUL bytes arrive as they are on disk and sizes match
// offsets. A path that cannot be opened gives an empty string, not a failure, so a caller that
// must tell a missing file from an empty one asks Exists first.
std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A file counts as existing when it opens for reading. The refusal tests use this after removing
// the target by hand, so that a file found there can only come from the call under test.
bool Exists(const std::string &path) { return std::ifstream(path, std::ios::binary).good(); }

// A row's texts as owned strings with a flag beside each, so rows can be compared after the handle
// is closed. The flag keeps a missing header (NULL) apart from one that is present and empty; the
// string is empty in both cases. A pair in fields holds the same two things for a further header,
// in the order the names were asked for.
struct Row {
    uint64_t number;
    int64_t separator, start, end;
    uint64_t size;
    bool hasSubject, hasSender, hasDate;
    std::string subject, sender, dateText, dateIso;
    int hasTime;
    int64_t time;
    std::vector<std::pair<bool, std::string>> fields;
};

// One line per row, so that two scans can be compared with a single EXPECT_EQ and a mismatch
// prints readable text. A missing subject shows as [NULL] and an empty one as []. The members
// hasTime and time are not part of the line, so a test that cares about them has to compare them
// itself.
std::string Describe(const Row &r) {
    std::ostringstream s;
    s << r.number << " " << r.separator << " " << r.start << " " << r.end << " " << r.size << " ["
      << (r.hasSubject ? r.subject : "NULL") << "] [" << (r.hasSender ? r.sender : "NULL") << "] ["
      << (r.hasDate ? r.dateText : "NULL") << "] " << r.dateIso;
    for (auto &f : r.fields) s << " {" << (f.first ? f.second : "NULL") << "}";
    return s.str();
}

// The row routine of most scans here: arg is a std::vector<Row>, and the row is copied into it
// before returning. Its return value of 0 lets the scan go on; a nonzero one would end it as
// cancelled.
int MBOX_CALL Collect(void *arg, const mboxhost_row *r) {
    Row row;
    row.number = r->number;
    row.separator = r->separator;
    row.start = r->start;
    row.end = r->end;
    row.size = r->size;
    row.hasSubject = r->subject != nullptr;
    row.hasSender = r->sender != nullptr;
    row.hasDate = r->date_text != nullptr;
    if (r->subject) row.subject.assign(r->subject, r->subject_length);
    if (r->sender) row.sender.assign(r->sender, r->sender_length);
    if (r->date_text) row.dateText.assign(r->date_text, r->date_text_length);
    // The length has to agree with the terminating NUL, and a missing subject has to come with
    // length 0. A decoded subject with a NUL byte inside would fail here, since strlen stops at
    // the first one.
    EXPECT_EQ(r->subject ? std::strlen(r->subject) : 0, r->subject_length);
    row.dateIso = r->date_iso;
    row.hasTime = r->has_time;
    row.time = r->time;
    // A field's value may be read only through its own length entry, and a NULL entry must not
    // reach the std::string constructor, hence the test before it.
    for (size_t i = 0; i < r->field_count; ++i)
        row.fields.emplace_back(r->fields[i] != nullptr,
                                r->fields[i] != nullptr ? std::string(r->fields[i], r->field_lengths[i]) : "");
    static_cast<std::vector<Row> *>(arg)->push_back(row);
    return 0;
}

// The write routine of the copies: arg is a std::string that grows by each piece. It appends and
// does not clear, so a string used for two copies holds both, which Everything relies on to put
// the copied bytes behind the rows.
int MBOX_CALL Append(void *arg, const void *data, size_t length) {
    static_cast<std::string *>(arg)->append(static_cast<const char *>(data), length);
    return 0;
}

// Opens path (with fields), scans, and closes; the rows or a failure.
std::vector<Row> List(const std::string &path, const std::vector<const char *> &fields = {}) {
    // The options record has to be initialised before a member is set, since the library judges it
    // by its struct_size, as the tests with a short record show.
    mboxhost_options o;
    mboxhost_options_init(&o);
    // The library takes a NULL-terminated array of names, so a copy of the list gets the
    // terminator. The options point into this vector's storage: it must not grow after data() is
    // taken, and it lives until the handle is closed.
    std::vector<const char *> names(fields);
    names.push_back(nullptr);
    o.fields = names.data();
    mboxhost_mailbox *box = nullptr;
    std::vector<Row> rows;
    // A failed open is reported and leaves the rows empty, so callers assert the number of rows
    // before they index them. The handle is closed on both paths, because an open that fails can
    // still hand one back to carry its message.
    int status = mboxhost_open(path.c_str(), &o, &box);
    EXPECT_EQ(status, MBOXHOST_OK) << mboxhost_error(box);
    if (status == MBOXHOST_OK) {
        EXPECT_EQ(mboxhost_scan(box, &Collect, &rows), MBOXHOST_OK) << mboxhost_error(box);
        EXPECT_EQ(mboxhost_count(box), rows.size());
        // A successful scan has to leave the message empty, so that a text found there belongs to
        // a failure.
        EXPECT_STREQ(mboxhost_error(box), "");
    }
    mboxhost_close(box);
    return rows;
}

// The sample mailbox's path, a string the build defines. Tests count on its five messages, so 4 is
// the highest number and 5 the first one refused. It is only read: a test that changes a mailbox
// or risks overwriting it first writes a copy to a temporary path.
const char kSample[] = MBOXHOST_SAMPLE;

// The rows of a scan on threads (ranges of rangeBytes, through the test
// hook), and a copy of two messages after it.
std::vector<Row> ListOnThreads(const std::string &path, uint32_t threads, const char *rangeBytes,
                               const std::vector<const char *> &fields, std::string *copied) {
#ifdef _WIN32
    // The variable belongs to the whole process, so it is set before the open and emptied after
    // the close. Without the second step, later scans in the same run would be cut into these
    // small ranges too.
    _putenv_s("MBOXHOST_RANGE_BYTES", rangeBytes);
#else
    setenv("MBOXHOST_RANGE_BYTES", rangeBytes, 1);
#endif
    mboxhost_options o;
    mboxhost_options_init(&o);
    o.threads = threads;
    std::vector<const char *> names(fields);
    names.push_back(nullptr);
    o.fields = names.data();
    mboxhost_mailbox *box = nullptr;
    std::vector<Row> rows;
    EXPECT_EQ(mboxhost_open(path.c_str(), &o, &box), MBOXHOST_OK) << mboxhost_error(box);
    EXPECT_EQ(mboxhost_scan(box, &Collect, &rows), MBOXHOST_OK) << mboxhost_error(box);
    EXPECT_EQ(mboxhost_count(box), rows.size());
    if (rows.size() >= 2) {
        // The last message and then the first, against mailbox order, so the copy has to go by the
        // offsets the threaded scan recorded. With 5 rows the numbers are 4 and 0. With fewer than
        // two rows nothing is copied and the caller's string stays as it was.
        uint64_t numbers[2] = {rows.size() - 1, 0};
        EXPECT_EQ(mboxhost_copy(box, numbers, 2, &Append, copied), MBOXHOST_OK) << mboxhost_error(box);
    }
    mboxhost_close(box);
#ifdef _WIN32
    _putenv_s("MBOXHOST_RANGE_BYTES", "");
#else
    unsetenv("MBOXHOST_RANGE_BYTES");
#endif
    return rows;
}

// Three messages with known offsets: a Date header, a separator's date
// alone, CR LF lines, a folded separator line's start, headers absent,
// empty and encoded.
const std::string kFirst =
    "From a@example.org Mon Jan  1 10:00:00 2024\n"            // 0..43
    "Subject: Hello\n"
    "From: Ann <a@example.org>\n"
    "To: =?UTF-8?B?SsO8cmdlbg==?= <j@example.org>,\n"
    "  bob@example.org\n"
    "Message-ID: <1@x>\n"
    "X-Empty:\n"
    "Date: Mon, 1 Jan 2024 10:00:00 +0100\n"
    "\n"
    "body\n"
    "\n";
const std::string kSecond =
    "From b@example.org Tue Jan  2 11:30:00 2024\r\n"
    "Subject: None\r\n"
    "to: second@example.org\r\n"
    "\r\n"
    "text\r\n"
    "\r\n";
// No Subject, and no blank line at the end. A test that puts another message behind this one has
// to add that blank line itself.
const std::string kThird =
    "From c@example.org Wed Jan  3 12:00:00 2024\n"
    "X-Other: 1\n"
    "\n"
    "last\n";

std::string Generated() { return kFirst + kSecond + kThird; }

// ---- rows ------------------------------------------------------------------------

TEST(MboxhostRows, OffsetsMissingFieldsDatesAndFurtherHeaders) {
    std::string path = WriteFile("rows.mbox", Generated());
    std::vector<Row> rows = List(path, {"To", "message-id", "X-Empty"});
    ASSERT_EQ(rows.size(), 3u);
    // Expected offsets are derived from the lengths of the strings, so editing a sample message
    // moves them along. What is written out as a number is the separator line's length: 44 for the
    // first message, 45 for the second.
    int64_t second = static_cast<int64_t>(kFirst.size()), third = second + static_cast<int64_t>(kSecond.size());
    int64_t total = third + static_cast<int64_t>(kThird.size());

    const Row &a = rows[0];
    EXPECT_EQ(a.number, 0u);
    EXPECT_EQ(a.separator, 0);
    EXPECT_EQ(a.start, 44);
    EXPECT_EQ(a.end, second);
    EXPECT_EQ(a.size, static_cast<uint64_t>(second - 44));
    EXPECT_EQ(a.subject, "Hello");
    EXPECT_EQ(a.sender, "Ann <a@example.org>");
    EXPECT_EQ(a.dateText, "Mon, 1 Jan 2024 10:00:00 +0100");
    EXPECT_EQ(a.hasTime, 1);
    // The header says 10:00:00 at +0100, which is 09:00:00 UTC or 1704099600 seconds. The
    // separator line has 10:00:00 without a zone, so a value one hour later would mean that the
    // date was taken from there.
    EXPECT_EQ(a.time, 1704099600);
    EXPECT_EQ(a.dateIso, "2024-01-01T09:00:00Z");
    ASSERT_EQ(a.fields.size(), 3u);
    // Decoded and unfolded by the filter, as a subject is.
    EXPECT_TRUE(a.fields[0].first);
    EXPECT_EQ(a.fields[0].second, "J\xC3\xBCrgen <j@example.org>, bob@example.org");
    EXPECT_EQ(a.fields[1].second, "<1@x>");
    EXPECT_TRUE(a.fields[2].first);  // present and empty
    EXPECT_EQ(a.fields[2].second, "");

    const Row &b = rows[1];
    EXPECT_EQ(b.separator, second);
    EXPECT_EQ(b.start, second + 45);
    EXPECT_EQ(b.end, third);
    EXPECT_TRUE(b.hasSubject);  // the text "None", not a missing header
    EXPECT_EQ(b.subject, "None");
    EXPECT_EQ(b.sender, "b@example.org");  // the separator's sender word
    // Without a Date header the separator line's 11:30:00 is taken as UTC and comes out unshifted.
    EXPECT_EQ(b.dateIso, "2024-01-02T11:30:00Z");
    EXPECT_EQ(b.fields[0].second, "second@example.org");  // any case of the name
    EXPECT_FALSE(b.fields[1].first);                        // absent

    const Row &c = rows[2];
    EXPECT_EQ(c.separator, third);
    EXPECT_EQ(c.end, total);
    EXPECT_FALSE(c.hasSubject);
    EXPECT_EQ(c.sender, "c@example.org");
    EXPECT_EQ(c.dateIso, "2024-01-03T12:00:00Z");
    EXPECT_FALSE(c.fields[0].first);
}

TEST(MboxhostRows, SampleMatchesTheFilterText) {
    std::vector<Row> rows = List(kSample, {"Message-ID"});
    ASSERT_EQ(rows.size(), 5u);
    // The literal is split after \x9F because a hexadecimal escape takes as many hex digits as
    // follow it: the "e" of "e aus" would be read as part of the number. The same goes for \xA9
    // and the "e" behind it in the next check.
    EXPECT_EQ(rows[0].subject, "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x80\x94 Sommerfest 2024");
    EXPECT_EQ(rows[1].sender, "Ren\xC3\xA9" "e Fran\xC3\xA7ois <renee@example.org>");
    EXPECT_EQ(rows[0].fields[0].second, "<sample-1@example.org>");
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].number, i);
        // Messages lie end to end: one row's end is the next row's separator, with no gap and no
        // overlap. Copying and the joining of ranges both build on this.
        EXPECT_EQ(rows[i - 1].end, rows[i].separator) << Describe(rows[i]);
        EXPECT_GT(rows[i].start, rows[i].separator);
    }
}

// ---- every row at once --------------------------------------------------------------

// A table's rows read back as the callback's rows, through the record sizes
// the table gives.
std::vector<Row> FromTable(const mboxhost_table *t) {
    // The table's own row_size gives the distance between records, not sizeof, so a library whose
    // records have grown can still be read by a program built with the smaller one. The first two
    // checks state the condition for that: the sizes may be larger than the ones compiled in here,
    // not smaller.
    std::vector<Row> rows;
    EXPECT_GE(t->struct_size, sizeof(mboxhost_table));
    EXPECT_GE(t->row_size, sizeof(mboxhost_table_row));
    auto text = [&](const mboxhost_text &x, bool *present) {
        *present = x.offset != MBOXHOST_NO_TEXT;
        // The offset alone tells a missing text from an empty one. An empty text has a real offset
        // and length 0, and its terminating NUL is still checked below.
        if (!*present) return std::string();
        EXPECT_LT(x.offset + x.length, t->text_size + 1);
        EXPECT_EQ(t->text[x.offset + x.length], '\0');
        return std::string(t->text + x.offset, static_cast<size_t>(x.length));
    };
    for (uint64_t i = 0; i < t->row_count; ++i) {
        // The step to row i is made in bytes, i * row_size from the start of the rows, and only
        // then is the pointer turned back into a record.
        const mboxhost_table_row &r =
            *reinterpret_cast<const mboxhost_table_row *>(reinterpret_cast<const char *>(t->rows) + i * t->row_size);
        Row row;
        row.number = r.number;
        row.separator = r.separator;
        row.start = r.start;
        row.end = r.end;
        row.size = r.size;
        row.subject = text(r.subject, &row.hasSubject);
        row.sender = text(r.sender, &row.hasSender);
        row.dateText = text(r.date_text, &row.hasDate);
        bool iso = false;
        row.dateIso = text(r.date_iso, &iso);
        EXPECT_TRUE(iso);
        row.hasTime = static_cast<int>(r.has_time);
        row.time = r.time;
        for (uint64_t f = 0; f < t->field_count; ++f) {
            bool present = false;
            // The further headers lie in one flat array, row by row. With 3 names, header 1 of row
            // 2 is entry 2 * 3 + 1 = 7.
            std::string v = text(t->fields[i * t->field_count + f], &present);
            row.fields.emplace_back(present, v);
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(MboxhostTable, HoldsWhatTheRowRoutineIsGiven) {
    // The added text opens with a newline to supply the blank line that the third message lacks.
    // The new subject is an encoded word that decodes to a NUL byte inside the text; what becomes
    // of that byte is compared with the row routine's result, and only "nul" in front of it is
    // fixed here.
    std::string path = WriteFile("table.mbox", Generated() + "\nFrom d@example.org Thu Jan  4 00:00:00 2024\n"
                                                             "Subject: =?UTF-8?Q?nul=00inside?=\n\nx\n");
    std::vector<const char *> names = {"To", "message-id", "X-Empty"};
    for (const std::string &mailbox : {path, std::string(kSample)}) {
        std::vector<Row> expected = List(mailbox, names);
        mboxhost_options o;
        mboxhost_options_init(&o);
        std::vector<const char *> fields(names);
        fields.push_back(nullptr);
        o.fields = fields.data();
        mboxhost_mailbox *box = nullptr;
        ASSERT_EQ(mboxhost_open(mailbox.c_str(), &o, &box), MBOXHOST_OK) << mboxhost_error(box);
        mboxhost_table *table = nullptr;
        ASSERT_EQ(mboxhost_scan_table(box, &table), MBOXHOST_OK) << mboxhost_error(box);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->field_count, names.size());
        EXPECT_EQ(mboxhost_count(box), table->row_count);
        std::vector<Row> rows = FromTable(table);
        ASSERT_EQ(rows.size(), expected.size());
        // The texts of one kind follow one another in row order.
        uint64_t next = MBOXHOST_NO_TEXT;
        for (uint64_t i = 0; i < table->row_count; ++i) {
            const mboxhost_text &x = table->rows[i].sender;
            if (x.offset == MBOXHOST_NO_TEXT) continue;
            // Texts are packed with one NUL between them, so the next sender has to begin at
            // offset + length + 1: a sender of 13 bytes at offset 100 puts the next one at 114.
            // Rows without a sender are skipped and take no room. NO_TEXT in next means that no
            // sender has been seen yet.
            if (next != MBOXHOST_NO_TEXT) EXPECT_EQ(x.offset, next) << i;
            next = x.offset + x.length + 1;
        }
        for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(Describe(rows[i]), Describe(expected[i]));
        // The table outlives a copy from the same handle and the handle itself.
        std::string copied;
        uint64_t first = 0;
        // The copy and the close come between two readings of the table on purpose: the table has
        // memory of its own, which neither of them may touch. It is released by
        // mboxhost_table_free, not with the handle.
        EXPECT_EQ(mboxhost_copy(box, &first, 1, &Append, &copied), MBOXHOST_OK);
        mboxhost_close(box);
        EXPECT_EQ(Describe(FromTable(table)[0]), Describe(expected[0]));
        if (mailbox == path) {
            ASSERT_EQ(rows.size(), 4u);
            EXPECT_FALSE(rows[2].hasSubject);  // NO_TEXT, told from ""
            EXPECT_EQ(rows[3].subject.substr(0, 3), "nul");
        }
        mboxhost_table_free(table);
    }
    // Freeing NULL has to do nothing, as free does, so a caller can release the table on a failure
    // path too.
    mboxhost_table_free(nullptr);
}

TEST(MboxhostTable, FailureGivesNoTable) {
    // The pointer starts at a value that is neither NULL nor a real table and is never followed. A
    // call that failed without writing to it would leave the 1 there and be caught; starting from
    // nullptr would hide that.
    mboxhost_table *table = reinterpret_cast<mboxhost_table *>(1);
    EXPECT_EQ(mboxhost_scan_table(nullptr, &table), MBOXHOST_ERR_ARGUMENT);
    EXPECT_EQ(table, nullptr);
    mboxhost_mailbox *box = nullptr;
    ASSERT_EQ(mboxhost_open(kSample, nullptr, &box), MBOXHOST_OK);
    EXPECT_EQ(mboxhost_scan_table(box, nullptr), MBOXHOST_ERR_ARGUMENT);
    EXPECT_NE(std::string(mboxhost_error(box)), "");
    mboxhost_close(box);

    // Cancelled from the progress routine: no table, the handle's message says so.
    mboxhost_options o;
    mboxhost_options_init(&o);
    // The answer is nonzero from the first report with bytes done, so the scan is stopped after it
    // has begun its work and must drop what it had gathered.
    o.on_progress = [](void *, uint64_t done, uint64_t) -> int { return done > 0 ? 1 : 0; };
    ASSERT_EQ(mboxhost_open(kSample, &o, &box), MBOXHOST_OK);
    table = reinterpret_cast<mboxhost_table *>(1);
    EXPECT_EQ(mboxhost_scan_table(box, &table), MBOXHOST_ERR_CANCELLED);
    EXPECT_EQ(table, nullptr);
    EXPECT_NE(std::string(mboxhost_error(box)).find("cancelled"), std::string::npos);
    mboxhost_close(box);

    std::string missing = TempPath("no-such-table.mbox");
    EXPECT_EQ(mboxhost_open(missing.c_str(), nullptr, &box), MBOXHOST_ERR_OPEN);
    table = reinterpret_cast<mboxhost_table *>(1);
    // The open before this failed, yet left a handle that carries the message. Scanning through
    // such a handle is an argument error, not a second open error, and the table pointer is set to
    // NULL all the same.
    EXPECT_EQ(mboxhost_scan_table(box, &table), MBOXHOST_ERR_ARGUMENT);
    EXPECT_EQ(table, nullptr);
    mboxhost_close(box);
}

// ---- the caller's input ------------------------------------------------------------

struct StringInput {
    // A mailbox in memory handed out in small pieces. The count set to 0 together with a return
    // value of 0 is the end of the input; a failure is told by the return value.
    std::string bytes;
    size_t at = 0;
    size_t piece = 7;  // small reads: the copy must join them
    static int MBOX_CALL Read(void *arg, void *buffer, size_t size, size_t *count) {
        auto *s = static_cast<StringInput *>(arg);
        // The smallest of the room offered, the piece size and what is left. For 20 bytes and
        // pieces of 7 the calls give 7, 7, 6 and then 0. Since at never passes the end of bytes,
        // the subtraction cannot wrap.
        size_t n = std::min({size, s->piece, s->bytes.size() - s->at});
        std::copy(s->bytes.begin() + static_cast<std::ptrdiff_t>(s->at),
                  s->bytes.begin() + static_cast<std::ptrdiff_t>(s->at + n), static_cast<char *>(buffer));
        s->at += n;
        *count = n;
        return 0;
    }
};

TEST(MboxhostInput, CallerInputGivesTheRowsAndBytesOfTheFile) {
    std::vector<Row> fromFile = List(kSample);
    StringInput source;
    source.bytes = ReadFile(kSample);
    // The first member comes back as the arg of Read, so source has to live until the handle is
    // closed.
    mboxhost_input input = {&source, &StringInput::Read, nullptr, -1};
    mboxhost_mailbox *box = nullptr;
    ASSERT_EQ(mboxhost_open_input(&input, nullptr, &box), MBOXHOST_OK) << mboxhost_error(box);
    std::vector<Row> rows;
    ASSERT_EQ(mboxhost_scan(box, &Collect, &rows), MBOXHOST_OK);
    ASSERT_EQ(rows.size(), fromFile.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(Describe(rows[i]), Describe(fromFile[i]));
    std::string copied;
    // The copy reads the input a second time, after the scan has consumed it to the end. Read has
    // no way back to an earlier offset, so the library itself must have kept the bytes for this to
    // work.
    uint64_t n = 2;
    ASSERT_EQ(mboxhost_copy(box, &n, 1, &Append, &copied), MBOXHOST_OK);
    EXPECT_NE(copied.find("Subject: Re:"), std::string::npos);
    mboxhost_close(box);
}

TEST(MboxhostInput, GzipFileIsListedAndCopiedAsItsMailbox) {
    std::string bytes = ReadFile(kSample);
    std::string path = TempPath("sample.mbox.gz");
    gzFile gz = gzopen(path.c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    ASSERT_EQ(gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size())), static_cast<int>(bytes.size()));
    // The file is complete only after gzclose has written the rest of the stream and its trailer.
    // Both the listing and the cut copy made from it below have to come after this.
    ASSERT_EQ(gzclose(gz), Z_OK);
    // The rows of the packed file have to equal those of the plain one including the offsets, so
    // these count unpacked bytes and not positions in the .gz file.
    std::vector<Row> plain = List(kSample), unpacked = List(path);
    ASSERT_EQ(unpacked.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(Describe(unpacked[i]), Describe(plain[i]));

    // Cut short, it is an error, not a shorter mailbox.
    std::string packed = ReadFile(path);
    std::string cut = WriteFile("cut.mbox.gz", packed.substr(0, packed.size() / 2));
    mboxhost_mailbox *box = nullptr;
    // The damage shows at the open already, before a row could be given out. The message has to
    // mention gzip, so that the user is not told of a mailbox that merely looks odd.
    EXPECT_EQ(mboxhost_open(cut.c_str(), nullptr, &box), MBOXHOST_ERR_OPEN);
    EXPECT_NE(std::string(mboxhost_error(box)).find("gzip"), std::string::npos) << mboxhost_error(box);
    mboxhost_close(box);
}

TEST(MboxhostInput, FailingReadRoutineIsAReadError) {
    mboxhost_input input = {nullptr,
                            [](void *, void *, size_t, size_t *count) -> int {
                                *count = 0;
                                // A negative answer is a failure even though the count is 0. Taken
                                // as the end of the input, it would turn a broken source into an
                                // empty mailbox.
                                return -1;
                            },
                            nullptr, -1};
    mboxhost_mailbox *box = nullptr;
    // The open already reads from the input, so the routine's failure comes back from it and not
    // from the first scan. The handle left behind holds the message, refuses a scan and still has
    // to be closed.
    EXPECT_EQ(mboxhost_open_input(&input, nullptr, &box), MBOXHOST_ERR_READ);
    EXPECT_NE(std::string(mboxhost_error(box)).find("read routine failed"), std::string::npos);
    EXPECT_EQ(mboxhost_scan(box, nullptr, nullptr), MBOXHOST_ERR_ARGUMENT);
    mboxhost_close(box);
}

// ---- copies ---------------------------------------------------------------------------

TEST(MboxhostCopy, WriterAndFileTakeTheSameBytesInTheOrderGiven) {
    mboxhost_mailbox *box = nullptr;
    ASSERT_EQ(mboxhost_open(kSample, nullptr, &box), MBOXHOST_OK);
    // No scan first: the copy makes one.
    std::string one, three, all;
    uint64_t n1 = 1, n3 = 3;
    ASSERT_EQ(mboxhost_copy(box, &n1, 1, &Append, &one), MBOXHOST_OK) << mboxhost_error(box);
    ASSERT_EQ(mboxhost_copy(box, &n3, 1, &Append, &three), MBOXHOST_OK);
    // Numbers are taken as a sequence, not as a set: message 3 is asked for twice and has to
    // appear twice, around message 1.
    uint64_t several[] = {3, 1, 3};
    ASSERT_EQ(mboxhost_copy(box, several, 3, &Append, &all), MBOXHOST_OK);
    EXPECT_EQ(all, three + one + three);
    // "From: " with its colon is a header line. A copy that took the separator line along would
    // begin with "From " and an address.
    EXPECT_EQ(one.compare(0, 6, "From: "), 0);

    std::string target = TempPath("copy.eml");
    // The flags of the copy below are 0, which refuses an existing file, so one left by an earlier
    // run has to go first.
    std::remove(target.c_str());
    ASSERT_EQ(mboxhost_copy_to_file(box, several, 3, target.c_str(), 0), MBOXHOST_OK) << mboxhost_error(box);
    EXPECT_EQ(ReadFile(target), all);
    mboxhost_close(box);
}

TEST(MboxhostCopy, MemoryTakesWhatTheWriterTakes) {
    std::string path = WriteFile("memory.mbox", Generated());
    mboxhost_mailbox *box = nullptr;
    ASSERT_EQ(mboxhost_open(path.c_str(), nullptr, &box), MBOXHOST_OK);
    const uint64_t numbers[] = {2, 0, 2, 1};
    std::string written;
    ASSERT_EQ(mboxhost_copy(box, numbers, 4, &Append, &written), MBOXHOST_OK);
    void *data = nullptr;
    uint64_t size = 0;
    // The block belongs to the caller and is given back through mboxhost_free, not free, since the
    // library may have been built with another allocator. The size comes apart from the data
    // because message bytes may contain NULs.
    ASSERT_EQ(mboxhost_copy_to_memory(box, numbers, 4, &data, &size), MBOXHOST_OK) << mboxhost_error(box);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(data), static_cast<size_t>(size)), written);
    mboxhost_free(data);
    // No messages: an empty block, not a failure.
    ASSERT_EQ(mboxhost_copy_to_memory(box, nullptr, 0, &data, &size), MBOXHOST_OK);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(size, 0u);
    mboxhost_free(data);
    // A number beyond the mailbox: nothing, and the message says how many there are.
    const uint64_t beyond[] = {0, 3};
    // Both results start with values a failure must not leave behind, so the checks below prove
    // that the call reset them. With three messages the highest number is 2, and message 0, which
    // does exist, must not be handed out by itself.
    data = reinterpret_cast<void *>(1);
    size = 7;
    EXPECT_EQ(mboxhost_copy_to_memory(box, beyond, 2, &data, &size), MBOXHOST_ERR_NO_MESSAGE);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_NE(std::string(mboxhost_error(box)).find("3 messages"), std::string::npos) << mboxhost_error(box);
    EXPECT_EQ(mboxhost_copy_to_memory(box, numbers, 1, nullptr, &size), MBOXHOST_ERR_ARGUMENT);
    mboxhost_close(box);
    mboxhost_free(nullptr);
}

TEST(MboxhostCopy, RefusalsLeaveNoFileAndAnExistingOneAsItWas) {
    // The sample is copied to a temporary file first because a later step names the mailbox itself
    // as the target with MBOXHOST_REPLACE.
    std::string mailbox = WriteFile("refusals.mbox", ReadFile(kSample));
    mboxhost_mailbox *box = nullptr;
    ASSERT_EQ(mboxhost_open(mailbox.c_str(), nullptr, &box), MBOXHOST_OK);
    std::string target = TempPath("refused.eml");
    std::remove(target.c_str());

    // Message 0 exists and 5 does not. The good number comes first, so a copy that checked the
    // numbers while writing would already have put message 0 into the target.
    uint64_t bad[] = {0, 5};
    EXPECT_EQ(mboxhost_copy_to_file(box, bad, 2, target.c_str(), 0), MBOXHOST_ERR_NO_MESSAGE);
    EXPECT_NE(std::string(mboxhost_error(box)).find("no message 5"), std::string::npos) << mboxhost_error(box);
    EXPECT_FALSE(Exists(target));
    std::string nothing;
    EXPECT_EQ(mboxhost_copy(box, bad, 2, &Append, &nothing), MBOXHOST_ERR_NO_MESSAGE);
    EXPECT_EQ(nothing, "");  // checked before a byte is written

    WriteFile("refused.eml", "keep me");
    uint64_t zero = 0;
    // Without MBOXHOST_REPLACE an existing target is refused and keeps its bytes. The next call
    // shows that the flag does not extend to the mailbox being read: that stays refused with a
    // code of its own.
    EXPECT_EQ(mboxhost_copy_to_file(box, &zero, 1, target.c_str(), 0), MBOXHOST_ERR_EXISTS);
    EXPECT_EQ(ReadFile(target), "keep me");
    EXPECT_EQ(mboxhost_copy_to_file(box, &zero, 1, mailbox.c_str(), MBOXHOST_REPLACE), MBOXHOST_ERR_SAME_FILE);
    EXPECT_EQ(ReadFile(mailbox), ReadFile(kSample));
    // The target is a folder. MBOXHOST_REPLACE permits replacing a file, so this is an output
    // error.
    EXPECT_EQ(mboxhost_copy_to_file(box, &zero, 1, ::testing::TempDir().c_str(), MBOXHOST_REPLACE),
              MBOXHOST_ERR_OUTPUT);

    // A writer that fails: the copy says so.
    int calls = 0;
    EXPECT_EQ(mboxhost_copy(box, &zero, 1,
                            [](void *arg, const void *, size_t) -> int {
                                // The counter proves that the copy stops at the first refusal: it
                                // has to be 1, where a copy that went on with further pieces or
                                // tried again would make it larger.
                                ++*static_cast<int *>(arg);
                                return 1;
                            },
                            &calls),
              MBOXHOST_ERR_OUTPUT);
    EXPECT_EQ(calls, 1);

    EXPECT_EQ(mboxhost_copy_to_file(box, &zero, 1, target.c_str(), MBOXHOST_REPLACE), MBOXHOST_OK);
    std::string one;
    ASSERT_EQ(mboxhost_copy(box, &zero, 1, &Append, &one), MBOXHOST_OK);
    EXPECT_EQ(ReadFile(target), one);
    mboxhost_close(box);
}

// A copy's progress counts bytes of the whole request, and a nonzero
// answer stops it.
TEST(MboxhostCopy, ProgressCountsTheWholeRequestAndStops) {
    // The one routine hears the scans as well as the copies, and each report overwrites the one
    // before. The values checked are therefore those of the copy made last, and stop stays false
    // until the scans are done.
    struct Seen {
        uint64_t last = 0, total = 0;
        bool stop = false;
    } seen;
    mboxhost_options o;
    mboxhost_options_init(&o);
    o.callback_arg = &seen;
    o.on_progress = [](void *arg, uint64_t done, uint64_t total) -> int {
        auto *p = static_cast<Seen *>(arg);
        p->last = done;
        p->total = total;
        return p->stop ? 1 : 0;
    };
    mboxhost_mailbox *box = nullptr;
    ASSERT_EQ(mboxhost_open(kSample, &o, &box), MBOXHOST_OK);
    ASSERT_EQ(mboxhost_scan(box, nullptr, nullptr), MBOXHOST_OK);
    std::vector<Row> rows;
    ASSERT_EQ(mboxhost_scan(box, &Collect, &rows), MBOXHOST_OK);
    uint64_t several[] = {1, 3, 1};
    std::string copied;
    ASSERT_EQ(mboxhost_copy(box, several, 3, &Append, &copied), MBOXHOST_OK) << mboxhost_error(box);
    // Each message from its start to the next one's.
    uint64_t span1 = static_cast<uint64_t>(rows[2].start - rows[1].start);
    uint64_t span3 = static_cast<uint64_t>(rows[4].start - rows[3].start);
    // Message 1 is asked for twice and counts twice: spans of 100 and 40 bytes would give 2 * 100
    // + 40 = 240. A span runs to the start of the next message and so includes that message's
    // separator line, which is why the total is not compared with the length of the copied text.
    EXPECT_EQ(seen.total, 2 * span1 + span3);
    EXPECT_EQ(seen.last, seen.total);
    seen.stop = true;
    copied.clear();
    EXPECT_EQ(mboxhost_copy(box, several, 3, &Append, &copied), MBOXHOST_ERR_CANCELLED);
    EXPECT_NE(std::string(mboxhost_error(box)).find("was cancelled"), std::string::npos) << mboxhost_error(box);
    std::string target = TempPath("cancelled.eml");
    std::remove(target.c_str());
    // A copy to a file that is cancelled must leave nothing under the target's name. The target
    // was removed just before, so a file found there would be a partial one.
    EXPECT_EQ(mboxhost_copy_to_file(box, several, 3, target.c_str(), 0), MBOXHOST_ERR_CANCELLED);
    EXPECT_FALSE(Exists(target));
    mboxhost_close(box);
}

TEST(MboxhostCopy, MailboxWrittenToAfterTheScanIsRefused) {
    std::string mailbox = WriteFile("changed.mbox", ReadFile(kSample));
    mboxhost_mailbox *box = nullptr;
    ASSERT_EQ(mboxhost_open(mailbox.c_str(), nullptr, &box), MBOXHOST_OK);
    ASSERT_EQ(mboxhost_scan(box, nullptr, nullptr), MBOXHOST_OK);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the copy looks at the mailbox. The recorded offsets of message 0 would still be right after
    // an append; the copy is refused all the same, because the file is no longer the one that was
    // scanned.
    std::ofstream(mailbox, std::ios::binary | std::ios::app) << "\nFrom x@y Mon Jan  1 00:00:00 2024\n\nmore\n";
    std::string target = TempPath("changed.eml");
    std::remove(target.c_str());
    uint64_t zero = 0;
    EXPECT_EQ(mboxhost_copy_to_file(box, &zero, 1, target.c_str(), 0), MBOXHOST_ERR_CHANGED);
    EXPECT_FALSE(Exists(target));
    mboxhost_close(box);
}

// ---- errors, warnings, cancellation ----------------------------------------------

TEST(MboxhostErrors, EachFailureHasItsCodeAndMessage) {
    mboxhost_mailbox *box = nullptr;
    std::string missing = TempPath("no-such.mbox");
    EXPECT_EQ(mboxhost_open(missing.c_str(), nullptr, &box), MBOXHOST_ERR_OPEN);
    // A failed open still gives a handle, and mboxhost_error reads the message from it. It has to
    // be closed like a good one.
    ASSERT_NE(box, nullptr);
    EXPECT_NE(std::string(mboxhost_error(box)).find("no-such.mbox"), std::string::npos) << mboxhost_error(box);
    mboxhost_close(box);

    mboxhost_options o;
    mboxhost_options_init(&o);
    o.filter_path = "no-such-filter-library";
    EXPECT_EQ(mboxhost_open(kSample, &o, &box), MBOXHOST_ERR_FILTER);
    EXPECT_NE(std::string(mboxhost_error(box)).find("no-such-filter-library"), std::string::npos);
    mboxhost_close(box);

    mboxhost_options_init(&o);
    // A size too small to hold the record's first members is refused. A size that ends at a later
    // member is accepted as an older record, as the tests with offsetof show, so struct_size has
    // to be set by the init function or on purpose.
    o.struct_size = 8;
    EXPECT_EQ(mboxhost_open(kSample, &o, &box), MBOXHOST_ERR_ARGUMENT);
    mboxhost_close(box);
    mboxhost_options_init(&o);
    // Header names are given without the colon. The name is refused at the open, rather than
    // accepted and found in no message.
    const char *badNames[] = {"To:", nullptr};
    o.fields = badNames;
    EXPECT_EQ(mboxhost_open(kSample, &o, &box), MBOXHOST_ERR_ARGUMENT);
    mboxhost_close(box);

    // Without a path there is not even a handle: the pointer is set to NULL, which also replaces
    // the closed handle left in box from the step before.
    EXPECT_EQ(mboxhost_open(nullptr, nullptr, &box), MBOXHOST_ERR_ARGUMENT);
    EXPECT_EQ(box, nullptr);
    EXPECT_EQ(mboxhost_scan(nullptr, nullptr, nullptr), MBOXHOST_ERR_ARGUMENT);
    EXPECT_STRNE(mboxhost_status_text(MBOXHOST_ERR_CHANGED), mboxhost_status_text(MBOXHOST_ERR_OPEN));
    EXPECT_STREQ(mboxhost_version(), MBOXHOST_EXPECTED_VERSION);
}

// A selection is checked before any mailbox is read, and a bad one names
// its field; a message buffer too small gets the line cut, NUL-ended.
TEST(MboxhostErrors, SelectionIsCheckedAndNamesTheBadField) {
    struct Case {
        const char *from, *subject, *since, *until, *header;
        int status;
        const char *named;  // in the message; "" for success
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, nullptr, MBOXHOST_OK, ""},
        {"^alice", "re?port", "2024-01-01", "2024-02-01T10:00Z", "to=bob", MBOXHOST_OK, ""},
        {"(", nullptr, nullptr, nullptr, nullptr, MBOXHOST_ERR_ARGUMENT, "--from"},
        {nullptr, "[a-", nullptr, nullptr, nullptr, MBOXHOST_ERR_ARGUMENT, "--subject"},
        {nullptr, nullptr, "yesterday", nullptr, nullptr, MBOXHOST_ERR_ARGUMENT, "--since"},
        {nullptr, nullptr, nullptr, "2024-13-45", nullptr, MBOXHOST_ERR_ARGUMENT, "--until"},
        {nullptr, nullptr, nullptr, nullptr, "no-equals-sign", MBOXHOST_ERR_ARGUMENT, "--header"},
    };
    for (const Case &c : cases) {
        mboxhost_selection sel;
        mboxhost_selection_init(&sel);
        sel.from = c.from;
        sel.subject = c.subject;
        sel.since = c.since;
        sel.until = c.until;
        const char *headers[] = {c.header, nullptr};
        // The array lives in the loop body and so outlasts the open below. When the case has no
        // header, the member stays as the init function left it, which means no condition on
        // headers.
        if (c.header != nullptr) sel.headers = headers;
        char message[256];
        EXPECT_EQ(mboxhost_selection_check(&sel, message, sizeof message), c.status) << message;
        // For the successful cases named is "", which is found in every string, so this check says
        // nothing about them; the one below requires an empty message instead.
        EXPECT_NE(std::string(message).find(c.named), std::string::npos) << message;
        if (c.status == MBOXHOST_OK) {
            EXPECT_STREQ(message, "");
        }

        // The same record fails the open, with the same line.
        mboxhost_options o;
        mboxhost_options_init(&o);
        o.selection = &sel;
        mboxhost_mailbox *box = nullptr;
        EXPECT_EQ(mboxhost_open(kSample, &o, &box), c.status);
        ASSERT_NE(box, nullptr);
        if (c.status != MBOXHOST_OK) {
            // The check and the open have to give the same words, so a program can test a
            // selection early and show the user the line the open would have given.
            EXPECT_STREQ(mboxhost_error(box), message);
        }
        mboxhost_close(box);
    }
    mboxhost_selection sel;
    mboxhost_selection_init(&sel);
    sel.from = "(";
    // Six bytes hold five characters and the NUL. The full message is longer, so strlen has to be
    // exactly 5; a result of 6 or more would mean that the end was not written inside the buffer.
    char small[6];
    EXPECT_EQ(mboxhost_selection_check(&sel, small, sizeof small), MBOXHOST_ERR_ARGUMENT);
    EXPECT_EQ(std::strlen(small), 5u);
    // NULL with size 0 asks for the status alone. Passing no selection at all, as in the last
    // check, is valid and means no conditions, whereas a record with a wrong struct_size is an
    // error.
    EXPECT_EQ(mboxhost_selection_check(&sel, nullptr, 0), MBOXHOST_ERR_ARGUMENT);
    sel.struct_size = 4;
    EXPECT_EQ(mboxhost_selection_check(&sel, nullptr, 0), MBOXHOST_ERR_ARGUMENT);
    EXPECT_EQ(mboxhost_selection_check(nullptr, nullptr, 0), MBOXHOST_OK);
}

TEST(MboxhostErrors, WarningsAndCancellation) {
    // The text has headers but no separator line in front. That is a warning and not an error: the
    // open succeeds, and the warning is given during the open, before a scan is asked for.
    std::string path = WriteFile("nofrom.mbox", "Subject: not a mailbox\n\ntext\n");
    std::vector<std::string> warnings;
    mboxhost_options o;
    mboxhost_options_init(&o);
    o.callback_arg = &warnings;
    o.on_warning = [](void *arg, const char *text) { static_cast<std::vector<std::string> *>(arg)->push_back(text); };
    mboxhost_mailbox *box = nullptr;
    ASSERT_EQ(mboxhost_open(path.c_str(), &o, &box), MBOXHOST_OK);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("does not start with a separator line"), std::string::npos) << warnings[0];
    mboxhost_close(box);

    // A row routine that stops after the second row.
    ASSERT_EQ(mboxhost_open(kSample, nullptr, &box), MBOXHOST_OK);
    int seen = 0;
    // The routine counts its calls and answers 1 on the second. The row it answers on has been
    // delivered, so seen is 2, and no third row may follow.
    EXPECT_EQ(mboxhost_scan(box,
                            [](void *arg, const mboxhost_row *) -> int { return ++*static_cast<int *>(arg) == 2; },
                            &seen),
              MBOXHOST_ERR_CANCELLED);
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(mboxhost_count(box), 0u);  // no complete scan
    // The handle scans again afterwards.
    std::vector<Row> rows;
    // A cancelled scan leaves the handle usable, and the new scan begins at the first message
    // again instead of going on after the second, hence all five rows.
    EXPECT_EQ(mboxhost_scan(box, &Collect, &rows), MBOXHOST_OK);
    EXPECT_EQ(rows.size(), 5u);
    mboxhost_close(box);

    // Progress reports the whole mailbox at the end; a nonzero answer stops.
    struct Seen {
        uint64_t last = 0, total = 0;
        int calls = 0, stopAt = 0;
    } progress;
    mboxhost_options_init(&o);
    o.callback_arg = &progress;
    o.on_progress = [](void *arg, uint64_t done, uint64_t total) -> int {
        auto *p = static_cast<Seen *>(arg);
        p->last = done;
        p->total = total;
        // The counter is raised before it is compared, so stopAt 0 never matches and the first
        // scan runs to its end. With stopAt 3 the third report ends the scan.
        return ++p->calls == p->stopAt;
    };
    ASSERT_EQ(mboxhost_open(kSample, &o, &box), MBOXHOST_OK);
    EXPECT_EQ(mboxhost_scan(box, nullptr, nullptr), MBOXHOST_OK);
    EXPECT_EQ(progress.last, progress.total);
    EXPECT_EQ(progress.total, ReadFile(kSample).size());
    // Set back so that the count belongs to the scan to come. The calls left from the first scan
    // would otherwise already be at or past 3, and the equality might never be met.
    progress.calls = 0;
    progress.stopAt = 3;
    EXPECT_EQ(mboxhost_scan(box, nullptr, nullptr), MBOXHOST_ERR_CANCELLED);
    mboxhost_close(box);
}

// ---- threads ------------------------------------------------------------------------

// What one handle makes of a mailbox: every row and every message's bytes.
std::string Everything(const std::string &path, int *status) {
    const char *names[] = {"To", "Message-ID", nullptr};
    mboxhost_options o;
    mboxhost_options_init(&o);
    o.fields = names;
    mboxhost_mailbox *box = nullptr;
    std::string out;
    *status = mboxhost_open(path.c_str(), &o, &box);
    std::vector<Row> rows;
    if (*status == MBOXHOST_OK) *status = mboxhost_scan(box, &Collect, &rows);
    for (const Row &r : rows) out += Describe(r) + "\n";
    std::vector<uint64_t> numbers;
    // Counts from the last message down to 0. The test comes before the decrement, so the unsigned
    // n gives size - 1 first and 0 last, and an empty mailbox skips the loop.
    for (uint64_t n = rows.size(); n-- > 0;) numbers.push_back(n);
    if (*status == MBOXHOST_OK) *status = mboxhost_copy(box, numbers.data(), numbers.size(), &Append, &out);
    mboxhost_close(box);
    return out;
}

TEST(MboxhostThreads, HandlesOnSeveralThreadsGiveWhatOneGives) {
    // Long enough that the threads' scans overlap.
    std::string many;
    for (int i = 0; i < 300; ++i) many += Generated() + "\n" + ReadFile(kSample) + "\n";
    std::string generated = WriteFile("threads.mbox", many);
    int status = 0;
    // The expected texts are made on one thread before the others start, and from then on they are
    // only read.
    const std::string expectSample = Everything(kSample, &status);
    ASSERT_EQ(status, MBOXHOST_OK);
    const std::string expectGenerated = Everything(generated, &status);
    ASSERT_EQ(status, MBOXHOST_OK);
    constexpr int kThreads = 8, kRounds = 5;
    std::vector<std::string> results(kThreads);
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Neighbouring threads take different mailboxes in the same round and swap them in
                // the next. Thread 0 reads the sample in round 0 and the long mailbox in round 1,
                // thread 1 the other way round, so state shared between handles would mix the two
                // and show.
                bool sample = (t + round) % 2 == 0;
                int s = 0;
                std::string got = Everything(sample ? kSample : generated, &s);
                // Each thread writes only its own element of failures, so no lock is needed, and
                // the vector was given its full size before the threads began. The counts are read
                // after the joins.
                if (s != MBOXHOST_OK || got != (sample ? expectSample : expectGenerated)) ++failures[t];
            }
        });
    }
    for (auto &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace

namespace {

// A scan on threads gives the rows of one, field for field, and its copies
// are the same bytes; an options record of the first version (without
// threads) is still taken.
TEST(MboxhostLib, ScanOnThreadsGivesTheRowsOfOne) {
    // The length reaches past the separator line inside the body: that line takes bytes 6 to 55
    // and 70 lies behind it. Every second message has this header and the others do not, so the
    // same body text is met under both conditions, and a range that begins inside it cannot decide
    // alone what the line is.
    std::string cl = "Content-Length: 70\n";
    std::string body = "text\n\nFrom mallory@example.org Tue Jan 13 10:30:00 2009\nlooks like a start\n\nend\n";
    std::string crafted;
    for (int i = 0; i < 8; ++i) {
        crafted += "From alice@example.org Mon Jan 12 10:30:00 2009\n";
        // Messages 0, 3 and 6 have an encoded word that names a character set. Those between have
        // a bare byte \xe9, whose reading may depend on the set met before, so a range that starts
        // among them needs the state of the ranges ahead of it to give the same subject.
        crafted += i % 3 == 0 ? "Subject: =?iso-8859-7?Q?=E1?= w\n" : "Subject: plain \xe9\n";
        crafted += "To: b@example.org\n";
        if (i % 2 == 0) crafted += cl;
        crafted += "\n" + body + "\n";
    }
    // Small ranges put a cut at nearly every line of the small mailbox.
    std::vector<std::pair<std::string, std::vector<const char *>>> cases = {
        {kSample, {"997", "20000"}}, {WriteFile("ranges.mbox", crafted), {"7", "23", "200"}}};
    for (const auto &c : cases) {
        const std::string &path = c.first;
        std::string one;
        // The rows of one thread are the measure for the rest. At least two are required, because
        // ListOnThreads makes no copy of fewer and the comparison of the copied bytes would then
        // be between empty strings.
        std::vector<Row> expected = ListOnThreads(path, 1, "23", {"To"}, &one);
        ASSERT_GE(expected.size(), 2u);
        // The last counts may exceed the number of ranges or processors, and the result must not
        // depend on it.
        for (uint32_t n : {2u, 3u, 8u, 16u}) {
            for (const char *range : c.second) {
                std::string copied;
                std::vector<Row> rows = ListOnThreads(path, n, range, {"To"}, &copied);
                ASSERT_EQ(rows.size(), expected.size()) << path << " threads " << n << " range " << range;
                for (size_t i = 0; i < rows.size(); ++i)
                    EXPECT_EQ(Describe(rows[i]), Describe(expected[i])) << path << " threads " << n << " range " << range;
                EXPECT_EQ(copied, one);
            }
        }
    }
    mboxhost_options o;
    mboxhost_options_init(&o);
    // The size ends right before threads, which is how a program built without that member would
    // fill it in. Members beyond struct_size must not be read.
    o.struct_size = static_cast<uint32_t>(offsetof(mboxhost_options, threads));
    mboxhost_mailbox *box = nullptr;
    EXPECT_EQ(mboxhost_open(kSample, &o, &box), MBOXHOST_OK) << mboxhost_error(box);
    mboxhost_close(box);
}

// ---- the index of a growing mailbox ------------------------------------------------

struct IndexedScan {
    // The outcome of one run through an index. The status starts at -1, so a run that never
    // reached the open cannot pass for a success.
    std::vector<Row> rows;
    std::vector<std::string> warnings;
    int status = -1;
    std::string report;  // MBOXHOST_READ_REPORT's line
    std::string copied;  // messages 0 and the last, copied after the scan
};

// A scan with index_path (and the read report on), then a copy.
IndexedScan ScanIndexed(const std::string &path, const std::string &index, const std::vector<const char *> &fields) {
#ifdef _WIN32
    // The report comes through the warning routine as a line that starts with "index: ", so the
    // variable has to be set before the scan. It is emptied at the end so that other tests, which
    // count their warnings, do not receive that line.
    _putenv_s("MBOXHOST_READ_REPORT", "1");
#else
    setenv("MBOXHOST_READ_REPORT", "1", 1);
#endif
    IndexedScan got;
    mboxhost_options o;
    mboxhost_options_init(&o);
    std::vector<const char *> names(fields);
    names.push_back(nullptr);
    o.fields = names.data();
    o.index_path = index.c_str();
    o.callback_arg = &got;
    o.on_warning = [](void *arg, const char *text) {
        auto *g = static_cast<IndexedScan *>(arg);
        // The 7 is the length of "index: ". Report lines are kept apart from real warnings, and a
        // second one would replace the first.
        if (std::strncmp(text, "index: ", 7) == 0)
            g->report = text;
        else
            g->warnings.push_back(text);
    };
    mboxhost_mailbox *box = nullptr;
    got.status = mboxhost_open(path.c_str(), &o, &box);
    if (got.status == MBOXHOST_OK) got.status = mboxhost_scan(box, &Collect, &got.rows);
    if (got.status == MBOXHOST_OK) {
        EXPECT_EQ(mboxhost_count(box), got.rows.size());
        if (!got.rows.empty()) {
            // The last message and then the first: one whose offsets may have been found anew and
            // one that an index may have supplied. For an empty mailbox the subtraction would
            // wrap, hence the test above.
            uint64_t numbers[2] = {got.rows.size() - 1, 0};
            EXPECT_EQ(mboxhost_copy(box, numbers, 2, &Append, &got.copied), MBOXHOST_OK) << mboxhost_error(box);
        }
    }
    mboxhost_close(box);
#ifdef _WIN32
    _putenv_s("MBOXHOST_READ_REPORT", "");
#else
    unsetenv("MBOXHOST_READ_REPORT");
#endif
    return got;
}

void ExpectSameRows(const std::vector<Row> &got, const std::vector<Row> &want, const std::string &what) {
    // ASSERT leaves this function only, not the test that called it. It is still needed here,
    // since the loop indexes both vectors by the size of one.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(Describe(got[i]), Describe(want[i])) << what;
}

// The bytes read and where the scan resumed; -1 when it did not.
int64_t ReadBytes(const std::string &report) { return std::atoll(report.c_str() + std::strlen("index: read ")); }
int64_t ResumedAt(const std::string &report) {
    // The number is whatever digits follow the phrase; atoll stops at the first other character. A
    // scan from the start has no such phrase and gives -1, so callers ask for a value above 0.
    size_t at = report.rfind("resumed at ");
    return at == std::string::npos ? -1 : std::atoll(report.c_str() + at + std::strlen("resumed at "));
}

// Every third message, counted by i, has an encoded word that names a character set; the others
// are plain ASCII. The number i therefore decides whether a message leaves a set behind for the
// ones after it: 9 does, 10 and 11 do not. The body is followed by one newline, so a body that
// ends in a newline itself gives the blank line before the next message.
std::string Message(int i, const std::string &body) {
    return "From alice@example.org Mon Jan 12 10:30:00 2009\n"
           "Subject: message " + std::to_string(i) + (i % 3 == 0 ? " =?iso-8859-7?Q?=E1?=" : "") +
           "\nTo: bob@example.org\nFrom: Alice <alice@example.org>\n\n" + body + "\n";
}

TEST(MboxhostIndex, GrowthResumesOtherChangesScanAfresh) {
    std::string big;
    // The mailbox is over 400,000 bytes, so the bound of an eighth used below is above 50,000.
    // That leaves room for the fixed reading costs and still tells a resumed scan from a full one.
    for (int i = 0; i < 200; ++i) big += Message(i, std::string(2000, 'x') + "\n");
    std::string path = WriteFile("indexed.mbox", big);
    std::string index = TempPath("indexed.idx");
    // The first run has to find no index, or its report would not say so.
    std::remove(index.c_str());
    std::vector<const char *> fields = {"To"};

    IndexedScan first = ScanIndexed(path, index, fields);
    ASSERT_EQ(first.status, MBOXHOST_OK);
    EXPECT_NE(first.report.find("from the start: no index yet"), std::string::npos) << first.report;
    ExpectSameRows(first.rows, List(path, fields), "first");

    // The steps build on each other. Each one finds the index that the step before left, so its
    // content has to be a change of the content just before it, and the order of the list matters.
    struct Step {
        const char *what;
        std::string content;  // the mailbox after the change
        bool resumes;
    };
    std::string appended = big + Message(500, "new\n");
    // This goes on with the body of the last message without a new separator line, so the row
    // already in the index gets a new end. Resuming behind the last known message would miss that.
    std::string extended = appended + "more of the last message\nFrom nobody\n";
    std::string many = extended + "\n";
    for (int i = 0; i < 20; ++i) many += Message(600 + i, "m\n");
    // Content-Length promises 60 bytes but only 56 are there: "start", a blank line and a line of
    // 49 bytes that looks like a separator. The mailbox ends inside the body, and the next step
    // supplies the rest, so what the index holds about this message is provisional.
    std::string cl = many + "From alice@example.org Mon Jan 12 10:30:00 2009\nSubject: cl\nContent-Length: 60\n\n"
                            "start\n\nFrom inside@example.org Mon Jan 12 10:30:00 2009\n";
    std::string clAfter = cl + "still the body of cl\n\n" + Message(700, "after\n");
    // Cutting 3000 bytes removes the end of what the index describes, so its rows can no longer be
    // trusted and the scan has to start over.
    std::string shorter = clAfter.substr(0, clAfter.size() - 3000);
    std::string middle = shorter;
    // One byte changes and the size does not. Size alone would take the mailbox for unchanged, so
    // this step needs the other things the index can be checked by.
    middle[middle.size() / 2] = 'Y';  // the same size, rewritten in place
    std::vector<Step> steps = {
        {"one message appended", appended, true},
        {"the last message extended", extended, true},
        {"many messages appended", many, true},
        {"a Content-Length message appended", cl, true},
        {"its body completed after it", clAfter, true},
        {"truncated", shorter, false},
        {"rewritten in the middle, the same size", middle, false},
    };
    for (const Step &step : steps) {
        // Only the last step is made in place; the file already has the content of the truncated
        // step, which differs from middle in this one byte. Writing the file anew would not be the
        // same change.
        if (std::string(step.what).find("rewritten") != std::string::npos) {
            // In place, a little later: the same size, another time.
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(static_cast<std::streamoff>(middle.size() / 2));
            f.put('Y');
        } else {
            WriteFile("indexed.mbox", step.content);
        }
        IndexedScan got = ScanIndexed(path, index, fields);
        ASSERT_EQ(got.status, MBOXHOST_OK) << step.what;
        ExpectSameRows(got.rows, List(path, fields), step.what);
        // A copy after an indexed scan copies the messages of the mailbox.
        IndexedScan full = ScanIndexed(path, TempPath("unused.idx"), fields);
        std::remove(TempPath("unused.idx").c_str());
        EXPECT_EQ(got.copied, full.copied) << step.what;
        if (step.resumes) {
            int64_t at = ResumedAt(got.report);
            ASSERT_GT(at, 0) << step.what << ": " << got.report;
            int64_t size = static_cast<int64_t>(step.content.size());
            size_t anew = 0;
            // Counts the rows that start at or after the resume point, since each of them costs
            // reading of its own. For a resume 300 bytes before the end with one such row, the
            // bound is 300 + 16384 + 16384 = 33068 bytes.
            for (const Row &r : got.rows) anew += r.start >= at ? 1 : 0;
            // From the resumed message on, the checksums, and per new row
            // what a full scan reads for it (its separator line, its
            // header block for the further fields).
            EXPECT_LE(ReadBytes(got.report), size - at + 16 * 1024 + static_cast<int64_t>(anew) * 16 * 1024)
                << step.what << ": " << got.report;
            // The first bound grows with the number of new rows. For one or two of them this
            // second one, relative to the mailbox, makes sure that the old part was not read
            // again.
            if (anew <= 2) EXPECT_LT(ReadBytes(got.report), size / 8) << step.what << ": " << got.report;
        } else {
            EXPECT_NE(got.report.find("from the start"), std::string::npos) << step.what << ": " << got.report;
        }
    }
}

// A large last message that began in a set carried from an encoded word
// before it cannot be where the rescan meets the index (the rescan begins
// in the first state): it is read once, from the message before it, not
// once more for a try that cannot succeed.
TEST(MboxhostIndex, LargeLastMessageInACarriedSetIsReadOnce) {
    std::string data;
    // Message 9 is the last of these and has an encoded word, as 9 is a multiple of 3. Message 10,
    // the large one, has none and so begins in the state that message 9 left.
    for (int i = 0; i < 10; ++i) data += Message(i, "body\n");  // message 9 selects a set
    const std::string large(300 * 1024, 'y');
    data += Message(10, large + "\n");
    std::string path = WriteFile("carried.mbox", data);
    std::string index = TempPath("carried.idx");
    std::remove(index.c_str());
    ASSERT_EQ(ScanIndexed(path, index, {}).status, MBOXHOST_OK);
    WriteFile("carried.mbox", data + Message(11, "appended\n"));
    IndexedScan got = ScanIndexed(path, index, {});
    ASSERT_EQ(got.status, MBOXHOST_OK);
    ExpectSameRows(got.rows, List(path, {}), "appended");
    EXPECT_GT(ResumedAt(got.report), 0) << got.report;
    // The large body has 307,200 bytes, and the bound is one and a half times that, 460,800.
    // Reading it once stays below the bound, reading it twice takes at least 614,400.
    EXPECT_LT(ReadBytes(got.report), static_cast<int64_t>(large.size()) * 3 / 2) << got.report;
}

TEST(MboxhostIndex, DamagedForeignOrMisplacedIndexes) {
    std::string data;
    for (int i = 0; i < 30; ++i) data += Message(i, "body\n");
    std::string path = WriteFile("damaged.mbox", data);
    std::string other = WriteFile("damaged-other.mbox", data + Message(99, "z\n"));
    std::string index = TempPath("damaged.idx"), otherIndex = TempPath("damaged-other.idx");
    std::remove(index.c_str());
    ASSERT_EQ(ScanIndexed(path, index, {}).status, MBOXHOST_OK);
    ASSERT_EQ(ScanIndexed(other, otherIndex, {}).status, MBOXHOST_OK);
    // The undamaged index is kept in memory, because every run below replaces the file. It
    // describes the mailbox before the append, so it would allow a resume; a start from the
    // beginning is therefore due to the damage.
    std::string good = ReadFile(index);
    ASSERT_GT(good.size(), 64u);
    WriteFile("damaged.mbox", data + Message(30, "appended\n"));
    std::vector<Row> want = List(path);
    // Empty, a short beginning, cut at a third, one byte short, one byte too long, and a valid
    // index of another mailbox. The last is whole in itself, so only a comparison with the mailbox
    // can reject it.
    std::vector<std::string> bad = {"", "MBXINDX\n", good.substr(0, good.size() / 3), good.substr(0, good.size() - 1),
                                    good + "x", ReadFile(otherIndex)};
    // Offsets at the front, in the middle and at the end, so that header, rows and trailing bytes
    // are all met. The size check above keeps the fixed ones and the subtractions inside the
    // string.
    for (size_t at : {size_t(0), size_t(8), size_t(20), good.size() / 2, good.size() - 9, good.size() - 1}) {
        std::string flipped = good;
        // XOR with a value other than 0 changes the byte whatever it was, so each of these strings
        // differs from the good one.
        flipped[at] = static_cast<char>(flipped[at] ^ 0x21);
        bad.push_back(flipped);
    }
    for (size_t k = 0; k < bad.size(); ++k) {
        WriteFile("damaged.idx", bad[k]);
        IndexedScan got = ScanIndexed(path, index, {});
        // A bad index is no error for the user: the scan succeeds, starts from the beginning and
        // replaces the index, which the second run then shows by resuming. That also means that
        // each round has to write its bad index again.
        ASSERT_EQ(got.status, MBOXHOST_OK) << k;
        EXPECT_NE(got.report.find("from the start"), std::string::npos) << k << ": " << got.report;
        ExpectSameRows(got.rows, want, "damaged index " + std::to_string(k));
        // Rewritten: the same mailbox now resumes.
        IndexedScan again = ScanIndexed(path, index, {});
        EXPECT_GT(ResumedAt(again.report), 0) << k << ": " << again.report;
        ExpectSameRows(again.rows, want, "after damaged index " + std::to_string(k));
    }
    // The index named is the mailbox: refused, the mailbox untouched.
    IndexedScan self = ScanIndexed(path, path, {});
    EXPECT_EQ(self.status, MBOXHOST_ERR_SAME_FILE);
    EXPECT_EQ(ReadFile(path), data + Message(30, "appended\n"));
    // An older record (before index_path) is taken as no index.
    mboxhost_options o;
    mboxhost_options_init(&o);
    // With the size ending before index_path the member must not be looked at. It is given a path
    // that could not be written, so a library that did read it would have something to complain
    // about.
    o.struct_size = static_cast<uint32_t>(offsetof(mboxhost_options, index_path));
    o.index_path = "/nonexistent/dir/never-written";
    mboxhost_mailbox *box = nullptr;
    std::vector<Row> rows;
    ASSERT_EQ(mboxhost_open(path.c_str(), &o, &box), MBOXHOST_OK) << mboxhost_error(box);
    EXPECT_EQ(mboxhost_scan(box, &Collect, &rows), MBOXHOST_OK) << mboxhost_error(box);
    mboxhost_close(box);
    ExpectSameRows(rows, want, "older record");
}

}  // namespace

namespace {

// ---- one range at a time, joined as a cluster joins them --------------------

struct RangeRows {
    mboxhost_range range;
    std::vector<Row> rows;
};

RangeRows ScanRange(const std::string &path, int64_t start, int64_t end) {
    RangeRows r;
    // The answer members begin at 0, while -1 is what the library uses for "none" in first and
    // next_start. A scan that left them alone would therefore be noticed by the tests that expect
    // -1.
    std::memset(&r.range, 0, sizeof r.range);
    r.range.struct_size = sizeof r.range;
    r.range.start = start;
    r.range.end = end;
    mboxhost_options o;
    mboxhost_options_init(&o);
    const char *names[] = {"To", nullptr};
    o.fields = names;
    mboxhost_mailbox *box = nullptr;
    EXPECT_EQ(mboxhost_open(path.c_str(), &o, &box), MBOXHOST_OK) << mboxhost_error(box);
    EXPECT_EQ(mboxhost_scan_range(box, &r.range, &Collect, &r.rows), MBOXHOST_OK) << mboxhost_error(box);
    EXPECT_EQ(r.range.count, r.rows.size());
    mboxhost_close(box);
    return r;
}

// Ranges of rangeBytes scanned each on its own handle, joined by the rule
// of the header: a seam holds where the next range with rows begins with
// the message that the scan before reached past its end, in the same state;
// elsewhere the scan before is made again over twice the ranges.
std::vector<Row> JoinRanges(const std::string &path, int64_t size, int64_t rangeBytes, int *widened) {
    std::vector<int64_t> ends;
    // The ends of the ranges, the last one cut to the mailbox: 100 bytes in ranges of 37 give 37,
    // 74 and 100. The test for an empty list makes one range even for an empty mailbox, so that
    // each[0] below exists.
    for (int64_t s = 0; s < size || ends.empty(); s += rangeBytes) ends.push_back(std::min(size, s + rangeBytes));
    size_t n = ends.size();
    auto startOf = [&](size_t i) { return i == 0 ? int64_t(0) : ends[i - 1]; };
    std::vector<RangeRows> each;
    for (size_t i = 0; i < n; ++i) each.push_back(ScanRange(path, startOf(i), ends[i]));
    std::vector<Row> out;
    // The scan in cur covers the ranges lo to hi. Its rows go to the result only once the seam
    // behind it holds, so a row from a wrong guess never gets there.
    size_t lo = 0, hi = 0;
    RangeRows cur = each[0];
    EXPECT_EQ(cur.range.first, 0);
    for (;;) {
        // A negative next_start means that no message follows, so these rows are the last ones.
        if (cur.range.next_start < 0) {
            out.insert(out.end(), cur.rows.begin(), cur.rows.end());
            break;
        }
        // Ranges without rows lie inside a message that began before them and have nothing to join
        // with, so the seam is looked for at the next range that has rows.
        size_t j = hi + 1;
        while (j < n && each[j].rows.empty()) ++j;
        // Both conditions are needed. The same start shows that the two scans agree on where the
        // message begins, and the same state shows that they would decode its headers alike;
        // without the second, a character set carried from before could give other texts for the
        // same offsets.
        if (j < n && each[j].rows[0].start == cur.range.next_start && each[j].range.first_state == cur.range.next_state) {
            // The last row ends where the next range's first separator line starts.
            EXPECT_EQ(cur.rows.empty() ? each[j].range.first : cur.rows.back().end, each[j].range.first);
            out.insert(out.end(), cur.rows.begin(), cur.rows.end());
            cur = each[j];
            lo = hi = j;
            continue;
        }
        EXPECT_LT(hi, n - 1) << "a scan to the mailbox's end reached a message past it";
        // The check above does not stop the function, so this ends the loop where no wider range
        // is left to try.
        if (hi >= n - 1) break;
        ++*widened;
        // The number of ranges covered doubles: from range 2 alone to 2 and 3, then to 2 to 5. As
        // hi grows by at least one each time and ends at the last range, the loop comes to an end.
        hi = std::min(n - 1, hi + (hi - lo + 1));
        cur = ScanRange(path, startOf(lo), ends[hi]);
    }
    // Numbers inside a range begin at 0, so the joined rows are numbered anew to match those of
    // one scan.
    for (size_t i = 0; i < out.size(); ++i) out[i].number = i;
    return out;
}

TEST(MboxhostRange, JoinedRangesGiveTheRowsOfOneScan) {
    std::string cl, dash, looks, noSeparator = "Subject: none\n\n";
    for (int i = 0; i < 12; ++i) {
        // Even messages have a line inside the body that looks like a separator, covered by a
        // Content-Length. For messages 4 and 9 the header says 3000, far more than the body has,
        // so the length cannot be taken at its word there. A range that begins in such a body sees
        // the line without the header.
        std::string body = i % 2 == 0 ? "x\n\nFrom inside@example.org Mon Jan  1 10:00:00 2024\nnot one\n" : "y\n";
        cl += "From a@example.org Mon Jan  1 10:00:00 2024\nSubject: cl " + std::to_string(i) +
              "\nTo: t@example.org\nContent-Length: " + std::to_string(i % 5 == 4 ? 3000 : body.size()) + "\n\n" +
              body + "\n";
        dash += "From - Mon Jan  1 10:00:0" + std::to_string(i % 10) + " 2024\nSubject: =?iso-8859-7?Q?=E1?= " +
                std::to_string(i) + "\n\nline\nFrom - Mon Jan  1 10:00:00 2024\n>From q\n\n";
        looks += "From a@example.org Mon Jan  1 10:00:00 2024\r\nSubject: l\r\n\r\nFrom here\r\n\r\n"
                 "From not a separator\r\n\r\n>From q\r\n\r\n";
        noSeparator += "text\n\n";
    }
    int widened = 0;
    for (const auto &c : std::vector<std::pair<std::string, std::string>>{
             {"sample", ReadFile(kSample)}, {"cl", cl}, {"dash", dash}, {"looks", looks}, {"none", noSeparator}}) {
        std::string path = WriteFile("range_" + c.first + ".mbox", c.second);
        std::vector<Row> expected = List(path, {"To"});
        ASSERT_FALSE(expected.empty()) << c.first;
        // At 37 bytes a range is shorter than a separator line of 44, so cuts fall inside such
        // lines too. The largest size, one megabyte, covers each crafted mailbox whole and has no
        // seam at all.
        for (int64_t bytes : {37, 100, 333, 1000, 1 << 20}) {
            std::vector<Row> rows = JoinRanges(path, static_cast<int64_t>(c.second.size()), bytes, &widened);
            ASSERT_EQ(rows.size(), expected.size()) << c.first << " ranges of " << bytes;
            for (size_t i = 0; i < rows.size(); ++i)
                EXPECT_EQ(Describe(rows[i]), Describe(expected[i])) << c.first << " ranges of " << bytes;
        }
    }
    // The crafted seams do not all hold: the second step was needed.
    EXPECT_GT(widened, 0);
}

TEST(MboxhostRange, RangeRowsAndRefusals) {
    std::string path = WriteFile("range_rows.mbox", Generated());
    // The second range begins at the second message; the first stops before it.
    RangeRows a = ScanRange(path, 0, 100), b = ScanRange(path, 100, static_cast<int64_t>(Generated().size()));
    ASSERT_EQ(a.rows.size(), 1u);
    // The range ends at byte 100, inside the first message, but the row still has the message's
    // real end. A message belongs to the range in which it starts, and its scan reads on past the
    // range's end as far as needed.
    EXPECT_EQ(a.rows[0].end, static_cast<int64_t>(kFirst.size()));
    EXPECT_EQ(b.range.first, static_cast<int64_t>(kFirst.size()));
    ASSERT_EQ(b.rows.size(), 2u);
    EXPECT_EQ(b.rows[0].number, 0u);
    // This is the seam as JoinRanges tests it: the first range names the start and the state of
    // the message after its own, and the second range found the same on its own.
    EXPECT_EQ(a.range.next_start, b.rows[0].start);
    EXPECT_EQ(a.range.next_state, b.range.first_state);
    EXPECT_EQ(b.range.next_start, -1);
    // The table form holds the same rows and says the same of the range.
    {
        mboxhost_options o;
        mboxhost_options_init(&o);
        const char *names[] = {"To", nullptr};
        o.fields = names;
        mboxhost_mailbox *box = nullptr;
        ASSERT_EQ(mboxhost_open(path.c_str(), &o, &box), MBOXHOST_OK);
        mboxhost_range r = b.range;
        // Set to a value that is wrong for both, so that the comparisons below prove the call
        // filled them in and did not leave what the copy of b.range brought along.
        r.first = r.next_start = 7;
        mboxhost_table *t = nullptr;
        ASSERT_EQ(mboxhost_scan_range_table(box, &r, &t), MBOXHOST_OK) << mboxhost_error(box);
        std::vector<Row> rows = FromTable(t);
        ASSERT_EQ(rows.size(), b.rows.size());
        for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(Describe(rows[i]), Describe(b.rows[i]));
        EXPECT_EQ(r.first, b.range.first);
        EXPECT_EQ(r.next_start, -1);
        EXPECT_EQ(r.count, 2u);
        mboxhost_table_free(t);
        r.struct_size = 4;
        // The pointer is made non-NULL with an address at hand that is never followed as a table.
        // The refused call has to reset it.
        t = reinterpret_cast<mboxhost_table *>(&r);
        EXPECT_EQ(mboxhost_scan_range_table(box, &r, &t), MBOXHOST_ERR_ARGUMENT);
        EXPECT_EQ(t, nullptr);
        mboxhost_close(box);
    }
    // A range within a message has no start of its own.
    RangeRows inside = ScanRange(path, 50, 60);
    // Bytes 50 to 60 lie in the headers of the first message. That is a success with no rows, and
    // first is -1 because 0 would be a valid offset.
    EXPECT_EQ(inside.range.first, -1);
    EXPECT_TRUE(inside.rows.empty());

    mboxhost_range r;
    std::memset(&r, 0, sizeof r);
    r.struct_size = sizeof r;
    // The start lies behind the end. The members are put right one at a time below, so that each
    // refusal has one cause: first the order, then the record's size, then the missing record.
    r.start = 5;
    r.end = 1;
    mboxhost_mailbox *box = nullptr;
    ASSERT_EQ(mboxhost_open(path.c_str(), nullptr, &box), MBOXHOST_OK);
    EXPECT_EQ(mboxhost_scan_range(box, &r, nullptr, nullptr), MBOXHOST_ERR_ARGUMENT);
    EXPECT_NE(std::string(mboxhost_error(box)).find("no range"), std::string::npos) << mboxhost_error(box);
    r.end = 100;
    r.struct_size = 8;
    EXPECT_EQ(mboxhost_scan_range(box, &r, nullptr, nullptr), MBOXHOST_ERR_ARGUMENT);
    EXPECT_EQ(mboxhost_scan_range(box, nullptr, nullptr, nullptr), MBOXHOST_ERR_ARGUMENT);
    mboxhost_close(box);
    // A compressed mailbox cannot be cut into ranges.
    std::string gz = TempPath("range.mbox.gz");
    std::string bytes = Generated();
    gzFile z = gzopen(gz.c_str(), "wb");
    ASSERT_NE(z, nullptr);
    ASSERT_EQ(gzwrite(z, bytes.data(), static_cast<unsigned>(bytes.size())), static_cast<int>(bytes.size()));
    ASSERT_EQ(gzclose(z), Z_OK);
    ASSERT_EQ(mboxhost_open(gz.c_str(), nullptr, &box), MBOXHOST_OK) << mboxhost_error(box);
    // The record is made valid again, with start 0 and end 100, so that the refusal can only come
    // from the mailbox being compressed. The open itself succeeds, since such a mailbox can be
    // listed as a whole.
    r.struct_size = sizeof r;
    r.start = 0;
    EXPECT_EQ(mboxhost_scan_range(box, &r, nullptr, nullptr), MBOXHOST_ERR_ARGUMENT);
    EXPECT_NE(std::string(mboxhost_error(box)).find("gzip"), std::string::npos) << mboxhost_error(box);
    mboxhost_close(box);
}

// ---- split ---------------------------------------------------------------------------

namespace fs = std::filesystem;

// A fresh, empty folder of this process.
std::string FreshFolder(const std::string &name) {
    // The folder is removed with all it holds and is not created again. A split makes its own
    // target folder; a test that needs files there beforehand calls create_directories first. The
    // error code takes in the usual case that there was nothing to remove.
    std::string dir = TempPath(name);
    std::error_code ignored;
    fs::remove_all(fs::u8path(dir), ignored);
    return dir;
}

// Every file under dir (its subfolders' too), by its path relative to dir
// with "/" between names, and its bytes.
std::map<std::string, std::string> Files(const std::string &dir) {
    std::map<std::string, std::string> files;
    // The form with an error code does not throw. A folder that does not exist gives an empty map,
    // so a comparison with an empty map holds both for an empty folder and for none.
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(fs::u8path(dir), error); !error && it != fs::end(it);
         it.increment(error))
        if (it->is_regular_file())
            files[fs::relative(it->path(), fs::u8path(dir)).generic_u8string()] = ReadFile(it->path().u8string());
    return files;
}

// Each message's bytes as mboxhost_copy gives them.
std::vector<std::string> Copies(const std::string &path) {
    mboxhost_mailbox *box = nullptr;
    std::vector<std::string> copies;
    EXPECT_EQ(mboxhost_open(path.c_str(), nullptr, &box), MBOXHOST_OK);
    EXPECT_EQ(mboxhost_scan(box, nullptr, nullptr), MBOXHOST_OK);
    // The count is valid here because the scan before it ran to its end. These copies are the
    // measure for the split and extract tests, which have to give the same bytes by other ways.
    for (uint64_t n = 0; n < mboxhost_count(box); ++n) {
        std::string one;
        EXPECT_EQ(mboxhost_copy(box, &n, 1, &Append, &one), MBOXHOST_OK) << mboxhost_error(box);
        copies.push_back(one);
    }
    mboxhost_close(box);
    return copies;
}

// What a split returned and told along the way. The texts and paths are copied as they arrive, so
// they can be looked at after the handle is closed.
struct SplitRun {
    int status = MBOXHOST_OK;
    std::string error;
    std::vector<std::string> warnings;
    std::vector<std::pair<uint64_t, std::string>> written;  // on_file's calls
};

// Opens mailbox (with a selection, threads), splits it as asked and closes.
SplitRun Split(const std::string &mailbox, uint32_t mode, const std::string &target, const char *name = nullptr,
               unsigned flags = 0, std::vector<uint64_t> numbers = {}, bool allNumbers = true,
               const mboxhost_selection *selection = nullptr, uint32_t threads = 1) {
    SplitRun run;
    mboxhost_options o;
    mboxhost_options_init(&o);
    o.callback_arg = &run;
    o.on_warning = [](void *arg, const char *text) { static_cast<SplitRun *>(arg)->warnings.push_back(text); };
    o.selection = selection;
    o.threads = threads;
    mboxhost_mailbox *box = nullptr;
    int opened = mboxhost_open(mailbox.c_str(), &o, &box);
    EXPECT_EQ(opened, MBOXHOST_OK) << mboxhost_error(box);
    mboxhost_split_options s;
    mboxhost_split_options_init(&s);
    s.mode = mode;
    s.target = target.c_str();
    s.name = name;
    s.flags = flags;
    static const uint64_t kNone = 0;  // numbers given, but none
    // Three cases are told apart by pointer and count: NULL is all messages, a pointer with a
    // count is a list, and a pointer with count 0 is a list of none. An empty vector's data() may
    // be NULL, which would turn "none" into "all", so kNone lends its address.
    s.numbers = allNumbers ? nullptr : numbers.empty() ? &kNone : numbers.data();
    s.count = allNumbers ? 0 : numbers.size();
    s.callback_arg = &run;
    s.on_file = [](void *arg, uint64_t number, const char *path) {
        static_cast<SplitRun *>(arg)->written.emplace_back(number, path);
    };
    if (opened == MBOXHOST_OK) {
        run.status = mboxhost_split(box, &s);
        // Taken before the close, since the message is read through the handle.
        run.error = mboxhost_error(box);
    }
    mboxhost_close(box);
    return run;
}

// The lines the writers see differ (CR LF in the second message, a
// folded To, a ">From " line that extraction unquotes).
std::string SplitMailbox() {
    return kFirst + kSecond +
           "From c@example.org Wed Jan  3 12:00:00 2024\n"
           "Subject: Third\n"
           "Status: RO\n"
           "\n"
           ">From the start\n"
           ">>From deeper\n"
           "last\n";
}

TEST(MboxhostSplit, EachModeWritesEveryMessageAsTheCopyGivesIt) {
    std::string mailbox = WriteFile("split.mbox", SplitMailbox());
    std::vector<std::string> copies = Copies(mailbox);
    ASSERT_EQ(copies.size(), 3u);
    std::vector<Row> rows = List(mailbox);

    // A folder: one file per message, named by the pattern, each reported.
    std::string dir = FreshFolder("split-folder");
    SplitRun run = Split(mailbox, MBOXHOST_SPLIT_FOLDER, dir);
    ASSERT_EQ(run.status, MBOXHOST_OK) << run.error;
    std::map<std::string, std::string> want{{"0.eml", copies[0]}, {"1.eml", copies[1]}, {"2.eml", copies[2]}};
    EXPECT_EQ(Files(dir), want);
    ASSERT_EQ(run.written.size(), 3u);
    for (uint64_t n = 0; n < 3; ++n) {
        // on_file has to name each message with the path it was written to, so the file is read
        // back through the reported path and not through one built here.
        EXPECT_EQ(run.written[n].first, n);
        EXPECT_EQ(ReadFile(run.written[n].second), copies[n]);
    }

    // Names from the subject and the date; a message without a subject.
    dir = FreshFolder("split-names");
    run = Split(mailbox, MBOXHOST_SPLIT_FOLDER, dir, "%d-%s.txt");
    ASSERT_EQ(run.status, MBOXHOST_OK) << run.error;
    // %d gives the day and %s the subject. The second message has no Date header, so its day comes
    // from the separator line, and its subject is the word "None".
    std::map<std::string, std::string> named{{"2024-01-01-Hello.txt", copies[0]},
                                             {"2024-01-02-None.txt", copies[1]},
                                             {"2024-01-03-Third.txt", copies[2]}};
    EXPECT_EQ(Files(dir), named);

    // A Maildir: new/ for unread mail, cur/ with the flags of Status.
    dir = FreshFolder("split-maildir");
    run = Split(mailbox, MBOXHOST_SPLIT_MAILDIR, dir);
    ASSERT_EQ(run.status, MBOXHOST_OK) << run.error;
    std::map<std::string, std::string> files = Files(dir);
    ASSERT_EQ(files.size(), 3u);
    ASSERT_EQ(run.written.size(), 3u);
    for (uint64_t n = 0; n < 3; ++n) {
        std::string relative = fs::relative(fs::u8path(run.written[n].second), fs::u8path(dir)).generic_u8string();
        // The names in a Maildir are not predicted; the path reported for the message leads to its
        // file. Only message 2 has a Status header, with R in it, so it goes to cur/ with the flag
        // S and the other two go to new/.
        EXPECT_EQ(files[relative], copies[n]) << relative;
        EXPECT_EQ(relative.compare(0, 4, n == 2 ? "cur/" : "new/"), 0) << relative;
    }
    EXPECT_NE(run.written[2].second.find("2,S"), std::string::npos) << run.written[2].second;

    // A mailbox again: the same rows and the same bytes of every message,
    // and here the mailbox itself, byte for byte.
    std::string again = TempPath("split-again.mbox");
    std::remove(again.c_str());
    run = Split(mailbox, MBOXHOST_SPLIT_MBOX, again);
    ASSERT_EQ(run.status, MBOXHOST_OK) << run.error;
    ASSERT_EQ(run.written.size(), 1u);
    // The mailbox is one file for all messages, so it is reported once and with NO_NUMBER in place
    // of a message number.
    EXPECT_EQ(run.written[0].first, MBOXHOST_NO_NUMBER);
    EXPECT_EQ(run.written[0].second, again);
    // Equal bytes mean that the separator lines, the CR LF of the second message and the quoted
    // ">From " lines all come back as they were, although the copies of single messages have the
    // quoting removed.
    EXPECT_EQ(ReadFile(again), SplitMailbox());
    std::vector<Row> back = List(again);
    ASSERT_EQ(back.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(Describe(back[i]), Describe(rows[i]));
    EXPECT_EQ(Copies(again), copies);
}

TEST(MboxhostSplit, NumbersSelectionAndThreadsChooseTheMessages) {
    std::string mailbox = WriteFile("split-some.mbox", SplitMailbox());
    std::vector<std::string> copies = Copies(mailbox);
    mboxhost_selection none;
    mboxhost_selection_init(&none);
    // The second message's subject is "None" with a capital, so this also shows that the pattern
    // matches without regard to case.
    none.subject = "^none$";
    struct Case {
        const char *what;
        // Unlike the numbers of a copy, those of a split are a set: {2, 0, 2} writes messages 0
        // and 2 once each, in mailbox order. With a selection as well, a message has to satisfy
        // both, so {0, 1} leaves only 1.
        std::vector<uint64_t> numbers;
        bool all;
        const mboxhost_selection *selection;
        uint32_t threads;
        std::vector<uint64_t> want;  // in the order written
    } cases[] = {
        {"numbers, written in mailbox order", {2, 0, 2}, false, nullptr, 1, {0, 2}},
        {"the selection alone", {}, true, &none, 1, {1}},
        {"numbers and the selection", {0, 1}, false, &none, 1, {1}},
        {"no numbers at all", {}, false, nullptr, 1, {}},
        {"on several threads", {}, true, nullptr, 4, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        std::string dir = FreshFolder("split-some");
        SplitRun run = Split(mailbox, MBOXHOST_SPLIT_FOLDER, dir, nullptr, 0, c.numbers, c.all, c.selection, c.threads);
        ASSERT_EQ(run.status, MBOXHOST_OK) << c.what << ": " << run.error;
        std::map<std::string, std::string> want;
        std::vector<uint64_t> order;
        for (uint64_t n : c.want) want[std::to_string(n) + ".eml"] = copies[n];
        // The order of the reports is compared apart from the files, because the map sorts by name
        // and would hide it. It has to be mailbox order with four threads too.
        for (auto &w : run.written) order.push_back(w.first);
        EXPECT_EQ(Files(dir), want) << c.what;
        EXPECT_EQ(order, c.want) << c.what;
    }
}

TEST(MboxhostSplit, NameClashesGetTheNumberAndTheMailboxIsNeverATarget) {
    std::string mailbox = WriteFile("split-clash.mbox", SplitMailbox());
    std::vector<std::string> copies = Copies(mailbox);
    // One name for every message: the later ones get their numbers.
    std::string dir = FreshFolder("split-clash");
    SplitRun run = Split(mailbox, MBOXHOST_SPLIT_FOLDER, dir, "same.eml");
    ASSERT_EQ(run.status, MBOXHOST_OK) << run.error;
    // The first message keeps the plain name and later ones get "-" and their number before the
    // ending. Messages of the same run must not overwrite each other, whatever the flags say about
    // files from before.
    std::map<std::string, std::string> want{{"same.eml", copies[0]}, {"same-1.eml", copies[1]}, {"same-2.eml", copies[2]}};
    EXPECT_EQ(Files(dir), want);

    // The mailbox inside the folder under the name of message 0, even
    // with REPLACE: the message goes beside it, with a note.
    dir = FreshFolder("split-inside");
    fs::create_directories(fs::u8path(dir));
    // Message 0 would be named 0.eml, which is the file being read. Replacing it would destroy the
    // source during the split, so the name 0-0.eml is used and a warning tells of it.
    std::string inside = dir + "/0.eml";
    std::ofstream(fs::u8path(inside), std::ios::binary) << SplitMailbox();
    run = Split(inside, MBOXHOST_SPLIT_FOLDER, dir, nullptr, MBOXHOST_REPLACE);
    ASSERT_EQ(run.status, MBOXHOST_OK) << run.error;
    EXPECT_EQ(ReadFile(inside), SplitMailbox());
    EXPECT_EQ(ReadFile(dir + "/0-0.eml"), copies[0]);
    bool noted = false;
    for (const std::string &w : run.warnings) noted = noted || w.find("is the mailbox itself") != std::string::npos;
    EXPECT_TRUE(noted);

    // The mailbox as the new mailbox, by another spelling too.
    for (const std::string &same : {inside, dir + "/./0.eml"}) {
        run = Split(inside, MBOXHOST_SPLIT_MBOX, same, nullptr, MBOXHOST_REPLACE);
        EXPECT_EQ(run.status, MBOXHOST_ERR_SAME_FILE) << same << ": " << run.error;
        EXPECT_EQ(ReadFile(inside), SplitMailbox());
    }
}

TEST(MboxhostSplit, RefusalsWriteNothingAndFailuresLeaveNoPartialFile) {
    std::string mailbox = WriteFile("split-refused.mbox", SplitMailbox());
    std::vector<std::string> copies = Copies(mailbox);
    std::string dir = FreshFolder("split-refused");
    fs::create_directories(fs::u8path(dir));
    // The file in the way has the name of message 1, not 0. A split that found it only on reaching
    // that message would already have written 0.eml, and the comparison of the whole folder below
    // would show that.
    std::ofstream(fs::u8path(dir + "/1.eml"), std::ios::binary) << "keep me";
    std::string existing = WriteFile("split-existing.mbox", "keep me too");
    std::string plainFile = WriteFile("split-plain-file", "a file");
    struct Case {
        const char *what;
        uint32_t mode;
        std::string target;
        const char *name;
        unsigned flags;
        std::vector<uint64_t> numbers;
        int status;
        const char *says;
    } cases[] = {
        {"an existing file in the folder", MBOXHOST_SPLIT_FOLDER, dir, nullptr, 0, {}, MBOXHOST_ERR_EXISTS,
         "MBOXHOST_REPLACE replaces it"},
        {"an existing mailbox file", MBOXHOST_SPLIT_MBOX, existing, nullptr, 0, {}, MBOXHOST_ERR_EXISTS, "it exists"},
        {"a folder for the mailbox file", MBOXHOST_SPLIT_MBOX, dir, nullptr, MBOXHOST_REPLACE, {}, MBOXHOST_ERR_OUTPUT,
         "directory"},
        {"a file for the folder", MBOXHOST_SPLIT_FOLDER, plainFile, nullptr, 0, {}, MBOXHOST_ERR_OUTPUT, "folder"},
        {"a file for the Maildir", MBOXHOST_SPLIT_MAILDIR, plainFile, nullptr, 0, {}, MBOXHOST_ERR_OUTPUT, "folder"},
        {"a pattern with a folder in it", MBOXHOST_SPLIT_FOLDER, dir, "sub/%n", 0, {}, MBOXHOST_ERR_ARGUMENT, ""},
        {"an unknown mode", 7, dir, nullptr, 0, {}, MBOXHOST_ERR_ARGUMENT, "mode"},
        {"no target", MBOXHOST_SPLIT_FOLDER, "", nullptr, 0, {}, MBOXHOST_ERR_ARGUMENT, "target"},
        {"a number past the last", MBOXHOST_SPLIT_FOLDER, dir, nullptr, MBOXHOST_REPLACE, {0, 3},
         MBOXHOST_ERR_NO_MESSAGE, "no message 3"},
    };
    for (const Case &c : cases) {
        // A case without numbers asks for all messages. The folder and both files are compared
        // after each case and not restored between them, so a case that wrote something would be
        // named by its own check.
        SplitRun run = Split(mailbox, c.mode, c.target, c.name, c.flags, c.numbers, c.numbers.empty());
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.error;
        EXPECT_NE(run.error.find(c.says), std::string::npos) << c.what << ": " << run.error;
        EXPECT_TRUE(run.written.empty()) << c.what;
        std::map<std::string, std::string> left{{"1.eml", "keep me"}};
        EXPECT_EQ(Files(dir), left) << c.what;
        EXPECT_EQ(ReadFile(existing), "keep me too") << c.what;
        EXPECT_EQ(ReadFile(plainFile), "a file") << c.what;
    }
    // With REPLACE the file that was there is replaced.
    SplitRun run = Split(mailbox, MBOXHOST_SPLIT_FOLDER, dir, nullptr, MBOXHOST_REPLACE);
    ASSERT_EQ(run.status, MBOXHOST_OK) << run.error;
    EXPECT_EQ(ReadFile(dir + "/1.eml"), copies[1]);

    // A record too short is refused.
    mboxhost_mailbox *box = nullptr;
    ASSERT_EQ(mboxhost_open(mailbox.c_str(), nullptr, &box), MBOXHOST_OK);
    mboxhost_split_options s;
    mboxhost_split_options_init(&s);
    s.target = dir.c_str();
    // The mode and target are good, so the size alone is the reason for the refusal.
    s.struct_size = 8;
    EXPECT_EQ(mboxhost_split(box, &s), MBOXHOST_ERR_ARGUMENT);
    EXPECT_EQ(mboxhost_split(box, nullptr), MBOXHOST_ERR_ARGUMENT);
    EXPECT_EQ(mboxhost_split(nullptr, &s), MBOXHOST_ERR_ARGUMENT);
    mboxhost_close(box);

    // Cancelled once the first file is in place: that file stays, nothing
    // of the second is left, not even a temporary file; the same for a
    // mailbox, which is not written at all.
    for (uint32_t mode : {MBOXHOST_SPLIT_FOLDER, MBOXHOST_SPLIT_MAILDIR, MBOXHOST_SPLIT_MBOX}) {
        std::string target = FreshFolder("split-cancel");
        fs::create_directories(fs::u8path(target));
        std::string out = mode == MBOXHOST_SPLIT_MBOX ? target + "/again.mbox" : target;
        // What the two routines share in order to stop at a chosen moment: the progress routine
        // answers the library, and the file routine notes that the first file is in place.
        struct Stop {
            bool copying = false, filed = false, mbox = false;
            uint64_t lastDone = 0;
        } stop;
        stop.mbox = mode == MBOXHOST_SPLIT_MBOX;
        mboxhost_options o;
        mboxhost_options_init(&o);
        o.callback_arg = &stop;
        // The copy's progress counts up from 0 again after the scan's.
        o.on_progress = [](void *arg, uint64_t done, uint64_t) -> int {
            auto *p = static_cast<Stop *>(arg);
            // The same routine hears the scan and the copy. The count only falls when the copy
            // begins again from a low value: after a scan that ended at 600, a report of 0 or 50
            // marks the copy.
            if (done < p->lastDone) p->copying = true;
            p->lastDone = done;
            // For a folder or a Maildir the stop waits for the first finished file. A mailbox is
            // reported only when it is complete, which would be too late, so there the stop comes
            // with the first report of the copy.
            return p->copying && (p->filed || p->mbox) ? 1 : 0;
        };
        ASSERT_EQ(mboxhost_open(mailbox.c_str(), &o, &box), MBOXHOST_OK);
        mboxhost_split_options_init(&s);
        s.mode = mode;
        s.target = out.c_str();
        s.callback_arg = &stop;
        s.on_file = [](void *arg, uint64_t, const char *) { static_cast<Stop *>(arg)->filed = true; };
        EXPECT_EQ(mboxhost_split(box, &s), MBOXHOST_ERR_CANCELLED) << mode << ": " << mboxhost_error(box);
        mboxhost_close(box);
        std::map<std::string, std::string> files = Files(target);
        if (mode == MBOXHOST_SPLIT_MBOX) {
            // The target folder was made beforehand, so an empty result means that neither
            // again.mbox nor a temporary file beside it remained.
            EXPECT_TRUE(files.empty()) << files.size();
            continue;
        }
        ASSERT_EQ(files.size(), 1u) << mode;
        EXPECT_EQ(files.begin()->second, copies[0]) << files.begin()->first;
    }
}

}  // namespace

// ---- extract and the split's stream ------------------------------------------------------

namespace {

// The result of one extract together with the state its callbacks work on; its address is their
// argument, so it has to stay in place until the handle is closed.
struct ExtractRun {
    int status = MBOXHOST_OK;
    std::string error, bytes;
    std::vector<std::string> warnings;
    uint64_t scanSteps = 0, copySteps = 0, lastCopied = 0, copyTotal = 0;
    int stopAfterScanSteps = -1;  // nonzero answer once this many scan steps were told
};

// Opens mailbox and extracts as the record says (its stream and callbacks
// filled in here when left NULL).
ExtractRun Extract(const std::string &mailbox, mboxhost_extract_options e, uint32_t threads = 1,
                   int stopAfterScanSteps = -1) {
    ExtractRun run;
    run.stopAfterScanSteps = stopAfterScanSteps;
    mboxhost_options o;
    mboxhost_options_init(&o);
    o.threads = threads;
    o.callback_arg = &run;
    o.on_warning = [](void *arg, const char *text) { static_cast<ExtractRun *>(arg)->warnings.push_back(text); };
    mboxhost_mailbox *box = nullptr;
    EXPECT_EQ(mboxhost_open(mailbox.c_str(), &o, &box), MBOXHOST_OK) << mboxhost_error(box);
    // The record is passed by value, so the writer filled in here does not reach the caller's
    // copy. That is what lets a test use one record for several runs, each collecting into its own
    // bytes.
    if (e.target == nullptr && e.output == nullptr && e.write == nullptr) {
        e.write = &Append;
        e.write_arg = &run.bytes;
    }
    e.callback_arg = &run;
    e.on_scan_progress = [](void *arg, uint64_t, uint64_t, uint64_t) {
        auto *r = static_cast<ExtractRun *>(arg);
        ++r->scanSteps;
        // With 0 the first step is already over the limit (1 > 0) and is answered with a stop;
        // with 2 the third one is. A negative value never stops, and it is tested first because
        // the cast would make a huge number of it.
        return r->stopAfterScanSteps >= 0 && r->scanSteps > static_cast<uint64_t>(r->stopAfterScanSteps) ? 1 : 0;
    };
    e.on_copy_progress = [](void *arg, uint64_t done, uint64_t total) {
        auto *r = static_cast<ExtractRun *>(arg);
        ++r->copySteps;
        // The copy's count may stand still between two reports but must not fall, also when ranges
        // are asked for against mailbox order.
        EXPECT_GE(done, r->lastCopied);
        r->lastCopied = done;
        r->copyTotal = total;
        return 0;
    };
    run.status = mboxhost_extract(box, &e);
    run.error = mboxhost_error(box);
    mboxhost_close(box);
    return run;
}

}  // namespace

TEST(MboxhostExtract, RangesInTheOrderGivenOffsetsAndTheirRefusals) {
    std::string mailbox = WriteFile("extract.mbox", SplitMailbox());
    std::vector<std::string> copies = Copies(mailbox);
    ASSERT_EQ(copies.size(), 3u);
    std::vector<Row> rows = List(mailbox);

    struct Case {
        std::vector<uint64_t> ranges;  // pairs
        std::string want;
    } cases[] = {
        {{2, 2, 0, 1}, copies[2] + copies[0] + copies[1]},
        {{1, 1, 1, 1}, copies[1] + copies[1]},
        {{}, copies[0] + copies[1] + copies[2]},
    };
    for (const Case &c : cases) {
        mboxhost_extract_options e;
        mboxhost_extract_options_init(&e);
        // An empty vector is passed as NULL explicitly, so that "no ranges" does not depend on
        // what data() returns for it. The vector holds two numbers for each range, hence the half
        // as count.
        e.ranges = c.ranges.empty() ? nullptr : c.ranges.data();
        e.range_count = c.ranges.size() / 2;
        ExtractRun run = Extract(mailbox, e);
        ASSERT_EQ(run.status, MBOXHOST_OK) << run.error;
        EXPECT_EQ(run.bytes, c.want);
        EXPECT_GT(run.scanSteps, 0u);
        EXPECT_GT(run.copySteps, 0u);
        EXPECT_EQ(run.copyTotal, run.lastCopied);  // the last step is the whole request
        // On threads, through windows, the same bytes.
        EXPECT_EQ(Extract(mailbox, e, 4).bytes, c.want);
    }

    // By offset: the message whose row starts there, and no other.
    mboxhost_extract_options e;
    mboxhost_extract_options_init(&e);
    EXPECT_EQ(e.offset, -1);
    e.offset = rows[1].start;
    ExtractRun run = Extract(mailbox, e);
    ASSERT_EQ(run.status, MBOXHOST_OK) << run.error;
    EXPECT_EQ(run.bytes, copies[1]);
    // One byte past the start is inside the message. An offset has to be exact and is not rounded
    // to the message around it, so this finds nothing.
    e.offset = rows[1].start + 1;
    run = Extract(mailbox, e);
    EXPECT_EQ(run.status, MBOXHOST_ERR_NO_MESSAGE);
    EXPECT_NE(run.error.find("starts at offset " + std::to_string(rows[1].start + 1)), std::string::npos)
        << run.error;
    EXPECT_EQ(run.bytes, "");

    // A number past the last: nothing written, even of the ranges before it;
    // a huge range costs no list of its numbers.
    mboxhost_extract_options_init(&e);
    // The first range is good and the second begins at the last message, 2, and runs far beyond
    // it. The error names 3, the first number that does not exist, and not the end of the range.
    uint64_t bad[] = {0, 0, 2, 4000000000000ull};
    e.ranges = bad;
    e.range_count = 2;
    run = Extract(mailbox, e);
    EXPECT_EQ(run.status, MBOXHOST_ERR_NO_MESSAGE);
    EXPECT_NE(run.error.find("no message 3"), std::string::npos) << run.error;
    EXPECT_EQ(run.bytes, "");
    uint64_t backwards[] = {2, 1};
    e.ranges = backwards;
    e.range_count = 1;
    EXPECT_EQ(Extract(mailbox, e).status, MBOXHOST_ERR_ARGUMENT);

    // A stop asked during the scan: cancelled, nothing written.
    mboxhost_extract_options_init(&e);
    // The limit of 0 stops the extract at the first scan step, before a message has been copied.
    run = Extract(mailbox, e, 1, 0);
    EXPECT_EQ(run.status, MBOXHOST_ERR_CANCELLED);
    EXPECT_EQ(run.bytes, "");
}

TEST(MboxhostExtract, OutputOpenedBeforeTheMailboxAppearsOnlyWhenComplete) {
    std::string mailbox = WriteFile("extract-out.mbox", SplitMailbox());
    std::vector<std::string> copies = Copies(mailbox);
    std::string dir = FreshFolder("extract-out");
    fs::create_directories(fs::u8path(dir));
    std::string target = dir + "/out.eml";

    // Refusals at the open, each its code, nothing made.
    struct Refusal {
        std::string path;
        unsigned flags;
        int status;
    } refusals[] = {
        {dir, MBOXHOST_REPLACE, MBOXHOST_ERR_OUTPUT},
        {mailbox, MBOXHOST_REPLACE, MBOXHOST_ERR_SAME_FILE},
        {"", 0, MBOXHOST_ERR_ARGUMENT},
    };
    for (const Refusal &r : refusals) {
        mboxhost_output *out = nullptr;
        EXPECT_EQ(mboxhost_output_open(r.path.c_str(), mailbox.c_str(), r.flags, &out), r.status) << r.path;
        // A refused output still gives an object, which holds the message and has to be closed, as
        // with a mailbox handle. The mailbox's path is passed to the open so that the output can
        // be compared with it.
        ASSERT_NE(out, nullptr);
        EXPECT_STRNE(mboxhost_output_error(out), "");
        mboxhost_output_close(out);
    }
    EXPECT_TRUE(Files(dir).empty());

    // Opened: only its temporary file until the extract puts it in place.
    mboxhost_output *out = nullptr;
    ASSERT_EQ(mboxhost_output_open(target.c_str(), mailbox.c_str(), 0, &out), MBOXHOST_OK) << mboxhost_output_error(out);
    EXPECT_EQ(mboxhost_output_error(out), std::string());
    // The target's name must not exist before the bytes are complete, so another program cannot
    // come upon half an output.
    EXPECT_FALSE(fs::exists(fs::u8path(target)));
    mboxhost_extract_options e;
    mboxhost_extract_options_init(&e);
    uint64_t ranges[] = {2, 2, 0, 0};
    e.ranges = ranges;
    e.range_count = 2;
    e.output = out;
    ExtractRun run = Extract(mailbox, e);
    ASSERT_EQ(run.status, MBOXHOST_OK) << run.error;
    EXPECT_EQ(ReadFile(target), copies[2] + copies[0]);
    // Spent: a second extract through it is refused.
    run = Extract(mailbox, e);
    EXPECT_EQ(run.status, MBOXHOST_ERR_ARGUMENT);
    mboxhost_output_close(out);
    EXPECT_EQ(Files(dir).size(), 1u);

    // An existing file without MBOXHOST_REPLACE is refused; with it, a
    // failed extract leaves it as it was and no temporary file.
    out = nullptr;
    EXPECT_EQ(mboxhost_output_open(target.c_str(), mailbox.c_str(), 0, &out), MBOXHOST_ERR_EXISTS);
    EXPECT_NE(std::string(mboxhost_output_error(out)).find("MBOXHOST_REPLACE"), std::string::npos);
    mboxhost_output_close(out);
    ASSERT_EQ(mboxhost_output_open(target.c_str(), mailbox.c_str(), MBOXHOST_REPLACE, &out), MBOXHOST_OK);
    // Message 7 does not exist, so the extract fails after the output was opened for replacing.
    // The old file may be replaced only by a complete one and has to come through with its bytes.
    uint64_t past[] = {7, 7};
    e.ranges = past;
    e.range_count = 1;
    e.output = out;
    EXPECT_EQ(Extract(mailbox, e).status, MBOXHOST_ERR_NO_MESSAGE);
    mboxhost_output_close(out);
    EXPECT_EQ(Files(dir), (std::map<std::string, std::string>{{"out.eml", copies[2] + copies[0]}}));
    // Closed unused: nothing left either.
    std::string unused = dir + "/unused.eml";
    ASSERT_EQ(mboxhost_output_open(unused.c_str(), mailbox.c_str(), 0, &out), MBOXHOST_OK);
    // Closing an output that no extract completed takes its temporary file away, so the folder
    // holds only out.eml again.
    mboxhost_output_close(out);
    EXPECT_EQ(Files(dir).size(), 1u);
}

TEST(MboxhostSplit, StreamRangesNotesAndNameCheck) {
    std::string mailbox = WriteFile("split-stream.mbox", SplitMailbox());
    std::string whole = ReadFile(mailbox);

    // The new mailbox through the caller's writer: the mailbox's own bytes.
    struct Stream {
        std::string bytes;
        int failAfter = -1;  // writes taken before the writer fails
        std::vector<std::string> notes;
    } stream;
    // Runs one split into s. The status and the error come back through pointers because an ASSERT
    // can only be used in a function without a return value.
    auto splitTo = [&](Stream *s, const uint64_t *ranges, size_t count, int *status, std::string *error) {
        mboxhost_mailbox *box = nullptr;
        ASSERT_EQ(mboxhost_open(mailbox.c_str(), nullptr, &box), MBOXHOST_OK);
        mboxhost_split_options o;
        mboxhost_split_options_init(&o);
        o.mode = MBOXHOST_SPLIT_MBOX;
        o.write = [](void *arg, const void *data, size_t length) {
            auto *t = static_cast<Stream *>(arg);
            // 0 fails now, a positive number is counted down first, and a negative one never
            // fails. With failAfter 1 the first write is taken and the second refused.
            if (t->failAfter == 0) return 1;
            if (t->failAfter > 0) --t->failAfter;
            t->bytes.append(static_cast<const char *>(data), length);
            return 0;
        };
        o.write_arg = s;
        o.write_name = "the test's stream";
        o.ranges = ranges;
        o.range_count = count;
        o.callback_arg = s;
        o.on_note = [](void *arg, const char *text) { static_cast<Stream *>(arg)->notes.push_back(text); };
        *status = mboxhost_split(box, &o);
        *error = mboxhost_error(box);
        mboxhost_close(box);
    };
    int status = 0;
    std::string error;
    splitTo(&stream, nullptr, 0, &status, &error);
    ASSERT_EQ(status, MBOXHOST_OK) << error;
    EXPECT_EQ(stream.bytes, whole);

    // Ranges in place of numbers; a huge one past the end is refused whole.
    Stream some;
    uint64_t ranges[] = {1, 2};
    splitTo(&some, ranges, 1, &status, &error);
    ASSERT_EQ(status, MBOXHOST_OK) << error;
    std::vector<Row> rows = List(mailbox);
    // A split to a mailbox writes the separator lines too, so messages 1 to 2 are the file's own
    // bytes from the separator line of message 1 to the end, not from its start.
    EXPECT_EQ(some.bytes, whole.substr(static_cast<size_t>(rows[1].separator)));
    Stream none;
    // Messages 0 to 2 of this range exist. Nothing may reach the writer all the same, since bytes
    // given to a stream cannot be taken back.
    uint64_t huge[] = {0, 4000000000000ull};
    splitTo(&none, huge, 1, &status, &error);
    EXPECT_EQ(status, MBOXHOST_ERR_NO_MESSAGE);
    EXPECT_EQ(none.bytes, "");

    // A failing writer ends the split with a line that names the stream.
    Stream failing;
    failing.failAfter = 1;
    splitTo(&failing, nullptr, 0, &status, &error);
    EXPECT_EQ(status, MBOXHOST_ERR_OUTPUT);
    EXPECT_NE(error.find("the test's stream"), std::string::npos) << error;

    // Names checked without a mailbox.
    char message[256];
    // The pattern alone is checked, so a program can refuse a bad one before it opens anything. A
    // folder in the name and an unknown letter after % are refused; the message buffer may be left
    // out when only the status matters.
    EXPECT_EQ(mboxhost_split_name_check("%n-%s.eml", message, sizeof message), MBOXHOST_OK);
    EXPECT_STREQ(message, "");
    EXPECT_EQ(mboxhost_split_name_check("a/%n.eml", message, sizeof message), MBOXHOST_ERR_ARGUMENT);
    EXPECT_STRNE(message, "");
    EXPECT_EQ(mboxhost_split_name_check("%q", nullptr, 0), MBOXHOST_ERR_ARGUMENT);
    EXPECT_EQ(mboxhost_split_name_check(nullptr, message, sizeof message), MBOXHOST_ERR_ARGUMENT);
}
