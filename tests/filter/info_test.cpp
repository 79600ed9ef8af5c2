// The fixed information values of VwGetInfo: each answer has its width,
// and nothing beyond that width may be written into the host's area.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "mboxfilter/mboxfilter.h"

namespace {

// An answer byte equal to this value would look unwritten to written(), which matters when a new
// expected answer is added.
constexpr unsigned char kMarker = 0xA5;
// Larger than the longest answer, the 12-byte date, so an overrun lands in bytes that are still
// checked.
constexpr size_t kArea = 32;

struct Answer {
    uint32_t result;
    unsigned char area[kArea];
    // Unchanged bytes before the last changed one are counted too: if index 11 is the last to
    // differ, the result is 12.
    size_t written() const {  // bytes changed from the marker, counted to the last one
        size_t last = 0;
        for (size_t i = 0; i < kArea; ++i)
            if (area[i] != kMarker) last = i + 1;
        return last;
    }
};

Answer Ask(uint16_t id) {
    Answer a;
    std::memset(a.area, kMarker, kArea);
    a.result = VwGetInfo(a.area, id);
    return a;
}

struct NumberCase {
    uint16_t id;
    size_t width;  // 2 or 4
    uint32_t value;
};

void PrintTo(const NumberCase &c, std::ostream *os) { *os << "ID " << c.id; }

class NumberAnswer : public ::testing::TestWithParam<NumberCase> {};

// The expected area holds the value in front and the marker behind it, so one comparison of all 32
// bytes checks both value and width. A 4-byte write for a 2-byte answer would overwrite markers at
// offsets 2 and 3 and fail.
TEST_P(NumberAnswer, WritesExactlyItsWidth) {
    const NumberCase &c = GetParam();
    const Answer a = Ask(c.id);
    EXPECT_EQ(a.result, 1u);
    unsigned char expected[kArea];
    std::memset(expected, kMarker, kArea);
    if (c.width == 2) {
        // Narrowed before copying, because the first two bytes of the 32-bit value would be its
        // high half on a big-endian machine.
        const uint16_t v = static_cast<uint16_t>(c.value);
        std::memcpy(expected, &v, 2);
    } else {
        std::memcpy(expected, &c.value, 4);
    }
    EXPECT_EQ(std::memcmp(a.area, expected, kArea), 0);
}

// IDs 11 and 13 answer zero; as the area starts out nonzero, the test still tells a written zero
// from no write.
INSTANTIATE_TEST_SUITE_P(Ids, NumberAnswer,
                         ::testing::Values(NumberCase{1, 2, 16}, NumberCase{2, 2, 0x80}, NumberCase{3, 2, 0x108},
                                           NumberCase{4, 2, 0x190}, NumberCase{5, 2, 0x1B8}, NumberCase{6, 2, 1},
                                           NumberCase{7, 2, 0x0719}, NumberCase{10, 2, 16}, NumberCase{11, 2, 0},
                                           NumberCase{12, 4, 0x12345678}, NumberCase{13, 4, 0}));

class UnknownId : public ::testing::TestWithParam<uint16_t> {};

TEST_P(UnknownId, ReturnsZeroAndWritesNothing) {
    const Answer a = Ask(GetParam());
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(a.written(), 0u);
}

// 0x101 and 0x10C would be IDs 1 and 12 if the ID were cut to 8 bits.
INSTANTIATE_TEST_SUITE_P(Ids, UnknownId,
                         ::testing::Values(uint16_t{0}, uint16_t{14}, uint16_t{15}, uint16_t{0x100}, uint16_t{0x101},
                                           uint16_t{0x10C}, uint16_t{0x8001}, uint16_t{0xFFFF}));

// A host that passes no answer area gets 0 for every ID, the known ones
// included, both by name and through the slot of the entry table.
TEST(NoAnswerArea, AnswersZeroForEveryId) {
    void *table[MBOX_ENTRY_TABLE_SIZE] = {};
    VwGetRtns(table, MBOX_VERSION_NULL_23_33);
    ASSERT_NE(table[MBOX_ENTRY_GET_INFO], nullptr);
    const VwGetInfoFn fromTable = reinterpret_cast<VwGetInfoFn>(table[MBOX_ENTRY_GET_INFO]);
    for (uint32_t id = 0; id <= 0xFFFF; ++id) {
        ASSERT_EQ(VwGetInfo(nullptr, static_cast<uint16_t>(id)), 0u) << "ID " << id;
        ASSERT_EQ(fromTable(nullptr, static_cast<uint16_t>(id)), 0u) << "ID " << id;
    }
    // The known IDs still answer into an area afterwards.
    EXPECT_EQ(Ask(MBOX_INFO_FILE_TYPE).result, 1u);
}

bool Digit(char c) { return c >= '0' && c <= '9'; }
// Does no checking itself: callers must have tested both characters with Digit first.
int Two(const char *p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// "Mmm dd yyyy": English month, day in two characters with a space before
// a single digit, four-digit year.
bool IsBuildDate(const std::string &t) {
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // February has 29 days because the year is not consulted, so "Feb 29 2023" passes as well.
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The length is tested first, which makes the fixed indexes used from here on valid.
    if (t.size() != 11 || t[3] != ' ' || t[6] != ' ') return false;
    int month = -1;
    for (int m = 0; m < 12; ++m)
        if (t.compare(0, 3, kMonths[m]) == 0) month = m;
    if (month < 0 || !Digit(t[5])) return false;
    int day;
    // In "Jan  1 2024" index 4 is a space and index 5 gives day 1; a space followed by 0 is
    // refused.
    if (t[4] == ' ') {
        day = t[5] - '0';
        if (day == 0) return false;
    } else {
        if (!Digit(t[4])) return false;
        day = Two(&t[4]);
        if (day < 10) return false;  // "01": the single digit wants a space
    }
    if (day > kDays[month]) return false;
    for (int i = 7; i < 11; ++i)
        if (!Digit(t[i])) return false;
    return true;
}

// "hh:mm:ss".
bool IsBuildTime(const std::string &t) {
    if (t.size() != 8 || t[2] != ':' || t[5] != ':') return false;
    for (int i : {0, 1, 3, 4, 6, 7})
        if (!Digit(t[i])) return false;
    // Second 60 is let through for a leap second, while hour 24 and minute 60 are not.
    return Two(&t[0]) < 24 && Two(&t[3]) < 60 && Two(&t[6]) <= 60;
}

// Tests the two checkers themselves, since a lax one would let the text answers below pass
// unnoticed. Some bad samples have the right length on purpose: "Jan  1 24  " has 11 characters
// and fails on the year's third digit, "1:02:03 " has 8 and fails on the colon at index 2.
TEST(TextPatterns, AreStrict) {
    EXPECT_TRUE(IsBuildDate("Jan  1 2024"));
    EXPECT_TRUE(IsBuildDate("Feb 29 2024"));
    EXPECT_TRUE(IsBuildDate("Dec 31 1999"));
    EXPECT_FALSE(IsBuildDate("Jan 01 2024"));
    EXPECT_FALSE(IsBuildDate("jan  1 2024"));
    EXPECT_FALSE(IsBuildDate("Jan 32 2024"));
    EXPECT_FALSE(IsBuildDate("Jan  1 24  "));
    EXPECT_TRUE(IsBuildTime("00:00:00"));
    EXPECT_TRUE(IsBuildTime("23:59:59"));
    EXPECT_FALSE(IsBuildTime("24:00:00"));
    EXPECT_FALSE(IsBuildTime("1:02:03 "));
}

TEST(TextAnswer, BuildDateIsTwelveBytes) {
    const Answer a = Ask(MBOX_INFO_BUILD_DATE);
    EXPECT_EQ(a.result, 1u);
    // Eleven characters and the terminating zero, which counts as written because it differs from
    // the marker.
    EXPECT_EQ(a.written(), 12u);
    EXPECT_EQ(a.area[11], 0);
    // Built with an explicit length, so a missing terminator can't make the string run on past the
    // text.
    const std::string text(reinterpret_cast<const char *>(a.area), 11);
    EXPECT_TRUE(IsBuildDate(text)) << '"' << text << '"';
    EXPECT_EQ(std::memcmp(Ask(MBOX_INFO_BUILD_DATE).area, a.area, kArea), 0) << "fixed at build time";
}

TEST(TextAnswer, BuildTimeIsNineBytes) {
    const Answer a = Ask(MBOX_INFO_BUILD_TIME);
    EXPECT_EQ(a.result, 1u);
    // Eight characters and the terminating zero.
    EXPECT_EQ(a.written(), 9u);
    EXPECT_EQ(a.area[8], 0);
    const std::string text(reinterpret_cast<const char *>(a.area), 8);
    EXPECT_TRUE(IsBuildTime(text)) << '"' << text << '"';
    EXPECT_EQ(std::memcmp(Ask(MBOX_INFO_BUILD_TIME).area, a.area, kArea), 0) << "fixed at build time";
}

}  // namespace
