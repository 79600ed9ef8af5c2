/*
 * Turns message rows into text in one of four forms: a table fitted to a given width,
 * tab-separated lines, one JSON object per line, or CSV. MakeListWriter picks the writer, and the
 * rows of a mailbox then go to Row between BeginMailbox and EndMailbox. The table holds rows back
 * in batches so that its columns can be measured before they are written, and it needs EndMailbox
 * to bring out the last of them. The other three write a row as soon as it comes. FitTable shares
 * out the width and keeps no state.
 */
#include "listing.h"

#include <algorithm>

#include "text.h"

namespace host {

namespace {

constexpr int kGap = 2;            // spaces between columns
constexpr int kMinTextColumn = 5;  // four characters and the ellipsis
constexpr size_t kBatch = 1000;    // table rows laid out together

// Offset 0 is a real position, the mailbox's first message; only a negative offset means that none
// is known.
std::string OffsetText(const MessageRow &row) { return row.offset >= 0 ? std::to_string(row.offset) : "-"; }

// Zero counts as one digit, and 1000 gives 4.
int Digits(uint64_t v) {
    int n = 1;
    while (v >= 10) v /= 10, ++n;
    return n;
}

// layout_ is null until a mailbox's first batch is flushed, then points to first_. At most kBatch
// rows are held at a time, so a long listing does not grow in memory.
class TableWriter : public ListWriter {
public:
    TableWriter(TextOut &out, int width, bool terminal) : out_(out), width_(width), terminal_(terminal) {}

    void BeginMailbox(const std::string &path, int64_t size, int index, int total) override {
        if (total > 1) out_.Put(std::string(index > 0 ? "\n" : "") + "==> " + text::Printable(path, terminal_) + " <==\n");
        size_ = size > 0 ? static_cast<uint64_t>(size) : 0;
        // Offsets lie within the file, so the digits of its size are enough for them; 6 is the
        // length of the heading "Offset".
        offsetWidth_ = std::max<int>(6, Digits(size_));
        numberWidth_ = 3;
        // Forgetting the layout lets each mailbox be measured afresh, with a header of its own.
        layout_ = nullptr;
        headerDone_ = false;
    }

    void Row(const MessageRow &row) override {
        Cells cells;
        cells.number = std::to_string(row.number);
        cells.offset = OffsetText(row);
        cells.date = row.dateShort.empty() ? text::Printable(row.date, terminal_) : row.dateShort;
        cells.sender = text::Printable(row.sender, terminal_);
        cells.subject = text::Printable(row.subject, terminal_);
        batch_.push_back(std::move(cells));
        // Offset 0 says nothing about how long messages are, so it is left out of the estimate
        // below.
        if (row.offset > 0) lastOffset_ = static_cast<uint64_t>(row.offset);
        if (batch_.size() >= kBatch) {
            // More rows to come: make room for the numbers the whole
            // mailbox will need, judged by the messages so far.
            if (layout_ == nullptr && lastOffset_ > 0)
                numberWidth_ = std::max(numberWidth_, Digits(size_ / (lastOffset_ / batch_.size() + 1) + batch_.size()));
            // Must follow the estimate, since the flush fixes the layout and empties the batch.
            // For example, 1000 rows reaching offset 5000000 in a file of 100000000 bytes average
            // 5001 bytes; that gives 19996 messages, plus 1000 to spare, so 5 digits.
            Flush();
        }
    }

    void EndMailbox() override {
        Flush();
        if (!headerDone_) WriteHeader(Layout(0, 0, 0));  // an empty mailbox still shows its columns
    }

private:
    struct Cells {
        std::string number, offset, date, sender, subject;
    };

    // The minimums 4, 4 and 7 are the lengths of "Date", "From" and "Subject", so the wanted
    // widths never fall below the headings. Once a layout is fixed, the wants are ignored.
    TableLayout Layout(int dateWant, int senderWant, int subjectWant) {
        if (layout_ != nullptr) return *layout_;
        return FitTable(width_, numberWidth_, offsetWidth_, std::max(dateWant, 4), std::max(senderWant, 4),
                        std::max(subjectWant, 7));
    }

    void WriteHeader(const TableLayout &l) {
        Line(l, "#", "Offset", "Date", "From", "Subject");
        headerDone_ = true;
    }

    // Subject is last and gets no padding. Date and From are cut before they are padded, so a long
    // value cannot push the next column aside.
    void Line(const TableLayout &l, const std::string &number, const std::string &offset, const std::string &date,
              const std::string &sender, const std::string &subject) {
        std::string gap(kGap, ' ');
        std::string line = text::PadLeft(number, l.number) + gap + text::PadLeft(offset, l.offset) + gap +
                           text::PadRight(text::Truncate(date, l.date), l.date) + gap +
                           text::PadRight(text::Truncate(sender, l.sender), l.sender) + gap +
                           text::Truncate(subject, l.subject);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out_.Put(line + "\n");
    }

    void Flush() {
        if (batch_.empty()) return;
        int dateWant = 0, senderWant = 0, subjectWant = 0;
        for (const Cells &c : batch_) {
            numberWidth_ = std::max<int>(numberWidth_, static_cast<int>(c.number.size()));
            dateWant = std::max(dateWant, text::DisplayWidth(c.date));
            senderWant = std::max(senderWant, text::DisplayWidth(c.sender));
            subjectWant = std::max(subjectWant, text::DisplayWidth(c.subject));
        }
        // The first batch decides the text columns; later batches keep them,
        // so the columns do not move in a long listing.
        if (layout_ == nullptr) {
            first_ = Layout(dateWant, senderWant, subjectWant);
            layout_ = &first_;
        }
        // The number column alone may still widen after the first batch, when the estimate was too
        // low; the columns after it then shift right.
        layout_->number = std::max(layout_->number, numberWidth_);
        if (!headerDone_) WriteHeader(*layout_);
        for (const Cells &c : batch_) Line(*layout_, c.number, c.offset, c.date, c.sender, c.subject);
        batch_.clear();
    }

    TextOut &out_;
    int width_;
    bool terminal_;
    int numberWidth_ = 3, offsetWidth_ = 6;
    uint64_t size_ = 0, lastOffset_ = 0;
    TableLayout first_{};
    TableLayout *layout_ = nullptr;
    bool headerDone_ = false;
    std::vector<Cells> batch_;
};

class PlainWriter : public ListWriter {
public:
    PlainWriter(TextOut &out, bool terminal) : out_(out), terminal_(terminal) {}
    void BeginMailbox(const std::string &path, int64_t, int index, int total) override {
        if (total > 1) out_.Put(std::string(index > 0 ? "\n" : "") + "==> " + text::Printable(path, terminal_) + " <==\n");
    }
    void Row(const MessageRow &row) override {
        out_.Put(std::to_string(row.number) + "\t" + OffsetText(row) + "\t" + text::Printable(row.date, terminal_) +
                 "\t" + text::Printable(row.sender, terminal_) + "\t" + text::Printable(row.subject, terminal_) + "\t" +
                 row.dateIso + "\n");
    }
    void EndMailbox() override {}

private:
    TextOut &out_;
    bool terminal_;
};

class JsonWriter : public ListWriter {
public:
    JsonWriter(TextOut &out, bool terminal) : out_(out), terminal_(terminal) {}
    // The path is encoded once here and repeated in each object, so the objects of several
    // mailboxes can be told apart.
    void BeginMailbox(const std::string &path, int64_t, int, int) override { mailbox_ = text::JsonString(path, terminal_); }
    void Row(const MessageRow &row) override {
        // Unknown values become a bare null, which a reader can tell from an empty string or from
        // the text "None".
        out_.Put("{\"mailbox\":" + mailbox_ + ",\"number\":" + std::to_string(row.number) +
                 ",\"offset\":" + (row.offset >= 0 ? std::to_string(row.offset) : "null") +
                 ",\"date\":" + text::JsonString(row.date, terminal_) +
                 ",\"date_iso\":" + (row.dateIso.empty() ? std::string("null") : text::JsonString(row.dateIso)) +
                 ",\"sender\":" + (row.senderMissing ? std::string("null") : text::JsonString(row.sender, terminal_)) +
                 ",\"subject\":" + (row.subjectMissing ? std::string("null") : text::JsonString(row.subject, terminal_)) + "}\n");
    }
    void EndMailbox() override {}

private:
    TextOut &out_;
    bool terminal_;
    std::string mailbox_;
};

class CsvWriter : public ListWriter {
public:
    CsvWriter(TextOut &out, bool terminal) : out_(out), terminal_(terminal) {}
    void BeginMailbox(const std::string &path, int64_t, int, int) override {
        // The header comes once per writer, not once per mailbox, so several mailboxes form a
        // single CSV table with the path as first column.
        if (!headerDone_) out_.Put("mailbox,number,offset,date,sender,subject,date_iso\r\n");
        headerDone_ = true;
        mailbox_ = text::CsvField(path, terminal_);
    }
    void Row(const MessageRow &row) override {
        out_.Put(mailbox_ + "," + std::to_string(row.number) + "," + (row.offset >= 0 ? std::to_string(row.offset) : "") +
                 "," + text::CsvField(row.date, terminal_) + "," + text::CsvField(row.sender, terminal_) + "," +
                 text::CsvField(row.subject, terminal_) + "," + row.dateIso + "\r\n");
    }
    void EndMailbox() override {}

private:
    TextOut &out_;
    bool terminal_;
    std::string mailbox_;
    bool headerDone_ = false;
};

}  // namespace

TableLayout FitTable(int width, int numberWidth, int offsetWidth, int dateWant, int senderWant, int subjectWant) {
    TableLayout l;
    l.number = std::max(1, numberWidth);
    l.offset = std::max(6, offsetWidth);
    // Five columns have four gaps. Width 80 with number 3 and offset 6 leaves 80 - 3 - 6 - 8 = 63
    // for the three text columns.
    int rest = width - l.number - l.offset - 4 * kGap;
    rest = std::max(rest, 3 * kMinTextColumn);  // a very narrow terminal: let lines run over
    if (dateWant + senderWant + subjectWant <= rest) {
        l.date = dateWant;
        l.sender = senderWant;
        // Subject takes all that is left, even beyond its want, so later batches with longer
        // subjects have room.
        l.subject = rest - l.date - l.sender;
        return l;
    }
    // Something must be cut.  A date is short and of one shape: it stays
    // whole when the other two keep room enough; then From takes its share
    // and Subject the rest, and room that Subject does not need goes back.
    constexpr int kWholeDate = 31;  // "Mon, 01 Jan 2024 00:00:00 +0000"
    // The 40 is what From and Subject must keep between them. With rest 63 the date gets at most
    // 63 * 3 / 10 = 18 columns; from rest 71 on it may have all 31.
    l.date = rest >= kWholeDate + 40 ? std::min(dateWant, kWholeDate)
                                     : std::min(dateWant, std::max(kMinTextColumn, rest * 3 / 10));
    l.sender = std::min(senderWant, std::max(kMinTextColumn, (rest - l.date) * 4 / 10));
    l.subject = rest - l.date - l.sender;
    if (l.subject > subjectWant) {
        // With rest 63 and wants of 16, 40 and 20, the first shares are 16, 18 and 29. Subject has
        // 9 to spare, From takes them all, and the result is 16, 27 and 20. The date is served
        // only from what From leaves.
        int spare = l.subject - std::max(subjectWant, kMinTextColumn);
        int more = std::min(spare, senderWant - l.sender);
        if (more > 0) l.sender += more, spare -= more;
        more = std::min(spare, dateWant - l.date);
        if (more > 0) l.date += more, spare -= more;
        l.subject = rest - l.date - l.sender;
    }
    l.subject = std::max(l.subject, kMinTextColumn);
    return l;
}

std::unique_ptr<ListWriter> MakeListWriter(ListFormat format, TextOut &out, int width, bool terminal) {
    switch (format) {
        case ListFormat::Table: return std::make_unique<TableWriter>(out, width, terminal);
        case ListFormat::Plain: return std::make_unique<PlainWriter>(out, terminal);
        case ListFormat::Json: return std::make_unique<JsonWriter>(out, terminal);
        case ListFormat::Csv: return std::make_unique<CsvWriter>(out, terminal);
    }
    // A format outside the four cases gives a null pointer.
    return nullptr;
}

}  // namespace host
