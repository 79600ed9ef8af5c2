// A caller's mboxhost_selection read into the host's Selection (mail/select.h):
// the one place where the C record becomes expressions and dates (and the
// scan's grep and sort), used by the open, the scan, the copies and the
// split alike.
//
// What is easy to get wrong: the record may be shorter than this header's
// (struct_size), so every field past the first is read only when the record
// reaches it; a bad field is the caller's mistake, one line naming it.
#ifndef MBOXHOST_LIB_SELECTION_H
#define MBOXHOST_LIB_SELECTION_H

#include <string>

#include "mboxfilter/mboxhost.h"
#include "mail/grep.h"
#include "mail/select.h"

namespace host::lib {

// NULL: every message.  False with *error (MBOXHOST_ERR_ARGUMENT's line)
// for a record too short, a bad expression, date or NAME=RE.
bool BuildSelection(const mboxhost_selection *record, Selection *selection, std::string *error);

// The same, and what a scan does beside choosing (the fields after
// headers): *grep and *matcher for grep, *sort for sort.  A bad RE or
// sort is refused as a bad field is.
bool BuildScanChoice(const mboxhost_selection *record, Selection *selection, bool *grep, TextMatcher *matcher,
                     int *sort, std::string *error);

}  // namespace host::lib

#endif
