// A listing kept beside a mailbox (list --index FILE, the library's
// index_path), so that a mailbox that has only grown is read again only
// from a message near its end.
//
// The index holds every row as the listing shows it (its date already read
// from the whole separator line, its missing fields marked), with the
// character set the filter had selected when the row's message began, the
// look-alike lines judged before the last message, and the mailbox's
// identity (device and inode; volume and file ID), size, modification time
// and checksums of its first 4 KiB, the 4 KiB before its end and the 4 KiB
// before its last message.
//
// A mailbox has only grown when its identity is the same, it is at least
// as long (as long: with the same modification time), and the checksummed
// bytes, at the recorded offsets, are unchanged.  The scan then reads a
// window of the file from the separator line of the last message (it may
// have grown), or of one a little before it, with a filter of its own; as
// at a seam of the scan in ranges (parallel.h), the window's rows count
// from the first message it starts at the same byte in the same state as
// the full scan (the set an encoded word selected stays for the messages
// after it, so the window may need to start a few messages back).  Anything
// else (another file, a shorter one, other bytes, an index of another
// format or program version, or one that does not read back whole) is a
// scan from the start, and the index is written afresh, by way of a
// temporary file renamed over it.
//
// What is easy to get wrong: the index is outside input.  Every count and
// length is checked against the bytes that remain, the whole file against
// its own checksum, and a fault is a scan from the start, never a crash.
// The rows of the old part are replayed with their look-alike lines in
// mailbox order, as the scan in ranges does at a seam, so that the warnings
// are the full scan's.  Memory: the rows are held while the index is read
// and written (a few hundred bytes per message).
#ifndef MBOXHOST_INDEX_H
#define MBOXHOST_INDEX_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mail/checks.h"
#include "loaded/loaded_filter.h"
#include "loaded/sinks.h"
#include "system/sys.h"

namespace host {

class IndexedScan {
public:
    // in: the mailbox, opened (a plain file), with peek attached to it.
    IndexedScan(const Filter &filter, const std::string &path, sys::InputFile &in, MailboxPeek &peek,
                const std::string &indexPath);
    ~IndexedScan();
    IndexedScan(const IndexedScan &) = delete;
    IndexedScan &operator=(const IndexedScan &) = delete;

    // Opens the filter over the mailbox, or over the window from the last
    // message when the index allows it.  False: the filter could not be
    // opened (why).
    bool Open(std::string *why);
    // Each row in mailbox order, numbered from 0, its date read and its
    // missing fields marked (not read again from the mailbox); true stops the scan.
    // lookAlikes: when not null, fed the judged lines and message starts
    // in order (it must be fresh and not the input's observer).
    Document::ScanResult Scan(const std::function<bool(const MessageRow &)> &onRow, LookAlikeScan *lookAlikes);
    // Before Open: each row's separator line is found by separatorOf (the
    // offset of the row's start given) and kept in the index; an index
    // without them is then a scan from the start.  separator(n): row n's.
    void KeepSeparators(std::function<int64_t(int64_t)> separatorOf);
    int64_t Separator(uint64_t number) const;
    // Before Open: each row carries bytes of the caller's own (the library's
    // further fields), kept in the index under key (the fields' names); an
    // index kept under another key is a scan from the start.  Extra(n): row
    // n's bytes when they came from the index, else null; SetExtra gives a
    // new row's (before Save).
    void KeepExtras(const std::string &key);
    const std::string *Extra(uint64_t number) const;
    void SetExtra(uint64_t number, std::string bytes);
    // The filter's document, for ScanSucceeded.
    const Document &Doc() const;
    // After a complete scan: writes the index.  False: why.
    bool Save(std::string *why);

    bool Resumed() const { return resumed_; }
    // Why the scan started from the start ("" when it resumed).
    const std::string &FreshReason() const { return freshReason_; }
    int64_t ResumedAt() const { return resumedAt_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool resumed_ = false;
    std::string freshReason_;
    int64_t resumedAt_ = 0;
};

// Open's answer when the index named is the mailbox itself.
extern const char *const kIndexIsMailbox;

// For tests: the report of MBOXHOST_READ_REPORT (bytes read, resumed or
// why not), one line.
std::string IndexReadReport(const IndexedScan &scan, uint64_t bytesRead, int64_t size, const std::string &path);

}  // namespace host

#endif
