// Windows process heap and lstrcmpiA: the product's platform layer.
#include "platform/platform.h"

#include <windows.h>

void *PlatformAlloc(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

void *PlatformResize(void *block, size_t size) {
    return HeapReAlloc(GetProcessHeap(), 0, block, size);
}

void PlatformFree(void *block) { HeapFree(GetProcessHeap(), 0, block); }

int PlatformCompareNoCase(const char *a, const char *b) { return lstrcmpiA(a, b); }
