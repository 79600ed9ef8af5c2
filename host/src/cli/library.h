// What every command gives libmboxhost of the command line (the records of
// mboxhost.h) and how it reads the library's answers back into the
// program's lines; each failing step says why on standard error.
//
// What is easy to get wrong: the records point into the Options and the
// strings given, which must outlive every call that uses them; the
// library's own words for a cut-short scan, a folder and the flag
// MBOXHOST_REPLACE are put back into the program's.
#ifndef MBOXHOST_CLI_LIBRARY_H
#define MBOXHOST_CLI_LIBRARY_H

#include <string>
#include <vector>

#include "mboxfilter/mboxhost.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "system/sys.h"

namespace host {

// The filter to load: --filter, or the one beside this program; "" after
// saying why not.
std::string FilterPath(const Options &o);
// What every command gives libmboxhost: the filter, option 112, the gzip
// limit.
void BaseOptions(const Options &o, const std::string &filterPath, mboxhost_options *options);

// The selection of the command line as libmboxhost's record; its
// pointers point into o.
struct SelectionRecord {
    std::vector<const char *> headers;
    mboxhost_selection record;
};
void FillSelection(const Options &o, SelectionRecord *selection);
// Checks the selection as libmboxhost will take it; false with *error.
bool CheckSelection(const Options &o, std::string *error);

// A libmboxhost message that ends in " (the scan is incomplete)"; Reworded
// says what was cut short instead ("the listing").
bool CutShort(const std::string &message);
std::string Reworded(const std::string &message, const char *what);
// A line of libmboxhost's copies in the program's words (--force).
std::string ProgramLine(std::string message);

// Closes the handle however the command ends.
struct Handle {
    mboxhost_mailbox *box = nullptr;
    Handle() = default;
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() { mboxhost_close(box); }
    std::string ErrorText() const { return box != nullptr ? mboxhost_error(box) : "out of memory"; }
};

// Standard output as the library's stream (write_arg): the program's own
// writes, 64 KB at a time, which the library cannot see fail.
struct StandardOutput {
    sys::OutputFile out;
    bool failed = false;
    static int MBOX_CALL Write(void *arg, const void *data, size_t length);
    // The end: what was gathered goes out.
    bool Commit();
    // A failed write: its line, or "" when the reader has gone.
    std::string FailureLine() const;
};

// The scan's line, then the copy's bar, on a terminal (callback_arg of
// the extract and split records).
struct Shown {
    ScanProgress *scan = nullptr;
    ProgressBar *bar = nullptr;
    bool stoppedInScan = false;  // a Ctrl-C stopped the scan
};
int MBOX_CALL OnScan(void *arg, uint64_t done, uint64_t total, uint64_t messages);
int MBOX_CALL OnCopy(void *arg, uint64_t done, uint64_t total);

// The mailbox of extract or split opened with the command line's filter,
// selection and threads, or false after saying why not.
bool OpenForCopies(const Options &o, const std::string &path, Handle *h);

// The exit status of a failed mboxhost_extract or mboxhost_split, its
// line said in the program's words; stoppedInScan: a Ctrl-C stopped the
// scan (the library's line then names no step).
int ReportLibraryFailure(int status, const Handle &h, const std::string &path, bool stoppedInScan);

// The end of a mboxhost_extract or mboxhost_split that wrote to standard
// output when toStdout: what was gathered goes out on success (a failed
// write then fails the command); on a failure it is dropped and the line
// said (a failed write of standard output in its own words).  The exit
// status.
int FinishCopy(int status, bool toStdout, StandardOutput &standard, const Handle &h, const std::string &path,
               const Shown &shown);
// "-" while standard input is closed: says so (true).
bool StandardInputClosed(const std::string &path);
// A mailbox that cannot be opened, in the program's words.
std::string OpenFailure(const std::string &path, const std::string &message);
// libmboxhost's warnings as mboxhost prints them (on_warning).
void MBOX_CALL SayWarning(void *arg, const char *text);
// A note about the output (a split's on_note): the line as it stands.
void MBOX_CALL SayNote(void *arg, const char *text);

}  // namespace host

#endif
