// The copy loop, the choice of messages and the targets of one output
// (standard output or one file); split's own targets are in
// split_targets.cpp.
#include "jobs/copy.h"

#include <cstring>
#include <new>

namespace host {

using Kind = CopyFailure::Kind;

// Without numbers the items are the selected messages in the index's order; with numbers they are
// those both named and selected. Each item points into the index, so the index must outlive the
// items and take no further rows meanwhile.
bool ChooseMessages(const MessageIndex &index, const std::vector<NumberSpan> &numbers, bool inOrderGiven,
                    const std::string &mailbox, std::vector<CopyItem> *items, CopyFailure *failure) {
    items->clear();
    const uint64_t messages = index.Messages();
    if (numbers.empty()) {
        for (const SelectedMessage &m : index.Selected()) items->push_back({&m, "message " + std::to_string(m.number)});
        return true;
    }
    for (const NumberSpan &r : numbers) {
        if (r.last >= messages) {
            // Names the first number that does not exist: of 5 messages, the span 3 to 9 reports 5
            // and the span 7 to 9 reports 7. All spans are checked before an item is added.
            uint64_t bad = r.first >= messages ? r.first : messages;
            return failure->Set(Kind::NoMessage, NoSuchMessage(bad, messages, mailbox));
        }
    }
    // What the selection takes, by number.
    std::vector<const SelectedMessage *> taken(messages, nullptr);
    for (const SelectedMessage &m : index.Selected()) taken[m.number] = &m;
    auto add = [&](uint64_t n) {
        // A named message that the selection left out is skipped without an error.
        if (taken[n] != nullptr) items->push_back({taken[n], "message " + std::to_string(n)});
    };
    // In the order given, repeats stay: 3, 1, 3 copies message 3 twice. Otherwise the table below
    // merges repeated and overlapping spans, and the same numbers give 1, 3.
    if (inOrderGiven) {
        for (const NumberSpan &r : numbers)
            for (uint64_t n = r.first; n <= r.last; ++n) add(n);
        return true;
    }
    std::vector<bool> named(messages, false);
    for (const NumberSpan &r : numbers)
        std::fill(named.begin() + static_cast<std::ptrdiff_t>(r.first),
                  named.begin() + static_cast<std::ptrdiff_t>(r.last) + 1, true);
    for (uint64_t n = 0; n < messages; ++n)
        if (named[n]) add(n);
    return true;
}

bool CopyTarget::Prepare(const std::vector<CopyItem> &, const CopyHooks &, CopyFailure *) { return true; }

namespace {

// The filter's percent of one message, told as bytes of the whole request.
struct Progress {
    // CopyMessages sets done and current between messages, and the filter's callback reads them.
    // cancelled stays set, so the loop can tell a cancelled copy from a failed one after the
    // filter returns.
    const CopyHooks *hooks;
    uint64_t done = 0, current = 0, total = 0;
    bool cancelled = false;
    static uint32_t MBOX_CALL On(uintptr_t arg, uint32_t percent) {
        auto *p = reinterpret_cast<Progress *>(arg);
        if (p->hooks->copyStep && !p->hooks->copyStep(p->done, p->current, percent, p->total)) p->cancelled = true;
        // A nonzero answer stops the copy after the line just written.
        return p->cancelled || sys::Interrupted() ? 1 : 0;
    }
};

// Meant for a result already known to be a failure: MBOX_STATUS_OK would come out as Filter here.
Kind KindOf(uint16_t result) {
    switch (result) {
        case MBOX_STATUS_NO_SUCH_MESSAGE: return Kind::NoMessage;
        case MBOX_SPECIAL_SHORT_WRITE: return Kind::Output;
        case MBOX_SPECIAL_READ_FAILED: return Kind::Memory;
        default: return Kind::Filter;
    }
}

}  // namespace

// Runs the target through a fixed order: Prepare once; for each message BeginMessage, the
// extraction, EndCopy, AfterCopy and EndMessage; Finish once at the end. The failure must come in
// with kind None, because a kind set during the extraction is taken as its error.
bool CopyMessages(MessageSource &source, const std::vector<CopyItem> &items, CopyTarget &target,
                  const CopyHooks &hooks, CopyFailure *failure) {
    sys::InputFile &in = source.Input();
    if (!target.Prepare(items, hooks, failure)) return false;
    Progress progress;
    progress.hooks = &hooks;
    // Summed before the first copy, so progress has a fixed whole; a message listed twice counts
    // twice.
    for (const CopyItem &item : items) progress.total += source.Span(item.message->number);
    for (size_t k = 0; k < items.size(); ++k) {
        const CopyItem &item = items[k];
        if (!target.BeginMessage(k, item, failure)) {
            target.Abandon();
            return false;
        }
        SpecialRequest request;
        std::memset(&request, 0, sizeof request);
        request.writer = target.Writer().Io();
        request.messageNumber = static_cast<uint32_t>(item.message->number);
        progress.current = source.Span(item.message->number);
        uint16_t status = 0;
        uint16_t result =
            source.Extract(&request, &Progress::On, reinterpret_cast<uintptr_t>(&progress), &status, failure);
        if (failure->kind != Kind::None) {
            target.Abandon();
            return false;
        }
        // Thrown here, with the filter off the stack, for the allocation failure that
        // MessageWriter::Write had to hold back.
        if (target.Writer().OutOfMemory()) throw std::bad_alloc();
        // The target may turn a success into a short write here, so the result is not judged
        // before this.
        result = target.EndCopy(result);
        // Asked before the result is looked at: a copy stopped on request may end with a failing
        // status, which would otherwise be reported as an error of the filter.
        if (sys::Interrupted() || progress.cancelled) {
            target.Abandon();
            return failure->Set(Kind::Interrupted, target.InterruptedLine(k, items.size(), item));
        }
        // Also before the result, so that an error the target finds, such as a failed read, is
        // reported as itself and not as an early stop.
        if (!target.AfterCopy(failure)) {
            target.Abandon();
            return false;
        }
        std::string line = result == MBOX_SPECIAL_SHORT_WRITE
                               ? "cannot write " + target.Where() + ": " + target.WriteErrorText()
                               : ExtractionFailure(result, item.what, source.Name(), target.Out(), target.Where());
        if (!line.empty()) {
            target.Abandon();
            // A reader that has gone away needs no telling.
            bool gone = result == MBOX_SPECIAL_SHORT_WRITE && target.ReaderGone();
            // The kind is still set when the text is empty, so the caller learns of the failure
            // and has nothing to print.
            return failure->Set(KindOf(result), gone ? "" : line);
        }
        if (!target.EndMessage(k, item, failure)) {
            target.Abandon();
            return false;
        }
        progress.done += progress.current;
    }
    // The filter's results alone need not reveal a failed read, so the source and its input are
    // asked before Finish can commit the output.
    if (source.ReadFailed())
        return failure->Set(Kind::Read, "cannot read " + source.Name() + ": " + source.ReadErrorText());
    if (in.ReadFailed())
        return failure->Set(Kind::Read, "cannot read " + source.Name() + ": " + in.ReadErrorText());
    if (!target.Finish(failure)) {
        target.Abandon();
        return false;
    }
    return true;
}

// ---- standard output or one file -------------------------------------------------------

bool FileTarget::Open(const std::string &name, const std::string &mailbox, bool noReplace, CopyFailure *failure) {
    stdout_ = name.empty() || name == "-";
    std::string line;
    if (OpenOutputTarget(name, mailbox, noReplace, &out_, &where_, &line)) return true;
    // The kind is read from the message's words, so these phrases must stay the same as those
    // OpenOutputTarget writes.
    Kind kind = line.find("it is the mailbox itself") != std::string::npos ? Kind::SameFile
                : line.find("it exists") != std::string::npos             ? Kind::Exists
                                                                          : Kind::Output;
    return failure->Set(kind, line);
}

void FileTarget::OpenWriter(sys::OutputFile::WriteFn write, void *arg, const std::string &name) {
    // Treated like standard output: bytes handed to the callback cannot be taken back, so messages
    // speak of an incomplete copy rather than of a file not written.
    stdout_ = true;
    where_ = name;
    out_.OpenWriter(write, arg);
}

bool FileTarget::BeginMessage(size_t, const CopyItem &, CopyFailure *) {
    writer_.BeginMessage();
    return true;
}

std::string FileTarget::InterruptedLine(size_t, size_t, const CopyItem &item) const {
    return stdout_ ? "interrupted; the copy of " + item.what + " on " + where_ + " is incomplete"
                   : "interrupted; " + where_ + " was not written";
}

bool FileTarget::Finish(CopyFailure *failure) {
    std::string changed = ChangedLine(source_->Input(), source_->Name(),
                                      stdout_ ? "the copy on " + where_ + " is incomplete" : where_ + " was not written");
    // Comes before Commit, so a file copied from a mailbox that changed meanwhile is not put in
    // place.
    if (!changed.empty()) return failure->Set(Kind::Changed, changed);
    std::string error;
    // A closed pipe is a failure with an empty text, as in CopyMessages.
    if (!out_.Commit(&error)) return failure->Set(Kind::Output, out_.ClosedPipe() ? "" : "cannot write " + where_ + ": " + error);
    return true;
}

WriterTarget::WriterTarget(MessageSource *source, Write write, void *arg, std::function<std::string()> errorText)
    : source_(source), writer_(nullptr), errorText_(std::move(errorText)) {
    // The writer starts without an output file, so it must be pointed at the callback before the
    // first message.
    writer_.RetargetTo(write, arg);
}

bool WriterTarget::BeginMessage(size_t, const CopyItem &item, CopyFailure *) {
    // Renewed for each message, so that a write error names the message being copied.
    where_ = item.what + " of " + source_->Name();
    writer_.BeginMessage();
    return true;
}

uint16_t WriterTarget::EndCopy(uint16_t result) {
    // A write the filter was not told of still failed the copy.
    return result == MBOX_STATUS_OK && writer_.Failed() ? static_cast<uint16_t>(MBOX_SPECIAL_SHORT_WRITE) : result;
}

bool WriterTarget::AfterCopy(CopyFailure *failure) {
    sys::InputFile &in = source_->Input();
    // Asked after every message, as the callback has by then received its bytes; waiting for the
    // end would let later messages follow a damaged one.
    if (in.ReadFailed()) return failure->Set(Kind::Read, "cannot read " + source_->Name() + ": " + in.ReadErrorText());
    return true;
}

std::string WriterTarget::InterruptedLine(size_t, size_t, const CopyItem &item) const {
    return "the copy of " + item.what + " of " + source_->Name() + " was cancelled";
}

bool WriterTarget::Finish(CopyFailure *failure) {
    // There is nothing to commit here; what remains is to tell the caller that the bytes it
    // already holds may not belong together.
    if (source_->Input().Changed())
        return failure->Set(Kind::Changed, source_->Name() + " was written to while it was read; the copy is not sound");
    return true;
}

std::string SplitTarget::InterruptedLine(size_t delivered, size_t count, const CopyItem &item) const {
    // delivered is the index of the message being copied, which equals the number finished before
    // it: stopped in the third of 5, it says "after 2 of 5 messages".
    return "interrupted after " + std::to_string(delivered) + " of " + std::to_string(count) + " messages; " +
           (NamesFile() ? item.what : Where()) + " was not written";
}

}  // namespace host
