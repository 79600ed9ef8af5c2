/*
 * Scans a mailbox once and afterwards copies single messages out of it by number. Scan must run
 * before Extract: it decides between one thread and ranges, fills the caller's index, and that
 * decision settles where every later copy reads from. After a plain scan, copies come from the
 * caller's document; after a scan in ranges they come from a window, or from a second scan of the
 * whole mailbox that is kept for later requests. Failures travel back as a CopyFailure, whose kind
 * and line are chosen here.
 */
#include "jobs/copysource.h"

#include "jobs/jobs.h"

namespace host {

std::string QuotedPath(const std::string &path) { return path == "-" ? "standard input" : "'" + path + "'"; }

std::string ChangedLine(const sys::InputFile &in, const std::string &name, const std::string &consequence) {
    if (!in.Changed()) return "";
    return "the mailbox " + name + " changed while it was read; " + consequence;
}

// A Complete result is not yet success: a failed read, exhausted memory or a mailbox that changed
// meanwhile still turns it into a failure. The first cause found, in the order tested, is the one
// reported.
bool JudgeScan(Document::ScanResult result, const Document &doc, const sys::InputFile &in, const std::string &name,
               const char *what, const std::function<void(const std::string &)> &note, CopyFailure *failure) {
    const auto &faults = doc.Faults();
    if (note) {
        // With 7 faults the caller hears six lines, five faults and the closing one; with exactly
        // 5 there is no closing line.
        for (size_t i = 0; i < faults.size() && i < 5; ++i) note("warning: " + faults[i]);
        if (faults.size() > 5) note("warning: further faults not shown");
    }
    using Kind = CopyFailure::Kind;
    switch (result) {
        case Document::ScanResult::Interrupted:
            return failure->Set(Kind::Interrupted,
                                std::string("interrupted; ") + what + " of " + name + " is incomplete");
        case Document::ScanResult::Stopped:
            return failure->Set(Kind::Interrupted, "");  // the caller asked for it and says why
        case Document::ScanResult::Stalled:
            return failure->Set(Kind::Filter, std::string("the filter stopped before the end of ") + name +
                                                  "; " + what + " is incomplete");
        case Document::ScanResult::Complete: break;
    }
    if (in.ReadFailed())
        return failure->Set(Kind::Read, "cannot read " + name + ": " + in.ReadErrorText() + "; " + what +
                                            " is incomplete");
    if (doc.OutOfMemory())
        return failure->Set(Kind::Memory, std::string("the filter ran out of memory in ") + name + "; " +
                                              what + " is incomplete");
    std::string changed = ChangedLine(in, name, std::string(what) + " is incomplete");
    if (!changed.empty()) return failure->Set(Kind::Changed, changed);
    return true;
}

// The selection, filter, input, document and index are held by reference, so the caller must keep
// them alive as long as this object.
CopySource::CopySource(int threads, const Selection &selection, const Filter &filter, const std::string &path,
                       sys::InputFile &in, Document &doc, MessageIndex &index)
    : threads_(threads), selection_(selection), filter_(filter), path_(path), name_(QuotedPath(path)), in_(in),
      doc_(doc), index_(index), windows_(filter, path) {}

CopySource::~CopySource() {
    whole_.reset();  // before the index it feeds
}

bool CopySource::Scan(const CopyHooks &hooks, CopyFailure *failure) {
    using Kind = CopyFailure::Kind;
    note_ = hooks.note;
    inRanges_ = threads_ > 1 && ParallelUsable(path_, in_);
    // Opened in ranges too, for a copy that needs the whole mailbox's scan
    // after all.
    std::string error;
    if (!doc_.Open(&error)) return failure->Set(Kind::Filter, name_ + ": " + error);
    if (!inRanges_) {
        // The callback returns true to stop the scan; without a stop hook it returns false and the
        // scan runs on.
        Document::ScanResult scanned = doc_.Scan([&] {
            if (hooks.scanStep) hooks.scanStep(doc_.Rows());
            return hooks.stop && hooks.stop();
        });
        return JudgeScan(scanned, doc_, in_, name_, "the scan", hooks.note, failure);
    }
    ParallelSettings settings;
    settings.threads = threads_;
    // A value of 0 leaves the default range size in place.
    if (int64_t bytes = RangeBytesFromEnvironment()) settings.rangeBytes = bytes;
    ParallelScan scan(filter_, path_, in_.Size(), settings);
    ParallelScan::Result result = scan.Run(
        [&](const MessageRow &row) {
            // The caller's document does not scan on this path, so its index is fed by hand, and
            // each row is recorded before the stop is asked.
            index_.Row(row);
            return hooks.stop && hooks.stop();
        },
        nullptr);
    if (hooks.note)
        for (size_t k = 0; k < scan.Faults().size() && k < 5; ++k) hooks.note("warning: " + scan.Faults()[k]);
    switch (result) {
        case ParallelScan::Result::Complete: break;
        case ParallelScan::Result::Interrupted:
            return failure->Set(Kind::Interrupted, "interrupted; the scan of " + name_ + " is incomplete");
        case ParallelScan::Result::Failed:
            return failure->Set(Kind::Read,
                                "cannot read " + name_ + ": " + scan.Error() + "; the scan is incomplete");
        case ParallelScan::Result::Stopped:
            // The hook is asked a second time to tell the caller's own stop from another one, so
            // it must go on answering true once it has asked to stop. Otherwise the result is
            // reported as the filter's.
            if (hooks.stop && hooks.stop()) return failure->Set(Kind::Interrupted, "");
            [[fallthrough]];
        case ParallelScan::Result::Stalled:
            return failure->Set(Kind::Filter,
                                "the filter stopped before the end of " + name_ + "; the scan is incomplete");
    }
    std::string changed = ChangedLine(in_, name_, "the scan is incomplete");
    if (!changed.empty()) return failure->Set(Kind::Changed, changed);
    return true;
}

uint64_t CopySource::Span(uint64_t n) const { return index_.Span(n, in_.Size()); }

uint16_t CopySource::Extract(SpecialRequest *request, ProgressCallback progress, uintptr_t arg, uint16_t *status,
                             CopyFailure *failure) {
    using Kind = CopyFailure::Kind;
    if (!inRanges_) return doc_.Extract(request, progress, arg, status);
    std::string why;
    // The message number indexes the offsets directly, so it must be one that the scan recorded.
    if (windows_.Prepare(index_.Offsets()[request->messageNumber], &why))
        return windows_.Extract(request, progress, arg, status);
    // Tested before the reason is looked at, so that an interruption is not reported as a failed
    // read.
    if (sys::Interrupted()) {
        failure->Set(Kind::Interrupted, "interrupted; " + name_ + " was not copied");
        return 0;
    }
    // A reason means the read failed; an empty one means only that a window does not suit this
    // message, and the whole scan below takes over.
    if (!why.empty()) {
        failure->Set(Kind::Read, "cannot read " + name_ + ": " + why);
        return 0;
    }
    if (!whole_) {
        again_ = std::make_unique<MessageIndex>(selection_, false);
        whole_ = std::make_unique<Document>(filter_, in_, *again_);
        bool opened = whole_->Open(&why);
        // A document that cannot be opened counts as Stalled, so that JudgeScan is sure to fail;
        // its general line then goes to the note and the reason from Open becomes the failure's
        // line.
        Document::ScanResult result = opened ? whole_->Scan() : Document::ScanResult::Stalled;
        if (!JudgeScan(result, *whole_, in_, name_, "the scan", note_, failure)) {
            // The document's own reason, when it has one, is the last line.
            if (!why.empty()) {
                if (note_ && !failure->line.empty()) note_(failure->line);
                failure->line = name_ + ": " + why;
            }
            // Dropped so that a non-null whole_ stands for a finished scan; a later request would
            // start afresh.
            whole_.reset();
            if (failure->kind != Kind::Interrupted && result == Document::ScanResult::Interrupted)
                failure->kind = Kind::Interrupted;
            return 0;
        }
    }
    // The request goes through unchanged, because both scans number the messages alike.
    return whole_->Extract(request, progress, arg, status);
}

}  // namespace host
