// The exported buffer routines: hosts grow and free MBOXBuffer records
// exactly as the scan does.
#include "core/buffer.h"

MBOX_API(uint32_t) AllocateMBOXBuffer(MBOXBuffer *buffer, uint32_t size) { return ResizeTextBuffer(buffer, size); }

MBOX_API(void) FreeMBOXBuffer(MBOXBuffer *buffer) { ReleaseTextBuffer(buffer); }
