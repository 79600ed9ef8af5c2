// mboxhost extract: the command line of mboxhost_extract: the messages
// asked for (numbers and ranges in the order given, the selection's
// messages, or the one that starts at an offset) copied to one output,
// standard output through the program's own writer.
//
// What is easy to get wrong: the library never writes to standard output
// and cannot know why the program's writes failed, so a failed write of
// standard output is said here (nothing when its reader has gone), and
// what was gathered still goes out at the end, as it did; progress is not
// drawn over a message shown on the terminal.
#include <cstdio>

#include "mboxfilter/mboxhost.h"
#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/library.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "system/sys.h"

namespace host {

int ExtractCommand(const Options &o) {
    const std::string &path = o.operands[0];
    std::vector<NumberRange> ranges;
    std::string error;
    if (!o.byOffset) {
        // The command line was checked already; this only reads it.
        if (!ParseNumberList(std::vector<std::string>(o.operands.begin() + 1, o.operands.end()), &ranges, &error)) {
            Error(error);
            return kExitUsage;
        }
    }
    // The target first: a file that cannot be written fails before the
    // mailbox (standard input may be long) is read.
    const bool toStdout = o.output.empty() || o.output == "-";
    struct Output {
        mboxhost_output *file = nullptr;
        ~Output() { mboxhost_output_close(file); }
    } output;
    if (!toStdout && mboxhost_output_open(o.output.c_str(), path.c_str(), MBOXHOST_REPLACE, &output.file) != MBOXHOST_OK) {
        Error(output.file != nullptr ? mboxhost_output_error(output.file) : "out of memory");
        return kExitFailure;
    }
    Handle h;
    if (!OpenForCopies(o, path, &h)) return kExitFailure;

    StandardOutput standard;
    if (toStdout) standard.out.OpenStdout(&error);
    // On a terminal that also shows the message, progress would get in its way.
    ProgressBar bar;
    bar.show = sys::IsTerminal(stderr) && !(toStdout && sys::IsTerminal(stdout));
    ScanProgress progress(bar.show);
    Shown shown{&progress, &bar};

    std::vector<uint64_t> numbers;
    for (const NumberRange &r : ranges) numbers.insert(numbers.end(), {r.first, r.last});
    mboxhost_extract_options extract;
    mboxhost_extract_options_init(&extract);
    if (toStdout) {
        extract.write = &StandardOutput::Write;
        extract.write_arg = &standard;
        extract.write_name = "standard output";
    } else {
        extract.output = output.file;
    }
    extract.ranges = numbers.data();
    extract.range_count = ranges.size();
    if (o.byOffset) extract.offset = o.offset;
    extract.callback_arg = &shown;
    extract.on_scan_progress = &OnScan;
    extract.on_copy_progress = &OnCopy;
    int status = mboxhost_extract(h.box, &extract);
    progress.Clear();
    bar.Clear();
    if (status == MBOXHOST_ERR_NO_MESSAGE && o.byOffset) {
        if (toStdout) standard.out.Discard();
        Error("no message of " + Quoted(path) + " starts at offset " + std::to_string(o.offset) +
              " (list shows the start offsets)");
        return kExitFailure;
    }
    return FinishCopy(status, toStdout, standard, h, path, shown);
}

}  // namespace host
