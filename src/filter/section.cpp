// VwStreamSection: the message list section, then the mailbox flavour
// from its first line.
//
// Easy to get wrong: the reader is left where it was, so the scan starts
// at the first byte.
#include "core/proc.h"
#include "input/stream_buffer.h"
#include "listing/section.h"
#include "scan/separator.h"

MBOX_API(uint16_t) VwStreamSection(StreamBuffer *h, MBOXProc *proc) {
    const uint16_t status = OpenMessageList(proc);
    if (status != MBOX_STATUS_OK) return status;
    // Only the first line decides; DetectFromDashStyle puts the reader back.
    if (DetectFromDashStyle(h) != 0) proc->fromDashStyle = 1;
    return MBOX_STATUS_OK;
}
