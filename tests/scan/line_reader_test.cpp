// The line readers through a real reader: classification of line
// beginnings, unfolding with its joining-space rule and its promise about
// the reported length, Content-Length values, line ends of every kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scan/line_reader.h"
#include "scan_reader.h"

namespace {

using scantest::AllSettings;
using scantest::HostSetting;
using scantest::Show;
using scantest::TestReader;

std::string B(const char *bytes, size_t n) { return std::string(bytes, n); }

// ---- StartsWithNoCase, EndsWithEncodedWord ---------------------------------

TEST(StartsWithNoCase, FoldsOnlyAsciiLetters) {
    struct Case {
        const char *name, *text;
        int expected;
    } cases[] = {
        {"subject:", "SUBJECT: x", 1},
        {"subject:", "sUbJeCt:", 1},
        {"subject:", "subject", 0},      // the text ends first
        {"subject:", "subject\x1a", 0},  // 0x1A is not ":" folded
        {"from ", "From\x00", 0},
        {"from ", "FROM x", 1},
        {"from:", "from ", 0},
        {"from ", "\xc6rom ", 0},  // 8-bit bytes are compared unchanged
        {"date:", "DATE:", 1},
        {"", "", 1},
        {"", "anything", 1},
        {"content-length:", "CONTENT-LENGTH:12", 1},
        {"content-length:", "Content_Length:", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(StartsWithNoCase(c.name, c.text), c.expected) << c.name << " / " << c.text;
}

TEST(EndsWithEncodedWord, OnlyTheFirstEqualsSignCounts) {
    struct Case {
        const char *text;
        int expected;
    } cases[] = {
        {"", 0},
        {"=?\?=", 0},          // four bytes are never enough
        {"=?x?=", 1},         // the shortest that counts
        {"Subject: =?utf-8?q?a?=", 1},
        {"Subject: =?utf-8?q?a?= ", 0},  // a blank after "?="
        {"a=b =?utf-8?q?a?=", 0},        // first "=" not followed by "?"
        {"no equals at all ?=", 0},
        {"ab=?=", 1},         // the "?" after the first "=" may be the last but one byte
        {"x=?abc", 0},
        {"abcd=", 0},         // the first "=" is the last byte
    };
    for (const Case &c : cases) {
        const auto *text = reinterpret_cast<const uint8_t *>(c.text);
        EXPECT_EQ(EndsWithEncodedWord(text, static_cast<uint32_t>(std::strlen(c.text))), c.expected) << c.text;
    }
}

TEST(EndsWithEncodedWord, LooksOnlyAtTheGivenLength) {
    const uint8_t text[] = {'=', '?', 'x', '?', '=', 'z'};
    EXPECT_EQ(EndsWithEncodedWord(text, 5), 1);
    EXPECT_EQ(EndsWithEncodedWord(text, 6), 0);
    EXPECT_EQ(EndsWithEncodedWord(nullptr, 0), 0);
}

// ---- ClassifyLine ---------------------------------------------------------

struct ClassifyCase {
    std::string input;
    uint16_t expected;
    int64_t offsetAfter;
};

const std::vector<ClassifyCase> &ClassifyCases() {
    static const std::vector<ClassifyCase> cases = {
        {"Subject: hello\r\n", SubjectLine, 0},
        {"SUBJECT:hello\n", SubjectLine, 0},
        {"sUbJeCt:\n", SubjectLine, 0},
        {"Subject : hello\n", OtherLine, 16},  // a blank before the colon
        {"From someone@example.com Mon Jan  1 00:00:00 2001\n", SeparatorLine, 0},
        {"from x\n", SeparatorLine, 0},
        {"From \xff\x1b$B\n", SeparatorLine, 0},
        {"From:x@y\n", FromLine, 0},
        {"FROM: x@y\n", FromLine, 0},
        {"From\n", OtherLine, 5},
        {"Fro\n", OtherLine, 4},
        {"Content-Length: 12\n", ContentLengthLine, 0},
        {"CONTENT-LENGTH:\n", ContentLengthLine, 0},  // exactly the 15 bytes of the name
        {"Content-Length : 12\n", OtherLine, 20},
        {"Content-Type: text/plain; charset=us-ascii\n", OtherLine, 43},
        {"Date: Mon, 1 Jan 2001\r\n", DateLine, 0},
        {"date:\r\n", DateLine, 0},
        {"Received: from a by b; Mon, 1 Jan 2001 00:00:00 +0000\r\nX", OtherLine, 55},
        {"\r\n", BlankLine, 2},
        {"\n", BlankLine, 1},
        {"\r", BlankLine, 1},
        {"\rFrom x", BlankLine, 1},  // a lone CR: the text begins the next line
        {"\n\r", BlankLine, 1},      // an LF never pairs with a following CR
        {"\n\n", BlankLine, 1},
        {"   \n", OtherLine, 4},     // blanks only: not a blank line
        {"\t\n", OtherLine, 2},
        {"Date: Mon", EndOfInput, 9},  // a short last line without a line end
        {"x", EndOfInput, 1},
        {"", EndOfInput, 0},
        {"Date: Mon, 1 Jan 2001", DateLine, 0},  // long enough to be classified
        {"Received: from a by b", EndOfInput, 21},
        {"Subj\rect:\n", OtherLine, 5},   // the CR ends the line
        {"Subj\r\nect:\n", OtherLine, 6},
        {B("Subject\0: x\n", 12), OtherLine, 12},  // a NUL ends the comparison
        {B("\0Subject:\n", 10), OtherLine, 10},
        {"subject:\xe9t\xe9\n", SubjectLine, 0},
        {"Date:" + std::string(40, 'x') + "\n", DateLine, 0},
        {std::string(5000, 'q') + "\nnext", OtherLine, 5001},  // long lines are passed over whole
        {"content-length:" + std::string(5000, '9') + "\n", ContentLengthLine, 0},
    };
    return cases;
}

TEST(ClassifyLine, LineBeginningsAndWhereTheReaderStays) {
    for (const HostSetting &setting : AllSettings()) {
        for (const ClassifyCase &c : ClassifyCases()) {
            SCOPED_TRACE(std::string(setting.name) + ": " + Show(c.input));
            TestReader r(c.input, setting);
            EXPECT_EQ(ClassifyLine(r.sb), c.expected);
            EXPECT_EQ(r.Tell(), c.offsetAfter);
        }
    }
}

// Walks a text line by line; recognised lines are passed over afterwards.
std::string ClassifyAll(TestReader &r) {
    std::string trace;
    for (int guard = 0; guard < 100; ++guard) {
        uint16_t cls = ClassifyLine(r.sb);
        if (cls >= SubjectLine && cls <= DateLine) SkipRestOfLine(r.sb);
        trace += std::to_string(cls) + "@" + std::to_string(r.Tell()) + " ";
        if (cls == EndOfInput) break;
    }
    return trace;
}

TEST(ClassifyLine, EveryKindOfLineEndSeparatesLines) {
    const std::string input = "A\rB\nC\r\nD\n\r\r\nSubject: s\r\rDate: 1\n\n\r\nEnd";
    const std::string expected = "0@2 0@4 0@7 0@9 2@10 2@12 28675@23 2@24 28679@32 2@33 2@35 " +
                                 std::to_string(EndOfInput) + "@38 ";
    for (const HostSetting &setting : AllSettings()) {
        SCOPED_TRACE(setting.name);
        TestReader r(input, setting);
        EXPECT_EQ(ClassifyAll(r), expected);
    }
}

// ---- SkipRestOfLine ---------------------------------------------------------

TEST(SkipRestOfLine, ConsumesExactlyOneLineEnd) {
    struct Case {
        std::string input;
        uint16_t expected;
        int64_t offsetAfter;
    } cases[] = {
        {"abc\nX", 0, 4},      {"abc\r\nX", 0, 5},   {"abc\rX", 0, 4},   {"abc\n\rX", 0, 4},
        {"abc\r", 0, 4},       {"\n", 0, 1},         {"\r\n", 0, 2},     {"abc", EndOfInput, 3},
        {"", EndOfInput, 0},   {B("a\0b\n", 4), 0, 4},
    };
    for (const HostSetting &setting : AllSettings()) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(setting.name) + ": " + Show(c.input));
            TestReader r(c.input, setting);
            EXPECT_EQ(SkipRestOfLine(r.sb), c.expected);
            EXPECT_EQ(r.Tell(), c.offsetAfter);
        }
    }
}

// ---- ReadContentLength -------------------------------------------------------

TEST(ReadContentLength, DecimalValueWithWrappingArithmetic) {
    struct Case {
        std::string input;
        uint32_t expected;
        int64_t offsetAfter;
    } cases[] = {
        {"Content-Length: 1234\nX", 1234, 21},
        {"content-length:1234\r\nX", 1234, 21},
        {"Content-Length:    7\rX", 7, 21},
        {"Content-Length: 42abc\nX", 42, 22},
        {"Content-Length: 4294967295\n", 4294967295u, 27},
        {"Content-Length: 4294967296\n", 0, 27},
        {"Content-Length: 4294967297\n", 1, 27},
        {"Content-Length: 99999999999999999999\n", 1661992959u, 37},
        {"Content-Length: \nX", 0, 17},
        {"Content-Length: x12\nX", 0, 20},
        {"Content-Length:\t12\nX", 0, 19},  // a tab is not passed over
        {"Content-Length: -5\n", 0, 19},
        {"Content-Length: 0012\n", 12, 21},
        {"Content-Length: 12", 12, 18},     // the input ends after the digits
        {"Content-Length: ", 0, 16},
    };
    for (const HostSetting &setting : AllSettings()) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(setting.name) + ": " + Show(c.input));
            TestReader r(c.input, setting);
            EXPECT_EQ(ReadContentLength(r.sb), c.expected);
            EXPECT_EQ(r.Tell(), c.offsetAfter);
        }
    }
}

// ---- ReadUnfoldedLine --------------------------------------------------------

struct UnfoldCase {
    std::string input;
    uint32_t capacity;
    uint16_t answer;
    uint32_t length;
    std::string text;     // what is stored (kLineRead and kLineCutByEnd)
    int64_t offsetAfter;  // 0 for answer 1: back at the line's start
};

constexpr uint32_t kRoomy = 4096;

const std::vector<UnfoldCase> &UnfoldCases() {
    static const std::vector<UnfoldCase> cases = {
        {"Subject: hello\r\nX", kRoomy, 0, 14, "Subject: hello", 16},
        {"Subject: a\r\n  word\r\nX", kRoomy, 0, 15, "Subject: a word", 20},
        {"Subject: a  \t\r\n \t word\r\nX", kRoomy, 0, 15, "Subject: a word", 24},  // blanks collapse
        {"Subject: a\n\tb\r  c\r\nX", kRoomy, 0, 14, "Subject: a b c", 19},
        {"Subject:   a  \r\nX", kRoomy, 0, 14, "Subject:   a  ", 16},  // no joint: nothing trimmed
        // Encoded words meeting at a fold are joined without a space ...
        {"Subject: =?utf-8?q?a?=\r\n =?utf-8?q?b?=\r\nX", kRoomy, 0, 35,
         "Subject: =?utf-8?q?a?==?utf-8?q?b?=", 40},
        // ... unless a blank follows the first "?=" ...
        {"Subject: =?utf-8?q?a?= \r\n =?utf-8?q?b?=\r\nX", kRoomy, 0, 36,
         "Subject: =?utf-8?q?a?= =?utf-8?q?b?=", 41},
        // ... or an "=" without "?" comes first.
        {"Subject: 1=2 =?utf-8?q?a?=\r\n =?utf-8?q?b?=\r\nX", kRoomy, 0, 40,
         "Subject: 1=2 =?utf-8?q?a?= =?utf-8?q?b?=", 44},
        {"Subject: a\r\n   \r\nX", kRoomy, 0, 11, "Subject: a ", 17},  // blank-only continuation
        {"Subject: a\r\n \r\n\tb\r\nX", kRoomy, 0, 12, "Subject: a b", 19},
        {"Subject: a\r\n\r\n b\r\n", kRoomy, 0, 10, "Subject: a", 12},  // a blank line ends the header
        {"Subject: a\n\r b\n", kRoomy, 0, 10, "Subject: a", 11},       // LF then CR: no fold
        {"Subject: a\r b\rX", kRoomy, 0, 12, "Subject: a b", 14},
        {"\r\n continued", kRoomy, 0, 0, "", 2},  // an empty line is never continued
        {"\n", kRoomy, 0, 0, "", 1},
        {"", kRoomy, kLineCutByEnd, 0, "", 0},
        {"Subject: cut", kRoomy, kLineCutByEnd, 12, "Subject: cut", 12},
        {"Subject: cut\r\n ", kRoomy, kLineCutByEnd, 13, "Subject: cut ", 15},
        {"Subject: cut\r\n", kRoomy, 0, 12, "Subject: cut", 14},
        {"Subject: cut\r", kRoomy, 0, 12, "Subject: cut", 13},  // a bare CR, then the end: a whole line
        {B("Subject: \0\xff\x1b$B!\"\x1b(B\r\nX", 22), kRoomy, 0, 19, B("Subject: \0\xff\x1b$B!\"\x1b(B", 19), 21},
        // Capacities at the edge.
        {"Subject: a\r\nX", 10, 0, 10, "Subject: a", 12},  // exactly the line's length
        {"Subject: a\r\n b\r\nX", 12, 0, 12, "Subject: a b", 16},
        {"Subject: a\r\n b\r\nX", 10, 1, 12, "", 0},  // no room for the joining space
        {"Subject: a\r\n b\r\nX", 11, 1, 12, "", 0},
        {"Subject: a  \r\n b\r\nX", 10, 1, 14, "", 0},  // overflowed: blanks are counted, not trimmed
        {"Subject: a  \r\n b\r\nX", 12, 0, 12, "Subject: a b", 18},
        {"Subject: cut", 5, 1, 12, "", 0},  // too small wins over the end of the input
        {"Subject: cut", 0, 1, 12, "", 0},
        {"Subject: =?utf-8?q?a?=\r\n =?utf-8?q?b?=\r\nX", 22, 1, 35, "", 0},
        {"Subject: =?utf-8?q?a?=\r\n =?utf-8?q?b?=\r\nX", 10, 1, 35, "", 0},
        // The stored prefix ends like an encoded word but the whole line
        // does not: the joint still needs its space.
        {"Subject: =?a?b?= x\r\n y\r\nX", 16, 1, 20, "", 0},
        {"Subject: =?a?b?= x\r\n y\r\nX", 20, 0, 20, "Subject: =?a?b?= x y", 24},
        // The stored prefix does not end like one but the whole line does.
        {"Subject: =?a?b?c?=\r\n =?a?b?d?=\r\nX", 12, 1, 27, "", 0},
        {"Subject: =?a?b?c?=\r\n =?a?b?d?=\r\nX", 27, 0, 27, "Subject: =?a?b?c?==?a?b?d?=", 32},

        // Fold shapes after an encoded word: only a continuation that
        // begins with another one, "=?" after its blanks, joins tight.
        {"From: =?UTF-8?B?6Yi05pyoIOiKseWtkA==?=\r\n <hanako@example.jp>\r\nX", kRoomy, 0, 58,
         "From: =?UTF-8?B?6Yi05pyoIOiKseWtkA==?= <hanako@example.jp>", 62},
        {"Subject: =?utf-8?q?lunes?=\r\n (v2)\r\nX", kRoomy, 0, 31, "Subject: =?utf-8?q?lunes?= (v2)", 35},
        {"Subject: =?a?q?x?=\r\n  \t  =?a?q?y?=\r\nX", kRoomy, 0, 27, "Subject: =?a?q?x?==?a?q?y?=", 36},
        {"Subject: =?a?q?x?=\r\n\t=?a?q?y?=\r\nX", kRoomy, 0, 27, "Subject: =?a?q?x?==?a?q?y?=", 32},
        {"Subject: =?a?q?x?=\r\n\tword\r\nX", kRoomy, 0, 23, "Subject: =?a?q?x?= word", 27},
        {"Subject: =?a?q?x?=\r\n =x\r\nX", kRoomy, 0, 21, "Subject: =?a?q?x?= =x", 25},
        {"Subject: =?a?q?x?=\r\n ?=\r\nX", kRoomy, 0, 21, "Subject: =?a?q?x?= ?=", 25},
        {"Subject: =?a?q?x?=\r\n =\r\n ?b\r\nX", kRoomy, 0, 23, "Subject: =?a?q?x?= = ?b", 29},  // "=" ends its line
        {"Subject: =?a?q?x?=\r =?a?q?y?=\r (z)\rX", kRoomy, 0, 31, "Subject: =?a?q?x?==?a?q?y?= (z)", 35},
        {"Subject: =?a?q?x?=\n =", kRoomy, kLineCutByEnd, 20, "Subject: =?a?q?x?= =", 21},  // "=" then the end
        {"Subject: =?a?q?x?=\n =?", kRoomy, kLineCutByEnd, 20, "Subject: =?a?q?x?==?", 22},
        {"Subject: plain\r\n =?a?q?y?=\r\nX", kRoomy, 0, 24, "Subject: plain =?a?q?y?=", 28},
        {"Subject: =?a?q?x?=\r\n \r\n =?a?q?y?=\r\nX", kRoomy, 0, 28, "Subject: =?a?q?x?= =?a?q?y?=", 35},
        // An encoded word ending exactly at the capacity.
        {"Subject: =?a?q?x?=\r\n =?a?q?y?=\r\nX", 18, 1, 27, "", 0},
        {"Subject: =?a?q?x?=\r\n (v2)\r\nX", 18, 1, 23, "", 0},
        {"Subject: =?a?q?x?=\r\n =?a?q?y?=\r\nX", 27, 0, 27, "Subject: =?a?q?x?==?a?q?y?=", 32},
        {"Subject: =?a?q?x?=\r\n (v2)\r\nX", 23, 0, 23, "Subject: =?a?q?x?= (v2)", 27},
        {"Subject: =?a?q?x?=\r\n =x\r\nX", 18, 1, 21, "", 0},
    };
    return cases;
}

TEST(ReadUnfoldedLine, FoldingCapacitiesAndTheEndOfInput) {
    for (const HostSetting &setting : AllSettings()) {
        for (const UnfoldCase &c : UnfoldCases()) {
            SCOPED_TRACE(std::string(setting.name) + ": " + Show(c.input) + " capacity " + std::to_string(c.capacity));
            TestReader r(c.input, setting);
            std::vector<uint8_t> memory(c.capacity + 1, 0xEE);
            uint32_t length = 0xDEADBEEF;
            uint16_t answer = ReadUnfoldedLine(r.sb, c.capacity ? memory.data() : nullptr, c.capacity, &length);
            EXPECT_EQ(answer, c.answer);
            EXPECT_EQ(length, c.length);
            EXPECT_EQ(r.Tell(), c.offsetAfter);
            if (answer != 1) {
                EXPECT_EQ(std::string(memory.begin(), memory.begin() + length), c.text);
            }
            EXPECT_EQ(memory[c.capacity], 0xEE) << "written past the capacity";
        }
    }
}

TEST(ReadUnfoldedLine, CapacityOfTheSubjectLineThenSecondReadWithReportedLength) {
    const std::string input = "Subject: first part\r\n second part\r\nDate: x\r\n";
    const uint32_t subjectLength = 19;
    for (const HostSetting &setting : AllSettings()) {
        SCOPED_TRACE(setting.name);
        TestReader r(input, setting);
        std::vector<uint8_t> memory(subjectLength);
        uint32_t length = 0;
        ASSERT_EQ(ReadUnfoldedLine(r.sb, memory.data(), subjectLength, &length), 1);
        EXPECT_EQ(r.Tell(), 0);
        memory.resize(length);
        uint32_t second = 0;
        ASSERT_EQ(ReadUnfoldedLine(r.sb, memory.data(), length, &second), 0);
        EXPECT_EQ(second, length);
        EXPECT_EQ(std::string(memory.begin(), memory.end()), "Subject: first part second part");
        EXPECT_EQ(ClassifyLine(r.sb), DateLine);
    }
}

// For every capacity from 0 to beyond the line, the first read either
// stores the whole logical line or reports a length with which a second
// read does; no read writes past its capacity.
TEST(ReadUnfoldedLine, ReportedLengthAlwaysSuffices) {
    const std::vector<std::string> lines = {
        "Subject: =?a?b?= x\r\n y",
        "Subject: =?a?b?c?=\r\n =?a?b?d?=\r\n\t=?a?b?e?= tail",
        "Subject: x=?a?b?c?=\r\n =?a?b?d?=",
        "Subject: trailing   \r\n  \t \r\n more\t \r\n =?u?q?x?=\r\n =?u?q?y?=  ",
        "   \r\n =?=\r\n x",
        "=?\r\n =\r\n ?\r\n =\r\n x",
        "Subject: =?a?b?= \r\n =?a?b?c?=\r\n \r\n =?a?b?d?=",
        "Subject: a=?b?=\r\n \r\n=?x?=",
        "\t\r\n \r\n \r\n =?x?=\r\n =?x?=",
        "From a@b Mon Jan  1 00:00:00 2001\r\n =?iso-2022-jp?B?GyRCJEgbKEI=?=\r\n =?iso-2022-jp?B?GyRCJEgbKEI=?=",
        "From: =?UTF-8?B?6Yi05pyoIOiKseWtkA==?=\r\n <hanako@example.jp>",
        "Subject: =?a?q?x?=\r\n =x\r\n\t=?b?q?y?=\r\n (v2)\r\n =?c?q?z?=\r\n =",
        "Subject: =?a?q?x?=  \r\n =?b?q?y?=\r\n   =?\r\n ?=",
    };
    for (const HostSetting &setting : {AllSettings()[0], AllSettings()[3], AllSettings()[8]}) {
        for (const std::string &body : lines) {
            for (const std::string &ending : {std::string("\r\nNext: line\r\n"), std::string()}) {
                const std::string input = body + ending;
                std::vector<uint8_t> whole(kRoomy);
                uint32_t wholeLength = 0;
                uint16_t wholeAnswer;
                int64_t wholeEnd;
                {
                    TestReader r(input, setting);
                    wholeAnswer = ReadUnfoldedLine(r.sb, whole.data(), kRoomy, &wholeLength);
                    wholeEnd = r.Tell();
                }
                ASSERT_NE(wholeAnswer, 1);
                const std::string expected(whole.begin(), whole.begin() + wholeLength);
                for (uint32_t capacity = 0; capacity <= wholeLength + 3; ++capacity) {
                    SCOPED_TRACE(std::string(setting.name) + ": " + Show(input) + " capacity " +
                                 std::to_string(capacity));
                    TestReader r(input, setting);
                    std::vector<uint8_t> memory(capacity + 8, 0xEE);
                    uint32_t length = 0;
                    uint16_t answer = ReadUnfoldedLine(r.sb, memory.data(), capacity, &length);
                    for (uint32_t i = capacity; i < memory.size(); ++i) ASSERT_EQ(memory[i], 0xEE);
                    if (answer == 1) {
                        EXPECT_GT(length, capacity);
                        EXPECT_GE(length, wholeLength);
                        EXPECT_EQ(r.Tell(), 0);
                        memory.assign(length + 8, 0xEE);
                        answer = ReadUnfoldedLine(r.sb, memory.data(), length, &length);
                        for (size_t i = memory.size() - 8; i < memory.size(); ++i) ASSERT_EQ(memory[i], 0xEE);
                    }
                    EXPECT_EQ(answer, wholeAnswer);
                    ASSERT_EQ(length, wholeLength);
                    EXPECT_EQ(std::string(memory.begin(), memory.begin() + length), expected);
                    EXPECT_EQ(r.Tell(), wholeEnd);
                }
            }
        }
    }
}

// Where nothing is trimmed after the text overflows, the reported length is
// exactly the length of the logical line: the buffer grows no more than needed.
TEST(ReadUnfoldedLine, ReportedLengthIsExactWithoutTrailingBlanks) {
    const std::string line =
        "Subject: =?utf-8?B?44GT44KT44Gr44Gh44Gv?=\r\n =?utf-8?B?5LiW55WM?=\r\n =?utf-8?B?77yB?=\r\n tail";
    TestReader whole(line + "\r\n");
    std::vector<uint8_t> memory(kRoomy);
    uint32_t expected = 0;
    ASSERT_EQ(ReadUnfoldedLine(whole.sb, memory.data(), kRoomy, &expected), 0);
    for (uint32_t capacity = 0; capacity < expected; ++capacity) {
        TestReader r(line + "\r\n");
        std::vector<uint8_t> small(capacity + 1);
        uint32_t length = 0;
        EXPECT_EQ(ReadUnfoldedLine(r.sb, small.data(), capacity, &length), 1) << capacity;
        EXPECT_EQ(length, expected) << capacity;
    }
}

// A read that keeps a prefix stores the first capacity bytes of exactly the
// line a roomy read gives, passes over the rest and never asks for more room.
TEST(ReadUnfoldedLine, KeptPrefixIsThePrefixOfTheWholeLine) {
    const std::vector<std::string> lines = {
        "Subject: a   \t\r\n   b  \r\n\t c",
        "Subject: =?a?q?x?=\r\n =?b?q?y?=\r\n (v2)\r\n =?c?q?z?=",
        "Subject:" + std::string(40, ' ') + "\r\n x" + std::string(30, '\t') + "\r\n  y",
        "From a@b Mon Jan  1 00:00:00 2001 tail  \r\n  more",
        "   \r\n \r\n =?=\r\n x",
    };
    for (const HostSetting &setting : {AllSettings()[0], AllSettings()[1], AllSettings()[8]}) {
        for (const std::string &body : lines) {
            for (const std::string &ending : {std::string("\r\nNext: line\r\n"), std::string()}) {
                const std::string input = body + ending;
                std::vector<uint8_t> whole(kRoomy);
                uint32_t wholeLength = 0;
                uint16_t wholeAnswer;
                int64_t wholeEnd;
                {
                    TestReader r(input, setting);
                    wholeAnswer = ReadUnfoldedLine(r.sb, whole.data(), kRoomy, &wholeLength);
                    wholeEnd = r.Tell();
                }
                for (uint32_t capacity = 0; capacity <= wholeLength + 2; ++capacity) {
                    SCOPED_TRACE(std::string(setting.name) + ": " + Show(input) + " capacity " +
                                 std::to_string(capacity));
                    TestReader r(input, setting);
                    std::vector<uint8_t> memory(capacity + 8, 0xEE);
                    uint32_t length = 0;
                    UnfoldOptions keep;
                    keep.keepPrefix = true;
                    EXPECT_EQ(ReadUnfoldedLine(r.sb, memory.data(), capacity, &length, keep), wholeAnswer);
                    for (uint32_t i = capacity; i < memory.size(); ++i) ASSERT_EQ(memory[i], 0xEE);
                    uint32_t kept = wholeLength < capacity ? wholeLength : capacity;
                    ASSERT_EQ(length, kept);
                    EXPECT_EQ(std::string(memory.begin(), memory.begin() + kept),
                              std::string(whole.begin(), whole.begin() + kept));
                    EXPECT_EQ(r.Tell(), wholeEnd);
                }
            }
        }
    }
}

// The cost of a logical line follows its length, however it is folded and
// whether or not it fits: the work counted (bytes taken from the reader and
// stored bytes looked at again) and the host's reads at n and 4n folds.
TEST(ReadUnfoldedLine, CostGrowsLinearlyWithTheFolds) {
    struct Shape {
        const char *name;
        std::string head, fold;
    } shapes[] = {
        {"short folds", "Subject: a", "\r\n b"},
        {"encoded words", "Subject: =?utf-8?q?a?=", "\r\n =?utf-8?q?b?="},
        {"encoded word then text", "Subject: =?utf-8?q?a?=", "\r\n\t(v2) =?utf-8?q?b?="},
        {"trailing blanks", "Subject: a", "   \r\n \t b"},
        {"separator line", "From a@b Mon Jan  1 00:00:00 2001", "\r\n x"},
    };
    for (const Shape &shape : shapes) {
        for (uint32_t capacity : {uint32_t{64}, uint32_t{1u << 22}}) {
            SCOPED_TRACE(std::string(shape.name) + " capacity " + std::to_string(capacity));
            uint64_t work[2] = {0, 0};
            long reads[2] = {0, 0};
            const int folds[2] = {20000, 80000};
            for (int k = 0; k < 2; ++k) {
                std::string input = shape.head;
                for (int i = 0; i < folds[k]; ++i) input += shape.fold;
                input += "\r\nNext: x\r\n";
                TestReader r(input, {"read4k", 4096, false});
                std::vector<uint8_t> memory(capacity);
                uint32_t length = 0;
                UnfoldOptions counted;
                counted.work = &work[k];
                uint16_t answer = ReadUnfoldedLine(r.sb, memory.data(), capacity, &length, counted);
                EXPECT_EQ(answer, capacity == 64 ? 1 : 0);
                reads[k] = r.host.Count("read");
                EXPECT_LE(work[k], 2 * input.size());
            }
            EXPECT_LE(work[1], 4 * work[0] + 4 * 64);
            EXPECT_GE(work[1], 3 * work[0]);
            EXPECT_LE(reads[1], 4 * reads[0] + 4);
        }
    }
}

// The joint decision is made from what the reader kept as the bytes went
// by, never by looking back over the stored text: a host read that
// overwrites the start of the stored text between folds does not change
// how the folds join.  (Rescanning the stored text for its first "=" at
// every fold is what made a line of a million folds take minutes.)
struct ClobberingRead {
    int32_t(MBOX_CALL *original)(HostIO *, void *, uint32_t, uint32_t *) = nullptr;
    uint8_t *memory = nullptr;
    size_t bytes = 0;
};
ClobberingRead g_clobber;

int32_t MBOX_CALL ReadThenClobber(HostIO *io, void *buffer, uint32_t size, uint32_t *count) {
    int32_t result = g_clobber.original(io, buffer, size, count);
    if (g_clobber.memory != nullptr) std::memset(g_clobber.memory, 'x', g_clobber.bytes);
    return result;
}

TEST(ReadUnfoldedLine, JointDecisionNeverLooksBackAtTheStoredText) {
    std::string input = "Subject: =?utf-8?q?a?=";
    std::string expected = input;
    for (int i = 0; i < 50; ++i) {
        input += "\r\n =?utf-8?q?b?=";
        expected += "=?utf-8?q?b?=";
    }
    input += "\r\n (v2)\r\nX";
    expected += " (v2)";
    TestReader r(input, {"read3", 3, false});
    std::vector<uint8_t> memory(kRoomy);
    g_clobber.original = r.host.io.read;
    g_clobber.memory = memory.data();
    g_clobber.bytes = 12;  // "Subject: =?" and one more: no "=" left there
    r.host.io.read = ReadThenClobber;
    uint32_t length = 0;
    uint16_t answer = ReadUnfoldedLine(r.sb, memory.data(), kRoomy, &length);
    g_clobber = ClobberingRead{};
    EXPECT_EQ(answer, 0);
    ASSERT_EQ(length, expected.size());
    EXPECT_EQ(std::string(memory.begin() + 12, memory.begin() + length), expected.substr(12));
}

TEST(ReadUnfoldedLine, VeryLongLogicalLineIsMeasuredNotStored) {
    std::string input = "Subject: " + std::string(100000, 'a');
    for (int i = 0; i < 50; ++i) input += "\r\n " + std::string(1000, 'b');
    input += "\r\nX";
    TestReader r(input, {"read7", 7, false});
    uint8_t memory[256 + 1];
    memory[256] = 0xEE;
    uint32_t length = 0;
    EXPECT_EQ(ReadUnfoldedLine(r.sb, memory, 256, &length), 1);
    EXPECT_EQ(length, 9u + 100000 + 50 * 1001);
    EXPECT_EQ(memory[256], 0xEE);
    EXPECT_EQ(r.Tell(), 0);
}

}  // namespace
