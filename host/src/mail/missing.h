// Whether a row's "None" stands for a missing field or is the text of the
// header.  The filter sends the same four characters for both (no Subject
// header or a Subject line of 9 bytes or fewer; a From header line of 6
// bytes or fewer; no From header and an empty sender word on the separator
// line), so the host reads the message's header block itself, from the
// row's start offset, and judges it by the filter's own reading of lines:
// a line end is LF, CR LF or a lone CR; a line is recognised by its first
// 15 bytes ("subject:", "from ", "content-length:", "from:", "date:", any
// case); a header line is unfolded with its continuation lines, blanks at
// a joint trimmed and one space put there unless the text so far ends in
// an encoded word; the last Subject or From line counts; the block ends at
// an empty line, at a separator line (a "From " line that passes the
// separator test of the mailbox's flavour; any other is a header line), or
// at the end of the input, and a last line of fewer than 15 bytes without
// a line end is not looked at.
//
// What is easy to get wrong: only a sure answer makes a field missing; a
// header block or separator line that runs past the bytes looked at, or a
// read that fails, keeps the text "None" (what the host showed before).
// Only rows whose subject or sender is exactly "None" pay for the look.
#ifndef MBOXHOST_MISSING_H
#define MBOXHOST_MISSING_H

#include <cstdint>
#include <string>

#include "mail/checks.h"
#include "mail/mbox_rules.h"
#include "loaded/sinks.h"

namespace host {

// What a header block holds of the two fields, as the filter reads it.
struct HeaderFields {
    bool decided = false;  // the block's end lies within the bytes given
    bool hasSubject = false, hasFrom = false;
    uint64_t subjectLength = 0, fromLength = 0;  // of the last such line, unfolded
};

// bytes: the mailbox from the byte after a separator line; toEnd: they run
// to the end of the input (else more may follow); dashStyle: a "from -"
// mailbox, whose separator test differs.
HeaderFields ReadHeaderFields(const std::string &bytes, bool toEnd, bool dashStyle = false);

// The separator line (unfolded, without its line end) that ends just
// before rowOffset; false when it cannot be found within the bytes looked at.
bool SeparatorLineBefore(MailboxPeek &peek, int64_t rowOffset, std::string *line);

// Sets row->subjectMissing and row->senderMissing for a row whose subject
// or sender text is "None"; a row without them is left as it is.
void MarkMissingFields(MessageRow *row, MailboxPeek *peek);

}  // namespace host

#endif
