// The search for the next line end (CR or LF) in the reader's buffered
// block, 16 bytes a step with SSE2, which both builds target (the 32-bit
// build with -msse2); other targets take the plain loop.
//
// Easy to get wrong:
//  - Never read outside the block: the last partial step is read as the 16
//    bytes that end at the block's end (they lie inside the buffer whenever
//    the block holds 16 bytes), and the bytes before the start are masked
//    off; a block of fewer than 16 bytes is searched byte by byte.
//  - The answer is the first line end at or after `from`, or `end`.
#ifndef MBOXFILTER_INPUT_LINE_END_SEARCH_H
#define MBOXFILTER_INPUT_LINE_END_SEARCH_H

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// block: the first byte of the buffered block; [from, end) lies inside it.
inline const uint8_t *FindLineEnd(const uint8_t *block, const uint8_t *from, const uint8_t *end) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const uint8_t *p = from;
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
        if (mask != 0) return p + __builtin_ctz(mask);
        p += 16;
    }
    if (p == end) return end;
    if (end - block >= 16) {
        const uint8_t *last = end - 16;
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(last));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
        mask >>= static_cast<unsigned>(p - last);  // bytes before p were searched already
        return mask != 0 ? p + __builtin_ctz(mask) : end;
    }
    from = p;
#else
    (void)block;
#endif
    while (from < end && *from != '\n' && *from != '\r') ++from;
    return from;
}

#endif
