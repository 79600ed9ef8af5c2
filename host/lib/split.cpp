// libmboxhost's split: every message (or those named) into a folder, a
// Maildir or a new mailbox, through the copy path the program's split
// takes (jobs/copy.h), with the handle's filter, input, selection and
// threads, and its callbacks for warnings, progress and cancellation.
//
// What is easy to get wrong: the split makes a scan of its own (a
// MessageIndex of the names' data), so the handle's last scan and count
// are left as they were; a failure's line is the program's, but for the
// hint of the command line's --force, told here as MBOXHOST_REPLACE.
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "handle.h"
#include "jobs/copy.h"
#include "mail/names.h"

namespace {


std::string LibraryLine(std::string line) {
    static const std::string kFlag = "--force replaces it";
    for (size_t at = line.find(kFlag); at != std::string::npos; at = line.find(kFlag, at))
        line.replace(at, kFlag.size(), "MBOXHOST_REPLACE replaces it");
    return line;
}

// The target's files as they come into place, for on_file.
class Reporter : public host::CopyTarget {
public:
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
        if (!inner_.EndMessage(k, item, failure)) return false;
        if (o_.on_file == nullptr) return true;
        if (mode_ == MBOXHOST_SPLIT_FOLDER) o_.on_file(o_.callback_arg, item.message->number, folder_->Targets()[k].c_str());
        if (mode_ == MBOXHOST_SPLIT_MAILDIR) o_.on_file(o_.callback_arg, item.message->number, maildir_->LastName().c_str());
        return true;
    }
    bool Finish(host::CopyFailure *failure) override {
        if (!inner_.Finish(failure)) return false;
        if (o_.on_file != nullptr && mode_ == MBOXHOST_SPLIT_MBOX)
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

int SplitMailbox(mboxhost_mailbox *box, const mboxhost_split_options *options) {
    if (options == nullptr) return box->Fail(MBOXHOST_ERR_ARGUMENT, "no split options");
    if (options->struct_size < offsetof(mboxhost_split_options, on_file) + sizeof options->on_file)
        return box->Fail(MBOXHOST_ERR_ARGUMENT, "the split options record is too short (struct_size " +
                                                    std::to_string(options->struct_size) + ")");
    const mboxhost_split_options &o = *options;
    if (o.target == nullptr || *o.target == '\0') return box->Fail(MBOXHOST_ERR_ARGUMENT, "no target given");
    if (o.numbers == nullptr && o.count > 0) return box->Fail(MBOXHOST_ERR_ARGUMENT, "no message numbers");
    if (o.mode > MBOXHOST_SPLIT_MBOX) return box->Fail(MBOXHOST_ERR_ARGUMENT, "no split mode " + std::to_string(o.mode));
    const std::string pattern = o.name != nullptr ? o.name : "%n.eml";
    std::string error;
    if (o.mode == MBOXHOST_SPLIT_FOLDER && !host::names::CheckPattern(pattern, &error))
        return box->Fail(MBOXHOST_ERR_ARGUMENT, error);
    const bool replace = (o.flags & MBOXHOST_REPLACE) != 0;
    // The caller's input has no name to be compared with a target's.
    const std::string path = box->path.empty() ? "-" : box->path;

    host::CopyFailure failure;
    auto failed = [&]() {
        failure.line = LibraryLine(failure.line);
        return host::lib::Failed(box, failure, "the split of " + box->display + " was cancelled");
    };
    std::unique_ptr<host::CopyTarget> target;
    host::FolderTarget *folder = nullptr;
    host::MaildirTarget *maildir = nullptr;
    std::string mboxPath;
    if (o.mode == MBOXHOST_SPLIT_MAILDIR) {
        auto made = std::make_unique<host::MaildirTarget>(nullptr, o.target);
        if (!made->Open(&failure)) return failed();
        maildir = made.get();
        target = std::move(made);
    } else if (o.mode == MBOXHOST_SPLIT_MBOX) {
        // "-" would be standard output, which is the program's.
        mboxPath = std::strcmp(o.target, "-") == 0 ? "./-" : o.target;
        auto made = std::make_unique<host::MboxTarget>(nullptr);
        if (!made->Open(mboxPath, path, replace, &failure)) return failed();
        target = std::move(made);
    } else {
        auto made = std::make_unique<host::FolderTarget>(nullptr, o.target, pattern, replace);
        if (!made->Open(&failure)) return failed();
        folder = made.get();
        target = std::move(made);
    }

    bool needSubjects = folder != nullptr && folder->NeedsSubjects();
    host::MessageIndex index(box->selection, needSubjects);
    host::Document doc(box->filter, box->in, index);
    host::CopySource copies(static_cast<int>(box->threads), box->selection, box->filter, path, box->in, doc, index);
    copies.SetName(box->display);
    static_cast<host::SplitTarget &>(*target).SetSource(&copies);

    bool cancelled = false;
    host::CopyHooks hooks;
    hooks.note = [box](const std::string &line) { box->Warn(line); };
    hooks.scanStep = [&](uint64_t) {
        if (!box->Progress(static_cast<uint64_t>(box->in.Position()), static_cast<uint64_t>(box->in.Size())))
            cancelled = true;
    };
    hooks.stop = [&] { return cancelled; };
    hooks.copyStep = [&](uint64_t done, uint64_t current, uint32_t percent, uint64_t total) {
        if (percent > 100) percent = 100;
        if (!box->Progress(done + current * percent / 100, total)) cancelled = true;
        return !cancelled;
    };
    if (!copies.Scan(hooks, &failure)) return failed();
    std::vector<host::NumberSpan> numbers;
    for (size_t i = 0; i < o.count; ++i) numbers.push_back({o.numbers[i], o.numbers[i]});
    std::vector<host::CopyItem> items;
    // Numbers given, but none: nothing (an empty mailbox for MBOX).
    if (o.numbers == nullptr || o.count > 0)
        if (!host::ChooseMessages(index, numbers, false, box->display, &items, &failure)) return failed();
    Reporter reporter(*target, o, o.mode, folder, maildir, mboxPath);
    if (!host::CopyMessages(copies, items, reporter, hooks, &failure)) return failed();
    box->error.clear();
    return MBOXHOST_OK;
}

}  // namespace

extern "C" {

MBOXHOST_API(void) mboxhost_split_options_init(mboxhost_split_options *options) {
    if (options == nullptr) return;
    std::memset(options, 0, sizeof *options);
    options->struct_size = sizeof *options;
}

MBOXHOST_API(int) mboxhost_split(mboxhost_mailbox *mailbox, const mboxhost_split_options *options) {
    if (mailbox == nullptr) return MBOXHOST_ERR_ARGUMENT;
    return host::lib::Guarded(mailbox, [&] { return SplitMailbox(mailbox, options); });
}

}  // extern "C"
