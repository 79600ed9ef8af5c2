// The filter's mailbox rules as the host needs them, in one place: the
// line ends, the separator test and its "from -" flavour, the sender word
// of a separator line, and where a header block ends.  The mailbox checks
// (checks.cpp) and the reading of "missing" fields (missing.cpp) both
// judge lines by these, so that what the host explains about a mailbox is
// what the filter did with it.
//
// What is easy to get wrong: these restate the filter's own rules (its
// separator and flavour tests in src/scan), which the host cannot call;
// the test host/tests/mail/mbox_rules_test.cpp runs both over the same
// generated lines, through the filter's exported entry points, and fails
// when they part.  Change both together.
#ifndef MBOXHOST_MAIL_MBOX_RULES_H
#define MBOXHOST_MAIL_MBOX_RULES_H

#include <cstddef>
#include <string>

namespace host {

// A line ends at LF, CR LF or a lone CR.
inline bool IsLineEndByte(char c) { return c == '\r' || c == '\n'; }

// text begins with name (lower case) in any case.
bool StartsNoCase(const std::string &text, const char *name);
// "From " in any case.
bool StartsFromNoCase(const std::string &line);
// The same over bytes in place (a line as the filter reads it).
inline bool StartsFromNoCase(const char *line, size_t size) {
    return size >= 5 && (line[0] | 0x20) == 'f' && (line[1] | 0x20) == 'r' && (line[2] | 0x20) == 'o' &&
           (line[3] | 0x20) == 'm' && line[4] == ' ';
}

// The "from -" flavour, as the filter decides it from the mailbox's first
// line (without its line end): "from -" in any case, then a ":" within the
// next 24 bytes and before the line ends.  lineEnded: a line end follows
// the line (false: the input ends with it, and a line that ends before
// the 24 bytes are seen is not of the flavour).
bool FromDashStyle(const std::string &firstLine, bool lineEnded);

// How the separator test judges one line (without its line end).
enum class SeparatorVerdict {
    Accepted,
    NotFrom,             // does not begin with "From " in any case
    EmptySender,         // two spaces after "From "
    TwoAtSigns,
    NoAtSign,            // neither an at-sign nor a "-" in the sender
    NothingAfterSender,  // the line ends after the sender word
    NoColon,             // no ":" after the sender word (a date without a time)
    NotDashSender,       // a "from -" mailbox: the sender is not one "-" word
};
SeparatorVerdict JudgeSeparator(const std::string &line, bool dashStyle);
SeparatorVerdict JudgeSeparator(const char *line, size_t size, bool dashStyle);
// The same for a line that begins with "From " in any case, given where
// its sender word ends (the first space, CR or LF from byte 5 on, or
// size) and its first at-sign (or senderEnd): what the look-alike check
// found already (a "from -" mailbox reads its lines anew).
SeparatorVerdict JudgeSeparatorFrom(const char *line, size_t size, bool dashStyle, size_t senderEnd, size_t firstAt);
// The first index from 'from' on, before size, of a byte that is a, b or c
// (repeat one for fewer), or size: 16 bytes a step, no call into the C
// library (whose memchr under Wine takes a byte a step).
size_t FindFirstOf(const char *p, size_t from, size_t size, char a, char b, char c);

// Whether a "From " line within a header block ends it (and starts the
// next message): it passes the separator test.  A line after a blank line
// is judged the same way; an empty line ends a block too.
inline bool EndsHeaderBlock(const std::string &line, bool dashStyle) {
    return line.empty() || JudgeSeparator(line, dashStyle) == SeparatorVerdict::Accepted;
}

// The sender word of a separator line as the filter splits it: after the
// first word and the spaces that follow it, up to the next space.
std::string SeparatorSender(const std::string &line);

}  // namespace host

#endif
