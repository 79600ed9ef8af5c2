#include "formats/list_writers.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "formats/local_dates.h"
#include "text/text.h"

namespace host {

namespace {

constexpr int kGap = 2;            // spaces between columns
constexpr int kMinTextColumn = 5;  // four characters and the ellipsis
constexpr size_t kBatch = 1000;    // table rows laid out together

std::string OffsetText(const mboxhost_row &row) { return row.start >= 0 ? std::to_string(row.start) : "-"; }

// A text of a row in place: its bytes and length.
struct Text {
    const char *data;
    size_t size;
    std::string Copy() const { return std::string(data, size); }
};

// The filter sends "None" for a missing subject or sender; the row gives NULL.
constexpr Text kNoneText{"None", 4};
constexpr Text kEmptyText{"", 0};
Text SubjectOf(const mboxhost_row &r) { return r.subject != nullptr ? Text{r.subject, r.subject_length} : kNoneText; }
Text SenderOf(const mboxhost_row &r) { return r.sender != nullptr ? Text{r.sender, r.sender_length} : kNoneText; }
Text DateOf(const mboxhost_row &r) { return r.date_text != nullptr ? Text{r.date_text, r.date_text_length} : kEmptyText; }

// Each row is formatted into one line buffer, kept from row to row, and
// handed on whole.  A field of plain characters (most of them) is copied
// as it stands; any other goes through the text module's quoting, which
// decides it.

// Most pieces of a row are a few dozen bytes: copied here by two
// overlapping moves, not by a call into the C library (under Wine a call of
// msvcrt's memcpy costs more than the copy).
// The first and the last W bytes of n (W <= n <= 2 W covers them all).
template <size_t W>
inline void CopyEnds(char *to, const char *from, size_t n) {
    char head[W], tail[W];
    std::memcpy(head, from, W);
    std::memcpy(tail, from + n - W, W);
    std::memcpy(to, head, W);
    std::memcpy(to + n - W, tail, W);
}

inline void CopyShort(char *to, const char *from, size_t n) {
    if (n >= 16 && n <= 32) {
        CopyEnds<16>(to, from, n);
    } else if (n >= 8 && n < 16) {
        CopyEnds<8>(to, from, n);
    } else if (n >= 4 && n < 8) {
        CopyEnds<4>(to, from, n);
    } else if (n < 4) {
        // Written out: a loop would be turned back into a call.
        if (n > 0) to[0] = from[0];
        if (n > 1) to[1] = from[1];
        if (n > 2) to[2] = from[2];
    } else {
        std::memcpy(to, from, n);
    }
}

// The line buffer: appending is a bounds check and a copy (no call into
// the string class per piece, no zero fill before writing).
class RowText {
public:
    void Clear() { size_ = 0; }
    const char *Data() const { return bytes_.get(); }
    size_t Size() const { return size_; }
    void Add(const char *s, size_t n) {
        CopyShort(Room(n), s, n);
        size_ += n;
    }
    void Add(const std::string &s) { Add(s.data(), s.size()); }
    void Add(const Text &t) { Add(t.data, t.size); }
    template <size_t N>
    void Add(const char (&literal)[N]) {
        Add(literal, N - 1);
    }
    void Add(char c) {
        *Room(1) = c;
        ++size_;
    }
    // Room for n more bytes at the end; Grew(k) takes k of them.
    char *Room(size_t n) {
        if (capacity_ - size_ < n) Grow(n);
        return bytes_.get() + size_;
    }
    void Grew(size_t k) { size_ += k; }
    // Back to an earlier size (a piece given up).
    void Truncate(size_t size) { size_ = size; }

private:
    // Out of line: inlined, its call and copy made every caller that asks
    // for room (a number, a piece) save and restore six registers per row.
    // Not marked cold: moved apart so, the rows' path ran slower (layout).
    __attribute__((noinline)) void Grow(size_t n) {
        size_t want = std::max(capacity_ * 2, std::max<size_t>(size_ + n, 256));
        std::unique_ptr<char[]> bigger(new char[want]);
        if (size_ > 0) std::memcpy(bigger.get(), bytes_.get(), size_);
        bytes_ = std::move(bigger);
        capacity_ = want;
    }
    std::unique_ptr<char[]> bytes_;
    size_t size_ = 0, capacity_ = 0;
};

// Two digits a step, from the end.
const char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The decimal digits of v written backwards, two a step, so that the last
// ends just before `end`; gives where the first begins.
template <typename Number>
inline char *WriteDigitsBefore(char *end, Number v) {
    while (v >= 100) {
        const unsigned pair = static_cast<unsigned>(v % 100);
        v /= 100;
        end -= 2;
        std::memcpy(end, kPairs + 2 * pair, 2);
    }
    if (v >= 10) {
        end -= 2;
        std::memcpy(end, kPairs + 2 * v, 2);
    } else {
        *--end = static_cast<char>('0' + v);
    }
    return end;
}

// A number of 4 GB or more (an offset in a mailbox that large): built in a
// block of its own and moved, in 64-bit arithmetic.
__attribute__((noinline)) void AppendLongNumber(RowText *out, uint64_t v) {
    constexpr size_t kEnd = 20;
    char digits[kEnd];
    const char *first = WriteDigitsBefore(digits + kEnd, v);
    const size_t length = static_cast<size_t>(digits + kEnd - first);
    std::memcpy(out->Room(length), first, length);
    out->Grew(length);
}

// The decimal digits of w (one for 0): from its bit length, 1233 / 4096
// being just above log10(2), and one comparison.
inline unsigned DecimalDigits(uint32_t w) {
    static const uint32_t kPowers[] = {1,      10,      100,      1000,      10000,
                                       100000, 1000000, 10000000, 100000000, 1000000000};
    uint32_t v = w | 1;
    unsigned guess = ((32 - static_cast<unsigned>(__builtin_clz(v))) * 1233) >> 12;
    return guess + 1 - (v < kPowers[guess] ? 1 : 0);
}

void AppendNumber(RowText *out, uint64_t v) {
    // Row numbers and offsets below 4 GB (nearly all) in 32-bit arithmetic
    // (the 32-bit build divides 64-bit numbers through library calls),
    // written in place from their last digit: built aside, the pairs'
    // narrow stores made the wide copy after them wait.
    if (v > UINT32_MAX) {
        AppendLongNumber(out, v);
        return;
    }
    const uint32_t w = static_cast<uint32_t>(v);
    const unsigned length = DecimalDigits(w);
    WriteDigitsBefore(out->Room(length) + length, w);
    out->Grew(length);
}

// The row's own ISO 8601 form ("" when the date cannot be read).
void AppendIso(RowText *out, const mboxhost_row &row) {
    if (row.has_time == 0 || row.date_iso == nullptr) return;
    out->Add(row.date_iso, std::strlen(row.date_iso));
}

// Printable ASCII that none of the forms changes.
bool PlainAscii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// How many bytes from the start are printable ASCII other than the two
// given ones (a control byte, which is never printable, when a form has
// fewer): most fields are wholly so, and are copied as they stand.
size_t PlainPrefix(const Text &s, char special1, char special2) {
    const char *p = s.data;
    size_t n = s.size, i = 0;
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F), s1 = _mm_set1_epi8(special1),
                  s2 = _mm_set1_epi8(special2);
    // The bytes of 16 that stop the copy, as a bit mask.
    auto stopsIn = [&](__m128i v) {
        // Signed: bytes from 0x80 on are below 0x20 too.
        __m128i bad = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, below), _mm_cmpeq_epi8(v, del)),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, s1), _mm_cmpeq_epi8(v, s2)));
        return static_cast<unsigned>(_mm_movemask_epi8(bad));
    };
    auto stops = [&](const char *at) { return stopsIn(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at))); };
    if (n < 16) {
        // A short field: put together in a register, the lanes past it a
        // plain byte (copied into a padded block, its narrow stores made
        // the wide load after them wait).  Of 8 to 15 bytes the first and
        // the last eight, of 4 to 7 the first and the last four; a lane of
        // the second part stands for the byte 2 * split - n before it.
        const uint32_t kPlain = 0x61616161;  // "aaaa"
        __m128i v;
        unsigned split = 16;
        if (n >= 8) {
            split = 8;
            v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + n - 8)));
        } else if (n >= 4) {
            split = 4;
            uint32_t head, tail;
            std::memcpy(&head, p, 4);
            std::memcpy(&tail, p + n - 4, 4);
            v = _mm_set_epi32(static_cast<int>(kPlain), static_cast<int>(kPlain), static_cast<int>(tail),
                              static_cast<int>(head));
        } else {
            uint32_t word = kPlain;
            for (size_t k = 0; k < n; ++k)
                word = (word & ~(0xFFu << (8 * k))) | (uint32_t{static_cast<unsigned char>(p[k])} << (8 * k));
            v = _mm_set_epi32(static_cast<int>(kPlain), static_cast<int>(kPlain), static_cast<int>(kPlain),
                              static_cast<int>(word));
        }
        unsigned mask = stopsIn(v);
        if (mask == 0) return n;
        unsigned first = mask & ((1u << split) - 1);
        return first != 0 ? static_cast<size_t>(__builtin_ctz(first))
                          : static_cast<size_t>(__builtin_ctz(mask)) + n - 2 * split;
    }
    for (; i + 16 <= n; i += 16) {
        unsigned mask = stops(p + i);
        if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
    }
    if (i < n) {
        // The last bytes, in 16 that end with the field (bytes seen before left out).
        size_t from = n - 16;
        unsigned mask = stops(p + from) & (~0u << (i - from));
        return mask != 0 ? from + static_cast<size_t>(__builtin_ctz(mask)) : n;
    }
    return n;
#endif
    for (; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (!PlainAscii(c) || p[i] == special1 || p[i] == special2) break;
    }
    return i;
}

// For a table or plain line.
void AppendPrintable(RowText *out, const Text &s, bool terminal) {
    if (PlainPrefix(s, '\0', '\0') != s.size) {
        out->Add(text::Printable(s.Copy(), terminal));
        return;
    }
    out->Add(s);
}

// Valid UTF-8 without controls (C0, DEL, C1) and line separators, and
// without the two given ASCII bytes: what JSON and CSV take as it stands.
bool TakenAsItStands(const Text &s, char special1, char special2) {
    const auto *p = reinterpret_cast<const uint8_t *>(s.data);
    size_t n = s.size;
    for (size_t i = PlainPrefix(s, special1, special2); i < n;) {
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

// Text that TakenAsItStands takes but for '"' and '\\' (a sender such as
// "Name" <a@b>), with those two escaped as JsonString escapes them, quoted
// into out; false (out as it was) for any other text.  plain: its
// PlainPrefix.
bool AppendJsonInPlace(RowText *out, const Text &s, size_t plain) {
    const size_t mark = out->Size();
    const auto *p = reinterpret_cast<const uint8_t *>(s.data);
    const size_t n = s.size;
    out->Add('"');
    size_t from = 0;  // the bytes from here to i are copied as they stand
    for (size_t i = plain; i < n;) {
        uint8_t c = p[i];
        if (c == '"' || c == '\\') {
            out->Add(s.data + from, i - from);
            char escaped[2] = {'\\', static_cast<char>(c)};
            out->Add(escaped, 2);
            from = ++i;
            continue;
        }
        if (c < 0x80) {
            if (!PlainAscii(c)) {
                out->Truncate(mark);  // a control or DEL: JsonString decides
                return false;
            }
            // Back among plain ASCII: the rest of it 16 bytes a step.
            ++i;
            if (n - i >= 16) i += PlainPrefix(Text{s.data + i, n - i}, '"', '\\');
            continue;
        }
        size_t len = text::ValidSequenceLength(p + i, n - i);
        // No UTF-8, C1, U+2028 or U+2029: JsonString decides.
        if (len == 0 || (c == 0xC2 && p[i + 1] < 0xA0) || (c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] & 0xFE) == 0xA8)) {
            out->Truncate(mark);
            return false;
        }
        i += len;
    }
    out->Add(s.data + from, n - from);
    out->Add('"');
    return true;
}

// On a terminal only printable ASCII is taken as it stands: the quoting
// functions decide every other character (bidirectional controls too).
// A field with anything but plain ASCII, from its first such byte (plain).
__attribute__((noinline)) void AppendJsonQuoted(RowText *out, const Text &s, size_t plain, bool terminal) {
    if (!terminal && AppendJsonInPlace(out, s, plain)) return;
    out->Add(text::JsonString(s.Copy(), terminal));
}

// Most fields are plain ASCII, quoted as they stand in one piece of room
// (the rest apart, so that this path saves no registers).
void AppendJson(RowText *out, const Text &s, bool terminal) {
    const size_t plain = PlainPrefix(s, '"', '\\');
    if (plain != s.size) {
        AppendJsonQuoted(out, s, plain, terminal);
        return;
    }
    char *to = out->Room(s.size + 2);
    to[0] = '"';
    CopyShort(to + 1, s.data, s.size);
    to[s.size + 1] = '"';
    out->Grew(s.size + 2);
}

void AppendCsv(RowText *out, const Text &s, bool terminal) {
    if (terminal ? PlainPrefix(s, ',', '"') != s.size : !TakenAsItStands(s, ',', '"')) {
        out->Add(text::CsvField(s.Copy(), terminal));
        return;
    }
    out->Add(s);
}

std::string SmallLetters(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool HasField(const mboxhost_row &row, size_t i) { return i < row.field_count && row.fields[i] != nullptr; }

// A field's text, or "" when the message lacks the header.
Text FieldText(const mboxhost_row &row, size_t i) {
    return HasField(row, i) ? Text{row.fields[i], row.field_lengths[i]} : kEmptyText;
}

int Digits(uint64_t v) {
    int n = 1;
    while (v >= 10) v /= 10, ++n;
    return n;
}

class TableWriter : public ListWriter {
public:
    TableWriter(TextOut &out, int width, bool utc, bool terminal, const ListExtras &extras)
        : out_(out), width_(width), utc_(utc), terminal_(terminal), extras_(extras) {}

    void BeginMailbox(const std::string &path, int64_t size, int index, int total) override {
        if (total > 1) out_.Put(std::string(index > 0 ? "\n" : "") + "==> " + text::Printable(path, terminal_) + " <==\n");
        size_ = size > 0 ? static_cast<uint64_t>(size) : 0;
        offsetWidth_ = std::max<int>(6, Digits(size_));
        numberWidth_ = 3;
        layout_ = nullptr;
        headerDone_ = false;
    }

    void Row(const mboxhost_row &row) override {
        Cells cells;
        cells.number = std::to_string(row.number);
        cells.offset = OffsetText(row);
        cells.date = row.has_time != 0 ? FormatTableDate(row.time, utc_) : text::Printable(DateOf(row).Copy(), terminal_);
        cells.sender = text::Printable(SenderOf(row).Copy(), terminal_);
        cells.subject = text::Printable(SubjectOf(row).Copy(), terminal_);
        if (extras_.size) cells.extras.push_back(std::to_string(row.size));
        for (size_t i = 0; i < extras_.fields.size(); ++i)
            cells.extras.push_back(text::Printable(FieldText(row, i).Copy(), terminal_));
        batch_.push_back(std::move(cells));
        if (row.start > 0) lastOffset_ = static_cast<uint64_t>(row.start);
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
        if (!headerDone_) {
            ExtraWidths();
            WriteHeader(Layout(0, 0, 0));  // an empty mailbox still shows its columns
        }
    }

private:
    struct Cells {
        std::string number, offset, date, sender, subject;
        std::vector<std::string> extras;  // --size, --field
    };

    // The extra columns' headers and widths, fixed by the first batch: a
    // size as wide as its widest, a field's at most kMaxExtra columns.
    static constexpr int kMaxExtra = 30;
    void ExtraWidths() {
        if (!extraWidths_.empty() || (!extras_.size && extras_.fields.empty())) return;
        if (extras_.size) extraHeads_.push_back("Size");
        for (const std::string &f : extras_.fields) extraHeads_.push_back(text::Printable(f, terminal_));
        for (size_t k = 0; k < extraHeads_.size(); ++k) {
            int w = text::DisplayWidth(extraHeads_[k]);
            for (const Cells &c : batch_) w = std::max(w, text::DisplayWidth(c.extras[k]));
            bool isSize = extras_.size && k == 0;
            extraWidths_.push_back(isSize ? w : std::min(w, kMaxExtra));
            extraTotal_ += extraWidths_.back() + kGap;
        }
    }

    TableLayout Layout(int dateWant, int senderWant, int subjectWant) {
        if (layout_ != nullptr) return *layout_;
        return FitTable(width_ - extraTotal_, numberWidth_, offsetWidth_, std::max(dateWant, 4), std::max(senderWant, 4),
                        std::max(subjectWant, 7));
    }

    void WriteHeader(const TableLayout &l) {
        Line(l, "#", "Offset", "Date", "From", "Subject", extraHeads_);
        headerDone_ = true;
    }

    void Line(const TableLayout &l, const std::string &number, const std::string &offset, const std::string &date,
              const std::string &sender, const std::string &subject, const std::vector<std::string> &extras) {
        std::string gap(kGap, ' ');
        std::string line = text::PadLeft(number, l.number) + gap + text::PadLeft(offset, l.offset) + gap +
                           text::PadRight(text::Truncate(date, l.date), l.date) + gap +
                           text::PadRight(text::Truncate(sender, l.sender), l.sender) + gap +
                           (extras.empty() ? text::Truncate(subject, l.subject)
                                           : text::PadRight(text::Truncate(subject, l.subject), l.subject));
        for (size_t k = 0; k < extras.size() && k < extraWidths_.size(); ++k) {
            bool isSize = extras_.size && k == 0;
            int w = extraWidths_[k];
            line += gap + (isSize ? text::PadLeft(extras[k], w) : text::PadRight(text::Truncate(extras[k], w), w));
        }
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
            ExtraWidths();
            first_ = Layout(dateWant, senderWant, subjectWant);
            layout_ = &first_;
        }
        layout_->number = std::max(layout_->number, numberWidth_);
        if (!headerDone_) WriteHeader(*layout_);
        for (const Cells &c : batch_) Line(*layout_, c.number, c.offset, c.date, c.sender, c.subject, c.extras);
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
    ListExtras extras_;
    std::vector<std::string> extraHeads_;
    std::vector<int> extraWidths_;
    int extraTotal_ = 0;
};

// The fields of a plain line or a CSV record after the mailbox, in the
// order both formats give them; sep between fields, noOffset for a row
// without a position mark, text for each text field's quoting.
void AppendRecord(RowText *line, const mboxhost_row &row, const ListExtras &extras, char sep, const char *noOffset,
                  void (*text)(RowText *, const Text &, bool), bool terminal) {
    AppendNumber(line, row.number);
    line->Add(sep);
    if (row.start >= 0) AppendNumber(line, static_cast<uint64_t>(row.start));
    else line->Add(noOffset);
    line->Add(sep);
    text(line, DateOf(row), terminal);
    line->Add(sep);
    text(line, SenderOf(row), terminal);
    line->Add(sep);
    text(line, SubjectOf(row), terminal);
    line->Add(sep);
    AppendIso(line, row);
    if (extras.size) {
        line->Add(sep);
        AppendNumber(line, row.size);
    }
    for (size_t i = 0; i < extras.fields.size(); ++i) {
        line->Add(sep);
        text(line, FieldText(row, i), terminal);
    }
}

class PlainWriter : public ListWriter {
public:
    PlainWriter(TextOut &out, bool terminal, const ListExtras &extras)
        : out_(out), terminal_(terminal), extras_(extras) {}
    void BeginMailbox(const std::string &path, int64_t, int index, int total) override {
        if (total > 1) out_.Put(std::string(index > 0 ? "\n" : "") + "==> " + text::Printable(path, terminal_) + " <==\n");
    }
    void Row(const mboxhost_row &row) override {
        line_.Clear();
        AppendRecord(&line_, row, extras_, '\t', "-", AppendPrintable, terminal_);
        line_.Add('\n');
        out_.Put(line_.Data(), line_.Size());
    }
    void EndMailbox() override {}

private:
    TextOut &out_;
    bool terminal_;
    ListExtras extras_;
    RowText line_;
};

class JsonWriter : public ListWriter {
public:
    JsonWriter(TextOut &out, bool terminal, const ListExtras &extras) : out_(out), terminal_(terminal), extras_(extras) {
        for (const std::string &f : extras_.fields) keys_.push_back(text::JsonString(SmallLetters(f), terminal_) + ":");
    }
    // Every row of a mailbox begins with the same bytes, up to its number.
    void BeginMailbox(const std::string &path, int64_t, int, int) override {
        head_ = "{\"mailbox\":" + text::JsonString(path, terminal_) + ",\"number\":";
    }
    void Row(const mboxhost_row &row) override {
        line_.Clear();
        line_.Add(head_);
        AppendNumber(&line_, row.number);
        line_.Add(",\"offset\":");
        if (row.start >= 0) AppendNumber(&line_, static_cast<uint64_t>(row.start));
        else line_.Add("null");
        line_.Add(",\"date\":");
        AppendJson(&line_, DateOf(row), terminal_);
        if (row.has_time != 0) {
            line_.Add(",\"date_iso\":\"");
            AppendIso(&line_, row);
            line_.Add("\",\"sender\":");
        } else {
            line_.Add(",\"date_iso\":null,\"sender\":");
        }
        if (row.sender == nullptr) line_.Add("null");
        else AppendJson(&line_, SenderOf(row), terminal_);
        line_.Add(",\"subject\":");
        if (row.subject == nullptr) line_.Add("null");
        else AppendJson(&line_, SubjectOf(row), terminal_);
        if (extras_.size) {
            line_.Add(",\"size\":");
            AppendNumber(&line_, row.size);
        }
        if (!keys_.empty()) {
            line_.Add(",\"fields\":{");
            for (size_t i = 0; i < keys_.size(); ++i) {
                if (i > 0) line_.Add(',');
                line_.Add(keys_[i]);
                if (HasField(row, i)) AppendJson(&line_, FieldText(row, i), terminal_);
                else line_.Add("null");
            }
            line_.Add('}');
        }
        line_.Add("}\n");
        out_.Put(line_.Data(), line_.Size());
    }
    void EndMailbox() override {}

private:
    TextOut &out_;
    bool terminal_;
    ListExtras extras_;
    std::vector<std::string> keys_;  // '"name":' of each field
    std::string head_ = "{\"mailbox\":,\"number\":";  // '{"mailbox":"path","number":'
    RowText line_;
};

class CsvWriter : public ListWriter {
public:
    CsvWriter(TextOut &out, bool terminal, const ListExtras &extras) : out_(out), terminal_(terminal), extras_(extras) {}
    void BeginMailbox(const std::string &path, int64_t, int, int) override {
        if (!headerDone_) {
            std::string head = "mailbox,number,offset,date,sender,subject,date_iso";
            if (extras_.size) head += ",size";
            for (const std::string &f : extras_.fields) head += "," + text::CsvField(SmallLetters(f), terminal_);
            out_.Put(head + "\r\n");
        }
        headerDone_ = true;
        mailbox_ = text::CsvField(path, terminal_);
    }
    void Row(const mboxhost_row &row) override {
        line_.Clear();
        line_.Add(mailbox_);
        line_.Add(',');
        AppendRecord(&line_, row, extras_, ',', "", AppendCsv, terminal_);
        line_.Add("\r\n");
        out_.Put(line_.Data(), line_.Size());
    }
    void EndMailbox() override {}

private:
    TextOut &out_;
    bool terminal_;
    ListExtras extras_;
    std::string mailbox_;
    RowText line_;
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

std::unique_ptr<ListWriter> MakeListWriter(ListFormat format, TextOut &out, int width, bool utc, bool terminal,
                                           const ListExtras &extras) {
    switch (format) {
        case ListFormat::Table: return std::make_unique<TableWriter>(out, width, utc, terminal, extras);
        case ListFormat::Plain: return std::make_unique<PlainWriter>(out, terminal, extras);
        case ListFormat::Json: return std::make_unique<JsonWriter>(out, terminal, extras);
        case ListFormat::Csv: return std::make_unique<CsvWriter>(out, terminal, extras);
    }
    return nullptr;
}

}  // namespace host
