// The steps extract and split take that end in a line on standard error
// when they fail (loading the filter, opening the mailbox, judging a
// scan), over the host's own layers; extract_command.cpp and
// split_command.cpp call down into these; nothing here calls a command.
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

namespace {
void ReportFaults(const Document &doc) {
    const auto &faults = doc.Faults();
    for (size_t i = 0; i < faults.size() && i < 5; ++i) Error("warning: " + faults[i]);
    if (faults.size() > 5) Error("warning: further faults not shown");
}

}  // namespace

// After a scan: says why the result is incomplete, if it is.
bool ScanSucceeded(Document::ScanResult result, const Document &doc, const sys::InputFile &in,
                   const std::string &path, const char *what) {
    ReportFaults(doc);
    switch (result) {
        case Document::ScanResult::Interrupted:
            Error(std::string("interrupted; ") + what + " of " + Quoted(path) + " is incomplete");
            return false;
        case Document::ScanResult::Stopped:
            return false;  // the caller says why
        case Document::ScanResult::Stalled:
            Error(std::string("the filter stopped before the end of ") + Quoted(path) + "; " + what +
                  " is incomplete");
            return false;
        case Document::ScanResult::Complete:
            break;
    }
    if (in.ReadFailed()) {
        Error("cannot read " + Quoted(path) + ": " + in.ReadErrorText() + "; " + what + " is incomplete");
        return false;
    }
    if (doc.OutOfMemory()) {
        Error(std::string("the filter ran out of memory in ") + Quoted(path) + "; " + what + " is incomplete");
        return false;
    }
    return MailboxUnchanged(in, path, std::string(what) + " is incomplete");
}

bool MailboxUnchanged(const sys::InputFile &in, const std::string &path, const std::string &consequence) {
    if (!in.Changed()) return true;
    Error("the mailbox " + Quoted(path) + " changed while it was read; " + consequence);
    return false;
}

int ScanToCopy(Document &doc, const sys::InputFile &in, const std::string &path, bool showProgress) {
    std::string error;
    if (!doc.Open(&error)) {
        Error(Quoted(path) + ": " + error);
        return kExitFailure;
    }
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
    return kExitOk;
}

}  // namespace host
