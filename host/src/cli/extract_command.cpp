// mboxhost extract: the command line of one scan and the messages asked
// for (numbers and ranges in the order given, the selection's messages, or
// the one that starts at an offset, which is copied as by its number)
// copied to one output; the copy itself is jobs/copy.h's.
//
// What is easy to get wrong: the target is opened before the mailbox is
// read (standard input may be long), so that a file that cannot be written
// fails at once; progress is not drawn over a message shown on the terminal.
#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "jobs/copy.h"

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
    sys::InstallInterruptHandler();
    CopyFailure failure;
    FileTarget target;
    if (!target.Open(o.output, path, false, &failure)) return ReportCopy(failure, nullptr);
    bool toTerminal = target.ToStandardOutput() && sys::IsTerminal(stdout);
    sys::InputFile in;
    if (!OpenMailbox(path, &in)) return kExitFailure;

    Filter filter;
    if (!LoadFilter(o, &filter)) return kExitFailure;
    MessageIndex index(o.chosen, false, o.byOffset ? o.offset : -1);
    Document doc(filter, in, index);
    // On a terminal that also shows the message, progress would get in its way.
    ProgressBar bar;
    bar.show = sys::IsTerminal(stderr) && !toTerminal;
    // On one thread, or (-j) in ranges with each copy by an instance of its own.
    CopySource copies(o.threads, o.chosen, filter, path, in, doc, index);
    target.SetSource(&copies);
    // Kept to the end: the copies' second scan, if any, tells its faults through it.
    ScanProgress progress(bar.show, in);
    if (!copies.Scan(CopyHooksFor(&progress, nullptr), &failure)) return ReportCopy(failure, nullptr);
    progress.Clear();

    // What to copy, in order.
    std::vector<CopyItem> items;
    SelectedMessage atOffset;
    if (o.byOffset) {
        if (!index.FoundOffset()) {
            Error("no message of " + Quoted(path) + " starts at offset " + std::to_string(o.offset) +
                  " (list shows the start offsets)");
            return kExitFailure;
        }
        // The start of a listed message: that message, as by its number
        // (the filter's offset mode would copy on to the next line that
        // looks like a separator, past the message's own end).
        atOffset.number = index.FoundNumber();
        atOffset.offset = o.offset;
        items.push_back({&atOffset, "the message at offset " + std::to_string(o.offset)});
    } else {
        std::vector<NumberSpan> numbers;
        for (const NumberRange &r : ranges) numbers.push_back({r.first, r.last});
        if (!ChooseMessages(index, numbers, true, Quoted(path), &items, &failure)) return ReportCopy(failure, nullptr);
    }
    // One message's bar is its own percent.
    CopyHooks hooks = CopyHooksFor(nullptr, &bar);
    if (items.size() == 1) hooks.copyStep = [&bar](uint64_t, uint64_t, uint32_t percent, uint64_t) {
        bar.Draw(percent);
        return !sys::Interrupted();
    };
    if (!CopyMessages(copies, items, target, hooks, &failure)) return ReportCopy(failure, &bar);
    bar.Clear();
    return kExitOk;
}

}  // namespace host
