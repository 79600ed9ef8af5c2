#include "mail/checks.h"

#include <algorithm>
#include <cstring>
#include <climits>

#include "mail/dates.h"
#include "mail/line_search.h"
#include "mboxfilter/mboxfilter.h"
#include "system/sys.h"
#include "text/text.h"

namespace host {

namespace {

constexpr size_t kBlock = 1 << 20;
constexpr size_t kMaxHead = 4096;  // bytes of a "From " line kept for judging it
constexpr size_t kMaxSeparatorLine = 4096;

// Whether some run of words of the text reads as a date: "user at
// example.org  Mon Jan 12 10:30:00 2009" carries one after two words.
bool CarriesDate(const char *text, size_t size) {
    // Every date the parser reads has a digit (a day, a year); a line of
    // prose after "from " has none, and is passed over without a try (by
    // a loop: the string class's find_first_of searches the set per byte).
    size_t digit = 0;
    while (digit < size && (text[digit] < '0' || text[digit] > '9')) ++digit;
    if (digit == size) return false;
    size_t at = 0;
    for (int words = 0; words < 8 && at < size; ++words) {
        while (at < size && text[at] == ' ') ++at;
        if (at == size) return false;
        int64_t seconds;
        if (dates::Parse(text + at, std::min<size_t>(200, size - at), &seconds)) return true;
        while (at < size && text[at] != ' ') ++at;
    }
    return false;
}

const char *ReasonText(int reason) {
    switch (reason) {
        case static_cast<int>(SeparatorVerdict::EmptySender): return "two spaces after 'From ', so no sender";
        case static_cast<int>(SeparatorVerdict::TwoAtSigns): return "two at-signs in the sender";
        case static_cast<int>(SeparatorVerdict::NoAtSign): return "no at-sign (nor '-') in the sender";
        case static_cast<int>(SeparatorVerdict::NothingAfterSender): return "nothing after the sender, so no date";
        case static_cast<int>(SeparatorVerdict::NoColon): return "no ':' after the sender, so no time of day";
        case static_cast<int>(SeparatorVerdict::NotDashSender):
            return "the sender is not the '-' of this mailbox's separator lines";
        case 100: return "not after a blank line";
        case 101: return "inside a body passed over by its Content-Length";
        default: return "not a separator line";
    }
}

}  // namespace

MailboxPeek::MailboxPeek() = default;
MailboxPeek::~MailboxPeek() = default;

void MailboxPeek::Attach(sys::InputFile *in) {
    own_.reset();
    in_ = in;
}

bool MailboxPeek::Open(const std::string &path) {
    in_ = nullptr;
    own_ = std::make_unique<sys::InputFile>();
    std::string error;
    if (!own_->Open(path, &error)) return false;
    in_ = own_.get();
    return true;
}

size_t MailboxPeek::ReadAt(int64_t offset, void *buffer, size_t size) {
    if (in_ == nullptr || offset < 0) return 0;
    HostIO *io = &in_->io;
    // These reads are the host's own, not the filter's.
    sys::ReadObserver *observer = in_->observer;
    in_->observer = nullptr;
    struct Restore {
        sys::InputFile *in;
        sys::ReadObserver *observer;
        ~Restore() { in->observer = observer; }
    } restore{in_, observer};
    int64_t back = 0;
    if (io->tell64(io, &back) != 0 || io->seek64(io, MBOX_SEEK_SET, offset) != 0) return 0;
    size_t done = 0;
    while (done < size) {
        uint32_t want = static_cast<uint32_t>(std::min<size_t>(size - done, kBlock));
        uint32_t count = 0;
        int32_t status = io->read(io, static_cast<char *>(buffer) + done, want, &count);
        done += count;
        if (status != 0 || count == 0) break;
    }
    io->seek64(io, MBOX_SEEK_SET, back);
    return done;
}

std::string CompressionOf(const unsigned char *b, size_t n) {
    auto is = [&](const char *sig, size_t len) { return n >= len && std::memcmp(b, sig, len) == 0; };
    if (is("\x1f\x8b", 2)) return "gzip";
    if (is("\x1f\x9d", 2)) return "compress";
    if (is("BZh", 3) && n >= 4 && b[3] >= '1' && b[3] <= '9') return "bzip2";
    if (is("\xfd" "7zXZ\0", 6)) return "xz";
    if (is("\x28\xb5\x2f\xfd", 4)) return "zstd";
    if (is("LZIP", 4)) return "lzip";
    if (is("PK\x03\x04", 4)) return "zip";
    if (is("7z\xbc\xaf\x27\x1c", 6)) return "7-zip";
    return "";
}

std::string StartWarning(MailboxPeek &peek, const std::string &path, bool readableGzip) {
    unsigned char head[512];
    size_t n = peek.ReadAt(0, head, sizeof head);
    if (n == 0) return "";
    std::string kind = CompressionOf(head, n);
    if (!kind.empty() && !(kind == "gzip" && readableGzip))
        return "'" + path + "' is " + kind + "-compressed and is listed as it stands; decompress it first";
    if (!kind.empty()) return "";
    std::string first(reinterpret_cast<const char *>(head), n);
    size_t end = first.find_first_of("\r\n");
    if (end != std::string::npos) first.resize(end);
    SeparatorVerdict v = JudgeSeparator(first, FromDashStyle(first, end != std::string::npos));
    if (v == SeparatorVerdict::NotFrom)
        return "'" + path + "' does not start with a separator line (\"From \", the sender and a date): " +
               "it may not be a mailbox; its first line is taken as one";
    if (v != SeparatorVerdict::Accepted)
        return "'" + path + "' does not start with a proper separator line (" + ReasonText(static_cast<int>(v)) +
               "); it is taken as one all the same";
    return "";
}

// The filter hands a separator line's date as its first 24 bytes.
constexpr size_t kSeparatorDateBytes = 24;

void ReadRowDate(MessageRow *row, MailboxPeek *peek) {
    int64_t t = 0;
    bool ok = false;
    // A date of 24 bytes may be a separator line's, cut there: its zone or
    // the end of its year ("Mon Jan 12 10:30 MET 2009", "... 2008 +0200")
    // may lie beyond.  The whole line decides, when it is the one the row
    // was taken from.
    if (peek != nullptr && row->date.size() == kSeparatorDateBytes && row->offset > 0) {
        std::string full = SeparatorDateBefore(*peek, row->offset);
        if (full.size() > kSeparatorDateBytes && full.compare(0, kSeparatorDateBytes, row->date) == 0)
            ok = dates::Parse(full, &t);
    }
    if (!ok) ok = dates::Parse(row->date, &t);
    row->hasTime = ok;
    row->time = ok ? t : 0;
}

std::string SeparatorDateBefore(MailboxPeek &peek, int64_t rowOffset) {
    if (rowOffset <= 0) return "";
    int64_t from = std::max<int64_t>(0, rowOffset - static_cast<int64_t>(kMaxSeparatorLine));
    std::string bytes(static_cast<size_t>(rowOffset - from), '\0');
    size_t n = peek.ReadAt(from, &bytes[0], bytes.size());
    if (n != bytes.size()) return "";
    // Drop the line's own end, then find where the line began.
    size_t end = bytes.size();
    if (end > 0 && bytes[end - 1] == '\n') --end;
    if (end > 0 && bytes[end - 1] == '\r') --end;
    size_t begin = bytes.find_last_of("\r\n", end == 0 ? 0 : end - 1);
    if (begin == std::string::npos || end == 0) {
        if (from != 0) return "";  // longer than is read
        begin = 0;
    } else {
        ++begin;
    }
    if (begin > end) return "";
    std::string line = bytes.substr(begin, end - begin);
    if (!StartsFromNoCase(line)) return "";
    // As the filter splits it: the first word, spaces, the sender word,
    // one byte, spaces; the date is what follows.
    size_t i = line.find(' ');
    if (i == std::string::npos) return "";
    i = line.find_first_not_of(' ', i);
    if (i == std::string::npos) return "";
    i = line.find(' ', i);
    if (i == std::string::npos) return "";
    i = line.find_first_not_of(' ', i + 1);
    return i == std::string::npos ? "" : line.substr(i);
}

LookAlikeScan::LookAlikeScan(MailboxPeek &peek, size_t maxMessages) : peek_(peek), maxMessages_(maxMessages) {}

void LookAlikeScan::Count(uint64_t number, int reason) {
    // Messages beyond those shown are only counted, so that a mailbox full
    // of such lines takes no more memory.
    if (found_.size() < maxMessages_ || found_.count(number) != 0) {
        ++found_[number][reason];
    } else {
        if (restMessages_ == 0 || number != lastRest_) ++restMessages_;
        lastRest_ = number;
        ++restLines_;
    }
}

// Puts the judged lines that end before the offset down to the last
// message start seen (lines before the first start belong to none).
void LookAlikeScan::Settle(int64_t before) {
    while (!pending_.empty() && pending_.front().after < before) {
        if (started_) Count(current_, pending_.front().reason);
        pending_.pop_front();
    }
}

void LookAlikeScan::MessageStart(int64_t offset, uint64_t number) {
    Settle(offset);
    // A line that ends where a message starts is its separator line.
    while (!pending_.empty() && pending_.front().after == offset) pending_.pop_front();
    if (started_) previous_ = {true, currentStart_, current_};
    started_ = true;
    currentStart_ = offset;
    current_ = number;
}

void LookAlikeScan::Judged(int64_t after, int reason) {
    if (onLine) {
        onLine(after, reason);
        return;
    }
    // A row can come before its separator line is judged here only at the
    // end of the input (a line ended by a CR, or by nothing, that the
    // filter took as a separator line without a byte after it).
    if (started_ && after <= currentStart_) {
        if (after == currentStart_) return;
        if (previous_.seen && after > previous_.start) Count(previous_.number, reason);
        return;
    }
    pending_.push_back({after, reason});
}

void LookAlikeScan::JudgeLine(int64_t after, bool lineEnded) {
    JudgeLine(after, head_.data(), head_.size(), lineEnded);
    head_.clear();
}

void LookAlikeScan::JudgeLine(int64_t after, const char *line, size_t size, bool lineEnded) {
    // The line (its first kMaxHead bytes) is complete, its end included.
    if (firstLine_) {
        dashStyle_ = FromDashStyle(std::string(line, size), lineEnded);
        firstLine_ = false;
    } else if (StartsFromNoCase(line, size)) {
        // A line whose sender has an at-sign, or that carries a date after
        // it, looks like a separator line.
        // (The line holds no line end: the sender word ends at a space.)
        size_t end = FindFirstOf(line, 5, size, ' ', '\r', '\n');
        size_t firstAt = FindFirstOf(line, 5, end, '@', '@', '@');
        bool at = firstAt < end;
        if (at || (end < size && CarriesDate(line + end + 1, size - end - 1))) {
            SeparatorVerdict v = JudgeSeparatorFrom(line, size, dashStyle_, end, firstAt);
            int reason = static_cast<int>(v);
            if (v == SeparatorVerdict::Accepted) reason = prevBlank_ || dashStyle_ ? 101 : 100;
            Judged(after, reason);
        }
    }
    mode_ = Mode::Between;
}

namespace {

bool IsLineEnd(unsigned char c) { return c == '\n' || c == '\r'; }

// The first CR or LF from i on (up to n), or n.
size_t LineEndFrom(const unsigned char *data, size_t i, size_t n) {
    return FindFirstOf(reinterpret_cast<const char *>(data), i, n, '\n', '\r', '\r');
}

}  // namespace

int LookAlikeScan::ByteAt(const unsigned char *data, int64_t base, int64_t at) const {
    if (at < 0) return -1;
    if (at >= base) return data[at - base];
    int64_t back = base - at;  // 1 to 3
    return back <= static_cast<int64_t>(sizeof last_) ? last_[sizeof last_ - static_cast<size_t>(back)] : -1;
}

// The bytes at next_, in order.
void LookAlikeScan::Feed(const char *bytes, size_t n) {
    const auto *data = reinterpret_cast<const unsigned char *>(bytes);
    const int64_t base = next_;
    size_t i = 0;
    while (i < n) {
        switch (mode_) {
            case Mode::AfterCr: {
                // A CR ended the line; an LF right after it belongs to it.
                bool lf = data[i] == '\n';
                if (lf) ++i;
                JudgeLine(base + static_cast<int64_t>(i));
                break;
            }
            case Mode::InLine: {
                // Only a "From " line is judged (and the first line): the
                // end of any other does not matter, so its first five bytes
                // are looked at first.
                if (!firstLine_ && head_.empty() && i + 5 <= n) {
                    // Most such lines ("From:", body text) show it in the
                    // block at once: five bytes, none a line end, that are
                    // not "From " in any case.
                    const unsigned char *h = data + i;
                    bool ends = IsLineEnd(h[0]) || IsLineEnd(h[1]) || IsLineEnd(h[2]) || IsLineEnd(h[3]) ||
                                IsLineEnd(h[4]);
                    if (!ends && !((h[0] | 0x20) == 'f' && (h[1] | 0x20) == 'r' && (h[2] | 0x20) == 'o' &&
                                   (h[3] | 0x20) == 'm' && h[4] == ' ')) {
                        mode_ = Mode::Between;
                        i += 5;
                        break;
                    }
                    // A "From " line that ends with an LF in the block (most
                    // of them, separator lines first) is judged where it lies.
                    if (!ends) {
                        size_t j = LineEndFrom(data, i + 5, n);
                        if (j < n && data[j] == '\n') {
                            JudgeLine(base + static_cast<int64_t>(j + 1), bytes + i, std::min(j - i, kMaxHead), true);
                            i = j + 1;
                            break;
                        }
                    }
                }
                size_t limit = n;
                if (!firstLine_ && head_.size() < 5) limit = std::min(n, i + (5 - head_.size()));
                size_t j = limit == n ? LineEndFrom(data, i, n) : i;
                while (j < limit && !IsLineEnd(data[j])) ++j;
                if (head_.size() < kMaxHead) head_.append(bytes + i, std::min(j - i, kMaxHead - head_.size()));
                if (!firstLine_ && head_.size() >= 5 && !StartsFromNoCase(head_)) {
                    head_.clear();
                    mode_ = Mode::Between;
                    i = j;
                    break;
                }
                if (j == n || !IsLineEnd(data[j])) {
                    i = j;  // the block's end, or five bytes of "From " in: read on
                    break;
                }
                i = j + 1;
                if (data[j] == '\n') JudgeLine(base + static_cast<int64_t>(i));
                else mode_ = Mode::AfterCr;
                break;
            }
            case Mode::Between: {
                // Only a line that starts "Fr" in some case can be a "From "
                // line; every other is passed over by the search.
                size_t p = NextFromLineStart(data, n, i, ByteAt(data, base, base - 1));
                if (p == n) {
                    i = n;
                    break;
                }
                // The line before was empty when its end (LF, CR or CR LF)
                // follows another line end or the start of the file.
                int64_t at = base + static_cast<int64_t>(p);
                int64_t end = at - 1;
                if (ByteAt(data, base, end) == '\n' && ByteAt(data, base, end - 1) == '\r') --end;
                int before = ByteAt(data, base, end - 1);
                prevBlank_ = end == 0 || (before >= 0 && IsLineEnd(static_cast<unsigned char>(before)));
                head_.clear();
                mode_ = Mode::InLine;
                i = p;
                break;
            }
        }
    }
    // Keep the last bytes: a line that starts in the next block looks back.
    for (size_t k = n > sizeof last_ ? n - sizeof last_ : 0; k < n; ++k) {
        std::memmove(last_, last_ + 1, sizeof last_ - 1);
        last_[sizeof last_ - 1] = data[k];
    }
    next_ = base + static_cast<int64_t>(n);
}

void LookAlikeScan::Observe(int64_t offset, const char *bytes, size_t count) {
    if (offset < 0) return;
    int64_t end = offset + static_cast<int64_t>(count);
    if (end <= next_) return;  // read before
    if (offset > next_) {
        // The filter went past bytes without reading them: read them here.
        std::vector<char> block(std::min<size_t>(kBlock, static_cast<size_t>(offset - next_)));
        while (next_ < offset) {
            size_t want = std::min<size_t>(block.size(), static_cast<size_t>(offset - next_));
            size_t got = peek_.ReadAt(next_, block.data(), want);
            if (got == 0) return;  // unreadable: left to the filter's next read
            Feed(block.data(), got);
        }
    }
    size_t skip = static_cast<size_t>(next_ - offset);
    Feed(bytes + skip, count - skip);
}

void LookAlikeScan::ResumeAt(int64_t offset, bool dashStyle) {
    next_ = offset;
    firstLine_ = false;
    dashStyle_ = dashStyle;
    mode_ = Mode::Between;
    head_.clear();
    // The bytes before it tell whether the line before was empty.
    unsigned char before[sizeof last_] = {0, 0, 0};
    int64_t from = offset > static_cast<int64_t>(sizeof last_) ? offset - static_cast<int64_t>(sizeof last_) : 0;
    size_t want = static_cast<size_t>(offset - from);
    size_t got = peek_.ReadAt(from, before + sizeof last_ - want, want);
    if (got == want) std::memcpy(last_, before, sizeof last_);
}

void LookAlikeScan::SeenUpTo(int64_t offset) {
    next_ = std::max(next_, offset);
    mode_ = Mode::Between;
    head_.clear();
}

void LookAlikeScan::Drain() {
    // Whatever the filter did not read (normally nothing: it reads on to
    // the end of the input).
    std::vector<char> block(kBlock);
    for (;;) {
        size_t got = peek_.ReadAt(next_, block.data(), block.size());
        if (got == 0) break;
        Feed(block.data(), got);
        if (got < block.size()) break;
    }
    // A last line without a line end starts nothing, and is judged too.
    if (mode_ != Mode::Between) JudgeLine(next_, mode_ == Mode::AfterCr);
    mode_ = Mode::Between;
}

std::vector<std::string> LookAlikeScan::Finish(const std::string &path) {
    Drain();
    Settle(INT64_MAX);

    std::vector<std::string> warnings;
    for (const auto &message : found_) {
        uint64_t lines = 0;
        std::string why;
        for (const auto &reason : message.second) {
            lines += reason.second;
            why += (why.empty() ? "" : "; ") + std::string(ReasonText(reason.first)) + ": " + std::to_string(reason.second);
        }
        warnings.push_back("'" + path + "': message " + std::to_string(message.first) + " holds " +
                           std::to_string(lines) +
                           (lines == 1 ? " line that looks like a separator line but was not taken as one ("
                                       : " lines that look like separator lines but were not taken as such (") +
                           why + ")");
    }
    if (restMessages_ > 0)
        warnings.push_back("'" + path + "': " + std::to_string(restMessages_) + " more messages hold " +
                           std::to_string(restLines_) + " such lines");
    return warnings;
}

}  // namespace host
