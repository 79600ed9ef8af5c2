// One mailbox listed on several cores, with the rows of one scan.
//
// The mailbox is cut into ranges of a fixed size.  Each range is scanned by
// a filter instance of its own over a window of the file (offset 0 is the
// window's start) that begins at the range's first possible message start:
// a "From " line after an empty line (any line in a "from -" mailbox) that
// the separator rule takes, whose own first line gives the window the
// mailbox's flavour.  The ranges' rows are joined in order on the calling
// thread: the scan that shows the rows (the first range's, at first) goes on
// past its range until it reaches a message that the next range's scan also
// starts at the same place, in the same state (the character set that
// routine 90 last selected); from there the next range's rows count and its
// scan takes over.  Where they never meet (a Content-Length that jumps over
// the cut, a cut that was no message start, a window of the other flavour),
// the earlier scan simply reads on: the result is the one scan's, row for
// row, offset for offset.
//
// What is easy to get wrong: a message is the same in both scans only when
// it starts at the same byte with the same selected set (the filter keeps
// nothing else from one message to the next); a row's start offset names
// its separator line, since that line begins with "From " and is no
// continuation.  The look-alike lines are judged in each range as the
// filter reads them and put down to messages here, in order, so that the
// warnings are the one scan's.  Memory: at most a few ranges per worker are
// held at once; the rows of the ranges still waiting are all that is kept.
#ifndef MBOXHOST_PARALLEL_H
#define MBOXHOST_PARALLEL_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mail/checks.h"
#include "loaded/loaded_filter.h"
#include "loaded/sinks.h"
#include "system/sys.h"

namespace host {

struct ParallelSettings {
    int threads = 1;
    int64_t rangeBytes = 32 << 20;
    // Ranges scanned or waiting to be shown, at most; 0: twice the threads.
    int inFlight = 0;
};

// The range size from MBOXHOST_RANGE_BYTES, for tests (small ranges put
// many cuts into a small mailbox); 0 when unset or not a number.
int64_t RangeBytesFromEnvironment();

// The "from -" flavour of a mailbox (or a window) from its first bytes, as
// the filter decides it: "from -" in any case, then a ":" within the next
// 24 bytes before the line ends, with the input going on beyond them.
bool DashStyleFromFirstBytes(const unsigned char *bytes, size_t size);

// Whether path, opened as in, can be scanned in ranges: a plain file read
// as it lies (not standard input, not a gzip file spooled decompressed).
bool ParallelUsable(const std::string &path, const sys::InputFile &in);

class ParallelScan {
public:
    enum class Result { Complete, Interrupted, Stopped, Stalled, Failed };

    // path: a plain file (not standard input, not compressed); size its
    // size when opened.  onRow: each row in mailbox order, numbered from 0
    // as one scan numbers them; true stops the scan.  lookAlikes: when not
    // null, fed the judged lines and message starts in order (it must be
    // fresh; call its Finish afterwards).
    ParallelScan(const Filter &filter, const std::string &path, int64_t size, const ParallelSettings &settings);
    Result Run(const std::function<bool(const MessageRow &)> &onRow, LookAlikeScan *lookAlikes);
    // After Failed, why (one line, without the path).
    const std::string &Error() const { return error_; }
    // Ranges whose scan the one before it met (for tests and benchmarks).
    uint64_t SeamsAccepted() const { return accepted_; }
    const std::vector<std::string> &Faults() const { return faults_; }

private:
    const Filter &filter_;
    std::string path_;
    int64_t size_;
    ParallelSettings settings_;
    std::string error_;
    uint64_t accepted_ = 0;
    std::vector<std::string> faults_;
};

// Copies the messages of a mailbox scanned in ranges, each through a filter
// instance of its own over a window that starts at the message's separator
// line: its first message is that one, read as the one scan read it (its
// end, its Content-Length, the separator test of the mailbox's flavour), so
// the copy is the one scan's, byte for byte.  A message whose separator
// line would give the window the other flavour cannot be copied so.
class WindowExtractor {
public:
    WindowExtractor(const Filter &filter, const std::string &path);
    ~WindowExtractor();
    // The message whose row carried start.  False: it cannot be copied
    // this way (why: "" when only the flavour stands in the way, else the
    // failure), and the caller copies it through one scan.
    bool Prepare(int64_t start, std::string *why);
    // As Document::Extract, for the prepared message (its number is set).
    uint16_t Extract(SpecialRequest *request, ProgressCallback progress, uintptr_t progressArg, uint16_t *status);
    bool ReadFailed() const;
    std::string ReadErrorText() const;

private:
    struct Impl;
    Impl *impl_;
};


// One range scanned on its own, as a worker of a cluster scans it (the
// Dask reader): from the range's first possible message start (0 for the
// range at 0), by a filter instance of its own over a window of the file,
// its rows until the first message that starts past the range's end.
// That message is not shown: its start and the state the filter was in
// there are kept, so that the caller can tell whether the next range's
// scan begins with it in the same state (the seam holds) or not (the
// caller scans a wider range, from the same start).
class RangeScan {
public:
    enum class Result { Complete, Stopped, Stalled, Failed };
    RangeScan(const Filter &filter, const std::string &path, int64_t size);
    // onRow: rows numbered from 0 in the range, offsets in the mailbox;
    // true stops (Stopped).
    Result Run(int64_t start, int64_t end, const std::function<bool(const MessageRow &)> &onRow);
    int64_t Base() const { return base_; }              // -1: no message can start in the range
    uint32_t FirstState() const { return firstState_; }  // the filter's state where the scan began
    int64_t NextStart() const { return nextStart_; }    // -1: the scan reached the mailbox's end
    uint32_t NextState() const { return nextState_; }
    const std::string &Error() const { return error_; }
    const std::vector<std::string> &Faults() const { return faults_; }

private:
    const Filter &filter_;
    std::string path_;
    int64_t size_;
    int64_t base_ = -1, nextStart_ = -1;
    uint32_t firstState_ = MBOX_CS_DEFAULT, nextState_ = MBOX_CS_DEFAULT;
    std::string error_;
    std::vector<std::string> faults_;
};

}  // namespace host

#endif
