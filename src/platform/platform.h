// The few operating-system services the filter uses: the process heap and
// a case-insensitive comparison of zero-terminated texts.  Every other part
// of the filter reaches the system only through these.
//
// Heap rules the callers rely on: PlatformAlloc does not clear the block;
// PlatformResize keeps the content up to the smaller size and may move the
// block; a refused resize returns null and leaves the old block as it was.
#ifndef MBOXFILTER_PLATFORM_PLATFORM_H
#define MBOXFILTER_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>

void *PlatformAlloc(size_t size);
void *PlatformResize(void *block, size_t size);
void PlatformFree(void *block);

// <0, 0 or >0 like lstrcmpiA.
int PlatformCompareNoCase(const char *a, const char *b);

#endif
