// split's targets: a folder of files named from a pattern, a Maildir, and
// a mailbox written again (--mbox).
//
// What is easy to get wrong here:
//  - --mbox must list as the mailbox did and give back the same bytes:
//    each message gets its own separator line again (read back from the
//    mailbox), the lines that extraction unquoted are quoted again (one
//    ">" more on every line of ">"s and then "From "), and a blank line
//    stands between messages, which extraction leaves out again; after
//    the last message none is added, since nothing would take it away;
//  - the mailbox is read back on the filter's own reader, which is put
//    back where it was each time, so that the next extraction finds it as
//    it left it.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include "jobs/copy.h"
#include "mail/names.h"

namespace host {

namespace {

// Status and X-Status of the header block, for the Maildir flags.
class FlagWriter : public MessageWriter {
public:
    using MessageWriter::MessageWriter;
    void BeginMessage() override {
        MessageWriter::BeginMessage();
        inHeader_ = true;
        status_.clear();
        xstatus_.clear();
    }
    const std::string &Status() const { return status_; }
    const std::string &XStatus() const { return xstatus_; }

protected:
    bool Take(const char *data, uint32_t length, bool lineStart) override {
        if (inHeader_ && lineStart) {
            if (length > 0 && (data[0] == '\n' || data[0] == '\r')) {
                inHeader_ = false;
            } else {
                Field(data, length, "status:", &status_);
                Field(data, length, "x-status:", &xstatus_);
            }
        }
        return Put(data, length);
    }

private:
    static void Field(const char *data, uint32_t length, const char *name, std::string *value) {
        size_t n = std::strlen(name);
        if (length < n) return;
        for (size_t i = 0; i < n; ++i) {
            char c = data[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            if (c != name[i]) return;
        }
        // Flags are letters; 64 of them is more than any mail program writes.
        for (uint32_t i = static_cast<uint32_t>(n); i < length && value->size() < 64; ++i)
            if ((data[i] >= 'A' && data[i] <= 'Z')) *value += data[i];
    }
    bool inHeader_ = true;
    std::string status_, xstatus_;
};

// Quotes again what extraction unquoted: one ">" more on every line that
// is a run of ">" (of any length, none included) and then "From ", the
// spelling extraction takes one ">" off.  A line longer than the filter's
// bound arrives in pieces, so the run and the five bytes after it are held
// back until they decide, whatever piece they fall in.  Counts what the
// filter gave and the ">" it took off, so that the rewrite knows where in
// the mailbox the copy stopped.
class MboxWriter : public MessageWriter {
public:
    MboxWriter(sys::OutputFile *out, sys::InputFile *in) : MessageWriter(out), in_(in) {}
    // start: the message's offset in the mailbox.
    void Begin(int64_t start) {
        start_ = start;
        BeginMessage();
    }
    void BeginMessage() override {
        MessageWriter::BeginMessage();
        taken_ = quoted_ = dropped_ = lineTaken_ = 0;
        readFailed_ = false;
        last_ = previous_ = 0;
        holding_ = false;
        run_ = 0;
        probe_.clear();
    }
    // After the copy: what is still held back goes out as it is.
    bool Finish() { return !holding_ || Release(false); }
    // Bytes the filter gave, the lines quoted, and the mailbox's bytes the
    // copy took (what it gave and each ">" it took off).
    uint64_t Taken() const { return taken_; }
    uint64_t Quoted() const { return quoted_; }
    int64_t Consumed() const { return static_cast<int64_t>(taken_ + dropped_); }
    bool ReadFailed() const { return readFailed_; }
    // The message's last line end ("" when it ended without one).
    std::string LineEnd() const {
        if (last_ == '\n') return previous_ == '\r' ? "\r\n" : "\n";
        return last_ == '\r' ? "\r" : "";
    }

protected:
    bool Take(const char *data, uint32_t length, bool lineStart) override {
        if (length == 0) return true;
        if (lineStart) {
            if (holding_ && !Release(false)) return false;
            lineTaken_ = taken_;
            holding_ = true;
            run_ = 0;
            probe_.clear();
        }
        taken_ += length;
        previous_ = length >= 2 ? data[length - 2] : last_;
        last_ = data[length - 1];
        uint32_t i = 0;
        while (holding_ && i < length) {
            char c = data[i];
            if (c == '\n' || c == '\r') {
                if (!Release(false)) return false;
                break;
            }
            ++i;
            if (probe_.empty() && c == '>') {
                ++run_;
                continue;
            }
            probe_ += c;
            if (probe_.size() == 5 && !Release(probe_ == "From ")) return false;
        }
        return i >= length || Put(data + i, length - i);
    }

private:
    bool Release(bool quote) {
        holding_ = false;
        if (quote) {
            ++quoted_;
            // ">From" given was ">>From" in the mailbox; "From" given was
            // ">From" or "From": the mailbox tells.
            if (run_ > 0 || QuotedInMailbox()) ++dropped_;
            if (!Put(">", 1)) return false;
        }
        static const std::string kRun(4096, '>');
        for (uint64_t left = run_; left > 0;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(left, kRun.size()));
            if (!Put(kRun.data(), n)) return false;
            left -= n;
        }
        run_ = 0;
        bool ok = probe_.empty() || Put(probe_.data(), probe_.size());
        probe_.clear();
        return ok;
    }
    // The line's first byte in the mailbox is ">".  The filter's reader is
    // put back where it was: it reads on from there.
    bool QuotedInMailbox() {
        int64_t saved = 0;
        char c = 0;
        uint32_t got = 0;
        in_->io.tell64(&in_->io, &saved);
        if (in_->io.seek64(&in_->io, MBOX_SEEK_SET, start_ + Consumed() - static_cast<int64_t>(taken_ - lineTaken_)) != 0 ||
            in_->io.read(&in_->io, &c, 1, &got) != 0 || got != 1)
            readFailed_ = true;
        in_->io.seek64(&in_->io, MBOX_SEEK_SET, saved);
        return got == 1 && c == '>';
    }
    sys::InputFile *in_;
    int64_t start_ = 0;
    uint64_t taken_ = 0, quoted_ = 0, dropped_ = 0, lineTaken_ = 0;
    bool readFailed_ = false;
    char last_ = 0, previous_ = 0;
    bool holding_ = false;
    uint64_t run_ = 0;  // ">" held back at the line's start
    std::string probe_;  // the bytes after them, up to five
};

// Reads the mailbox at a position for the rewrite, putting the filter's
// reader back where it was, so that the next extraction finds it as it
// left it.
class MailboxPeek {
public:
    explicit MailboxPeek(sys::InputFile &in) : in_(in), buf_(64 * 1024) { in_.io.tell64(&in_.io, &saved_); }
    ~MailboxPeek() { in_.io.seek64(&in_.io, MBOX_SEEK_SET, saved_); }
    MailboxPeek(const MailboxPeek &) = delete;
    MailboxPeek &operator=(const MailboxPeek &) = delete;

    // Up to the buffer's size from at; false on a failed or short read.
    bool Read(int64_t at, uint32_t n, const char **data) {
        uint32_t got = 0;
        if (n > buf_.size()) return false;
        if (in_.io.seek64(&in_.io, MBOX_SEEK_SET, at) != 0 || in_.io.read(&in_.io, buf_.data(), n, &got) != 0 ||
            got != n)
            return false;
        *data = buf_.data();
        return true;
    }
    size_t Capacity() const { return buf_.size(); }

    // Where the line that ends right before position begins (the line end
    // itself is not looked at): just after the last CR or LF before it.
    bool LineStartBefore(int64_t position, int64_t *lineStart) {
        int64_t end = position;
        if (end > 0 && Byte(end - 1) == '\n') --end;
        if (end > 0 && Byte(end - 1) == '\r') --end;
        if (failed_) return false;
        while (end > 0) {
            int64_t from = std::max<int64_t>(0, end - static_cast<int64_t>(buf_.size()));
            const char *data = nullptr;
            if (!Read(from, static_cast<uint32_t>(end - from), &data)) return false;
            for (int64_t i = end - from; i > 0; --i)
                if (data[i - 1] == '\n' || data[i - 1] == '\r') {
                    *lineStart = from + i;
                    return true;
                }
            end = from;
        }
        *lineStart = 0;
        return true;
    }

    // The start of the separator line that ends right before a message's
    // start: back over the line before it and over every line before that
    // which begins with a space or a tab (the separator line's folds, read
    // as one line) to the line that does not.
    bool SeparatorStart(int64_t messageStart, int64_t *separator) {
        int64_t at = messageStart;
        for (;;) {
            int64_t line = 0;
            if (!LineStartBefore(at, &line)) return false;
            char first = line < at ? Byte(line) : 0;
            if (failed_) return false;
            if (line == 0 || (first != ' ' && first != '\t')) {
                *separator = line;
                return true;
            }
            at = line;
        }
    }

    // The blank line that ends right at position and lies at or after
    // floor: its length (1 or 2 bytes), else 0.
    uint32_t BlankLineBefore(int64_t position, int64_t floor) {
        int64_t from = std::max<int64_t>(floor, position - 3);
        const char *d = nullptr;
        if (position - from <= 0 || !Read(from, static_cast<uint32_t>(position - from), &d)) return 0;
        std::string tail(d, static_cast<size_t>(position - from));
        uint32_t n = 0;
        if (tail.size() >= 2 && tail.compare(tail.size() - 2, 2, "\r\n") == 0)
            n = 2;
        else if (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r'))
            n = 1;
        if (n == 0) return 0;
        // Blank: nothing of its own before the line end.
        if (position - n == floor) return n;
        if (tail.size() < n + 1) return 0;
        char before = tail[tail.size() - n - 1];
        return before == '\n' || before == '\r' ? n : 0;
    }

    // Copies [from, to) of the mailbox to out.
    bool Copy(int64_t from, int64_t to, sys::OutputFile &out, std::string *error) {
        for (int64_t at = from; at < to;) {
            uint32_t n = static_cast<uint32_t>(std::min<int64_t>(to - at, static_cast<int64_t>(buf_.size())));
            const char *data = nullptr;
            if (!Read(at, n, &data)) {
                *error = ReadError();
                return false;
            }
            if (!out.Write(data, n)) {
                *error = out.ErrorText();
                return false;
            }
            at += n;
        }
        return true;
    }

    std::string ReadError() const {
        return "cannot read the mailbox back: " + (in_.ReadFailed() ? in_.ReadErrorText() : std::string("short read"));
    }

private:
    char Byte(int64_t at) {
        const char *d = nullptr;
        if (!Read(at, 1, &d)) {
            failed_ = true;
            return 0;
        }
        return d[0];
    }
    sys::InputFile &in_;
    std::vector<char> buf_;
    int64_t saved_ = 0;
    bool failed_ = false;
};

// The separator line (folds included) that ends right before a message's
// start, copied from the mailbox.
// known: where it begins, when the message before ended within a line.
bool CopySeparatorLine(sys::InputFile &in, int64_t start, int64_t known, sys::OutputFile &out, std::string *error) {
    static const char kMadeUp[] = "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\n";
    if (start <= 0) return out.Write(kMadeUp, sizeof kMadeUp - 1) || (*error = out.ErrorText(), false);
    MailboxPeek peek(in);
    int64_t separator = known;
    if (separator < 0 && !peek.SeparatorStart(start, &separator)) {
        *error = peek.ReadError();
        return false;
    }
    return peek.Copy(separator, start, out, error);
}

// After a message of the rewrite, before the next one's separator line:
// what stood in the mailbox between where the copy stopped and the
// separator line that follows the message there, as it stands: the blank
// line extraction leaves out, or nothing where the header block or body
// ran straight into the separator line.  A copy that stopped earlier (at a
// blank line before a line that only looks like a separator line, inside
// a body its Content-Length passed over) is followed by a blank line,
// which the next extraction leaves out again, not by what it left out.  A
// message whose Content-Length placed the next separator line within its
// last line gives *known, where that line begins (else -1).  After the
// mailbox's last message (last: nothing follows in the rewrite either),
// what the copy left before the end is written when the message was
// written unchanged.
bool WriteGap(sys::InputFile &in, const MessageIndex &index, const SelectedMessage &message, const MboxWriter &copy,
              bool last, sys::OutputFile &out, int64_t *known, std::string *error) {
    *known = -1;
    if (copy.ReadFailed()) {
        *error = MailboxPeek(in).ReadError();
        return false;
    }
    const std::vector<int64_t> &offsets = index.Offsets();
    if (last) {
        int64_t stopped = message.offset + copy.Consumed();
        if (message.number + 1 != offsets.size() || copy.Quoted() != 0 || message.offset < 0 || stopped >= in.Size())
            return true;
        MailboxPeek peek(in);
        return peek.Copy(stopped, in.Size(), out, error);
    }
    const std::string lineEnd = copy.LineEnd();
    const bool endsLine = copy.Taken() == 0 || !lineEnd.empty();
    std::string extra;
    MailboxPeek peek(in);
    if (message.number + 1 < offsets.size() && offsets[message.number + 1] > 0 && message.offset >= 0) {
        int64_t separator = 0;
        if (!peek.SeparatorStart(offsets[message.number + 1], &separator)) {
            *error = peek.ReadError();
            return false;
        }
        int64_t stopped = message.offset + copy.Consumed();
        if (stopped > separator) {
            *known = stopped;
            return true;
        }
        // A message written as it stands is read as it was: what followed
        // it follows it again.
        if (copy.Quoted() == 0) return peek.Copy(stopped, separator, out, error);
        int64_t blank = peek.BlankLineBefore(separator, message.offset);
        if (separator - stopped <= std::max<int64_t>(blank, 2)) {
            // Nothing, a blank line, or the line end of a last line that
            // ran into the separator line.
            const char *d = nullptr;
            bool lineEndsOnly = separator == stopped || peek.Read(stopped, static_cast<uint32_t>(separator - stopped), &d);
            for (int64_t i = 0; lineEndsOnly && i < separator - stopped; ++i) lineEndsOnly = d[i] == '\n' || d[i] == '\r';
            if (lineEndsOnly) return peek.Copy(stopped, separator, out, error);
        }
        extra = endsLine ? (lineEnd.empty() ? "\n" : lineEnd) : "\n\n";
    }
    if (extra.empty() && !endsLine) extra = "\n";
    if (!extra.empty() && !out.Write(extra.data(), extra.size())) {
        *error = out.ErrorText();
        return false;
    }
    return true;
}

// 9999-12-31T23:59:59Z: the last file time every system can hold.
constexpr int64_t kLastFileTime = 253402300799LL;

std::string Lower(std::string s) {
    for (char &c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
}

}  // namespace

using Kind = CopyFailure::Kind;

namespace {

// A rename that met a file of that name: replacing was not asked for.
bool CommitFailed(const std::string &where, const std::string &error, CopyFailure *failure) {
    bool exists = error == sys::ErrnoText(EEXIST);
    return failure->Set(exists ? Kind::Exists : Kind::Output,
                        "cannot write " + where + ": " + (exists ? std::string("it exists (--force replaces it)") : error));
}

bool MakeFolders(const std::vector<std::string> &folders, CopyFailure *failure) {
    std::string error;
    for (const std::string &f : folders)
        if (!sys::MakeDirectory(f, &error))
            return failure->Set(Kind::Output, "cannot make the folder " + QuotedPath(f) + ": " + error);
    return true;
}

}  // namespace

// ---- a folder --------------------------------------------------------------------------

bool FolderTarget::Open(CopyFailure *failure) { return MakeFolders({dir_}, failure); }

bool FolderTarget::NeedsSubjects() const { return pattern_.find("%s") != std::string::npos; }

// The names, each checked before anything is written.  A name is never one
// this run has already given, nor the mailbox itself (by identity: a link
// or another spelling of it too); the name chosen instead is also none that
// exists.  Without force an existing file stops the run before it begins.
bool FolderTarget::Prepare(const std::vector<CopyItem> &items, const CopyHooks &hooks, CopyFailure *failure) {
    const std::string &path = source_->Path();
    std::set<std::string> taken;  // without regard to case, as Windows and macOS compare names
    auto isMailbox = [&](const std::string &target) { return path != "-" && sys::SameFile(target, path); };
    targets_.clear();
    existed_.clear();
    for (const CopyItem &item : items) {
        const SelectedMessage *m = item.message;
        std::string name = names::Expand(pattern_, m->number, m->hasDate, m->date, m->subject);
        std::string target = sys::JoinPath(dir_, name);
        bool present = sys::FileExists(target);
        bool mailbox = present && isMailbox(target);
        if (taken.count(Lower(name)) != 0 || mailbox) {
            size_t dot = name.rfind('.');
            std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
            std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
            std::string tag = "-" + std::to_string(m->number);
            for (uint64_t k = 1;; ++k) {
                name = stem + tag + (k > 1 ? "-" + std::to_string(k) : "") + ext;
                target = sys::JoinPath(dir_, name);
                if (taken.count(Lower(name)) == 0 && !sys::FileExists(target)) break;
            }
            present = false;
            if (mailbox && hooks.note)
                hooks.note("message " + std::to_string(m->number) + " is written as " + QuotedPath(target) + ", since " +
                           QuotedPath(sys::JoinPath(dir_, names::Expand(pattern_, m->number, m->hasDate, m->date,
                                                                        m->subject))) +
                           " is the mailbox itself");
        }
        taken.insert(Lower(name));
        if (!force_ && present)
            return failure->Set(Kind::Exists,
                                "cannot write " + QuotedPath(target) + ": it exists (--force replaces it); nothing was written");
        targets_.push_back(target);
        existed_.push_back(present);
    }
    return true;
}

bool FolderTarget::BeginMessage(size_t k, const CopyItem &, CopyFailure *failure) {
    file_.reset(new sys::OutputFile);
    writer_.Retarget(file_.get());
    where_ = QuotedPath(targets_[k]);
    // --force replaces what was there; anything else is linked into place.
    if (!existed_[k]) file_->SetNoReplace();
    std::string error;
    if (!file_->OpenBeside(targets_[k], &error)) return failure->Set(Kind::Output, "cannot write " + where_ + ": " + error);
    file_->SetNoSync();
    file_->UseBuffer(buffer_.data(), buffer_.size());
    writer_.BeginMessage();
    return true;
}

bool FolderTarget::EndMessage(size_t, const CopyItem &item, CopyFailure *failure) {
    // A message is only as good as the mailbox it was read from.
    std::string changed = ChangedLine(source_->Input(), source_->Name(), item.what + " was not written");
    if (!changed.empty()) return failure->Set(Kind::Changed, changed);
    std::string error;
    if (!file_->Commit(&error)) return CommitFailed(where_, error, failure);
    return true;
}

// ---- a Maildir -------------------------------------------------------------------------

struct MaildirTarget::Flags : FlagWriter {
    Flags() : FlagWriter(nullptr) {}
};

MaildirTarget::MaildirTarget(CopySource *source, std::string dir)
    : SplitTarget(source), dir_(std::move(dir)), host_(sys::HostName()), flags_(new Flags) {}

MaildirTarget::~MaildirTarget() = default;

MessageWriter &MaildirTarget::Writer() { return *flags_; }

bool MaildirTarget::Open(CopyFailure *failure) {
    std::vector<std::string> folders{dir_};
    for (const char *sub : {"tmp", "new", "cur"}) folders.push_back(sys::JoinPath(dir_, sub));
    return MakeFolders(folders, failure);
}

bool MaildirTarget::BeginMessage(size_t k, const CopyItem &item, CopyFailure *failure) {
    file_.reset(new sys::OutputFile);
    flags_->Retarget(file_.get());
    int64_t sec = 0, usec = 0;
    sys::Now(&sec, &usec);
    unique_ = names::MaildirUnique(sec, usec, sys::ProcessId(), k, host_);
    std::string temp = sys::JoinPath(sys::JoinPath(dir_, "tmp"), unique_);
    where_ = QuotedPath(temp);
    std::string error;
    if (!file_->OpenWithTemporary(temp, sys::JoinPath(sys::JoinPath(dir_, "new"), unique_), &error))
        return failure->Set(Kind::Output, "cannot write " + where_ + ": " + error);
    // A Maildir message is on the disk before its name appears in new/ or
    // cur/, as the Maildir protocol has it; its file time is its date, as
    // deliverers give it.
    const SelectedMessage &m = *item.message;
    if (m.hasDate && m.date >= 0 && m.date <= kLastFileTime) file_->SetModifiedTime(m.date);
    file_->UseBuffer(buffer_.data(), buffer_.size());
    flags_->BeginMessage();
    return true;
}

bool MaildirTarget::EndMessage(size_t, const CopyItem &item, CopyFailure *failure) {
    bool cur = false;
    std::string info = names::MaildirFlags(flags_->Status(), flags_->XStatus(), &cur);
    last_ = sys::JoinPath(sys::JoinPath(dir_, "new"), unique_);
    if (cur) {
        last_ = sys::JoinPath(sys::JoinPath(dir_, "cur"), unique_ + names::kMaildirColon + "2," + info);
        file_->SetTarget(last_);
    }
    file_->SetNoReplace();
    std::string changed = ChangedLine(source_->Input(), source_->Name(), item.what + " was not written");
    if (!changed.empty()) return failure->Set(Kind::Changed, changed);
    std::string error;
    if (!file_->Commit(&error)) return CommitFailed(where_, error, failure);
    return true;
}

bool MaildirTarget::Finish(CopyFailure *failure) {
    // The new names themselves on the disk.
    std::string error;
    for (const char *sub : {"new", "cur"}) {
        std::string folder = sys::JoinPath(dir_, sub);
        if (!sys::SyncFolder(folder, &error))
            return failure->Set(Kind::Output, "cannot sync " + QuotedPath(folder) + ": " + error);
    }
    return true;
}

// ---- a mailbox again -------------------------------------------------------------------

class MboxTarget::Quoting : public MboxWriter {
public:
    using MboxWriter::MboxWriter;
};

MboxTarget::MboxTarget(CopySource *source) : SplitTarget(source) {}

MboxTarget::~MboxTarget() = default;

MessageWriter &MboxTarget::Writer() { return *quoting_; }

bool MboxTarget::Open(const std::string &name, const std::string &mailbox, bool force, CopyFailure *failure) {
    std::string line;
    if (!OpenOutputTarget(name, mailbox, !force, &out_, &where_, &line)) {
        Kind kind = line.find("it is the mailbox itself") != std::string::npos ? Kind::SameFile
                    : line.find("it exists") != std::string::npos             ? Kind::Exists
                                                                              : Kind::Output;
        return failure->Set(kind, line);
    }
    out_.SetNoSync();
    return true;
}

void MboxTarget::OpenWriter(sys::OutputFile::WriteFn write, void *arg, const std::string &name) {
    where_ = name;
    out_.OpenWriter(write, arg);
}

bool MboxTarget::Prepare(const std::vector<CopyItem> &items, const CopyHooks &, CopyFailure *) {
    quoting_.reset(new Quoting(&out_, &source_->Input()));
    out_.UseBuffer(buffer_.data(), buffer_.size());
    count_ = items.size();
    previous_ = nullptr;
    return true;
}

bool MboxTarget::WriteFailed(const std::string &why, CopyFailure *failure) {
    return failure->Set(Kind::Output, out_.ClosedPipe() ? "" : "cannot write " + where_ + ": " + why);
}

bool MboxTarget::BeginMessage(size_t k, const CopyItem &item, CopyFailure *failure) {
    sys::InputFile &in = source_->Input();
    const SelectedMessage &m = *item.message;
    // The bytes that stood between the message before and the next
    // separator line, then this one's separator line, both as the mailbox
    // has them.
    std::string failed;
    int64_t known = -1;
    if (k > 0 && !WriteGap(in, source_->Index(), *previous_, *quoting_, false, out_, &known, &failed))
        return WriteFailed(failed, failure);
    if (k > 0 && previous_->number + 1 != m.number) known = -1;
    if (!CopySeparatorLine(in, m.offset, known, out_, &failed)) return WriteFailed(failed, failure);
    quoting_->Begin(m.offset);
    return true;
}

uint16_t MboxTarget::EndCopy(uint16_t result) {
    if (result == MBOX_STATUS_OK && !quoting_->Finish()) return MBOX_SPECIAL_SHORT_WRITE;
    return result;
}

bool MboxTarget::EndMessage(size_t k, const CopyItem &item, CopyFailure *failure) {
    previous_ = item.message;
    if (k + 1 == count_) {
        int64_t known = -1;
        std::string error;
        if (!WriteGap(source_->Input(), source_->Index(), *item.message, *quoting_, true, out_, &known, &error))
            return WriteFailed(error, failure);
    }
    return true;
}

bool MboxTarget::Finish(CopyFailure *failure) {
    std::string changed = ChangedLine(source_->Input(), source_->Name(), where_ + " was not written");
    if (!changed.empty()) return failure->Set(Kind::Changed, changed);
    std::string error;
    if (!out_.Commit(&error)) {
        if (out_.ClosedPipe()) return failure->Set(Kind::Output, "");
        return CommitFailed(where_, error, failure);
    }
    return true;
}

}  // namespace host
