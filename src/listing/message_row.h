// One row of the message list: subject, sender, date and the position mark.
#ifndef MBOXFILTER_LISTING_MESSAGE_ROW_H
#define MBOXFILTER_LISTING_MESSAGE_ROW_H

#include <cstdint>

#include "filter/proc.h"

// senderFromHeader: fromBuf holds a From header line (not the separator
// line's sender word).  Returns the host's answer to routine 5.
uint16_t EmitMessageRow(MBOXProc *proc, bool senderFromHeader);

#endif
