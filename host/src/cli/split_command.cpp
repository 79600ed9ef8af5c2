// mboxhost split: one scan, then every selected message copied by the
// filter (by number, as extract does) into its own file of a folder
// (-d DIR, names from --name), into a Maildir (--maildir DIR), or into a
// new mailbox (--mbox OUT).
//
// What is easy to get wrong here:
//  - nothing that exists is replaced without --force, and the check is
//    made again at each rename (a hard link never replaces), not only
//    before the copy starts; two messages that would get one name get two;
//  - each file appears only when complete (a temporary file renamed), and
//    a signal that ends the program removes the one being written;
//  - --mbox must list as the mailbox did and give back the same bytes:
//    each message gets its own separator line again (read back from the
//    mailbox), the lines that extraction unquoted are quoted again (one
//    ">" more on every line of ">"s and then "From "), and a blank line
//    stands between messages, which extraction leaves out again; after
//    the last message none is added, since nothing would take it away.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "jobs/jobs.h"
#include "mail/names.h"
#include "text/text.h"
#include "cli/copysource.h"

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

int SplitCommand(const Options &o) {
    const std::string &path = o.operands[0];
    std::vector<NumberRange> ranges;
    std::string error;
    // One buffer for every file written: far fewer writes than the C
    // library's own.  Declared first, so that it outlives every file.
    std::vector<char> writeBuffer(1 << 20);
    if (!ParseNumberList(std::vector<std::string>(o.operands.begin() + 1, o.operands.end()), &ranges, &error)) {
        Error(error);
        return kExitUsage;
    }
    enum class Mode { Folder, Maildir, Mbox } mode =
        !o.maildir.empty() ? Mode::Maildir : !o.mboxOut.empty() ? Mode::Mbox : Mode::Folder;
    const std::string pattern = o.namePattern.empty() ? "%n.eml" : o.namePattern;
    if (!names::CheckPattern(pattern, &error)) {
        Error(error);
        return kExitUsage;
    }

    sys::InstallInterruptHandler();
    sys::InputFile in;
    if (!OpenMailbox(path, &in)) return kExitFailure;
    // The folders first, so that a folder that cannot be made fails at once.
    const std::string dir = mode == Mode::Maildir ? o.maildir : o.directory;
    sys::OutputFile mbox;
    std::string mboxWhere;
    if (mode == Mode::Mbox) {
        std::string failure;
        if (!OpenOutputTarget(o.mboxOut, path, !o.force, &mbox, &mboxWhere, &failure)) {
            Error(failure);
            return kExitFailure;
        }
        mbox.SetNoSync();
    } else {
        std::vector<std::string> folders{dir};
        if (mode == Mode::Maildir)
            for (const char *sub : {"tmp", "new", "cur"}) folders.push_back(sys::JoinPath(dir, sub));
        for (const std::string &f : folders) {
            if (!sys::MakeDirectory(f, &error)) {
                Error("cannot make the folder " + Quoted(f) + ": " + error);
                return kExitFailure;
            }
        }
    }

    Filter filter;
    if (!LoadFilter(o, &filter)) return kExitFailure;
    const Selection &selection = o.chosen;
    bool needSubjects = mode == Mode::Folder && pattern.find("%s") != std::string::npos;
    MessageIndex index(selection, needSubjects);
    Document doc(filter, in, index);
    bool showProgress = sys::IsTerminal(stderr) && !(mode == Mode::Mbox && mboxWhere == "standard output" &&
                                                     sys::IsTerminal(stdout));
    // On one thread, or (-j) in ranges with each copy by an instance of its own.
    CopySource copies(o, filter, path, in, doc, index);
    if (ExitCode scanned = copies.Scan(showProgress)) return scanned;

    // The messages to write: those named (or all), as far as the
    // selection takes them, in mailbox order.
    std::vector<const SelectedMessage *> chosen;
    {
        std::vector<bool> named(index.Messages(), ranges.empty());
        for (const NumberRange &r : ranges) {
            if (r.last >= index.Messages()) {
                uint64_t bad = r.first >= index.Messages() ? r.first : index.Messages();
                Error(NoSuchMessage(bad, index.Messages(), Quoted(path)));
                return kExitFailure;
            }
            std::fill(named.begin() + static_cast<std::ptrdiff_t>(r.first),
                      named.begin() + static_cast<std::ptrdiff_t>(r.last) + 1, true);
        }
        for (const SelectedMessage &m : index.Selected())
            if (named[m.number]) chosen.push_back(&m);
    }

    // The names of a folder, each checked before anything is written.  A
    // name is never one this run has already given, nor the mailbox itself
    // (by identity: a link or another spelling of it too); the name chosen
    // instead is also none that exists.  --force replaces only what was
    // there before the run: each file that was not is linked into place,
    // which never replaces.
    std::vector<std::string> targets;
    std::vector<bool> existed;
    if (mode == Mode::Folder) {
        std::set<std::string> taken;  // without regard to case, as Windows and macOS compare names
        auto isMailbox = [&](const std::string &target) { return path != "-" && sys::SameFile(target, path); };
        for (const SelectedMessage *m : chosen) {
            std::string name = names::Expand(pattern, m->number, m->hasDate, m->date, m->subject);
            std::string target = sys::JoinPath(dir, name);
            bool present = sys::FileExists(target);
            bool mailbox = present && isMailbox(target);
            if (taken.count(Lower(name)) != 0 || mailbox) {
                size_t dot = name.rfind('.');
                std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
                std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
                std::string tag = "-" + std::to_string(m->number);
                for (uint64_t k = 1;; ++k) {
                    name = stem + tag + (k > 1 ? "-" + std::to_string(k) : "") + ext;
                    target = sys::JoinPath(dir, name);
                    if (taken.count(Lower(name)) == 0 && !sys::FileExists(target)) break;
                }
                present = false;
                if (mailbox)
                    Error("message " + std::to_string(m->number) + " is written as " + Quoted(target) + ", since " +
                          Quoted(sys::JoinPath(dir, names::Expand(pattern, m->number, m->hasDate, m->date, m->subject))) +
                          " is the mailbox itself");
            }
            taken.insert(Lower(name));
            if (!o.force && present) {
                Error("cannot write " + Quoted(target) + ": it exists (--force replaces it); nothing was written");
                return kExitFailure;
            }
            targets.push_back(target);
            existed.push_back(present);
        }
    }

    ProgressBar bar;
    bar.show = showProgress;
    for (const SelectedMessage *m : chosen) bar.total += index.Span(m->number, in.Size());
    std::unique_ptr<sys::OutputFile> file(new sys::OutputFile);
    FlagWriter flags(file.get());
    MboxWriter quoting(&mbox, &in);
    MessageWriter plain(file.get());
    MessageWriter &writer = mode == Mode::Maildir ? static_cast<MessageWriter &>(flags)
                            : mode == Mode::Mbox  ? static_cast<MessageWriter &>(quoting)
                                                  : plain;
    const std::string host = sys::HostName();
    if (mode == Mode::Mbox) mbox.UseBuffer(writeBuffer.data(), writeBuffer.size());
    uint64_t delivered = 0;
    for (size_t k = 0; k < chosen.size(); ++k) {
        const SelectedMessage &m = *chosen[k];
        const std::string what = "message " + std::to_string(m.number);
        std::string where;
        sys::OutputFile *out = file.get();
        if (mode == Mode::Mbox) {
            out = &mbox;
            where = mboxWhere;
            // The bytes that stood between the message before and the next
            // separator line, then this one's separator line, both as the
            // mailbox has them.
            std::string failed;
            int64_t known = -1;
            if (k > 0 && !WriteGap(in, index, *chosen[k - 1], quoting, false, mbox, &known, &failed)) {
                bar.Clear();
                if (!mbox.ClosedPipe()) Error("cannot write " + where + ": " + failed);
                return kExitFailure;
            }
            if (k > 0 && chosen[k - 1]->number + 1 != m.number) known = -1;
            if (!CopySeparatorLine(in, m.offset, known, mbox, &failed)) {
                bar.Clear();
                if (!mbox.ClosedPipe()) Error("cannot write " + where + ": " + failed);
                return kExitFailure;
            }
        } else {
            file.reset(new sys::OutputFile);
            out = file.get();
            writer.Retarget(out);
            bool opened;
            if (mode == Mode::Maildir) {
                int64_t sec = 0, usec = 0;
                sys::Now(&sec, &usec);
                std::string unique = names::MaildirUnique(sec, usec, sys::ProcessId(), delivered, host);
                std::string temp = sys::JoinPath(sys::JoinPath(dir, "tmp"), unique);
                where = Quoted(temp);
                opened = file->OpenWithTemporary(temp, sys::JoinPath(sys::JoinPath(dir, "new"), unique), &error);
                targets.assign(1, unique);
            } else {
                where = Quoted(targets[k]);
                if (!existed[k]) file->SetNoReplace();
                opened = file->OpenBeside(targets[k], &error);
            }
            if (!opened) {
                bar.Clear();
                Error("cannot write " + where + ": " + error);
                return kExitFailure;
            }
            // A Maildir message is on the disk before its name appears in
            // new/ or cur/, as the Maildir protocol has it.
            if (mode != Mode::Maildir) file->SetNoSync();
            // Its file time is its date, as deliverers give it.
            if (mode == Mode::Maildir && m.hasDate && m.date >= 0 && m.date <= kLastFileTime)
                file->SetModifiedTime(m.date);
            file->UseBuffer(writeBuffer.data(), writeBuffer.size());
        }
        SpecialRequest request;
        std::memset(&request, 0, sizeof request);
        request.writer = writer.Io();
        request.messageNumber = static_cast<uint32_t>(m.number);
        if (mode == Mode::Mbox)
            quoting.Begin(m.offset);
        else
            writer.BeginMessage();
        bar.current = index.Span(m.number, in.Size());
        uint16_t status = 0;
        ExitCode failed = kExitOk;
        uint16_t result =
            copies.Extract(&request, &ProgressBar::OnProgress, reinterpret_cast<uintptr_t>(&bar), &status, &failed);
        if (failed != kExitOk) {
            bar.Clear();
            return failed;
        }
        if (writer.OutOfMemory()) throw std::bad_alloc();
        if (mode == Mode::Mbox && result == MBOX_STATUS_OK && !quoting.Finish()) result = MBOX_SPECIAL_SHORT_WRITE;
        if (sys::Interrupted()) {
            bar.Clear();
            file->Discard();
            mbox.Discard();
            Error("interrupted after " + std::to_string(delivered) + " of " + std::to_string(chosen.size()) +
                  " messages; " + (mode == Mode::Mbox ? where + " was not written" : what + " was not written"));
            return kExitInterrupted;
        }
        std::string failure = ExtractionFailure(result, what, Quoted(path), *out, where);
        if (!failure.empty()) {
            bar.Clear();
            if (!(result == MBOX_SPECIAL_SHORT_WRITE && out->ClosedPipe())) Error(failure);
            return kExitFailure;
        }
        if (mode != Mode::Mbox) {
            if (mode == Mode::Maildir) {
                bool cur = false;
                std::string info = names::MaildirFlags(flags.Status(), flags.XStatus(), &cur);
                if (cur)
                    file->SetTarget(sys::JoinPath(sys::JoinPath(dir, "cur"), targets[0] + names::kMaildirColon + "2," + info));
                file->SetNoReplace();
            }
            // A message is only as good as the mailbox it was read from.
            if (!MailboxUnchanged(in, path, what + " was not written")) return kExitFailure;
            if (!file->Commit(&error)) {
                bar.Clear();
                Error("cannot write " + where + ": " +
                      (error == sys::ErrnoText(EEXIST) ? std::string("it exists (--force replaces it)") : error));
                return kExitFailure;
            }
        }
        if (mode == Mode::Mbox && k + 1 == chosen.size()) {
            int64_t known = -1;
            if (!WriteGap(in, index, m, quoting, true, mbox, &known, &error)) {
                bar.Clear();
                if (!mbox.ClosedPipe()) Error("cannot write " + where + ": " + error);
                return kExitFailure;
            }
        }
        bar.done += bar.current;
        ++delivered;
    }
    bar.Clear();
    if (copies.ReadFailed()) {
        Error("cannot read " + Quoted(path) + ": " + copies.ReadErrorText());
        return kExitFailure;
    }
    if (in.ReadFailed()) {
        Error("cannot read " + Quoted(path) + ": " + in.ReadErrorText());
        return kExitFailure;
    }
    if (mode == Mode::Maildir) {
        // The new names themselves on the disk.
        for (const char *sub : {"new", "cur"}) {
            if (!sys::SyncFolder(sys::JoinPath(dir, sub), &error)) {
                Error("cannot sync " + Quoted(sys::JoinPath(dir, sub)) + ": " + error);
                return kExitFailure;
            }
        }
    }
    if (mode == Mode::Mbox) {
        if (!MailboxUnchanged(in, path, mboxWhere + " was not written")) return kExitFailure;
        if (!mbox.Commit(&error)) {
            if (!mbox.ClosedPipe())
                Error("cannot write " + mboxWhere + ": " +
                      (error == sys::ErrnoText(EEXIST) ? std::string("it exists (--force replaces it)") : error));
            return kExitFailure;
        }
    }
    return kExitOk;
}

}  // namespace host
