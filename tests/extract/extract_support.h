// Helpers for the extraction tests: an independent model of what an
// extraction must deliver, worked out from the mailbox bytes alone (line
// splitting, one level of ">From " un-quoting, the separator rule), and
// a listed session to extract from.
#ifndef MBOXFILTER_TESTS_EXTRACT_SUPPORT_H
#define MBOXFILTER_TESTS_EXTRACT_SUPPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/proc.h"
#include "test_host.h"

namespace extracttest {

// Offset just after the line that begins at pos: LF, CR, or CR LF as one.
size_t LineEndAfter(const std::string &mailbox, size_t pos);

// A line of one or more ">" followed by exactly "From " (capital F).
bool IsQuotedFromLine(const std::string &mailbox, size_t pos);

// The separator rule, applied to the line at pos.
bool PassesSeparatorRule(const std::string &mailbox, size_t pos, bool fromDash);

// A first line "from -" (any case) with a ":" within the next 24 bytes.
bool IsFromDashMailbox(const std::string &mailbox);

// What a copy by number must write: the bytes from start to end (the end
// of the input at most), each quoted "From " line less its first ">".
std::string ExpectedByNumber(const std::string &mailbox, int64_t start, int64_t end);

// What a copy by offset must write: lines from start up to the blank line
// before the next separator line (in a "from -" mailbox, also up to a
// separator line itself) or the end of the mailbox, un-quoted.
std::string ExpectedByOffset(const std::string &mailbox, int64_t start, bool fromDash);

// A copy as the host sees it: the percentage after each line, and where
// the reader stands when the copy has run to its end (the line after the
// last one written, the separator line or the blank line before it that
// stopped the copy, or the end of the input).  The percentage is worked
// out from the line's end; by number a line is cut at the recorded end.
struct ModelCopy {
    std::string bytes;
    std::vector<uint32_t> percents;
    std::vector<int64_t> lineEnds;  // where the reader stands after each line
    int64_t readerAfter = 0;
};
ModelCopy ModelByNumber(const std::string &mailbox, int64_t start, int64_t end);
ModelCopy ModelByOffset(const std::string &mailbox, int64_t start, bool fromDash, int64_t size);

// A session over the mailbox after the whole listing (rows answered with
// 0), or null when the listing did not come to its end.
std::unique_ptr<testhost::Session> Listed(const std::string &mailbox);

// Entry i of the index, as the scan recorded it ({-1, -1} when absent).
MessageEntry EntryOf(const testhost::Session &session, uint32_t i);

}  // namespace extracttest

#endif
