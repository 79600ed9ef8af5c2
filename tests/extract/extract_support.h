// Helpers for the extraction tests: an independent model of what an
// extraction must deliver, worked out from the mailbox bytes alone (line
// splitting, one level of ">From " un-quoting, the separator rule), and
// a way to give an instance an index by hand for what a scan cannot
// produce (foreign save data, ends in mid-line).
#ifndef MBOXFILTER_TESTS_EXTRACT_SUPPORT_H
#define MBOXFILTER_TESTS_EXTRACT_SUPPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filter/proc.h"
#include "test_host.h"

namespace extracttest {

// Offset just after the line that begins at pos: LF, CR, or CR LF as one.
size_t LineEndAfter(const std::string &mailbox, size_t pos);

// A line of one or more ">" followed by "From " in any case.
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

// Gives the instance a 256-byte lineBuf when it has none.
void GiveLineBuffer(MBOXProc *proc);

// Replaces the index with these entries, as a scan would leave it.
void GiveIndex(MBOXProc *proc, const std::vector<MessageEntry> &entries);

// A session over the mailbox, opened and sectioned, with the index and
// the "from -" flag given by hand instead of by a scan.
std::unique_ptr<testhost::Session> HandIndexed(const std::string &mailbox, const std::vector<MessageEntry> &entries,
                                               bool fromDash = false);

}  // namespace extracttest

#endif
