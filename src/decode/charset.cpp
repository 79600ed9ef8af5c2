// Character-set labels of encoded words mapped to host CharSetId values.
//
// Mail labels are free-form ('ISO_8859-1:1987', 'x-mac-cyrillic',
// 'ks_c_5601-1987'), so a label is recognised by the known names it
// contains anywhere, tested in a fixed order; the first name found decides.
// Three rows are gates ("12", "mac"/"apple", "8859"/"latin") in front of a
// group of rows: a shut gate skips its group, and an opened group without a
// match falls through to the row after the group, exactly like a shut gate.
//
// Easy to get wrong:
//  - Order is meaning: "mac-romanian" before "mac-roman", the Mac group
//    before the bare "cyrillic", "8859-1" also matching 'iso-8859-15'.
//  - Only 'A' to 'Z' fold; '@' and '`', or 0xC9 and 0xE9, stay different.
#include "decode/charset.h"

#include <cstddef>

namespace {

constexpr int kMostNames = 5;

// One row of the lookup order.  groupRows is nonzero for a gate: the number
// of rows after it that it opens; a gate's charSet is unused.
struct NameRow {
    const char *names[kMostNames];  // tested in order, null after the last
    uint32_t charSet;
    int groupRows;
};

constexpr uint32_t kGate = 0;

constexpr NameRow kNameRows[] = {
    {{"ascii", "plain"}, MBOX_CS_DEFAULT, 0},
    {{"utf-8", "utf8"}, MBOX_CS_UTF8, 0},
    {{"utf-7", "utf7"}, MBOX_CS_UTF7, 0},
    {{"12"}, kGate, 8},
    {{"1250"}, MBOX_CS_CP1250, 0},
    {{"1251"}, MBOX_CS_CP1251, 0},
    {{"1252"}, MBOX_CS_CP1252, 0},
    {{"1253"}, MBOX_CS_CP1253, 0},
    {{"1254"}, MBOX_CS_CP1254, 0},
    {{"1255"}, MBOX_CS_CP1255, 0},
    {{"1256"}, MBOX_CS_CP1256, 0},
    {{"1257"}, MBOX_CS_CP1257, 0},
    {{"mac", "apple"}, kGate, 9},
    {{"mac-romanian", "apple-romanian", "macromanian"}, MBOX_CS_MAC_ROMANIAN, 0},
    {{"mac-croatian", "apple-croatian", "maccroatian"}, MBOX_CS_MAC_CROATIAN, 0},
    {{"mac-iceland", "apple-iceland", "maciceland"}, MBOX_CS_MAC_ICELANDIC, 0},
    {{"mac-turkish", "apple-turkish", "macturkish"}, MBOX_CS_MAC_TURKISH, 0},
    {{"mac-cyrillic", "apple-cyrillic", "maccyrillic"}, MBOX_CS_MAC_CYRILLIC, 0},
    {{"mac-arabic", "apple-arabic", "macarabic"}, MBOX_CS_MAC_ARABIC, 0},
    {{"mac-greek", "apple-greek", "macgreek"}, MBOX_CS_MAC_GREEK, 0},
    {{"mac-hebrew", "apple-hebrew", "machebrew"}, MBOX_CS_MAC_HEBREW, 0},
    {{"mac-roman", "apple-roman", "macroman"}, MBOX_CS_MAC_ROMAN, 0},
    {{"8859", "latin"}, kGate, 5},
    {{"8859-1", "8859_1", "latin1"}, MBOX_CS_ISO8859_1, 0},
    {{"8859-2", "8859_2", "latin2"}, MBOX_CS_ISO8859_2, 0},
    {{"8859-3", "8859_3", "latin3"}, MBOX_CS_ISO8859_3, 0},
    {{"8859-4", "8859_4", "latin4"}, MBOX_CS_ISO8859_4, 0},
    {{"8859-9", "8859_9", "latin5"}, MBOX_CS_ISO8859_9, 0},
    // Outside every gate: reached by every label that gets this far.
    {{"8859-5", "8859_5", "cyrillic"}, MBOX_CS_ISO8859_5, 0},
    {{"8859-6", "8859_6", "arabic"}, MBOX_CS_ISO8859_6, 0},
    {{"8859-7", "8859_7", "greek"}, MBOX_CS_ISO8859_7, 0},
    {{"8859-8", "8859_8", "hebrew"}, MBOX_CS_ISO8859_8, 0},
    {{"koi8-r"}, MBOX_CS_KOI8R, 0},
    {{"2022-jp"}, MBOX_CS_ISO2022JP, 0},
    {{"932", "shift", "jis", "kanji", "euc-jp"}, MBOX_CS_CP932, 0},
    {{"936", "2312", "gbk", "chinese", "euc-cn"}, MBOX_CS_CP936, 0},
    {{"949", "5601", "korean", "euc-kr"}, MBOX_CS_CP949, 0},
    {{"950", "big5"}, MBOX_CS_CP950, 0},
    {{"866"}, MBOX_CS_CP866, 0},
    {{"roman8"}, MBOX_CS_ROMAN8, 0},
};

constexpr int kRowCount = static_cast<int>(sizeof kNameRows / sizeof kNameRows[0]);

constexpr bool GroupsStayInsideTable() {
    for (int i = 0; i < kRowCount; ++i)
        if (kNameRows[i].groupRows < 0 || i + kNameRows[i].groupRows >= kRowCount) return false;
    return true;
}
static_assert(kRowCount == 40, "forty rows before the default");
static_assert(GroupsStayInsideTable(), "every gate's group lies inside the table");

inline unsigned char FoldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

size_t TextLength(const char *s) {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

bool RowNameFound(const char *label, const NameRow &row) {
    for (const char *name : row.names) {
        if (name == nullptr) break;
        if (FindTextNoCase(label, name) >= 0) return true;
    }
    return false;
}

}  // namespace

int FindTextNoCase(const char *label, const char *name) {
    size_t labelLength = TextLength(label);
    size_t nameLength = TextLength(name);
    if (nameLength > labelLength) return -1;
    for (size_t p = 0; p + nameLength <= labelLength; ++p) {
        size_t i = 0;
        while (i < nameLength && FoldAscii(static_cast<unsigned char>(label[p + i])) ==
                                     FoldAscii(static_cast<unsigned char>(name[i])))
            ++i;
        if (i == nameLength) return static_cast<int>(p);
    }
    return -1;
}

uint32_t LookupCharSet(const char *label) {
    if (label == nullptr) return MBOX_CS_DEFAULT;
    int row = 0;
    while (row < kRowCount) {
        const NameRow &r = kNameRows[row];
        bool found = RowNameFound(label, r);
        if (r.groupRows != 0) {
            // An open gate goes on into its group, a shut one past it.
            row += found ? 1 : 1 + r.groupRows;
            continue;
        }
        if (found) return r.charSet;
        ++row;
    }
    return MBOX_CS_DEFAULT;
}
