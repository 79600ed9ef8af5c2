// libmboxhost's copies: messages by number, exactly as the filter extracts
// them, to the caller's writer, into memory or into one file, through the
// program's copy loop (jobs/copy.h) over the handle's last scan.
//
// What is easy to get wrong: every number is checked before a byte is
// written, a file appears only when every copy succeeded and the mailbox
// did not change meanwhile, and the progress counts bytes of the whole
// request, not of one message.
#include <cstring>
#include <string>

#include "handle.h"
#include "jobs/copy.h"

namespace {

// The handle's last scan as the copies' source: its document and the
// start of every message.
class HandleSource : public host::MessageSource {
public:
    explicit HandleSource(mboxhost_mailbox &box) : box_(box) {}
    // Needs box_.doc to be set; Copy builds the source only after CheckNumbers has ensured that.
    // The failure parameter stays untouched, so the outcome travels through the return value and
    // status alone.
    uint16_t Extract(SpecialRequest *request, ProgressCallback progress, uintptr_t arg, uint16_t *status,
                     host::CopyFailure *) override {
        return box_.doc->Extract(request, progress, arg, status);
    }
    // A message's size is the distance to the next start, or to the end of the input for the last
    // one. With starts 0, 500, 900 and an input of 1200 bytes, Span(1) is 400 and Span(2) is 300.
    // A negative start, or an end not past the start, gives 0 instead of wrapping to a huge
    // unsigned value. n must be below starts.size().
    uint64_t Span(uint64_t n) const override {
        const std::vector<int64_t> &starts = box_.starts;
        int64_t end = n + 1 < starts.size() ? starts[n + 1] : box_.in.Size();
        return starts[n] >= 0 && end > starts[n] ? static_cast<uint64_t>(end - starts[n]) : 0;
    }
    host::sys::InputFile &Input() override { return box_.in; }
    const std::string &Name() const override { return box_.display; }

private:
    mboxhost_mailbox &box_;
};

}  // namespace

// A failed scan or copy of the path, as the handle's status.
int host::lib::StatusOf(host::CopyFailure::Kind kind) {
    using Kind = host::CopyFailure::Kind;
    switch (kind) {
        case Kind::None: return MBOXHOST_OK;
        case Kind::Argument: return MBOXHOST_ERR_ARGUMENT;
        case Kind::Open: return MBOXHOST_ERR_OPEN;
        case Kind::Read: return MBOXHOST_ERR_READ;
        case Kind::Changed: return MBOXHOST_ERR_CHANGED;
        case Kind::Interrupted: return MBOXHOST_ERR_CANCELLED;
        case Kind::NoMessage: return MBOXHOST_ERR_NO_MESSAGE;
        case Kind::Output: return MBOXHOST_ERR_OUTPUT;
        case Kind::Exists: return MBOXHOST_ERR_EXISTS;
        case Kind::SameFile: return MBOXHOST_ERR_SAME_FILE;
        case Kind::Filter: return MBOXHOST_ERR_FILTER;
        case Kind::Memory: return MBOXHOST_ERR_MEMORY;
    }
    // Reached only by a value that matches no case above. The switch has no default, so a compiler
    // can warn when a new Kind is added without a status.
    return MBOXHOST_ERR_FILTER;
}

// The line stored on the handle is the failure's own if it has one; otherwise the caller's text
// for a cancellation, or the general text of the status.
int host::lib::Failed(mboxhost_mailbox *box, const host::CopyFailure &failure, const std::string &cancelled) {
    int status = host::lib::StatusOf(failure.kind);
    std::string line = failure.line;
    if (line.empty()) line = status == MBOXHOST_ERR_CANCELLED ? cancelled : mboxhost_status_text(status);
    return box->Fail(status, line);
}

// Null numbers pass when count is 0, and even then a missing scan is made. On success doc is set
// and every number is a valid index into starts, which Copy relies on without checking again.
int mboxhost_mailbox::CheckNumbers(const uint64_t *numbers, size_t count) {
    if (numbers == nullptr && count > 0) return Fail(MBOXHOST_ERR_ARGUMENT, "no message numbers");
    // A scan in ranges leaves no document that holds every message.
    if (!scanned || !doc) {
        int status = Scan(nullptr, nullptr);
        if (status != MBOXHOST_OK) return status;
    }
    uint64_t messages = starts.size();
    for (size_t i = 0; i < count; ++i) {
        // Numbers count from 0, so with 3 messages 2 is the last one accepted and 3 is refused as
        // "it holds 3 messages, numbered 0 to 2". Numbers above 32 bits are refused as well,
        // however many messages there are.
        if (numbers[i] >= messages || numbers[i] > UINT32_MAX) {
            // The empty mailbox has a wording of its own because messages - 1 would wrap around at
            // 0.
            std::string held = messages == 0 ? "it holds no message"
                                             : "it holds " + std::to_string(messages) +
                                                   (messages == 1 ? " message, numbered 0" : " messages, numbered 0 to " +
                                                                                                std::to_string(messages - 1));
            return Fail(MBOXHOST_ERR_NO_MESSAGE, "no message " + std::to_string(numbers[i]) + " in " + display + " (" +
                                                     held + ")");
        }
    }
    return MBOXHOST_OK;
}

// The bytes go to out when it is given, otherwise to write, so one of the two must be non-null. A
// number given twice gets two items.
int mboxhost_mailbox::Copy(const uint64_t *numbers, size_t count, mboxhost_write_fn write, void *arg,
                           host::sys::OutputFile *out) {
    int status = CheckNumbers(numbers, count);
    if (status != MBOXHOST_OK) return status;
    // Sized once and never grown, because items keeps pointers to its elements and a reallocation
    // would leave them dangling.
    std::vector<host::SelectedMessage> messages(count);
    std::vector<host::CopyItem> items;
    items.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        messages[i].number = numbers[i];
        messages[i].offset = starts[numbers[i]];
        items.push_back({&messages[i], "message " + std::to_string(numbers[i])});
    }
    HandleSource source(*this);
    struct Sink {
        mboxhost_write_fn write;
        void *arg;
        host::sys::OutputFile *out;
        // The two outputs report success differently: OutputFile::Write by true, the caller's
        // writer by 0.
        static bool Put(void *self, const void *data, size_t length) {
            auto *s = static_cast<Sink *>(self);
            return s->out != nullptr ? s->out->Write(data, length) : s->write(s->arg, data, length) == 0;
        }
    } sink{write, arg, out};
    host::WriterTarget target(&source, &Sink::Put, &sink,
                              [out] { return out != nullptr ? out->ErrorText() : std::string("the writer failed"); });
    host::CopyHooks hooks;
    // Turns the current message's percentage into bytes of the whole request: with done 1000,
    // current 400 and percent 50 it reports 1200. The cap keeps one message from counting for more
    // than its span. A nonzero answer from the caller's progress routine makes this return false.
    hooks.copyStep = [this](uint64_t done, uint64_t current, uint32_t percent, uint64_t total) {
        if (percent > 100) percent = 100;
        return Progress(done + current * percent / 100, total);
    };
    host::CopyFailure failure;
    if (!host::CopyMessages(source, items, target, hooks, &failure))
        return host::lib::Failed(this, failure, "the copy of " + display + " was cancelled");
    error.clear();
    return MBOXHOST_OK;
}

int mboxhost_mailbox::CopyToFile(const uint64_t *numbers, size_t count, const char *targetUtf8, unsigned flags) {
    std::string target = targetUtf8;
    std::string where = "'" + target + "'";
    if (target.empty()) return Fail(MBOXHOST_ERR_ARGUMENT, "no file name");
    // The checks and the open all use the resolved name, so they judge the file that would really
    // be written; messages keep the name as the caller gave it.
    std::string resolved = host::sys::ResolveLinks(target);
    if (host::sys::KindOf(resolved) == host::sys::PathKind::Directory)
        return Fail(MBOXHOST_ERR_OUTPUT, "cannot write " + where + ": it is a folder");
    // An empty path (the caller's input) and "-" name no file that the target could be compared
    // with.
    if (!path.empty() && path != "-" && host::sys::SameFile(resolved, path))
        return Fail(MBOXHOST_ERR_SAME_FILE, "cannot write " + where + ": it is the mailbox itself");
    bool replace = (flags & MBOXHOST_REPLACE) != 0;
    host::sys::OutputFile out;
    std::string why;
    // A device or FIFO is opened directly, and neither the existence check nor the replace flag
    // applies to it.
    if (host::sys::IsDeviceOrFifo(resolved)) {
        if (!out.OpenDirect(resolved, &why)) return Fail(MBOXHOST_ERR_OUTPUT, "cannot write " + where + ": " + why);
    } else {
        // Refuses an existing file before anything is copied. SetNoReplace carries the same rule
        // on to the output for a file that turns up later.
        if (!replace && host::sys::FileExists(resolved))
            return Fail(MBOXHOST_ERR_EXISTS, "cannot write " + where + ": it exists (and replacing was not asked for)");
        if (!replace) out.SetNoReplace();
        if (!out.OpenBeside(resolved, &why)) return Fail(MBOXHOST_ERR_OUTPUT, "cannot write " + where + ": " + why);
    }
    int status = Copy(numbers, count, nullptr, nullptr, &out);
    if (status != MBOXHOST_OK) {
        // Copy has already put its status and line on the handle, so only the output is left to
        // drop.
        out.Discard();
        return status;
    }
    if (!out.Commit(&why)) {
        // The target was absent at the check above, so if it is there now it appeared during the
        // copy, and the caller gets the same status as for one that existed from the start.
        bool exists = !replace && host::sys::FileExists(resolved);
        return Fail(exists ? MBOXHOST_ERR_EXISTS : MBOXHOST_ERR_OUTPUT, "cannot write " + where + ": " + why);
    }
    error.clear();
    return MBOXHOST_OK;
}

