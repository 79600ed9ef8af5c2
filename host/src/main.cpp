// mboxhost: the project's reference host for the mailbox filter.
#include "app.h"
#include "sys.h"

int main(int argc, char **argv) { return host::RunProgram(sys::Arguments(argc, argv)); }
