/*
 * Scans a mailbox and then copies single messages out of it. Scan has to run first: it chooses
 * between one thread and ranges, and keeps that choice in inRanges_ for Extract. After a scan in
 * ranges, Extract looks up the message's offset in the shared index and tries a window there. If
 * that does not serve, it falls back to a second document, which is kept for later copies once its
 * scan succeeds.
 */
#include "cli/copysource.h"

#include "cli/progress.h"
#include "cli/report.h"
#include "jobs/jobs.h"

namespace host {

CopySource::CopySource(const Options &o, const Filter &filter, const std::string &path, sys::InputFile &in,
                       Document &doc, MessageIndex &index)
    : o_(o), filter_(filter), path_(path), in_(in), doc_(doc), index_(index), windows_(filter, path) {}

CopySource::~CopySource() {
    whole_.reset();  // before the index it feeds
}

ExitCode CopySource::Scan(bool showProgress) {
    // Both conditions must hold: with threads at 1, ParallelUsable is not even asked.
    inRanges_ = o_.threads > 1 && ParallelUsable(path_, in_);
    // One thread: the shared scan step opens and scans the document.
    if (!inRanges_) return static_cast<ExitCode>(ScanToCopy(doc_, in_, path_, showProgress));
    // In ranges the document is opened still, for a copy that needs the
    // whole mailbox's scan after all.
    std::string error;
    if (!doc_.Open(&error)) {
        Error(Quoted(path_) + ": " + error);
        return kExitFailure;
    }
    ParallelSettings settings;
    settings.threads = o_.threads;
    // A result of 0 leaves the default range size in place.
    if (int64_t bytes = RangeBytesFromEnvironment()) settings.rangeBytes = bytes;
    ParallelScan scan(filter_, path_, in_.Size(), settings);
    ParallelScan::Result result = scan.Run(
        [&](const MessageRow &row) {
            index_.Row(row);
            return false;
        },
        nullptr);
    // At most five faults are shown, so a badly damaged mailbox does not flood standard error.
    for (size_t k = 0; k < scan.Faults().size() && k < 5; ++k) Error("warning: " + scan.Faults()[k]);
    switch (result) {
        case ParallelScan::Result::Complete: break;
        case ParallelScan::Result::Interrupted:
            Error("interrupted; the scan of " + Quoted(path_) + " is incomplete");
            return kExitInterrupted;
        case ParallelScan::Result::Failed:
            Error("cannot read " + Quoted(path_) + ": " + scan.Error() + "; the scan is incomplete");
            return kExitFailure;
        case ParallelScan::Result::Stalled:
        case ParallelScan::Result::Stopped:
            Error("the filter stopped before the end of " + Quoted(path_) + "; the scan is incomplete");
            return kExitFailure;
    }
    // Even a complete scan fails if the mailbox was written to meanwhile, as the offsets gathered
    // may no longer fit it.
    return MailboxUnchanged(in_, path_, "the scan is incomplete") ? kExitOk : kExitFailure;
}

uint16_t CopySource::Extract(SpecialRequest *request, ProgressCallback progress, uintptr_t arg, uint16_t *status,
                             ExitCode *failed) {
    *failed = kExitOk;
    if (!inRanges_) return doc_.Extract(request, progress, arg, status);
    std::string why;
    // The message number indexes Offsets() directly, so it must lie within what the scan gathered.
    if (windows_.Prepare(index_.Offsets()[request->messageNumber], &why))
        return windows_.Extract(request, progress, arg, status);
    // Asked before the reason is looked at, so an interrupted run ends with the interrupt status
    // and not as a read failure.
    if (sys::Interrupted()) {
        *failed = kExitInterrupted;
        Error("interrupted; " + Quoted(path_) + " was not copied");
        return 0;
    }
    if (!why.empty()) {
        Error("cannot read " + Quoted(path_) + ": " + why);
        *failed = kExitFailure;
        return 0;
    }
    // Reached only when Prepare failed without a reason: the window does not suit this message,
    // but nothing went wrong.
    if (!whole_) {
        again_ = std::make_unique<MessageIndex>(o_.chosen, false);
        whole_ = std::make_unique<Document>(filter_, in_, *again_);
        Document::ScanResult result = whole_->Open(&why) ? whole_->Scan() : Document::ScanResult::Stalled;
        if (!ScanSucceeded(result, *whole_, in_, path_, "the scan")) {
            if (!why.empty()) Error(Quoted(path_) + ": " + why);
            // Dropped so that a later call scans again and does not copy from an incomplete
            // document.
            whole_.reset();
            *failed = result == Document::ScanResult::Interrupted ? kExitInterrupted : kExitFailure;
            return 0;
        }
    }
    return whole_->Extract(request, progress, arg, status);
}

}  // namespace host
