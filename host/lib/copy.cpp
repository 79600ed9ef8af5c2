// libmboxhost's copies: messages by number, exactly as the filter extracts
// them, to the caller's writer, into memory or into one file.
//
// What is easy to get wrong: every number is checked before a byte is
// written, a file appears only when every copy succeeded and the mailbox
// did not change meanwhile, and the progress counts bytes of the whole
// request, not of one message.
#include <cstring>
#include <string>

#include "handle.h"

namespace {

// The record the filter writes a message to: the caller's routine or the
// output file.
struct Writer {
    HostIO io;  // first member: the filter sees only this
    mboxhost_write_fn write = nullptr;
    void *arg = nullptr;
    host::sys::OutputFile *out = nullptr;
    bool failed = false;

    Writer() {
        std::memset(&io, 0, sizeof io);
        io.read = [](HostIO *, void *, uint32_t, uint32_t *count) -> int32_t {
            *count = 0;
            return -1;
        };
        io.write = &Write;
        io.seek = [](HostIO *, uint32_t, int32_t) -> int32_t { return -1; };
        io.tell = [](HostIO *, uint32_t *) -> int32_t { return -1; };
        io.getInfo = [](HostIO *, uint32_t, void *) -> int32_t { return -1; };
        io.seek64 = [](HostIO *, uint32_t, int64_t) -> int32_t { return -1; };
        io.tell64 = [](HostIO *, int64_t *) -> int32_t { return -1; };
    }
    static int32_t MBOX_CALL Write(HostIO *io, const void *data, uint32_t length, uint32_t *count) {
        Writer *self = reinterpret_cast<Writer *>(io);
        bool ok = self->out != nullptr ? self->out->Write(data, length)
                                       : self->write(self->arg, data, static_cast<size_t>(length)) == 0;
        if (!ok) self->failed = true;
        *count = ok ? length : 0;
        return ok ? 0 : -1;
    }
};

struct CopyProgress {
    mboxhost_mailbox *box;
    uint64_t done = 0, current = 0, total = 0;
    bool cancelled = false;
    static uint32_t MBOX_CALL On(uintptr_t arg, uint32_t percent) {
        auto *p = reinterpret_cast<CopyProgress *>(arg);
        if (percent > 100) percent = 100;
        if (!p->box->Progress(p->done + p->current * percent / 100, p->total)) p->cancelled = true;
        return p->cancelled ? 1 : 0;
    }
};

}  // namespace

int mboxhost_mailbox::CheckNumbers(const uint64_t *numbers, size_t count) {
    if (numbers == nullptr && count > 0) return Fail(MBOXHOST_ERR_ARGUMENT, "no message numbers");
    // A scan in ranges leaves no document that holds every message.
    if (!scanned || !doc) {
        int status = Scan(nullptr, nullptr);
        if (status != MBOXHOST_OK) return status;
    }
    uint64_t messages = starts.size();
    for (size_t i = 0; i < count; ++i) {
        if (numbers[i] >= messages || numbers[i] > UINT32_MAX) {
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

int mboxhost_mailbox::Copy(const uint64_t *numbers, size_t count, mboxhost_write_fn write, void *arg,
                           host::sys::OutputFile *out) {
    int status = CheckNumbers(numbers, count);
    if (status != MBOXHOST_OK) return status;
    auto span = [&](uint64_t n) -> uint64_t {
        int64_t end = n + 1 < starts.size() ? starts[n + 1] : in.Size();
        return starts[n] >= 0 && end > starts[n] ? static_cast<uint64_t>(end - starts[n]) : 0;
    };
    CopyProgress progress;
    progress.box = this;
    for (size_t i = 0; i < count; ++i) progress.total += span(numbers[i]);
    Writer writer;
    writer.write = write;
    writer.arg = arg;
    writer.out = out;
    for (size_t i = 0; i < count; ++i) {
        SpecialRequest request;
        std::memset(&request, 0, sizeof request);
        request.writer = &writer.io;
        request.messageNumber = static_cast<uint32_t>(numbers[i]);
        progress.current = span(numbers[i]);
        uint16_t word = 0;
        uint16_t result = doc->Extract(&request, &CopyProgress::On, reinterpret_cast<uintptr_t>(&progress), &word);
        std::string what = "message " + std::to_string(numbers[i]) + " of " + display;
        if (progress.cancelled) return Fail(MBOXHOST_ERR_CANCELLED, "the copy of " + what + " was cancelled");
        if (in.ReadFailed()) return Fail(MBOXHOST_ERR_READ, "cannot read " + display + ": " + in.ReadErrorText());
        switch (result) {
            case MBOX_STATUS_OK: break;
            case MBOX_SPECIAL_SHORT_WRITE:
                return Fail(MBOXHOST_ERR_OUTPUT, "cannot write " + what +
                                                     (out != nullptr ? ": " + out->ErrorText() : ": the writer failed"));
            case MBOX_STATUS_NO_SUCH_MESSAGE: return Fail(MBOXHOST_ERR_NO_MESSAGE, "no " + what);
            case MBOX_SPECIAL_READ_FAILED:
                return Fail(MBOXHOST_ERR_MEMORY, what + " holds a line too long to be held in memory");
            default:
                return Fail(MBOXHOST_ERR_FILTER,
                            "the copy of " + what + " stopped early (the filter answered " + std::to_string(result) + ")");
        }
        if (writer.failed) return Fail(MBOXHOST_ERR_OUTPUT, "cannot write " + what);
        progress.done += progress.current;
    }
    if (in.Changed()) return Fail(MBOXHOST_ERR_CHANGED, display + " was written to while it was read; the copy is not sound");
    error.clear();
    return MBOXHOST_OK;
}

int mboxhost_mailbox::CopyToFile(const uint64_t *numbers, size_t count, const char *targetUtf8, unsigned flags) {
    std::string target = targetUtf8;
    std::string where = "'" + target + "'";
    if (target.empty()) return Fail(MBOXHOST_ERR_ARGUMENT, "no file name");
    std::string resolved = host::sys::ResolveLinks(target);
    if (host::sys::KindOf(resolved) == host::sys::PathKind::Directory)
        return Fail(MBOXHOST_ERR_OUTPUT, "cannot write " + where + ": it is a folder");
    if (!path.empty() && path != "-" && host::sys::SameFile(resolved, path))
        return Fail(MBOXHOST_ERR_SAME_FILE, "cannot write " + where + ": it is the mailbox itself");
    bool replace = (flags & MBOXHOST_REPLACE) != 0;
    host::sys::OutputFile out;
    std::string why;
    if (host::sys::IsDeviceOrFifo(resolved)) {
        if (!out.OpenDirect(resolved, &why)) return Fail(MBOXHOST_ERR_OUTPUT, "cannot write " + where + ": " + why);
    } else {
        if (!replace && host::sys::FileExists(resolved))
            return Fail(MBOXHOST_ERR_EXISTS, "cannot write " + where + ": it exists (and replacing was not asked for)");
        if (!replace) out.SetNoReplace();
        if (!out.OpenBeside(resolved, &why)) return Fail(MBOXHOST_ERR_OUTPUT, "cannot write " + where + ": " + why);
    }
    int status = Copy(numbers, count, nullptr, nullptr, &out);
    if (status != MBOXHOST_OK) {
        out.Discard();
        return status;
    }
    if (!out.Commit(&why)) {
        bool exists = !replace && host::sys::FileExists(resolved);
        return Fail(exists ? MBOXHOST_ERR_EXISTS : MBOXHOST_ERR_OUTPUT, "cannot write " + where + ": " + why);
    }
    error.clear();
    return MBOXHOST_OK;
}

