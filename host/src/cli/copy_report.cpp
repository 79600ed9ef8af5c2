// The steps extract and split take that end in a line on standard error
// when they fail (loading the filter, opening the mailbox, judging a
// scan, showing a copy), over the host's own layers; extract_command.cpp
// and split_command.cpp call down into these; nothing here calls a
// command.
//
// What is easy to get wrong: a message may carry header text from the
// mailbox, so every line goes through Error (report.h), which makes it
// printable.
#include "cli/copy_report.h"

#include <cstdio>

#include "cli/progress.h"
#include "cli/report.h"
#include "mail/select.h"
#include "mail/source.h"

namespace host {

void PrepareCopyCommands(const Options &o) { SetGzipExpandLimit(o.maxExpand); }

bool BuildChosen(Options *o, std::string *error) { return Selection::Build(o->selection, &o->chosen, error); }

bool LoadFilter(const Options &o, Filter *filter) {
    std::string path = o.filterPath;
    if (path.empty()) {
        std::string dir = sys::ExecutableDir();
        if (dir.empty()) {
            Error("cannot find the folder of this program; name the filter with --filter");
            return false;
        }
        path = sys::JoinPath(dir, sys::kFilterLibraryName);
#ifdef MBOXHOST_LIBRARY_DIR
        // Installed, the program is in bin/ and the libraries in lib/.
        std::string installed = sys::JoinPath(sys::JoinPath(dir, MBOXHOST_LIBRARY_DIR), sys::kFilterLibraryName);
        if (!sys::FileExists(path) && sys::FileExists(installed)) path = installed;
#endif
    }
    // Option 112 is always set: the filter's own 2 KB default costs a
    // capability query, a tell and a read per 2 KB.
    std::string error;
    if (!filter->Load(path, o.bufferKb != 0 ? o.bufferKb : kDefaultBufferKb, &error)) {
        Error(error);
        return false;
    }
    return true;
}

bool OpenMailbox(const std::string &path, sys::InputFile *in) {
    std::string error;
    if (OpenMailboxSource(path, in, &error)) return true;
    Error("cannot open " + Quoted(path) + ": " + error);
    return false;
}

// After a scan: says why the result is incomplete, if it is.
bool ScanSucceeded(Document::ScanResult result, const Document &doc, const sys::InputFile &in,
                   const std::string &path, const char *what) {
    CopyFailure failure;
    if (JudgeScan(result, doc, in, Quoted(path), what, [](const std::string &line) { Error(line); }, &failure)) return true;
    if (!failure.line.empty()) Error(failure.line);
    return false;
}

bool MailboxUnchanged(const sys::InputFile &in, const std::string &path, const std::string &consequence) {
    std::string changed = ChangedLine(in, Quoted(path), consequence);
    if (changed.empty()) return true;
    Error(changed);
    return false;
}

CopyHooks CopyHooksFor(ScanProgress *scan, ProgressBar *bar) {
    CopyHooks hooks;
    hooks.note = [scan](const std::string &line) {
        if (scan != nullptr) scan->Clear();
        Error(line);
    };
    if (scan != nullptr) hooks.scanStep = [scan](uint64_t rows) { scan->Update(rows); };
    if (bar != nullptr)
        hooks.copyStep = [bar](uint64_t done, uint64_t current, uint32_t percent, uint64_t total) {
            bar->done = done;
            bar->current = current;
            bar->total = total;
            bar->Draw(percent);
            return !sys::Interrupted();
        };
    return hooks;
}

int ReportCopy(const CopyFailure &failure, ProgressBar *bar) {
    if (bar != nullptr) bar->Clear();
    if (!failure.line.empty()) Error(failure.line);
    return failure.kind == CopyFailure::Kind::Interrupted ? kExitInterrupted : kExitFailure;
}

}  // namespace host
