// The scan that every copy makes first (extract, each split mode and the
// library's copies), on one thread or (-j) in ranges, and the copies after
// it: through the one document, or, after a scan in ranges, each through a
// window that starts at the message's separator line (parallel.h), and
// where such a window would read the message otherwise (its separator line
// gives the other flavour), through one scan of the whole mailbox made when
// first needed.  Nothing here prints: a failure is a CopyFailure, a warning
// goes to the caller's note routine.
//
// What is easy to get wrong: the rows go to the caller's MessageIndex in
// both cases, numbered as one scan numbers them; the fallback scan feeds an
// index of its own, so the caller's is not counted twice.
#ifndef MBOXHOST_JOBS_COPYSOURCE_H
#define MBOXHOST_JOBS_COPYSOURCE_H

#include <functional>
#include <memory>
#include <string>

#include "loaded/loaded_filter.h"
#include "jobs/parallel.h"
#include "mail/select.h"
#include "system/sys.h"

namespace host {

// The scan's record of the messages (jobs.h); only named here.
class MessageIndex;

// Why a scan or a copy failed: the kind decides the program's exit status
// and the library's status code; the line is what the user is told ("":
// nothing to tell, as when the reader of standard output has gone).
struct CopyFailure {
    enum class Kind { None, Argument, Open, Read, Changed, Interrupted, NoMessage, Output, Exists, SameFile, Filter, Memory };
    Kind kind = Kind::None;
    std::string line;
    // Always false, so that a step can end with "return failure->Set(...)".
    bool Set(Kind k, std::string text) {
        kind = k;
        line = std::move(text);
        return false;
    }
};

// What the caller hears while the work runs; each may be empty.
struct CopyHooks {
    // A warning or a note that does not stop the work, one line.
    std::function<void(const std::string &)> note;
    // After each step of a scan on one thread: the rows so far.
    std::function<void(uint64_t rows)> scanStep;
    // During a copy: bytes of the messages copied, of the one being copied
    // (percent of it done) and of all of them; false stops the copy.
    std::function<bool(uint64_t done, uint64_t current, uint32_t percent, uint64_t total)> copyStep;
    // A caller's stop (a callback's answer) that the scan checks too.
    std::function<bool()> stop;
};

// 'path', or "standard input" for "-": how every line names the mailbox.
std::string QuotedPath(const std::string &path);
// "the mailbox 'x' changed while it was read; " + consequence, or "" when
// it did not (name: the mailbox as lines name it, QuotedPath's).
std::string ChangedLine(const sys::InputFile &in, const std::string &name, const std::string &consequence);
// After a scan on one thread: false with the failure when its result is
// incomplete ("the scan", "the listing": what is incomplete); the filter's
// faults (five at most) go to note first, each "warning: ...".
bool JudgeScan(Document::ScanResult result, const Document &doc, const sys::InputFile &in, const std::string &name,
               const char *what, const std::function<void(const std::string &)> &note, CopyFailure *failure);

// Where the copies read their messages: the scan of CopySource, or a
// scan the caller keeps (the library's handle).
class MessageSource {
public:
    virtual ~MessageSource() = default;
    // Copies the message request->messageNumber names, as Document::Extract
    // does; 0 with *failure set when the source itself failed.
    virtual uint16_t Extract(SpecialRequest *request, ProgressCallback progress, uintptr_t arg, uint16_t *status,
                             CopyFailure *failure) = 0;
    // Bytes from the start of message n to the start of the next one.
    virtual uint64_t Span(uint64_t n) const = 0;
    virtual sys::InputFile &Input() = 0;
    // How lines name the mailbox ('x', standard input).
    virtual const std::string &Name() const = 0;
    // A read of its own failed (after the copies).
    virtual bool ReadFailed() const { return false; }
    virtual std::string ReadErrorText() const { return ""; }
};

class CopySource : public MessageSource {
public:
    // doc: the caller's document over in, not yet opened, its sink index.
    // threads above 1 scan a plain file in ranges.
    CopySource(int threads, const Selection &selection, const Filter &filter, const std::string &path,
               sys::InputFile &in, Document &doc, MessageIndex &index);
    ~CopySource();
    // Opens the document and scans the whole mailbox.
    bool Scan(const CopyHooks &hooks, CopyFailure *failure);
    uint16_t Extract(SpecialRequest *request, ProgressCallback progress, uintptr_t arg, uint16_t *status,
                     CopyFailure *failure) override;
    uint64_t Span(uint64_t n) const override;
    // A read of a window failed (after the copies).
    bool ReadFailed() const override { return windows_.ReadFailed(); }
    std::string ReadErrorText() const override { return windows_.ReadErrorText(); }
    const std::string &Path() const { return path_; }
    // How lines name the mailbox: QuotedPath(path) unless told otherwise
    // (the library's caller's input).
    const std::string &Name() const override { return name_; }
    void SetName(const std::string &name) { name_ = name; }
    sys::InputFile &Input() override { return in_; }
    const MessageIndex &Index() const { return index_; }

private:
    int threads_;
    const Selection &selection_;
    const Filter &filter_;
    const std::string path_;
    std::string name_;
    sys::InputFile &in_;
    Document &doc_;
    MessageIndex &index_;
    bool inRanges_ = false;
    WindowExtractor windows_;
    std::unique_ptr<MessageIndex> again_;
    std::unique_ptr<Document> whole_;
    std::function<void(const std::string &)> note_;  // the scan's, for the second scan's faults
};

}  // namespace host

#endif
