// The formats of 'mboxhost list':
//
//  - table: for a terminal; columns #, Offset, Date, From, Subject fitted
//    to its width, long cells cut with an ellipsis, wide characters counted
//    as two columns; a date that could be read as "YYYY-MM-DD HH:MM"
//    (local time, or UTC), any other as its text;
//  - plain: when the output is not a terminal; one line per message with
//    number, offset, date text, sender, subject and the date in ISO 8601
//    UTC (empty when it cannot be read) separated by tabs, in full (tabs
//    and line ends within a value become spaces).  The ISO date comes last
//    so that readers of the first five columns keep working;
//  - json: one JSON object per message and line, "date_iso" null when the
//    date cannot be read, "subject" and "sender" null when the message has
//    no such field (the other formats show "None", as the filter sends it);
//  - csv: RFC 4180, a header record first, CR LF record ends; date_iso is
//    the last column, empty when the date cannot be read.
//
// --size and --field add columns after these, in every format (size, then
// each field in the order given): at the end of a plain line and a CSV
// record, so that readers of the columns before keep working; in JSON as
// the keys "size" and "fields" (an object keyed by each name in small
// letters, null for a header the message lacks); in the table after
// Subject.  Without them every format is as it was.
//
// With several mailboxes, table and plain put a line "==> PATH <==" before
// each mailbox's messages; json and csv carry the mailbox in every record.
// Rows are libmboxhost's (mboxhost_row), written as they arrive (the table
// in batches), so a listing of any length takes bounded memory.  A subject
// or sender the row gives as NULL (a missing field) is shown as "None",
// the filter's text for it, but in JSON; a NULL date as "".
#ifndef MBOXHOST_LISTING_H
#define MBOXHOST_LISTING_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mboxfilter/mboxhost.h"

namespace host {

enum class ListFormat { Table, Plain, Json, Csv };

// Where formatted text goes.
class TextOut {
public:
    virtual ~TextOut() = default;
    virtual void Put(const std::string &text) = 0;
    // The same for bytes in place (a writer's row); by default as a string.
    virtual void Put(const char *data, size_t size) { Put(std::string(data, size)); }
};

class ListWriter {
public:
    virtual ~ListWriter() = default;
    // total: the number of mailboxes listed.
    virtual void BeginMailbox(const std::string &path, int64_t size, int index, int total) = 0;
    virtual void Row(const mboxhost_row &row) = 0;
    virtual void EndMailbox() = 0;
};

// What --size and --field add to each row.
struct ListExtras {
    bool size = false;
    std::vector<std::string> fields;  // header names, as given
};

// width: the table's width in columns; utc: the table's dates in UTC
// rather than local time; terminal: the output is a terminal, which gets
// no control or bidirectional character raw in any format (text.h,
// Printable).
std::unique_ptr<ListWriter> MakeListWriter(ListFormat format, TextOut &out, int width, bool utc = false,
                                           bool terminal = false, const ListExtras &extras = ListExtras());

// Column widths of the table's three text columns.
struct TableLayout {
    int number, offset, date, sender, subject;
};
// Fits the columns into width: # and Offset whole, then Date, From and
// Subject share the rest, none wider than its widest cell needs.
TableLayout FitTable(int width, int numberWidth, int offsetWidth, int dateWant, int senderWant, int subjectWant);

}  // namespace host

#endif
