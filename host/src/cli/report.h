// The command line's one-line reports on standard error ("mboxhost: ...")
// and the words every command uses for a mailbox.
#ifndef MBOXHOST_CLI_REPORT_H
#define MBOXHOST_CLI_REPORT_H

#include <string>

namespace host {

// "mboxhost: message" on standard error, made printable.
void Error(const std::string &message);
// 'path', or "standard input" for "-".
std::string Quoted(const std::string &path);

}  // namespace host

#endif
