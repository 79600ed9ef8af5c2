// The search for the next line end (CR or LF) in the reader's buffered
// block (alone, or noting a byte such as the first "=" in the same pass),
// 16 bytes a step with SSE2, which both builds target (the 32-bit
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
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// block: the first byte of the buffered block; [from, end) lies inside it.
inline const uint8_t *FindLineEnd(const uint8_t *block, const uint8_t *from, const uint8_t *end) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const uint8_t *p = from;
    if (end - p >= 16) {
        // The last place a whole step may start, worked out once.
        const uint8_t *const lastStep = end - 16;
        do {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
            if (mask != 0) return p + __builtin_ctz(mask);
            p += 16;
        } while (p <= lastStep);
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

// FindLineEnd for a line mostly shorter than 64 bytes (a captured header
// line, a separator line): in the 32-bit build, where the block holds 64
// bytes from `from`, they are tested at once, so that where the search
// ends does not hang on a branch per 16 bytes, which follows the line's
// length and is mispredicted as often (small mail some 3 % faster there).
// Natively it is FindLineEnd: there the 64 bytes made tiny messages, whose
// short lines of the same lengths the branch predicts, 2 % slower and
// small mail no faster.
inline const uint8_t *FindShortLineEnd(const uint8_t *block, const uint8_t *from, const uint8_t *end) {
#if defined(__SSE2__) && !defined(__x86_64__)
    if (end - from >= 64) {
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i cr = _mm_set1_epi8('\r');
        auto bits = [&](const uint8_t *q) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
            return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
        };
        const uint32_t low = bits(from) | (bits(from + 16) << 16);
        const uint32_t high = bits(from + 32) | (bits(from + 48) << 16);
        if (low != 0) return from + __builtin_ctz(low);
        if (high != 0) return from + 32 + __builtin_ctz(high);
        return FindLineEnd(block, from + 64, end);
    }
#endif
    return FindLineEnd(block, from, end);
}

// The first `byte` in [from, to), or `to`: memchr without the call.  The
// spans searched per header line (a sender word, a subject up to its "=")
// are some 10 to 60 bytes, where a call into the C library costs more than
// the search, and the 32-bit DLL's C library (msvcrt, under Wine too)
// searches byte by byte.  Reads only inside [from, to): a span of 16 bytes
// or more ends with the 16 bytes that end at `to`.
inline const uint8_t *FindByte(const uint8_t *from, const uint8_t *to, uint8_t byte) {
#if defined(__SSE2__)
    if (to - from >= 16) {
        const __m128i want = _mm_set1_epi8(static_cast<char>(byte));
        const uint8_t *p = from;
        const uint8_t *const last = to - 16;  // the last step's start, worked out once
        for (; p < last; p += 16) {
            const unsigned mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), want)));
            if (mask != 0) return p + __builtin_ctz(mask);
        }
        const unsigned mask =
            static_cast<unsigned>(_mm_movemask_epi8(
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(last)), want))) >>
            static_cast<unsigned>(p - last);  // bytes before p were searched already
        return mask != 0 ? p + __builtin_ctz(mask) : to;
    }
    // 4 to 15 bytes (a short sender word, the rest of one after its "@"):
    // the span's first and last 8 bytes (4 when it is shorter than 8),
    // which overlap, in one register and one compare.
    if (to - from >= 4) {
        const uint32_t n = static_cast<uint32_t>(to - from);
        const uint32_t half = n >= 8 ? 8 : 4;
        __m128i v;
        if (half == 8) {
            v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(from)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i *>(to - 8)));
        } else {
            uint32_t head, tail;
            std::memcpy(&head, from, 4);
            std::memcpy(&tail, to - 4, 4);
            v = _mm_unpacklo_epi64(_mm_cvtsi32_si128(static_cast<int>(head)), _mm_cvtsi32_si128(static_cast<int>(tail)));
        }
        const unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(byte)))));
        // The head's bits from 0, the tail's from 8; the tail begins at
        // to - half, and the bytes it shares with the head hold no match
        // when the head has none.  The zero lanes beside 4-byte halves are
        // masked off.
        const unsigned headMask = mask & ((1u << half) - 1);
        if (headMask != 0) return from + __builtin_ctz(headMask);
        const unsigned tailMask = (mask >> 8) & ((1u << half) - 1);
        return tailMask != 0 ? to - half + __builtin_ctz(tailMask) : to;
    }
#endif
    while (from < to && *from != byte) ++from;
    return from;
}

// The first byte in [from, to) that is `a` or `b`, or `to`; FindByte's
// reads (only inside the span; 16 bytes a step when it holds 16, else byte
// by byte).  An encoded word's label up to its "?" or a zero byte, its
// text up to the "?" of "?=" or a zero byte: some 5 to 60 bytes each.
inline const uint8_t *FindEitherByte(const uint8_t *from, const uint8_t *to, uint8_t a, uint8_t b) {
#if defined(__SSE2__)
    if (to - from >= 16) {
        const __m128i wantA = _mm_set1_epi8(static_cast<char>(a));
        const __m128i wantB = _mm_set1_epi8(static_cast<char>(b));
        const uint8_t *p = from;
        const uint8_t *const last = to - 16;  // the last step's start, worked out once
        for (; p < last; p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const unsigned mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, wantA), _mm_cmpeq_epi8(v, wantB))));
            if (mask != 0) return p + __builtin_ctz(mask);
        }
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(last));
        const unsigned mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, wantA), _mm_cmpeq_epi8(v, wantB)))) >>
            static_cast<unsigned>(p - last);  // bytes before p were searched already
        return mask != 0 ? p + __builtin_ctz(mask) : to;
    }
#endif
    while (from < to && *from != a && *from != b) ++from;
    return from;
}

// FindLineEnd that also notes the first `mark` byte before the line end
// in *marked (null when there is none), in the same pass.
inline const uint8_t *FindLineEndNoting(const uint8_t *block, const uint8_t *from, const uint8_t *end, uint8_t mark,
                                        const uint8_t **marked) {
    const uint8_t *first = nullptr;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i mk = _mm_set1_epi8(static_cast<char>(mark));
    const uint8_t *p = from;
    const uint8_t *found = nullptr;
    unsigned ends = 0;
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
        if (first == nullptr) {
            const unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, mk)));
            if (marks != 0) first = p + __builtin_ctz(marks);
        }
        if (ends != 0) {
            found = p + __builtin_ctz(ends);
            break;
        }
        p += 16;
    }
    if (found == nullptr && p != end && end - block >= 16) {
        const uint8_t *last = end - 16;
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(last));
        const unsigned skip = static_cast<unsigned>(p - last);  // bytes before p were searched already
        ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)))) >> skip;
        if (first == nullptr) {
            const unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, mk))) >> skip;
            if (marks != 0) first = p + __builtin_ctz(marks);
        }
        found = ends != 0 ? p + __builtin_ctz(ends) : end;
    }
    if (found != nullptr || p == end) {
        if (found == nullptr) found = end;
        *marked = first != nullptr && first < found ? first : nullptr;
        return found;
    }
    from = p;  // fewer than 16 bytes in the whole block
#else
    (void)block;
#endif
    for (; from < end && *from != '\n' && *from != '\r'; ++from) {
        if (first == nullptr && *from == mark) first = from;
    }
    *marked = first;
    return from;
}

// The next place after `from` where a line begins whose first byte is
// marked, found a line end at a time: the first q in (from, end] whose
// byte before is a line end (an LF, or a CR not followed by an LF within
// the block) and which is `end` itself or holds a marked byte.  The CR of
// a CR LF pair is no line end of its own here, so with CR LF line ends a
// line begins after the LF, as the line readers see it.  A CR as the
// block's last byte gives `end`: whether an LF follows is the next block's.
// Null when no line end after `from` lies in the block.  Lines in between
// are passed 16 bytes a step, a bit test per line end, no stop per line.
// `keep`, when given, has the last word on a marked line start that lies
// in the block (called with it and `end`): one it refuses is passed like
// an unmarked one, without leaving the search.  Its Likely(start), asked
// first where the line's first two bytes lie in the block, must be true
// for every start that is marked and kept: it lets the 64-byte steps
// decide most line ends without a branch that depends on the text.
namespace linesearch {

// Every marked line start ends the search.
struct EveryMarkedLine {
    bool Likely(const uint8_t *) const { return true; }
    bool operator()(const uint8_t *, const uint8_t *) const { return true; }
};

#if defined(__SSE2__)
// Bit i set when byte i of the 16 at p may be a CR or an LF: a byte from
// 0x08 to 0x0F (ORed with 7 it is 0x0F), one compare where an exact test
// takes two and a copy.  The caller tells the line ends from the rest
// (backspace, tab, vertical tab, form feed, 0x0E, 0x0F), which are rare
// enough in mail to cost less than the second compare.
inline unsigned MaybeLineEndBits(const uint8_t *p, __m128i seven, __m128i fifteen) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, seven), fifteen)));
}

// The 64-byte steps take the bytes that cannot be a CR or an LF, and
// the line ends' candidates as their complement, once per step.
//
// NotBelowFourteenBits: bit i set when byte i of the 16 at p is 0x0E or
// above.  An add with unsigned saturation of 0x72 puts exactly those bytes
// at 0x80 or above: one operation where the compare of MaybeLineEndBits
// takes two.  The candidates are the bytes below 0x0E: the line ends, tab,
// form feed and the others of 0x08 to 0x0D, and 0x00 to 0x07, which mail
// text hardly holds.
inline unsigned NotBelowFourteenBits(const uint8_t *p, __m128i k0x72) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_adds_epu8(v, k0x72)));
}

// OutsideLfToCrBits: bit i set when byte i of the 16 at p lies outside
// 0x0A to 0x0D (LF, vertical tab, form feed, CR): the byte less 0x0A, plus
// 0x7C with unsigned saturation, reaches 0x80 exactly for those.  Two
// operations, and no tab among the candidates: for text where tabs are
// common, as in a header block, where a continuation line mostly begins
// with one (a third of the candidates of the other forms in the header
// blocks of small mail), each of which would cost a test and a branch.
inline unsigned OutsideLfToCrBits(const uint8_t *p, __m128i k0x0a, __m128i k0x7c) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_adds_epu8(_mm_sub_epi8(v, k0x0a), k0x7c)));
}
#endif

// Whether a keep asks for each 64-byte step's first candidate to be tested
// without a branch on whether the step holds one (its kFirstUnasked): over
// a body's lines that branch was wrong often enough to cost more than the
// test of the last byte of a step without any (natively 4 % of the time
// of small mail, for 2 % more instructions; no gain over header blocks,
// and in the 32-bit build, whose step is two halves, a loss).
template <typename Keep, typename = void>
struct FirstUnasked : std::false_type {};
template <typename Keep>
struct FirstUnasked<Keep, std::void_t<decltype(Keep::kFirstUnasked)>> : std::bool_constant<Keep::kFirstUnasked> {};

// Whether a keep asks for the candidates without tabs (its kTabsCommon).
template <typename Keep, typename = void>
struct TabsCommon : std::false_type {};
template <typename Keep>
struct TabsCommon<Keep, std::void_t<decltype(Keep::kTabsCommon)>> : std::bool_constant<Keep::kTabsCommon> {};

// Whether the byte at lineEnd (inside [.., end)), when it is a line end,
// is followed by a marked line start; sets *at to it.
template <typename Keep>
inline bool MarkedAfter(const uint8_t *lineEnd, const uint8_t *end, const bool *marks, const Keep &keep,
                        const uint8_t **at) {
    const uint8_t *next = lineEnd + 1;
    if (next != end && !marks[*next]) return false;
    if (*lineEnd != '\n' && *lineEnd != '\r') return false;
    if (next != end && ((*lineEnd == '\r' && *next == '\n') || !keep(next, end))) return false;
    *at = next;
    return true;
}

// MarkedAfter for a line end whose next two bytes lie in the block, with
// keep.Likely asked first (mostly false, so predicted).
template <typename Keep>
inline bool StopsAfter(const uint8_t *lineEnd, const uint8_t *end, const bool *marks, const Keep &keep,
                       const uint8_t **at) {
    return __builtin_expect(keep.Likely(lineEnd + 1), 0) && MarkedAfter(lineEnd, end, marks, keep, at);
}

}  // namespace linesearch

template <typename Keep = linesearch::EveryMarkedLine>
inline const uint8_t *FindMarkedLineStart(const uint8_t *from, const uint8_t *end, const bool *marks,
                                          const Keep &keep = Keep{}) {
    const uint8_t *p = from;
    const uint8_t *at = nullptr;
#if defined(__SSE2__)
    const __m128i seven = _mm_set1_epi8(7);
    const __m128i fifteen = _mm_set1_epi8(15);
    const __m128i k0x72 = _mm_set1_epi8(0x72);
    const __m128i k0x0a = _mm_set1_epi8(0x0A);
    const __m128i k0x7c = _mm_set1_epi8(0x7C);
    // The bytes that are no line end's candidates (their complement is).
    auto otherBits = [&](const uint8_t *q) {
        if constexpr (linesearch::TabsCommon<Keep>::value) return linesearch::OutsideLfToCrBits(q, k0x0a, k0x7c);
        else return linesearch::NotBelowFourteenBits(q, k0x72);
    };
    // 64 bytes a step: mail lines are some 70 bytes long, so a step holds
    // one line end or none.  The 32-bit build takes the step's mask as two
    // 32-bit halves.  Two bytes more than the step stay in the block, so
    // that the two after any line end in it can be read.  The last place a
    // step may start is worked out once: a compare a step, where `end - p`
    // took a subtraction and a copy as well.
    if (end - p >= 66) {
        const uint8_t *const lastStep = end - 66;
        do {
            const uint32_t low = otherBits(p) | (otherBits(p + 16) << 16);
            const uint32_t high = otherBits(p + 32) | (otherBits(p + 48) << 16);
#if defined(__x86_64__)
            uint64_t mask = ~(static_cast<uint64_t>(low) | (static_cast<uint64_t>(high) << 32));
            if constexpr (linesearch::FirstUnasked<Keep>::value) {
                // The step's first candidate tested without asking whether
                // there is one: a step without any tests its last byte,
                // which is then no line end, so that MarkedAfter refuses
                // it (its Likely reads the two bytes after the step).
                const unsigned first = static_cast<unsigned>(__builtin_ctzll(mask | (uint64_t{1} << 63)));
                if (linesearch::StopsAfter(p + first, end, marks, keep, &at)) return at;
                mask &= ~(uint64_t{1} << first);
            }
            for (; mask != 0; mask &= mask - 1) {
                if (linesearch::StopsAfter(p + __builtin_ctzll(mask), end, marks, keep, &at)) return at;
            }
#else
            for (uint32_t mask = ~low; mask != 0; mask &= mask - 1) {
                if (linesearch::StopsAfter(p + __builtin_ctz(mask), end, marks, keep, &at)) return at;
            }
            for (uint32_t mask = ~high; mask != 0; mask &= mask - 1) {
                if (linesearch::StopsAfter(p + 32 + __builtin_ctz(mask), end, marks, keep, &at)) return at;
            }
#endif
            p += 64;
        } while (p <= lastStep);
    }
    // The block's last 65 bytes or fewer: 16 a step, then byte by byte.
    while (end - p >= 16) {
        unsigned mask = linesearch::MaybeLineEndBits(p, seven, fifteen);
        while (mask != 0) {
            if (linesearch::MarkedAfter(p + __builtin_ctz(mask), end, marks, keep, &at)) return at;
            mask &= mask - 1;
        }
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        if ((*p == '\n' || *p == '\r') && linesearch::MarkedAfter(p, end, marks, keep, &at)) return at;
    }
    return nullptr;
}

#endif
