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

#include "jobs.h"
#include "names.h"
#include "text.h"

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

// Quotes again what extraction unquoted, and remembers how the message
// ended (for the blank line after it).
class MboxWriter : public MessageWriter {
public:
    using MessageWriter::MessageWriter;
    void BeginMessage() override {
        MessageWriter::BeginMessage();
        lineEnd_.clear();
        written_ = false;
    }
    bool Written() const { return written_; }
    // The message's last line end ("" when it ended without one).
    const std::string &LineEnd() const { return lineEnd_; }

protected:
    bool Take(const char *data, uint32_t length, bool lineStart) override {
        if (length == 0) return true;
        if (lineStart && names::NeedsFromQuote(data, length) && !Put(">", 1)) return false;
        written_ = true;
        char last = data[length - 1];
        if (last == '\n')
            lineEnd_ = length >= 2 && data[length - 2] == '\r' ? "\r\n" : "\n";
        else if (last == '\r')
            lineEnd_ = "\r";
        else
            lineEnd_.clear();
        return Put(data, length);
    }

private:
    std::string lineEnd_;
    bool written_ = false;
};

// The separator line that ends right before a message's start offset,
// copied from the mailbox.  The reader of the filter is put back where it
// was, so that the next extraction finds it as it left it.
bool CopySeparatorLine(sys::InputFile &in, int64_t start, sys::OutputFile &out, std::string *error) {
    static const char kMadeUp[] = "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\n";
    if (start <= 0) return out.Write(kMadeUp, sizeof kMadeUp - 1) || (*error = out.ErrorText(), false);
    int64_t saved = 0;
    in.io.tell64(&in.io, &saved);
    std::vector<char> buf(64 * 1024);
    auto readAt = [&](int64_t at, uint32_t n, uint32_t *got) {
        return in.io.seek64(&in.io, MBOX_SEEK_SET, at) == 0 && in.io.read(&in.io, buf.data(), n, got) == 0;
    };
    // Back from the start over the separator line's own line end, then to
    // the line end before it.
    int64_t lineStart = 0;
    int64_t end = start;
    bool skippedEnd = false;
    bool ok = true;
    while (end > 0) {
        int64_t from = std::max<int64_t>(0, end - static_cast<int64_t>(buf.size()));
        uint32_t got = 0;
        if (!readAt(from, static_cast<uint32_t>(end - from), &got) || got != end - from) {
            ok = false;
            break;
        }
        int64_t i = got;
        if (!skippedEnd) {
            if (i > 0 && buf[i - 1] == '\n') --i;
            if (i > 0 && buf[i - 1] == '\r') --i;
            skippedEnd = true;
        }
        bool found = false;
        while (i > 0) {
            if (buf[i - 1] == '\n' || buf[i - 1] == '\r') {
                found = true;
                break;
            }
            --i;
        }
        if (found) {
            lineStart = from + i;
            break;
        }
        end = from;
    }
    for (int64_t at = lineStart; ok && at < start;) {
        uint32_t n = static_cast<uint32_t>(std::min<int64_t>(start - at, static_cast<int64_t>(buf.size())));
        uint32_t got = 0;
        if (!readAt(at, n, &got) || got != n) {
            ok = false;
            break;
        }
        if (!out.Write(buf.data(), n)) {
            in.io.seek64(&in.io, MBOX_SEEK_SET, saved);
            *error = out.ErrorText();
            return false;
        }
        at += n;
    }
    in.io.seek64(&in.io, MBOX_SEEK_SET, saved);
    if (!ok) *error = "cannot read the separator line back: " + (in.ReadFailed() ? in.ReadErrorText() : "short read");
    return ok;
}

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
        if (!OpenOutputTarget(o.mboxOut, path, !o.force, &mbox, &mboxWhere)) return kExitFailure;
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
    if (!doc.Open(&error)) {
        Error(Quoted(path) + ": " + error);
        return kExitFailure;
    }
    bool showProgress = sys::IsTerminal(stderr) && !(mode == Mode::Mbox && mboxWhere == "standard output" &&
                                                     sys::IsTerminal(stdout));
    Document::ScanResult scanned;
    {
        ScanProgress progress(showProgress, in);
        scanned = doc.Scan([&] {
            progress.Update(doc.Rows());
            return false;
        });
    }
    if (!ScanSucceeded(scanned, doc, in, path, "the scan")) {
        if (scanned == Document::ScanResult::Interrupted) return kExitInterrupted;
        return kExitFailure;
    }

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

    // The names of a folder, each checked before anything is written.
    std::vector<std::string> targets;
    if (mode == Mode::Folder) {
        std::set<std::string> taken;  // without regard to case, as Windows and macOS compare names
        for (const SelectedMessage *m : chosen) {
            std::string name = names::Expand(pattern, m->number, m->hasDate, m->date, m->subject);
            if (!taken.insert(Lower(name)).second) {
                size_t dot = name.rfind('.');
                std::string tag = "-" + std::to_string(m->number);
                name = dot == std::string::npos || dot == 0 ? name + tag : name.substr(0, dot) + tag + name.substr(dot);
                taken.insert(Lower(name));
            }
            std::string target = sys::JoinPath(dir, name);
            if (!o.force && sys::FileExists(target)) {
                Error("cannot write " + Quoted(target) + ": it exists (--force replaces it); nothing was written");
                return kExitFailure;
            }
            targets.push_back(target);
        }
    }

    ProgressBar bar;
    bar.show = showProgress;
    for (const SelectedMessage *m : chosen) bar.total += index.Span(m->number, in.Size());
    std::unique_ptr<sys::OutputFile> file(new sys::OutputFile);
    FlagWriter flags(file.get());
    MboxWriter quoting(&mbox);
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
            // The blank line that ends the message before, then this one's
            // separator line.  A message that ended within its last line
            // did so at its Content-Length, which landed on the line end
            // before the separator line: that line end alone follows it.
            if (k > 0 && quoting.Written()) {
                std::string blank = quoting.LineEnd().empty() ? "\n" : quoting.LineEnd();
                if (!mbox.Write(blank.data(), blank.size())) {
                    bar.Clear();
                    if (!mbox.ClosedPipe()) Error("cannot write " + where + ": " + mbox.ErrorText());
                    return kExitFailure;
                }
            }
            if (!CopySeparatorLine(in, m.offset, mbox, &error)) {
                bar.Clear();
                if (!mbox.ClosedPipe()) Error("cannot write " + where + ": " + error);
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
                if (!o.force) file->SetNoReplace();
                opened = file->OpenBeside(targets[k], &error);
            }
            if (!opened) {
                bar.Clear();
                Error("cannot write " + where + ": " + error);
                return kExitFailure;
            }
            file->SetNoSync();
            file->UseBuffer(writeBuffer.data(), writeBuffer.size());
        }
        SpecialRequest request;
        std::memset(&request, 0, sizeof request);
        request.writer = writer.Io();
        request.messageNumber = static_cast<uint32_t>(m.number);
        writer.BeginMessage();
        bar.current = index.Span(m.number, in.Size());
        uint16_t status = 0;
        uint16_t result = doc.Extract(&request, &ProgressBar::OnProgress, reinterpret_cast<uintptr_t>(&bar), &status);
        if (writer.OutOfMemory()) throw std::bad_alloc();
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
        bar.done += bar.current;
        ++delivered;
    }
    bar.Clear();
    if (in.ReadFailed()) {
        Error("cannot read " + Quoted(path) + ": " + in.ReadErrorText());
        return kExitFailure;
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
