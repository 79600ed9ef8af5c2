// The commands of mboxhost.  Each one reports a failure as one line on
// standard error and never lets output that was cut short pass for
// complete: a listing that stopped early says so and exits 1, and an
// extracted message reaches its file only when the whole copy succeeded.
#include "app.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "filter.h"
#include "listing.h"
#include "sinks.h"
#include "sys.h"
#include "text.h"

namespace host {

namespace {

void Error(const std::string &message) { sys::WriteText(stderr, "mboxhost: " + text::Printable(message) + "\n"); }

std::string Quoted(const std::string &path) { return "'" + path + "'"; }

// Standard output, written in large pieces; the first failed write is kept,
// and nothing is written after it.
class StdOut : public TextOut {
public:
    StdOut() { sys::SetBinaryMode(stdout); }
    void Put(const std::string &text) override {
        if (failed_) return;
        buffer_ += text;
        if (buffer_.size() >= 64 * 1024) Flush();
    }
    bool Flush() {
        if (!failed_ && (!sys::WriteText(stdout, buffer_) || std::fflush(stdout) != 0)) {
            failed_ = true;
            error_ = errno;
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
    int error_ = 0;
};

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

bool OpenMailbox(const std::string &path, sys::InputFile *in) {
    std::string error;
    if (in->Open(path, &error)) return true;
    Error("cannot open " + Quoted(path) + ": " + error);
    return false;
}

void ReportFaults(const Document &doc) {
    const auto &faults = doc.Faults();
    for (size_t i = 0; i < faults.size() && i < 5; ++i) Error("warning: " + faults[i]);
    if (faults.size() > 5) Error("warning: further faults not shown");
}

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
    if (in.ReadFailed()) {
        Error("cannot read " + Quoted(path) + ": " + in.ReadErrorText() + "; " + what + " is incomplete");
        return false;
    }
    if (doc.OutOfMemory()) {
        Error(std::string("the filter ran out of memory in ") + Quoted(path) + "; " + what + " is incomplete");
        return false;
    }
    return true;
}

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
    int width = o.width;
    if (width == 0) width = sys::TerminalColumns(stdout);
    if (width == 0) width = 80;

    Filter filter;
    if (!LoadFilter(o, &filter)) return kExitFailure;
    StdOut out;
    auto writer = MakeListWriter(format, out, width);
    int status = kExitOk;
    int total = static_cast<int>(o.operands.size());
    for (int i = 0; i < total; ++i) {
        const std::string &path = o.operands[static_cast<size_t>(i)];
        sys::InputFile in;
        if (!OpenMailbox(path, &in)) {
            status = kExitFailure;
            continue;
        }
        writer->BeginMailbox(path, in.Size(), i, total);
        RowBuilder rows([&](const MessageRow &row) { writer->Row(row); });
        Document doc(filter, in, rows);
        std::string error;
        if (!doc.Open(&error)) {
            writer->EndMailbox();
            out.Flush();
            Error(Quoted(path) + ": " + error);
            status = kExitFailure;
            continue;
        }
        Document::ScanResult result = doc.Scan([&] { return out.Failed(); });
        writer->EndMailbox();
        // Once standard output has failed, the rest could not be shown.
        if (!out.Flush()) return out.Report();
        if (!ScanSucceeded(result, doc, in, path, "the listing")) {
            if (result == Document::ScanResult::Interrupted) return kExitInterrupted;
            status = kExitFailure;
        }
    }
    if (!out.Flush()) return out.Report();
    return status;
}

// ---- extract --------------------------------------------------------------------

// What extraction needs to know of the scan: how many messages there are,
// and whether one starts at the offset asked for.
class IndexSink : public OutputSink {
public:
    explicit IndexSink(int64_t wanted) : wanted_(wanted) {}
    uint32_t OnCall(const OutputCall &call) override {
        if (call.id == MBOX_RTN_MARK && call.wordCount == 4 && call.words[0] == MBOX_MARK_LENGTH &&
            MarkOffset(call.words) == wanted_)
            found_ = true;
        if (call.id == MBOX_RTN_END && call.args[0] == MBOX_END_ROW) ++messages_;
        return 0;
    }
    uint64_t Messages() const { return messages_; }
    bool Found() const { return found_; }

private:
    int64_t wanted_;
    uint64_t messages_ = 0;
    bool found_ = false;
};

// The writer record handed to the filter: every line it copies goes here.
struct MessageWriter {
    HostIO io;  // first member: the filter sees only this
    sys::OutputFile *out;

    static int32_t MBOX_CALL Write(HostIO *io, const void *data, uint32_t length, uint32_t *count) {
        auto *self = reinterpret_cast<MessageWriter *>(io);
        bool ok = self->out->Write(data, length);
        *count = ok ? length : 0;
        return ok ? 0 : -1;
    }
    // The filter only writes through this record; anything else is refused.
    static int32_t MBOX_CALL Read(HostIO *, void *, uint32_t, uint32_t *count) {
        *count = 0;
        return -1;
    }
    static int32_t MBOX_CALL Seek(HostIO *, uint32_t, int32_t) { return -1; }
    static int32_t MBOX_CALL Tell(HostIO *, uint32_t *) { return -1; }
    static int32_t MBOX_CALL GetInfo(HostIO *, uint32_t, void *) { return -1; }
    static int32_t MBOX_CALL Seek64(HostIO *, uint32_t, int64_t) { return -1; }
    static int32_t MBOX_CALL Tell64(HostIO *, int64_t *) { return -1; }

    explicit MessageWriter(sys::OutputFile *o) : out(o) {
        std::memset(&io, 0, sizeof io);
        io.read = &Read;
        io.write = &Write;
        io.seek = &Seek;
        io.tell = &Tell;
        io.getInfo = &GetInfo;
        io.seek64 = &Seek64;
        io.tell64 = &Tell64;
    }
};

struct ProgressBar {
    bool show = false;
    long last = -1;

    void Draw(uint32_t percent) {
        if (!show) return;
        long p = percent > 100 ? 100 : static_cast<long>(percent);
        if (p == last) return;
        last = p;
        constexpr int kCells = 30;
        int filled = static_cast<int>(p * kCells / 100);
        std::string bar = "\r[" + std::string(static_cast<size_t>(filled), '#') +
                          std::string(static_cast<size_t>(kCells - filled), ' ') + "] " + std::to_string(p) + "%";
        sys::WriteText(stderr, bar);
    }
    void Clear() {
        if (show && last >= 0) sys::WriteText(stderr, "\r" + std::string(40, ' ') + "\r");
    }

    static uint32_t MBOX_CALL OnProgress(uintptr_t arg, uint32_t percent) {
        auto *bar = reinterpret_cast<ProgressBar *>(arg);
        bar->Draw(percent);
        // A nonzero answer stops the copy after the line just written.
        return sys::Interrupted() ? 1 : 0;
    }
};

int ExtractCommand(const Options &o) {
    const std::string &path = o.operands[0];
    const std::string what = o.byOffset ? "the message at offset " + std::to_string(o.offset)
                                        : "message " + std::to_string(o.number);
    sys::InputFile in;
    if (!OpenMailbox(path, &in)) return kExitFailure;

    // The target is checked and its temporary file made before the scan,
    // so that a file that cannot be written fails at once.
    sys::OutputFile out;
    std::string error;
    bool toFile = !o.output.empty();
    if (toFile) {
        sys::PathKind kind = sys::KindOf(o.output);
        if (kind == sys::PathKind::Directory) {
            Error("cannot write " + Quoted(o.output) + ": it is a directory");
            return kExitFailure;
        }
        if (kind == sys::PathKind::Other) {
            Error("cannot write " + Quoted(o.output) + ": not a regular file (leave out -o to write to standard output)");
            return kExitFailure;
        }
        if (sys::SameFile(o.output, path)) {
            Error("cannot write " + Quoted(o.output) + ": it is the mailbox itself");
            return kExitFailure;
        }
        if (!out.OpenBeside(o.output, &error)) {
            Error("cannot write " + Quoted(o.output) + ": " + error);
            return kExitFailure;
        }
    } else {
        out.OpenStdout(&error);
    }
    sys::InstallInterruptHandler();

    Filter filter;
    if (!LoadFilter(o, &filter)) return kExitFailure;
    IndexSink index(o.byOffset ? o.offset : -1);
    Document doc(filter, in, index);
    if (!doc.Open(&error)) {
        Error(Quoted(path) + ": " + error);
        return kExitFailure;
    }
    Document::ScanResult scanned = doc.Scan();
    if (!ScanSucceeded(scanned, doc, in, path, "the scan")) {
        if (scanned == Document::ScanResult::Interrupted) return kExitInterrupted;
        return kExitFailure;
    }
    if (!o.byOffset && o.number >= index.Messages()) {
        uint64_t n = index.Messages();
        Error("no message " + std::to_string(o.number) + " in " + Quoted(path) + " (" +
              (n == 0 ? std::string("it holds no messages") :
               n == 1 ? std::string("it holds 1 message, number 0")
                      : "it holds " + std::to_string(n) + " messages, numbered 0 to " + std::to_string(n - 1)) +
              ")");
        return kExitFailure;
    }
    if (o.byOffset && !index.Found()) {
        Error("no message of " + Quoted(path) + " starts at offset " + std::to_string(o.offset) +
              " (list shows the start offsets)");
        return kExitFailure;
    }

    SpecialRequest request;
    std::memset(&request, 0, sizeof request);
    MessageWriter writer(&out);
    request.writer = &writer.io;
    if (o.byOffset) {
        request.flags = MBOX_SPECIAL_FLAG_OFFSET;
        request.startOffsetHigh = static_cast<uint32_t>(static_cast<uint64_t>(o.offset) >> 32);
        request.startOffsetLow = static_cast<uint32_t>(static_cast<uint64_t>(o.offset));
    } else {
        request.messageNumber = static_cast<uint32_t>(o.number);
    }
    ProgressBar bar;
    // On a terminal that also shows the message, a bar would get in its way.
    bar.show = sys::IsTerminal(stderr) && (toFile || !sys::IsTerminal(stdout));
    uint16_t status = 0;
    uint16_t result = doc.Extract(&request, &ProgressBar::OnProgress, reinterpret_cast<uintptr_t>(&bar), &status);
    bar.Clear();

    const std::string where = toFile ? Quoted(o.output) : std::string("standard output");
    if (sys::Interrupted()) {
        out.Discard();
        Error(toFile ? "interrupted; " + where + " was not written"
                     : "interrupted; the copy of " + what + " on standard output is incomplete");
        return kExitInterrupted;
    }
    switch (result) {
        case MBOX_STATUS_OK:
            break;
        case MBOX_STATUS_NO_SUCH_MESSAGE:
            Error("no " + what + " in " + Quoted(path));
            return kExitFailure;
        case MBOX_SPECIAL_SHORT_WRITE:
            if (!out.ClosedPipe()) Error("cannot write " + where + ": " + out.ErrorText());
            return kExitFailure;
        case MBOX_SPECIAL_READ_FAILED:
            Error("the filter could not read " + what + " of " + Quoted(path) + " (out of memory)");
            return kExitFailure;
        case MBOX_SPECIAL_NO_REQUEST:
            Error("the filter did not receive the extraction request");
            return kExitFailure;
        default:
            Error("the copy of " + what + " stopped early (the filter answered " + std::to_string(result) + ")");
            return kExitFailure;
    }
    if (in.ReadFailed()) {
        Error("cannot read " + Quoted(path) + ": " + in.ReadErrorText());
        return kExitFailure;
    }
    if (!out.Commit(&error)) {
        if (!out.ClosedPipe()) Error("cannot write " + where + ": " + error);
        return kExitFailure;
    }
    return kExitOk;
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
        unsigned char answer[32] = {};
        uint32_t given = filter.Entries().getInfo(answer, id);
        char label[8];
        std::snprintf(label, sizeof label, "%2u  ", static_cast<unsigned>(id));
        std::string line = label;
        if (given == 0) {
            out.Put(line + "(no answer)\n");
            continue;
        }
        if (id == MBOX_INFO_BUILD_DATE || id == MBOX_INFO_BUILD_TIME) {
            size_t width = id == MBOX_INFO_BUILD_DATE ? 12 : 9;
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

int RunProgram(const std::vector<std::string> &args) {
    std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    ParseResult parsed = ParseArguments(rest);
    if (!parsed.ok) {
        Error(parsed.error + " (see 'mboxhost --help')");
        return kExitUsage;
    }
    const Options &o = parsed.options;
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
    if (o.command == "trace") return TraceCommand(o);
    if (o.command == "info") return InfoCommand(o);
    Error("unknown command '" + o.command + "'");
    return kExitUsage;
}

}  // namespace host
