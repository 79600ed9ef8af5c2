// The mailbox as the filter gets it.  The filter seeks (it measures the
// input from its end and returns to each message to copy it), so what
// cannot seek is first copied into a temporary file: standard input ("-")
// and a gzip file (found by its signature, whatever its name), which zlib
// decompresses.  The copy is removed from its folder as soon as it is
// open, so nothing is left behind however the program ends; offsets are
// those of the decompressed mailbox.
#ifndef MBOXHOST_SOURCE_H
#define MBOXHOST_SOURCE_H

#include <string>

#include "sys.h"

namespace host {

// error: one line, without the path.  guardSignals: a copy is made only
// after the program's interrupt handler is installed (a library leaves
// the process's signals alone).
bool OpenMailboxSource(const std::string &path, sys::InputFile *in, std::string *error, bool guardSignals = true);

}  // namespace host

#endif
