// The matcher of 'list --grep': a message's bytes in pieces as the filter
// writes them, searched line by line; literals across the pieces' joints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/grep.h"

namespace {

// Whether pattern matches text handed over in pieces of the given size.
bool Matches(const std::string &pattern, const std::string &text, size_t piece) {
    host::TextMatcher m;
    std::string error;
    EXPECT_TRUE(host::TextMatcher::Build(pattern, &m, &error)) << error;
    m.Begin();
    for (size_t at = 0; at < text.size(); at += piece)
        if (m.Feed(text.data() + at, std::min(piece, text.size() - at))) return m.End();
    return m.End();
}

TEST(Grep, LiteralsAndExpressionsInEveryCutOfTheText) {
    const std::string message = "Subject: Hello\r\nX-Spam: yes\r\n\r\nthe Invoice is attached\r\nbye";
    const struct {
        const char *pattern;
        bool matches;
    } cases[] = {
        {"invoice", true},         // a literal, any case of ASCII letters
        {"INVOICE IS", true},
        {"invoices", false},
        {"hello\r\nx", false},     // a line end is in no line (and makes no literal)
        {"^x-spam: yes$", true},   // ^ and $ at a line's start and end
        {"^$", true},              // the empty line that ends the header block
        {"^yes", false},
        {"bye$", true},            // the last line, without a line end
        {"in.oice", true},
        {"attached bye", false},
    };
    for (const auto &c : cases)
        for (size_t piece : {1, 2, 3, 7, 1000}) EXPECT_EQ(Matches(c.pattern, message, piece), c.matches) << c.pattern << " " << piece;
    // A CR LF is one line end: no empty line between its two bytes.
    for (size_t piece : {1, 2, 1000}) EXPECT_FALSE(Matches("^$", "a\r\nb\r\n", piece)) << piece;
    EXPECT_TRUE(Matches("^$", "a\n\nb", 1));
}

TEST(Grep, BytesBeyondAsciiAndLongLines) {
    EXPECT_TRUE(Matches("Gr\xC3\xBC\xC3\x9F" "e", "Subject: Gr\xC3\xBC\xC3\x9F" "e\n", 3));
    EXPECT_TRUE(Matches("=\\?utf-8\\?", "Subject: =?utf-8?q?x?=\n", 5));  // undecoded
    // A line past the bound is searched in pieces; a literal anywhere in it.
    std::string longLine(100000, 'a');
    longLine += "needle";
    EXPECT_TRUE(Matches("needle", longLine, 4096));
    EXPECT_TRUE(Matches("ne+dle$", longLine, 4096));
    host::TextMatcher m;
    std::string error;
    EXPECT_FALSE(host::TextMatcher::Build("(", &m, &error));
    EXPECT_NE(error.find("--grep"), std::string::npos);
}

}  // namespace
