// ISO-2022-JP text of encoded words: escapes, JIS X 0208 to Shift_JIS, and
// the runs of units handed to output routine 129.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "decode/iso2022jp.h"
#include "decode_host.h"
#include "test_heap.h"

namespace {

using decodetest::Bytes;
using decodetest::DecodeHost;
using decodetest::Units;
using decodetest::Text;

// Two JIS bytes and the 16-bit code expected for them, lead byte in the high half and trail byte
// in the low half.
struct PairCase {
    uint8_t j1, j2;
    uint16_t code;
};

// Two rows share a lead byte, so it is (j1 + 1) / 2 plus 0x70 below 0x5f and plus 0xb0 from there
// on. For 0x30 0x21 that is 0x18 + 0x70 = 0x88, and the even row's trail is 0x21 + 0x7e = 0x9f,
// giving 0x889f. For 0x5f 0x21 it is 0x30 + 0xb0 = 0xe0, and the odd row's trail is 0x21 + 0x1f =
// 0x40.
TEST(JisToShiftJis, StandardConversionOfAnyPair) {
    const PairCase cases[] = {
        {0x30, 0x21, 0x889f}, {0x24, 0x22, 0x82a0}, {0x5f, 0x21, 0xe040}, {0x21, 0x21, 0x8140},
        {0x5e, 0x7e, 0x9ffc},  // last row below 0x5f
        {0x7e, 0x7e, 0xeffc},  // last row
        {0x21, 0x5f, 0x817e},  // odd row: 0x5f still takes 0x1f
        {0x21, 0x60, 0x8180},  // odd row: above 0x5f takes 0x20
        {0x21, 0xff, 0x811f},  // trail byte wraps modulo 256
        {0x22, 0x90, 0x810e},  // even row: j2 + 0x7e wraps too
        {0x20, 0x21, 0x009f},  // first byte outside 0x21-0x7e: lead byte 0
        {0x7f, 0x21, 0x0040},
        {0x1b, 0x29, 0x0048},
    };
    // The int casts make the stream print numbers; a uint8_t would come out as a character.
    for (const PairCase &c : cases)
        EXPECT_EQ(JisToShiftJis(c.j1, c.j2), c.code) << std::hex << int(c.j1) << " " << int(c.j2);
}

// The function takes no length, so its caller must make sure that three bytes are there. The
// EscLast and EscInLastTwoPositions rows further down cover text that ends sooner.
TEST(ReadJisEscape, FourEscapesAndNothingElse) {
    struct EscapeCase {
        const char *bytes;
        bool recognised;
        uint32_t charSet;
    };
    // The ESC in the last row is a literal of its own because a hex escape takes in every hex
    // digit that follows, and the B would become part of it.
    const EscapeCase cases[] = {
        {"\x1b(B", true, MBOX_CS_JIS_ASCII}, {"\x1b(J", true, MBOX_CS_JIS_ROMAN},
        {"\x1b$@", true, MBOX_CS_CP932},     {"\x1b$B", true, MBOX_CS_CP932},
        {"\x1b(C", false, 0},                {"\x1b$A", false, 0},
        {"\x1b)B", false, 0},                {"\x1b$(", false, 0},
        {"x(B", false, 0},                   {"\x1b" "B(", false, 0},
    };
    for (const EscapeCase &c : cases) {
        // A marker value that no row expects as a set, so a store made before returning false is
        // noticed.
        uint32_t charSet = 0xA5A5A5A5;
        bool got = ReadJisEscape(reinterpret_cast<const uint8_t *>(c.bytes), &charSet);
        EXPECT_EQ(got, c.recognised) << c.bytes + 1;
        EXPECT_EQ(charSet, c.recognised ? c.charSet : 0xA5A5A5A5u) << "stored nothing when false: " << c.bytes + 1;
    }
}

// A decoded ISO-2022-JP text, escapes still in it, and the trace it must produce; the name serves
// as the test's name too.
struct JpCase {
    const char *name;
    std::string text;
    std::string calls;
};

// Cases show as their name in test listings.
void PrintTo(const JpCase &c, std::ostream *os) { *os << '"' << c.name << '"'; }

class Iso2022JpRuns : public ::testing::TestWithParam<JpCase> {};

// Iso2022Jp() calls the converter directly on the raw bytes, with no encoded word around them.
TEST_P(Iso2022JpRuns, OneCallPerMaximalRun) {
    DecodeHost host;
    EXPECT_EQ(host.Iso2022Jp(GetParam().text), GetParam().calls);
    EXPECT_TRUE(host.out.faults.empty());
}

// A run ends where the set changes, not at each escape: ESC $ @ and ESC $ B select the same set,
// so their units share one call. An unknown escape is ordinary data; in kanji mode ESC ) pairs up
// as 0x1b 0x29 and gives 0x0048, leaving B alone as 0x42. A byte without a partner at the end is a
// unit of its own value.
const JpCase kRuns[] = {
    {"NoEscape", "abc", Units(MBOX_CS_JIS_ASCII, {0x61, 0x62, 0x63})},
    {"KanjiThenBackToAscii", "\x1b$B" "0!$\"" "\x1b(B", Units(MBOX_CS_CP932, {0x889f, 0x82a0})},
    {"AsciiThenKanjiToTheEnd", "ab\x1b$B" "0!",
     Units(MBOX_CS_JIS_ASCII, {0x61, 0x62}) + Units(MBOX_CS_CP932, {0x889f})},
    {"RowsAboveAndBelow5F", "\x1b$B_!!!", Units(MBOX_CS_CP932, {0xe040, 0x8140})},
    {"OldAndNewKanjiEscapesAreOneSet", "\x1b$@" "0!" "\x1b$B" "$\"", Units(MBOX_CS_CP932, {0x889f, 0x82a0})},
    {"AsciiEscapeWhileAscii", "a\x1b(B" "b", Units(MBOX_CS_JIS_ASCII, {0x61, 0x62})},
    {"RomanSet", "\x1b(J" "abc", Units(MBOX_CS_JIS_ROMAN, {0x61, 0x62, 0x63})},
    {"RomanThenAscii", "\x1b(J" "a\x1b(B" "b", Units(MBOX_CS_JIS_ROMAN, {0x61}) + Units(MBOX_CS_JIS_ASCII, {0x62})},
    {"LoneByteAtTheEndOfKanji", "\x1b$B" "0!1", Units(MBOX_CS_CP932, {0x889f, 0x31})},
    {"KanjiLeadOutsideTheRows", "\x1b$B\x80!", Units(MBOX_CS_CP932, {0x009f})},
    {"EscInLastTwoPositions", "a\x1b(", Units(MBOX_CS_JIS_ASCII, {0x61, 0x1b, 0x28})},
    {"EscLast", "ab\x1b", Units(MBOX_CS_JIS_ASCII, {0x61, 0x62, 0x1b})},
    {"UnknownEscapeIsText", "\x1b(Cx", Units(MBOX_CS_JIS_ASCII, {0x1b, 0x28, 0x43, 0x78})},
    {"UnknownEscapePairsInKanji", "\x1b$B\x1b)B", Units(MBOX_CS_CP932, {0x0048, 0x42})},
    {"EscapesOnlyMakeNoCall", "\x1b$B\x1b(J\x1b(B", ""},
    {"EmptyRunsBetweenEscapes", "\x1b(J\x1b$B" "0!" "\x1b(J\x1b(B" "a",
     Units(MBOX_CS_CP932, {0x889f}) + Units(MBOX_CS_JIS_ASCII, {0x61})},
    {"ZeroAndHighBytesAreUnits", Bytes("\x00\xff\x1b(J\x80"),
     Units(MBOX_CS_JIS_ASCII, {0x00, 0xff}) + Units(MBOX_CS_JIS_ROMAN, {0x80})},
    {"Empty", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Texts, Iso2022JpRuns, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<JpCase> &info) { return std::string(info.param.name); });

// No expected trace here contains a routine 90 call, since each run carries its set with it.
TEST(Iso2022Jp, ThroughAnEncodedWordWithoutSelectingASet) {
    DecodeHost host;
    // B text of ESC $ B 0x30 0x21 0x24 0x22 ESC ( B, then ordinary text.
    EXPECT_EQ(host.Field("=?ISO-2022-JP?B?GyRCMCEkIhsoQg==?= x"),
              Units(MBOX_CS_CP932, {0x889f, 0x82a0}) + Text(" x"));
    EXPECT_EQ(host.Field("=?iso-2022-jp?Q?ab=1B$B0!?="),
              Units(MBOX_CS_JIS_ASCII, {0x61, 0x62}) + Units(MBOX_CS_CP932, {0x889f}));
    // The same seven bytes as the Q field above, now as B text, so both decoders must lead to the
    // same runs.
    EXPECT_EQ(host.Field("=?iso-2022-jp?B?YWIbJEIwIQ==?="),
              Units(MBOX_CS_JIS_ASCII, {0x61, 0x62}) + Units(MBOX_CS_CP932, {0x889f}));
    // Empty text makes no call at all, whereas an empty word in a single-byte set still selects
    // its set.
    EXPECT_EQ(host.Field("=?iso-2022-jp?Q?\?=z"), Text("z"));
}

TEST(Iso2022Jp, UnitBufferTakenOnceAndGivenBack) {
    DecodeHost host;
    testheap::Reset();
    long live = testheap::LiveBlocks();
    // Two runs in different sets, yet one request: the same buffer serves the whole text.
    host.Iso2022Jp("\x1b$B" "0!" "\x1b(B" "ab");
    EXPECT_EQ(testheap::Requests(), 1);
    EXPECT_EQ(testheap::LiveBlocks(), live);
    host.Iso2022Jp("");
    EXPECT_EQ(testheap::Requests(), 1) << "empty text needs no buffer";
}

// A refused unit buffer costs just its own word, unlike a refused decoding block, which ends the
// field.
TEST(Iso2022Jp, RefusedUnitBufferDropsTheWordSilently) {
    DecodeHost host;
    testheap::Reset();
    long live = testheap::LiveBlocks();
    testheap::RefuseRequest(1);
    EXPECT_EQ(host.Iso2022Jp("\x1b$B" "0!"), "");
    // Shows that the refusal was really met, so the empty trace above comes from it.
    EXPECT_EQ(testheap::Refusals(), 1);
    EXPECT_EQ(testheap::LiveBlocks(), live);

    // Within a field the decoding block is the first request, the unit
    // buffer the second: only the word is lost, the text around it stays.
    testheap::Reset();
    testheap::RefuseRequest(2);
    // The first word makes requests 1 and 2 and loses its units; "b" and the second word, with
    // requests of its own, must still come out.
    EXPECT_EQ(host.Field("a=?iso-2022-jp?Q?=1B$B0!?=b=?iso-2022-jp?Q?c?="),
              Text("a") + Text("b") + Units(MBOX_CS_JIS_ASCII, {0x63}));
    EXPECT_EQ(testheap::Refusals(), 1);
    EXPECT_EQ(testheap::LiveBlocks(), live);
    EXPECT_TRUE(host.out.faults.empty());
}

}  // namespace
