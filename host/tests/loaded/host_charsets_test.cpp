// Conversion of what the filter delivers into UTF-8, for every host
// character set.  The expectations are the same on both platforms, though
// Linux converts through iconv and Windows through its code pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loaded/host_charsets.h"
#include "loaded/loaded_filter.h"
#include "mboxfilter/mboxfilter.h"

namespace {

struct Case {
    const char *what;
    uint32_t charSet;
    std::vector<uint16_t> values;
    const char *utf8;
};

std::string Convert(uint32_t cs, const std::vector<uint16_t> &v) { return host::charset::ToUtf8(cs, v.data(), v.size()); }

TEST(CharSet, EverySetOfTheFilterConverts) {
    const Case cases[] = {
        {"default: ASCII", MBOX_CS_DEFAULT, {'S', 'u', 'b'}, "Sub"},
        {"default: code points from a UTF-8 word", MBOX_CS_DEFAULT, {'G', 'r', 0xFC, 0x2014}, "Gr\xC3\xBC\xE2\x80\x94"},
        {"default: raw bytes that form UTF-8", MBOX_CS_DEFAULT, {'K', 0xC3, 0xB6, 'l', 'n'}, "K\xC3\xB6ln"},
        {"default: raw bytes that do not form UTF-8 are Windows-1252", MBOX_CS_DEFAULT, {0x80, ' ', 0xE9, 0x93}, "\xE2\x82\xAC \xC3\xA9\xE2\x80\x9C"},
        {"default: a byte without a Windows-1252 character", MBOX_CS_DEFAULT, {0x81}, "\xEF\xBF\xBD"},
        {"default: a cut UTF-8 sequence falls back byte by byte", MBOX_CS_DEFAULT, {0xE2, 0x82, 'x'}, "\xC3\xA2\xE2\x80\x9Ax"},
        {"default: a surrogate pair is one character", MBOX_CS_DEFAULT, {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {"default: a lone surrogate", MBOX_CS_DEFAULT, {0xD800, 'a'}, "\xEF\xBF\xBD" "a"},
        {"unknown set reads like the default", 0x12345678u, {0xC3, 0xA9, 0x2014}, "\xC3\xA9\xE2\x80\x94"},
        {"UTF-8 set: invalid bytes have no character", MBOX_CS_UTF8, {0xE9, 0x20AC}, "\xEF\xBF\xBD\xE2\x82\xAC"},
        {"UTF-7", MBOX_CS_UTF7, {'+', 'A', 'O', 'k', '-'}, "\xC3\xA9"},
        {"ISO-2022-JP bytes", MBOX_CS_ISO2022JP, {0x1B, '$', 'B', 0x30, 0x21, 0x1B, '(', 'B', 'a'}, "\xE4\xBA\x9C" "a"},
        {"windows-1250", MBOX_CS_CP1250, {0x9A}, "\xC5\xA1"},
        {"windows-1251", MBOX_CS_CP1251, {0xC0}, "\xD0\x90"},
        {"windows-1252", MBOX_CS_CP1252, {0x80, 0xE9}, "\xE2\x82\xAC\xC3\xA9"},
        {"windows-1253", MBOX_CS_CP1253, {0xE1}, "\xCE\xB1"},
        {"windows-1254", MBOX_CS_CP1254, {0xFD}, "\xC4\xB1"},
        {"windows-1255", MBOX_CS_CP1255, {0xE0}, "\xD7\x90"},
        {"windows-1256", MBOX_CS_CP1256, {0xC7}, "\xD8\xA7"},
        {"windows-1257", MBOX_CS_CP1257, {0xE0}, "\xC4\x85"},
        {"Mac Roman", MBOX_CS_MAC_ROMAN, {'c', 'a', 'f', 0x8E}, "caf\xC3\xA9"},
        {"Mac Croatian", MBOX_CS_MAC_CROATIAN, {0xA9}, "\xC5\xA0"},
        {"Mac Romanian", MBOX_CS_MAC_ROMANIAN, {0xAE}, "\xC4\x82"},
        {"Mac Turkish", MBOX_CS_MAC_TURKISH, {0xDA}, "\xC4\x9E"},
        {"Mac Icelandic", MBOX_CS_MAC_ICELANDIC, {0xA0}, "\xC3\x9D"},
        {"Mac Cyrillic", MBOX_CS_MAC_CYRILLIC, {0x80}, "\xD0\x90"},
        {"Mac Greek", MBOX_CS_MAC_GREEK, {0xE1}, "\xCE\xB1"},
        {"Mac Hebrew", MBOX_CS_MAC_HEBREW, {0xE0}, "\xD7\x90"},
        {"Mac Arabic", MBOX_CS_MAC_ARABIC, {0xC7}, "\xD8\xA7"},
        {"ISO-8859-1", MBOX_CS_ISO8859_1, {'R', 'e', 'n', 0xE9, 'e'}, "Ren\xC3\xA9" "e"},
        {"ISO-8859-2", MBOX_CS_ISO8859_2, {0xB1}, "\xC4\x85"},
        {"ISO-8859-3", MBOX_CS_ISO8859_3, {0xFD}, "\xC5\xAD"},
        {"ISO-8859-4", MBOX_CS_ISO8859_4, {0xE8}, "\xC4\x8D"},
        {"ISO-8859-5", MBOX_CS_ISO8859_5, {0xD0}, "\xD0\xB0"},
        {"ISO-8859-6", MBOX_CS_ISO8859_6, {0xC7}, "\xD8\xA7"},
        {"ISO-8859-7", MBOX_CS_ISO8859_7, {0xE1}, "\xCE\xB1"},
        {"ISO-8859-8", MBOX_CS_ISO8859_8, {0xE0}, "\xD7\x90"},
        {"ISO-8859-9", MBOX_CS_ISO8859_9, {0xFD}, "\xC4\xB1"},
        {"KOI8-R", MBOX_CS_KOI8R, {0xC1}, "\xD0\xB0"},
        {"Shift_JIS pair and half-width katakana", MBOX_CS_CP932, {0x889F, 0xB1, 'A'}, "\xE4\xBA\x9C\xEF\xBD\xB1" "A"},
        {"GBK", MBOX_CS_CP936, {0xC4E3}, "\xE4\xBD\xA0"},
        {"KS C 5601", MBOX_CS_CP949, {0xB0A1}, "\xEA\xB0\x80"},
        {"Big5", MBOX_CS_CP950, {0xA440}, "\xE4\xB8\x80"},
        {"double-byte: a lead byte cut off at the end of its word", MBOX_CS_CP932, {'a', 0x8800}, "a\xEF\xBF\xBD"},
        {"IBM866", MBOX_CS_CP866, {0xA0}, "\xD0\xB0"},
        {"Roman8", MBOX_CS_ROMAN8, {0xC5}, "\xC3\xA9"},
        {"JIS ASCII", MBOX_CS_JIS_ASCII, {'A', 0x5C, 0x7E}, "A\\~"},
        {"JIS X 0201 Roman", MBOX_CS_JIS_ROMAN, {'A', 0x5C, 0x7E}, "A\xC2\xA5\xE2\x80\xBE"},
        {"a single-byte set given a code point", MBOX_CS_ISO8859_1, {0xE9, 0x2014}, "\xC3\xA9\xE2\x80\x94"},
    };
    for (const Case &c : cases) EXPECT_EQ(Convert(c.charSet, c.values), c.utf8) << c.what;
}

TEST(CharSet, BytesWithoutACharacterBecomeReplacementCharacters) {
    // 0xA5 has no character in ISO-8859-3, 0x98 none in windows-1251, and
    // 0x85 0x40 no Shift_JIS character; the bytes around them survive.
    EXPECT_EQ(Convert(MBOX_CS_ISO8859_3, {'a', 0xA5, 'b'}), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(Convert(MBOX_CS_CP1251, {'a', 0x98, 'b'}), "a\xEF\xBF\xBD" "b");
    std::string sjis = Convert(MBOX_CS_CP932, {'x', 0x8540, 'y'});
    EXPECT_EQ(sjis.front(), 'x');
    EXPECT_EQ(sjis.back(), 'y');
    EXPECT_NE(sjis.find("\xEF\xBF\xBD"), std::string::npos) << sjis;
}

TEST(CharSet, EveryIdOfTheHeaderHasAName) {
    for (uint32_t cs :
         {MBOX_CS_DEFAULT, MBOX_CS_UTF8, MBOX_CS_UTF7, MBOX_CS_ISO2022JP, MBOX_CS_CP1250, MBOX_CS_CP1257,
          MBOX_CS_MAC_ROMAN, MBOX_CS_MAC_ARABIC, MBOX_CS_ISO8859_1, MBOX_CS_ISO8859_9, MBOX_CS_KOI8R, MBOX_CS_CP932,
          MBOX_CS_CP936, MBOX_CS_CP949, MBOX_CS_CP950, MBOX_CS_CP866, MBOX_CS_ROMAN8, MBOX_CS_JIS_ASCII,
          MBOX_CS_JIS_ROMAN}) {
        EXPECT_TRUE(host::charset::IsKnown(cs)) << std::hex << cs;
        EXPECT_STRNE(host::charset::Name(cs), "") << std::hex << cs;
    }
    EXPECT_FALSE(host::charset::IsKnown(0x12345678u));
}

// The single-byte sets are converted by table on both platforms; where
// this platform has a converter of its own for a set, both must agree on
// every byte (Linux has all but the Mac sets in iconv, Windows all but
// Roman8 among its code pages).
TEST(CharSet, TablesAgreeWithThePlatformConverter) {
    int compared = 0;
    for (uint32_t cs : {MBOX_CS_CP1250, MBOX_CS_CP1251, MBOX_CS_CP1252, MBOX_CS_CP1253, MBOX_CS_CP1254,
                        MBOX_CS_CP1255, MBOX_CS_CP1256, MBOX_CS_CP1257, MBOX_CS_ISO8859_1, MBOX_CS_ISO8859_2,
                        MBOX_CS_ISO8859_3, MBOX_CS_ISO8859_4, MBOX_CS_ISO8859_5, MBOX_CS_ISO8859_6,
                        MBOX_CS_ISO8859_7, MBOX_CS_ISO8859_8, MBOX_CS_ISO8859_9, MBOX_CS_KOI8R, MBOX_CS_CP866,
                        MBOX_CS_MAC_ROMAN, MBOX_CS_MAC_CROATIAN, MBOX_CS_MAC_ROMANIAN, MBOX_CS_MAC_TURKISH,
                        MBOX_CS_MAC_ICELANDIC, MBOX_CS_MAC_CYRILLIC, MBOX_CS_MAC_GREEK, MBOX_CS_MAC_HEBREW,
                        MBOX_CS_MAC_ARABIC, MBOX_CS_ROMAN8}) {
        std::string all;
        for (int b = 0x80; b <= 0xFF; ++b) all.push_back(static_cast<char>(b));
        std::string fromTable;
        ASSERT_TRUE(host::charset::TableToUtf8(cs, all, &fromTable)) << host::charset::Name(cs);
        EXPECT_EQ(host::charset::BytesToUtf8(cs, all), fromTable) << host::charset::Name(cs);
        if (!host::charset::PlatformConverts(cs)) continue;
        for (int b = 0x80; b <= 0xFF; ++b) {
            std::string byte(1, static_cast<char>(b)), table, platform;
            ASSERT_TRUE(host::charset::TableToUtf8(cs, byte, &table));
            ASSERT_TRUE(host::charset::PlatformToUtf8(cs, byte, &platform));
#if defined(_WIN32)
            // Code pages 28597 and 28598 are the older editions of ISO 8859-7
            // and -8 (modifier letters for the quotation marks, no euro or
            // drachma sign, an overline for the macron, no direction marks);
            // the tables are the current ones on both platforms.
            // Code page 1255 has the point holam haser (U+05BA) at 0xCA,
            // which the C library and Python lack.
            if ((cs == MBOX_CS_ISO8859_7 && (b == 0xA1 || b == 0xA2 || b == 0xA4 || b == 0xA5 || b == 0xAA)) ||
                (cs == MBOX_CS_ISO8859_8 && (b == 0xAF || b == 0xFD || b == 0xFE)) || (cs == MBOX_CS_CP1255 && b == 0xCA))
                continue;
#endif
            EXPECT_EQ(platform, table) << host::charset::Name(cs) << " byte " << std::hex << b;
        }
        ++compared;
    }
    EXPECT_GE(compared, 10);
}

// The double-byte sets too: every byte alone, every lead byte with every
// byte after it, and a pair cut short, read alike by the table and by
// this platform's converter.  Where a converter gives a private-use
// character, the tables (Python's code pages) have none or a real one:
// the user-defined areas of the Windows code pages, and Big5's extension
// rows 0xC6A1 to 0xC8FE, which the C library reads as private use and
// Python as kana and signs.
// (Before the tables, the pair 0xA2 0xE8 of KS C 5601 made the host
// crash: the C library's converter takes it whole and then reports it.)
TEST(CharSet, DoubleByteTablesAgreeWithThePlatformConverter) {
    for (uint32_t cs : {MBOX_CS_CP932, MBOX_CS_CP936, MBOX_CS_CP949, MBOX_CS_CP950}) {
        if (!host::charset::PlatformConverts(cs)) continue;
        int differ = 0, known = 0;
        for (int lead = 0x80; lead <= 0xFF; ++lead) {
            for (int trail = -1; trail <= 0xFF; ++trail) {
                std::string bytes(1, static_cast<char>(lead));
                if (trail >= 0) bytes.push_back(static_cast<char>(trail));
                std::string table, platform;
                ASSERT_TRUE(host::charset::TableToUtf8(cs, bytes, &table));
                ASSERT_TRUE(host::charset::PlatformToUtf8(cs, bytes, &platform));
                if (table == platform) continue;
                auto u = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(platform[k])); };
                unsigned cp = platform.size() == 3 ? ((u(0) & 0x0F) << 12) | ((u(1) & 0x3F) << 6) | (u(2) & 0x3F) : 0;
                bool privateUse = cp >= 0xE000 && cp <= 0xF8FF;
                if (privateUse) {
                    ++known;
                    continue;
                }
                // The C library's UHC takes this pair whole before it
                // reports it (one U+FFFD); read a byte at a time it is two.
                if (cs == MBOX_CS_CP949 && lead == 0xA2 && trail == 0xE8 && table == "\xEF\xBF\xBD\xEF\xBF\xBD")
                    continue;
                if (++differ <= 5)
                    ADD_FAILURE() << host::charset::Name(cs) << " " << std::hex << lead << " " << trail << ": table '"
                                  << table << "', platform '" << platform << "'";
            }
        }
        EXPECT_EQ(differ, 0) << host::charset::Name(cs);
#if !defined(_WIN32)
        EXPECT_LE(known, cs == MBOX_CS_CP950 ? 408 : 0) << host::charset::Name(cs);
#endif
    }
    // Pairs and lone bytes mixed, as a word delivers them.
    EXPECT_EQ(Convert(MBOX_CS_CP932, {0x82A0, 'x', 0x81}), "\xE3\x81\x82x\xEF\xBF\xBD");
    EXPECT_EQ(Convert(MBOX_CS_CP936, {0x80}), "\xE2\x82\xAC");  // the euro sign of code page 936
    EXPECT_EQ(Convert(MBOX_CS_CP949, {0xC7D1, 0xB1DB}), "\xED\x95\x9C\xEA\xB8\x80");  // 한글
    EXPECT_EQ(Convert(MBOX_CS_CP949, {0xA2E8, 'a'}), "\xEF\xBF\xBD\xEF\xBF\xBD" "a");
}

// The filter sends a character beyond 16 bits as a UTF-16 surrogate pair;
// under whichever set it arrives, the pair is one character and a
// surrogate without its partner none.
TEST(CharSet, SurrogatePairsAreJoinedUnderEverySet) {
    const Case cases[] = {
        {"default: emoji between words", MBOX_CS_DEFAULT, {'S', ' ', 0xD83C, 0xDF89, ' ', 't'}, "S \xF0\x9F\x8E\x89 t"},
        {"default: two pairs in a row", MBOX_CS_DEFAULT, {0xD83D, 0xDE00, 0xD83D, 0xDE01}, "\xF0\x9F\x98\x80\xF0\x9F\x98\x81"},
        {"default: the highest character", MBOX_CS_DEFAULT, {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
        {"default: a lone high surrogate at the end", MBOX_CS_DEFAULT, {'a', 0xD83D}, "a\xEF\xBF\xBD"},
        {"default: a lone low surrogate", MBOX_CS_DEFAULT, {0xDE00, 'a'}, "\xEF\xBF\xBD" "a"},
        {"default: low before high is two lone ones", MBOX_CS_DEFAULT, {0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"default: a byte between the halves", MBOX_CS_DEFAULT, {0xD83D, 'x', 0xDE00}, "\xEF\xBF\xBDx\xEF\xBF\xBD"},
        {"UTF-8 set", MBOX_CS_UTF8, {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {"unknown set", 0x12345678u, {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {"a table set", MBOX_CS_ISO8859_1, {0xE9, 0xD83D, 0xDE00}, "\xC3\xA9\xF0\x9F\x98\x80"},
        {"a table set: lone", MBOX_CS_CP1252, {0xD83D, 0x80}, "\xEF\xBF\xBD\xE2\x82\xAC"},
        {"a converter set", MBOX_CS_UTF7, {'a', 0xD83D, 0xDE00}, "a\xF0\x9F\x98\x80"},
        {"JIS ASCII", MBOX_CS_JIS_ASCII, {'a', 0xD83D, 0xDE00}, "a\xF0\x9F\x98\x80"},
    };
    for (const Case &c : cases) EXPECT_EQ(Convert(c.charSet, c.values), c.utf8) << c.what;
    // The two halves arrive as two calls of one field.
    host::charset::FieldText t;
    t.Add(MBOX_CS_DEFAULT, 0xD83D);
    t.Add(MBOX_CS_DEFAULT, 0xDE00);
    EXPECT_EQ(t.ToUtf8(), "\xF0\x9F\x98\x80");
}

TEST(FieldText, AsciiRunsOfEveryLengthAroundOtherValues) {
    // ASCII is taken eight values a step: runs of every length, broken by
    // a Latin-1 byte of the default set (Windows-1252 there), a UTF-8 pair,
    // or a character above 0xFF.
    for (size_t n = 0; n <= 40; ++n) {
        for (size_t at = 0; at < n; ++at) {
            host::charset::FieldText t;
            std::string want;
            for (size_t k = 0; k < n; ++k) {
                if (k == at) {
                    t.Add(MBOX_CS_DEFAULT, 0xE9);  // é alone: not UTF-8, so Windows-1252
                    t.Add(MBOX_CS_DEFAULT, 0x20AC);  // €
                    want += "\xC3\xA9\xE2\x82\xAC";
                }
                char c = static_cast<char>('A' + k % 26);
                t.Add(MBOX_CS_DEFAULT, static_cast<uint16_t>(c));
                want += c;
            }
            ASSERT_EQ(t.ToUtf8(), want) << n << " " << at;
            host::charset::FieldText latin;
            std::string latinWant;
            for (size_t k = 0; k < n; ++k) {
                latin.Add(MBOX_CS_ISO8859_1, static_cast<uint16_t>(k == at ? 0xFC : 'a' + k % 26));
                latinWant += k == at ? std::string("\xC3\xBC") : std::string(1, static_cast<char>('a' + k % 26));
            }
            ASSERT_EQ(latin.ToUtf8(), latinWant) << n << " " << at;
        }
    }
}

TEST(FieldText, LongRunsOfATableSetReadAsItsTable) {
    // A field's bytes above 0x7F are encoded a block at a time: every byte
    // of the set, in runs longer than a block, as the set's own table
    // reads the same bytes.
    for (uint32_t set : {MBOX_CS_ISO8859_1, MBOX_CS_ISO8859_7, MBOX_CS_CP1251, MBOX_CS_CP1252, MBOX_CS_KOI8R}) {
        std::string bytes;
        for (int round = 0; round < 3; ++round)
            for (int b = 0x80; b <= 0xFF; ++b) bytes.push_back(static_cast<char>(b));
        bytes += "plain";
        for (int b = 0; b <= 0xFF; ++b) bytes.push_back(static_cast<char>(b == 0 ? 'x' : b));
        host::charset::FieldText t;
        for (unsigned char b : bytes) t.Add(set, b);
        std::string want;
        ASSERT_TRUE(host::charset::TableToUtf8(set, bytes, &want)) << set;
        EXPECT_EQ(t.ToUtf8(), want) << std::hex << set;
    }
}

TEST(FieldText, RunsKeepTheirOwnSets) {
    host::charset::FieldText t;
    EXPECT_TRUE(t.Empty());
    for (char c : std::string("Re: ")) t.Add(MBOX_CS_ISO8859_1, static_cast<uint16_t>(c));
    const uint16_t kanji[] = {0x89EF, 0x8B63};  // 会議 in Shift_JIS
    t.Add(MBOX_CS_CP932, kanji, 2);
    t.Add(MBOX_CS_JIS_ASCII, reinterpret_cast<const uint16_t *>(u" ok"), 3);
    t.Add(MBOX_CS_ISO8859_1, 0xE9);
    EXPECT_EQ(t.ToUtf8(), "Re: \xE4\xBC\x9A\xE8\xAD\xB0 ok\xC3\xA9");
    t.Clear();
    EXPECT_TRUE(t.Empty());
    EXPECT_EQ(t.ToUtf8(), "");
}

TEST(FieldText, BytesOfOneSetSplitAcrossCallsStillFormCharacters) {
    // The default set's bytes arrive one call at a time; together they are
    // UTF-8.
    host::charset::FieldText t;
    for (uint16_t v : {0xE3, 0x82, 0xA8, 0xE3, 0x83, 0xA9}) t.Add(MBOX_CS_DEFAULT, v);
    EXPECT_EQ(t.ToUtf8(), "\xE3\x82\xA8\xE3\x83\xA9");  // エラ
}

}  // namespace

// Routines 49 and 90 begin a run before its first character (so that
// routine 1 finds the room at once): whatever the order of fields, sets
// and characters, the text is that of every character added with its set
// alone, UTF-8 split by a set that got no characters joined as before.
TEST(FieldText, RunsBegunBeforeTheirValuesReadAsValuesAddedAlone) {
    const uint32_t kSets[] = {MBOX_CS_DEFAULT, MBOX_CS_UTF8, MBOX_CS_ISO8859_1, MBOX_CS_CP932};
    const uint16_t kValues[] = {'a', ' ', 0xC3, 0xA9, 0xE9, 0x82, 0xE2, 0xAC, 0x20AC, 0x89EF};
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    host::charset::FieldText aimed, alone;  // kept from row to row, as a row's are
    host::CharDestination d;
    for (int row = 0; row < 20000; ++row) {
        aimed.Clear();
        alone.Clear();
        d.field = nullptr;
        d.charSet = MBOX_CS_DEFAULT;
        d.Aim();
        const int steps = static_cast<int>(next(24));
        for (int s = 0; s < steps; ++s) {
            switch (next(6)) {
                case 0:  // field begin or end
                    d.field = d.field == nullptr ? &aimed : nullptr;
                    d.Aim();
                    break;
                case 1:  // a set selected
                    d.charSet = kSets[next(4)];
                    d.Aim();
                    break;
                default: {  // a character, as routine 1 takes it
                    uint16_t v = kValues[next(10)];
                    if (d.room->at != d.room->limit) {
                        *d.room->at++ = v;
                    } else if (d.field != nullptr) {
                        d.field->Add(d.charSet, v);
                        d.Aim();
                    }
                    if (d.field != nullptr) alone.Add(d.charSet, v);
                    break;
                }
            }
        }
        ASSERT_EQ(aimed.ToUtf8(), alone.ToUtf8()) << "row " << row;
    }
}
