// Character-set labels of encoded words: the ordered name table with its
// three gates, and the case-folding substring search under it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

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
    {"windows-1258", MBOX_CS_DEFAULT},  // decoded here from its table, see below
    {"gb2312", MBOX_CS_CP936},          // gate open without a match, then "2312"
    {"iso-8859-12", MBOX_CS_ISO8859_1},  // gate "12" open, decided in the 8859 group
    // Gate "mac" / "apple".
    {"x-mac-romanian", MBOX_CS_MAC_ROMANIAN},
    {"x-mac-roman", MBOX_CS_MAC_ROMAN},
    {"macroman", MBOX_CS_MAC_ROMAN},
    {"apple-roman", MBOX_CS_MAC_ROMAN},
    {"macintosh", MBOX_CS_MAC_ROMAN},  // the IANA name of Mac Roman
    {"csMacintosh", MBOX_CS_MAC_ROMAN},
    {"x-mac-croatian", MBOX_CS_MAC_CROATIAN},
    {"apple-iceland", MBOX_CS_MAC_ICELANDIC},
    {"MacTurkish", MBOX_CS_MAC_TURKISH},
    {"x-mac-cyrillic", MBOX_CS_MAC_CYRILLIC},  // the Mac group comes before "cyrillic"
    {"macarabic", MBOX_CS_MAC_ARABIC},
    {"x-mac-greek", MBOX_CS_MAC_GREEK},
    {"apple-hebrew", MBOX_CS_MAC_HEBREW},
    {"macintoy", MBOX_CS_DEFAULT},            // gate open, no row matches
    {"mac-roman-ascii", MBOX_CS_DEFAULT},     // row 1 comes before the gate
    // Gate "8859" / "latin".
    {"iso-8859-1", MBOX_CS_ISO8859_1},
    {"ISO_8859-1:1987", MBOX_CS_ISO8859_1},
    {"latin1", MBOX_CS_ISO8859_1},
    {"iso-8859-1-extra", MBOX_CS_ISO8859_1},
    {"x-mac_cyrillic", MBOX_CS_MAC_CYRILLIC},  // the underscore form too, not "cyrillic"
    {"mac_roman", MBOX_CS_MAC_ROMAN},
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

// The copies of the generated tables the filter decodes from, to compare
// contents with.
namespace tables {
#include "decode/charset_tables.inc"
}

struct ChoiceCase {
    const char *label;
    uint32_t charSet;
    TextForm form;
    const uint16_t *upperHalf;  // kUnicodeTable only
};

void PrintTo(const ChoiceCase &c, std::ostream *os) { *os << '"' << c.label << '"'; }

class ChooseCharSetTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseCharSetTest, GivesTheSetAndHowItIsDecoded) {
    const ChoiceCase &c = GetParam();
    const CharSetChoice got = ChooseCharSet(c.label);
    EXPECT_EQ(got.charSet, c.charSet);
    EXPECT_EQ(static_cast<int>(got.form), static_cast<int>(c.form));
    if (c.form == TextForm::kUnicodeTable) {
        ASSERT_NE(got.upperHalf, nullptr);
        EXPECT_EQ(std::memcmp(got.upperHalf, c.upperHalf, 128 * sizeof(uint16_t)), 0) << "another set's table";
    }
}

constexpr ChoiceCase Tab(const char *label, const uint16_t *upperHalf) {
    return {label, MBOX_CS_DEFAULT, TextForm::kUnicodeTable, upperHalf};
}

// The labels of sets the host has no number for, and the forms of the
// sets that are decoded apart; "8859-15" and the other two-digit parts
// win over "8859-1", which they contain.
const ChoiceCase kChoices[] = {
    Tab("iso-8859-10", tables::kIso8859_10),
    Tab("ISO_8859-10:1992", tables::kIso8859_10),
    Tab("latin6", tables::kIso8859_10),
    Tab("iso-8859-11", tables::kIso8859_11),
    Tab("iso-8859-13", tables::kIso8859_13),
    Tab("latin7", tables::kIso8859_13),
    Tab("iso-8859-14", tables::kIso8859_14),
    Tab("latin8", tables::kIso8859_14),
    Tab("ISO-8859-15", tables::kIso8859_15),
    Tab("iso8859_15", tables::kIso8859_15),
    Tab("latin9", tables::kIso8859_15),
    Tab("iso-8859-16", tables::kIso8859_16),
    Tab("latin10", tables::kIso8859_16),
    Tab("koi8-u", tables::kKoi8U),
    Tab("KOI8-U", tables::kKoi8U),
    Tab("windows-1258", tables::kCp1258),
    Tab("cp1258", tables::kCp1258),
    Tab("tis-620", tables::kTis620),
    Tab("TIS620", tables::kTis620),
    Tab("windows-874", tables::kCp874),
    Tab("cp874", tables::kCp874),
    {"EUC-JP", MBOX_CS_CP932, TextForm::kEucJp, nullptr},
    {"x-euc-jp", MBOX_CS_CP932, TextForm::kEucJp, nullptr},
    {"euc-jis-2004", MBOX_CS_CP932, TextForm::kEucJp, nullptr},
    {"ujis", MBOX_CS_CP932, TextForm::kEucJp, nullptr},
    {"gb18030", MBOX_CS_CP936, TextForm::kGb18030, nullptr},
    {"GB18030", MBOX_CS_CP936, TextForm::kGb18030, nullptr},
    {"utf-8", MBOX_CS_UTF8, TextForm::kUtf8, nullptr},
    {"UTF-7", MBOX_CS_UTF7, TextForm::kUtf7, nullptr},
    {"iso-2022-jp", MBOX_CS_ISO2022JP, TextForm::kIso2022Jp, nullptr},
    {"iso-8859-1", MBOX_CS_ISO8859_1, TextForm::kBytes, nullptr},
    {"latin1", MBOX_CS_ISO8859_1, TextForm::kBytes, nullptr},
    {"koi8-r", MBOX_CS_KOI8R, TextForm::kBytes, nullptr},
    {"shift_jis", MBOX_CS_CP932, TextForm::kBytes, nullptr},
    {"gbk", MBOX_CS_CP936, TextForm::kBytes, nullptr},
};

std::string ChoiceName(const ::testing::TestParamInfo<ChoiceCase> &info) {
    std::string name = std::to_string(info.index) + "_";
    for (const char *p = info.param.label; *p != '\0'; ++p)
        name += (std::isalnum(static_cast<unsigned char>(*p)) != 0) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Labels, ChooseCharSetTest, ::testing::ValuesIn(kChoices), ChoiceName);

// Every label Python knows for a character set, each against the family of
// its codec: a label either gives its own set (or its decoding) or, when no
// name of the table is in it, the default set.  Never a set not its own.
struct KnownLabel {
    const char *label, *codec;
};

const KnownLabel kKnownLabels[] = {
#include "charset_labels.inc"
};

struct Family {
    const char *codec;
    CharSetChoice choice;
};

const Family kFamilies[] = {
    {"ascii", {MBOX_CS_DEFAULT, TextForm::kBytes, nullptr}},
    {"utf-8", {MBOX_CS_UTF8, TextForm::kUtf8, nullptr}},
    {"utf-8-sig", {MBOX_CS_UTF8, TextForm::kUtf8, nullptr}},
    {"utf-7", {MBOX_CS_UTF7, TextForm::kUtf7, nullptr}},
    {"cp1250", {MBOX_CS_CP1250, TextForm::kBytes, nullptr}},
    {"cp1251", {MBOX_CS_CP1251, TextForm::kBytes, nullptr}},
    {"cp1252", {MBOX_CS_CP1252, TextForm::kBytes, nullptr}},
    {"cp1253", {MBOX_CS_CP1253, TextForm::kBytes, nullptr}},
    {"cp1254", {MBOX_CS_CP1254, TextForm::kBytes, nullptr}},
    {"cp1255", {MBOX_CS_CP1255, TextForm::kBytes, nullptr}},
    {"cp1256", {MBOX_CS_CP1256, TextForm::kBytes, nullptr}},
    {"cp1257", {MBOX_CS_CP1257, TextForm::kBytes, nullptr}},
    {"cp1258", {MBOX_CS_DEFAULT, TextForm::kUnicodeTable, tables::kCp1258}},
    {"mac-roman", {MBOX_CS_MAC_ROMAN, TextForm::kBytes, nullptr}},
    {"mac-croatian", {MBOX_CS_MAC_CROATIAN, TextForm::kBytes, nullptr}},
    {"mac-romanian", {MBOX_CS_MAC_ROMANIAN, TextForm::kBytes, nullptr}},
    {"mac-turkish", {MBOX_CS_MAC_TURKISH, TextForm::kBytes, nullptr}},
    {"mac-iceland", {MBOX_CS_MAC_ICELANDIC, TextForm::kBytes, nullptr}},
    {"mac-cyrillic", {MBOX_CS_MAC_CYRILLIC, TextForm::kBytes, nullptr}},
    {"mac-greek", {MBOX_CS_MAC_GREEK, TextForm::kBytes, nullptr}},
    {"mac-arabic", {MBOX_CS_MAC_ARABIC, TextForm::kBytes, nullptr}},
    {"iso8859-1", {MBOX_CS_ISO8859_1, TextForm::kBytes, nullptr}},
    {"iso8859-2", {MBOX_CS_ISO8859_2, TextForm::kBytes, nullptr}},
    {"iso8859-3", {MBOX_CS_ISO8859_3, TextForm::kBytes, nullptr}},
    {"iso8859-4", {MBOX_CS_ISO8859_4, TextForm::kBytes, nullptr}},
    {"iso8859-5", {MBOX_CS_ISO8859_5, TextForm::kBytes, nullptr}},
    {"iso8859-6", {MBOX_CS_ISO8859_6, TextForm::kBytes, nullptr}},
    {"iso8859-7", {MBOX_CS_ISO8859_7, TextForm::kBytes, nullptr}},
    {"iso8859-8", {MBOX_CS_ISO8859_8, TextForm::kBytes, nullptr}},
    {"iso8859-9", {MBOX_CS_ISO8859_9, TextForm::kBytes, nullptr}},
    {"iso8859-10", {MBOX_CS_DEFAULT, TextForm::kUnicodeTable, tables::kIso8859_10}},
    {"iso8859-11", {MBOX_CS_DEFAULT, TextForm::kUnicodeTable, tables::kIso8859_11}},
    {"iso8859-13", {MBOX_CS_DEFAULT, TextForm::kUnicodeTable, tables::kIso8859_13}},
    {"iso8859-14", {MBOX_CS_DEFAULT, TextForm::kUnicodeTable, tables::kIso8859_14}},
    {"iso8859-15", {MBOX_CS_DEFAULT, TextForm::kUnicodeTable, tables::kIso8859_15}},
    {"iso8859-16", {MBOX_CS_DEFAULT, TextForm::kUnicodeTable, tables::kIso8859_16}},
    {"koi8-r", {MBOX_CS_KOI8R, TextForm::kBytes, nullptr}},
    {"koi8-u", {MBOX_CS_DEFAULT, TextForm::kUnicodeTable, tables::kKoi8U}},
    {"tis-620", {MBOX_CS_DEFAULT, TextForm::kUnicodeTable, tables::kTis620}},
    {"cp874", {MBOX_CS_DEFAULT, TextForm::kUnicodeTable, tables::kCp874}},
    {"iso2022_jp", {MBOX_CS_ISO2022JP, TextForm::kIso2022Jp, nullptr}},
    {"iso2022_jp_1", {MBOX_CS_ISO2022JP, TextForm::kIso2022Jp, nullptr}},
    {"iso2022_jp_2", {MBOX_CS_ISO2022JP, TextForm::kIso2022Jp, nullptr}},
    {"iso2022_jp_2004", {MBOX_CS_ISO2022JP, TextForm::kIso2022Jp, nullptr}},
    {"iso2022_jp_3", {MBOX_CS_ISO2022JP, TextForm::kIso2022Jp, nullptr}},
    {"iso2022_jp_ext", {MBOX_CS_ISO2022JP, TextForm::kIso2022Jp, nullptr}},
    {"shift_jis", {MBOX_CS_CP932, TextForm::kBytes, nullptr}},
    {"shift_jis_2004", {MBOX_CS_CP932, TextForm::kBytes, nullptr}},
    {"shift_jisx0213", {MBOX_CS_CP932, TextForm::kBytes, nullptr}},
    {"cp932", {MBOX_CS_CP932, TextForm::kBytes, nullptr}},
    {"euc_jp", {MBOX_CS_CP932, TextForm::kEucJp, nullptr}},
    {"euc_jis_2004", {MBOX_CS_CP932, TextForm::kEucJp, nullptr}},
    {"euc_jisx0213", {MBOX_CS_CP932, TextForm::kEucJp, nullptr}},
    {"gb2312", {MBOX_CS_CP936, TextForm::kBytes, nullptr}},
    {"gbk", {MBOX_CS_CP936, TextForm::kBytes, nullptr}},
    {"gb18030", {MBOX_CS_CP936, TextForm::kGb18030, nullptr}},
    {"cp949", {MBOX_CS_CP949, TextForm::kBytes, nullptr}},
    {"euc_kr", {MBOX_CS_CP949, TextForm::kBytes, nullptr}},
    {"big5", {MBOX_CS_CP950, TextForm::kBytes, nullptr}},
    {"big5hkscs", {MBOX_CS_CP950, TextForm::kBytes, nullptr}},
    {"cp950", {MBOX_CS_CP950, TextForm::kBytes, nullptr}},
    {"cp866", {MBOX_CS_CP866, TextForm::kBytes, nullptr}},
    {"hp-roman8", {MBOX_CS_ROMAN8, TextForm::kBytes, nullptr}},
    // HZ is 7-bit GB 2312 between "~{" and "~}": shown as its ASCII bytes
    // under the GB set, which is what "2312" in 'hz-gb-2312' gives.
    {"hz", {MBOX_CS_CP936, TextForm::kBytes, nullptr}},
};

bool SameChoice(const CharSetChoice &a, const CharSetChoice &b) {
    if (a.charSet != b.charSet || a.form != b.form) return false;
    return a.form != TextForm::kUnicodeTable ||
           std::memcmp(a.upperHalf, b.upperHalf, 128 * sizeof(uint16_t)) == 0;
}

// Rare labels that hold another set's name and still give that set; not
// met in mail, left as they were.
const char *const kLeftAlone[] = {
    "cp866u",              // "866"
    "cspc862latinhebrew",  // "hebrew"
    "cyrillic-asian", "cyrillic_asian",        // "cyrillic"
    "jisx0213",                                // "jis" (also in 'shift_jisx0213')
    "mac-latin2", "mac_latin2", "maclatin2",   // "latin2"
    "x-mac-trad-chinese", "x_mac_trad_chinese",  // "chinese"
};

bool IsLeftAlone(const char *label) {
    for (const char *l : kLeftAlone)
        if (std::strcmp(l, label) == 0) return true;
    return false;
}

TEST(ChooseCharSet, NoLabelGivesASetNotItsOwn) {
    int own = 0;
    for (const KnownLabel &known : kKnownLabels) {
        if (IsLeftAlone(known.label)) continue;
        const CharSetChoice got = ChooseCharSet(known.label);
        const Family *family = nullptr;
        for (const Family &f : kFamilies)
            if (std::strcmp(f.codec, known.codec) == 0) family = &f;
        const bool unknown = got.charSet == MBOX_CS_DEFAULT && got.form == TextForm::kBytes;
        if (family != nullptr && SameChoice(got, family->choice)) {
            ++own;
            continue;
        }
        EXPECT_TRUE(unknown) << "'" << known.label << "' (" << known.codec << ") gives 0x" << std::hex
                             << got.charSet << " form " << static_cast<int>(got.form);
    }
    // Most labels name their set; the rest (cp437, 'l1', 'csASCII'...) are
    // shown in the default set.
    EXPECT_GT(own, 250);
}

// ---- the lookup against the table searched row by row ------------------------
//
// The model: each row's names searched over the whole label with
// FindTextNoCase, the rows taken in the table's order, gates opening or
// skipping their groups.  The filter reads the label once; it must answer
// as this walk does for every label.

CharSetChoice ChooseBySearch(const char *label) {
    int rows = 0;
    const CharSetNameRow *table = CharSetNameRows(&rows);
    int row = 0;
    while (row < rows) {
        const CharSetNameRow &r = table[row];
        bool found = false;
        for (const char *name : r.names)
            if (name != nullptr && FindTextNoCase(label, name) >= 0) found = true;
        if (r.groupRows != 0) {
            row += found ? 1 : 1 + r.groupRows;
            continue;
        }
        if (found) return r.choice;
        ++row;
    }
    return {MBOX_CS_DEFAULT, TextForm::kBytes, nullptr};
}

std::vector<std::string> TableNames() {
    std::vector<std::string> names;
    int rows = 0;
    const CharSetNameRow *table = CharSetNameRows(&rows);
    for (int r = 0; r < rows; ++r)
        for (const char *name : table[r].names)
            if (name != nullptr) names.emplace_back(name);
    return names;
}

// Labels to try: the table's names, Python's labels, every substring of
// both, and from a fixed seed: random case, prefixes and suffixes, two
// names run together (order across rows and gates), names cut or with a
// byte changed, and strings of the names' own letters.
std::vector<std::string> LabelsToTry() {
    std::vector<std::string> base = TableNames();
    for (const KnownLabel &known : kKnownLabels) base.emplace_back(known.label);
    base.emplace_back("");
    std::vector<std::string> labels = base;
    for (const std::string &b : base)
        for (size_t from = 0; from < b.size(); ++from)
            for (size_t n = 1; from + n <= b.size(); ++n) labels.push_back(b.substr(from, n));

    std::mt19937 random(20270102u);
    auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
    const std::vector<std::string> affixes = {"x-", "iso-", "cs", "-", "_", ":1987", "-i", " ", "windows-", "mac",
                                              "12", "8859", "latin", "\xE9", "@", "`", "[", "{", "MAC", "LATIN"};
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_:@`[{\xC9\xE9";
    auto randomCase = [&](std::string s) {
        for (char &c : s)
            if (pick(2) == 0) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::string &a = base[pick(base.size())];
        const std::string &b = base[pick(base.size())];
        switch (pick(6)) {
            case 0:
                labels.push_back(randomCase(a));
                break;
            case 1:
                labels.push_back(affixes[pick(affixes.size())] + randomCase(a) + affixes[pick(affixes.size())]);
                break;
            case 2:
                labels.push_back(randomCase(a + affixes[pick(affixes.size())] + b));
                break;
            case 3:
                labels.push_back(a.substr(0, a.empty() ? 0 : pick(a.size())) + b.substr(b.empty() ? 0 : pick(b.size())));
                break;
            case 4: {
                std::string s = a;
                if (!s.empty()) s[pick(s.size())] = letters[pick(letters.size())];
                labels.push_back(s);
                break;
            }
            default: {
                std::string s;
                for (size_t n = pick(40); n > 0; --n) s += letters[pick(letters.size())];
                labels.push_back(s);
                break;
            }
        }
    }
    return labels;
}

TEST(ChooseCharSet, AnswersAsTheTableSearchedRowByRow) {
    const std::vector<std::string> labels = LabelsToTry();
    int differ = 0, decided = 0;
    for (const std::string &label : labels) {
        const CharSetChoice want = ChooseBySearch(label.c_str());
        const CharSetChoice got = ChooseCharSet(label.c_str());
        if (want.charSet != MBOX_CS_DEFAULT || want.form != TextForm::kBytes) ++decided;
        if (got.charSet == want.charSet && got.form == want.form && got.upperHalf == want.upperHalf) continue;
        if (++differ <= 20)
            ADD_FAILURE() << "'" << label << "' gives 0x" << std::hex << got.charSet << " form "
                          << static_cast<int>(got.form) << ", the table 0x" << want.charSet << " form "
                          << static_cast<int>(want.form);
    }
    EXPECT_EQ(differ, 0) << "of " << labels.size() << " labels";
    // The labels reach most rows, not only the default.
    EXPECT_GT(decided, static_cast<int>(labels.size()) / 8);
}

// The labels mail carries most are answered without the trie walk: each,
// in either case, and each with a byte more, less or changed, as the table
// searched row by row says.
TEST(ChooseCharSet, CommonLabelsAnswerAsTheTable) {
    const char *const common[] = {"utf-8",        "iso-8859-1", "us-ascii",    "windows-1252", "iso-8859-15",
                                  "windows-1251", "koi8-r",     "iso-2022-jp", "shift_jis",    "iso-8859-2",
                                  "windows-1250", "gb2312",     "utf-7",       "iso-8859-16",  "x-utf-8"};
    std::vector<std::string> labels;
    for (const char *c : common) {
        const std::string label = c;
        std::string upper = label;
        for (char &ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        labels.insert(labels.end(), {label, upper, label + "1", label + "x", label.substr(0, label.size() - 1),
                                     label.substr(1), "@" + label.substr(1), label + std::string(16, 'z')});
        std::string changed = label;
        changed[label.size() / 2] = static_cast<char>(changed[label.size() / 2] ^ 0x20);  // a letter's case, or '-' as CR
        labels.push_back(changed);
    }
    for (const std::string &label : labels) {
        const CharSetChoice want = ChooseBySearch(label.c_str());
        const CharSetChoice got = ChooseCharSet(label.c_str());
        EXPECT_TRUE(got.charSet == want.charSet && got.form == want.form && got.upperHalf == want.upperHalf)
            << "'" << label << "' gives 0x" << std::hex << got.charSet << ", the table 0x" << want.charSet;
    }
}

// Every row is the first to match at least one label tried: the walk over
// the tried labels covers the whole order, gates included.
TEST(ChooseCharSet, TriedLabelsReachEveryRow) {
    int rows = 0;
    const CharSetNameRow *table = CharSetNameRows(&rows);
    std::vector<bool> reached(static_cast<size_t>(rows), false);
    for (const std::string &label : LabelsToTry()) {
        const CharSetChoice got = ChooseCharSet(label.c_str());
        for (int r = 0; r < rows; ++r)
            if (table[r].groupRows == 0 && table[r].choice.charSet == got.charSet &&
                table[r].choice.form == got.form && table[r].choice.upperHalf == got.upperHalf)
                reached[static_cast<size_t>(r)] = true;
    }
    for (int r = 0; r < rows; ++r)
        if (table[r].groupRows == 0) EXPECT_TRUE(reached[static_cast<size_t>(r)]) << "row " << r << " '" << table[r].names[0] << "'";
}

}  // namespace
