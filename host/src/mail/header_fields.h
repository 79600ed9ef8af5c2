// Further header fields of a message (To, Message-ID, List-ID, ...), found
// in its header block and decoded by the filter itself: each header's text
// is handed, still folded, to a second document of the same filter over a
// small mailbox in memory, as that message's Subject line, so that the
// filter's own unfolding and decoding make the text (never a second
// decoder).  Used by 'mboxhost list --field/--header' and libmboxhost.
//
// What is easy to get wrong: the second document's routines run nested in
// the first one's row, on the same thread; and a message's size ends where
// the next separator line begins, which the host finds by reading back
// from the next message's start (SeparatorStartBefore).
#ifndef MBOXHOST_HEADER_FIELDS_H
#define MBOXHOST_HEADER_FIELDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "mail/checks.h"
#include "loaded/loaded_filter.h"

namespace host {

class HeaderFieldReader {
public:
    // names: the headers wanted, any case (checked by ValidHeaderName).
    HeaderFieldReader(const Filter &filter, MailboxPeek &peek, std::vector<std::string> names);

    // The fields of the message that starts at offset: (*values)[i] its
    // decoded text, (*found)[i] false when the header is absent.  False,
    // with *warning, when some could not be decoded (those are then absent).
    bool Read(int64_t offset, std::vector<std::string> *values, std::vector<bool> *found, std::string *warning);
    const std::vector<std::string> &Names() const { return names_; }

private:
    const Filter &filter_;
    MailboxPeek &peek_;
    std::vector<std::string> names_;
    std::string block_;
    std::vector<std::string> raw_;
};

// A header name as the command line and the library take it: not empty,
// no colon, blank or line end.
bool ValidHeaderName(const std::string &name);

// The offset where the separator line that ends just before offset (a
// message's start) begins; offset itself for 0 and below, -1 when it
// cannot be found within 1 MiB.
int64_t SeparatorStartBefore(MailboxPeek &peek, int64_t offset);

}  // namespace host

#endif
