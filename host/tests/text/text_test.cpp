// UTF-8 handling, terminal widths, and JSON and CSV quoting.
#include <gtest/gtest.h>

#include "text/text.h"

namespace {

// The result is the byte length of the sequence at the start, or 0 when the bytes there do not
// form a valid one. A stray continuation byte, a cut sequence and a lead byte followed by "(" all
// give 0.
TEST(Utf8, ValidSequencesAreTheStrictOnes) {
    struct Case {
        const char *bytes;
        size_t length;
    } cases[] = {
        {"\xC3\xA9", 2},         {"\xE2\x82\xAC", 3},     {"\xF0\x9F\x98\x80", 4}, {"\xC0\xAF", 0},  // overlong
        {"\xE0\x80\xAF", 0},     {"\xED\xA0\x80", 0},     {"\xF4\x90\x80\x80", 0},  // surrogate, > U+10FFFF
        {"\xC3", 0},             {"\xE2\x82", 0},         {"\x80\x80", 0},          {"\xC3(", 0},
    };
    for (const Case &c : cases) {
        std::string s = c.bytes;
        // The size goes along so that a cut sequence such as "\xE2\x82" is judged by the bytes it
        // has, not by what lies behind them.
        EXPECT_EQ(host::text::ValidSequenceLength(reinterpret_cast<const uint8_t *>(s.data()), s.size()), c.length)
            << testing::PrintToString(s);
    }
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
    // Each bad byte here becomes one U+FFFD, and the text around it stays. The literal is split
    // because "\xFFb" would be read as one longer hex escape.
    EXPECT_EQ(host::text::ValidUtf8("a\xFF" "b\xC3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(host::text::ValidUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
    std::string out;
    // A surrogate and a value past U+10FFFF have no valid UTF-8 form, so each is appended as
    // U+FFFD. The third value is an ordinary character of four bytes.
    host::text::AppendUtf8(&out, 0xD800);
    host::text::AppendUtf8(&out, 0x110000);
    host::text::AppendUtf8(&out, 0x1F600);
    EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

TEST(Printable, ControlsNeitherBreakLinesNorReachTheTerminal) {
    // Tab, CR and LF become one space each, so "\r\n" leaves two.
    EXPECT_EQ(host::text::Printable("a\tb\r\nc"), "a b  c");
    // The explicit length 8 covers x, ESC, "[31m", y and DEL, and a NUL is added after it. Only
    // the control bytes are replaced; "[31m" stays as text that no longer starts an escape
    // sequence.
    EXPECT_EQ(host::text::Printable(std::string("x\x1B[31my\x7F", 8) + std::string(1, '\0')),
              "x\xEF\xBF\xBD[31my\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(host::text::Printable("\xC2\x85"), "\xEF\xBF\xBD");  // NEL, a C1 control
    EXPECT_EQ(host::text::Printable("K\xC3\xB6ln \xE6\x97\xA5"), "K\xC3\xB6ln \xE6\x97\xA5");
}

// Widths are terminal columns, neither bytes nor characters: two wide characters are 6 bytes and
// take 4 columns.
TEST(Width, EastAsianWideCountsTwoCombiningNone) {
    EXPECT_EQ(host::text::DisplayWidth("Subject"), 7);
    EXPECT_EQ(host::text::DisplayWidth("\xE6\x97\xA5\xE6\x9C\xAC"), 4);      // 日本
    EXPECT_EQ(host::text::DisplayWidth("\xEF\xBD\xB1"), 1);                  // half-width katakana ｱ
    EXPECT_EQ(host::text::DisplayWidth("\xEF\xBC\xA1"), 2);                  // fullwidth Ａ
    EXPECT_EQ(host::text::DisplayWidth("e\xCC\x81"), 1);                     // e and a combining acute
    EXPECT_EQ(host::text::DisplayWidth("\xF0\x9F\x98\x80"), 2);              // 😀
    EXPECT_EQ(host::text::DisplayWidth("\xEA\xB0\x80"), 2);                  // 가
    EXPECT_EQ(host::text::DisplayWidth("\xE2\x80\x94"), 1);                  // em dash
}

// The ellipsis takes one column of the limit, so 6 columns keep 5 letters. Three wide characters
// in 4 columns leave 3 beside the ellipsis, room for one of them, and the width is 2 + 1 = 3: the
// result may be narrower than asked. Text that fits is not touched.
TEST(Width, TruncateCutsToTheColumnsWithAnEllipsis) {
    struct Case {
        const char *in;
        int columns;
        const char *out;
        int width;
    } cases[] = {
        {"Hello world", 20, "Hello world", 11},
        {"Hello world", 11, "Hello world", 11},
        {"Hello world", 6, "Hello\xE2\x80\xA6", 6},
        {"Hello world", 1, "\xE2\x80\xA6", 1},
        {"Hello world", 0, "", 0},
        // A wide character is never split: 日本語 in 5 columns keeps two of them.
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 5, "\xE6\x97\xA5\xE6\x9C\xAC\xE2\x80\xA6", 5},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 4, "\xE6\x97\xA5\xE2\x80\xA6", 3},
        {"e\xCC\x81t\xC3\xA9", 3, "e\xCC\x81t\xC3\xA9", 3},
    };
    for (const auto &c : cases) {
        // No real width is -1, so a call that leaves the width unset shows up.
        int width = -1;
        EXPECT_EQ(host::text::Truncate(c.in, c.columns, &width), c.out) << c.in << " in " << c.columns;
        EXPECT_EQ(width, c.width) << c.in << " in " << c.columns;
    }
    // Padding counts columns as well: one wide character takes 2 of the 4, so two spaces follow.
    // Text wider than the column is returned whole, not cut.
    EXPECT_EQ(host::text::PadRight("\xE6\x97\xA5", 4), "\xE6\x97\xA5  ");
    EXPECT_EQ(host::text::PadLeft("42", 5), "   42");
    EXPECT_EQ(host::text::PadRight("longer", 3), "longer");
}

TEST(Json, StringsAreEscapedForAnyParser) {
    struct Case {
        // A std::string, so that the row with a NUL keeps all 9 of its bytes.
        std::string in;
        const char *out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
        {"tab\there\r\n", "\"tab\\there\\r\\n\""},
        {std::string("nul\0bell\x07", 9), "\"nul\\u0000bell\\u0007\""},
        {"del\x7F", "\"del\\u007f\""},
        {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
        {"K\xC3\xB6ln \xE6\x97\xA5", "\"K\xC3\xB6ln \xE6\x97\xA5\""},
        {"bad \xFF", "\"bad \xEF\xBF\xBD\""},
    };
    // DEL, U+2028 and U+2029 are escaped although JSON allows them raw; JavaScript long took the
    // latter two for line ends inside a string literal. A slash stays as it is, and an invalid
    // byte turns into U+FFFD.
    for (const auto &c : cases) EXPECT_EQ(host::text::JsonString(c.in), c.out) << testing::PrintToString(c.in);
}

// A comma, a quote or a line end brings quotes around the field, and quotes inside are doubled. An
// empty field stays bare. Invalid UTF-8 is replaced whether or not the field is quoted.
TEST(Csv, FieldsAreQuotedAsRfc4180Asks) {
    EXPECT_EQ(host::text::CsvField("plain text"), "plain text");
    EXPECT_EQ(host::text::CsvField("Doe, Jane"), "\"Doe, Jane\"");
    EXPECT_EQ(host::text::CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(host::text::CsvField("two\r\nlines"), "\"two\r\nlines\"");
    EXPECT_EQ(host::text::CsvField(""), "");
    EXPECT_EQ(host::text::CsvField("bad \xFF"), "bad \xEF\xBF\xBD");
}

// On a terminal, in every format: no control (ESC, BEL, C1) and no
// bidirectional control raw; elsewhere the values as the format gives them.
TEST(Terminal, ControlsAndBidiAreShownEscaped) {
    const std::string rlo = "\xE2\x80\xAE", lri = "\xE2\x81\xA6", csi = "\xC2\x9B", fffd = "\xEF\xBF\xBD";
    // One input with ESC, BEL, a C1 control and four bidirectional controls, each followed or
    // preceded by plain letters that show where it stood. The literal is split before "e", which
    // would otherwise count as a hex digit.
    const std::string in = "a\x1B[31m\x07" + csi + "b" + rlo + "c" + lri + "d\xD8\x9C" "e\xE2\x80\x8F";
    EXPECT_EQ(host::text::Printable(in, true), "a" + fffd + "[31m" + fffd + fffd + "b" + fffd + "c" + fffd + "d" + fffd + "e" + fffd);
    // Without the terminal flag Printable still replaces ESC, BEL and C1; only the bidirectional
    // controls pass.
    EXPECT_EQ(host::text::Printable(in, false), "a" + fffd + "[31m" + fffd + fffd + "b" + rlo + "c" + lri + "d\xD8\x9C" "e\xE2\x80\x8F");
    // JSON escapes where the other formats replace, so a parser gets the original characters back
    // even from terminal output.
    EXPECT_EQ(host::text::JsonString(in, true), "\"a\\u001b[31m\\u0007\\u009bb\\u202ec\\u2066d\\u061ce\\u200f\"");
    EXPECT_EQ(host::text::JsonString(in, false), "\"a\\u001b[31m\\u0007" + csi + "b" + rlo + "c" + lri + "d\xD8\x9C" "e\xE2\x80\x8F\"");
    EXPECT_EQ(host::text::CsvField(in, true), "a" + fffd + "[31m" + fffd + fffd + "b" + fffd + "c" + fffd + "d" + fffd + "e" + fffd);
    // CSV for a file keeps controls raw, and with no comma, quote or line end in the text it adds
    // no quotes.
    EXPECT_EQ(host::text::CsvField(in, false), in);
    // Line ends and tabs keep their place in a CSV field; a lone CR would
    // let the rest overwrite the line.
    EXPECT_EQ(host::text::CsvField("x\ty\r\nz\rw", true), "\"x\ty\r\nz" + fffd + "w\"");
    EXPECT_EQ(host::text::CsvField("x\ty\r\nz\rw", false), "\"x\ty\r\nz\rw\"");
    // The ends of the ranges and the single marks are tried here, their near neighbours below.
    // U+05D0 is a right-to-left letter, not a control, and must stay readable.
    for (char32_t cp : {0x061C, 0x200E, 0x200F, 0x202A, 0x202E, 0x2066, 0x2069}) EXPECT_TRUE(host::text::IsBidiControl(cp));
    for (char32_t cp : {0x200D, 0x2029, 0x2065, 0x206A, 0x05D0}) EXPECT_FALSE(host::text::IsBidiControl(cp));
}

}  // namespace
