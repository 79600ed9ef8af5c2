// Growable text buffers (MBOXBuffer): the captured lines of the scan and
// extraction's line buffer.  Hosts reach the same operations through the
// exported AllocateMBOXBuffer and FreeMBOXBuffer.
//
// Easy to get wrong: a refused resize gives the old block back, so after a
// 0 from ResizeTextBuffer the buffer owns no block and no caller may touch
// its data.
#ifndef MBOXFILTER_CORE_BUFFER_H
#define MBOXFILTER_CORE_BUFFER_H

#include <cstdint>

#include "mboxfilter/mboxfilter.h"

// Gives the buffer a block of exactly `size` bytes, keeping its content;
// 1 on success, 0 when the heap refused (the buffer then owns no block).
uint32_t ResizeTextBuffer(MBOXBuffer *buffer, uint32_t size);
// Gives the block back; all four fields zero.
void ReleaseTextBuffer(MBOXBuffer *buffer);

#endif
