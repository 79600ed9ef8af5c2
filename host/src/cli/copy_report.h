// The failing steps extract and split share, over the host's own layers
// (the loaded filter, the mailbox source, the document): each says why it
// failed on standard error and answers false.  The copy commands' own,
// until they run over libmboxhost as list, trace and info do; nothing
// else uses them (the layer check allows this file below the C interface
// for that time only).
#ifndef MBOXHOST_CLI_COPY_REPORT_H
#define MBOXHOST_CLI_COPY_REPORT_H

#include <string>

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
// Before a copy, the one scan of extract and every split mode: opens the
// document and reads the whole mailbox, the scan's progress on standard
// error when showProgress.  kExitOk, or the exit status after saying why
// not.
int ScanToCopy(Document &doc, const sys::InputFile &in, const std::string &path, bool showProgress);
// After a listing or a copy: false, and says so ("...; " + consequence),
// when the mailbox was written to while it was read.
bool MailboxUnchanged(const sys::InputFile &in, const std::string &path, const std::string &consequence);

}  // namespace host

#endif
