// What the commands that scan a mailbox and then copy messages share: the
// messages named on the command line (numbers and ranges), the writer
// record the filter copies a message to, the scan's record of the messages
// and where the output goes.  Failures come back as text; the command line
// (cli/) says them.
//
// What is easy to get wrong here: the filter calls the writer with each
// line, but a line longer than its bound arrives in pieces, so anything
// that looks at line starts (quoting, the header's Status lines) must know
// whether a piece begins a line; and nothing may throw into the filter, so
// the writer turns a refused allocation into a failed write.
#ifndef MBOXHOST_JOBS_H
#define MBOXHOST_JOBS_H

#include <cstdint>
#include <string>
#include <vector>

#include "loaded/loaded_filter.h"
#include "mail/select.h"
#include "loaded/sinks.h"
#include "system/sys.h"

namespace host {

// ---- the writer the filter copies to -------------------------------------------

class MessageWriter {
public:
    explicit MessageWriter(sys::OutputFile *out);
    virtual ~MessageWriter() = default;
    MessageWriter(const MessageWriter &) = delete;
    MessageWriter &operator=(const MessageWriter &) = delete;

    // The record handed to the filter in the request.
    HostIO *Io() { return &link_.io; }
    void Retarget(sys::OutputFile *out) { out_ = out; }
    // The caller's routine instead of a file (true: written).
    using Sink = bool (*)(void *arg, const void *data, size_t length);
    void RetargetTo(Sink sink, void *arg) {
        sink_ = sink;
        sinkArg_ = arg;
    }
    // A write failed since the last BeginMessage.
    bool Failed() const { return failed_; }
    // Before each message.
    virtual void BeginMessage() {
        atLineStart_ = true;
        failed_ = false;
    }
    bool OutOfMemory() const { return outOfMemory_; }

protected:
    // One piece from the filter: a whole line or a part of a long one.
    virtual bool Take(const char *data, uint32_t length, bool lineStart);
    bool Put(const void *data, size_t length) {
        bool ok = sink_ != nullptr ? sink_(sinkArg_, data, length) : out_->Write(data, length);
        if (!ok) failed_ = true;
        return ok;
    }

private:
    static int32_t MBOX_CALL Write(HostIO *io, const void *data, uint32_t length, uint32_t *count);
    // The filter sees only io, the first member; the writer is found from it.
    struct Link {
        HostIO io;
        MessageWriter *owner;
    } link_;
    sys::OutputFile *out_;
    Sink sink_ = nullptr;
    void *sinkArg_ = nullptr;
    bool failed_ = false;
    bool atLineStart_ = true;
    bool outOfMemory_ = false;
};

// The filter's answer to an extraction, as one line of text for the user;
// "" for success.
std::string ExtractionFailure(uint16_t result, const std::string &what, const std::string &mailbox,
                              const sys::OutputFile &out, const std::string &where);

// ---- the scan's record of the messages ----------------------------------------------

struct SelectedMessage {
    uint64_t number = 0;
    int64_t offset = -1;
    bool hasDate = false;
    int64_t date = 0;
    std::string subject;  // only when the names need it
};

// Rows as they arrive: the start of every message (for the sizes the
// progress bar weighs and the separator lines --mbox copies) and those
// the selection takes.
class MessageIndex : public OutputSink {
public:
    MessageIndex(const Selection &selection, bool keepSubjects, int64_t wantedOffset = -1);
    uint32_t OnCall(const OutputCall &call) override { return rows_.OnCall(call); }
    // A row from a scan in ranges (parallel.h), as OnCall would make it.
    void Row(const MessageRow &row) { OnRow(row); }

    uint64_t Messages() const { return offsets_.size(); }
    const std::vector<int64_t> &Offsets() const { return offsets_; }
    const std::vector<SelectedMessage> &Selected() const { return selected_; }
    bool FoundOffset() const { return found_; }
    // The number of the message that starts at the wanted offset.
    uint64_t FoundNumber() const { return foundNumber_; }
    // Bytes from the start of message n to the start of the next one.
    uint64_t Span(uint64_t n, int64_t mailboxSize) const;

private:
    void OnRow(const MessageRow &row);
    const Selection &selection_;
    bool keepSubjects_;
    int64_t wanted_;
    bool found_ = false;
    uint64_t foundNumber_ = 0;
    std::vector<int64_t> offsets_;
    std::vector<SelectedMessage> selected_;
    RowBuilder rows_;
};

// "No message 12 in 'x' (it holds 5 messages, numbered 0 to 4)".
std::string NoSuchMessage(uint64_t number, uint64_t messages, const std::string &mailbox);

// ---- where the output goes ---------------------------------------------------------

// -o NAME for extract and --mbox NAME for split: "-" is standard output;
// a symbolic link is followed to the file it names; a device or FIFO is
// written straight; any other name through a temporary file beside it.
// A folder and the mailbox itself are refused.  noReplace: an existing
// file is an error (split without --force).  *where: how messages name it;
// *failure: the one line that says why not, when the answer is false.
bool OpenOutputTarget(const std::string &name, const std::string &mailbox, bool noReplace, sys::OutputFile *out,
                      std::string *where, std::string *failure);

}  // namespace host

#endif
