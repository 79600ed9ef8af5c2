// The handle behind mboxhost_mailbox: what one open mailbox keeps between
// calls (the loaded filter, the input, the last scan's document and rows,
// the scan in progress).  Its member functions live in the file of their
// part of the interface: opening and scanning (mboxhost.cpp), copies
// (copy.cpp), the filter's own calls and values (filter_calls.cpp); the
// split (split.cpp) makes a scan of its own.
//
// What is easy to get wrong: nothing here may outlive the handle or be
// shared with another one; threads each use their own handle.
#ifndef MBOXHOST_LIB_HANDLE_H
#define MBOXHOST_LIB_HANDLE_H

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "mboxfilter/mboxhost.h"
#include "mail/dates.h"
#include "mail/grep.h"
#include "loaded/loaded_filter.h"
#include "loaded/sinks.h"
#include "mail/checks.h"
#include "mail/header_fields.h"
#include "mail/select.h"
#include "system/sys.h"
#include "jobs/index.h"
#include "jobs/copysource.h"

namespace host {
struct CopyFailure;
}

namespace host::lib {

// A failure of the copy path (jobs/copy.h) as the handle's status and
// line; cancelled: the line when the failure has none of its own.
int Failed(mboxhost_mailbox *box, const host::CopyFailure &failure, const std::string &cancelled);
int StatusOf(host::CopyFailure::Kind kind);

// The caller's progress in two steps (a split's or an extract's record);
// NULL: the open's on_progress.
struct StepCallbacks {
    void *arg = nullptr;
    int(MBOX_CALL *scan)(void *, uint64_t, uint64_t, uint64_t) = nullptr;
    int(MBOX_CALL *copy)(void *, uint64_t, uint64_t) = nullptr;
    void(MBOX_CALL *note)(void *, const char *) = nullptr;  // the output's notes (NULL: the open's on_warning)
};
// Where a split or an extract stands: whether the caller asked to stop.
struct StepState {
    bool cancelled = false;
    bool stepped = false;    // the scan on one thread told its step
    uint64_t rangeRows = 0;  // rows of a scan in ranges so far
};
// What a split or an extract tells while it scans and copies: the filter's
// faults as warnings (MBOXHOST_WARN_FAULTS), the output's notes through
// steps.note or as warnings of no kind, progress through steps (a scan in ranges: each row,
// with no bytes known); state outlives the hooks.
host::CopyHooks HooksFor(mboxhost_mailbox *box, const StepCallbacks &steps, StepState *state);
// A line of the copy path as the library's callers read it: the program's
// "--force replaces it" is MBOXHOST_REPLACE here.
std::string LibraryLine(std::string line);

// The decoded texts of one row, kept until the row is handed on.
struct PendingRow {
    PendingRow() = default;
    PendingRow(const PendingRow &) = delete;
    PendingRow &operator=(const PendingRow &) = delete;
    // The row builder's own row, which stays as it is until the builder
    // hands the row after the next (no copy of its strings), or own, a
    // copy of a row given otherwise.
    host::MessageRow *row = &own;
    host::MessageRow own;
    int64_t separator = -1;
    bool subjectMissing = false, senderMissing = false;
    char dateIso[host::dates::kMaxFormatted + 1] = {};  // "" when the date cannot be read
};

// A row kept whole until the scan ends (a sort, a grep): its own copies
// of every text.
struct KeptRow {
    mboxhost_row row;  // its pointers are set when it is handed on
    std::string subject, sender, date, dateIso;
    bool hasSubject = false, hasSender = false, hasDate = false;
    std::vector<std::string> fields;
    std::vector<bool> found;
};

}  // namespace host::lib

struct mboxhost_mailbox {
    std::string error;
    std::string path;     // as given; "" for the caller's input
    std::string display;  // 'path', standard input, the caller's input
    std::vector<std::string> fieldNames;  // options.fields, then the selection's header names
    size_t shownFields = 0;               // how many of them a row gives (options.fields)
    uint32_t quiet = 0;                   // options.quiet: MBOXHOST_WARN_* left out
    uint32_t bufferKb = 64;               // options.buffer_kb
    uint64_t maxExpand = 0;               // options.max_expand
    bool bounds = true;                   // rows carry separator, end and size (not MBOXHOST_ROW_NO_BOUNDS)
    void *callbackArg = nullptr;
    void(MBOX_CALL *onWarning)(void *, const char *) = nullptr;
    int(MBOX_CALL *onProgress)(void *, uint64_t, uint64_t) = nullptr;
    uint32_t threads = 1;
    std::string indexPath;  // options.index_path
    host::Selection selection;  // options.selection (selection.h); every message when absent
    bool grep = false;          // selection.grep given: matcher decides after the scan
    host::TextMatcher matcher;
    int sort = MBOXHOST_SORT_NONE;
    host::IndexedScan *indexing = nullptr;  // the indexed scan in progress

    host::Filter filter;
    host::sys::InputFile in;
    host::MailboxPeek peek;

    // The last scan's document, kept open for copies.
    std::unique_ptr<host::RowBuilder> builder;
    std::unique_ptr<host::Document> doc;
    bool scanned = false;
    std::vector<int64_t> starts;  // every message's start, for the copies' progress

    // The scan in progress.
    mboxhost_row_fn onRow = nullptr;
    void *rowArg = nullptr;
    bool cancelled = false;
    bool havePending = false;
    host::lib::PendingRow pending;
    std::string look;   // bytes read for separator lines (lookSize of them), from lookFrom (-1: none)
    size_t lookSize = 0;
    int64_t lookFrom = -1;
    uint64_t separatorBytes = 0;  // read for separator lines: the read report leaves them out
    std::unique_ptr<host::HeaderFieldReader> fields;  // made at the first row that needs it
    std::vector<std::string> decoded;
    std::vector<bool> found;
    std::vector<const char *> fieldPointers;
    std::vector<size_t> fieldLengths;
    std::vector<host::lib::KeptRow> kept;          // a sort's or grep's rows, until the end
    std::unique_ptr<host::LookAlikeScan> looks;    // the look-alike lines of the scan in progress
    bool looksPerRow = false;                      // OnRow tells it each message start
    bool ranging = false;                          // a range's scan: rows are not kept

    // Status and message in one step.
    int Fail(int status, const std::string &message) {
        error = message;
        return status;
    }
    void Warn(const std::string &message, uint32_t kind) {
        if (onWarning != nullptr && (quiet & kind) == 0) onWarning(callbackArg, message.c_str());
    }
    // A note of no kind (the split's and the copies' lines): never left out.
    void Warn(const std::string &message) { Warn(message, 0); }
    // The filter's faults as mboxhost shows them: the first five, then
    // (further) whether more were left out.
    void WarnFaults(const std::vector<std::string> &faults, bool sayFurther) {
        for (size_t i = 0; i < faults.size() && i < 5; ++i) Warn(faults[i], MBOXHOST_WARN_FAULTS);
        if (sayFurther && faults.size() > 5) Warn("further faults not shown", MBOXHOST_WARN_FAULTS);
    }
    // The mailbox as warnings and rows name it: the path as given.
    const std::string &Named() const { return path.empty() ? display : path; }
    bool Progress(uint64_t done, uint64_t total) {
        if (onProgress == nullptr) return true;
        return onProgress(callbackArg, done, total) == 0;
    }

    // The options read and the filter loaded (the first half of Open).
    int Configure(const mboxhost_options *options);
    int Open(const char *pathUtf8, const mboxhost_input *input, const mboxhost_options *options);
    int Trace(unsigned flags, mboxhost_line_fn on, void *arg);
    int Info(mboxhost_info *info);
    int Scan(mboxhost_row_fn on, void *arg);
    int ScanRange(mboxhost_range *range, mboxhost_row_fn on, void *arg);
    int Copy(const uint64_t *numbers, size_t count, mboxhost_write_fn write, void *arg, host::sys::OutputFile *out);
    int CopyToFile(const uint64_t *numbers, size_t count, const char *target, unsigned flags);

private:
    int Spool(const mboxhost_input &input, std::string *message);
    // yours: the row builder's row (the same as row), kept in place.
    void OnRow(const host::MessageRow &row, int64_t knownSeparator = -2, host::MessageRow *yours = nullptr);
    int IndexedScan(uint64_t total);
    void Deliver(int64_t end);
    int Finished(uint64_t total);
    int Incomplete(int status, const std::string &cause);
    int Judged(host::Document::ScanResult result, bool outOfMemory);
    void Hand(const host::lib::PendingRow &p, int64_t end);
    void Keep(const mboxhost_row &r);
    int GrepAndSort(int *failure, std::string *why);
    void LooksFinish();
    void DecodeFields(const host::MessageRow &row);
    std::string PackFields() const;
    bool UnpackFields(const std::string &bytes);
    int64_t SeparatorStart(int64_t offset);
    bool SeparatorBytes(int64_t from, int64_t to, const char **bytes);
    int CheckNumbers(const uint64_t *numbers, size_t count);
};

namespace host::lib {

// Every entry point's body: nothing unwinds into the caller, every
// failure is a status with its line on the handle (box may be NULL).
template <typename F>
int Guarded(mboxhost_mailbox *box, F f) {
    try {
        return f();
    } catch (const std::bad_alloc &) {
        if (box != nullptr) box->error = "out of memory";
        return MBOXHOST_ERR_MEMORY;
    } catch (const std::exception &e) {
        if (box != nullptr) box->error = std::string("internal error: ") + e.what();
        return MBOXHOST_ERR_FILTER;
    } catch (...) {
        if (box != nullptr) box->error = "internal error";
        return MBOXHOST_ERR_FILTER;
    }
}

}  // namespace host::lib

#endif
