// One row of the message list: subject, sender, date and the position mark.
#ifndef MBOXFILTER_LISTING_MESSAGE_ROW_H
#define MBOXFILTER_LISTING_MESSAGE_ROW_H

#include <cstdint>

#include "core/proc.h"

// senderFromHeader: fromBuf holds a From header line (not the separator
// line's sender word).  start: the message's start offset, the one its
// index entry records; the mark carries it even when the entry could not
// be kept.  Returns the host's answer to routine 5.
uint16_t EmitMessageRow(MBOXProc *proc, bool senderFromHeader, int64_t start);

#endif
