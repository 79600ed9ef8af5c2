// Character-set labels of encoded words: the ordered name table with its
// three gates, and the case-folding substring search under it.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "decode/charset.h"

namespace {

struct FindCase {
    const char *label, *name;
    int position;
};

TEST(FindTextNoCase, FirstPositionWithAsciiLettersFolded) {
    const FindCase cases[] = {
        {"iso-8859-1", "8859-1", 4},
        {"ISO_8859-1:1987", "8859-1", 4},
        {"x-iso-8859-1-extra", "8859-1", 6},
        {"abc", "bc", 1},          // at the very end
        {"abab", "ab", 0},         // the first of two
        {"xabab", "ab", 1},
        {"UTF-8", "utf-8", 0},     // folded on the label's side
        {"utf-8", "UTF-8", 0},     // and on the name's
        {"MaC-RoMaN", "mac-roman", 0},
        {"abc", "abcd", -1},       // longer than the label
        {"ab", "abc", -1},
        {"", "a", -1},
        {"abc", "", 0},
        {"", "", 0},
        {"utf-7", "utf-8", -1},
        {"UTF@8", "utf`8", -1},    // only 'A' to 'Z' fold: '@' is not '`'
        {"[x]", "{x}", -1},
        {"\xC9t\xC9", "\xE9t\xE9", -1},  // nor Latin-1 letters
        {"a\xE9", "\xE9", 1},
    };
    for (const FindCase &c : cases)
        EXPECT_EQ(FindTextNoCase(c.label, c.name), c.position) << "'" << c.label << "' / '" << c.name << "'";
}

struct LabelCase {
    const char *label;
    uint32_t charSet;
};

// Cases show as their name in test listings.
void PrintTo(const LabelCase &c, std::ostream *os) { *os << '"' << c.label << '"'; }

class LookupCharSetTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LookupCharSetTest, GivesTheSetOfTheFirstNameFound) {
    EXPECT_EQ(LookupCharSet(GetParam().label), GetParam().charSet) << "'" << GetParam().label << "'";
}

// At least one label per row, then the gates, the order and the misses.
const LabelCase kLabels[] = {
    // Rows outside the gates.
    {"us-ascii", MBOX_CS_DEFAULT},
    {"text/plain", MBOX_CS_DEFAULT},
    {"UTF-8", MBOX_CS_UTF8},
    {"utf8", MBOX_CS_UTF8},
    {"UTF-7", MBOX_CS_UTF7},
    {"x-utf7", MBOX_CS_UTF7},
    // Gate "12".
    {"windows-1250", MBOX_CS_CP1250},
    {"windows-1251", MBOX_CS_CP1251},
    {"windows-1252", MBOX_CS_CP1252},
    {"cp1252", MBOX_CS_CP1252},
    {"windows-1253", MBOX_CS_CP1253},
    {"windows-1254", MBOX_CS_CP1254},
    {"windows-1255", MBOX_CS_CP1255},
    {"windows-1256", MBOX_CS_CP1256},
    {"Windows-1257", MBOX_CS_CP1257},
    {"windows-1258", MBOX_CS_DEFAULT},  // gate open, no row of it, nothing later
    {"gb2312", MBOX_CS_CP936},          // gate open without a match, then "2312"
    {"iso-8859-12", MBOX_CS_ISO8859_1},  // gate "12" open, decided in the 8859 group
    // Gate "mac" / "apple".
    {"x-mac-romanian", MBOX_CS_MAC_ROMANIAN},
    {"x-mac-roman", MBOX_CS_MAC_ROMAN},
    {"macroman", MBOX_CS_MAC_ROMAN},
    {"apple-roman", MBOX_CS_MAC_ROMAN},
    {"x-mac-croatian", MBOX_CS_MAC_CROATIAN},
    {"apple-iceland", MBOX_CS_MAC_ICELANDIC},
    {"MacTurkish", MBOX_CS_MAC_TURKISH},
    {"x-mac-cyrillic", MBOX_CS_MAC_CYRILLIC},  // the Mac group comes before "cyrillic"
    {"macarabic", MBOX_CS_MAC_ARABIC},
    {"x-mac-greek", MBOX_CS_MAC_GREEK},
    {"apple-hebrew", MBOX_CS_MAC_HEBREW},
    {"macintosh", MBOX_CS_DEFAULT},           // gate open, no row matches
    {"mac-roman-ascii", MBOX_CS_DEFAULT},     // row 1 comes before the gate
    // Gate "8859" / "latin".
    {"iso-8859-1", MBOX_CS_ISO8859_1},
    {"ISO_8859-1:1987", MBOX_CS_ISO8859_1},
    {"latin1", MBOX_CS_ISO8859_1},
    {"iso-8859-15", MBOX_CS_ISO8859_1},
    {"iso-8859-10", MBOX_CS_ISO8859_1},
    {"iso-8859-13", MBOX_CS_ISO8859_1},
    {"iso-8859-14", MBOX_CS_ISO8859_1},
    {"iso-8859-16", MBOX_CS_ISO8859_1},
    {"iso-8859-2", MBOX_CS_ISO8859_2},
    {"latin2", MBOX_CS_ISO8859_2},
    {"iso_8859_3", MBOX_CS_ISO8859_3},
    {"latin4", MBOX_CS_ISO8859_4},
    {"iso-8859-9", MBOX_CS_ISO8859_9},
    {"latin5", MBOX_CS_ISO8859_9},
    {"latin-1", MBOX_CS_DEFAULT},  // gate "latin" open, no row: the hyphen
    // After the gates, reached by every label.
    {"iso-8859-5", MBOX_CS_ISO8859_5},
    {"cyrillic", MBOX_CS_ISO8859_5},
    {"iso-8859-6", MBOX_CS_ISO8859_6},
    {"arabic", MBOX_CS_ISO8859_6},
    {"iso-8859-7", MBOX_CS_ISO8859_7},
    {"greek", MBOX_CS_ISO8859_7},
    {"iso-8859-8-i", MBOX_CS_ISO8859_8},
    {"hebrew", MBOX_CS_ISO8859_8},
    {"KOI8-R", MBOX_CS_KOI8R},
    {"koi8-u", MBOX_CS_DEFAULT},
    {"iso-2022-jp", MBOX_CS_ISO2022JP},
    {"ISO-2022-JP-2", MBOX_CS_ISO2022JP},
    {"iso-2022-kr", MBOX_CS_DEFAULT},
    {"shift_jis", MBOX_CS_CP932},
    {"x-sjis", MBOX_CS_CP932},
    {"euc-jp", MBOX_CS_CP932},
    {"cp932", MBOX_CS_CP932},
    {"x-kanji", MBOX_CS_CP932},
    {"gbk", MBOX_CS_CP936},
    {"euc-cn", MBOX_CS_CP936},
    {"cp936", MBOX_CS_CP936},
    {"chinese", MBOX_CS_CP936},
    {"ks_c_5601-1987", MBOX_CS_CP949},
    {"euc-kr", MBOX_CS_CP949},
    {"korean", MBOX_CS_CP949},
    {"cp949", MBOX_CS_CP949},
    {"big5", MBOX_CS_CP950},
    {"big5-hkscs", MBOX_CS_CP950},
    {"cp950", MBOX_CS_CP950},
    {"ibm866", MBOX_CS_CP866},
    {"hp-roman8", MBOX_CS_ROMAN8},
    // Order across rows.
    {"utf-8-latin1", MBOX_CS_UTF8},
    {"mac-cyrillic-iso-8859-1", MBOX_CS_MAC_CYRILLIC},
    {"latin2-greek", MBOX_CS_ISO8859_2},
    // Nothing found.
    {"utf-16", MBOX_CS_DEFAULT},
    {"unknown", MBOX_CS_DEFAULT},
    {"", MBOX_CS_DEFAULT},
};

std::string LabelName(const ::testing::TestParamInfo<LabelCase> &info) {
    std::string name = std::to_string(info.index) + "_";
    for (const char *p = info.param.label; *p != '\0'; ++p)
        name += (std::isalnum(static_cast<unsigned char>(*p)) != 0) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Labels, LookupCharSetTest, ::testing::ValuesIn(kLabels), LabelName);

TEST(LookupCharSet, AbsentLabelGivesTheDefaultSet) { EXPECT_EQ(LookupCharSet(nullptr), MBOX_CS_DEFAULT); }

}  // namespace
