// The program's side of libmboxhost's records and messages (library.h).
#include "cli/library.h"

#include <cerrno>
#include <cstring>

#include "cli/cli.h"
#include "cli/report.h"
#include "system/sys.h"

namespace host {

std::string FilterPath(const Options &o) {
    if (!o.filterPath.empty()) return o.filterPath;
    std::string dir = sys::ExecutableDir();
    if (dir.empty()) {
        Error("cannot find the folder of this program; name the filter with --filter");
        return "";
    }
    std::string path = sys::JoinPath(dir, sys::kFilterLibraryName);
#ifdef MBOXHOST_LIBRARY_DIR
    // Installed, the program is in bin/ and the libraries in lib/.
    std::string installed = sys::JoinPath(sys::JoinPath(dir, MBOXHOST_LIBRARY_DIR), sys::kFilterLibraryName);
    if (!sys::FileExists(path) && sys::FileExists(installed)) path = installed;
#endif
    return path;
}

void BaseOptions(const Options &o, const std::string &filterPath, mboxhost_options *options) {
    mboxhost_options_init(options);
    options->filter_path = filterPath.c_str();
    // Option 112 is always set: the filter's own 2 KB default costs a
    // capability query, a tell and a read per 2 KB.
    options->buffer_kb = o.bufferKb != 0 ? o.bufferKb : kDefaultBufferKb;
    options->max_expand = o.maxExpand;
}

void FillSelection(const Options &o, SelectionRecord *s) {
    s->headers.clear();
    for (const std::string &h : o.selection.headers) s->headers.push_back(h.c_str());
    s->headers.push_back(nullptr);
    mboxhost_selection &r = s->record;
    mboxhost_selection_init(&r);
    auto text = [](const std::string &t) { return t.empty() ? nullptr : t.c_str(); };
    r.utc = o.selection.utc ? 1 : 0;
    r.from = text(o.selection.from);
    r.subject = text(o.selection.subject);
    r.since = text(o.selection.since);
    r.until = text(o.selection.until);
    r.headers = s->headers.data();
}

bool CheckSelection(const Options &o, std::string *error) {
    SelectionRecord s;
    FillSelection(o, &s);
    // The line quotes the value it names.
    size_t size = 1024 + o.selection.from.size() + o.selection.subject.size() + o.selection.since.size() +
                  o.selection.until.size();
    for (const std::string &h : o.selection.headers) size += h.size();
    std::vector<char> message(size);
    if (mboxhost_selection_check(&s.record, message.data(), message.size()) == MBOXHOST_OK) return true;
    *error = message.data();
    return false;
}

namespace {
constexpr char kIncomplete[] = " (the scan is incomplete)";
}

bool CutShort(const std::string &message) {
    size_t n = sizeof kIncomplete - 1;
    return message.size() >= n && message.compare(message.size() - n, n, kIncomplete) == 0;
}

std::string Reworded(const std::string &message, const char *what) {
    if (!CutShort(message)) return message;
    return message.substr(0, message.size() - (sizeof kIncomplete - 1)) + "; " + what + " is incomplete";
}

std::string ProgramLine(std::string message) {
    static const std::string kFlag = "MBOXHOST_REPLACE replaces it", kOption = "--force replaces it";
    for (size_t at = message.find(kFlag); at != std::string::npos; at = message.find(kFlag, at + kOption.size()))
        message.replace(at, kFlag.size(), kOption);
    return message;
}

// The program put /dev/null in place of a closed standard input (so that
// no file it opens takes descriptor 0); the library would read it as an
// empty mailbox, but the caller meant to give one.
bool StandardInputClosed(const std::string &path) {
    if (path != "-" || !sys::StandardInputClosed()) return false;
    Error("cannot open standard input: standard input is closed");
    return true;
}

// A folder as the system names it (the library says "it is a folder").
std::string OpenFailure(const std::string &path, const std::string &message) {
    if (path != "-" && sys::KindOf(path) == sys::PathKind::Directory)
        return "cannot open " + Quoted(path) + ": " + sys::ErrnoText(EISDIR);
    return message;
}

// The index's read report (MBOXHOST_READ_REPORT, for tests) is no warning.
void MBOX_CALL SayWarning(void *, const char *text) {
    static const char kReadReport[] = "index: read ";
    if (std::strncmp(text, kReadReport, sizeof kReadReport - 1) == 0) Error(text);
    else Error(std::string("warning: ") + text);
}

void MBOX_CALL SayNote(void *, const char *text) { Error(text); }

int MBOX_CALL StandardOutput::Write(void *arg, const void *data, size_t length) {
    auto *s = static_cast<StandardOutput *>(arg);
    if (!s->out.Write(data, length)) s->failed = true;
    return s->failed ? 1 : 0;
}

bool StandardOutput::Commit() {
    std::string error;
    if (!out.Commit(&error)) failed = true;
    return !failed;
}

std::string StandardOutput::FailureLine() const {
    return out.ClosedPipe() ? "" : "cannot write standard output: " + out.ErrorText();
}

int MBOX_CALL OnScan(void *arg, uint64_t done, uint64_t total, uint64_t messages) {
    Shown &s = *static_cast<Shown *>(arg);
    // A scan in ranges knows no bytes read; it shows no line.
    if (total > 0) s.scan->Update(done, total, messages);
    if (!sys::Interrupted()) return 0;
    s.stoppedInScan = true;
    return 1;
}

int MBOX_CALL OnCopy(void *arg, uint64_t done, uint64_t total) {
    Shown &s = *static_cast<Shown *>(arg);
    s.scan->Clear();
    s.bar->Draw(total > 0 ? static_cast<uint32_t>(static_cast<double>(done) * 100.0 / static_cast<double>(total)) : 100);
    return sys::Interrupted() ? 1 : 0;
}

bool OpenForCopies(const Options &o, const std::string &path, Handle *h) {
    std::string filterPath = FilterPath(o);
    if (filterPath.empty() || StandardInputClosed(path)) return false;
    SelectionRecord chosen;
    FillSelection(o, &chosen);
    mboxhost_options options;
    BaseOptions(o, filterPath, &options);
    options.on_warning = &SayWarning;
    // The copies tell the filter's faults alone, with or without --quiet.
    options.quiet = MBOXHOST_WARN_START | MBOXHOST_WARN_LOOKS | MBOXHOST_WARN_FIELDS;
    options.threads = static_cast<uint32_t>(o.threads);
    options.selection = &chosen.record;  // copied by the open
    if (mboxhost_open(path.c_str(), &options, &h->box) == MBOXHOST_OK) return true;
    Error(OpenFailure(path, h->ErrorText()));
    return false;
}

int FinishCopy(int status, bool toStdout, StandardOutput &standard, const Handle &h, const std::string &path,
               const Shown &shown) {
    if (status == MBOXHOST_OK && toStdout && !standard.Commit()) status = MBOXHOST_ERR_OUTPUT;
    if (status == MBOXHOST_OK) return kExitOk;
    if (toStdout) standard.out.Discard();
    if (status == MBOXHOST_ERR_OUTPUT && standard.failed) {
        std::string line = standard.FailureLine();
        if (!line.empty()) Error(line);
        return kExitFailure;
    }
    return ReportLibraryFailure(status, h, path, shown.stoppedInScan);
}

int ReportLibraryFailure(int status, const Handle &h, const std::string &path, bool stoppedInScan) {
    if (status == MBOXHOST_ERR_CANCELLED && stoppedInScan) {
        Error("interrupted; the scan of " + Quoted(path) + " is incomplete");
        return kExitInterrupted;
    }
    std::string line = h.ErrorText();
    if (!line.empty()) Error(ProgramLine(line));
    return status == MBOXHOST_ERR_CANCELLED ? kExitInterrupted : kExitFailure;
}

}  // namespace host
