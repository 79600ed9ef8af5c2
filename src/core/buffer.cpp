// Growable text buffers, which hosts reach as AllocateMBOXBuffer and
// FreeMBOXBuffer.  A refused resize gives the old block back: afterwards
// the buffer owns no block and no caller may touch its data.
#include "core/buffer.h"

#include "platform/platform.h"

uint32_t ResizeTextBuffer(MBOXBuffer *buffer, uint32_t size) {
    void *block = buffer->block == nullptr ? PlatformAlloc(size) : PlatformResize(buffer->block, size);
    if (block == nullptr) {
        if (buffer->block != nullptr) PlatformFree(buffer->block);
        buffer->block = nullptr;
        return 0;
    }
    buffer->block = block;
    buffer->data = static_cast<uint8_t *>(block);
    buffer->capacity = size;
    return 1;
}

void ReleaseTextBuffer(MBOXBuffer *buffer) {
    if (buffer->block != nullptr) PlatformFree(buffer->block);
    buffer->block = nullptr;
    buffer->data = nullptr;
    buffer->capacity = 0;
    buffer->length = 0;
}
