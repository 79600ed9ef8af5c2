// What a scan gives beside every row, through the C interface as mboxhost
// uses it: the selection, grep and sort of mboxhost_selection (on one
// thread, in ranges, into a table), the options the program passes
// (buffer, gzip limit, the kinds of warning left out), the warnings'
// words, and the filter's own calls: trace, info, a handle without a
// mailbox.
#include "mboxfilter/mboxhost.h"
#include "temp_files.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// MBOXHOST_SAMPLE has to expand to a string literal for this array to compile.
const char kSamplePath[] = MBOXHOST_SAMPLE;

std::string Temp(const std::string &name) { return mboxhost_test::TempPath("choice_" + name); }

std::string Write(const std::string &name, const std::string &bytes) {
    return mboxhost_test::WriteFile("choice_" + name, bytes);
}

// Sets or clears a variable of the whole process, so a value stays in force for later scans until
// it is cleared. An empty string means "remove the variable" on both platforms.
void SetRangeBytes(const char *bytes) {
#ifdef _WIN32
    // _putenv_s removes the variable when its value is empty, so no separate branch is needed
    // here.
    _putenv_s("MBOXHOST_RANGE_BYTES", bytes);
#else
    // setenv with an empty value would leave the variable present but empty, hence the unsetenv
    // for that case.
    if (*bytes != '\0') setenv("MBOXHOST_RANGE_BYTES", bytes, 1);
    else unsetenv("MBOXHOST_RANGE_BYTES");
#endif
}

// Four messages: senders, subjects (with reply prefixes and a missing
// one), a Date header, a separator line's date, an unreadable date, To
// present and absent, and bodies for --grep.
const std::string kMailbox =
    "From y@example.org Mon Jan  1 10:00:00 2024\n"
    "From: Yvonne <y@example.org>\n"
    "Subject: Re: Zebra report\n"
    "Date: Mon, 1 Jan 2024 10:00:00 +0000\n"
    "To: team@example.org\n"
    "\n"
    "the apple\n"
    "\n"
    "From b@example.org Wed Jan  3 08:00:00 2024\n"
    "From: bob <b@example.org>\n"
    "Subject: apple pie\n"
    "Date: Wed, 3 Jan 2024 08:00:00 +0000\n"
    "\n"
    "banana\n"
    "\n"
    "From c@example.org Tue Jan  2 09:00:00 2024\n"
    "From: Carol <c@example.org>\n"
    "Subject: Fwd: banana\n"
    "To: carol-list@example.org\n"
    "\n"
    "Apple\n"
    "\n"
    "From d@example.org Thu Jan  4 09:00:00 2024\n"
    "From: Dave <d@example.org>\n"
    "Date: someday\n"
    "\n"
    "cherry\n";

// What one scan gave. The two vectors grow together: entry i of both belongs to the i-th row in
// the order received, which is not the message number once a selection or a sort is in play.
struct Given {
    std::vector<uint64_t> numbers;
    std::vector<std::string> to;  // the To field of each, "-" when absent
};

// Row callback for mboxhost_scan; arg is the Given to fill. It takes no lock, so it relies on the
// scan calling it for one row at a time, also when several threads are set. Its 0 lets the scan go
// on.
int MBOX_CALL Take(void *arg, const mboxhost_row *r) {
    Given &g = *static_cast<Given *>(arg);
    g.numbers.push_back(r->number);
    // The text is copied by pointer and length, so it need not end in a null. A row with any field
    // count other than one also yields "-", which the comparison with the expected To values then
    // shows.
    g.to.push_back(r->field_count == 1 && r->fields[0] != nullptr ? std::string(r->fields[0], r->field_lengths[0])
                                                                  : "-");
    return 0;
}

// One case's selection, as plain pointers: null leaves that criterion unset. The strings are not
// copied, so they must outlive the scan; the cases use literals.
struct Choice {
    const char *from = nullptr, *subject = nullptr, *since = nullptr, *until = nullptr, *header = nullptr,
               *grep = nullptr;
    int sort = MBOXHOST_SORT_NONE;
};

// The rows a scan gives under the choice: by rows (threads), or as a table.
int ScanWith(const std::string &path, const Choice &c, uint32_t threads, bool table, Given *given,
             std::string *error) {
    mboxhost_selection sel;
    mboxhost_selection_init(&sel);
    // With UTC set, the days in since and until do not shift with the time zone of the machine
    // running the test.
    sel.utc = 1;
    sel.from = c.from;
    sel.subject = c.subject;
    sel.since = c.since;
    sel.until = c.until;
    // The list ends at its first null. Without a header the first entry is already null, so the
    // list is empty and needs no branch of its own.
    const char *headers[] = {c.header, nullptr};
    sel.headers = headers;
    sel.grep = c.grep;
    sel.sort = c.sort;
    const char *fields[] = {"To", nullptr};
    mboxhost_options o;
    mboxhost_options_init(&o);
    o.fields = fields;
    // The options hold pointers to sel, headers and fields, all locals of this function. They stay
    // valid because the mailbox is closed before the function returns.
    o.selection = &sel;
    o.threads = threads;
    mboxhost_mailbox *box = nullptr;
    int status = mboxhost_open(path.c_str(), &o, &box);
    // Each step runs only while status is still OK, so the value returned is that of the first
    // call that failed, be it the open or the scan.
    if (status == MBOXHOST_OK && !table) status = mboxhost_scan(box, &Take, given);
    if (status == MBOXHOST_OK && table) {
        mboxhost_table *t = nullptr;
        status = mboxhost_scan_table(box, &t);
        if (status == MBOXHOST_OK) {
            EXPECT_EQ(t->field_count, 1u);  // the selection's headers are not the rows'
            for (uint64_t i = 0; i < t->row_count; ++i) {
                // Rows are stepped by the table's own row_size in bytes, not by sizeof, so the
                // walk holds even if the library's row is larger than the struct compiled here.
                // Row 2 starts 2 * row_size bytes after the first.
                const auto *row = reinterpret_cast<const mboxhost_table_row *>(reinterpret_cast<const char *>(t->rows) +
                                                                               i * t->row_size);
                given->numbers.push_back(row->number);
                // The row index serves as the field index only because each row has one field, as
                // checked above. An absent field becomes "-", the same mark Take uses, so both
                // ways can be held against one list.
                const mboxhost_text &to = t->fields[i];
                given->to.push_back(to.offset == MBOXHOST_NO_TEXT ? "-" : std::string(t->text + to.offset, to.length));
            }
        }
        // Reached after a failed mboxhost_scan_table too, which is why t starts as null. The texts
        // in given are copies and outlast the table.
        mboxhost_table_free(t);
    }
    *error = box != nullptr ? mboxhost_error(box) : "";
    // The error text belongs to the handle, so it is copied before this close. A failed open can
    // leave a handle as well, and it is closed here like any other.
    mboxhost_close(box);
    return status;
}

TEST(MboxhostScanChoice, SelectionGrepAndSortGiveTheseRowsInThisOrder) {
    std::string path = Write("choice.mbox", kMailbox);
    struct Case {
        const char *what;
        Choice choice;
        std::vector<uint64_t> numbers;
    };
    // Builds a Choice from a lambda that sets just the members a case needs, so each table entry
    // stays a single expression.
    auto choose = [](auto set) {
        Choice c;
        set(c);
        return c;
    };
    const std::vector<Case> cases = {
        {"everything", Choice(), {0, 1, 2, 3}},
        {"from", choose([](Choice &c) { c.from = "^bob"; }), {1}},
        {"subject, any case", choose([](Choice &c) { c.subject = "APPLE"; }), {1}},
        {"since: a Date header and a separator line's date", choose([](Choice &c) { c.since = "2024-01-02"; }), {1, 2}},
        {"until: all of its day, undated left out", choose([](Choice &c) { c.until = "2024-01-02"; }), {0, 2}},
        {"header, decoded", choose([](Choice &c) { c.header = "to=^team@"; }), {0}},
        {"header: a message without it is left out", choose([](Choice &c) { c.header = "to=example"; }), {0, 2}},
        {"grep: the raw bytes, ASCII in either case", choose([](Choice &c) { c.grep = "apple"; }), {0, 1, 2}},
        {"grep: a line's start", choose([](Choice &c) { c.grep = "^Subject: apple"; }), {1}},
        {"grep after the selection", choose([](Choice &c) {
             // The grep alone keeps 0, 1 and 2; the sender pattern keeps bob and Carol, the
             // capital C matching [bc] because case is ignored. Both together leave 1 and 2.
             c.grep = "apple";
             c.from = "^[bc]";
         }),
         {1, 2}},
        {"sort by date, undated last", choose([](Choice &c) { c.sort = MBOXHOST_SORT_DATE; }), {0, 2, 1, 3}},
        {"sort by sender", choose([](Choice &c) { c.sort = MBOXHOST_SORT_FROM; }), {1, 2, 3, 0}},
        {"sort by subject without Re: and Fwd:, a missing one as None",
         choose([](Choice &c) { c.sort = MBOXHOST_SORT_SUBJECT; }),
         {1, 2, 3, 0}},
        {"grep, then the sort", choose([](Choice &c) {
             // The grep drops message 3. The others sort by "apple pie", "banana" and "Zebra
             // report", with the prefixes left out, which gives 1, 2, 0.
             c.grep = "apple";
             c.sort = MBOXHOST_SORT_SUBJECT;
         }),
         {1, 2, 0}},
        {"selection and sort", choose([](Choice &c) {
             // Message 2 has no Date header and takes 2 January from its separator line. Message 3
             // has an unreadable one and counts as undated, although its separator line says 4
             // January, so since leaves it out.
             c.since = "2024-01-01";
             c.sort = MBOXHOST_SORT_DATE;
         }),
         {0, 2, 1}},
    };
    // Indexed by message number, not by place in the result, so the same list serves sorted and
    // filtered cases.
    const std::vector<std::string> to = {"team@example.org", "-", "carol-list@example.org", "-"};
    for (const Case &c : cases) {
        // One thread, ranges of 64 bytes (a grep scans on one), and a table.
        for (int way = 0; way < 3; ++way) {
            SCOPED_TRACE(std::string(c.what) + (way == 0 ? "" : way == 1 ? " (threads)" : " (table)"));
            SetRangeBytes(way == 1 ? "64" : "");
            Given given;
            std::string error;
            ASSERT_EQ(ScanWith(path, c.choice, way == 1 ? 3 : 1, way == 2, &given, &error), MBOXHOST_OK) << error;
            SetRangeBytes("");
            EXPECT_EQ(given.numbers, c.numbers);
            // Each row is whole: its own further field, by its number.
            for (size_t i = 0; i < given.numbers.size(); ++i) EXPECT_EQ(given.to[i], to[given.numbers[i]]);
        }
    }
    std::remove(path.c_str());
}

TEST(MboxhostScanChoice, BadGrepSortAndOptionsAreRefused) {
    std::string path = Write("refused.mbox", kMailbox);
    struct Case {
        const char *what;
        Choice choice;
        const char *named;
    };
    Choice badGrep, emptyGrep, badSort;
    badGrep.grep = "(";
    emptyGrep.grep = "";
    badSort.sort = 9;
    for (const Case &c : {Case{"grep", badGrep, "not a regular expression"}, Case{"empty grep", emptyGrep, "grep"},
                          Case{"sort", badSort, "sort"}}) {
        SCOPED_TRACE(c.what);
        Given given;
        std::string error;
        // ScanWith hands back the first failing status, so this holds whether the open or the scan
        // refuses the choice.
        EXPECT_EQ(ScanWith(path, c.choice, 1, false, &given, &error), MBOXHOST_ERR_ARGUMENT);
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        mboxhost_selection sel;
        mboxhost_selection_init(&sel);
        sel.grep = c.choice.grep;
        sel.sort = c.choice.sort;
        char message[256];
        // The same selection is checked without a mailbox. Both routes must give the same words,
        // which the comparison below shows as long as the message fits the 256 bytes.
        EXPECT_EQ(mboxhost_selection_check(&sel, message, sizeof message), MBOXHOST_ERR_ARGUMENT);
        EXPECT_EQ(error, message);
    }

    mboxhost_options o;
    mboxhost_options_init(&o);
    o.buffer_kb = 65537;
    mboxhost_mailbox *box = nullptr;
    EXPECT_EQ(mboxhost_open(path.c_str(), &o, &box), MBOXHOST_ERR_ARGUMENT);
    // A refused open still sets box to a handle that carries the error, so the text is read from
    // it and it must be closed afterwards.
    EXPECT_NE(std::string(mboxhost_error(box)).find("buffer_kb"), std::string::npos) << mboxhost_error(box);
    mboxhost_close(box);

    // A grep needs the whole mailbox's scan, which an index does not make.
    mboxhost_selection sel;
    mboxhost_selection_init(&sel);
    sel.grep = "apple";
    std::string index = Temp("refused.index");
    // A fresh start for the options: the buffer_kb refused above would otherwise make this open
    // fail too.
    mboxhost_options_init(&o);
    o.selection = &sel;
    o.index_path = index.c_str();
    // The open accepts grep and index together; the refusal comes from the scan, before it gives a
    // single row.
    ASSERT_EQ(mboxhost_open(path.c_str(), &o, &box), MBOXHOST_OK);
    Given given;
    EXPECT_EQ(mboxhost_scan(box, &Take, &given), MBOXHOST_ERR_ARGUMENT);
    EXPECT_TRUE(given.numbers.empty());
    mboxhost_close(box);
    std::remove(path.c_str());
}

TEST(MboxhostScanChoice, GzipExpansionIsBoundedByTheOption) {
    std::string packed = Temp("bounded.mbox.gz");
    gzFile gz = gzopen(packed.c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    // The filler is 3 << 20 = 3145728 bytes, so the expanded mailbox is well over the first limit
    // of 1048576, while the repeated byte packs very small.
    std::string big = kMailbox + std::string(3 << 20, 'x') + "\n";
    gzwrite(gz, big.data(), static_cast<unsigned>(big.size()));
    // gzclose writes out what is still buffered and the gzip trailer; before it the file is not
    // complete.
    gzclose(gz);
    // The same file is opened under both limits: 1 MiB must stop the expansion, and 0 means no
    // bound.
    for (uint64_t limit : {uint64_t(1) << 20, uint64_t(0)}) {
        mboxhost_options o;
        mboxhost_options_init(&o);
        o.max_expand = limit;
        mboxhost_mailbox *box = nullptr;
        int status = mboxhost_open(packed.c_str(), &o, &box);
        if (limit != 0) {
            EXPECT_EQ(status, MBOXHOST_ERR_OPEN);
            EXPECT_NE(std::string(mboxhost_error(box)).find("expands to more than 1"), std::string::npos)
                << mboxhost_error(box);
        } else {
            EXPECT_EQ(status, MBOXHOST_OK) << mboxhost_error(box);
            // The size reported is that of the expanded mailbox, not of the packed file.
            EXPECT_EQ(mboxhost_size(box), static_cast<int64_t>(big.size()));
        }
        mboxhost_close(box);
    }
    std::remove(packed.c_str());
}

struct Warnings {
    std::vector<std::string> lines;
    // Static, so it can serve as a C callback; the object comes back through arg. Each text is
    // copied, so it need not stay valid after the call.
    static void MBOX_CALL On(void *arg, const char *text) { static_cast<Warnings *>(arg)->lines.push_back(text); }
};

TEST(MboxhostScanChoice, WarningsInMboxhostsWordsAndTheKindsLeftOut) {
    // No separator line first, and a look-alike line inside a message.
    std::string path = Write("warned.mbox", "Subject: first\n\nbody\nFrom someone@example.org Mon Jan  1 10:00:00 2024\n"
                                            "end\n\n" + kMailbox);
    const std::string start = "'" + path + "' does not start with a separator line";
    // Without a separator line at the top, message 0 starts at the first byte. The From line after
    // "body" has no blank line before it and so stays inside message 0; the blank line after "end"
    // lets the first line of kMailbox start message 1.
    const std::string looks = "'" + path + "': message 0 holds 1 line that looks like a separator line";
    struct Case {
        uint32_t quiet;
        bool start, looks;
    };
    for (const Case &c : {Case{0, true, true}, Case{MBOXHOST_WARN_START, false, true},
                          Case{MBOXHOST_WARN_LOOKS, true, false},
                          Case{MBOXHOST_WARN_START | MBOXHOST_WARN_LOOKS | MBOXHOST_WARN_FIELDS, false, false}}) {
        SCOPED_TRACE(c.quiet);
        Warnings w;
        mboxhost_options o;
        mboxhost_options_init(&o);
        o.callback_arg = &w;
        o.on_warning = &Warnings::On;
        o.quiet = c.quiet;
        mboxhost_mailbox *box = nullptr;
        ASSERT_EQ(mboxhost_open(path.c_str(), &o, &box), MBOXHOST_OK);
        Given given;
        ASSERT_EQ(mboxhost_scan(box, &Take, &given), MBOXHOST_OK) << mboxhost_error(box);
        mboxhost_close(box);
        // k is the next line not yet accounted for. Expected warnings must come in the order
        // start, then looks, and the final count makes a surplus line, such as a kind that should
        // be quiet, fail the test.
        size_t k = 0;
        if (c.start) {
            ASSERT_LT(k, w.lines.size());
            // Only the start of the line is compared, so wording after it is free. The failure
            // text is evaluated after k++, hence k - 1 for the line just compared.
            EXPECT_EQ(w.lines[k++].compare(0, start.size(), start), 0) << w.lines[k - 1];
        }
        if (c.looks) {
            ASSERT_LT(k, w.lines.size());
            EXPECT_EQ(w.lines[k++].compare(0, looks.size(), looks), 0) << w.lines[k - 1];
        }
        EXPECT_EQ(k, w.lines.size());
    }
    std::remove(path.c_str());
}

// Collects trace lines and can stop the trace. A stopAt of 0 never matches, since the size is at
// least 1 once a line is added.
struct Lines {
    std::vector<std::string> text;
    size_t stopAt = 0;
    static int MBOX_CALL On(void *arg, const char *line, size_t length) {
        Lines &l = *static_cast<Lines *>(arg);
        // Holds the callback to both promises at once: the line ends in a null, and no null lies
        // within its length.
        EXPECT_EQ(std::strlen(line), length);
        l.text.emplace_back(line, length);
        // With stopAt 3 the third line returns 1; the trace must then report
        // MBOXHOST_ERR_CANCELLED and send no fourth line.
        return l.text.size() == l.stopAt ? 1 : 0;
    }
};

TEST(MboxhostFilterCalls, TraceGivesEveryRoutineCallAndTheIoWhenAsked) {
    mboxhost_mailbox *box = nullptr;
    ASSERT_EQ(mboxhost_open(kSamplePath, nullptr, &box), MBOXHOST_OK);
    Lines plain, io, stopped;
    ASSERT_EQ(mboxhost_trace(box, 0, &Lines::On, &plain), MBOXHOST_OK) << mboxhost_error(box);
    ASSERT_EQ(mboxhost_trace(box, MBOXHOST_TRACE_IO, &Lines::On, &io), MBOXHOST_OK) << mboxhost_error(box);
    stopped.stopAt = 3;
    EXPECT_EQ(mboxhost_trace(box, 0, &Lines::On, &stopped), MBOXHOST_ERR_CANCELLED);
    EXPECT_EQ(stopped.text.size(), 3u);
    // The rows of the sample still come whole after the traces.
    Given given;
    EXPECT_EQ(mboxhost_scan(box, &Take, &given), MBOXHOST_OK);
    EXPECT_EQ(given.numbers.size(), 5u);
    mboxhost_close(box);

    // Guards the comparison below, which two empty traces would also pass.
    ASSERT_GT(plain.text.size(), 20u);
    std::vector<std::string> withoutIo;
    size_t ioLines = 0;
    for (const std::string &line : io.text) {
        if (line.compare(0, 3, "io ") == 0) ++ioLines;
        else withoutIo.push_back(line);
    }
    EXPECT_GT(ioLines, 0u);
    EXPECT_EQ(withoutIo, plain.text);  // the I/O lines come between, the calls the same
    for (const std::string &line : plain.text) EXPECT_NE(line.compare(0, 3, "io "), 0) << line;

    EXPECT_EQ(mboxhost_trace(nullptr, 0, &Lines::On, &plain), MBOXHOST_ERR_ARGUMENT);
}

TEST(MboxhostFilterCalls, InfoOfAFilterWithoutAMailbox) {
    mboxhost_mailbox *box = nullptr;
    ASSERT_EQ(mboxhost_open_filter(nullptr, &box), MBOXHOST_OK) << mboxhost_error(box);
    mboxhost_info info;
    std::memset(&info, 0, sizeof info);
    // The caller states the size of its struct before the call; the size of 8 tried further down
    // is refused.
    info.struct_size = sizeof info;
    ASSERT_EQ(mboxhost_info_get(box, &info), MBOXHOST_OK) << mboxhost_error(box);
    EXPECT_EQ(info.count, 13u);
    ASSERT_NE(info.filter_path, nullptr);
    EXPECT_NE(std::string(info.filter_path).find("mboxfilter"), std::string::npos) << info.filter_path;
    EXPECT_NE(std::string(info.hostutil_path).find("hostutil"), std::string::npos) << info.hostutil_path;
    // ID 7 is the file type, a number; ID 8 the build date, as text.
    EXPECT_NE(info.values[6].answered, 0u);
    EXPECT_NE(info.values[7].answered, 0u);
    // The text has the form of the compiler's __DATE__, whose day is padded with a space: 3 + 1 +
    // 2 + 1 + 4 = 11 characters on any day.
    EXPECT_EQ(std::strlen(reinterpret_cast<const char *>(info.values[7].bytes)), 11u);  // "Jan  2 2027"
    // No mailbox: the mailbox's calls are refused, not crashed.
    EXPECT_EQ(mboxhost_scan(box, nullptr, nullptr), MBOXHOST_ERR_ARGUMENT);
    EXPECT_EQ(mboxhost_trace(box, 0, &Lines::On, nullptr), MBOXHOST_ERR_ARGUMENT);
    EXPECT_EQ(mboxhost_size(box), -1);
    info.struct_size = 8;
    EXPECT_EQ(mboxhost_info_get(box, &info), MBOXHOST_ERR_ARGUMENT);
    mboxhost_close(box);

    mboxhost_options o;
    mboxhost_options_init(&o);
    o.filter_path = "no-such-filter-library";
    // box is reused after its close and receives a new handle. That handle exists despite the
    // failure, names the library that could not be loaded, and is closed like the others.
    ASSERT_EQ(mboxhost_open_filter(&o, &box), MBOXHOST_ERR_FILTER);
    EXPECT_NE(std::string(mboxhost_error(box)).find("no-such-filter-library"), std::string::npos);
    mboxhost_close(box);
}

}  // namespace
