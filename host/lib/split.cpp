// libmboxhost's split: every message (or those named) into a folder, a
// Maildir or a new mailbox, through the copy path the program's split
// takes (jobs/copy.h), with the handle's filter, input, selection and
// threads, and its callbacks for warnings, progress and cancellation.
//
// What is easy to get wrong: the split makes a scan of its own (a
// MessageIndex of the names' data), so the handle's last scan and count
// are left as they were; a failure's line is the program's, but for the
// hint of the command line's --force, told here as MBOXHOST_REPLACE.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "handle.h"
#include "jobs/copy.h"
#include "mail/names.h"

namespace {


// The arg is the options record handed to OpenWriter in SplitMailbox. The caller's 0 for success
// becomes true here.
bool CallWriter(void *arg, const void *data, size_t length) {
    const auto *o = static_cast<const mboxhost_split_options *>(arg);
    return o->write(o->write_arg, data, length) == 0;
}

}  // namespace

// Lines of the copy path that name the program's option name the flag.
std::string host::lib::LibraryLine(std::string line) {
    static const std::string kFlag = "--force replaces it";
    // The search resumes where the replacement begins, and the loop still ends because the new
    // text does not contain the flag's text.
    for (size_t at = line.find(kFlag); at != std::string::npos; at = line.find(kFlag, at))
        line.replace(at, kFlag.size(), "MBOXHOST_REPLACE replaces it");
    return line;
}

// Ties one copy run's hooks together through *state. The lambdas hold the box and state pointers,
// so both must outlive the hooks; steps is copied. Once cancelled is set nothing here clears it.
host::CopyHooks host::lib::HooksFor(mboxhost_mailbox *box, const StepCallbacks &steps, StepState *state) {
    host::CopyHooks hooks;
    hooks.note = [box, steps](const std::string &line) {
        // The copy path words the filter's faults as the program shows them.
        static const std::string kWarning = "warning: ";
        // A line "warning: x" reaches Warn as "x" marked as a fault. Other lines go to the note
        // callback, or to Warn without that mark when there is none.
        if (line.compare(0, kWarning.size(), kWarning) == 0) box->Warn(line.substr(kWarning.size()), MBOXHOST_WARN_FAULTS);
        else if (steps.note != nullptr) steps.note(steps.arg, line.c_str());
        else box->Warn(line);
    };
    // The two ways of reporting have opposite senses: the caller's callback returns 0 to go on,
    // Progress returns true.
    auto scanned = [box, steps, state](uint64_t done, uint64_t total, uint64_t rows) {
        bool go = steps.scan != nullptr ? steps.scan(steps.arg, done, total, rows) == 0 : box->Progress(done, total);
        if (!go) state->cancelled = true;
    };
    hooks.scanStep = [box, state, scanned](uint64_t rows) {
        // Marks this step as reported, so that the next stop does not report it again.
        state->stepped = true;
        scanned(static_cast<uint64_t>(box->in.Position()), static_cast<uint64_t>(box->in.Size()), rows);
    };
    // A scan in ranges tells no step, only asks at each row whether to stop.
    hooks.stop = [state, scanned] {
        // A stop that follows a scanStep only clears the mark. Without a step it reports by
        // itself, with 0 of 0 for the position and its own running row count, which is how a scan
        // in ranges can be cancelled.
        if (!state->cancelled && !state->stepped) scanned(0, 0, ++state->rangeRows);
        state->stepped = false;
        return state->cancelled;
    };
    hooks.copyStep = [box, steps, state](uint64_t done, uint64_t current, uint32_t percent, uint64_t total) {
        if (percent > 100) percent = 100;
        // Adds the finished part of the current message to the bytes already done: done 1000,
        // current 400 and percent 25 give 1100. Multiplying before dividing keeps small messages
        // from rounding to 0.
        uint64_t at = done + current * percent / 100;
        bool go = steps.copy != nullptr ? steps.copy(steps.arg, at, total) == 0 : box->Progress(at, total);
        if (!go) state->cancelled = true;
        return !state->cancelled;
    };
    return hooks;
}

namespace {

// The target's files as they come into place, for on_file.
class Reporter : public host::CopyTarget {
public:
    // Wraps the real target and passes each call on, adding on_file reports. It owns nothing but
    // the path, so target and options must outlive it. The folder or maildir pointer is set only
    // for its own mode, which is why EndMessage tests the mode before using either.
    Reporter(host::CopyTarget &inner, const mboxhost_split_options &o, uint32_t mode,
             const host::FolderTarget *folder, const host::MaildirTarget *maildir, std::string mboxPath)
        : inner_(inner), o_(o), mode_(mode), folder_(folder), maildir_(maildir), mboxPath_(std::move(mboxPath)) {}
    bool Prepare(const std::vector<host::CopyItem> &items, const host::CopyHooks &hooks,
                 host::CopyFailure *failure) override {
        return inner_.Prepare(items, hooks, failure);
    }
    bool BeginMessage(size_t k, const host::CopyItem &item, host::CopyFailure *failure) override {
        return inner_.BeginMessage(k, item, failure);
    }
    host::MessageWriter &Writer() override { return inner_.Writer(); }
    uint16_t EndCopy(uint16_t result) override { return inner_.EndCopy(result); }
    host::sys::OutputFile &Out() override { return inner_.Out(); }
    const std::string &Where() const override { return inner_.Where(); }
    std::string InterruptedLine(size_t delivered, size_t count, const host::CopyItem &item) const override {
        return inner_.InterruptedLine(delivered, count, item);
    }
    bool EndMessage(size_t k, const host::CopyItem &item, host::CopyFailure *failure) override {
        // The caller hears of a file only after the inner target has ended the message
        // successfully. In folder mode k, the message's place in the copy, also picks its path
        // from Targets().
        if (!inner_.EndMessage(k, item, failure)) return false;
        if (o_.on_file == nullptr) return true;
        if (mode_ == MBOXHOST_SPLIT_FOLDER) o_.on_file(o_.callback_arg, item.message->number, folder_->Targets()[k].c_str());
        if (mode_ == MBOXHOST_SPLIT_MAILDIR) o_.on_file(o_.callback_arg, item.message->number, maildir_->LastName().c_str());
        return true;
    }
    bool Finish(host::CopyFailure *failure) override {
        if (!inner_.Finish(failure)) return false;
        // A mailbox is one file for all messages, so it is reported once, at the end, without a
        // message number. The path is empty when the caller's writer took the output, and then
        // nothing is reported.
        if (o_.on_file != nullptr && mode_ == MBOXHOST_SPLIT_MBOX && !mboxPath_.empty())
            o_.on_file(o_.callback_arg, MBOXHOST_NO_NUMBER, mboxPath_.c_str());
        return true;
    }
    void Abandon() override { inner_.Abandon(); }

private:
    host::CopyTarget &inner_;
    const mboxhost_split_options &o_;
    uint32_t mode_;
    const host::FolderTarget *folder_;
    const host::MaildirTarget *maildir_;
    std::string mboxPath_;
};

// Checks the options, opens the target, scans, chooses the messages and copies them. Bad arguments
// and a target that cannot be opened thus fail before the scan is spent.
int SplitMailbox(mboxhost_mailbox *box, const mboxhost_split_options *options) {
    if (options == nullptr) return box->Fail(MBOXHOST_ERR_ARGUMENT, "no split options");
    // Fields read below without a size test of their own rely on this one; the writer, range,
    // progress and note fields are each tested again where they are used.
    if (options->struct_size < offsetof(mboxhost_split_options, on_file) + sizeof options->on_file)
        return box->Fail(MBOXHOST_ERR_ARGUMENT, "the split options record is too short (struct_size " +
                                                    std::to_string(options->struct_size) + ")");
    const mboxhost_split_options &o = *options;
    // Reaching write_name stands for the whole writer group, including the write_arg that
    // CallWriter reads.
    bool writerFields = o.struct_size >= offsetof(mboxhost_split_options, write_name) + sizeof o.write_name;
    // The writer is used only when target is null, so a given target wins over it.
    bool toWriter = writerFields && o.mode == MBOXHOST_SPLIT_MBOX && o.target == nullptr && o.write != nullptr;
    if (!toWriter && (o.target == nullptr || *o.target == '\0')) return box->Fail(MBOXHOST_ERR_ARGUMENT, "no target given");
    if (o.numbers == nullptr && o.count > 0) return box->Fail(MBOXHOST_ERR_ARGUMENT, "no message numbers");
    // A non-null ranges pointer takes precedence over numbers, even when range_count is 0.
    const bool useRanges =
        o.struct_size >= offsetof(mboxhost_split_options, range_count) + sizeof o.range_count && o.ranges != nullptr;
    // Ranges lie as pairs of first and last, and range_count counts pairs: {3, 7, 9, 9} with a
    // count of 2 is 3 to 7 and 9 alone.
    for (size_t i = 0; useRanges && i < o.range_count; ++i)
        if (o.ranges[2 * i] > o.ranges[2 * i + 1])
            return box->Fail(MBOXHOST_ERR_ARGUMENT, "the range " + std::to_string(o.ranges[2 * i]) + "-" +
                                                        std::to_string(o.ranges[2 * i + 1]) + " runs backwards");
    // Larger values must be refused here, because the last branch of the target choice below takes
    // whatever is left as a folder.
    if (o.mode > MBOXHOST_SPLIT_MBOX) return box->Fail(MBOXHOST_ERR_ARGUMENT, "no split mode " + std::to_string(o.mode));
    const std::string pattern = o.name != nullptr ? o.name : "%n.eml";
    std::string error;
    if (o.mode == MBOXHOST_SPLIT_FOLDER && !host::names::CheckPattern(pattern, &error))
        return box->Fail(MBOXHOST_ERR_ARGUMENT, error);
    const bool replace = (o.flags & MBOXHOST_REPLACE) != 0;
    // The caller's input has no name to be compared with a target's.
    const std::string path = box->path.empty() ? "-" : box->path;

    host::CopyFailure failure;
    // Every failure from here on leaves through this, so that its line is reworded for the library
    // and Failed gets the text for a cancelled split.
    auto failed = [&]() {
        failure.line = host::lib::LibraryLine(failure.line);
        return host::lib::Failed(box, failure, "the split of " + box->display + " was cancelled");
    };
    std::unique_ptr<host::CopyTarget> target;
    host::FolderTarget *folder = nullptr;
    host::MaildirTarget *maildir = nullptr;
    std::string mboxPath;
    if (o.mode == MBOXHOST_SPLIT_MAILDIR) {
        auto made = std::make_unique<host::MaildirTarget>(nullptr, o.target);
        if (!made->Open(&failure)) return failed();
        // The plain pointer is taken before the move, for the Reporter needs the concrete type;
        // target keeps the ownership.
        maildir = made.get();
        target = std::move(made);
    } else if (o.mode == MBOXHOST_SPLIT_MBOX) {
        // "-" would be standard output, which is the program's: the
        // caller's writer streams instead.
        auto made = std::make_unique<host::MboxTarget>(nullptr);
        if (o.target == nullptr) {
            // The const_cast only fits the void pointer argument, as CallWriter casts back to
            // const. The options must stay alive until the copy is over.
            made->OpenWriter(&CallWriter, const_cast<mboxhost_split_options *>(&o),
                             o.write_name != nullptr ? o.write_name : "the writer");
        } else {
            // With "./-" the caller gets a file named "-", and on_file later reports that same
            // path.
            mboxPath = std::strcmp(o.target, "-") == 0 ? "./-" : o.target;
            if (!made->Open(mboxPath, path, replace, &failure)) return failed();
        }
        target = std::move(made);
    } else {
        auto made = std::make_unique<host::FolderTarget>(nullptr, o.target, pattern, replace);
        if (!made->Open(&failure)) return failed();
        folder = made.get();
        target = std::move(made);
    }

    // Only a folder whose name pattern needs subjects makes the index keep them.
    bool needSubjects = folder != nullptr && folder->NeedsSubjects();
    host::MessageIndex index(box->selection, needSubjects);
    host::Document doc(box->filter, box->in, index);
    host::CopySource copies(static_cast<int>(box->threads), box->selection, box->filter, path, box->in, doc, index);
    copies.SetName(box->display);
    // Nothing checks this cast at run time: every target made above has to derive from
    // SplitTarget.
    static_cast<host::SplitTarget &>(*target).SetSource(&copies);

    // Declared before the hooks, which keep its address through the scan and the copy.
    host::lib::StepState state;
    bool stepFields = o.struct_size >= offsetof(mboxhost_split_options, on_copy_progress) + sizeof o.on_copy_progress;
    host::lib::StepCallbacks steps;
    // This assigns the whole struct, so note has to be set after it. With a shorter record the
    // callbacks stay null and HooksFor reports through the handle instead.
    if (stepFields) steps = {o.callback_arg, o.on_scan_progress, o.on_copy_progress};
    if (o.struct_size >= offsetof(mboxhost_split_options, on_note) + sizeof o.on_note) steps.note = o.on_note;
    host::CopyHooks hooks = host::lib::HooksFor(box, steps, &state);
    if (!copies.Scan(hooks, &failure)) return failed();
    // Single numbers become spans with equal ends, so 5 is {5, 5} and both forms go through the
    // same choice.
    std::vector<host::NumberSpan> numbers;
    if (useRanges)
        for (size_t i = 0; i < o.range_count; ++i) numbers.push_back({o.ranges[2 * i], o.ranges[2 * i + 1]});
    else
        for (size_t i = 0; i < o.count; ++i) numbers.push_back({o.numbers[i], o.numbers[i]});
    // Stays empty when a list was given with a count of 0. With neither ranges nor numbers,
    // ChooseMessages gets an empty list of spans, which stands for every message.
    std::vector<host::CopyItem> items;
    // Numbers given, but none: nothing (an empty mailbox for MBOX).
    if (useRanges ? o.range_count > 0 : o.numbers == nullptr || o.count > 0)
        if (!host::ChooseMessages(index, numbers, false, box->display, &items, &failure)) return failed();
    Reporter reporter(*target, o, o.mode, folder, maildir, mboxPath);
    if (!host::CopyMessages(copies, items, reporter, hooks, &failure)) return failed();
    // Drops an earlier call's error line, so that a success does not leave it on the handle.
    box->error.clear();
    return MBOXHOST_OK;
}

}  // namespace

extern "C" {

MBOXHOST_API(void) mboxhost_split_options_init(mboxhost_split_options *options) {
    if (options == nullptr) return;
    // As with the selection record, struct_size is filled in after the zeroing that would erase
    // it.
    std::memset(options, 0, sizeof *options);
    options->struct_size = sizeof *options;
}

MBOXHOST_API(int) mboxhost_split(mboxhost_mailbox *mailbox, const mboxhost_split_options *options) {
    // Without a handle there is nowhere to keep an error line, so the code alone is returned.
    if (mailbox == nullptr) return MBOXHOST_ERR_ARGUMENT;
    return host::lib::Guarded(mailbox, [&] { return SplitMailbox(mailbox, options); });
}

// Applies the same CheckPattern as a folder split does, without a mailbox. A null name is refused
// here, though the split itself takes it as "%n.eml".
MBOXHOST_API(int) mboxhost_split_name_check(const char *name, char *message, size_t size) {
    std::string error;
    int status = MBOXHOST_OK;
    try {
        if (name == nullptr) error = "no name pattern";
        else if (!host::names::CheckPattern(name, &error)) status = MBOXHOST_ERR_ARGUMENT;
        if (name == nullptr) status = MBOXHOST_ERR_ARGUMENT;
    } catch (...) {
        error = "out of memory";
        status = MBOXHOST_ERR_MEMORY;
    }
    if (message != nullptr && size > 0) {
        // Success writes an empty string; otherwise the text is cut to leave room for the
        // terminator.
        size_t n = status == MBOXHOST_OK ? 0 : std::min(error.size(), size - 1);
        std::memcpy(message, error.data(), n);
        message[n] = '\0';
    }
    return status;
}

}  // extern "C"
