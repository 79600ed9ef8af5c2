// The commands that copy messages, each in a file of its own
// (extract_command.cpp, split_command.cpp) over libmboxhost's extract and
// split; app.cpp runs them.  The result is the exit status.
#ifndef MBOXHOST_CLI_COMMANDS_H
#define MBOXHOST_CLI_COMMANDS_H

#include "cli/options.h"

namespace host {

int ExtractCommand(const Options &o);
int SplitCommand(const Options &o);

}  // namespace host

#endif
