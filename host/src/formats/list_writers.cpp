#include "formats/list_writers.h"

#include <algorithm>

#include "mail/dates.h"
#include "text/text.h"

namespace host {

namespace {

constexpr int kGap = 2;            // spaces between columns
constexpr int kMinTextColumn = 5;  // four characters and the ellipsis
constexpr size_t kBatch = 1000;    // table rows laid out together

std::string OffsetText(const MessageRow &row) { return row.offset >= 0 ? std::to_string(row.offset) : "-"; }

// Each row is formatted into one line buffer, kept from row to row, and
// handed on whole.  A field of plain characters (most of them) is copied
// as it stands; any other goes through the text module's quoting, which
// decides it.

void AppendNumber(std::string *out, uint64_t v) {
    char digits[20];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) out->push_back(digits[--n]);
}

void AppendIso(std::string *out, const MessageRow &row) {
    if (!row.hasTime) return;
    char date[dates::kMaxFormatted];
    out->append(date, dates::FormatIso(row.time, date));
}

// Printable ASCII that none of the forms changes.
bool PlainAscii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// For a table or plain line.
void AppendPrintable(std::string *out, const std::string &s, bool terminal) {
    for (unsigned char c : s)
        if (!PlainAscii(c)) {
            *out += text::Printable(s, terminal);
            return;
        }
    *out += s;
}

// Valid UTF-8 without controls (C0, DEL, C1) and line separators, and
// without the two given ASCII bytes: what JSON and CSV take as it stands.
bool TakenAsItStands(const std::string &s, char special1, char special2) {
    const auto *p = reinterpret_cast<const uint8_t *>(s.data());
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
        uint8_t c = p[i];
        if (c < 0x80) {
            if (!PlainAscii(c) || c == special1 || c == special2) return false;
            ++i;
            continue;
        }
        size_t len = text::ValidSequenceLength(p + i, n - i);
        if (len == 0) return false;
        if (c == 0xC2 && p[i + 1] < 0xA0) return false;                            // C1
        if (c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] & 0xFE) == 0xA8) return false;  // U+2028, U+2029
        i += len;
    }
    return true;
}

// On a terminal only printable ASCII is taken as it stands: the quoting
// functions decide every other character (bidirectional controls too).
void AppendJson(std::string *out, const std::string &s, bool terminal) {
    if (terminal ? !std::all_of(s.begin(), s.end(), [](char c) { return PlainAscii(static_cast<unsigned char>(c)) && c != '"' && c != '\\'; })
                 : !TakenAsItStands(s, '"', '\\')) {
        *out += text::JsonString(s, terminal);
        return;
    }
    *out += '"';
    *out += s;
    *out += '"';
}

void AppendCsv(std::string *out, const std::string &s, bool terminal) {
    if (terminal ? !std::all_of(s.begin(), s.end(), [](char c) { return PlainAscii(static_cast<unsigned char>(c)) && c != ',' && c != '"'; })
                 : !TakenAsItStands(s, ',', '"')) {
        *out += text::CsvField(s, terminal);
        return;
    }
    *out += s;
}

int Digits(uint64_t v) {
    int n = 1;
    while (v >= 10) v /= 10, ++n;
    return n;
}

class TableWriter : public ListWriter {
public:
    TableWriter(TextOut &out, int width, bool utc, bool terminal)
        : out_(out), width_(width), utc_(utc), terminal_(terminal) {}

    void BeginMailbox(const std::string &path, int64_t size, int index, int total) override {
        if (total > 1) out_.Put(std::string(index > 0 ? "\n" : "") + "==> " + text::Printable(path, terminal_) + " <==\n");
        size_ = size > 0 ? static_cast<uint64_t>(size) : 0;
        offsetWidth_ = std::max<int>(6, Digits(size_));
        numberWidth_ = 3;
        layout_ = nullptr;
        headerDone_ = false;
    }

    void Row(const MessageRow &row) override {
        Cells cells;
        cells.number = std::to_string(row.number);
        cells.offset = OffsetText(row);
        cells.date = row.hasTime ? dates::FormatShort(row.time, utc_) : text::Printable(row.date, terminal_);
        cells.sender = text::Printable(row.sender, terminal_);
        cells.subject = text::Printable(row.subject, terminal_);
        batch_.push_back(std::move(cells));
        if (row.offset > 0) lastOffset_ = static_cast<uint64_t>(row.offset);
        if (batch_.size() >= kBatch) {
            // More rows to come: make room for the numbers the whole
            // mailbox will need, judged by the messages so far.
            if (layout_ == nullptr && lastOffset_ > 0)
                numberWidth_ = std::max(numberWidth_, Digits(size_ / (lastOffset_ / batch_.size() + 1) + batch_.size()));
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

    TableLayout Layout(int dateWant, int senderWant, int subjectWant) {
        if (layout_ != nullptr) return *layout_;
        return FitTable(width_, numberWidth_, offsetWidth_, std::max(dateWant, 4), std::max(senderWant, 4),
                        std::max(subjectWant, 7));
    }

    void WriteHeader(const TableLayout &l) {
        Line(l, "#", "Offset", "Date", "From", "Subject");
        headerDone_ = true;
    }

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
        layout_->number = std::max(layout_->number, numberWidth_);
        if (!headerDone_) WriteHeader(*layout_);
        for (const Cells &c : batch_) Line(*layout_, c.number, c.offset, c.date, c.sender, c.subject);
        batch_.clear();
    }

    TextOut &out_;
    int width_;
    bool utc_;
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
        line_.clear();
        AppendNumber(&line_, row.number);
        line_ += '\t';
        if (row.offset >= 0) AppendNumber(&line_, static_cast<uint64_t>(row.offset));
        else line_ += '-';
        line_ += '\t';
        AppendPrintable(&line_, row.date, terminal_);
        line_ += '\t';
        AppendPrintable(&line_, row.sender, terminal_);
        line_ += '\t';
        AppendPrintable(&line_, row.subject, terminal_);
        line_ += '\t';
        AppendIso(&line_, row);
        line_ += '\n';
        out_.Put(line_);
    }
    void EndMailbox() override {}

private:
    TextOut &out_;
    bool terminal_;
    std::string line_;
};

class JsonWriter : public ListWriter {
public:
    JsonWriter(TextOut &out, bool terminal) : out_(out), terminal_(terminal) {}
    void BeginMailbox(const std::string &path, int64_t, int, int) override { mailbox_ = text::JsonString(path, terminal_); }
    void Row(const MessageRow &row) override {
        line_.assign("{\"mailbox\":");
        line_ += mailbox_;
        line_ += ",\"number\":";
        AppendNumber(&line_, row.number);
        line_ += ",\"offset\":";
        if (row.offset >= 0) AppendNumber(&line_, static_cast<uint64_t>(row.offset));
        else line_ += "null";
        line_ += ",\"date\":";
        AppendJson(&line_, row.date, terminal_);
        line_ += ",\"date_iso\":";
        if (row.hasTime) {
            line_ += '"';
            AppendIso(&line_, row);
            line_ += '"';
        } else {
            line_ += "null";
        }
        line_ += ",\"sender\":";
        if (row.senderMissing) line_ += "null";
        else AppendJson(&line_, row.sender, terminal_);
        line_ += ",\"subject\":";
        if (row.subjectMissing) line_ += "null";
        else AppendJson(&line_, row.subject, terminal_);
        line_ += "}\n";
        out_.Put(line_);
    }
    void EndMailbox() override {}

private:
    TextOut &out_;
    bool terminal_;
    std::string mailbox_;
    std::string line_;
};

class CsvWriter : public ListWriter {
public:
    CsvWriter(TextOut &out, bool terminal) : out_(out), terminal_(terminal) {}
    void BeginMailbox(const std::string &path, int64_t, int, int) override {
        if (!headerDone_) out_.Put("mailbox,number,offset,date,sender,subject,date_iso\r\n");
        headerDone_ = true;
        mailbox_ = text::CsvField(path, terminal_);
    }
    void Row(const MessageRow &row) override {
        line_.assign(mailbox_);
        line_ += ',';
        AppendNumber(&line_, row.number);
        line_ += ',';
        if (row.offset >= 0) AppendNumber(&line_, static_cast<uint64_t>(row.offset));
        line_ += ',';
        AppendCsv(&line_, row.date, terminal_);
        line_ += ',';
        AppendCsv(&line_, row.sender, terminal_);
        line_ += ',';
        AppendCsv(&line_, row.subject, terminal_);
        line_ += ',';
        AppendIso(&line_, row);
        line_ += "\r\n";
        out_.Put(line_);
    }
    void EndMailbox() override {}

private:
    TextOut &out_;
    bool terminal_;
    std::string mailbox_;
    std::string line_;
    bool headerDone_ = false;
};

}  // namespace

TableLayout FitTable(int width, int numberWidth, int offsetWidth, int dateWant, int senderWant, int subjectWant) {
    TableLayout l;
    l.number = std::max(1, numberWidth);
    l.offset = std::max(6, offsetWidth);
    int rest = width - l.number - l.offset - 4 * kGap;
    rest = std::max(rest, 3 * kMinTextColumn);  // a very narrow terminal: let lines run over
    if (dateWant + senderWant + subjectWant <= rest) {
        l.date = dateWant;
        l.sender = senderWant;
        l.subject = rest - l.date - l.sender;
        return l;
    }
    // Something must be cut.  A date is short and of one shape: it stays
    // whole when the other two keep room enough; then From takes its share
    // and Subject the rest, and room that Subject does not need goes back.
    constexpr int kWholeDate = 31;  // "Mon, 01 Jan 2024 00:00:00 +0000"
    l.date = rest >= kWholeDate + 40 ? std::min(dateWant, kWholeDate)
                                     : std::min(dateWant, std::max(kMinTextColumn, rest * 3 / 10));
    l.sender = std::min(senderWant, std::max(kMinTextColumn, (rest - l.date) * 4 / 10));
    l.subject = rest - l.date - l.sender;
    if (l.subject > subjectWant) {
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

std::unique_ptr<ListWriter> MakeListWriter(ListFormat format, TextOut &out, int width, bool utc, bool terminal) {
    switch (format) {
        case ListFormat::Table: return std::make_unique<TableWriter>(out, width, utc, terminal);
        case ListFormat::Plain: return std::make_unique<PlainWriter>(out, terminal);
        case ListFormat::Json: return std::make_unique<JsonWriter>(out, terminal);
        case ListFormat::Csv: return std::make_unique<CsvWriter>(out, terminal);
    }
    return nullptr;
}

}  // namespace host
