// The commands of mboxhost.  Every command runs over libmboxhost's C
// interface alone (mboxhost.h): the program parses, formats and prints;
// list, trace and info are here, extract and split in files of their own.
// Each command reports a failure as one line on standard error and never
// lets output that was cut short pass for complete: a listing that
// stopped early says so and exits 1, and an extracted message reaches its
// file only when the whole copy succeeded.
//
// What is easy to get wrong: libmboxhost is a library of its own, with its
// own copy of the host's state, so Ctrl-C reaches it only through the
// program's answers to its callbacks (row, progress, line), which return
// nonzero once the program's handler saw the signal.
#include "cli/app.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "mboxfilter/mboxhost.h"
#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/library.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "formats/list_writers.h"
#include "system/sys.h"
#include "text/text.h"

namespace host {

namespace {

// Standard output, written in large pieces; the first failed write is kept,
// and nothing is written after it.
class StdOut : public TextOut {
public:
    StdOut() : terminal_(sys::IsTerminal(stdout)) {
        sys::SetBinaryMode(stdout);
        buffer_.resize(kFlushAt + 4096);
    }
    void Put(const std::string &text) override { Put(text.data(), text.size()); }
    // A row is a copy into room made once (the string's append, a library
    // call that checks and may grow, cost more than the copy on small
    // rows); the block goes out at the same points as ever, once it holds
    // 64 KB.
    void Put(const char *data, size_t size) override {
        if (failed_ || size == 0) return;
        if (size > buffer_.size() - used_) buffer_.resize(used_ + size);  // a piece past the room
        std::memcpy(&buffer_[used_], data, size);
        used_ += size;
        if (used_ >= kFlushAt) Flush();
    }
    bool Flush() {
        if (!failed_ && (!Write() || std::fflush(stdout) != 0)) {
            failed_ = true;
            error_ = sys::WriteErrno();
            closedPipe_ = sys::WriteHitClosedPipe();
        }
        used_ = 0;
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
    bool Write() {
        return terminal_ ? sys::WriteText(stdout, buffer_.substr(0, used_)) : sys::WriteBytes(stdout, buffer_.data(), used_);
    }
    static constexpr size_t kFlushAt = 64 * 1024;
    bool terminal_;  // a console receives UTF-16 (WriteText)
    std::string buffer_;  // its first used_ bytes wait to be written
    size_t used_ = 0;
    bool failed_ = false;
    bool closedPipe_ = false;
    int error_ = 0;
};

}  // namespace

namespace {

// ---- list ---------------------------------------------------------------------

// One mailbox's listing in progress: where its rows go and how many.
struct Listing {
    ListWriter *shown = nullptr;  // null with --count
    StdOut *out = nullptr;
    ScanProgress *progress = nullptr;
    uint64_t rows = 0;
};

int MBOX_CALL ListRow(void *arg, const mboxhost_row *row) {
    Listing &l = *static_cast<Listing *>(arg);
    ++l.rows;
    if (l.shown != nullptr) l.shown->Row(*row);
    // Once standard output has failed, the rest could not be shown.
    return l.out->Failed() || sys::Interrupted() ? 1 : 0;
}

int MBOX_CALL ListProgress(void *arg, uint64_t done, uint64_t total) {
    Listing &l = *static_cast<Listing *>(arg);
    if (l.progress != nullptr && total > 0) l.progress->Update(done, total, l.rows);
    return l.out->Failed() || sys::Interrupted() ? 1 : 0;
}

int ListSort(Options::Sort sort) {
    switch (sort) {
        case Options::Sort::Date: return MBOXHOST_SORT_DATE;
        case Options::Sort::From: return MBOXHOST_SORT_FROM;
        case Options::Sort::Subject: return MBOXHOST_SORT_SUBJECT;
        case Options::Sort::None: break;
    }
    return MBOXHOST_SORT_NONE;
}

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
    if (width == 0) width = sys::ColumnsVariable();
    if (width == 0) width = sys::TerminalColumns(stdout);
    if (width == 0) width = 80;

    std::string filterPath = FilterPath(o);
    if (filterPath.empty()) return kExitFailure;
    StdOut out;
    ListExtras extras;
    extras.size = o.size;
    extras.fields = o.fields;
    auto writer = MakeListWriter(format, out, width, o.utc, sys::IsTerminal(stdout), extras);

    // The command line as libmboxhost's records: the headers shown, the
    // selection, the sort.
    std::vector<const char *> fields;
    for (const std::string &f : o.fields) fields.push_back(f.c_str());
    fields.push_back(nullptr);
    SelectionRecord chosen;
    FillSelection(o, &chosen);
    mboxhost_selection &selection = chosen.record;
    auto text = [](const std::string &s) { return s.empty() ? nullptr : s.c_str(); };
    selection.grep = text(o.grep);
    selection.sort = ListSort(o.sort);

    Listing listing;
    listing.out = &out;
    mboxhost_options options;
    BaseOptions(o, filterPath, &options);
    options.fields = fields.data();
    options.callback_arg = &listing;
    options.on_warning = &SayWarning;
    options.on_progress = &ListProgress;
    // The filter's faults are shown even with --quiet.
    options.quiet = o.quiet ? MBOXHOST_WARN_START | MBOXHOST_WARN_LOOKS | MBOXHOST_WARN_FIELDS : 0;
    options.threads = static_cast<uint32_t>(o.threads);
    options.index_path = text(o.index);
    options.selection = &selection;
    // Only --size shows where a message ends.
    if (!o.size) options.row_flags = MBOXHOST_ROW_NO_BOUNDS;

    int status = kExitOk;
    int total = static_cast<int>(o.operands.size());
    uint64_t counted = 0;
    for (int i = 0; i < total; ++i) {
        const std::string &path = o.operands[static_cast<size_t>(i)];
        if (StandardInputClosed(path)) {
            status = kExitFailure;
            continue;
        }
        Handle h;
        int opened = mboxhost_open(path.c_str(), &options, &h.box);
        if (opened == MBOXHOST_ERR_FILTER || opened == MBOXHOST_ERR_MEMORY || h.box == nullptr) {
            // Without the filter no mailbox can be listed.
            Error(h.ErrorText());
            return kExitFailure;
        }
        if (opened != MBOXHOST_OK) {
            Error(OpenFailure(path, h.ErrorText()));
            status = kExitFailure;
            continue;
        }
        ListWriter *shown = o.count ? nullptr : writer.get();
        if (shown) shown->BeginMailbox(path, mboxhost_size(h.box), i, total);
        // Rows scrolling on the terminal would tear a progress line apart;
        // a scan in ranges or from an index shows none.
        bool inRanges = o.threads > 1 && o.grep.empty() && path != "-";
        ScanProgress progress(format != ListFormat::Table && sys::IsTerminal(stderr) && !sys::IsTerminal(stdout) &&
                                  o.index.empty() && !inRanges);
        listing.shown = shown;
        listing.progress = &progress;
        listing.rows = 0;
        int scanned = mboxhost_scan(h.box, &ListRow, &listing);
        progress.Clear();
        listing.progress = nullptr;
        std::string message = h.ErrorText();
        if (shown) shown->EndMailbox();
        // A scan that was cut short still says how many it took; one that
        // never began (the filter could not start on the mailbox, the index
        // could not be read) says nothing.
        if (o.count && (scanned == MBOXHOST_OK || scanned == MBOXHOST_ERR_CANCELLED || CutShort(message))) {
            counted += listing.rows;
            out.Put(std::to_string(listing.rows) + (total > 1 ? "\t" + text::Printable(path) : "") + "\n");
        }
        if (!out.Flush()) return out.Report();
        if (scanned == MBOXHOST_OK) continue;
        if (scanned == MBOXHOST_ERR_CANCELLED && sys::Interrupted()) {
            Error("interrupted; the listing of " + Quoted(path) + " is incomplete");
            return kExitInterrupted;
        }
        Error(Reworded(message, "the listing"));
        status = kExitFailure;
    }
    if (o.count && total > 1) out.Put(std::to_string(counted) + "\ttotal\n");
    if (!out.Flush()) return out.Report();
    return status;
}

// ---- trace ----------------------------------------------------------------------

int MBOX_CALL TraceLine(void *arg, const char *line, size_t length) {
    StdOut &out = *static_cast<StdOut *>(arg);
    out.Put(line, length);
    out.Put("\n", 1);
    return out.Failed() || sys::Interrupted() ? 1 : 0;
}

int MBOX_CALL StopOnInterrupt(void *, uint64_t, uint64_t) { return sys::Interrupted() ? 1 : 0; }

int TraceCommand(const Options &o) {
    const std::string &path = o.operands[0];
    std::string filterPath = FilterPath(o);
    if (filterPath.empty()) return kExitFailure;
    mboxhost_options options;
    BaseOptions(o, filterPath, &options);
    options.on_warning = &SayWarning;
    options.on_progress = &StopOnInterrupt;
    // The trace shows the filter's faults, and nothing of the mailbox.
    options.quiet = MBOXHOST_WARN_START | MBOXHOST_WARN_LOOKS | MBOXHOST_WARN_FIELDS;
    if (StandardInputClosed(path)) return kExitFailure;
    Handle h;
    if (mboxhost_open(path.c_str(), &options, &h.box) != MBOXHOST_OK) {
        Error(OpenFailure(path, h.ErrorText()));
        return kExitFailure;
    }
    StdOut out;
    int traced = mboxhost_trace(h.box, o.io ? MBOXHOST_TRACE_IO : 0u, &TraceLine, &out);
    if (!out.Flush()) return out.Report();
    if (traced == MBOXHOST_OK) return kExitOk;
    if (traced == MBOXHOST_ERR_CANCELLED && sys::Interrupted())
        Error("interrupted; the trace of " + Quoted(path) + " is incomplete");
    else
        Error(Reworded(h.ErrorText(), "the trace"));
    return kExitFailure;
}

// ---- info -----------------------------------------------------------------------

int InfoCommand(const Options &o) {
    std::string filterPath = FilterPath(o);
    if (filterPath.empty()) return kExitFailure;
    mboxhost_options options;
    BaseOptions(o, filterPath, &options);
    Handle h;
    mboxhost_info info;
    std::memset(&info, 0, sizeof info);
    info.struct_size = sizeof info;
    if (mboxhost_open_filter(&options, &h.box) != MBOXHOST_OK || mboxhost_info_get(h.box, &info) != MBOXHOST_OK) {
        Error(h.ErrorText());
        return kExitFailure;
    }
    StdOut out;
    out.Put(std::string("filter    ") + info.filter_path + "\n");
    out.Put(std::string("hostutil  ") + info.hostutil_path + "\n");
    for (uint32_t id = 1; id <= info.count; ++id) {
        const mboxhost_info_value &value = info.values[id - 1];
        char label[8];
        std::snprintf(label, sizeof label, "%2u  ", static_cast<unsigned>(id));
        std::string line = label;
        if (value.answered == 0) {
            out.Put(line + "(no answer)\n");
            continue;
        }
        const char *bytes = reinterpret_cast<const char *>(value.bytes);
        if (id == MBOX_INFO_BUILD_DATE || id == MBOX_INFO_BUILD_TIME) {
            size_t width = id == MBOX_INFO_BUILD_DATE ? 12 : 9;
            std::string v(bytes, strnlen(bytes, width));
            line += text::Printable(v) + (id == MBOX_INFO_BUILD_DATE ? "  build date" : "  build time");
        } else if (id == 12 || id == 13) {
            uint32_t v;
            std::memcpy(&v, value.bytes, sizeof v);
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08x", v);
            line += std::to_string(v) + "  " + hex;
        } else {
            uint16_t v;
            std::memcpy(&v, value.bytes, sizeof v);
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
    std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    ParseResult parsed = ParseArguments(rest, &sys::ExpandWildcards);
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
    // Ctrl-C ends a listing, a trace or a copy with a line that says what
    // was cut short.
    if (o.command == "list" || o.command == "trace" || o.command == "extract" || o.command == "split")
        sys::InstallInterruptHandler();
    // A second Ctrl-C ends the program at once: libmboxhost's copy of
    // standard input or a gzip file goes with the program's own.
    sys::AlsoBeforeEnding([] { mboxhost_remove_temporaries(); });
    if (o.command == "list") return ListCommand(o);
    if (o.command == "extract") return ExtractCommand(o);
    if (o.command == "split") return SplitCommand(o);
    if (o.command == "trace") return TraceCommand(o);
    if (o.command == "info") return InfoCommand(o);
    Error("unknown command '" + o.command + "'");
    return kExitUsage;
}

}  // namespace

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
