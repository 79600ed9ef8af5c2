// Short copies without a call: the pieces of a header line (a run of its
// text, a sender word, a date) and extraction's lines are mostly 5 to 100
// bytes, where memcpy costs a call and its size dispatch on each, and the
// 32-bit DLL's C library (msvcrt, Wine's too) more than the copy itself.
//
// Easy to get wrong: nothing outside [from, from + n) is read and nothing
// outside [to, to + n) written, however short n is; the last step of a
// copy of 4 bytes or more is the bytes that end it, overlapping the step
// before.  The two ranges must not overlap (as with memcpy).
#ifndef MBOXFILTER_CORE_COPY_BYTES_H
#define MBOXFILTER_CORE_COPY_BYTES_H

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The first and the last sizeof(Word) bytes of n (sizeof(Word) <= n <= 2
// sizeof(Word) covers them all), each one load and one store.
template <typename Word>
inline void CopyEnds(uint8_t *to, const uint8_t *from, uint32_t n) {
    Word head, tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
}

inline void CopyBytes(uint8_t *to, const uint8_t *from, uint32_t n) {
#if defined(__SSE2__)
    if (n >= 16 && n <= 64) {
        // Four 16-byte pieces, at 0, a, n - 16 - a and n - 16 (a is 16,
        // or n - 16 when that is less), cover every byte of up to 64,
        // overlapping where n is less: no branch on the length, whose
        // loop below was mispredicted on most of the header lines it
        // copied.  All four are loaded before any is stored.
        const uint32_t a = n - 16 < 16 ? n - 16 : 16;
        const uint32_t b = n - 16 - a;
        const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + a));
        const __m128i p2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + b));
        const __m128i p3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), p0);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + a), p1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + b), p2);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + n - 16), p3);
        return;
    }
    if (n >= 16) {
        uint32_t i = 0;
        for (; n - i > 16; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + n - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + n - 16)));
        return;
    }
#endif
    if (n >= 8) {
        CopyEnds<uint64_t>(to, from, n);
        if (n > 16) std::memcpy(to + 8, from + 8, n - 16);  // only without SSE2
        return;
    }
    if (n >= 4) {
        CopyEnds<uint32_t>(to, from, n);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
}

#endif
