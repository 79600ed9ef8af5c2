// The vector search for the next line end against a plain byte loop, for
// every block length up to 70, every start and every line-end position,
// each block in a heap allocation of exactly its length, so that the
// sanitizer build catches any read outside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "input/line_end_search.h"

namespace {

const uint8_t *PlainSearch(const uint8_t *from, const uint8_t *end) {
    while (from < end && *from != '\n' && *from != '\r') ++from;
    return from;
}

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

}  // namespace
