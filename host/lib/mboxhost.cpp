// libmboxhost's C interface: one handle per mailbox over the host's own
// classes (the loaded filter and its documents, the rows, dates, the
// mailbox's input and the safe output file): opening, the scan with its
// selection, grep and sort, and tables of rows.
//
// What is easy to get wrong here:
//  - Nothing may unwind out of an entry point and nothing may print or
//    exit: every entry point catches, and every failure becomes a status
//    and the handle's message.
//  - A row's end is the next separator line's start, so a row is handed
//    on only when the next one arrives (or the scan ends), and its texts
//    are copies that live until then.
//  - Further fields are decoded by a second document of the same filter
//    (header_fields.h, shared with the program), so that the filter's own
//    unfolding and decoding make the text.
//  - No state outside the handle: threads each with a handle share only
//    the loaded library code (and what the filter holds per instance).
//  - The selection is judged on the texts as the filter gave them ("None"
//    for a missing subject), before the further fields are decoded; a
//    grep or a sort keeps whole copies of the rows chosen (KeptRow) and
//    gives them at the scan's end, also when the scan failed part way (a
//    grep then gives none).  Without bounds (MBOXHOST_ROW_NO_BOUNDS) no
//    separator line is read back.
//  - The warnings are mboxhost's own words, and come in its order: faults,
//    then the failure, then (after a complete scan) the look-alike lines.
#include "mboxfilter/mboxhost.h"
#include "handle.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "mail/checks.h"
#include "mail/dates.h"
#include "loaded/loaded_filter.h"
#include "mail/header_block.h"
#include "mail/header_fields.h"
#include "mail/missing.h"
#include "own_folder.h"
#include "selection.h"
#include "loaded/sinks.h"
#include "mail/source.h"
#include "system/sys.h"
#include "jobs/index.h"
#include "jobs/jobs.h"
#include "jobs/parallel.h"
#include "mail/subject_key.h"

namespace {

constexpr uint32_t kMaxBufferKb = 65536;
// A separator line is read back from the row's offset in windows that grow
// until its start is within one: most lines are short, and a read per row
// of the largest window would cost more than the scan of small messages.
constexpr size_t kSeparatorLookFirst = 256;
constexpr size_t kSeparatorLook = 4096;
constexpr size_t kSeparatorLookMax = 1024 * 1024;
constexpr size_t kSeparatorReadAhead = 64 * 1024;

struct Failure {
    int status;
    std::string message;
};

using host::lib::KeptRow;
using host::lib::PendingRow;

}  // namespace

// ---- opening ------------------------------------------------------------------

int mboxhost_mailbox::Configure(const mboxhost_options *options) {
    std::string why;
    auto reaches = [&](size_t offset, size_t size) { return options->struct_size >= offset + size; };
    if (options != nullptr) {
        // The record as the first version of this header had it ends
        // before threads.
        if (options->struct_size < offsetof(mboxhost_options, threads))
            return Fail(MBOXHOST_ERR_ARGUMENT, "the options record is too short (struct_size " +
                                                   std::to_string(options->struct_size) + ")");
        for (const char *const *f = options->fields; f != nullptr && *f != nullptr; ++f) {
            std::string name = *f;
            if (!host::ValidHeaderName(name))
                return Fail(MBOXHOST_ERR_ARGUMENT, "'" + name + "' is no header name");
            fieldNames.push_back(name);
        }
        callbackArg = options->callback_arg;
        onWarning = options->on_warning;
        onProgress = options->on_progress;
        if (reaches(offsetof(mboxhost_options, threads), sizeof options->threads))
            threads = options->threads > 256 ? 256 : options->threads;
        if (reaches(offsetof(mboxhost_options, index_path), sizeof options->index_path) &&
            options->index_path != nullptr)
            indexPath = options->index_path;
        if (reaches(offsetof(mboxhost_options, selection), sizeof options->selection) &&
            !host::lib::BuildScanChoice(options->selection, &selection, &grep, &matcher, &sort, &why))
            return Fail(MBOXHOST_ERR_ARGUMENT, why);
        if (reaches(offsetof(mboxhost_options, buffer_kb), sizeof options->buffer_kb) && options->buffer_kb != 0) {
            if (options->buffer_kb > kMaxBufferKb)
                return Fail(MBOXHOST_ERR_ARGUMENT, "buffer_kb takes 1 to " + std::to_string(kMaxBufferKb) +
                                                       " kilobytes, not " + std::to_string(options->buffer_kb));
            bufferKb = options->buffer_kb;
        }
        if (reaches(offsetof(mboxhost_options, quiet), sizeof options->quiet)) quiet = options->quiet;
        if (reaches(offsetof(mboxhost_options, max_expand), sizeof options->max_expand))
            maxExpand = options->max_expand;
        // An index keeps every row's bounds for the scans after it.
        if (reaches(offsetof(mboxhost_options, row_flags), sizeof options->row_flags) && indexPath.empty())
            bounds = (options->row_flags & MBOXHOST_ROW_NO_BOUNDS) == 0;
    }
    // The selection's headers are decoded after those a row gives.
    shownFields = fieldNames.size();
    for (const std::string &name : selection.HeaderNames()) fieldNames.push_back(name);
    std::string filterPath;
    if (options != nullptr && options->filter_path != nullptr && *options->filter_path != '\0') {
        filterPath = options->filter_path;
    } else {
        std::string own = host::lib::OwnFolder();
        if (own.empty()) return Fail(MBOXHOST_ERR_FILTER, "cannot find the folder libmboxhost was loaded from");
        filterPath = host::sys::JoinPath(own, host::sys::kFilterLibraryName);
    }
    // The filter's read buffer (host option 112), by default as mboxhost
    // sets it: the filter's own 2 KB costs a capability query, a tell and a
    // read per 2 KB, half the speed of a listing.  The option is
    // process-wide.
    if (!filter.Load(filterPath, bufferKb, &why)) return Fail(MBOXHOST_ERR_FILTER, why);
    return MBOXHOST_OK;
}

int mboxhost_mailbox::Open(const char *pathUtf8, const mboxhost_input *input, const mboxhost_options *options) {
    int status = Configure(options);
    if (status != MBOXHOST_OK) return status;
    std::string why;
    if (input != nullptr) {
        display = "the caller's input";
        status = Spool(*input, &why);
        if (status != MBOXHOST_OK) return Fail(status, "cannot read " + display + ": " + why);
    } else {
        path = pathUtf8;
        display = path == "-" ? std::string("standard input") : "'" + path + "'";
        if (path != "-" && host::sys::KindOf(path) == host::sys::PathKind::Directory)
            return Fail(MBOXHOST_ERR_OPEN, "cannot open " + display + ": it is a folder");
        // A copy of standard input or a gzip file asks on_progress between
        // its pieces whether to go on.
        host::SourceSettings settings;
        settings.expandLimit = maxExpand;
        bool stopped = false;
        settings.stop = [&] { return stopped = !Progress(0, 0); };
        if (!host::OpenMailboxSource(path, &in, &why, settings))
            return Fail(stopped ? MBOXHOST_ERR_CANCELLED : MBOXHOST_ERR_OPEN, "cannot open " + display + ": " + why);
    }
    peek.Attach(&in);
    std::string start = host::StartWarning(peek, Named());
    if (!start.empty()) Warn(start, MBOXHOST_WARN_START);
    error.clear();
    return MBOXHOST_OK;
}

// The caller's bytes into a temporary file, opened as standard input's
// copy is (a gzip stream decompressed), its name removed at once.
int mboxhost_mailbox::Spool(const mboxhost_input &input, std::string *message) {
    if (input.read == nullptr) {
        *message = "no read routine";
        return MBOXHOST_ERR_ARGUMENT;
    }
    std::string temp;
    FILE *f = host::sys::CreateTemporary("mboxhost", &temp, message);
    if (f == nullptr) return MBOXHOST_ERR_OPEN;
    struct Remove {
        std::string path;
        ~Remove() { host::sys::RemoveFile(path); }
    } remove{temp};
    std::vector<char> buffer(1 << 20);
    for (;;) {
        size_t n = 0;
        if (input.read(input.arg, buffer.data(), buffer.size(), &n) != 0 || n > buffer.size()) {
            std::fclose(f);
            *message = "its read routine failed";
            return MBOXHOST_ERR_READ;
        }
        if (n == 0) break;
        if (std::fwrite(buffer.data(), 1, n, f) != n) {
            std::fclose(f);
            *message = "cannot write a temporary copy: " + host::sys::ErrnoText(errno != 0 ? errno : EIO);
            return MBOXHOST_ERR_OUTPUT;
        }
    }
    if (std::fclose(f) != 0) {
        *message = "cannot write a temporary copy: " + host::sys::ErrnoText(errno != 0 ? errno : EIO);
        return MBOXHOST_ERR_OUTPUT;
    }
    host::SourceSettings settings;
    settings.expandLimit = maxExpand;
    if (!host::OpenMailboxSource(temp, &in, message, settings)) return MBOXHOST_ERR_OPEN;
    return MBOXHOST_OK;
}

// ---- the scan -----------------------------------------------------------------

// Bytes [from, to) of the mailbox for the separator lines, from a window
// read ahead of the filter: rows come in mailbox order, so one read serves
// the separator lines of many small messages.  (A mailbox written to
// meanwhile is caught by the scan's own check.)
bool mboxhost_mailbox::SeparatorBytes(int64_t from, int64_t to, const char **bytes) {
    size_t need = static_cast<size_t>(to - from);
    if (lookFrom < 0 || from < lookFrom || to > lookFrom + static_cast<int64_t>(lookSize)) {
        // The window keeps its room from read to read (no fill per read).
        if (look.size() < need + kSeparatorReadAhead) look.resize(need + kSeparatorReadAhead);
        lookSize = peek.ReadAt(from, &look[0], need + kSeparatorReadAhead);
        separatorBytes += lookSize;
        lookFrom = from;
        if (lookSize < need) {
            lookFrom = -1;
            return false;
        }
    }
    *bytes = look.data() + (from - lookFrom);
    return true;
}

int64_t mboxhost_mailbox::SeparatorStart(int64_t offset) {
    if (offset <= 0) return offset;
    const char *bytes = nullptr;
    for (size_t want : {kSeparatorLookFirst, kSeparatorLook, kSeparatorLookMax}) {
        int64_t from = offset > static_cast<int64_t>(want) ? offset - static_cast<int64_t>(want) : 0;
        if (!SeparatorBytes(from, offset, &bytes)) return -1;
        int64_t at = host::SeparatorStartIn(bytes, static_cast<size_t>(offset - from), from);
        if (at >= 0 || from == 0) return at;
    }
    return -1;
}

void mboxhost_mailbox::DecodeFields(const host::MessageRow &row) {
    size_t n = fieldNames.size();
    if (n == 0) {
        // No further fields: nothing to fill for any row.
        fieldPointers.clear();
        fieldLengths.clear();
        return;
    }
    fieldPointers.assign(n, nullptr);
    fieldLengths.assign(n, 0);
    if (row.offset < 0) return;
    if (!fields) fields.reset(new host::HeaderFieldReader(filter, peek, fieldNames));
    std::string why;
    if (!fields->Read(row.offset, &decoded, &found, &why))
        Warn(Named() + ": the further fields of message " + std::to_string(row.number) + " " + why, MBOXHOST_WARN_FIELDS);
    for (size_t i = 0; i < n; ++i) {
        if (!found[i]) continue;
        fieldPointers[i] = decoded[i].c_str();
        fieldLengths[i] = decoded[i].size();
    }
}

// Each field: a byte (0 absent, 1 present), its length (4 bytes, low
// first) and its text.
std::string mboxhost_mailbox::PackFields() const {
    std::string out;
    for (size_t i = 0; i < fieldPointers.size(); ++i) {
        bool present = fieldPointers[i] != nullptr;
        size_t n = present ? fieldLengths[i] : 0;
        out += static_cast<char>(present ? 1 : 0);
        for (int k = 0; k < 4; ++k) out += static_cast<char>((n >> (8 * k)) & 0xFF);
        if (present) out.append(fieldPointers[i], n);
    }
    return out;
}

bool mboxhost_mailbox::UnpackFields(const std::string &bytes) {
    size_t n = fieldNames.size(), at = 0;
    decoded.assign(n, std::string());
    std::vector<bool> present(n, false);
    for (size_t i = 0; i < n; ++i) {
        if (bytes.size() - at < 5) return false;
        unsigned char kind = static_cast<unsigned char>(bytes[at]);
        size_t len = 0;
        for (int k = 0; k < 4; ++k) len |= static_cast<size_t>(static_cast<unsigned char>(bytes[at + 1 + k])) << (8 * k);
        at += 5;
        if (kind > 1 || len > bytes.size() - at || (kind == 0 && len != 0)) return false;
        present[i] = kind == 1;
        decoded[i] = bytes.substr(at, len);
        at += len;
    }
    if (at != bytes.size()) return false;
    fieldPointers.assign(n, nullptr);
    fieldLengths.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (!present[i]) continue;
        fieldPointers[i] = decoded[i].c_str();
        fieldLengths[i] = decoded[i].size();
    }
    return true;
}

void mboxhost_mailbox::Deliver(int64_t end) {
    PendingRow &p = pending;
    havePending = false;
    if (onRow == nullptr || cancelled) return;
    // The selection first, on the texts as the filter gave them (a missing
    // subject reads "None" there, as mboxhost has always matched it).
    if (selection.Active() && !selection.Selects(p.row->sender, p.row->subject, p.row->hasTime, p.row->time)) return;
    // The further fields of a row from the index are the index's; those of
    // a row read anew go into it.
    const std::string *kept = indexing != nullptr ? indexing->Extra(p.row->number) : nullptr;
    if (kept == nullptr || !UnpackFields(*kept)) {
        DecodeFields(*p.row);
        if (indexing != nullptr) indexing->SetExtra(p.row->number, PackFields());
    }
    const std::vector<std::string> &headers = selection.HeaderNames();
    for (size_t i = 0; i < headers.size(); ++i) {
        const char *text = fieldPointers[shownFields + i];
        if (!selection.SelectsHeader(i, text != nullptr, text != nullptr ? decoded[shownFields + i] : std::string()))
            return;
    }
    Hand(p, end);
}

void mboxhost_mailbox::Hand(const PendingRow &p, int64_t end) {
    // Every member is set below (a memset of the whole row was a string
    // instruction, whose start costs more than the rest of this).
    mboxhost_row r;
    r.number = p.row->number;
    r.separator = p.separator;
    r.start = p.row->offset;
    r.end = p.row->offset >= 0 && bounds ? end : -1;
    r.size = r.start >= 0 && r.end > r.start ? static_cast<uint64_t>(r.end - r.start) : 0;
    r.subject = p.subjectMissing ? nullptr : p.row->subject.c_str();
    r.sender = p.senderMissing ? nullptr : p.row->sender.c_str();
    r.date_text = p.row->date.empty() ? nullptr : p.row->date.c_str();
    r.subject_length = r.subject != nullptr ? p.row->subject.size() : 0;
    r.sender_length = r.sender != nullptr ? p.row->sender.size() : 0;
    r.date_text_length = r.date_text != nullptr ? p.row->date.size() : 0;
    r.has_time = p.row->hasTime ? 1 : 0;
    r.time = p.row->time;
    r.date_iso = p.dateIso;
    r.fields = shownFields == 0 ? nullptr : fieldPointers.data();
    r.field_lengths = shownFields == 0 ? nullptr : fieldLengths.data();
    r.field_count = shownFields;
    if ((grep || sort != MBOXHOST_SORT_NONE) && !ranging) {
        Keep(r);
        return;
    }
    if (onRow(rowArg, &r) != 0) cancelled = true;
}

// A copy of every text of the row, for the end of the scan.
void mboxhost_mailbox::Keep(const mboxhost_row &r) {
    kept.emplace_back();
    KeptRow &k = kept.back();
    k.row = r;
    k.hasSubject = r.subject != nullptr;
    k.hasSender = r.sender != nullptr;
    k.hasDate = r.date_text != nullptr;
    // The texts as the filter gave them, "None" for a missing one, which
    // the sort keys read as mboxhost always has.
    k.subject = pending.row->subject;
    k.sender = pending.row->sender;
    if (k.hasDate) k.date.assign(r.date_text, r.date_text_length);
    k.dateIso = r.date_iso;
    k.fields.resize(r.field_count);
    k.found.assign(r.field_count, false);
    for (size_t i = 0; i < r.field_count; ++i)
        if (r.fields[i] != nullptr) {
            k.found[i] = true;
            k.fields[i].assign(r.fields[i], r.field_lengths[i]);
        }
}

namespace {

std::string Folded(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// --grep: the filter's extraction of a message streamed into the matcher;
// the copy stops (a refused write) as soon as the message matched.
class GrepWriter : public host::MessageWriter {
public:
    explicit GrepWriter(host::TextMatcher &matcher) : MessageWriter(nullptr), matcher_(matcher) {}

protected:
    bool Take(const char *data, uint32_t length, bool) override { return !matcher_.Feed(data, length); }

private:
    host::TextMatcher &matcher_;
};

uint32_t MBOX_CALL NoProgress(uintptr_t, uint32_t) { return 0; }

}  // namespace

// The kept rows: those the grep takes (each message extracted through the
// matcher, from the scan's document), in the sort's order.  *failure and
// *why: a copy that failed; the rows taken before it are still given.
int mboxhost_mailbox::GrepAndSort(int *failure, std::string *why) {
    *failure = MBOXHOST_OK;
    uint64_t total = static_cast<uint64_t>(in.Size());
    if (grep && doc) {
        GrepWriter writer(matcher);
        size_t taken = 0;
        for (size_t i = 0; i < kept.size(); ++i) {
            if (!Progress(kept[i].row.start >= 0 ? static_cast<uint64_t>(kept[i].row.start) : 0, total)) {
                cancelled = true;
                return MBOXHOST_ERR_CANCELLED;
            }
            SpecialRequest request;
            std::memset(&request, 0, sizeof request);
            request.messageNumber = static_cast<uint32_t>(kept[i].row.number);
            request.writer = writer.Io();
            writer.BeginMessage();
            matcher.Begin();
            uint16_t word = 0;
            uint16_t answer = doc->Extract(&request, &NoProgress, 0, &word);
            if (writer.OutOfMemory()) throw std::bad_alloc();
            bool matched = matcher.Matched();
            if (!matched && answer != MBOX_STATUS_OK) {
                host::sys::OutputFile none;
                *why = host::ExtractionFailure(answer, "message " + std::to_string(kept[i].row.number), display, none, "");
                *failure = answer == MBOX_SPECIAL_READ_FAILED ? MBOXHOST_ERR_MEMORY : MBOXHOST_ERR_FILTER;
                break;
            }
            if (matched || matcher.End()) {
                if (taken != i) kept[taken] = std::move(kept[i]);
                ++taken;
            }
        }
        kept.resize(taken);
    }
    switch (sort) {
        case MBOXHOST_SORT_DATE:
            // Messages without a date go last.
            std::stable_sort(kept.begin(), kept.end(), [](const KeptRow &a, const KeptRow &b) {
                if (a.row.has_time != b.row.has_time) return a.row.has_time != 0;
                return a.row.has_time != 0 && a.row.time < b.row.time;
            });
            break;
        case MBOXHOST_SORT_FROM:
        case MBOXHOST_SORT_SUBJECT: {
            bool bySender = sort == MBOXHOST_SORT_FROM;
            std::vector<std::pair<std::string, size_t>> keys;
            keys.reserve(kept.size());
            for (size_t i = 0; i < kept.size(); ++i)
                keys.emplace_back(Folded(bySender ? kept[i].sender : host::WithoutReplyPrefixes(kept[i].subject)), i);
            std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
            std::vector<KeptRow> sorted;
            sorted.reserve(kept.size());
            for (const auto &k : keys) sorted.push_back(std::move(kept[k.second]));
            kept.swap(sorted);
            break;
        }
        default: break;
    }
    std::vector<const char *> pointers;
    for (KeptRow &k : kept) {
        if (cancelled) break;
        mboxhost_row r = k.row;
        r.subject = k.hasSubject ? k.subject.c_str() : nullptr;
        r.sender = k.hasSender ? k.sender.c_str() : nullptr;
        r.date_text = k.hasDate ? k.date.c_str() : nullptr;
        r.date_iso = k.dateIso.c_str();
        pointers.assign(k.fields.size(), nullptr);
        fieldLengths.assign(k.fields.size(), 0);
        for (size_t i = 0; i < k.fields.size(); ++i)
            if (k.found[i]) pointers[i] = k.fields[i].c_str(), fieldLengths[i] = k.fields[i].size();
        r.fields = pointers.empty() ? nullptr : pointers.data();
        r.field_lengths = fieldLengths.empty() ? nullptr : fieldLengths.data();
        if (onRow(rowArg, &r) != 0) cancelled = true;
    }
    std::vector<KeptRow>().swap(kept);
    return cancelled ? MBOXHOST_ERR_CANCELLED : MBOXHOST_OK;
}

void mboxhost_mailbox::OnRow(const host::MessageRow &given, int64_t knownSeparator, host::MessageRow *yours) {
    starts.push_back(given.offset);
    if (looksPerRow && given.offset >= 0) looks->MessageStart(given.offset, given.number);
    // A scan made for copies alone reads nothing beside the filter.
    if (cancelled || onRow == nullptr) return;
    int64_t separator = knownSeparator != -2 ? knownSeparator : bounds ? SeparatorStart(given.offset) : -1;
    if (havePending) Deliver(separator);
    if (cancelled) return;
    if (yours != nullptr) {
        pending.row = yours;
    } else {
        pending.own = given;
        pending.row = &pending.own;
    }
    host::MessageRow &row = *pending.row;
    pending.separator = separator;
    havePending = true;
    if (knownSeparator != -2) {
        // From an index: its date read and its missing fields marked.
        pending.subjectMissing = row.subjectMissing;
        pending.senderMissing = row.senderMissing;
        pending.dateIso[row.hasTime ? host::dates::FormatIso(row.time, pending.dateIso) : 0] = '\0';
        return;
    }
    host::MarkMissingFields(&row, &peek);
    pending.subjectMissing = row.subjectMissing;
    pending.senderMissing = row.senderMissing;
    host::ReadRowDate(&row, &peek);
    bool ok = row.hasTime;
    int64_t t = row.time;
    pending.dateIso[ok ? host::dates::FormatIso(t, pending.dateIso) : 0] = '\0';
}

// A failure after part of the mailbox was read: the rows given are not
// all, and the message says so in words the program's own follow.
int mboxhost_mailbox::Incomplete(int status, const std::string &cause) {
    return Fail(status, cause + " (the scan is incomplete)");
}

// The look-alike lines of a complete scan, as warnings.
void mboxhost_mailbox::LooksFinish() {
    in.observer = nullptr;
    looksPerRow = false;
    if (!looks) return;
    for (const std::string &w : looks->Finish(Named())) Warn(w, MBOXHOST_WARN_LOOKS);
    looks.reset();
}

int mboxhost_mailbox::Scan(mboxhost_row_fn on, void *arg) {
    doc.reset();
    builder.reset();
    scanned = false;
    starts.clear();
    kept.clear();
    onRow = on;
    rowArg = arg;
    cancelled = false;
    havePending = false;
    pending.row = &pending.own;
    lookFrom = -1;
    looksPerRow = false;
    separatorBytes = 0;
    // The lines that look like separator lines are found in the bytes the
    // filter reads, as it reads them: the mailbox is read once.
    looks.reset();
    if (onWarning != nullptr && (quiet & MBOXHOST_WARN_LOOKS) == 0 && on != nullptr)
        looks.reset(new host::LookAlikeScan(peek));
    struct Detach {
        mboxhost_mailbox *box;
        ~Detach() {
            box->in.observer = nullptr;
            box->looksPerRow = false;
        }
    } detach{this};
    uint64_t total = static_cast<uint64_t>(in.Size());
    if (!indexPath.empty() && on != nullptr) {
        if (grep) return Fail(MBOXHOST_ERR_ARGUMENT, "an index does not go with grep (it needs the whole mailbox's scan)");
        return IndexedScan(total);
    }
    // A grep extracts each message from the whole mailbox's scan (one
    // document), so it is scanned on one thread.
    if (threads > 1 && on != nullptr && !grep && !path.empty() && host::ParallelUsable(path, in)) {
        host::ParallelSettings settings;
        settings.threads = static_cast<int>(threads);
        if (int64_t bytes = host::RangeBytesFromEnvironment()) settings.rangeBytes = bytes;
        host::ParallelScan scan(filter, path, in.Size(), settings);
        if (!Progress(0, total)) return Fail(MBOXHOST_ERR_CANCELLED, "the scan was cancelled");
        host::ParallelScan::Result result = scan.Run(
            [&](const host::MessageRow &row) {
                OnRow(row);
                if (!cancelled && row.offset >= 0 && !Progress(static_cast<uint64_t>(row.offset), total)) cancelled = true;
                return cancelled;
            },
            looks.get());
        // The rows the filter gave are handed on, complete or not.
        if (havePending) Deliver(in.Size());
        int failure = MBOXHOST_OK;
        std::string failureWhy;
        if (GrepAndSort(&failure, &failureWhy) == MBOXHOST_ERR_CANCELLED)
            return Fail(MBOXHOST_ERR_CANCELLED, "the scan was cancelled");
        WarnFaults(scan.Faults(), false);
        switch (result) {
            case host::ParallelScan::Result::Complete: break;
            case host::ParallelScan::Result::Stopped:
            case host::ParallelScan::Result::Interrupted:
                return Fail(MBOXHOST_ERR_CANCELLED, "the scan was cancelled");
            case host::ParallelScan::Result::Stalled:
                return Incomplete(MBOXHOST_ERR_FILTER, "the filter stopped before the end of " + display);
            case host::ParallelScan::Result::Failed:
                return Incomplete(MBOXHOST_ERR_READ, "cannot read " + display + ": " + scan.Error());
        }
        return Finished(total);
    }
    if (looks) {
        in.observer = looks.get();
        looksPerRow = true;
    }
    builder.reset(new host::RowBuilder([this](host::MessageRow &row) { OnRow(row, -2, &row); }));
    doc.reset(new host::Document(filter, in, *builder));
    std::string why;
    if (!doc->Open(&why)) return Fail(MBOXHOST_ERR_FILTER, display + ": " + why);
    if (!Progress(0, total)) return Fail(MBOXHOST_ERR_CANCELLED, "the scan was cancelled");
    host::Document::ScanResult result = doc->Scan([&] {
        if (!cancelled && !Progress(static_cast<uint64_t>(in.Position()), total)) cancelled = true;
        return cancelled;
    });
    in.observer = nullptr;
    looksPerRow = false;
    bool complete = result == host::Document::ScanResult::Complete && !in.ReadFailed() && !doc->OutOfMemory();
    if (havePending) Deliver(in.Size());
    // A grep judges only the messages of a whole scan.
    if (!complete && grep) kept.clear();
    int failure = MBOXHOST_OK;
    std::string failureWhy;
    if (GrepAndSort(&failure, &failureWhy) == MBOXHOST_ERR_CANCELLED)
        return Fail(MBOXHOST_ERR_CANCELLED, "the scan was cancelled");
    WarnFaults(doc->Faults(), true);
    int status = Judged(result, doc->OutOfMemory());
    if (status == MBOXHOST_OK) status = Finished(total);
    if (status == MBOXHOST_OK && failure != MBOXHOST_OK) {
        scanned = false;
        return Incomplete(failure, failureWhy);
    }
    return status;
}

// After a scan on one thread, plain or from an index: why it is not
// complete, in the order mboxhost has said it.
int mboxhost_mailbox::Judged(host::Document::ScanResult result, bool outOfMemory) {
    switch (result) {
        case host::Document::ScanResult::Complete: break;
        case host::Document::ScanResult::Stopped:
        case host::Document::ScanResult::Interrupted:
            return Fail(MBOXHOST_ERR_CANCELLED, "the scan was cancelled");
        case host::Document::ScanResult::Stalled:
            return Incomplete(MBOXHOST_ERR_FILTER, "the filter stopped before the end of " + display);
    }
    if (in.ReadFailed()) return Incomplete(MBOXHOST_ERR_READ, "cannot read " + display + ": " + in.ReadErrorText());
    if (outOfMemory) return Incomplete(MBOXHOST_ERR_MEMORY, "the filter ran out of memory in " + display);
    return MBOXHOST_OK;
}

// One range on its own (parallel.h's RangeScan), its rows through the
// same OnRow as a whole scan's; nothing of it is kept for copies.
int mboxhost_mailbox::ScanRange(mboxhost_range *range, mboxhost_row_fn on, void *arg) {
    if (range->start < 0 || range->end < range->start)
        return Fail(MBOXHOST_ERR_ARGUMENT, "the range " + std::to_string(range->start) + " to " +
                                               std::to_string(range->end) + " is no range of the mailbox");
    if (path.empty() || path == "-" || !host::ParallelUsable(path, in))
        return Fail(MBOXHOST_ERR_ARGUMENT, display + " cannot be scanned in ranges (only a plain file opened by "
                                                     "its path can: not standard input, not a gzip file)");
    doc.reset();
    builder.reset();
    scanned = false;
    starts.clear();
    onRow = on;
    rowArg = arg;
    cancelled = false;
    havePending = false;
    pending.row = &pending.own;
    lookFrom = -1;
    range->first = range->next_start = -1;
    range->first_state = range->next_state = 0;
    range->reserved = 0;
    range->count = 0;
    uint64_t total = static_cast<uint64_t>(in.Size());
    if (!Progress(0, total)) return Fail(MBOXHOST_ERR_CANCELLED, "the scan was cancelled");
    // A range's rows come as they are read: a sort or grep is the joined
    // scan's business.
    struct Ranging {
        bool &flag;
        ~Ranging() { flag = false; }
    } ranging_{ranging};
    ranging = true;
    host::RangeScan scan(filter, path, in.Size());
    uint64_t count = 0;
    host::RangeScan::Result result = scan.Run(range->start, range->end, [&](const host::MessageRow &row) {
        OnRow(row);
        ++count;
        if (!cancelled && row.offset >= 0 && !Progress(static_cast<uint64_t>(row.offset), total)) cancelled = true;
        return cancelled;
    });
    WarnFaults(scan.Faults(), false);
    switch (result) {
        case host::RangeScan::Result::Complete: break;
        case host::RangeScan::Result::Stopped: return Fail(MBOXHOST_ERR_CANCELLED, "the scan was cancelled");
        case host::RangeScan::Result::Stalled:
            return Incomplete(MBOXHOST_ERR_FILTER, "the filter stopped before the end of " + display);
        case host::RangeScan::Result::Failed:
            return Incomplete(MBOXHOST_ERR_READ, "cannot read " + display + ": " + scan.Error());
    }
    if (havePending) Deliver(scan.NextStart() >= 0 ? SeparatorStart(scan.NextStart()) : in.Size());
    onRow = nullptr;
    if (cancelled) return Fail(MBOXHOST_ERR_CANCELLED, "the scan was cancelled");
    if (in.Changed()) return Incomplete(MBOXHOST_ERR_CHANGED, "the mailbox " + display + " changed while it was read");
    range->first = scan.Base();
    range->first_state = scan.FirstState();
    range->next_start = scan.NextStart();
    range->next_state = scan.NextState();
    range->count = count;
    Progress(total, total);
    error.clear();
    return MBOXHOST_OK;
}

int mboxhost_mailbox::IndexedScan(uint64_t total) {
    if (path.empty() || !host::ParallelUsable(path, in))
        return Fail(MBOXHOST_ERR_ARGUMENT,
                    "cannot keep an index of " + display + ": it is not a plain file (standard input or gzip)");
    host::IndexedScan scan(filter, path, in, peek, indexPath);
    scan.KeepSeparators([this](int64_t offset) { return SeparatorStart(offset); });
    std::string key;
    for (const std::string &name : fieldNames) key += name + "\n";
    scan.KeepExtras(key);
    struct Attach {
        host::IndexedScan *&slot;
        ~Attach() { slot = nullptr; }
    } attach{indexing};
    indexing = &scan;
    std::string why;
    if (!scan.Open(&why))
        return Fail(why == host::kIndexIsMailbox ? MBOXHOST_ERR_SAME_FILE : MBOXHOST_ERR_FILTER, display + ": " + why);
    if (!Progress(0, total)) return Fail(MBOXHOST_ERR_CANCELLED, "the scan was cancelled");
    host::Document::ScanResult result = scan.Scan(
        [&](const host::MessageRow &row) {
            OnRow(row, scan.Separator(row.number));
            if (!cancelled && row.offset >= 0 && !Progress(static_cast<uint64_t>(row.offset), total)) cancelled = true;
            return cancelled;
        },
        looks.get());
    const host::Document &d = scan.Doc();
    if (havePending) Deliver(in.Size());
    int failure = MBOXHOST_OK;
    std::string failureWhy;
    if (GrepAndSort(&failure, &failureWhy) == MBOXHOST_ERR_CANCELLED)
        return Fail(MBOXHOST_ERR_CANCELLED, "the scan was cancelled");
    // For tests (as mboxhost list has always said): what the scan read.
    if (std::getenv("MBOXHOST_READ_REPORT") != nullptr) Warn(host::IndexReadReport(scan, in.bytesRead - separatorBytes, in.Size(), path), 0);
    WarnFaults(d.Faults(), true);
    int status = Judged(result, d.OutOfMemory());
    if (status == MBOXHOST_OK) status = Finished(total);
    if (status != MBOXHOST_OK) return status;
    if (!scan.Save(&why)) return Fail(MBOXHOST_ERR_OUTPUT, "cannot write the index '" + indexPath + "': " + why);
    return MBOXHOST_OK;
}

// The end of a scan whose rows were all given: the mailbox unchanged, the
// look-alike lines said.
int mboxhost_mailbox::Finished(uint64_t total) {
    if (havePending) Deliver(in.Size());
    if (cancelled) return Fail(MBOXHOST_ERR_CANCELLED, "the scan was cancelled");
    if (in.Changed()) return Incomplete(MBOXHOST_ERR_CHANGED, "the mailbox " + display + " changed while it was read");
    LooksFinish();
    Progress(total, total);
    onRow = nullptr;
    scanned = true;
    error.clear();
    return MBOXHOST_OK;
}

// ---- the exported entry points ------------------------------------------------

namespace {

// A table and what its pointers point into.  The public record is the
// base, so that mboxhost_table_free finds the rest.  Texts are gathered
// per kind (subjects, senders, ..., each further field) and joined at the
// end, so that the texts of one kind follow one another: a binding can
// then decode them all in one step.
struct Table : mboxhost_table {
    std::vector<mboxhost_table_row> rows;
    std::vector<mboxhost_text> fields;
    std::vector<std::string> kinds;  // subject, sender, date text, ISO date, then the fields
    std::string text;
};

constexpr size_t kSubjects = 0, kSenders = 1, kDateTexts = 2, kDateIsos = 3, kFirstField = 4;

// Offsets within the kind's own text first; Join makes them the table's.
mboxhost_text TextOf(Table *t, size_t kind, const char *p, size_t length) {
    mboxhost_text x;
    if (p == nullptr) {
        x.offset = MBOXHOST_NO_TEXT;
        x.length = 0;
        return x;
    }
    std::string &to = t->kinds[kind];
    x.offset = to.size();
    x.length = length;
    to.append(p, length);
    to.push_back('\0');
    return x;
}

int MBOX_CALL TableRow(void *arg, const mboxhost_row *r) {
    Table *t = static_cast<Table *>(arg);
    if (t->kinds.empty()) t->kinds.resize(kFirstField + r->field_count);
    mboxhost_table_row row;
    row.number = r->number;
    row.separator = r->separator;
    row.start = r->start;
    row.end = r->end;
    row.size = r->size;
    row.has_time = r->has_time != 0 ? 1 : 0;
    row.time = r->time;
    row.subject = TextOf(t, kSubjects, r->subject, r->subject_length);
    row.sender = TextOf(t, kSenders, r->sender, r->sender_length);
    row.date_text = TextOf(t, kDateTexts, r->date_text, r->date_text_length);
    row.date_iso = TextOf(t, kDateIsos, r->date_iso, std::strlen(r->date_iso));
    t->rows.push_back(row);
    for (size_t i = 0; i < r->field_count; ++i)
        t->fields.push_back(TextOf(t, kFirstField + i, r->fields[i], r->field_lengths[i]));
    return 0;
}

int MBOX_CALL AppendTo(void *arg, const void *piece, size_t length) {
    static_cast<std::string *>(arg)->append(static_cast<const char *>(piece), length);
    return 0;
}

void Join(Table *t) {
    std::vector<uint64_t> base(t->kinds.size());
    size_t total = 0;
    for (size_t k = 0; k < t->kinds.size(); ++k) base[k] = total, total += t->kinds[k].size();
    t->text.reserve(total);
    for (std::string &kind : t->kinds) {
        t->text += kind;
        std::string().swap(kind);
    }
    auto shift = [](mboxhost_text *x, uint64_t by) {
        if (x->offset != MBOXHOST_NO_TEXT) x->offset += by;
    };
    size_t n = t->kinds.size() > kFirstField ? t->kinds.size() - kFirstField : 0;
    for (size_t i = 0; i < t->rows.size(); ++i) {
        mboxhost_table_row &row = t->rows[i];
        shift(&row.subject, base[kSubjects]);
        shift(&row.sender, base[kSenders]);
        shift(&row.date_text, base[kDateTexts]);
        shift(&row.date_iso, base[kDateIsos]);
        for (size_t f = 0; f < n; ++f) shift(&t->fields[i * n + f], base[kFirstField + f]);
    }
}

// The whole mailbox (range NULL) or one range into a new table.
int ScanIntoTable(mboxhost_mailbox *mailbox, mboxhost_range *range, mboxhost_table **table) {
    std::unique_ptr<Table> t(new Table);
    int status = range != nullptr ? mailbox->ScanRange(range, &TableRow, t.get()) : mailbox->Scan(&TableRow, t.get());
    if (status != MBOXHOST_OK) return status;
    Join(t.get());
    mboxhost_table &pub = *t;
    std::memset(&pub, 0, sizeof pub);
    pub.struct_size = sizeof(mboxhost_table);
    pub.row_size = sizeof(mboxhost_table_row);
    pub.row_count = t->rows.size();
    pub.field_count = mailbox->shownFields;
    pub.rows = t->rows.empty() ? nullptr : t->rows.data();
    pub.fields = t->fields.empty() ? nullptr : t->fields.data();
    pub.text = t->text.c_str();
    pub.text_size = t->text.size();
    *table = t.release();
    return MBOXHOST_OK;
}

using host::lib::Guarded;

int OpenAny(const char *path, const mboxhost_input *input, const mboxhost_options *options,
            mboxhost_mailbox **mailbox) {
    if (mailbox == nullptr) return MBOXHOST_ERR_ARGUMENT;
    *mailbox = nullptr;
    mboxhost_mailbox *box = new (std::nothrow) mboxhost_mailbox;
    if (box == nullptr) return MBOXHOST_ERR_MEMORY;
    *mailbox = box;
    return Guarded(box, [&] {
        if (path == nullptr && input == nullptr) return box->Fail(MBOXHOST_ERR_ARGUMENT, "no mailbox given");
        return box->Open(path, input, options);
    });
}

}  // namespace

extern "C" {

MBOXHOST_API(void) mboxhost_options_init(mboxhost_options *options) {
    if (options == nullptr) return;
    std::memset(options, 0, sizeof *options);
    options->struct_size = sizeof *options;
}

MBOXHOST_API(int) mboxhost_open(const char *path_utf8, const mboxhost_options *options, mboxhost_mailbox **mailbox) {
    if (path_utf8 == nullptr) {
        if (mailbox != nullptr) *mailbox = nullptr;
        return MBOXHOST_ERR_ARGUMENT;
    }
    return OpenAny(path_utf8, nullptr, options, mailbox);
}

MBOXHOST_API(int) mboxhost_open_input(const mboxhost_input *input, const mboxhost_options *options,
                                      mboxhost_mailbox **mailbox) {
    if (input == nullptr) {
        if (mailbox != nullptr) *mailbox = nullptr;
        return MBOXHOST_ERR_ARGUMENT;
    }
    return OpenAny(nullptr, input, options, mailbox);
}

MBOXHOST_API(void) mboxhost_close(mboxhost_mailbox *mailbox) {
    if (mailbox == nullptr) return;
    // The document before the filter that made it (member order does not
    // say so for the document kept after a scan).
    mailbox->doc.reset();
    mailbox->builder.reset();
    delete mailbox;
}

MBOXHOST_API(const char *) mboxhost_error(const mboxhost_mailbox *mailbox) {
    if (mailbox == nullptr) return "no mailbox handle";
    return mailbox->error.c_str();
}

MBOXHOST_API(const char *) mboxhost_status_text(int status) {
    switch (status) {
        case MBOXHOST_OK: return "success";
        case MBOXHOST_ERR_ARGUMENT: return "invalid argument";
        case MBOXHOST_ERR_MEMORY: return "out of memory";
        case MBOXHOST_ERR_FILTER: return "the filter library is missing or failed";
        case MBOXHOST_ERR_OPEN: return "the mailbox cannot be opened";
        case MBOXHOST_ERR_READ: return "reading the mailbox failed";
        case MBOXHOST_ERR_CHANGED: return "the mailbox changed while it was read";
        case MBOXHOST_ERR_CANCELLED: return "cancelled";
        case MBOXHOST_ERR_NO_MESSAGE: return "no such message";
        case MBOXHOST_ERR_OUTPUT: return "the output cannot be written";
        case MBOXHOST_ERR_EXISTS: return "the output file exists";
        case MBOXHOST_ERR_SAME_FILE: return "the output is the mailbox itself";
        default: return "unknown status";
    }
}

MBOXHOST_API(int) mboxhost_scan(mboxhost_mailbox *mailbox, mboxhost_row_fn on_row, void *arg) {
    if (mailbox == nullptr) return MBOXHOST_ERR_ARGUMENT;
    if (!mailbox->peek.IsOpen()) return mailbox->Fail(MBOXHOST_ERR_ARGUMENT, "the mailbox is not open");
    return Guarded(mailbox, [&] { return mailbox->Scan(on_row, arg); });
}

MBOXHOST_API(int) mboxhost_scan_range(mboxhost_mailbox *mailbox, mboxhost_range *range, mboxhost_row_fn on_row,
                                      void *arg) {
    if (mailbox == nullptr) return MBOXHOST_ERR_ARGUMENT;
    if (range == nullptr) return mailbox->Fail(MBOXHOST_ERR_ARGUMENT, "no range");
    if (range->struct_size < sizeof(mboxhost_range))
        return mailbox->Fail(MBOXHOST_ERR_ARGUMENT, "the range record is too short (struct_size " +
                                                        std::to_string(range->struct_size) + ")");
    if (!mailbox->peek.IsOpen()) return mailbox->Fail(MBOXHOST_ERR_ARGUMENT, "the mailbox is not open");
    return Guarded(mailbox, [&] { return mailbox->ScanRange(range, on_row, arg); });
}

MBOXHOST_API(uint64_t) mboxhost_count(const mboxhost_mailbox *mailbox) {
    return mailbox != nullptr && mailbox->scanned ? mailbox->starts.size() : 0;
}

MBOXHOST_API(int) mboxhost_scan_table(mboxhost_mailbox *mailbox, mboxhost_table **table) {
    if (table != nullptr) *table = nullptr;
    if (mailbox == nullptr) return MBOXHOST_ERR_ARGUMENT;
    if (table == nullptr) return mailbox->Fail(MBOXHOST_ERR_ARGUMENT, "no table pointer");
    if (!mailbox->peek.IsOpen()) return mailbox->Fail(MBOXHOST_ERR_ARGUMENT, "the mailbox is not open");
    return Guarded(mailbox, [&] { return ScanIntoTable(mailbox, nullptr, table); });
}

MBOXHOST_API(int) mboxhost_scan_range_table(mboxhost_mailbox *mailbox, mboxhost_range *range, mboxhost_table **table) {
    if (table != nullptr) *table = nullptr;
    if (mailbox == nullptr) return MBOXHOST_ERR_ARGUMENT;
    if (table == nullptr) return mailbox->Fail(MBOXHOST_ERR_ARGUMENT, "no table pointer");
    if (range == nullptr) return mailbox->Fail(MBOXHOST_ERR_ARGUMENT, "no range");
    if (range->struct_size < sizeof(mboxhost_range))
        return mailbox->Fail(MBOXHOST_ERR_ARGUMENT, "the range record is too short (struct_size " +
                                                        std::to_string(range->struct_size) + ")");
    if (!mailbox->peek.IsOpen()) return mailbox->Fail(MBOXHOST_ERR_ARGUMENT, "the mailbox is not open");
    return Guarded(mailbox, [&] { return ScanIntoTable(mailbox, range, table); });
}

MBOXHOST_API(void) mboxhost_table_free(mboxhost_table *table) { delete static_cast<Table *>(table); }

MBOXHOST_API(int) mboxhost_copy(mboxhost_mailbox *mailbox, const uint64_t *numbers, size_t count,
                                mboxhost_write_fn write, void *arg) {
    if (mailbox == nullptr) return MBOXHOST_ERR_ARGUMENT;
    if (!mailbox->peek.IsOpen()) return mailbox->Fail(MBOXHOST_ERR_ARGUMENT, "the mailbox is not open");
    if (write == nullptr) return mailbox->Fail(MBOXHOST_ERR_ARGUMENT, "no write routine");
    return Guarded(mailbox, [&] { return mailbox->Copy(numbers, count, write, arg, nullptr); });
}

MBOXHOST_API(int) mboxhost_copy_to_memory(mboxhost_mailbox *mailbox, const uint64_t *numbers, size_t count,
                                          void **data, uint64_t *size) {
    if (data != nullptr) *data = nullptr;
    if (size != nullptr) *size = 0;
    if (mailbox == nullptr) return MBOXHOST_ERR_ARGUMENT;
    if (data == nullptr || size == nullptr) return mailbox->Fail(MBOXHOST_ERR_ARGUMENT, "no place for the copy");
    if (!mailbox->peek.IsOpen()) return mailbox->Fail(MBOXHOST_ERR_ARGUMENT, "the mailbox is not open");
    return Guarded(mailbox, [&]() -> int {
        std::string bytes;
        int status = mailbox->Copy(numbers, count, &AppendTo, &bytes, nullptr);
        if (status != MBOXHOST_OK) return status;
        void *block = std::malloc(bytes.empty() ? 1 : bytes.size());
        if (block == nullptr) return mailbox->Fail(MBOXHOST_ERR_MEMORY, "out of memory for the copy");
        if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
        *data = block;
        *size = bytes.size();
        return MBOXHOST_OK;
    });
}

MBOXHOST_API(void) mboxhost_free(void *data) { std::free(data); }

MBOXHOST_API(int) mboxhost_copy_to_file(mboxhost_mailbox *mailbox, const uint64_t *numbers, size_t count,
                                        const char *path_utf8, unsigned flags) {
    if (mailbox == nullptr) return MBOXHOST_ERR_ARGUMENT;
    if (!mailbox->peek.IsOpen()) return mailbox->Fail(MBOXHOST_ERR_ARGUMENT, "the mailbox is not open");
    if (path_utf8 == nullptr) return mailbox->Fail(MBOXHOST_ERR_ARGUMENT, "no file name");
    return Guarded(mailbox, [&] { return mailbox->CopyToFile(numbers, count, path_utf8, flags); });
}

MBOXHOST_API(const char *) mboxhost_version(void) { return MBOXHOST_LIBRARY_VERSION; }

}  // extern "C"
