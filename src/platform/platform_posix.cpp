// Stand-in for the Windows process heap and lstrcmpiA over the C library,
// for the native development build.
#include "platform/platform.h"

#include <strings.h>

#include <cstdlib>

void *PlatformAlloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }

void *PlatformResize(void *block, size_t size) { return std::realloc(block, size == 0 ? 1 : size); }

void PlatformFree(void *block) { std::free(block); }

int PlatformCompareNoCase(const char *a, const char *b) { return strcasecmp(a, b); }
