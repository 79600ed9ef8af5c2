// The one copy path of extract, every split mode and the library's copies:
// a scan (copysource.h), the messages chosen from it, then each message
// copied by the filter into a target.  The loop knows no mode; each output
// mode is a kind of CopyTarget: the stream (standard output), one file
// (extract -o, split --mbox's file: a temporary file renamed), a folder
// (split -d, names from a pattern), a Maildir, and the rewritten mailbox
// (split --mbox: separator lines, quoting and gaps, over a file or a
// stream).  Nothing here prints: failures come back as a CopyFailure,
// notes through CopyHooks::note.
//
// What is easy to get wrong here:
//  - every number is checked against the scan before a byte is written,
//    so that a bad one fails without a partial file;
//  - nothing that exists is replaced unless asked, and the check is made
//    again at each rename (a hard link never replaces); two messages that
//    would get one name get two, and no name is the mailbox itself;
//  - each file appears only when complete and the mailbox did not change
//    meanwhile; a failure or an interruption removes the one being written.
#ifndef MBOXHOST_JOBS_COPY_H
#define MBOXHOST_JOBS_COPY_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jobs/copysource.h"
#include "jobs/jobs.h"
#include "system/sys.h"

namespace host {

// Message numbers as named: one, or a range (inclusive).
struct NumberSpan {
    uint64_t first, last;
};

// One message to copy, and how lines name it ("message 3").
struct CopyItem {
    const SelectedMessage *message;
    std::string what;
};

// The messages to copy after the scan.  inOrderGiven (extract): the
// numbers in the order given, one may come twice; otherwise (split) each
// named one once, in mailbox order.  No numbers: every message the
// selection takes.  Either way only those the selection takes.  False with
// the failure (Kind::NoMessage) for a number past the last message.
bool ChooseMessages(const MessageIndex &index, const std::vector<NumberSpan> &numbers, bool inOrderGiven,
                    const std::string &mailbox, std::vector<CopyItem> *items, CopyFailure *failure);

class CopyTarget {
public:
    virtual ~CopyTarget() = default;
    // Before the first message: the whole list, in the order copied (a
    // folder chooses and checks every name here).
    virtual bool Prepare(const std::vector<CopyItem> &items, const CopyHooks &hooks, CopyFailure *failure);
    // Opens what message k is written to; its writer is Writer() until the next.
    virtual bool BeginMessage(size_t k, const CopyItem &item, CopyFailure *failure) = 0;
    virtual MessageWriter &Writer() = 0;
    // After the filter's copy: the filter's answer, or a failed write of
    // what the target still held back.
    virtual uint16_t EndCopy(uint16_t result) { return result; }
    // Before the filter's answer is judged: a failure that comes first.
    virtual bool AfterCopy(CopyFailure *) { return true; }
    // The file being written, and how lines name it.
    virtual sys::OutputFile &Out() = 0;
    virtual const std::string &Where() const = 0;
    // Why a write failed, and whether its reader has gone (a closed pipe,
    // which needs no telling).
    virtual std::string WriteErrorText() { return Out().ErrorText(); }
    virtual bool ReaderGone() { return Out().ClosedPipe(); }
    // The line for an interruption during item k (delivered: those done).
    virtual std::string InterruptedLine(size_t delivered, size_t count, const CopyItem &item) const = 0;
    // After a complete copy of item k.
    virtual bool EndMessage(size_t, const CopyItem &, CopyFailure *) { return true; }
    // After the last message (also after none).
    virtual bool Finish(CopyFailure *failure) = 0;
    // After a failure: whatever is being written is removed.
    virtual void Abandon() = 0;
};

// Copies each item into the target, in order; false with the failure.
// The progress of hooks.copyStep counts bytes of the whole request.
bool CopyMessages(MessageSource &source, const std::vector<CopyItem> &items, CopyTarget &target,
                  const CopyHooks &hooks, CopyFailure *failure);

// ---- the targets --------------------------------------------------------------------

// Standard output, or one file by name (extract -o; "-" or "" is standard
// output): see OpenOutputTarget.  Open it before the mailbox is read, so
// that a target that cannot be written fails at once.
class FileTarget : public CopyTarget {
public:
    explicit FileTarget(MessageSource *source = nullptr) : source_(source), writer_(&out_) {}
    void SetSource(MessageSource *source) { source_ = source; }
    bool Open(const std::string &name, const std::string &mailbox, bool noReplace, CopyFailure *failure);
    // A stream through the caller's routine, which lines name as 'name'
    // ("standard output"): as standard output, nothing is renamed.
    void OpenWriter(sys::OutputFile::WriteFn write, void *arg, const std::string &name);
    bool ToStandardOutput() const { return stdout_; }
    bool BeginMessage(size_t k, const CopyItem &item, CopyFailure *failure) override;
    MessageWriter &Writer() override { return writer_; }
    sys::OutputFile &Out() override { return out_; }
    const std::string &Where() const override { return where_; }
    std::string InterruptedLine(size_t delivered, size_t count, const CopyItem &item) const override;
    bool Finish(CopyFailure *failure) override;
    void Abandon() override { out_.Discard(); }

private:
    MessageSource *source_;
    sys::OutputFile out_;
    MessageWriter writer_;
    std::string where_;
    bool stdout_ = false;
};

// The caller's own routine (the library's writer, or its file, which it
// opened and commits itself): lines name the message being copied ("cannot
// write message 3 of 'x': ..."), errorText says why a write failed.
class WriterTarget : public CopyTarget {
public:
    using Write = bool (*)(void *arg, const void *data, size_t length);
    WriterTarget(MessageSource *source, Write write, void *arg, std::function<std::string()> errorText);
    bool BeginMessage(size_t k, const CopyItem &item, CopyFailure *failure) override;
    MessageWriter &Writer() override { return writer_; }
    uint16_t EndCopy(uint16_t result) override;
    // A failed read of the mailbox is said as such, whatever the filter answered.
    bool AfterCopy(CopyFailure *failure) override;
    sys::OutputFile &Out() override { return none_; }
    const std::string &Where() const override { return where_; }
    std::string WriteErrorText() override { return errorText_(); }
    bool ReaderGone() override { return false; }
    std::string InterruptedLine(size_t delivered, size_t count, const CopyItem &item) const override;
    bool Finish(CopyFailure *failure) override;
    void Abandon() override {}

private:
    MessageSource *source_;
    sys::OutputFile none_;  // never opened
    MessageWriter writer_;
    std::function<std::string()> errorText_;
    std::string where_;
};

// What split's targets share: one write buffer for every file (far fewer
// writes than the C library's own) and the interruption's line.
class SplitTarget : public CopyTarget {
public:
    explicit SplitTarget(CopySource *source) : source_(source), buffer_(1 << 20) {}
    void SetSource(CopySource *source) { source_ = source; }
    std::string InterruptedLine(size_t delivered, size_t count, const CopyItem &item) const override;

protected:
    virtual bool NamesFile() const { return true; }  // a file per message: the line names the message
    CopySource *source_;
    std::vector<char> buffer_;  // first, so that it outlives every file
};

// -d DIR: each message into a file of its own, named from a pattern
// (names.h).  force: a file that was there before the run is replaced;
// every other name is linked into place, which never replaces.
class FolderTarget : public SplitTarget {
public:
    FolderTarget(CopySource *source, std::string dir, std::string pattern, bool force)
        : SplitTarget(source), dir_(std::move(dir)), pattern_(std::move(pattern)), force_(force), writer_(nullptr) {}
    // Makes the folder (and its parents).
    bool Open(CopyFailure *failure);
    // Whether the names need the subjects of the scan.
    bool NeedsSubjects() const;
    bool Prepare(const std::vector<CopyItem> &items, const CopyHooks &hooks, CopyFailure *failure) override;
    bool BeginMessage(size_t k, const CopyItem &item, CopyFailure *failure) override;
    MessageWriter &Writer() override { return writer_; }
    sys::OutputFile &Out() override { return *file_; }
    const std::string &Where() const override { return where_; }
    bool EndMessage(size_t k, const CopyItem &item, CopyFailure *failure) override;
    bool Finish(CopyFailure *) override { return true; }
    void Abandon() override {
        if (file_) file_->Discard();
    }
    // The files chosen by Prepare, in order.
    const std::vector<std::string> &Targets() const { return targets_; }

private:
    std::string dir_, pattern_;
    bool force_;
    std::vector<std::string> targets_;
    std::vector<bool> existed_;
    std::unique_ptr<sys::OutputFile> file_;
    MessageWriter writer_;
    std::string where_;
};

// --maildir DIR: tmp/, new/ and cur/; each message written in tmp/ and
// renamed into new/ (or cur/ with the flags of its Status and X-Status),
// on the disk before its name appears, its file time its date; both
// folders synced at the end.
class MaildirTarget : public SplitTarget {
public:
    MaildirTarget(CopySource *source, std::string dir);
    ~MaildirTarget() override;
    bool Open(CopyFailure *failure);
    bool BeginMessage(size_t k, const CopyItem &item, CopyFailure *failure) override;
    MessageWriter &Writer() override;
    sys::OutputFile &Out() override { return *file_; }
    const std::string &Where() const override { return where_; }
    bool EndMessage(size_t k, const CopyItem &item, CopyFailure *failure) override;
    bool Finish(CopyFailure *failure) override;
    void Abandon() override {
        if (file_) file_->Discard();
    }
    // The last message's file, as it was named in new/ or cur/.
    const std::string &LastName() const { return last_; }

private:
    struct Flags;
    std::string dir_, host_, unique_, last_;
    std::unique_ptr<sys::OutputFile> file_;
    std::unique_ptr<Flags> flags_;
    std::string where_;
};

// --mbox OUT: a mailbox again, that lists as the mailbox did and gives back
// the same bytes: each message gets its own separator line again (read back
// from the mailbox), the lines that extraction unquoted are quoted again,
// and what stood between messages stands there again.  Over a file or
// standard output, as FileTarget.
class MboxTarget : public SplitTarget {
public:
    explicit MboxTarget(CopySource *source);
    ~MboxTarget() override;
    bool Open(const std::string &name, const std::string &mailbox, bool force, CopyFailure *failure);
    // The new mailbox as a stream through the caller's routine (FileTarget's).
    void OpenWriter(sys::OutputFile::WriteFn write, void *arg, const std::string &name);
    bool ToStandardOutput() const { return where_ == "standard output"; }
    bool Prepare(const std::vector<CopyItem> &items, const CopyHooks &hooks, CopyFailure *failure) override;
    bool BeginMessage(size_t k, const CopyItem &item, CopyFailure *failure) override;
    MessageWriter &Writer() override;
    uint16_t EndCopy(uint16_t result) override;
    sys::OutputFile &Out() override { return out_; }
    const std::string &Where() const override { return where_; }
    bool EndMessage(size_t k, const CopyItem &item, CopyFailure *failure) override;
    bool Finish(CopyFailure *failure) override;
    void Abandon() override { out_.Discard(); }

protected:
    bool NamesFile() const override { return false; }

private:
    class Quoting;
    bool WriteFailed(const std::string &why, CopyFailure *failure);
    sys::OutputFile out_;
    std::unique_ptr<Quoting> quoting_;
    std::string where_;
    size_t count_ = 0;
    const SelectedMessage *previous_ = nullptr;
};

}  // namespace host

#endif
