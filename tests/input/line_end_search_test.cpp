// The vector searches for the next line end, for a byte and for the next
// marked line start against plain byte loops (and memchr), for every block
// length up to 70, every start and every line-end position, each block in
// a heap allocation of exactly its length, so that the sanitizer build
// catches any read outside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "input/line_end_search.h"

namespace {

const uint8_t *PlainSearch(const uint8_t *from, const uint8_t *end) {
    while (from < end && *from != '\n' && *from != '\r') ++from;
    return from;
}

// FindShortLineEnd too (its 64 bytes at once are the 32-bit build's).
TEST(FindLineEnd, AgreesWithTheByteLoopAndStaysInsideTheBlock) {
    for (size_t length = 1; length <= 70; ++length) {
        std::unique_ptr<uint8_t[]> block(new uint8_t[length]);
        // No line end; one LF or CR at each position; both kinds in one block.
        for (size_t mark = 0; mark <= length; ++mark) {
            for (uint8_t kind : {uint8_t{'\n'}, uint8_t{'\r'}}) {
                for (size_t i = 0; i < length; ++i) block[i] = static_cast<uint8_t>('a' + i % 26);
                if (mark < length) block[mark] = kind;
                if (mark + 3 < length) block[mark + 3] = kind == '\n' ? '\r' : '\n';
                const uint8_t *end = block.get() + length;
                for (size_t from = 0; from <= length; ++from) {
                    const uint8_t *start = block.get() + from;
                    ASSERT_EQ(FindLineEnd(block.get(), start, end), PlainSearch(start, end))
                        << "length " << length << ", line end at " << mark << ", from " << from;
                    ASSERT_EQ(FindShortLineEnd(block.get(), start, end), PlainSearch(start, end))
                        << "short, length " << length << ", line end at " << mark << ", from " << from;
                }
            }
        }
    }
}

// The search that also notes the first "=" before the line end: every
// block length up to 70, a line end and two "=" anywhere (before it, after
// it, in the same 16 bytes or not), every start.
TEST(FindLineEndNoting, NotesTheFirstMarkBeforeTheLineEndOnly) {
    for (size_t length = 1; length <= 70; ++length) {
        std::unique_ptr<uint8_t[]> block(new uint8_t[length]);
        for (size_t lineEnd = 0; lineEnd <= length; lineEnd += 1 + lineEnd / 8) {
            for (size_t mark = 0; mark <= length; ++mark) {
                for (size_t i = 0; i < length; ++i) block[i] = static_cast<uint8_t>('a' + i % 26);
                if (mark < length) block[mark] = '=';
                if (mark + 17 < length) block[mark + 17] = '=';
                if (lineEnd < length) block[lineEnd] = lineEnd % 2 == 0 ? '\n' : '\r';
                const uint8_t *end = block.get() + length;
                for (size_t from = 0; from <= length; ++from) {
                    const uint8_t *start = block.get() + from;
                    const uint8_t *wantEnd = PlainSearch(start, end);
                    const uint8_t *wantMark = start;
                    while (wantMark < wantEnd && *wantMark != '=') ++wantMark;
                    if (wantMark == wantEnd) wantMark = nullptr;
                    const uint8_t *gotMark = block.get();  // must be overwritten
                    ASSERT_EQ(FindLineEndNoting(block.get(), start, end, '=', &gotMark), wantEnd)
                        << "length " << length << ", line end at " << lineEnd << ", mark at " << mark << ", from " << from;
                    ASSERT_EQ(gotMark, wantMark)
                        << "length " << length << ", line end at " << lineEnd << ", mark at " << mark << ", from " << from;
                }
            }
        }
    }
}

// The byte search against memchr: every length up to 70, the byte at each
// place and again 17 bytes later, every span inside the allocation, so
// that a byte just before the span or at its end is never taken for one in
// it (and the sanitizer build sees any read outside).  0xFF too, which is
// negative as a char, and 0, which the unused lanes of a short span hold.
TEST(FindByte, AgreesWithMemchrOverEverySpan) {
    for (uint8_t byte : {uint8_t{' '}, uint8_t{0xFF}, uint8_t{0}}) {
        for (size_t length = 1; length <= 70; ++length) {
            std::unique_ptr<uint8_t[]> block(new uint8_t[length]);
            for (size_t mark = 0; mark <= length; ++mark) {
                for (size_t i = 0; i < length; ++i) block[i] = static_cast<uint8_t>('a' + i % 26);
                if (mark < length) block[mark] = byte;
                if (mark + 17 < length) block[mark + 17] = byte;
                for (size_t from = 0; from <= length; ++from) {
                    for (size_t to = from; to <= length; ++to) {
                        const uint8_t *start = block.get() + from;
                        const uint8_t *stop = block.get() + to;
                        const void *found = std::memchr(start, byte, to - from);
                        const uint8_t *want = found != nullptr ? static_cast<const uint8_t *>(found) : stop;
                        ASSERT_EQ(FindByte(start, stop, byte), want)
                            << "length " << length << ", byte at " << mark << ", span " << from << " to " << to;
                    }
                }
            }
        }
    }
}

// The two-byte search against a byte loop over the same spans: either
// byte at each place, the other 17 bytes later, so that the first of them
// is what counts, and nothing before the span or at its end is taken.
TEST(FindEitherByte, AgreesWithAByteLoopOverEverySpan) {
    const uint8_t pairs[][2] = {{'?', 0}, {0xFF, ' '}, {0, 0}};
    for (const auto &pair : pairs) {
        for (size_t length = 1; length <= 50; ++length) {
            std::unique_ptr<uint8_t[]> block(new uint8_t[length]);
            for (size_t mark = 0; mark <= length; ++mark) {
                for (int which = 0; which < 2; ++which) {
                    for (size_t i = 0; i < length; ++i) block[i] = static_cast<uint8_t>('a' + i % 26);
                    if (mark < length) block[mark] = pair[which];
                    if (mark + 17 < length) block[mark + 17] = pair[1 - which];
                    for (size_t from = 0; from <= length; ++from) {
                        for (size_t to = from; to <= length; ++to) {
                            const uint8_t *want = block.get() + from;
                            while (want < block.get() + to && *want != pair[0] && *want != pair[1]) ++want;
                            ASSERT_EQ(FindEitherByte(block.get() + from, block.get() + to, pair[0], pair[1]), want)
                                << "length " << length << ", byte at " << mark << ", span " << from << " to " << to;
                        }
                    }
                }
            }
        }
    }
}

TEST(FindLineEnd, BytesThatOnlyResembleLineEndsAreNotLineEnds) {
    // 0x0A and 0x0D with other bits set, and the bytes beside them.
    const uint8_t bytes[] = {0x8A, 0x8D, 0x0B, 0x0C, 0x09, 0x1A, 0x2D, 0xFF, 0x00, 0x4A, 0x5D, 0xCA,
                             0x0E, 0x8A, 0x8D, 0x0B, 0x0C, 0x09, 0x1A, 0x2D, 0xFF, 0x00, '\r'};
    const uint8_t *end = bytes + sizeof bytes;
    EXPECT_EQ(FindLineEnd(bytes, bytes, end), end - 1);
    EXPECT_EQ(FindLineEnd(bytes, bytes, end - 1), end - 1);
}

// The next line start after `from` that follows a line end (the CR of a
// CR LF is none) and is the block's end or a marked byte that `keep`
// takes, a byte at a time.
template <typename Keep>
const uint8_t *PlainMarkedSearch(const uint8_t *from, const uint8_t *end, const bool *marks, const Keep &keep) {
    for (const uint8_t *p = from; p < end; ++p) {
        if (*p != '\n' && *p != '\r') continue;
        if (p + 1 == end) return end;
        if (*p == '\r' && p[1] == '\n') continue;
        if (marks[p[1]] && keep(p + 1, end)) return p + 1;
    }
    return nullptr;
}

// Takes a marked line start unless the byte after it, in the block, is
// "x"; Likely tells the same from the two bytes alone.
struct RefuseBeforeX {
    bool Likely(const uint8_t *start) const { return start[1] != 'x'; }
    bool operator()(const uint8_t *start, const uint8_t *end) const { return start + 1 == end || start[1] != 'x'; }
};

// The same, with the search's candidates for text with tabs (the header
// runs' form).
struct RefuseBeforeXWithTabs : RefuseBeforeX {
    static constexpr bool kTabsCommon = true;
};

// And with each step's first candidate tested unasked (the body walk's).
struct RefuseBeforeXFirstUnasked : RefuseBeforeX {
    static constexpr bool kFirstUnasked = true;
};

TEST(FindMarkedLineStart, AgreesWithTheByteLoopOverEveryLineEndPairing) {
    bool marks[256] = {};
    for (uint8_t c : {uint8_t{'f'}, uint8_t{'F'}, uint8_t{'\n'}, uint8_t{'\r'}}) marks[c] = true;
    // Every pattern of eight kinds of byte (plain, marked, LF, CR, and the
    // tab, form feed, vertical tab and 0x01 the vector tests let through
    // as possible line ends) at three places, slid over blocks of every
    // length: CR LF pairs, CR CR, LF CR, a line end as the last byte,
    // marked bytes not after a line end, a tab before a marked byte or at
    // the block's end; every marked start taken, and those before an "x"
    // refused, with each form of the search's steps.
    const uint8_t kinds[] = {'x', 'f', '\n', '\r', '\t', '\f', '\v', 0x01};
    for (size_t length = 1; length <= 70; ++length) {
        std::unique_ptr<uint8_t[]> block(new uint8_t[length]);
        const uint8_t *end = block.get() + length;
        for (int pattern = 0; pattern < 8 * 8 * 8; ++pattern) {
            for (size_t at = 0; at < length; ++at) {
                for (size_t i = 0; i < length; ++i) block[i] = static_cast<uint8_t>('a' + i % 5);  // no mark
                for (size_t k = 0, rest = static_cast<size_t>(pattern); k < 3 && at + k < length; ++k, rest /= 8)
                    block[at + k] = kinds[rest % 8];
                for (size_t from : {size_t{0}, at, at + 1 < length ? at + 1 : at}) {
                    const uint8_t *start = block.get() + from;
                    ASSERT_EQ(FindMarkedLineStart(start, end, marks),
                              PlainMarkedSearch(start, end, marks, linesearch::EveryMarkedLine{}))
                        << "length " << length << ", pattern " << pattern << " at " << at << ", from " << from;
                    ASSERT_EQ(FindMarkedLineStart(start, end, marks, RefuseBeforeX{}),
                              PlainMarkedSearch(start, end, marks, RefuseBeforeX{}))
                        << "refusing, length " << length << ", pattern " << pattern << " at " << at << ", from " << from;
                    ASSERT_EQ(FindMarkedLineStart(start, end, marks, RefuseBeforeXWithTabs{}),
                              PlainMarkedSearch(start, end, marks, RefuseBeforeXWithTabs{}))
                        << "tabs common, length " << length << ", pattern " << pattern << " at " << at << ", from " << from;
                    ASSERT_EQ(FindMarkedLineStart(start, end, marks, RefuseBeforeXFirstUnasked{}),
                              PlainMarkedSearch(start, end, marks, RefuseBeforeXFirstUnasked{}))
                        << "first unasked, length " << length << ", pattern " << pattern << " at " << at << ", from " << from;
                }
            }
        }
    }
}

TEST(FindMarkedLineStart, PassesUnmarkedLinesAndStopsAtTheFirstMarkedOne) {
    bool marks[256] = {};
    marks[static_cast<uint8_t>('F')] = true;
    marks[static_cast<uint8_t>('\n')] = true;
    // Lines of every length around the vector step, CR LF ended.
    std::string text;
    for (int i = 1; i < 40; ++i) text += std::string(static_cast<size_t>(i), 'a') + "\r\n";
    const size_t marked = text.size();
    text += "From x\r\ntail";
    std::vector<uint8_t> block(text.begin(), text.end());
    const uint8_t *begin = block.data();
    EXPECT_EQ(FindMarkedLineStart(begin, begin + block.size(), marks), begin + marked);
    // Without the marked line: the last line runs past the block, or its
    // CR is the block's last byte (whether an LF follows is not known yet).
    EXPECT_EQ(FindMarkedLineStart(begin, begin + marked - 2, marks), nullptr);
    EXPECT_EQ(FindMarkedLineStart(begin, begin + marked - 1, marks), begin + marked - 1);
    EXPECT_EQ(FindMarkedLineStart(begin + marked, begin + block.size(), marks), nullptr);
}

}  // namespace
