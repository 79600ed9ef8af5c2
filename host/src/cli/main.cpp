// mboxhost: the project's reference host for the mailbox filter.
#include "cli/app.h"
#include "system/sys.h"

int main(int argc, char **argv) { return host::RunProgram(host::sys::Arguments(argc, argv)); }
