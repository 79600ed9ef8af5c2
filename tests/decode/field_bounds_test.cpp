// Header fields never read outside themselves: random fields of every
// length up to a few hundred bytes, each in a block of exactly its size
// (AddressSanitizer reports any stray read) and again between foreign bytes
// that would change the output if they were read; and encoded words at and
// beyond the longest text that 16-bit counts carry.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decode_host.h"
#include "test_heap.h"

namespace {

using decodetest::DecodeHost;
using decodetest::ExactBlock;
using decodetest::SameTrace;
using decodetest::Set;
using decodetest::Text;

// Pieces that make encoded words, and their broken forms, frequent.
const char *const kPieces[] = {
    "=?", "?=", "?", "=", "_", "utf-8", "UTF-8", "iso-2022-jp", "big5", "shift_jis", "iso-8859-1", "",
    "?Q?", "?B?", "?q?", "?b?", "?X?", "=E2=82", "=F0", "=A4", "=0", "=", "QQ==", "QUJD", "pEA", "8J+Y",
    "\x1b$B", "\x1b(B", "\x1b(J", "\x1b", "0!", "\xa4", "\xff", "\x80", "\xc3", " ", "abc",
    "=?utf-8?B?", "=?iso-2022-jp?Q?", "=?big5?Q?", "=?iso-8859-1?b?", "=?\?q?", "=?xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx?Q?",
};
constexpr size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];

std::string RandomField(std::mt19937 &rng, size_t length) {
    std::string field;
    while (field.size() < length) {
        uint32_t pick = rng();
        if (pick % 4 == 0) {
            field += static_cast<char>(rng() & 0xFF);  // any byte, zero included
        } else {
            const char *piece = kPieces[(pick >> 2) % kPieceCount];
            field += piece[0] == '\0' ? std::string(1, '\0') : std::string(piece);
        }
    }
    field.resize(length);
    return field;
}

// Every call is well formed: the recorder saw the right user values and
// nothing but characters, sets and runs, characters fit in 16 bits.
void ExpectWellFormed(const testhost::Recorder &out, const std::string &field) {
    EXPECT_TRUE(out.faults.empty()) << testing::PrintToString(field);
    for (const testhost::OutputCall &c : out.calls) {
        ASSERT_TRUE(c.id == MBOX_RTN_CHAR || c.id == MBOX_RTN_CHARSET || c.id == MBOX_RTN_UNITS) << c.id;
        if (c.id == MBOX_RTN_CHAR) {
            EXPECT_LE(c.args[0], 0xFFFFu);
        }
        if (c.id == MBOX_RTN_UNITS) {
            EXPECT_GT(c.args[0], 0u) << "no call for an empty run";
        }
    }
}

// Foreign bytes that would continue a word, end a text or start one.
const std::string kBefore[] = {std::string(40, '\0'), "=?utf-8?Q?=E2=82=AC=?iso-2022-jp?B?GyRC"};
const std::string kAfter[] = {std::string(40, '\0'), "?=ABCD=?=4=2\x1b$B0!=?big5?B?pEA=?=?\?==?\?"};

TEST(FieldBounds, RandomFieldsOfEveryLengthStayInside) {
    DecodeHost host;
    std::mt19937 rng(20240611);
    testheap::Reset();
    long live = testheap::LiveBlocks();
    for (size_t length = 0; length <= 320; ++length) {
        for (int round = 0; round < 6; ++round) {
            std::string field = RandomField(rng, length);
            std::string alone = host.Field(field);
            ExpectWellFormed(host.out, field);
            for (int k = 0; k < 2; ++k) {
                ExactBlock surrounded(kBefore[k] + field + kAfter[k]);
                std::string amid = host.FieldAt(surrounded.data() + kBefore[k].size(), static_cast<uint32_t>(length));
                ASSERT_EQ(amid, alone) << "bytes beside the field changed its output: "
                                       << testing::PrintToString(field);
            }
            ASSERT_EQ(testheap::LiveBlocks(), live) << testing::PrintToString(field);
        }
    }
}

// ---- the longest encoded text ----------------------------------------------

constexpr size_t kLongest = 65534;

std::string Repeat(char c, size_t n) { return std::string(n, c); }

TEST(LongEncodedWords, LongestTextIsDecoded) {
    DecodeHost host;
    const std::string closed = "=?iso-8859-1?Q?" + Repeat('a', kLongest) + "?=z";
    EXPECT_TRUE(SameTrace(host.Field(closed), Set(MBOX_CS_ISO8859_1) + Text(Repeat('a', kLongest)) + Text("z")));

    const std::string open = "=?iso-8859-1?Q?" + Repeat('a', kLongest);  // ends the field
    EXPECT_TRUE(SameTrace(host.Field(open), Set(MBOX_CS_ISO8859_1) + Text(Repeat('a', kLongest))));

    const std::string zeroEnded = "=?iso-8859-1?Q?" + Repeat('a', kLongest) + std::string(1, '\0') + "xyz";
    EXPECT_TRUE(
        SameTrace(host.Field(zeroEnded), Set(MBOX_CS_ISO8859_1) + Text(Repeat('a', kLongest)) + Text("yz")));
}

TEST(LongEncodedWords, LongerTextStaysOrdinaryText) {
    DecodeHost host;
    testheap::Reset();
    const std::string cases[] = {
        "=?iso-8859-1?Q?" + Repeat('a', kLongest + 1) + "?=z",
        "=?iso-8859-1?Q?" + Repeat('a', kLongest + 1),  // ends the field
        "=?iso-8859-1?B?" + Repeat('Q', 100000) + "?",
        "=?iso-8859-1?Q?" + Repeat('a', kLongest + 1) + std::string(1, '\0'),
    };
    for (const std::string &field : cases) {
        EXPECT_TRUE(SameTrace(host.Field(field), Text(field)));
        EXPECT_EQ(testheap::Requests(), 0);
    }
}

// After an over-long text the scan goes on byte by byte, and a later word
// whose text fits is decoded.  Scanning for the end of the over-long texts
// is shared between the "=?" that follow, which must not change where
// they end.
TEST(LongEncodedWords, LaterWordsStillDecode) {
    DecodeHost host;
    const std::string head = "=?iso-8859-1?Q?" + Repeat('a', 70000);
    const std::string word = "=?iso-8859-2?Q?bc?=";
    EXPECT_TRUE(SameTrace(host.Field(head + word + " end"),
                          Text(head) + Set(MBOX_CS_ISO8859_2) + Text("bc") + Text(" end")));

    // Openers every 16 bytes, all running to one "?=" more than 65534
    // bytes after the first: the first one close enough is decoded (its Q
    // text "b=?i..." ends at the zero that "=?i" decodes to).
    const std::string chunk = "=?iso-8859-2?Q?b";
    const size_t chunks = 5000;
    std::string field;
    for (size_t i = 0; i < chunks; ++i) field += chunk;
    const size_t close = field.size();
    field += "?= end";
    size_t first = 0;
    while (close - (first + chunk.size() - 1) > kLongest) first += chunk.size();
    ASSERT_GT(first, 0u);
    EXPECT_TRUE(SameTrace(host.Field(field),
                          Text(field.substr(0, first)) + Set(MBOX_CS_ISO8859_2) + Text("b") + Text(" end")));
}

// A "?=" one byte beyond the reach of an over-long word still ends the
// text of a later word.
TEST(LongEncodedWords, TerminatorJustBeyondAnEarlierWordsReach) {
    DecodeHost host;
    const std::string opener1 = "=?iso-8859-1?Q?", opener2 = "=?iso-8859-2?Q?";
    const size_t closeAt = opener1.size() + kLongest + 1;  // the first text would be 65535 bytes
    const size_t second = 40000;
    std::string field = opener1 + Repeat('a', second - opener1.size()) + opener2;
    field += Repeat('c', closeAt - field.size()) + "?=z";
    ASSERT_EQ(field.substr(closeAt, 2), "?=");
    EXPECT_TRUE(SameTrace(host.Field(field), Text(field.substr(0, second)) + Set(MBOX_CS_ISO8859_2) +
                                     Text(Repeat('c', closeAt - second - opener2.size())) + Text("z")));
}

}  // namespace
