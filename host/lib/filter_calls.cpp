// The filter itself through libmboxhost: a handle with only the filter
// loaded, what the filter tells of itself (its information values and the
// paths of the libraries loaded), and the trace of every output routine
// call for integrators ('mboxhost info' and 'mboxhost trace').
//
// What is easy to get wrong: the trace's document is its own, not the
// scan's kept for copies, and the input's I/O log is set only while the
// trace runs (a later scan must not log); the user1 value of every call is
// checked against the document's, as a fault of the filter.
#include "mboxfilter/mboxhost.h"
#include "handle.h"

#include <cstring>
#include <string>

#include "loaded/sinks.h"

int mboxhost_mailbox::Info(mboxhost_info *info) {
    if (info->struct_size < sizeof(mboxhost_info))
        return Fail(MBOXHOST_ERR_ARGUMENT, "the info record is too short (struct_size " +
                                               std::to_string(info->struct_size) + ")");
    uint32_t size = info->struct_size;
    std::memset(info, 0, sizeof *info);
    info->struct_size = size;
    info->filter_path = filter.Path().c_str();
    info->hostutil_path = filter.HostUtilPath().c_str();
    info->count = MBOX_INFO_LAST - MBOX_INFO_FIRST + 1;
    for (uint16_t id = MBOX_INFO_FIRST; id <= MBOX_INFO_LAST; ++id) {
        mboxhost_info_value &v = info->values[id - 1];
        // The largest answer (the build date) is 12 bytes; the buffer is
        // the record's own.
        v.answered = filter.Entries().getInfo(v.bytes, id);
    }
    error.clear();
    return MBOXHOST_OK;
}

int mboxhost_mailbox::Trace(unsigned flags, mboxhost_line_fn on, void *arg) {
    bool stopped = false;
    auto line = [&](const std::string &text) {
        if (!stopped && on(arg, text.c_str(), text.size()) != 0) stopped = true;
    };
    host::Tracer tracer(line);
    struct Unlog {
        host::sys::InputFile &in;
        ~Unlog() { in.log = nullptr; }
    } unlog{in};
    if ((flags & MBOXHOST_TRACE_IO) != 0) in.log = line;
    host::Document d(filter, in, tracer);
    tracer.ExpectUser1(reinterpret_cast<uintptr_t>(&d));
    std::string why;
    if (!d.Open(&why)) return Fail(MBOXHOST_ERR_FILTER, display + ": " + why);
    host::Document::ScanResult result = d.Scan([&] { return stopped; });
    in.log = nullptr;
    WarnFaults(d.Faults(), true);
    int status = Judged(result, d.OutOfMemory());
    if (status != MBOXHOST_OK) return status;
    if (in.Changed()) return Incomplete(MBOXHOST_ERR_CHANGED, "the mailbox " + display + " changed while it was read");
    error.clear();
    return MBOXHOST_OK;
}

using host::lib::Guarded;

extern "C" {

MBOXHOST_API(int) mboxhost_open_filter(const mboxhost_options *options, mboxhost_mailbox **mailbox) {
    if (mailbox == nullptr) return MBOXHOST_ERR_ARGUMENT;
    *mailbox = nullptr;
    mboxhost_mailbox *box = new (std::nothrow) mboxhost_mailbox;
    if (box == nullptr) return MBOXHOST_ERR_MEMORY;
    *mailbox = box;
    return Guarded(box, [&] {
        box->display = "no mailbox";
        int status = box->Configure(options);
        if (status == MBOXHOST_OK) box->error.clear();
        return status;
    });
}

MBOXHOST_API(int) mboxhost_info_get(mboxhost_mailbox *mailbox, mboxhost_info *info) {
    if (mailbox == nullptr) return MBOXHOST_ERR_ARGUMENT;
    if (info == nullptr) return mailbox->Fail(MBOXHOST_ERR_ARGUMENT, "no info record");
    if (mailbox->filter.Entries().getInfo == nullptr) return mailbox->Fail(MBOXHOST_ERR_ARGUMENT, "the filter is not loaded");
    return Guarded(mailbox, [&] { return mailbox->Info(info); });
}

MBOXHOST_API(int) mboxhost_trace(mboxhost_mailbox *mailbox, unsigned flags, mboxhost_line_fn on_line, void *arg) {
    if (mailbox == nullptr) return MBOXHOST_ERR_ARGUMENT;
    if (on_line == nullptr) return mailbox->Fail(MBOXHOST_ERR_ARGUMENT, "no line routine");
    if (!mailbox->peek.IsOpen()) return mailbox->Fail(MBOXHOST_ERR_ARGUMENT, "the mailbox is not open");
    return Guarded(mailbox, [&] { return mailbox->Trace(flags, on_line, arg); });
}

MBOXHOST_API(void) mboxhost_remove_temporaries(void) { host::sys::RemoveTemporaries(); }

MBOXHOST_API(int64_t) mboxhost_size(const mboxhost_mailbox *mailbox) {
    if (mailbox == nullptr || !mailbox->peek.IsOpen()) return -1;
    return mailbox->in.Size();
}

}  // extern "C"
