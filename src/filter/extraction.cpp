// VwDoSpecial: the host's request to copy one message out (the work is in src/extract).
#include "core/proc.h"
#include "extract/extract.h"
#include "input/stream_buffer.h"

MBOX_API(uint16_t) VwDoSpecial(StreamBuffer *h, SpecialRequest *request, ProgressCallback progress,
                               uintptr_t progressArg, uint16_t *status, uint32_t, MBOXProc *proc) {
    return ExtractMessage(h, request, progress, progressArg, status, proc);
}
