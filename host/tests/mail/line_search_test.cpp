// The search for lines that may be "From " lines, by every vector width
// this processor has, against the rule itself, a byte at a time: where a
// step begins and ends, the byte before a block, line ends that are not
// LF or CR to a vector (tabs, bytes past 0x7F), and F or R in either case.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mail/line_search.h"

namespace {

using host::LineSearchWidth;

bool IsLineEnd(int c) { return c == '\n' || c == '\r'; }

size_t Expected(const std::vector<unsigned char> &data, size_t i, int previous) {
    const size_t n = data.size();
    for (; i < n; ++i) {
        int before = i == 0 ? previous : data[i - 1];
        if (IsLineEnd(before) && (data[i] | 0x20) == 'f' && (i + 1 == n || (data[i + 1] | 0x20) == 'r')) return i;
    }
    return n;
}

TEST(LineSearch, EveryWidthFindsTheSameLineStarts) {
    // Bytes that make or mar a hit, and the bytes a vector takes for a
    // line end until it is checked.
    const unsigned char kAlphabet[] = {'F', 'f', 'R', 'r', '\n', '\r', 'x', ' ', '\t', 0x0B, 0x00, 0x80, 0xC3, 0xFF, 'G'};
    std::mt19937 random(19);
    std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 1);
    const LineSearchWidth kWidths[] = {LineSearchWidth::Bytes, LineSearchWidth::Sse2, LineSearchWidth::Avx2,
                                       LineSearchWidth::Avx512};
    int widths = 0;
    for (LineSearchWidth width : kWidths) {
        if (!host::LineSearchAvailable(width)) continue;
        ++widths;
        SCOPED_TRACE("width " + std::to_string(static_cast<int>(width)));
        const size_t kSizes[] = {0, 1, 2, 3, 63, 64, 65, 66, 67, 127, 128, 129, 130, 200, 1000, 4099};
        for (size_t n : kSizes) {
            for (int round = 0; round < 20; ++round) {
                std::vector<unsigned char> data(n);
                // Sparse hits in plain text for some rounds, dense for others.
                for (auto &c : data)
                    c = round % 2 == 0 || random() % 9 == 0 ? kAlphabet[pick(random)] : static_cast<unsigned char>('x');
                for (int previous : {-1, int{'\n'}, int{'\r'}, int{'x'}}) {
                    for (size_t from = 0; from <= n; from += (n > 200 ? 7 : 1)) {
                        // Every hit from there on, as a caller walks them.
                        size_t i = from;
                        for (;;) {
                            size_t got = host::NextFromLineStartBy(width, data.data(), n, i, previous);
                            size_t want = Expected(data, i, previous);
                            ASSERT_EQ(got, want) << "n " << n << " from " << i << " previous " << previous;
                            if (got == n) break;
                            i = got + 1;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GE(widths, 1);
    // The search the check uses is one of them.
    const std::string text = "x\nfrom here\nFROM a@b\n";
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    EXPECT_EQ(host::NextFromLineStart(bytes, text.size(), 0, -1), 2u);
    EXPECT_EQ(host::NextFromLineStart(bytes, text.size(), 3, -1), 12u);
    EXPECT_EQ(host::NextFromLineStart(bytes, text.size(), 13, -1), text.size());
}

TEST(LineSearch, ALineStartAtTheBlockEndIsAHit) {
    // Its R may come in the next block; at the start, the line end came
    // in the one before, or not.
    const std::string block(200, 'x');
    std::string text = block + "\nF";
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    EXPECT_EQ(host::NextFromLineStart(bytes, text.size(), 0, -1), text.size() - 1);
    text = "From a@b\n" + block;
    EXPECT_EQ(host::NextFromLineStart(reinterpret_cast<const unsigned char *>(text.data()), text.size(), 0, '\r'), 0u);
    EXPECT_EQ(host::NextFromLineStart(reinterpret_cast<const unsigned char *>(text.data()), text.size(), 0, 'x'),
              text.size());
}

}  // namespace
