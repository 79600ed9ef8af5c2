// The commands that copy messages, each in a file of its own
// (extract_command.cpp, split_command.cpp); app.cpp runs them.  The result
// is the exit status.  They still work over the host's own layers
// (copy_report.h), which is why this header may include jobs/ for now.
#ifndef MBOXHOST_CLI_COMMANDS_H
#define MBOXHOST_CLI_COMMANDS_H

#include "cli/copy_report.h"
#include "jobs/options.h"

namespace host {

int ExtractCommand(const Options &o);
int SplitCommand(const Options &o);

}  // namespace host

#endif
