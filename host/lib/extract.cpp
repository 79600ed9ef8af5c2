// libmboxhost's extract: messages in the order given (or the one that
// starts at an offset) into one file or the caller's stream, after a scan
// of its own on the open's threads through the program's copy path
// (jobs/copy.h), so that after a scan in ranges each message is read
// through a window of its own rather than by a second scan on one thread.
//
// What is easy to get wrong: the target is opened before the scan, so
// that one that cannot be written fails before the mailbox is read; the
// handle's last scan and count are left as they were; a stream gets what
// was copied until a failure (as standard output would), a file nothing.
#include <cstddef>
#include <cstring>
#include <new>

#include "handle.h"
#include "jobs/copy.h"

// An output file opened before its mailbox (mboxhost_output_open).
struct mboxhost_output {
    host::FileTarget target;
    std::string error;
    bool ready = false;  // opened and not yet spent by an extract
};

namespace {

bool CallWriter(void *arg, const void *data, size_t length) {
    const auto *o = static_cast<const mboxhost_extract_options *>(arg);
    return o->write(o->write_arg, data, length) == 0;
}

int ExtractMessages(mboxhost_mailbox *box, const mboxhost_extract_options *options) {
    if (options == nullptr) return box->Fail(MBOXHOST_ERR_ARGUMENT, "no extract options");
    if (options->struct_size < offsetof(mboxhost_extract_options, on_copy_progress) + sizeof options->on_copy_progress)
        return box->Fail(MBOXHOST_ERR_ARGUMENT, "the extract options record is too short (struct_size " +
                                                    std::to_string(options->struct_size) + ")");
    const mboxhost_extract_options &o = *options;
    if (o.output != nullptr && !o.output->ready)
        return box->Fail(MBOXHOST_ERR_ARGUMENT, "the output was not opened or is spent");
    if (o.output == nullptr && o.target == nullptr && o.write == nullptr)
        return box->Fail(MBOXHOST_ERR_ARGUMENT, "no target given");
    if (o.target != nullptr && *o.target == '\0') return box->Fail(MBOXHOST_ERR_ARGUMENT, "no file name");
    if (o.ranges == nullptr && o.range_count > 0) return box->Fail(MBOXHOST_ERR_ARGUMENT, "no message numbers");
    for (size_t i = 0; i < o.range_count; ++i)
        if (o.ranges[2 * i] > o.ranges[2 * i + 1])
            return box->Fail(MBOXHOST_ERR_ARGUMENT, "the range " + std::to_string(o.ranges[2 * i]) + "-" +
                                                        std::to_string(o.ranges[2 * i + 1]) + " runs backwards");
    if (o.offset < -1) return box->Fail(MBOXHOST_ERR_ARGUMENT, "no offset " + std::to_string(o.offset));
    // The caller's input has no name to be compared with a target's.
    const std::string path = box->path.empty() ? "-" : box->path;

    host::CopyFailure failure;
    auto failed = [&]() {
        failure.line = host::lib::LibraryLine(failure.line);
        return host::lib::Failed(box, failure, "the extract of " + box->display + " was cancelled");
    };
    host::FileTarget own;
    host::FileTarget &target = o.output != nullptr ? o.output->target : own;
    if (o.output != nullptr)
        o.output->ready = false;  // renamed into place or removed by this extract
    else if (o.target == nullptr)
        target.OpenWriter(&CallWriter, const_cast<mboxhost_extract_options *>(&o),
                          o.write_name != nullptr ? o.write_name : "the writer");
    // "-" would be standard output, which is the program's.
    else if (!target.Open(std::strcmp(o.target, "-") == 0 ? "./-" : o.target, path,
                          (o.flags & MBOXHOST_REPLACE) == 0, &failure))
        return failed();

    host::MessageIndex index(box->selection, false, o.offset);
    host::Document doc(box->filter, box->in, index);
    host::CopySource copies(static_cast<int>(box->threads), box->selection, box->filter, path, box->in, doc, index);
    copies.SetName(box->display);
    target.SetSource(&copies);
    host::lib::StepState state;
    host::CopyHooks hooks = host::lib::HooksFor(box, {o.callback_arg, o.on_scan_progress, o.on_copy_progress, nullptr}, &state);
    if (!copies.Scan(hooks, &failure)) return failed();

    std::vector<host::CopyItem> items;
    host::SelectedMessage atOffset;
    if (o.offset >= 0) {
        if (!index.FoundOffset())
            return box->Fail(MBOXHOST_ERR_NO_MESSAGE, "no message of " + box->display + " starts at offset " +
                                                          std::to_string(o.offset));
        // The start of a listed message: that message, as by its number
        // (the filter's offset mode would copy on to the next line that
        // looks like a separator, past the message's own end).
        atOffset.number = index.FoundNumber();
        atOffset.offset = o.offset;
        items.push_back({&atOffset, "the message at offset " + std::to_string(o.offset)});
    } else {
        std::vector<host::NumberSpan> numbers;
        for (size_t i = 0; i < o.range_count; ++i) numbers.push_back({o.ranges[2 * i], o.ranges[2 * i + 1]});
        if (!host::ChooseMessages(index, numbers, true, box->display, &items, &failure)) return failed();
    }
    if (!host::CopyMessages(copies, items, target, hooks, &failure)) return failed();
    box->error.clear();
    return MBOXHOST_OK;
}

}  // namespace

extern "C" {

MBOXHOST_API(int) mboxhost_output_open(const char *path_utf8, const char *mailbox_path_utf8, unsigned flags,
                                       mboxhost_output **output) {
    if (output == nullptr) return MBOXHOST_ERR_ARGUMENT;
    *output = nullptr;
    try {
        *output = new mboxhost_output;
    } catch (...) {
        return MBOXHOST_ERR_MEMORY;
    }
    mboxhost_output *out = *output;
    try {
        if (path_utf8 == nullptr || *path_utf8 == '\0') {
            out->error = "no file name";
            return MBOXHOST_ERR_ARGUMENT;
        }
        host::CopyFailure failure;
        // "-" would be standard output, which is the caller's.
        std::string path = std::strcmp(path_utf8, "-") == 0 ? "./-" : path_utf8;
        std::string mailbox = mailbox_path_utf8 != nullptr && *mailbox_path_utf8 != '\0' ? mailbox_path_utf8 : "-";
        if (!out->target.Open(path, mailbox, (flags & MBOXHOST_REPLACE) == 0, &failure)) {
            out->error = host::lib::LibraryLine(failure.line);
            return host::lib::StatusOf(failure.kind);
        }
        out->ready = true;
        return MBOXHOST_OK;
    } catch (const std::bad_alloc &) {
        out->error = "out of memory";
        return MBOXHOST_ERR_MEMORY;
    } catch (...) {
        out->error = "internal error";
        return MBOXHOST_ERR_FILTER;
    }
}

MBOXHOST_API(const char *) mboxhost_output_error(const mboxhost_output *output) {
    return output != nullptr ? output->error.c_str() : "";
}

MBOXHOST_API(void) mboxhost_output_close(mboxhost_output *output) {
    if (output == nullptr) return;
    if (output->ready) output->target.Abandon();
    delete output;
}

MBOXHOST_API(void) mboxhost_extract_options_init(mboxhost_extract_options *options) {
    if (options == nullptr) return;
    std::memset(options, 0, sizeof *options);
    options->struct_size = sizeof *options;
    options->offset = -1;
}

MBOXHOST_API(int) mboxhost_extract(mboxhost_mailbox *mailbox, const mboxhost_extract_options *options) {
    if (mailbox == nullptr) return MBOXHOST_ERR_ARGUMENT;
    return host::lib::Guarded(mailbox, [&] { return ExtractMessages(mailbox, options); });
}

}  // extern "C"
