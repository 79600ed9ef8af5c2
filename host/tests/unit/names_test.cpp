// The names split makes from mail: nothing a subject holds may lead out of
// the folder, hide a file, name a device or reach the terminal.
#include "names.h"

#include <gtest/gtest.h>

namespace {

using host::names::Expand;
using host::names::SafeFileName;
using host::names::SanitizeSubject;

// Characters unfit for a file name become "_", a run of them such as "\r\n" or two bad bytes just
// one. Dots, spaces and "_" left at the start are then dropped, which turns "../../etc/passwd"
// into "etc_passwd". An empty result is allowed here; Expand puts a word in its place.
TEST(SplitNames, SubjectsLoseWhatCouldEscapeOrHide) {
    struct Case {
        const char *subject, *want;
    } cases[] = {
        {"Hello world", "Hello world"},
        {"../../etc/passwd", "etc_passwd"},
        {"..", ""},
        {"...", ""},
        {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
        {"\x1b[31mred\x1b[0m", "[31mred_[0m"},
        {"tab\there\r\nnext", "tab_here_next"},
        {"\xc2\x85" "C1 control", "C1 control"},
        {"\xe2\x80\xae" "gnp.exe", "gnp.exe"},    // U+202E, right-to-left override
        {"bad \xff\xfe bytes", "bad _ bytes"},
        {"  . padded .  ", "padded"},
        {"many     spaces", "many spaces"},
        {"Grüße aus Köln", "Grüße aus Köln"},
        {"Re: 会議", "Re_ 会議"},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(SanitizeSubject(c.subject), c.want) << c.subject;
}

// The limit is 80 bytes, not characters. With three-byte characters at most 26 fit, 78 bytes, and
// a remainder of 0 shows that none was cut apart.
TEST(SplitNames, LengthIsBoundedAtACharacterBoundary) {
    std::string s = SanitizeSubject(std::string(500, 'x'));
    EXPECT_EQ(s.size(), 80u);
    std::string wide;
    for (int i = 0; i < 100; ++i) wide += "\xe4\xbc\x9a";  // 会, three bytes
    s = SanitizeSubject(wide);
    EXPECT_LE(s.size(), 80u);
    EXPECT_EQ(s.size() % 3, 0u);
}

// Windows takes a device name for the device in either case and even with an extension, so "_"
// goes in front. Trailing dots and spaces, which Windows drops, are removed, so "COM² " is still
// caught. A name with nothing left becomes "_".
TEST(SplitNames, WholeNamesAreSafeOnWindowsToo) {
    struct Case {
        const char *name, *want;
    } cases[] = {
        {"CON", "_CON"},       {"con.eml", "_con.eml"}, {"NUL.txt", "_NUL.txt"}, {"com1", "_com1"},
        {"LPT9.x", "_LPT9.x"}, {"CONSOLE", "CONSOLE"},  {"name.", "name"},       {"name. . ", "name"},
        {"..", "_"},           {".", "_"},              {"", "_"},               {"3.eml", "3.eml"},
        // Superscript digits name the same ports to Windows.
        {"COM\xc2\xb9", "_COM\xc2\xb9"}, {"lpt\xc2\xb3.eml", "_lpt\xc2\xb3.eml"}, {"COM\xc2\xb2 ", "_COM\xc2\xb2"},
        {"COM\xc2\xb9x", "COM\xc2\xb9x"}, {"COM\xc2\xb4", "COM\xc2\xb4"}, {"COM10", "COM10"},
    };
    for (const Case &c : cases) EXPECT_EQ(SafeFileName(c.name), c.want) << c.name;
}

TEST(SplitNames, PatternsExpandAndBadOnesAreRefused) {
    // 2024-01-06T10:00:00Z
    const int64_t date = 1704535200;
    EXPECT_EQ(Expand("%n.eml", 12, true, date, "x"), "12.eml");
    // The subject is sanitized before it goes in, so "../Hi" adds only "Hi". The date is written
    // in UTC.
    EXPECT_EQ(Expand("%d-%n %s.eml", 3, true, date, "../Hi"), "2024-01-06-3 Hi.eml");
    // With the date flag false the 0 is not read as 1970.
    EXPECT_EQ(Expand("%d %s", 3, false, 0, ""), "nodate no-subject");
    EXPECT_EQ(Expand("100%%-%n", 1, false, 0, ""), "100%-1");
    // The device check applies to the expanded name, since a harmless pattern can still yield
    // "nul".
    EXPECT_EQ(Expand("%s", 1, false, 0, "nul"), "_nul");
    std::string error;
    EXPECT_TRUE(host::names::CheckPattern("%n-%d-%s.eml", &error));
    // Refused are an empty pattern, an unknown letter, a "%" with nothing after it and both kinds
    // of path separator. The message must fit on one line.
    for (const char *bad : {"", "%x", "a%", "dir/%n", "dir\\%n"}) {
        EXPECT_FALSE(host::names::CheckPattern(bad, &error)) << bad;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
    EXPECT_FALSE(host::names::CheckPattern(std::string(121, 'a'), &error));
}

TEST(SplitNames, MaildirNamesAndFlags) {
    bool cur = false;
    EXPECT_EQ(host::names::MaildirFlags("", "", &cur), "");
    EXPECT_FALSE(cur);
    // "O" has no Maildir flag, yet it moves the message to cur, as a mail reader has already seen
    // it listed.
    EXPECT_EQ(host::names::MaildirFlags("O", "", &cur), "");
    EXPECT_TRUE(cur);
    // R turns into S (seen), A into R (replied), F stays, and the flags come out in alphabetical
    // order, as Maildir requires.
    EXPECT_EQ(host::names::MaildirFlags("RO", "AF", &cur), "FRS");
    EXPECT_TRUE(cur);
    EXPECT_EQ(host::names::MaildirFlags("", "DT", &cur), "DT");
    // "/" and ":" in the host name become octal escapes: one would split the path, the other
    // starts the flags. The 42 is padded to six digits.
    EXPECT_EQ(host::names::MaildirUnique(1700000000, 42, 77, 3, "mail.example/x:y"),
              "1700000000.M000042P77Q3.mail.example\\057x\\072y");
    EXPECT_EQ(host::names::MaildirUnique(1, 0, 1, 0, " \t"), "1.M000000P1Q0.localhost");
}

// Lines already quoted count too: with one more ">" on each, taking one off restores the original.
// The case must match, and the space after "From" is needed.
TEST(SplitNames, FromLinesToQuote) {
    for (const char *yes : {"From x", ">From x", ">>>From x", "From \n"})
        EXPECT_TRUE(host::names::NeedsFromQuote(yes, std::char_traits<char>::length(yes))) << yes;
    for (const char *no : {"From", ">From", "Fromage", "> From x", " From x", "", "Subject: From x", "from x",
                           ">from x", ">>>FROM x", "FRom x"})
        EXPECT_FALSE(host::names::NeedsFromQuote(no, std::char_traits<char>::length(no))) << no;
}

}  // namespace
