// The failing steps extract and split share, over the host's own layers
// (the loaded filter, the mailbox source, the copy path of jobs/copy.h):
// each says why it failed on standard error and answers false.  The copy
// commands' own, until they run over libmboxhost as list, trace and info
// do; nothing else uses them (the layer check allows this file below the C
// interface for that time only).
#ifndef MBOXHOST_CLI_COPY_REPORT_H
#define MBOXHOST_CLI_COPY_REPORT_H

#include <string>

#include "jobs/copysource.h"
#include "jobs/options.h"
#include "loaded/loaded_filter.h"
#include "system/sys.h"

namespace host {

// Before extract or split: what the run sets for every mailbox it opens
// (the gzip expansion limit).
void PrepareCopyCommands(const Options &o);
// The selection of the command line built for the copy commands (list
// passes it to libmboxhost as text); false with *error for a bad one.
bool BuildChosen(Options *o, std::string *error);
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
