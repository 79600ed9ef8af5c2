#include "jobs/index.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <new>

#include "mail/header_fields.h"
#include "mail/missing.h"
#include "jobs/parallel.h"
#include "jobs/window_io.h"

#ifndef MBOXHOST_VERSION
#define MBOXHOST_VERSION "unknown"
#endif

namespace host {

namespace {

constexpr char kMagic[8] = {'M', 'B', 'X', 'I', 'N', 'D', 'X', '\n'};
constexpr uint32_t kFormat = 1;
// The bytes checksummed at the start, before the recorded end and before
// the last message's separator line.
constexpr int64_t kSumBytes = 4096;
// Bytes of a first line that decide the flavour ("from -" and 24 more).
constexpr size_t kFlavourBytes = 30;
// No text of a row is longer than this (the filter's fields are far
// shorter); a longer length is a damaged index.
constexpr uint32_t kMaxText = 1u << 24;

uint64_t Fnv(const unsigned char *p, size_t n, uint64_t h = 14695981039346656037ull) {
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

bool ValidUtf8(const std::string &s) {
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > n) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

bool KnownReason(int32_t r) { return (r >= 0 && r <= static_cast<int32_t>(SeparatorVerdict::NotDashSender)) || r == 100 || r == 101; }

struct Line {
    int64_t after;
    int32_t reason;
};

struct Stamp {
    uint64_t device = 0, file = 0;
    int64_t size = 0, modified = 0;
    uint64_t headSum = 0, tailSum = 0, beforeLastSum = 0;
};

struct Data {
    Stamp stamp;
    bool dash = false;
    std::vector<MessageRow> rows;
    // The set the full scan had selected when each row's message began.
    std::vector<uint32_t> startSets;
    std::vector<Line> lines;
    // Each row's separator line, when kept (the library's rows carry it).
    bool separators = false;
    std::vector<int64_t> separatorOf;
    // The caller's bytes for each row, under the caller's key.
    bool extras = false;
    std::string extrasKey;
    std::vector<std::string> extraOf;
};

// The checksum of [from, to) of the mailbox; false when it cannot be read.
bool SumOf(MailboxPeek &peek, int64_t from, int64_t to, uint64_t *sum) {
    from = std::max<int64_t>(0, from);
    std::vector<unsigned char> b(static_cast<size_t>(std::max<int64_t>(0, to - from)));
    if (!b.empty() && peek.ReadAt(from, b.data(), b.size()) != b.size()) return false;
    *sum = Fnv(b.data(), b.size());
    return true;
}

bool SumsOf(MailboxPeek &peek, int64_t size, int64_t lastBase, Stamp *s) {
    return SumOf(peek, 0, std::min(size, kSumBytes), &s->headSum) &&
           SumOf(peek, size - kSumBytes, size, &s->tailSum) &&
           SumOf(peek, lastBase - kSumBytes, std::max<int64_t>(0, lastBase), &s->beforeLastSum);
}

bool DashAt(MailboxPeek &peek, int64_t at) {
    unsigned char head[kFlavourBytes + 1];
    return DashStyleFromFirstBytes(head, peek.ReadAt(at, head, sizeof head));
}


// ---- the file's form: little-endian numbers, texts as a length and bytes ----

class Writer {
public:
    void U8(uint8_t v) { out.push_back(static_cast<char>(v)); }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    }
    void U64(uint64_t v) {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    }
    void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
    void Text(const std::string &s) {
        U32(static_cast<uint32_t>(s.size()));
        out += s;
    }
    std::string out;
};

class Reader {
public:
    Reader(const std::string &b, size_t end) : b_(b), end_(end) {}
    bool ok = true;
    size_t Left() const { return end_ - at_; }
    uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
    uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
    uint64_t U64() { return Take(8); }
    int64_t I64() { return static_cast<int64_t>(Take(8)); }
    std::string Text() {
        std::string s = Bytes();
        if (!ValidUtf8(s)) ok = false;
        return s;
    }
    std::string Bytes() {
        uint32_t n = U32();
        if (!ok || n > kMaxText || n > Left()) {
            ok = false;
            return std::string();
        }
        std::string s = b_.substr(at_, n);
        at_ += n;
        return s;
    }

private:
    uint64_t Take(size_t n) {
        if (!ok || Left() < n) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(b_[at_ + i])) << (8 * i);
        at_ += n;
        return v;
    }
    const std::string &b_;
    size_t end_;
    size_t at_ = 0;
};

// How many messages back from the last a resumed scan may start (tried
// at 0, 1, 2, 4, ... back).
constexpr size_t kMaxBack = 64;

// Smallest row and line in the file: bounds the counts by the bytes left.
constexpr size_t kMinRow = 8 + 4 + 4 * 3 + 1 + 8;
constexpr size_t kMinLine = 8 + 4;

std::string Encode(const Data &d) {
    Writer w;
    w.out.append(kMagic, sizeof kMagic);
    w.U32(kFormat);
    w.Text(MBOXHOST_VERSION);
    w.U64(d.stamp.device);
    w.U64(d.stamp.file);
    w.I64(d.stamp.size);
    w.I64(d.stamp.modified);
    w.U64(d.stamp.headSum);
    w.U64(d.stamp.tailSum);
    w.U64(d.stamp.beforeLastSum);
    w.U8(static_cast<uint8_t>((d.dash ? 1 : 0) | (d.separators ? 2 : 0) | (d.extras ? 4 : 0)));
    w.Text(d.extrasKey);
    w.U64(d.rows.size());
    for (size_t i = 0; i < d.rows.size(); ++i) {
        const MessageRow &r = d.rows[i];
        w.I64(r.offset);
        w.U32(d.startSets[i]);
        if (d.separators) w.I64(d.separatorOf[i]);
        if (d.extras) w.Text(d.extraOf[i]);
        w.Text(r.subject);
        w.Text(r.sender);
        w.Text(r.date);
        w.U8(static_cast<uint8_t>((r.subjectMissing ? 1 : 0) | (r.senderMissing ? 2 : 0) | (r.hasTime ? 4 : 0)));
        w.I64(r.time);
    }
    w.U64(d.lines.size());
    for (const Line &l : d.lines) {
        w.I64(l.after);
        w.U32(static_cast<uint32_t>(l.reason));
    }
    w.U64(Fnv(reinterpret_cast<const unsigned char *>(w.out.data()), w.out.size()));
    return w.out;
}

// False: the bytes are no index of this program's, or a damaged one (why).
bool Decode(const std::string &b, Data *d, std::string *why) {
    if (b.size() < sizeof kMagic + 4 + 8 || std::memcmp(b.data(), kMagic, sizeof kMagic) != 0) {
        *why = "not an index";
        return false;
    }
    size_t body = b.size() - 8;
    const std::string sum = b.substr(body);  // the Reader keeps a reference
    Reader tail(sum, 8);
    if (tail.U64() != Fnv(reinterpret_cast<const unsigned char *>(b.data()), body)) {
        *why = "a damaged index";
        return false;
    }
    Reader r(b, body);
    for (size_t i = 0; i < sizeof kMagic; ++i) r.U8();
    if (r.U32() != kFormat || r.Text() != MBOXHOST_VERSION || !r.ok) {
        *why = "an index of another version";
        return false;
    }
    Stamp &s = d->stamp;
    s.device = r.U64();
    s.file = r.U64();
    s.size = r.I64();
    s.modified = r.I64();
    s.headSum = r.U64();
    s.tailSum = r.U64();
    s.beforeLastSum = r.U64();
    uint8_t dash = r.U8();
    d->extrasKey = r.Text();
    uint64_t rows = r.U64();
    *why = "a damaged index";
    if (!r.ok || s.size < 0 || dash > 7 || rows > r.Left() / kMinRow) return false;
    d->dash = (dash & 1) != 0;
    d->separators = (dash & 2) != 0;
    d->extras = (dash & 4) != 0;
    if (d->extras) d->extraOf.resize(static_cast<size_t>(rows));
    d->rows.resize(static_cast<size_t>(rows));
    d->startSets.resize(static_cast<size_t>(rows));
    if (d->separators) d->separatorOf.resize(static_cast<size_t>(rows));
    int64_t previous = -1;
    for (size_t i = 0; i < d->rows.size(); ++i) {
        MessageRow &row = d->rows[i];
        row.offset = r.I64();
        d->startSets[i] = r.U32();
        if (d->separators) {
            int64_t sep = r.I64();
            // Its separator line ends where the row starts (-1: not found).
            if (sep < -1 || sep > row.offset || (row.offset < 0 && sep != -1)) return false;
            d->separatorOf[i] = sep;
        }
        if (d->extras) d->extraOf[i] = r.Bytes();
        row.subject = r.Text();
        row.sender = r.Text();
        row.date = r.Text();
        uint8_t flags = r.U8();
        row.time = r.I64();
        if (!r.ok || flags > 7 || row.offset < -1 || row.offset > s.size) return false;
        // Rows with a position come in mailbox order.
        if (row.offset >= 0) {
            if (row.offset <= previous) return false;
            previous = row.offset;
        }
        row.subjectMissing = (flags & 1) != 0;
        row.senderMissing = (flags & 2) != 0;
        row.hasTime = (flags & 4) != 0;
        if (!row.hasTime && row.time != 0) return false;
    }
    for (size_t i = 0; i < d->rows.size(); ++i) d->rows[i].number = i;
    uint64_t lines = r.U64();
    if (!r.ok || lines > r.Left() / kMinLine) return false;
    d->lines.resize(static_cast<size_t>(lines));
    int64_t lastAfter = 0;
    for (Line &l : d->lines) {
        l.after = r.I64();
        l.reason = static_cast<int32_t>(r.U32());
        if (!r.ok || !KnownReason(l.reason) || l.after < lastAfter || l.after > s.size) return false;
        lastAfter = l.after;
    }
    if (r.Left() != 0) return false;
    // The look-alike lines kept are those before the last row's start.
    if (!d->lines.empty() && (d->rows.empty() || d->lines.back().after > d->rows.back().offset)) return false;
    why->clear();
    return true;
}

}  // namespace

const char *const kIndexIsMailbox = "the index cannot be the mailbox itself";

struct IndexedScan::Impl {
    const Filter &filter;
    std::string path, indexPath;
    sys::InputFile &in;
    MailboxPeek &peek;
    bool dash = false;
    Data old;  // the index read, when the scan resumes
    WindowIO window;
    std::unique_ptr<LookAlikeScan> collector;  // judges the lines the filter reads
    std::deque<Line> judged;                   // lines not yet put down
    std::unique_ptr<RowBuilder> builder;
    std::unique_ptr<Document> doc;
    // Rows of the verifying step, before they may be shown.
    std::deque<std::pair<MessageRow, uint32_t>> held;
    bool holding = true;
    // While verifying: the index's row compared next, the row where the
    // window's scan met the full one (-1: not yet), and whether it went
    // past the index's last row without meeting it.
    size_t compare = 0;
    int64_t met = -1;
    bool pastIndex = false;
    uint32_t set = MBOX_CS_DEFAULT;  // selected when the next message begins
    // What the scan shows, row by row.
    std::function<void(const MessageRow &, bool prepared, uint32_t startSet, int64_t separator)> emit;
    std::function<int64_t(int64_t)> separatorOf;  // KeepSeparators
    bool keepExtras = false;                      // KeepExtras
    std::string extrasKey;
    bool stop = false;
    bool complete = false;
    Data fresh;  // what the next index holds

    Impl(const Filter &f, const std::string &p, sys::InputFile &i, MailboxPeek &k, const std::string &x)
        : filter(f), path(p), indexPath(x), in(i), peek(k) {}

    ~Impl() { in.observer = nullptr; }

    // A filter over the window from base; false: why.
    bool Start(int64_t base, std::string *why) {
        doc.reset();
        builder.reset();
        held.clear();
        judged.clear();
        holding = true;
        in.observer = nullptr;
        collector = std::make_unique<LookAlikeScan>(peek);
        if (base > 0) collector->ResumeAt(base, dash);
        collector->onLine = [this](int64_t after, int reason) { judged.push_back({after, reason}); };
        if (in.io.seek64(&in.io, MBOX_SEEK_SET, base) != 0) {
            *why = "cannot seek in the mailbox";
            return false;
        }
        in.observer = collector.get();
        window.file = &in;
        window.base = base;
        builder = std::make_unique<RowBuilder>([this](const MessageRow &given) {
            MessageRow row = given;
            if (row.offset >= 0) row.offset += window.base;
            uint32_t startSet = set;
            set = builder->chars.charSet;
            if (holding) {
                Meet(row, startSet);
                held.emplace_back(std::move(row), startSet);
            } else if (!stop) {
                emit(row, false, startSet, -2);
            }
        });
        doc = std::make_unique<Document>(filter, window.io, *builder);
        if (!doc->Open(why)) return false;
        set = builder->chars.charSet;
        return true;
    }

    // A row of the window's scan, while verifying: the two scans meet at a
    // message that starts at the same byte in the same state.
    void Meet(const MessageRow &row, uint32_t startSet) {
        if (met >= 0 || pastIndex || row.offset < 0) return;
        while (compare < old.rows.size() && old.rows[compare].offset < row.offset) ++compare;
        if (compare == old.rows.size()) {
            pastIndex = true;
        } else if (old.rows[compare].offset == row.offset && old.startSets[compare] == startSet) {
            met = static_cast<int64_t>(compare);
        }
    }

    // Why the index cannot be used ("" when the scan may resume there).
    std::string Check() {
        sys::InputFile idx;
        std::string why;
        if (sys::KindOf(indexPath) == sys::PathKind::Missing) return "no index yet";
        if (!idx.Open(indexPath, &why)) return "the index cannot be read (" + why + ")";
        uint64_t dev = 0, file = 0, idev = 1, ifile = 1;
        if (in.Identity(&dev, &file) && idx.Identity(&idev, &ifile) && dev == idev && file == ifile)
            return std::string("!") + kIndexIsMailbox;
        // Rows of a few hundred bytes each: an index beyond half the
        // address space is no index this program wrote here.
        if (idx.Size() > static_cast<int64_t>(SIZE_MAX / 2)) return "the index is too large to read";
        std::string bytes;
        try {
            bytes.resize(static_cast<size_t>(std::max<int64_t>(0, idx.Size())));
        } catch (const std::bad_alloc &) {
            return "the index is too large to read";
        }
        size_t got = 0;
        while (got < bytes.size()) {
            uint32_t want = static_cast<uint32_t>(std::min<size_t>(bytes.size() - got, 1u << 24)), n = 0;
            if (idx.io.read(&idx.io, &bytes[got], want, &n) != 0 || n == 0) break;
            got += n;
        }
        if (got != bytes.size() || idx.ReadFailed()) return "the index cannot be read";
        try {
            if (!Decode(bytes, &old, &why)) return why;
        } catch (const std::bad_alloc &) {
            return "the index is too large to read";
        }
        const Stamp &s = old.stamp;
        if (old.rows.size() < 2 || old.rows.back().offset <= 0) return "the index holds no message to resume at";
        if (separatorOf && !old.separators) return "the index keeps no separator lines";
        if (keepExtras != old.extras || (keepExtras && extrasKey != old.extrasKey))
            return "the index keeps other fields";
        if (dev != s.device || file != s.file) return "another file";
        if (in.Size() < s.size) return "the mailbox is shorter";
        if (in.Size() == s.size && in.Modified() != s.modified) return "the mailbox was rewritten";
        if (dash != old.dash) return "the mailbox was rewritten";
        Stamp now;
        if (!SumsOf(peek, s.size, old.rows.back().offset, &now) || now.headSum != s.headSum ||
            now.tailSum != s.tailSum || now.beforeLastSum != s.beforeLastSum)
            return "the mailbox was rewritten";
        return "";
    }
};

IndexedScan::IndexedScan(const Filter &filter, const std::string &path, sys::InputFile &in, MailboxPeek &peek,
                         const std::string &indexPath)
    : impl_(new Impl(filter, path, in, peek, indexPath)) {}

IndexedScan::~IndexedScan() = default;

const Document &IndexedScan::Doc() const { return *impl_->doc; }

void IndexedScan::KeepExtras(const std::string &key) {
    impl_->keepExtras = true;
    impl_->extrasKey = key;
}

const std::string *IndexedScan::Extra(uint64_t number) const {
    const Data &d = impl_->fresh;
    if (!impl_->keepExtras || number >= d.extraOf.size() || number >= impl_->old.rows.size() || !resumed_ ||
        number >= static_cast<uint64_t>(impl_->met))
        return nullptr;
    return &d.extraOf[static_cast<size_t>(number)];
}

void IndexedScan::SetExtra(uint64_t number, std::string bytes) {
    Data &d = impl_->fresh;
    if (number < d.extraOf.size()) d.extraOf[static_cast<size_t>(number)] = std::move(bytes);
}

void IndexedScan::KeepSeparators(std::function<int64_t(int64_t)> separatorOf) { impl_->separatorOf = std::move(separatorOf); }

int64_t IndexedScan::Separator(uint64_t number) const {
    const Data &d = impl_->fresh;
    return number < d.separatorOf.size() ? d.separatorOf[static_cast<size_t>(number)] : -1;
}

bool IndexedScan::Open(std::string *why) {
    Impl &m = *impl_;
    m.dash = DashAt(m.peek, 0);
    freshReason_ = m.Check();
    if (!freshReason_.empty() && freshReason_[0] == '!') {
        *why = freshReason_.substr(1);
        return false;
    }
    if (freshReason_.empty()) {
        // A window from an earlier message's separator line, read until its
        // scan meets the full one at a row of the index: the last message,
        // or the one before it, or further back (the set an encoded word
        // selects stays for the messages after it, until another selects
        // one).  Each try reads from its start to the index's last row.
        const size_t last = m.old.rows.size() - 1;
        freshReason_ = "the last messages read otherwise on their own";
        for (size_t back = 0; back <= kMaxBack && back < last; back = back == 0 ? 1 : back * 2) {
            size_t j = last - back;
            int64_t at = m.old.rows[j].offset;
            if (at <= 0) break;
            int64_t base = SeparatorStartBefore(m.peek, at);
            if (base <= 0 || base >= at || (j > 0 && m.old.rows[j - 1].offset >= base)) break;
            // Its separator line must give the window the mailbox's flavour
            // (in an ordinary mailbox a "From - ...:" line starts a message).
            if (DashAt(m.peek, base) != m.dash) continue;
            std::string ignored;
            m.compare = j;
            m.met = -1;
            m.pastIndex = false;
            if (!m.Start(base, &ignored)) continue;
            // From the last message the only meeting place is that message,
            // which the window begins in its first state: when the full scan
            // began it in another set (carried from an encoded word before
            // it), the try could only read the whole message for nothing.
            if (j == last && m.old.startSets[j] != m.set) continue;
            Document::ScanResult r =
                m.doc->Scan([&m] { return m.met >= 0 || m.pastIndex || sys::Interrupted(); });
            if (r == Document::ScanResult::Interrupted || sys::Interrupted()) {
                *why = "interrupted";
                return false;
            }
            if (m.met >= 0 && !m.in.ReadFailed()) {
                // The rows before the meeting are the index's.
                while (!m.held.empty() && m.held.front().first.offset != m.old.rows[static_cast<size_t>(m.met)].offset)
                    m.held.pop_front();
                resumed_ = true;
                freshReason_.clear();
                resumedAt_ = base;
                return true;
            }
        }
    }
    m.old = Data();
    resumedAt_ = 0;
    return m.Start(0, why);
}

Document::ScanResult IndexedScan::Scan(const std::function<bool(const MessageRow &)> &onRow,
                                       LookAlikeScan *lookAlikes) {
    Impl &m = *impl_;
    uint64_t number = 0;
    const size_t resumeRow = resumed_ ? static_cast<size_t>(m.met) : 0;
    const int64_t switchedAt = resumed_ ? m.old.rows[resumeRow].offset : -1;
    size_t stored = 0;  // the old part's lines put down
    auto putDown = [&](int64_t after, int reason) {
        m.fresh.lines.push_back({after, reason});
        if (lookAlikes != nullptr) lookAlikes->Inject(after, reason);
    };
    auto linesUpTo = [&](int64_t upTo) {
        while (stored < m.old.lines.size() && m.old.lines[stored].after <= upTo) {
            putDown(m.old.lines[stored].after, m.old.lines[stored].reason);
            ++stored;
        }
        while (!m.judged.empty() && m.judged.front().after <= upTo) {
            if (m.judged.front().after > switchedAt) putDown(m.judged.front().after, m.judged.front().reason);
            m.judged.pop_front();
        }
    };
    m.fresh.separators = static_cast<bool>(m.separatorOf);
    m.fresh.extras = m.keepExtras;
    m.fresh.extrasKey = m.extrasKey;
    m.emit = [&](const MessageRow &given, bool prepared, uint32_t startSet, int64_t separator) {
        MessageRow row = given;
        row.number = number++;
        if (row.offset >= 0) {
            linesUpTo(row.offset);
            if (lookAlikes != nullptr) lookAlikes->MessageStart(row.offset, row.number);
        }
        if (!prepared) {
            ReadRowDate(&row, &m.peek);
            MarkMissingFields(&row, &m.peek);
        }
        if (m.separatorOf) {
            if (separator == -2) separator = row.offset >= 0 ? m.separatorOf(row.offset) : -1;
            m.fresh.separatorOf.push_back(separator);
        }
        m.fresh.startSets.push_back(startSet);
        if (m.keepExtras) {
            m.fresh.extraOf.emplace_back();
            if (prepared && m.old.extras) m.fresh.extraOf.back() = m.old.extraOf[static_cast<size_t>(row.number)];
        }
        m.fresh.rows.push_back(row);
        if (onRow(row)) m.stop = true;
    };
    if (resumed_) {
        for (size_t i = 0; i < resumeRow && !m.stop; ++i) {
            m.emit(m.old.rows[i], true, m.old.startSets[i], m.old.separators ? m.old.separatorOf[i] : -2);
            if (sys::Interrupted()) return Document::ScanResult::Interrupted;
        }
    }
    m.holding = false;
    while (!m.held.empty() && !m.stop) {
        m.emit(m.held.front().first, false, m.held.front().second, -2);
        m.held.pop_front();
    }
    if (m.stop) return Document::ScanResult::Stopped;
    Document::ScanResult result = m.doc->Scan([&m] { return m.stop; });
    m.in.observer = nullptr;
    if (result == Document::ScanResult::Complete) {
        m.collector->Drain();
        linesUpTo(INT64_MAX);
        if (lookAlikes != nullptr) lookAlikes->SeenUpTo(m.in.Size());
        m.complete = !m.in.ReadFailed();
    }
    return result;
}

bool IndexedScan::Save(std::string *why) {
    Impl &m = *impl_;
    if (!m.complete) {
        *why = "the scan did not complete";
        return false;
    }
    Data &d = m.fresh;
    d.dash = m.dash;
    // The look-alike lines of the messages before the last: a resumed scan
    // reads the last one again at least.
    int64_t lastOffset = d.rows.empty() ? -1 : d.rows.back().offset;
    d.lines.erase(std::remove_if(d.lines.begin(), d.lines.end(), [&](const Line &l) { return l.after > lastOffset; }),
                  d.lines.end());
    Stamp &s = d.stamp;
    if (!m.in.Identity(&s.device, &s.file)) {
        *why = "the system does not tell the mailbox's identity";
        return false;
    }
    s.size = m.in.Size();
    s.modified = m.in.Modified();
    if (!SumsOf(m.peek, s.size, lastOffset, &s)) {
        *why = "the mailbox could not be read again";
        return false;
    }
    std::string bytes = Encode(d);
    sys::OutputFile out;
    if (!out.OpenBeside(m.indexPath, why)) return false;
    if (!out.Write(bytes.data(), bytes.size())) {
        *why = out.ErrorText();
        out.Discard();
        return false;
    }
    return out.Commit(why);
}

std::string IndexReadReport(const IndexedScan &scan, uint64_t bytesRead, int64_t size, const std::string &path) {
    std::string line = "index: read " + std::to_string(bytesRead) + " of " + std::to_string(size) +
                       " bytes of '" + path + "'; ";
    if (scan.Resumed()) return line + "resumed at " + std::to_string(scan.ResumedAt());
    return line + "from the start: " + scan.FreshReason();
}

}  // namespace host
