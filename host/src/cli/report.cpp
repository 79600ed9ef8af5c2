// The command line's reports: one line on standard error per failure.
//
// What is easy to get wrong: a message may carry header text from the
// mailbox (libmboxhost's messages and warnings quote it), so every line
// goes through text::Printable before it reaches the terminal.
#include "cli/report.h"

#include <cstdio>

#include "system/sys.h"
#include "text/text.h"

namespace host {

void Error(const std::string &message) { sys::WriteText(stderr, "mboxhost: " + text::Printable(message) + "\n"); }

std::string Quoted(const std::string &path) { return path == "-" ? "standard input" : "'" + path + "'"; }

}  // namespace host
