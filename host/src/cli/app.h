// The program: parses the command line and runs one command.
#ifndef MBOXHOST_APP_H
#define MBOXHOST_APP_H

#include <string>
#include <vector>

namespace host {

// args[0] is the program name; the result is the exit status.
int RunProgram(const std::vector<std::string> &args);

}  // namespace host

#endif
