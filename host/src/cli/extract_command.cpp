// mboxhost extract: one scan, then the messages asked for (numbers and
// ranges in the order given, the selection's messages, or the one that
// starts at an offset, which is copied as by its number) copied by the
// filter one after another to one output.
//
// What is easy to get wrong: every number is checked against the scan
// before a byte is written, so that a bad one fails without a partial
// file; and the output reaches its name only when every copy succeeded
// and the mailbox did not change meanwhile.
#include <cstring>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "jobs/jobs.h"
#include "text/text.h"
#include "cli/copysource.h"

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
    // The target is checked and its temporary file made before the
    // mailbox is read (standard input may be long), so that a file that
    // cannot be written fails at once.
    sys::InstallInterruptHandler();
    sys::OutputFile out;
    std::string where;
    std::string failure;
    if (!OpenOutputTarget(o.output, path, false, &out, &where, &failure)) {
        Error(failure);
        return kExitFailure;
    }
    bool toTerminal = (o.output.empty() || o.output == "-") && sys::IsTerminal(stdout);
    sys::InputFile in;
    if (!OpenMailbox(path, &in)) return kExitFailure;

    Filter filter;
    if (!LoadFilter(o, &filter)) return kExitFailure;
    const Selection &selection = o.chosen;
    MessageIndex index(selection, false, o.byOffset ? o.offset : -1);
    Document doc(filter, in, index);
    // On a terminal that also shows the message, progress would get in its way.
    bool showProgress = sys::IsTerminal(stderr) && !toTerminal;
    // On one thread, or (-j) in ranges with each copy by an instance of its own.
    CopySource copies(o, filter, path, in, doc, index);
    if (ExitCode scanned = copies.Scan(showProgress)) return scanned;

    // What to copy, in order.
    std::vector<uint64_t> numbers;
    if (o.byOffset) {
        if (!index.FoundOffset()) {
            Error("no message of " + Quoted(path) + " starts at offset " + std::to_string(o.offset) +
                  " (list shows the start offsets)");
            return kExitFailure;
        }
    } else if (ranges.empty()) {
        for (const SelectedMessage &m : index.Selected()) numbers.push_back(m.number);
    } else {
        std::vector<bool> selected(index.Messages(), !selection.Active());
        for (const SelectedMessage &m : index.Selected()) selected[m.number] = true;
        for (const NumberRange &r : ranges) {
            if (r.last >= index.Messages()) {
                uint64_t bad = r.first >= index.Messages() ? r.first : index.Messages();
                Error(NoSuchMessage(bad, index.Messages(), Quoted(path)));
                return kExitFailure;
            }
            for (uint64_t n = r.first; n <= r.last; ++n)
                if (selected[n]) numbers.push_back(n);
        }
    }

    ProgressBar bar;
    bar.show = showProgress;
    if (numbers.size() > 1)
        for (uint64_t n : numbers) bar.total += index.Span(n, in.Size());
    MessageWriter writer(&out);
    auto copy = [&](SpecialRequest &request, const std::string &what) {
        request.writer = writer.Io();
        writer.BeginMessage();
        uint16_t status = 0;
        ExitCode failed = kExitOk;
        uint16_t result =
            copies.Extract(&request, &ProgressBar::OnProgress, reinterpret_cast<uintptr_t>(&bar), &status, &failed);
        if (failed != kExitOk) {
            bar.Clear();
            return failed;
        }
        if (writer.OutOfMemory()) throw std::bad_alloc();
        if (sys::Interrupted()) {
            bar.Clear();
            out.Discard();
            Error(o.output.empty() || o.output == "-"
                      ? "interrupted; the copy of " + what + " on standard output is incomplete"
                      : "interrupted; " + where + " was not written");
            return kExitInterrupted;
        }
        std::string failure = ExtractionFailure(result, what, Quoted(path), out, where);
        if (!failure.empty()) {
            bar.Clear();
            if (!(result == MBOX_SPECIAL_SHORT_WRITE && out.ClosedPipe())) Error(failure);
            return kExitFailure;
        }
        return kExitOk;
    };
    if (o.byOffset) {
        // The start of a listed message: that message, as by its number
        // (the filter's offset mode would copy on to the next line that
        // looks like a separator, past the message's own end).
        SpecialRequest request;
        std::memset(&request, 0, sizeof request);
        request.messageNumber = static_cast<uint32_t>(index.FoundNumber());
        int status = copy(request, "the message at offset " + std::to_string(o.offset));
        if (status != kExitOk) return status;
    }
    for (uint64_t n : numbers) {
        SpecialRequest request;
        std::memset(&request, 0, sizeof request);
        request.messageNumber = static_cast<uint32_t>(n);
        bar.current = index.Span(n, in.Size());
        int status = copy(request, "message " + std::to_string(n));
        if (status != kExitOk) return status;
        bar.done += bar.current;
    }
    bar.Clear();
    if (copies.ReadFailed()) {
        Error("cannot read " + Quoted(path) + ": " + copies.ReadErrorText());
        return kExitFailure;
    }
    if (in.ReadFailed()) {
        Error("cannot read " + Quoted(path) + ": " + in.ReadErrorText());
        return kExitFailure;
    }
    if (!MailboxUnchanged(in, path,
                          o.output.empty() || o.output == "-" ? "the copy on standard output is incomplete"
                                                              : where + " was not written")) {
        out.Discard();
        return kExitFailure;
    }
    if (!out.Commit(&error)) {
        if (!out.ClosedPipe()) Error("cannot write " + where + ": " + error);
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace host
