// The message list section: announced to the host, with the text buffers
// and the message index that the scan fills.
#ifndef MBOXFILTER_LISTING_SECTION_H
#define MBOXFILTER_LISTING_SECTION_H

#include <cstdint>

#include "core/proc.h"

// Announces "MBOX Section" with its field definitions and the default
// character set, then obtains the five text buffers and the index: the
// entry point's status, 0 or MBOX_STATUS_NO_MEMORY (13).
uint16_t OpenMessageList(MBOXProc *proc);

#endif
