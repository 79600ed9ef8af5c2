#include "jobs/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "jobs/window_io.h"
#include "mail/header_fields.h"
#include "system/sys.h"

namespace host {

namespace {

// How far the host looks from a cut for the range's first message start.
constexpr size_t kLookBlock = 64 * 1024;
// Bytes of a first line that decide the flavour: "from -" and 24 more.
constexpr size_t kFlavourBytes = 30;

bool IsLineEnd(unsigned char c) { return c == '\n' || c == '\r'; }

bool StartsFrom(const unsigned char *p, size_t n) {
    static const char kFrom[] = "from ";
    if (n < 5 || p[4] != ' ') return false;
    for (size_t i = 0; i < 4; ++i)
        if ((p[i] | 0x20) != static_cast<unsigned char>(kFrom[i])) return false;
    return true;
}

// One row and the set selected when its message began.
struct Item {
    MessageRow row;
    uint32_t startSet = MBOX_CS_DEFAULT;
};

struct JudgedLine {
    int64_t after;
    int reason;
};

// One range: [start, end) of the mailbox, its window from base.
struct Range {
    int64_t start = 0, end = 0;
    bool last = false;
    // Set by the worker.
    int64_t base = -1;  // -1: no message can start in the range
    bool failed = false;
    std::string error;
    sys::InputFile file;
    WindowIO window;
    MailboxPeek peek;
    std::unique_ptr<LookAlikeScan> looks;
    std::deque<JudgedLine> lines;
    std::unique_ptr<RowBuilder> builder;
    std::unique_ptr<Document> doc;
    std::deque<Item> rows;
    uint32_t set = MBOX_CS_DEFAULT;  // selected when the next message begins
    bool pause = false;              // pause the scan after this row
    bool oneRow = false;             // pause after every row (once shown)
    bool ended = false;              // the scan reached the end of the document
    Document::ScanResult result = Document::ScanResult::Complete;
};

// The first line start at or after from, before limit, where a message may
// start in a window of the mailbox's flavour: a "From " line that the
// separator rule takes, after an empty line unless the mailbox is of the
// "from -" flavour, whose own first line gives that flavour.  -1 when there
// is none (or a line too long to look at): the scan before reads through.
int64_t FirstMessageStart(MailboxPeek &peek, int64_t from, int64_t limit, int64_t size, bool dash) {
    std::vector<unsigned char> block(kLookBlock);
    int64_t pos = from;  // the first line start still to judge
    while (pos < limit && pos < size) {
        int64_t at = std::max<int64_t>(pos - 3, 0);
        size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block.size()), size - at));
        size_t got = peek.ReadAt(at, block.data(), want);
        if (got < want || got == 0) return -1;
        bool atEnd = at + static_cast<int64_t>(got) >= size;
        const unsigned char *b = block.data();
        size_t i = static_cast<size_t>(pos - at);
        if (i == 0) i = 1;
        size_t stop = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(got), limit - at));
        bool cut = false;
        for (; i < stop; ++i) {
            if ((b[i] | 0x20) != 'f' || !IsLineEnd(b[i - 1])) continue;
            size_t lineEnd = i;
            while (lineEnd < got && !IsLineEnd(b[lineEnd])) ++lineEnd;
            if (lineEnd == got && !atEnd) {
                cut = true;
                break;
            }
            if (!StartsFrom(b + i, got - i)) continue;
            if (DashStyleFromFirstBytes(b + i, got - i) != dash) continue;
            if (!dash) {
                // The line before must be empty: its end (LF, CR or CR LF)
                // follows another line end.
                size_t end = i - 1;
                if (b[end] == '\n' && end > 0 && b[end - 1] == '\r') --end;
                if (end == 0) {
                    if (at != 0) continue;  // not seen; a later cut may do
                } else if (!IsLineEnd(b[end - 1])) {
                    continue;
                }
            }
            std::string line(reinterpret_cast<const char *>(b + i), lineEnd - i);
            if (JudgeSeparator(line, dash) != SeparatorVerdict::Accepted) continue;
            return at + static_cast<int64_t>(i);
        }
        if (cut) {
            if (i <= 3) return -1;  // a line longer than the block
            pos = at + static_cast<int64_t>(i);
            continue;
        }
        pos = at + static_cast<int64_t>(stop);
    }
    return -1;
}

}  // namespace

bool ParallelUsable(const std::string &path, const sys::InputFile &in) {
    if (path == "-" || sys::KindOf(path) != sys::PathKind::Regular) return false;
    sys::InputFile raw;
    std::string why;
    if (!raw.Open(path, &why) || raw.Size() != in.Size()) return false;
    MailboxPeek peek;
    peek.Attach(&raw);
    unsigned char head[8];
    size_t got = peek.ReadAt(0, head, sizeof head);
    return CompressionOf(head, got) != "gzip";
}

int64_t RangeBytesFromEnvironment() {
    const char *v = std::getenv("MBOXHOST_RANGE_BYTES");
    if (v == nullptr || *v == '\0') return 0;
    char *end = nullptr;
    long long n = std::strtoll(v, &end, 10);
    if (end == nullptr || *end != '\0' || n <= 0) return 0;
    return static_cast<int64_t>(n);
}

bool DashStyleFromFirstBytes(const unsigned char *bytes, size_t size) {
    static const char kDash[] = "from -";
    if (size < 6) return false;
    for (size_t i = 0; i < 6; ++i) {
        unsigned char c = bytes[i];
        if (c == 0) return false;  // compared as a text that ends at a zero byte
        if ((c >= 'A' && c <= 'Z' ? c | 0x20 : c) != static_cast<unsigned char>(kDash[i])) return false;
    }
    bool colon = false;
    size_t i = 6;
    for (; i < 6 + 24; ++i) {
        if (i >= size) return false;  // the input ended within them
        if (IsLineEnd(bytes[i])) break;
        if (bytes[i] == ':') colon = true;
    }
    return colon;
}

ParallelScan::ParallelScan(const Filter &filter, const std::string &path, int64_t size,
                           const ParallelSettings &settings)
    : filter_(filter), path_(path), size_(size), settings_(settings) {
    if (settings_.threads < 1) settings_.threads = 1;
    if (settings_.rangeBytes < 1) settings_.rangeBytes = 1;
    if (settings_.inFlight <= 0) settings_.inFlight = 2 * settings_.threads;
    if (settings_.inFlight < settings_.threads) settings_.inFlight = settings_.threads;
}

ParallelScan::Result ParallelScan::Run(const std::function<bool(const MessageRow &)> &onRow,
                                       LookAlikeScan *lookAlikes) {
    const int64_t rangeBytes = settings_.rangeBytes;
    const int64_t count = size_ <= 0 ? 1 : (size_ + rangeBytes - 1) / rangeBytes;
    const bool wantLines = lookAlikes != nullptr;

    // The mailbox's flavour, from its first line.
    bool dash = false;
    {
        sys::InputFile first;
        std::string why;
        if (!first.Open(path_, &why)) {
            error_ = why;
            return Result::Failed;
        }
        MailboxPeek peek;
        peek.Attach(&first);
        unsigned char head[kFlavourBytes + 1];
        size_t got = peek.ReadAt(0, head, sizeof head);
        dash = DashStyleFromFirstBytes(head, got);
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<Range>> inFlight;  // from index shown
    int64_t shown = 0;                            // index of inFlight.front()
    int64_t nextToStart = 0;
    std::deque<bool> finished;
    bool quit = false;

    auto scanRange = [&](Range &r, int64_t index) {
        std::string why;
        if (!r.file.Open(path_, &why)) {
            r.failed = true;
            r.error = why;
            return;
        }
        r.peek.Attach(&r.file);
        r.base = index == 0 ? 0 : FirstMessageStart(r.peek, r.start, r.end, size_, dash);
        if (r.base < 0) return;
        r.window.file = &r.file;
        r.window.base = r.base;
        if (wantLines) {
            r.looks = std::make_unique<LookAlikeScan>(r.peek);
            if (index > 0) r.looks->ResumeAt(r.base, dash);
            Range *rp = &r;
            r.looks->onLine = [rp](int64_t after, int reason) { rp->lines.push_back({after, reason}); };
            r.file.observer = r.looks.get();
        }
        Range *rp = &r;
        r.builder = std::make_unique<RowBuilder>([rp](const MessageRow &given) {
            Item item;
            item.row = given;
            if (item.row.offset >= 0) item.row.offset += rp->base;
            item.startSet = rp->set;
            rp->set = rp->builder->chars.charSet;
            // Past the range's end: the next range's scan (or this one, on
            // demand) shows the rest.
            if (rp->oneRow || (!rp->last && item.row.offset > rp->end)) rp->pause = true;
            rp->rows.push_back(std::move(item));
        });
        r.doc = std::make_unique<Document>(filter_, r.window.io, *r.builder);
        if (!r.doc->Open(&why)) {
            r.failed = true;
            r.error = why;
            r.doc.reset();
            return;
        }
        r.set = r.builder->chars.charSet;
        r.pause = false;
        r.result = r.doc->Scan([rp] { return rp->pause; });
        r.ended = r.result == Document::ScanResult::Complete;
    };

    auto worker = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return quit || (nextToStart < count && nextToStart < shown + settings_.inFlight); });
            if (quit) return;
            int64_t index = nextToStart++;
            Range &r = *inFlight[static_cast<size_t>(index - shown)];
            lock.unlock();
            try {
                scanRange(r, index);
            } catch (const std::bad_alloc &) {
                r.failed = true;
                r.error = "out of memory";
            }
            lock.lock();
            finished[static_cast<size_t>(index - shown)] = true;
            changed.notify_all();
        }
    };

    // The ranges are made as the window moves on.
    auto makeRanges = [&] {
        while (static_cast<int64_t>(inFlight.size()) < settings_.inFlight && shown + static_cast<int64_t>(inFlight.size()) < count) {
            int64_t index = shown + static_cast<int64_t>(inFlight.size());
            auto r = std::make_unique<Range>();
            r->start = index * rangeBytes;
            r->end = std::min<int64_t>(size_, r->start + rangeBytes);
            r->last = index == count - 1;
            inFlight.push_back(std::move(r));
            finished.push_back(false);
        }
    };
    {
        std::lock_guard<std::mutex> lock(mutex);
        makeRanges();
    }
    std::vector<std::thread> pool;
    int threads = static_cast<int>(std::min<int64_t>(settings_.threads, count));
    for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
    struct Join {
        std::vector<std::thread> &pool;
        std::mutex &mutex;
        std::condition_variable &changed;
        bool &quit;
        ~Join() {
            {
                std::lock_guard<std::mutex> lock(mutex);
                quit = true;
            }
            changed.notify_all();
            for (auto &t : pool) t.join();
        }
    } join{pool, mutex, changed, quit};

    // The range at index, once scanned (it stays in inFlight until shown
    // moves past it).
    auto waitFor = [&](int64_t index) -> Range & {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return finished[static_cast<size_t>(index - shown)]; });
        return *inFlight[static_cast<size_t>(index - shown)];
    };
    // The scanned range at index, for the scan that shows the rows.
    auto take = [&](int64_t index) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(inFlight[static_cast<size_t>(index - shown)]);
    };
    // Ranges before index are no longer needed (all of them scanned: each
    // was waited for before the index moved past it).
    auto release = [&](int64_t index) {
        std::vector<std::unique_ptr<Range>> gone;
        {
            std::lock_guard<std::mutex> lock(mutex);
            while (shown < index) {
                gone.push_back(std::move(inFlight.front()));
                inFlight.pop_front();
                finished.pop_front();
                ++shown;
            }
            makeRanges();
        }
        changed.notify_all();
        gone.clear();  // closed outside the lock
    };

    waitFor(0);
    std::unique_ptr<Range> owned = take(0);
    release(1);
    Range *cur = owned.get();
    if (cur->failed) {
        error_ = cur->error;
        return Result::Failed;
    }
    int64_t curIndex = 0;
    int64_t next = 1;        // the range whose scan may take over
    int64_t switchedAt = -1; // lines up to here came from earlier ranges
    uint64_t number = 0;
    Result outcome = Result::Complete;

    auto injectUpTo = [&](Range &r, int64_t upTo) {
        if (lookAlikes == nullptr) return;
        while (!r.lines.empty() && r.lines.front().after <= upTo) {
            if (r.lines.front().after > switchedAt) lookAlikes->Inject(r.lines.front().after, r.lines.front().reason);
            r.lines.pop_front();
        }
    };
    auto noteFaults = [&](Range &r) {
        if (r.doc)
            for (const std::string &f : r.doc->Faults())
                if (faults_.size() < 100) faults_.push_back(f);
    };

    for (;;) {
        // The next row of the scan that shows the rows.
        if (cur->rows.empty()) {
            if (cur->ended || !cur->doc) break;
            cur->oneRow = true;
            cur->pause = false;
            cur->result = cur->doc->Scan([cur] { return cur->pause; });
            cur->ended = cur->result == Document::ScanResult::Complete;
            if (cur->rows.empty()) {
                if (cur->ended) break;
                outcome = cur->result == Document::ScanResult::Interrupted ? Result::Interrupted
                          : cur->result == Document::ScanResult::Stalled   ? Result::Stalled
                                                                           : Result::Stopped;
                break;
            }
        }
        Item &x = cur->rows.front();
        // Could the next range's scan take over at this row?
        bool tookOver = false;
        while (next < count && x.row.offset >= 0) {
            Range &b = waitFor(next);
            if (b.failed) {
                error_ = b.error;
                return Result::Failed;
            }
            while (!b.rows.empty() && b.rows.front().row.offset < x.row.offset) b.rows.pop_front();
            if (b.base < 0 || !b.doc || b.rows.empty()) {
                // No message start in it, or its scan is all behind this
                // one (it stopped past its range: the range after it decides
                // from here): this scan reads through.
                ++next;
                release(next);
                continue;
            }
            if (b.rows.front().row.offset == x.row.offset && b.rows.front().startSet == x.startSet) {
                // The same message in the same state: from here on the two
                // scans agree, and the later one, further on, goes on.
                injectUpTo(*cur, x.row.offset);
                noteFaults(*cur);
                if (cur->file.ReadFailed()) {
                    error_ = cur->file.ReadErrorText();
                    return Result::Failed;
                }
                switchedAt = x.row.offset;
                if (next == curIndex + 1) ++accepted_;
                owned = take(next);
                cur = owned.get();
                curIndex = next;
                ++next;
                release(next);
                tookOver = true;
            }
            break;
        }
        if (tookOver) continue;
        Item item = std::move(cur->rows.front());
        cur->rows.pop_front();
        item.row.number = number++;
        if (lookAlikes != nullptr && item.row.offset >= 0) {
            injectUpTo(*cur, item.row.offset);
            lookAlikes->MessageStart(item.row.offset, item.row.number);
        }
        if (onRow(item.row)) {
            outcome = Result::Stopped;
            break;
        }
        if (sys::Interrupted()) {
            outcome = Result::Interrupted;
            break;
        }
    }
    noteFaults(*cur);
    if (cur->file.ReadFailed()) {
        error_ = cur->file.ReadErrorText();
        return Result::Failed;
    }
    if (cur->doc && cur->doc->OutOfMemory()) {
        error_ = "the filter ran out of memory";
        return Result::Failed;
    }
    if (outcome == Result::Complete && lookAlikes != nullptr) {
        if (cur->looks) cur->looks->Drain();
        injectUpTo(*cur, INT64_MAX);
        lookAlikes->SeenUpTo(size_);
    }
    return outcome;
}

struct WindowExtractor::Impl {
    const Filter &filter;
    std::string path;
    sys::InputFile file;
    bool opened = false, dash = false;
    MailboxPeek peek;
    WindowIO window;
    std::unique_ptr<RowBuilder> builder;
    std::unique_ptr<Document> doc;
    int64_t firstStart = -1;
    bool gotRow = false;
    Impl(const Filter &f, const std::string &p) : filter(f), path(p) {}
};

WindowExtractor::WindowExtractor(const Filter &filter, const std::string &path) : impl_(new Impl(filter, path)) {}
WindowExtractor::~WindowExtractor() {
    impl_->doc.reset();
    delete impl_;
}

bool WindowExtractor::ReadFailed() const { return impl_->file.ReadFailed(); }
std::string WindowExtractor::ReadErrorText() const { return impl_->file.ReadErrorText(); }

namespace {


}  // namespace

bool WindowExtractor::Prepare(int64_t start, std::string *why) {
    Impl &m = *impl_;
    why->clear();
    if (!m.opened) {
        if (!m.file.Open(m.path, why)) return false;
        m.opened = true;
        m.peek.Attach(&m.file);
        unsigned char head[kFlavourBytes + 1];
        m.dash = DashStyleFromFirstBytes(head, m.peek.ReadAt(0, head, sizeof head));
    }
    m.doc.reset();
    m.builder.reset();
    int64_t base = SeparatorStartBefore(m.peek, start);
    if (base < 0) return false;
    if (base > 0) {
        unsigned char head[kFlavourBytes + 1];
        if (DashStyleFromFirstBytes(head, m.peek.ReadAt(base, head, sizeof head)) != m.dash) return false;
    }
    m.window.file = &m.file;
    m.window.base = base;
    m.gotRow = false;
    m.firstStart = -1;
    Impl *mp = &m;
    m.builder = std::make_unique<RowBuilder>([mp](const MessageRow &row) {
        if (!mp->gotRow) mp->firstStart = row.offset >= 0 ? row.offset + mp->window.base : -1;
        mp->gotRow = true;
    });
    m.doc = std::make_unique<Document>(m.filter, m.window.io, *m.builder);
    if (!m.doc->Open(why)) return false;
    Document::ScanResult result = m.doc->Scan([mp] { return mp->gotRow; });
    if (result == Document::ScanResult::Interrupted) {
        *why = "interrupted";
        return false;
    }
    // The window's first message must be the one asked for.
    return m.gotRow && m.firstStart == start && !m.file.ReadFailed();
}

uint16_t WindowExtractor::Extract(SpecialRequest *request, ProgressCallback progress, uintptr_t progressArg,
                                  uint16_t *status) {
    request->flags = 0;
    request->messageNumber = 0;
    return impl_->doc->Extract(request, progress, progressArg, status);
}


RangeScan::RangeScan(const Filter &filter, const std::string &path, int64_t size)
    : filter_(filter), path_(path), size_(size) {}

RangeScan::Result RangeScan::Run(int64_t start, int64_t end, const std::function<bool(const MessageRow &)> &onRow) {
    base_ = nextStart_ = -1;
    error_.clear();
    faults_.clear();
    sys::InputFile file;
    if (!file.Open(path_, &error_)) return Result::Failed;
    MailboxPeek peek;
    peek.Attach(&file);
    unsigned char head[kFlavourBytes + 1];
    bool dash = DashStyleFromFirstBytes(head, peek.ReadAt(0, head, sizeof head));
    if (start < 0) start = 0;
    if (end > size_) end = size_;
    base_ = start == 0 ? 0 : FirstMessageStart(peek, start, end, size_, dash);
    if (base_ < 0) {
        if (file.ReadFailed()) {
            error_ = file.ReadErrorText();
            return Result::Failed;
        }
        return Result::Complete;  // no rows: the scan before reads through
    }
    WindowIO window;
    window.file = &file;
    window.base = base_;
    uint64_t number = 0;
    uint32_t set = MBOX_CS_DEFAULT;
    bool pause = false, stopped = false;
    std::unique_ptr<RowBuilder> builder;
    builder = std::make_unique<RowBuilder>([&](const MessageRow &given) {
        if (pause) return;
        MessageRow row = given;
        if (row.offset >= 0) row.offset += base_;
        uint32_t startSet = set;
        set = builder->chars.charSet;
        if (row.offset > end) {
            nextStart_ = row.offset;
            nextState_ = startSet;
            pause = true;
            return;
        }
        row.number = number++;
        if (onRow(row)) stopped = pause = true;
    });
    Document doc(filter_, window.io, *builder);
    if (!doc.Open(&error_)) return Result::Failed;
    set = firstState_ = builder->chars.charSet;
    Document::ScanResult result = doc.Scan([&] { return pause; });
    for (const std::string &f : doc.Faults())
        if (faults_.size() < 100) faults_.push_back(f);
    if (file.ReadFailed()) {
        error_ = file.ReadErrorText();
        return Result::Failed;
    }
    if (doc.OutOfMemory()) {
        error_ = "the filter ran out of memory";
        return Result::Failed;
    }
    if (stopped) return Result::Stopped;
    if (nextStart_ >= 0 || result == Document::ScanResult::Complete) return Result::Complete;
    if (result == Document::ScanResult::Stalled) return Result::Stalled;
    return Result::Stopped;  // interrupted
}

}  // namespace host
