// The command layer's reports and the failing steps every command shares:
// each says why it failed on standard error and answers false.
#ifndef MBOXHOST_CLI_REPORT_H
#define MBOXHOST_CLI_REPORT_H

#include <string>

#include "jobs/copysource.h"
#include "jobs/options.h"
#include "loaded/loaded_filter.h"
#include "system/sys.h"

namespace host {

// "mboxhost: message" on standard error, made printable.
void Error(const std::string &message);
// 'path', or "standard input" for "-".
std::string Quoted(const std::string &path);
bool LoadFilter(const Options &o, Filter *filter);
// Opens the mailbox (standard input and gzip files by way of a temporary
// copy) or says why not.
bool OpenMailbox(const std::string &path, sys::InputFile *in);
// After a scan: says why the result is incomplete, if it is.
bool ScanSucceeded(Document::ScanResult result, const Document &doc, const sys::InputFile &in,
                   const std::string &path, const char *what);
// After a listing or a copy: false, and says so ("...; " + consequence),
// when the mailbox was written to while it was read.
bool MailboxUnchanged(const sys::InputFile &in, const std::string &path, const std::string &consequence);

struct ProgressBar;
class ScanProgress;
// What the command line shows of a scan and a copy (jobs/copy.h): the
// scan's line and the copy's bar on a terminal (either may be NULL), each
// note on standard error.
CopyHooks CopyHooksFor(ScanProgress *scan, ProgressBar *bar);
// A failed scan or copy: the bar cleared, its line said (if it has one);
// the exit status.
int ReportCopy(const CopyFailure &failure, ProgressBar *bar);

}  // namespace host

#endif
