// mboxhost split: the command line of mboxhost_split: every selected
// message into its own file of a folder (-d DIR, names from --name), into
// a Maildir (--maildir DIR), or into a new mailbox (--mbox OUT; "-" is
// standard output, through the program's own writer).
//
// What is easy to get wrong here: the name pattern is checked before the
// mailbox is opened (a usage error); progress is not drawn over a mailbox
// written to the terminal.
#include <cstdio>

#include "mboxfilter/mboxhost.h"
#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/library.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "system/sys.h"

namespace host {

int SplitCommand(const Options &o) {
    const std::string &path = o.operands[0];
    std::vector<NumberRange> ranges;
    std::string error;
    if (!ParseNumberList(std::vector<std::string>(o.operands.begin() + 1, o.operands.end()), &ranges, &error)) {
        Error(error);
        return kExitUsage;
    }
    const std::string pattern = o.namePattern.empty() ? "%n.eml" : o.namePattern;
    std::vector<char> message(pattern.size() + 1024);
    if (mboxhost_split_name_check(pattern.c_str(), message.data(), message.size()) != MBOXHOST_OK) {
        Error(message.data());
        return kExitUsage;
    }

    Handle h;
    if (!OpenForCopies(o, path, &h)) return kExitFailure;

    mboxhost_split_options split;
    mboxhost_split_options_init(&split);
    StandardOutput standard;
    bool toStdout = false;
    if (!o.maildir.empty()) {
        split.mode = MBOXHOST_SPLIT_MAILDIR;
        split.target = o.maildir.c_str();
    } else if (!o.mboxOut.empty()) {
        split.mode = MBOXHOST_SPLIT_MBOX;
        toStdout = o.mboxOut == "-";
        if (toStdout) {
            standard.out.OpenStdout(&error);
            split.write = &StandardOutput::Write;
            split.write_arg = &standard;
            split.write_name = "standard output";
        } else {
            split.target = o.mboxOut.c_str();
        }
    } else {
        split.mode = MBOXHOST_SPLIT_FOLDER;
        split.target = o.directory.c_str();
        split.name = pattern.c_str();
    }
    if (o.force) split.flags = MBOXHOST_REPLACE;
    // The messages to write: those named (or all), as far as the selection
    // takes them, in mailbox order.
    std::vector<uint64_t> numbers;
    for (const NumberRange &r : ranges) numbers.insert(numbers.end(), {r.first, r.last});
    if (!ranges.empty()) {
        split.ranges = numbers.data();
        split.range_count = ranges.size();
    }
    ProgressBar bar;
    bar.show = sys::IsTerminal(stderr) && !(toStdout && sys::IsTerminal(stdout));
    ScanProgress progress(bar.show);
    Shown shown{&progress, &bar};
    split.callback_arg = &shown;
    split.on_scan_progress = &OnScan;
    split.on_copy_progress = &OnCopy;
    split.on_note = &SayNote;
    int status = mboxhost_split(h.box, &split);
    progress.Clear();
    bar.Clear();
    return FinishCopy(status, toStdout, standard, h, path, shown);
}

}  // namespace host
