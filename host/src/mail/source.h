// The mailbox as the filter gets it.  The filter seeks (it measures the
// input from its end and returns to each message to copy it), so what
// cannot seek is first copied into a temporary file: standard input ("-")
// and a gzip file (found by its signature, whatever its name), which zlib
// decompresses.  The copy is removed from its folder as soon as it is
// open, so nothing is left behind however the program ends; offsets are
// those of the decompressed mailbox.
//
// The copy is bounded: it stops while the temporary folder still keeps a
// margin of free space (1 GiB, or a twentieth of a smaller file system),
// and a gzip mailbox may expand only up to a limit (by default 100 times
// its compressed size, at least 1 GiB; --max-expand sets it), so that a
// small "gzip bomb" cannot fill the disk.  Past either, the copy is
// removed and the mailbox cannot be opened.
#ifndef MBOXHOST_SOURCE_H
#define MBOXHOST_SOURCE_H

#include <cstdint>
#include <functional>
#include <string>

#include "system/sys.h"

namespace host {

constexpr uint64_t kDefaultExpandFactor = 100;
constexpr uint64_t kDefaultExpandFloor = uint64_t(1) << 30;

// The most a gzip mailbox may expand to, for every mailbox this run opens;
// 0: the default above.
void SetGzipExpandLimit(uint64_t bytes);

// error: one line, without the path.
// guardSignals: a copy is made only after the program's interrupt handler
// is installed (a library leaves the process's signals alone).
bool OpenMailboxSource(const std::string &path, sys::InputFile *in, std::string *error, bool guardSignals = true);

// The same for a library's handle: no signal handler, the expansion limit
// of its own (0: SetGzipExpandLimit's), and stop asked between pieces of a
// copy (standard input, gzip): true ends the open with the error
// "interrupted", as Ctrl-C does.
struct SourceSettings {
    uint64_t expandLimit = 0;
    std::function<bool()> stop;
};
bool OpenMailboxSource(const std::string &path, sys::InputFile *in, std::string *error, const SourceSettings &settings);

}  // namespace host

#endif
