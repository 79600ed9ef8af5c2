// mboxhost split: the command line of one scan and every selected message
// copied into its own file of a folder (-d DIR, names from --name), into
// a Maildir (--maildir DIR), or into a new mailbox (--mbox OUT); the copy
// and its targets are jobs/copy.h's.
//
// What is easy to get wrong here: the output is made ready in the order
// the user sees its failures: the mailbox opened, then the folders made or
// the --mbox file opened, then the filter loaded and the scan made.
#include <memory>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "jobs/copy.h"
#include "mail/names.h"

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
    if (!names::CheckPattern(pattern, &error)) {
        Error(error);
        return kExitUsage;
    }

    sys::InstallInterruptHandler();
    sys::InputFile in;
    if (!OpenMailbox(path, &in)) return kExitFailure;
    // The target first, so that a folder that cannot be made fails at once.
    CopyFailure failure;
    std::unique_ptr<CopyTarget> target;
    bool needSubjects = false, toTerminal = false;
    if (!o.maildir.empty()) {
        auto maildir = std::make_unique<MaildirTarget>(nullptr, o.maildir);
        if (!maildir->Open(&failure)) return ReportCopy(failure, nullptr);
        target = std::move(maildir);
    } else if (!o.mboxOut.empty()) {
        auto mbox = std::make_unique<MboxTarget>(nullptr);
        if (!mbox->Open(o.mboxOut, path, o.force, &failure)) return ReportCopy(failure, nullptr);
        toTerminal = mbox->ToStandardOutput() && sys::IsTerminal(stdout);
        target = std::move(mbox);
    } else {
        auto folder = std::make_unique<FolderTarget>(nullptr, o.directory, pattern, o.force);
        if (!folder->Open(&failure)) return ReportCopy(failure, nullptr);
        needSubjects = folder->NeedsSubjects();
        target = std::move(folder);
    }

    Filter filter;
    if (!LoadFilter(o, &filter)) return kExitFailure;
    MessageIndex index(o.chosen, needSubjects);
    Document doc(filter, in, index);
    ProgressBar bar;
    bar.show = sys::IsTerminal(stderr) && !toTerminal;
    // On one thread, or (-j) in ranges with each copy by an instance of its own.
    CopySource copies(o.threads, o.chosen, filter, path, in, doc, index);
    static_cast<SplitTarget &>(*target).SetSource(&copies);
    // Kept to the end: the copies' second scan, if any, tells its faults through it.
    ScanProgress progress(bar.show, in);
    if (!copies.Scan(CopyHooksFor(&progress, nullptr), &failure)) return ReportCopy(failure, nullptr);
    progress.Clear();

    // The messages to write: those named (or all), as far as the selection
    // takes them, in mailbox order.
    std::vector<NumberSpan> numbers;
    for (const NumberRange &r : ranges) numbers.push_back({r.first, r.last});
    std::vector<CopyItem> items;
    if (!ChooseMessages(index, numbers, false, Quoted(path), &items, &failure)) return ReportCopy(failure, nullptr);
    if (!CopyMessages(copies, items, *target, CopyHooksFor(nullptr, &bar), &failure)) return ReportCopy(failure, &bar);
    bar.Clear();
    return kExitOk;
}

}  // namespace host
