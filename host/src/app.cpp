// The commands of mboxhost.  Each one reports a failure as one line on
// standard error and never lets output that was cut short pass for
// complete: a listing that stopped early says so and exits 1, and an
// extracted message reaches its file only when the whole copy succeeded.
#include "app.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "checks.h"
#include "cli.h"
#include "filter.h"
#include "jobs.h"
#include "listing.h"
#include "listrows.h"
#include "index.h"
#include "parallel.h"
#include "source.h"
#include "sinks.h"
#include "sys.h"
#include "text.h"

namespace host {

// Runs one mboxhost command from argument list to exit status. RunProgram guards the whole run,
// RunCommand parses the arguments and dispatches, and the list, trace and info commands are
// carried out here. For a listing, the filter is loaded, each mailbox is opened, and its rows pass
// through ListRows and a ListWriter into StdOut, which gathers the text in a buffer. After each
// scan the buffer is flushed before the outcome is judged, so a failed write is reported first and
// listing text comes out ahead of the message about it.
void Error(const std::string &message) { sys::WriteText(stderr, "mboxhost: " + text::Printable(message) + "\n"); }

// The path "-" is shown without quotes, so messages read "cannot open standard input" but "cannot
// open 'a.mbox'".
std::string Quoted(const std::string &path) { return path == "-" ? "standard input" : "'" + path + "'"; }

namespace {

// Standard output, written in large pieces; the first failed write is kept,
// and nothing is written after it.
class StdOut : public TextOut {
public:
    StdOut() { sys::SetBinaryMode(stdout); }
    void Put(const std::string &text) override { Put(text.data(), text.size()); }
    // Text is appended whole before the size is tested, so a piece is not split between two
    // writes: 65,000 bytes waiting plus a row of 1,000 go out together as 66,000. After a failure
    // the call does nothing, and callers learn of it from Failed or Flush.
    void Put(const char *data, size_t size) override {
        if (failed_) return;
        buffer_.append(data, size);
        if (buffer_.size() >= 64 * 1024) Flush();
    }
    // Must be called once more at the end of a command, since Put leaves anything under 64 KB
    // waiting. The cause of a failure is stored here because Report may run later. The buffer is
    // emptied on failure too, and further calls keep returning false without writing.
    bool Flush() {
        if (!failed_ && (!sys::WriteText(stdout, buffer_) || std::fflush(stdout) != 0)) {
            failed_ = true;
            error_ = sys::WriteErrno();
            closedPipe_ = sys::WriteHitClosedPipe();
        }
        buffer_.clear();
        return !failed_;
    }
    bool Failed() const { return failed_; }

    // After a failure: says why, except when the reader of a pipe has
    // gone, which is no news to whoever closed it.  The exit status.
    int Report() const {
        if (!closedPipe_)
            Error("cannot write to standard output" + (error_ != 0 ? ": " + sys::ErrnoText(error_) : std::string()));
        return kExitFailure;
    }

private:
    std::string buffer_;
    bool failed_ = false;
    bool closedPipe_ = false;
    // Stays 0 when no cause is known, and Report then leaves out the part after the colon.
    int error_ = 0;
};

}  // namespace

// Prints its own error, so callers only return a failure status. A path given with --filter is
// used as it stands; the search for a library happens only when it is empty.
bool LoadFilter(const Options &o, Filter *filter) {
    std::string path = o.filterPath;
    if (path.empty()) {
        std::string dir = sys::ExecutableDir();
        if (dir.empty()) {
            Error("cannot find the folder of this program; name the filter with --filter");
            return false;
        }
        path = sys::JoinPath(dir, sys::kFilterLibraryName);
#ifdef MBOXHOST_LIBRARY_DIR
        // Installed, the program is in bin/ and the libraries in lib/.
        std::string installed = sys::JoinPath(sys::JoinPath(dir, MBOXHOST_LIBRARY_DIR), sys::kFilterLibraryName);
        // The copy beside the program wins if both exist. If neither does, path keeps naming the
        // folder of the program, and that is the path Load is given.
        if (!sys::FileExists(path) && sys::FileExists(installed)) path = installed;
#endif
    }
    // Option 112 is always set: the filter's own 2 KB default costs a
    // capability query, a tell and a read per 2 KB.
    std::string error;
    if (!filter->Load(path, o.bufferKb != 0 ? o.bufferKb : kDefaultBufferKb, &error)) {
        Error(error);
        return false;
    }
    return true;
}

// Reports the failure itself; the caller decides whether to end the command, as trace does, or go
// on to the next mailbox, as list does.
bool OpenMailbox(const std::string &path, sys::InputFile *in) {
    std::string error;
    if (OpenMailboxSource(path, in, &error)) return true;
    Error("cannot open " + Quoted(path) + ": " + error);
    return false;
}

namespace {
// Shows at most five faults, then one closing line: seven faults give five warnings and "further
// faults not shown", while exactly five give no closing line.
void ReportFaults(const Document &doc) {
    const auto &faults = doc.Faults();
    for (size_t i = 0; i < faults.size() && i < 5; ++i) Error("warning: " + faults[i]);
    if (faults.size() > 5) Error("warning: further faults not shown");
}

}  // namespace

// After a scan: says why the result is incomplete, if it is.
bool ScanSucceeded(Document::ScanResult result, const Document &doc, const sys::InputFile &in,
                   const std::string &path, const char *what) {
    ReportFaults(doc);
    switch (result) {
        case Document::ScanResult::Interrupted:
            Error(std::string("interrupted; ") + what + " of " + Quoted(path) + " is incomplete");
            return false;
        case Document::ScanResult::Stopped:
            return false;  // the caller says why
        case Document::ScanResult::Stalled:
            Error(std::string("the filter stopped before the end of ") + Quoted(path) + "; " + what +
                  " is incomplete");
            return false;
        case Document::ScanResult::Complete:
            break;
    }
    // Complete alone does not prove a whole result: read errors are recorded in the input and
    // memory failures in the document, so both are asked about before the final check for a
    // changed mailbox.
    if (in.ReadFailed()) {
        Error("cannot read " + Quoted(path) + ": " + in.ReadErrorText() + "; " + what + " is incomplete");
        return false;
    }
    if (doc.OutOfMemory()) {
        Error(std::string("the filter ran out of memory in ") + Quoted(path) + "; " + what + " is incomplete");
        return false;
    }
    return MailboxUnchanged(in, path, std::string(what) + " is incomplete");
}

// The consequence is the end of the sentence, for example "the listing is incomplete". Prints
// nothing when it returns true.
bool MailboxUnchanged(const sys::InputFile &in, const std::string &path, const std::string &consequence) {
    if (!in.Changed()) return true;
    Error("the mailbox " + Quoted(path) + " changed while it was read; " + consequence);
    return false;
}

namespace {

// ---- list ---------------------------------------------------------------------

int ListCommand(const Options &o) {
    ListFormat format = ListFormat::Plain;
    switch (o.format) {
        case Options::Format::Auto: format = sys::IsTerminal(stdout) ? ListFormat::Table : ListFormat::Plain; break;
        case Options::Format::Table: format = ListFormat::Table; break;
        case Options::Format::Plain: format = ListFormat::Plain; break;
        case Options::Format::Json: format = ListFormat::Json; break;
        case Options::Format::Csv: format = ListFormat::Csv; break;
    }
    // The first nonzero value wins: the option, then sys::ColumnsVariable, then the terminal, then
    // 80.
    int width = o.width;
    if (width == 0) width = sys::ColumnsVariable();
    if (width == 0) width = sys::TerminalColumns(stdout);
    if (width == 0) width = 80;

    Filter filter;
    if (!LoadFilter(o, &filter)) return kExitFailure;
    StdOut out;
    // One writer serves all mailboxes. It is declared after out, which it writes to, so it is
    // destroyed first.
    auto writer = MakeListWriter(format, out, width, o.utc, sys::IsTerminal(stdout));
    int status = kExitOk;
    int total = static_cast<int>(o.operands.size());
    uint64_t counted = 0;
    for (int i = 0; i < total; ++i) {
        const std::string &path = o.operands[static_cast<size_t>(i)];
        sys::InputFile in;
        if (!OpenMailbox(path, &in)) {
            status = kExitFailure;
            continue;
        }
        // What the host reads of the mailbox itself: whole separator dates
        // and the warnings.
        MailboxPeek peek;
        peek.Attach(&in);
        if (!o.quiet) {
            std::string warning = StartWarning(peek, path);
            if (!warning.empty()) Error("warning: " + warning);
        }
        // With --count there is no writer; the rows still go through picked, which does the
        // counting.
        ListWriter *shown = o.count ? nullptr : writer.get();
        if (shown) shown->BeginMailbox(path, in.Size(), i, total);
        ListRows picked(o, shown, &peek);
        // The look-alike lines are found in the bytes the filter reads, as
        // it reads them: the mailbox is read once.
        std::unique_ptr<LookAlikeScan> lookAlikes;
        // Null with --quiet, so every use of lookAlikes->Finish below sits behind a test of
        // o.quiet.
        if (!o.quiet) lookAlikes = std::make_unique<LookAlikeScan>(peek);
        if (!o.index.empty()) {
            // The rows kept from the last listing, and only what was
            // appended read (index.h).
            if (!ParallelUsable(path, in)) {
                // BeginMailbox has already run, so each early way out must call EndMailbox to
                // close what it began. The flush then puts that text ahead of the error when both
                // streams share a terminal.
                if (shown) shown->EndMailbox();
                out.Flush();
                Error("cannot keep an index of " + Quoted(path) + ": it is not a plain file (standard input or gzip)");
                status = kExitFailure;
                continue;
            }
            IndexedScan scan(filter, path, in, peek, o.index);
            std::string error;
            if (!scan.Open(&error)) {
                if (shown) shown->EndMailbox();
                out.Flush();
                Error(Quoted(path) + ": " + error);
                status = kExitFailure;
                continue;
            }
            // Returning true from the callback asks the scan to stop; it does so once standard
            // output has failed.
            Document::ScanResult result = scan.Scan(
                [&](const MessageRow &row) {
                    picked.PreparedRow(row);
                    return out.Failed();
                },
                lookAlikes.get());
            // Finish comes before EndMailbox, so anything it still passes to the writer falls
            // inside this mailbox, and before Selected is read for the count.
            picked.Finish();
            if (shown) shown->EndMailbox();
            if (o.count) {
                counted += picked.Selected();
                out.Put(std::to_string(picked.Selected()) + "\n");
            }
            // Has to come before ScanSucceeded, which says nothing about a Stopped scan: when the
            // stop was caused by a failed write, Report supplies the missing message.
            if (!out.Flush()) return out.Report();
            // Only the presence of the variable matters; its value is not looked at.
            if (std::getenv("MBOXHOST_READ_REPORT") != nullptr) Error(IndexReadReport(scan, in, path));
            if (!ScanSucceeded(result, scan.Doc(), in, path, "the listing")) {
                if (result == Document::ScanResult::Interrupted) return kExitInterrupted;
                status = kExitFailure;
                continue;
            }
            if (!o.quiet)
                for (const std::string &w : lookAlikes->Finish(path)) Error("warning: " + w);
            std::string why;
            // Reached only after a complete scan of an unchanged mailbox, because the branch above
            // leaves first. A partial listing is therefore not saved as an index. If saving fails,
            // the rows are already shown, but the exit status is still 1.
            if (!scan.Save(&why)) {
                Error("cannot write the index " + Quoted(o.index) + ": " + why);
                status = kExitFailure;
            }
            continue;
        }
        // An input that cannot be read in ranges falls through to the single pass below, without a
        // message.
        if (o.threads > 1 && ParallelUsable(path, in)) {
            // The same rows and warnings from ranges scanned side by side.
            ParallelSettings settings;
            settings.threads = o.threads;
            // A result of 0 leaves the default range size in place.
            if (int64_t bytes = RangeBytesFromEnvironment()) settings.rangeBytes = bytes;
            ParallelScan scan(filter, path, in.Size(), settings);
            ParallelScan::Result result = scan.Run(
                [&](const MessageRow &row) {
                    picked.Row(row);
                    return out.Failed();
                },
                lookAlikes.get());
            picked.Finish();
            if (shown) shown->EndMailbox();
            if (o.count) {
                counted += picked.Selected();
                out.Put(std::to_string(picked.Selected()) + (total > 1 ? "\t" + text::Printable(path) : "") + "\n");
            }
            if (!out.Flush()) return out.Report();
            for (size_t k = 0; k < scan.Faults().size() && k < 5; ++k) Error("warning: " + scan.Faults()[k]);
            bool ok = false;
            // Does for a parallel scan what ScanSucceeded does for a Document. ok becomes true
            // only for a complete scan of an unchanged mailbox, and only then are the look-alike
            // warnings printed.
            switch (result) {
                case ParallelScan::Result::Interrupted:
                    Error("interrupted; the listing of " + Quoted(path) + " is incomplete");
                    return kExitInterrupted;
                case ParallelScan::Result::Stopped: break;
                case ParallelScan::Result::Stalled:
                    Error("the filter stopped before the end of " + Quoted(path) + "; the listing is incomplete");
                    break;
                case ParallelScan::Result::Failed:
                    Error("cannot read " + Quoted(path) + ": " + scan.Error() + "; the listing is incomplete");
                    break;
                case ParallelScan::Result::Complete: ok = MailboxUnchanged(in, path, "the listing is incomplete"); break;
            }
            if (!ok) {
                status = kExitFailure;
            } else if (!o.quiet) {
                for (const std::string &w : lookAlikes->Finish(path)) Error("warning: " + w);
            }
            continue;
        }
        // Set before the Document is opened, so that bytes read during Open are observed as well.
        in.observer = lookAlikes.get();
        RowBuilder rows([&](const MessageRow &row) {
            // The scan is told of a message start before the row is handed on. A negative offset
            // gives no position to report, so it is skipped.
            if (lookAlikes && row.offset >= 0) lookAlikes->MessageStart(row.offset, row.number);
            picked.Row(row);
        });
        Document doc(filter, in, rows);
        std::string error;
        if (!doc.Open(&error)) {
            if (shown) shown->EndMailbox();
            out.Flush();
            Error(Quoted(path) + ": " + error);
            status = kExitFailure;
            continue;
        }
        // Rows scrolling on the terminal would tear a progress line apart.
        ScanProgress progress(format != ListFormat::Table && sys::IsTerminal(stderr) && !sys::IsTerminal(stdout), in);
        // Called during the scan for two purposes: to redraw the progress line and to stop once
        // output has failed.
        Document::ScanResult result = doc.Scan([&] {
            progress.Update(doc.Rows());
            return out.Failed();
        });
        // The progress line is removed before any warning or error is written to the same
        // terminal.
        progress.Clear();
        in.observer = nullptr;
        picked.Finish();
        if (shown) shown->EndMailbox();
        if (o.count) {
            counted += picked.Selected();
            out.Put(std::to_string(picked.Selected()) + (total > 1 ? "\t" + text::Printable(path) : "") + "\n");
        }
        // Once standard output has failed, the rest could not be shown.
        if (!out.Flush()) return out.Report();
        if (!ScanSucceeded(result, doc, in, path, "the listing")) {
            if (result == Document::ScanResult::Interrupted) return kExitInterrupted;
            status = kExitFailure;
        } else if (!o.quiet) {
            for (const std::string &w : lookAlikes->Finish(path)) Error("warning: " + w);
        }
    }
    // The sum includes the rows of a mailbox whose scan was cut short, while one that could not be
    // opened adds nothing. Counts of 12 and 30 end with "42", a tab and "total".
    if (o.count && total > 1) out.Put(std::to_string(counted) + "\ttotal\n");
    if (!out.Flush()) return out.Report();
    return status;
}

// ---- trace ----------------------------------------------------------------------

int TraceCommand(const Options &o) {
    const std::string &path = o.operands[0];
    sys::InputFile in;
    if (!OpenMailbox(path, &in)) return kExitFailure;
    Filter filter;
    if (!LoadFilter(o, &filter)) return kExitFailure;
    StdOut out;
    Tracer tracer([&](const std::string &line) { out.Put(line + "\n"); });
    if (o.io) in.log = [&](const std::string &line) { out.Put(line + "\n"); };
    Document doc(filter, in, tracer);
    // The address exists only once doc is constructed, and the tracer must know it before Open
    // starts the filter.
    tracer.ExpectUser1(reinterpret_cast<uintptr_t>(&doc));
    std::string error;
    bool opened = doc.Open(&error);
    Document::ScanResult result =
        opened ? doc.Scan([&] { return out.Failed(); }) : Document::ScanResult::Complete;
    if (!out.Flush()) return out.Report();
    if (!opened) {
        Error(Quoted(path) + ": " + error);
        return kExitFailure;
    }
    if (!ScanSucceeded(result, doc, in, path, "the trace")) return kExitFailure;
    return kExitOk;
}

// ---- info -----------------------------------------------------------------------

int InfoCommand(const Options &o) {
    Filter filter;
    if (!LoadFilter(o, &filter)) return kExitFailure;
    StdOut out;
    out.Put("filter    " + filter.Path() + "\n");
    out.Put("hostutil  " + filter.HostUtilPath() + "\n");
    for (uint16_t id = MBOX_INFO_FIRST; id <= MBOX_INFO_LAST; ++id) {
        // Cleared for each id, so bytes the filter does not fill read as zero.
        unsigned char answer[32] = {};
        uint32_t given = filter.Entries().getInfo(answer, id);
        // Eight bytes hold the widest case: five digits of a 16-bit id, two spaces and the
        // terminator.
        char label[8];
        std::snprintf(label, sizeof label, "%2u  ", static_cast<unsigned>(id));
        std::string line = label;
        if (given == 0) {
            out.Put(line + "(no answer)\n");
            continue;
        }
        if (id == MBOX_INFO_BUILD_DATE || id == MBOX_INFO_BUILD_TIME) {
            size_t width = id == MBOX_INFO_BUILD_DATE ? 12 : 9;
            // strnlen bounds the text at width bytes, so an answer without a terminator is not
            // read further.
            std::string value(reinterpret_cast<const char *>(answer), strnlen(reinterpret_cast<const char *>(answer), width));
            line += text::Printable(value) + (id == MBOX_INFO_BUILD_DATE ? "  build date" : "  build time");
        } else if (id == 12 || id == 13) {
            uint32_t v;
            std::memcpy(&v, answer, sizeof v);
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08x", v);
            line += std::to_string(v) + "  " + hex;
        } else {
            uint16_t v;
            std::memcpy(&v, answer, sizeof v);
            line += std::to_string(v);
            if (id == MBOX_INFO_FILE_TYPE) line += "  file type";
        }
        out.Put(line + "\n");
    }
    if (!out.Flush()) return out.Report();
    return kExitOk;
}

}  // namespace

namespace {

int RunCommand(const std::vector<std::string> &args) {
    // Drops the program name; the test for an empty list keeps the iterator from moving past the
    // end.
    std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    ParseResult parsed = ParseArguments(rest, &sys::ExpandWildcards);
    if (!parsed.ok) {
        Error(parsed.error + " (see 'mboxhost --help')");
        return kExitUsage;
    }
    const Options &o = parsed.options;
    // Set before any command can open a mailbox; 0 selects the default limit.
    SetGzipExpandLimit(o.maxExpand);
    // Standard output goes out in 64 KB pieces gathered by the program (the
    // listing's writer and sys::OutputFile), not by the C library.
    if (o.version && !o.help) {
        sys::WriteText(stdout, VersionText());
        return kExitOk;
    }
    if (o.help) {
        std::string help = o.command.empty() ? ProgramHelp() : CommandHelp(o.command);
        return sys::WriteText(stdout, help) && std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
    }
    if (o.command == "list") return ListCommand(o);
    if (o.command == "extract") return ExtractCommand(o);
    if (o.command == "split") return SplitCommand(o);
    if (o.command == "trace") return TraceCommand(o);
    if (o.command == "info") return InfoCommand(o);
    Error("unknown command '" + o.command + "'");
    return kExitUsage;
}

}  // namespace

// The exit status of the program. Only kExitFailure is changed after an interruption: a 1 becomes
// 130, while a success or a usage error keeps its own status. Both caught exceptions end in
// kExitFailure, after unwinding has destroyed the objects of the command.
int RunProgram(const std::vector<std::string> &args) {
    // A refused allocation anywhere ends the program with one line, and
    // the temporary files go with the objects that own them.
    sys::PrepareStandardStreams();
    try {
        int status = RunCommand(args);
        // Whatever failed after a Ctrl-C (a copy of standard input or a
        // decompression cut short, say) failed because of it.
        return status == kExitFailure && sys::Interrupted() ? kExitInterrupted : status;
    } catch (const std::bad_alloc &) {
        Error("out of memory");
    } catch (const std::length_error &) {
        Error("out of memory (a value too long to be held)");
    }
    return kExitFailure;
}

}  // namespace host
