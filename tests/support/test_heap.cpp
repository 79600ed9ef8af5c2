// Test heap behind the filter's platform layer (linked into the testable
// library in place of the system heap).
#include "test_heap.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <strings.h>
#endif

namespace {

// Serves the platform layer's allocations from malloc, with a header in front of each block that
// holds its size and a validity mark. Allocations and resizes pass through Refuse, which counts
// them and may turn one down; NewBlock and DropBlock then fill the memory with marker bytes and
// keep the live count. The counters are plain globals without locking, so callers must not
// allocate from several threads at once.
struct Header {
    size_t size;
    size_t magic;
};
constexpr size_t kMagic = 0x6d626f78;
constexpr unsigned char kFresh = 0xCD;
constexpr unsigned char kFreed = 0xDD;

long g_requests = 0;
long g_live = 0;
long g_refuseAt = 0;
long g_refusals = 0;
unsigned long long g_largest = 0;
unsigned long long g_bytes = 0;
long long g_copied = 0;

bool Refuse(size_t size) {
    ++g_requests;
    if (size > g_largest) g_largest = size;
    g_bytes += size;
    // Equality makes exactly one request fail; later ones succeed again.
    if (g_refuseAt != 0 && g_requests == g_refuseAt) {
        ++g_refusals;
        return true;
    }
    return false;
}

Header *HeaderOf(void *block) { return static_cast<Header *>(block) - 1; }

void *NewBlock(size_t size) {
    // A zero size still asks malloc for one byte, so null means failure only.
    auto *h = static_cast<Header *>(std::malloc(sizeof(Header) + (size == 0 ? 1 : size)));
    if (h == nullptr) return nullptr;
    h->size = size;
    h->magic = kMagic;
    std::memset(h + 1, kFresh, size);
    ++g_live;
    return h + 1;
}

void DropBlock(void *block) {
    Header *h = HeaderOf(block);
    if (h->magic != kMagic) std::abort();  // not ours, or freed twice
    h->magic = 0;
    std::memset(block, kFreed, h->size);
    std::free(h);
    --g_live;
}

}  // namespace

namespace testheap {
// g_live is kept, because blocks allocated before a reset are still subtracted when freed.
void Reset() {
    g_requests = 0;
    g_refuseAt = 0;
    g_refusals = 0;
    g_largest = 0;
    g_bytes = 0;
    g_copied = 0;
}
// After 5 requests, RefuseRequest(2) stores 7, so the second request from now fails.
void RefuseRequest(long n) { g_refuseAt = n == 0 ? 0 : g_requests + n; }
long Requests() { return g_requests; }
long LiveBlocks() { return g_live; }
long Refusals() { return g_refusals; }
unsigned long long LargestRequest() { return g_largest; }
unsigned long long BytesRequested() { return g_bytes; }
long long BytesCopied() { return g_copied; }
}  // namespace testheap

void *PlatformAlloc(size_t size) {
    if (Refuse(size)) return nullptr;
    return NewBlock(size);
}

// On failure the old block is untouched and still belongs to the caller. The block must not be
// null, since its header is read.
void *PlatformResize(void *block, size_t size) {
    if (Refuse(size)) return nullptr;
    void *moved = NewBlock(size);
    if (moved == nullptr) return nullptr;
    size_t old = HeaderOf(block)->size;
    std::memcpy(moved, block, old < size ? old : size);
    g_copied += static_cast<long long>(old < size ? old : size);
    DropBlock(block);
    return moved;
}

void PlatformFree(void *block) {
    if (block != nullptr) DropBlock(block);
}

int PlatformCompareNoCase(const char *a, const char *b) {
#if defined(_WIN32)
    return lstrcmpiA(a, b);
#else
    return strcasecmp(a, b);
#endif
}
