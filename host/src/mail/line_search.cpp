#include "mail/line_search.h"

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace host {

namespace {

bool IsLineEnd(unsigned char c) { return c == '\n' || c == '\r'; }

// Of the lanes in mask (lane 0 at base), the first whose byte follows an
// LF or a CR, or SIZE_MAX.  The vectors take any byte of 0x00 to 0x0D or
// from 0x80 for a line end (one signed compare); the others go here.
inline size_t FirstAfterLineEnd(const unsigned char *data, size_t base, uint64_t mask) {
    for (; mask != 0; mask &= mask - 1) {
        size_t k = base + static_cast<size_t>(__builtin_ctzll(mask));
        if (IsLineEnd(data[k - 1])) return k;
    }
    return SIZE_MAX;
}

// Of the lanes in mask (lane 0 at base), the first whose byte follows an
// LF or a CR and has R or r after it, or SIZE_MAX (the vector steps end
// before the block's last byte, so the byte after is always there).
inline size_t FirstFromLine(const unsigned char *data, size_t base, uint32_t mask) {
    for (; mask != 0; mask &= mask - 1) {
        size_t k = base + static_cast<size_t>(__builtin_ctz(mask));
        if (IsLineEnd(data[k - 1]) && (data[k + 1] | 0x20) == 'r') return k;
    }
    return SIZE_MAX;
}

// From i (at least 1) to n, a byte at a time.
__attribute__((always_inline)) inline size_t Bytes(const unsigned char *data, size_t n, size_t i) {
    for (; i < n; ++i)
        if ((data[i] | 0x20) == 'f' && IsLineEnd(data[i - 1]) && (i + 1 == n || (data[i + 1] | 0x20) == 'r'))
            return i;
    return n;
}

// Each vector step covers 64 bytes from i and reads from i - 1 to i + 64.
constexpr size_t kStep = 64;

#if defined(__SSE2__)
// 16 bytes a piece (the 32-bit build's search, with eight vector
// registers): F or f after a byte that may end a line by the vectors, the
// line end and the R after it by FirstFromLine.  *at: where the search
// stopped, without a hit.
__attribute__((always_inline)) inline size_t Sse2(const unsigned char *data, size_t n, size_t i, size_t *at) {
    __m128i below = _mm_set1_epi8(0x0E);
    const __m128i fold = _mm_set1_epi8(0x20), f = _mm_set1_epi8('f');
    // Hidden from the compiler, which would otherwise test "below 0x0E"
    // by a minimum and an equality, two operations for the one.
    __asm__("" : "+x"(below));
    auto lanes = [&](size_t p) {
        __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + p - 1));
        __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + p));
        return _mm_and_si128(_mm_cmpgt_epi8(below, before), _mm_cmpeq_epi8(_mm_or_si128(here, fold), f));
    };
    for (; n > kStep && i < n - kStep; i += kStep) {
        __m128i h0 = lanes(i), h1 = lanes(i + 16), h2 = lanes(i + 32), h3 = lanes(i + 48);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(h0, h1), _mm_or_si128(h2, h3))) == 0) continue;
        // In two halves of 32 lanes (64-bit masks take library calls in
        // the 32-bit build).
        size_t k = FirstFromLine(data, i, static_cast<uint32_t>(_mm_movemask_epi8(h0) | (_mm_movemask_epi8(h1) << 16)));
        if (k == SIZE_MAX)
            k = FirstFromLine(data, i + 32,
                              static_cast<uint32_t>(_mm_movemask_epi8(h2) | (_mm_movemask_epi8(h3) << 16)));
        if (k != SIZE_MAX) return k;
    }
    *at = i;
    return SIZE_MAX;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// 32 bytes from p: lanes whose byte before may end a line, that hold F or
// f, and whose byte after is R or r.
__attribute__((target("avx2"), always_inline)) inline __m256i Avx2Lanes(const unsigned char *p, __m256i below,
                                                                     __m256i fold, __m256i f, __m256i r) {
    __m256i before = _mm256_cmpgt_epi8(below, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p - 1)));
    __m256i here = _mm256_cmpeq_epi8(_mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), fold), f);
    __m256i next =
        _mm256_cmpeq_epi8(_mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1)), fold), r);
    return _mm256_and_si256(_mm256_and_si256(before, here), next);
}

__attribute__((target("avx2"))) size_t Avx2(const unsigned char *data, size_t n, size_t i, size_t *at) {
    __m256i below = _mm256_set1_epi8(0x0E);
    const __m256i fold = _mm256_set1_epi8(0x20), f = _mm256_set1_epi8('f'), r = _mm256_set1_epi8('r');
    __asm__("" : "+x"(below));
    for (; n > kStep && i < n - kStep; i += kStep) {
        __m256i h0 = Avx2Lanes(data + i, below, fold, f, r), h1 = Avx2Lanes(data + i + 32, below, fold, f, r);
        __m256i any = _mm256_or_si256(h0, h1);
        if (__builtin_expect(_mm256_testz_si256(any, any), 1)) continue;
        uint64_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(h0)) |
                        (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(h1))) << 32);
        size_t k = FirstAfterLineEnd(data, i, mask);
        if (k != SIZE_MAX) return k;
    }
    *at = i;
    return SIZE_MAX;
}

// 64 bytes a step in one register, the three tests chained through the
// compare masks.
__attribute__((target("avx512bw"))) size_t Avx512(const unsigned char *data, size_t n, size_t i, size_t *at) {
    const __m512i below = _mm512_set1_epi8(0x0E), fold = _mm512_set1_epi8(0x20), f = _mm512_set1_epi8('f'),
                  r = _mm512_set1_epi8('r');
    for (; n > kStep && i < n - kStep; i += kStep) {
        const unsigned char *p = data + i;
        __mmask64 m = _mm512_cmpgt_epi8_mask(below, _mm512_loadu_si512(p - 1));
        m = _mm512_mask_cmpeq_epi8_mask(m, _mm512_or_si512(_mm512_loadu_si512(p), fold), f);
        m = _mm512_mask_cmpeq_epi8_mask(m, _mm512_or_si512(_mm512_loadu_si512(p + 1), fold), r);
        if (__builtin_expect(m == 0, 1)) continue;
        size_t k = FirstAfterLineEnd(data, i, m);
        if (k != SIZE_MAX) return k;
    }
    *at = i;
    return SIZE_MAX;
}

// Asked once; the processor model is read first, as this runs among the
// program's static initialisers.
LineSearchWidth WidestOfProcessor() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw")) return LineSearchWidth::Avx512;
    if (__builtin_cpu_supports("avx2")) return LineSearchWidth::Avx2;
    return LineSearchWidth::Sse2;
}
const LineSearchWidth kWidest = WidestOfProcessor();
#elif defined(__SSE2__)
constexpr LineSearchWidth kWidest = LineSearchWidth::Sse2;
#else
constexpr LineSearchWidth kWidest = LineSearchWidth::Bytes;
#endif

inline size_t Search(LineSearchWidth width, const unsigned char *data, size_t n, size_t i, int previous) {
    if (i == 0 && n > 0) {
        if (previous >= 0 && IsLineEnd(static_cast<unsigned char>(previous)) && (data[0] | 0x20) == 'f' &&
            (n == 1 || (data[1] | 0x20) == 'r'))
            return 0;
        i = 1;
    }
    size_t hit = SIZE_MAX;
    switch (width) {
#if defined(__x86_64__) && defined(__GNUC__)
        case LineSearchWidth::Avx512: hit = Avx512(data, n, i, &i); break;
        case LineSearchWidth::Avx2: hit = Avx2(data, n, i, &i); break;
#endif
#if defined(__SSE2__)
        case LineSearchWidth::Sse2: hit = Sse2(data, n, i, &i); break;
#endif
        default: break;
    }
    return hit != SIZE_MAX ? hit : Bytes(data, n, i);
}

}  // namespace

bool LineSearchAvailable(LineSearchWidth width) { return static_cast<int>(width) <= static_cast<int>(kWidest); }

size_t NextFromLineStartBy(LineSearchWidth width, const unsigned char *data, size_t n, size_t i, int previous) {
    return Search(width, data, n, i, previous);
}

size_t NextFromLineStart(const unsigned char *data, size_t n, size_t i, int previous) {
    return Search(kWidest, data, n, i, previous);
}

}  // namespace host
