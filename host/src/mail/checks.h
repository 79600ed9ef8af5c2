// What the host reads of a mailbox itself, beside the filter: the first
// bytes (a compressed file, or a file that does not begin with a separator
// line), the whole separator line of a message whose row carries only its
// first 24 date bytes; and it looks at the bytes the filter reads for the
// body lines that look like separator lines but did not start a message.
// It reads through the same input record as
// the filter (so a spooled or decompressed mailbox is read as the filter
// reads it), and puts the position back after every read, so the filter
// finds it where it left it, even when asked from within a row.
//
// What is easy to get wrong: the separator rule here must be the filter's
// (mbox_rules.h holds it: a "From " line, any case; a sender word with
// exactly one at-sign, or none and a "-"; ended by a space; a ":" later on
// the line; after a blank line), or the warnings would explain lines
// wrongly; and the look-alike
// check sees the file only as the filter reads it, so a block read again
// is not counted twice, a gap (a seek forward) is filled by a read of its
// own, and the host's own reads (ReadAt) are kept from it; it is skipped
// under --quiet.
#ifndef MBOXHOST_CHECKS_H
#define MBOXHOST_CHECKS_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "loaded/sinks.h"
#include "mail/mbox_rules.h"
#include "system/sys.h"

namespace host {

// A read-only view of the mailbox at any offset.
class MailboxPeek {
public:
    MailboxPeek();
    ~MailboxPeek();
    // The filter's input, shared; it must outlive this view.
    void Attach(sys::InputFile *in);
    // A file of its own.
    bool Open(const std::string &path);
    bool IsOpen() const { return in_ != nullptr; }
    // Bytes read (fewer at the end of the file or after an error); the
    // input's position is as it was before.
    size_t ReadAt(int64_t offset, void *buffer, size_t size);

private:
    std::unique_ptr<sys::InputFile> own_;
    sys::InputFile *in_ = nullptr;
};

// The name of the compression whose signature the bytes begin with
// ("gzip", "bzip2", "xz", "zstd", "lzip", "compress", "zip", "7-zip"), or "".
std::string CompressionOf(const unsigned char *bytes, size_t size);

// The warning about the start of the mailbox, or "": a compressed file, or
// a first line that is not a separator line.  readableGzip: the host reads
// gzip input itself, so a gzip signature is no fault.
std::string StartWarning(MailboxPeek &peek, const std::string &path, bool readableGzip = false);

// The date text of the separator line that ends just before rowOffset (all
// of the line after the sender word), or "" when there is none.
std::string SeparatorDateBefore(MailboxPeek &peek, int64_t rowOffset);

// Fills row.hasTime and time from row.date; peek (may be null) gives the
// separator line when the date text is its first 24 bytes cut short.
void ReadRowDate(MessageRow *row, MailboxPeek *peek);

// The lines that look like separator lines (a "From " line whose sender
// has an at-sign or which carries a date) but do not start a message,
// found in the bytes the filter reads as it reads them (attached as the
// input's observer), so the mailbox is read once.  A line is judged when
// it is complete and put down to its message when the rows show where the
// messages start: only the lines past the last start seen are kept.
class LookAlikeScan : public sys::ReadObserver {
public:
    // maxMessages: the messages given a warning line of their own.
    LookAlikeScan(MailboxPeek &peek, size_t maxMessages = 10);
    // Where a message starts (the byte after its separator line) and its
    // number, for every row in mailbox order.
    void MessageStart(int64_t offset, uint64_t number);
    void Observe(int64_t offset, const char *bytes, size_t count) override;
    // After the scan: reads what the filter left unread (normally nothing)
    // and returns the warnings, one line per message (at most maxMessages,
    // then one line for the rest), each saying how many such lines the
    // message holds and why they were not taken.
    std::vector<std::string> Finish(const std::string &path);

    // For a scan in ranges (parallel.h).  A range's scan starts at a line
    // start other than the mailbox's first line, in the mailbox's flavour,
    // and hands each judged line to onLine instead of putting it down to a
    // message; the lines are put down later, by the scan that shows the
    // rows, through Inject, in mailbox order beside MessageStart.
    void ResumeAt(int64_t offset, bool dashStyle);
    std::function<void(int64_t after, int reason)> onLine;
    // Reads what the filter left unread and judges a last line without a
    // line end (the first half of Finish).
    void Drain();
    void Inject(int64_t after, int reason) { Judged(after, reason); }
    // Nothing before this offset is left to read (the ranges read it).
    void SeenUpTo(int64_t offset);

private:
    struct Line {
        int64_t after;  // the offset just past the line's end
        int reason;
    };
    void Feed(const char *data, size_t n);
    // lineEnded: false for a last line that the input ends.  The line is
    // head_, or (when it lies whole in one block) the block's own bytes.
    void JudgeLine(int64_t after, bool lineEnded = true);
    void JudgeLine(int64_t after, const char *line, size_t size, bool lineEnded);
    void Judged(int64_t after, int reason);
    int ByteAt(const unsigned char *data, int64_t base, int64_t at) const;
    void Count(uint64_t number, int reason);
    void Settle(int64_t before);

    MailboxPeek &peek_;
    size_t maxMessages_;
    int64_t next_ = 0;  // the first byte not yet seen
    unsigned char last_[3] = {0, 0, 0};  // the three bytes before next_
    // Only the first line and lines beginning with F or f are read; the
    // scan passes over all others.
    enum class Mode { Between, InLine, AfterCr } mode_ = Mode::InLine;
    std::string head_;       // the first bytes of the line being read
    bool prevBlank_ = true;  // the line before it was empty
    bool firstLine_ = true;
    bool dashStyle_ = false;
    // Lines judged but not yet put down to a message, in mailbox order.
    std::deque<Line> pending_;
    bool started_ = false;  // a message start seen
    uint64_t current_ = 0;  // the number of the last message start seen
    int64_t currentStart_ = 0;  // and its offset
    struct {
        bool seen;
        int64_t start;
        uint64_t number;
    } previous_ = {false, 0, 0};  // the message start before it
    // Per message (by number): how many lines, by reason.
    std::map<uint64_t, std::map<int, uint64_t>> found_;
    uint64_t restMessages_ = 0, restLines_ = 0, lastRest_ = 0;
};

}  // namespace host

#endif
