// What a copy writes: un-quoting, line ends, where a message stops, the
// last line, long lines.  Every mailbox is listed first, then copied
// through VwDoSpecial with the test host's writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract_support.h"
#include "core/proc.h"
#include "test_host.h"

namespace {

using extracttest::EntryOf;
using extracttest::Listed;

const std::string kSeparator = "From alice@example.org Mon Jan  1 10:00:00 2024\n";
const std::string kHeader = "Subject: quoting\n\n";
const std::string kNext = "From bob@example.org Tue Jan  2 10:00:00 2024\n";

int64_t Size(const std::string &s) { return static_cast<int64_t>(s.size()); }

// The scan found one message from after the first line to the end.
void ExpectOneWholeMessage(const testhost::Session &s, const std::string &first, const std::string &mailbox) {
    ASSERT_EQ(s.proc->messageCount, 1u);
    EXPECT_EQ(EntryOf(s, 0).start, Size(first));
    EXPECT_EQ(EntryOf(s, 0).end, Size(mailbox));
}

// ---- un-quoting ------------------------------------------------------------

struct QuoteCase {
    const char *name;
    std::string line;      // one body line as it stands in the mailbox
    std::string expected;  // as the writer must receive it
};

std::ostream &operator<<(std::ostream &os, const QuoteCase &c) { return os << c.name; }

class Quoting : public ::testing::TestWithParam<QuoteCase> {};

// The quoted line sits between other lines; both modes must agree.
TEST_P(Quoting, DropsOneQuoteBeforeFromOnly) {
    const QuoteCase &c = GetParam();
    const std::string body = kHeader + c.line + "after\n";
    const std::string mailbox = kSeparator + body;
    const std::string expected = kHeader + c.expected + "after\n";
    auto s = Listed(mailbox);
    ASSERT_TRUE(s);
    ExpectOneWholeMessage(*s, kSeparator, mailbox);

    auto byNumber = s->ExtractMessage(0);
    EXPECT_EQ(byNumber.result, 0);
    EXPECT_EQ(byNumber.bytes, expected);
    auto byOffset = s->ExtractOffset(Size(kSeparator));
    EXPECT_EQ(byOffset.result, 0);
    EXPECT_EQ(byOffset.bytes, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Quoting,
    ::testing::Values(
        QuoteCase{"one", ">From bob@example.org lives here\n", "From bob@example.org lives here\n"},
        QuoteCase{"two", ">>From bob\n", ">From bob\n"},
        QuoteCase{"many", ">>>>From x\n", ">>>From x\n"},
        // Writers quote "From " with a capital F and nothing else: every
        // other spelling after ">" is the sender's own text.
        QuoteCase{"lower", ">from what I recall\n", ">from what I recall\n"},
        QuoteCase{"upper", ">FROM CAPS\n", ">FROM CAPS\n"},
        QuoteCase{"mixed", ">fRoM x\n", ">fRoM x\n"},
        QuoteCase{"smallR", ">FRom x\n", ">FRom x\n"},
        QuoteCase{"lowerTwo", ">>from x\n", ">>from x\n"},
        QuoteCase{"lowerAddress", ">from a@b Mon Jan  1 10:00:00 2024\n", ">from a@b Mon Jan  1 10:00:00 2024\n"},
        QuoteCase{"wordThenLineEnd", ">From \n", "From \n"},
        QuoteCase{"crlf", ">From x\r\n", "From x\r\n"},
        QuoteCase{"bareCr", ">From x\r", "From x\r"},
        QuoteCase{"blankBeforeWord", "> From x\n", "> From x\n"},
        QuoteCase{"noBlankAfterWord", ">From\n", ">From\n"},
        QuoteCase{"tabAfterWord", ">From\tx\n", ">From\tx\n"},
        QuoteCase{"lineEndsInWord", ">Fro\n", ">Fro\n"},
        QuoteCase{"otherWord", ">Frog x\n", ">Frog x\n"},
        QuoteCase{"replyQuote", "> quoted reply\n", "> quoted reply\n"},
        QuoteCase{"quoteAlone", ">\n", ">\n"},
        QuoteCase{"quotesAlone", ">>>\n", ">>>\n"},
        QuoteCase{"notAtLineStart", "a >From x\n", "a >From x\n"},
        QuoteCase{"unquotedFrom", "From x\n", "From x\n"}),
    [](const ::testing::TestParamInfo<QuoteCase> &info) { return std::string(info.param.name); });

// The probe looks past the run of ">" to the end of the input.
TEST(QuotingAtTheEnd, LastLineWithoutLineEnd) {
    struct Case {
        std::string tail, expected;
    } cases[] = {{">From x", "From x"}, {">>From", ">>From"}, {">F", ">F"}, {">", ">"}, {">>", ">>"}};
    for (const Case &c : cases) {
        const std::string mailbox = kSeparator + kHeader + c.tail;
        auto s = Listed(mailbox);
        ASSERT_TRUE(s);
        ExpectOneWholeMessage(*s, kSeparator, mailbox);
        EXPECT_EQ(s->ExtractMessage(0).bytes, kHeader + c.expected) << c.tail;
        EXPECT_EQ(s->ExtractOffset(Size(kSeparator)).bytes, kHeader + c.expected) << c.tail;
    }
}

// ---- long lines --------------------------------------------------------------

// lineBuf starts with 256 bytes; a line and its zero byte must fit, so a
// 256-byte line already needs 257.  The growth re-reads the line from the
// same place, after the dropped ">".
TEST(LongLines, GrowLineBufferAndRereadFromTheSamePlace) {
    struct Case {
        std::string line, expected;
        uint32_t capacityAfter;
    };
    const std::string x600(600, 'x');
    const std::vector<Case> cases = {
        {std::string(254, 'a') + "\n", std::string(254, 'a') + "\n", 256},
        {std::string(255, 'a') + "\n", std::string(255, 'a') + "\n", 257},
        {std::string(256, 'a') + "\n", std::string(256, 'a') + "\n", 258},
        {">From " + x600 + "\n", "From " + x600 + "\n", 607},
        {">>From " + x600 + "\r\n", ">From " + x600 + "\r\n", 609},
        {std::string(300, '>') + "From x\n", std::string(299, '>') + "From x\n", 307},
        {"> " + x600 + "\n", "> " + x600 + "\n", 604},
    };
    for (const Case &c : cases) {
        const std::string mailbox = kSeparator + kHeader + c.line + "short\n";
        auto s = Listed(mailbox);
        ASSERT_TRUE(s);
        ExpectOneWholeMessage(*s, kSeparator, mailbox);
        auto got = s->ExtractMessage(0);
        EXPECT_EQ(got.result, 0) << c.line.size();
        EXPECT_EQ(got.bytes, kHeader + c.expected + "short\n") << c.line.size();
        EXPECT_EQ(s->proc->lineBuf.capacity, c.capacityAfter) << c.line.size();
        // It keeps the last line read, with a zero byte behind it.
        const MBOXBuffer &buf = s->proc->lineBuf;
        ASSERT_LT(buf.length, buf.capacity);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(buf.data), buf.length), "short\n");
        EXPECT_EQ(buf.data[buf.length], 0);
        // By offset the grown buffer is used as it is.
        EXPECT_EQ(s->ExtractOffset(Size(kSeparator)).bytes, kHeader + c.expected + "short\n");
    }
}

// The same long line, read through a host that delivers a few bytes at a
// time, so that the line and the ">" probe straddle refills.
TEST(LongLines, AcrossShortHostReads) {
    const std::string line = ">From " + std::string(3000, 'y') + "\n";
    const std::string mailbox = kSeparator + kHeader + line + ">>From z\n";
    for (uint32_t limit : {1u, 3u, 7u}) {
        testhost::Session s(mailbox);
        s.host.readLimit = limit;
        ASSERT_TRUE(s.List());
        ExpectOneWholeMessage(s, kSeparator, mailbox);
        EXPECT_EQ(s.ExtractMessage(0).bytes, kHeader + line.substr(1) + ">From z\n") << limit;
    }
}

// ---- line ends -----------------------------------------------------------------

// Bytes reach the writer as they stand: CR LF, bare CR, mixed, and every
// byte value in between.
TEST(LineEnds, CopiedExactly) {
    std::string binary;
    for (int b = 0; b < 256; ++b)
        if (b != '\r' && b != '\n') binary.push_back(static_cast<char>(b));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"From a@b Mon Jan  1 10:00:00 2024\r\n", "Subject: x\r\n\r\nline one\r\n\r\n\r\nline two\r\n"},
        {"From a@b Mon Jan  1 10:00:00 2024\r", "Subject: x\r\rline one\r\r\rline two\r"},
        {"From a@b Mon Jan  1 10:00:00 2024\n", "Subject: x\n\r\n\rmixed\r\n\n\r\rend"},
        {"From a@b Mon Jan  1 10:00:00 2024\n", "Subject: x\n\n" + binary + "\n"},
    };
    for (const auto &c : cases) {
        const std::string mailbox = c.first + c.second;
        auto s = Listed(mailbox);
        ASSERT_TRUE(s);
        ExpectOneWholeMessage(*s, c.first, mailbox);
        EXPECT_EQ(s->ExtractMessage(0).bytes, c.second);
        EXPECT_EQ(s->ExtractOffset(Size(c.first)).bytes, c.second);
    }
}

// The writer receives one call per line, each with its own line end.
TEST(LineEnds, OneWritePerLine) {
    const std::string body = "a\r\nb\rc\nd";
    const std::string mailbox = kSeparator + body;
    auto s = Listed(mailbox);
    ASSERT_TRUE(s);
    ExpectOneWholeMessage(*s, kSeparator, mailbox);
    auto got = s->ExtractMessage(0, [](uint32_t) { return 0u; });
    EXPECT_EQ(got.bytes, body);
    // a\r\n, b\r, c\n, d: four lines, so four progress reports.
    EXPECT_EQ(got.percents.size(), 4u);
}

// ---- where a copy by offset stops ------------------------------------------------

struct StopCase {
    const char *name;
    bool fromDash;
    std::string body;      // after the first separator line, up to the end of the mailbox
    std::string expected;  // written by offset from the start of body
};

std::ostream &operator<<(std::ostream &os, const StopCase &c) { return os << c.name; }

class OffsetStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(OffsetStop, StopsWhereTheSeparatorRuleSays) {
    const StopCase &c = GetParam();
    const std::string first = c.fromDash ? "From - Mon Jan  1 10:00:00 2024\n" : kSeparator;
    const std::string mailbox = first + c.body;
    auto s = Listed(mailbox);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->proc->fromDashStyle != 0, c.fromDash);
    ASSERT_EQ(EntryOf(*s, 0).start, Size(first));
    auto got = s->ExtractOffset(Size(first));
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.bytes, c.expected);
    // The model agrees with the table.
    EXPECT_EQ(extracttest::ExpectedByOffset(mailbox, Size(first), c.fromDash), c.expected);
}

const std::string kNextDash = "From - Tue Jan  2 10:00:00 2024\n";

INSTANTIATE_TEST_SUITE_P(
    Bodies, OffsetStop,
    ::testing::Values(
        StopCase{"blankBeforeSeparatorNotWritten", false, std::string("S: 1\n\nbody\n\n") + kNext + "S: 2\n",
                 "S: 1\n\nbody\n"},
        StopCase{"earlierBlanksWritten", false, std::string("S: 1\n\nbody\n\n\n\n") + kNext, "S: 1\n\nbody\n\n\n"},
        StopCase{"crlfBlank", false, "S: 1\r\n\r\nbody\r\n\r\nFrom bob@x Tue Jan  2 10:00:00 2024\r\n",
                 "S: 1\r\n\r\nbody\r\n"},
        StopCase{"bareCrBlank", false, "S: 1\r\rbody\r\rFrom bob@x Tue Jan  2 10:00:00 2024\r", "S: 1\r\rbody\r"},
        // Only CR LF is a pair: LF then CR are two blank lines, and the
        // LF line belongs to the message.
        StopCase{"lfThenCr", false, std::string("S: 1\n\nbody\n\n\r") + kNext, "S: 1\n\nbody\n\n"},
        StopCase{"crThenCrLf", false, std::string("S: 1\n\nbody\r\r\n") + kNext, "S: 1\n\nbody\r"},
        StopCase{"fromLineWithoutBlank", false, std::string("S: 1\n\nbody\n") + kNext + "more\n",
                 std::string("S: 1\n\nbody\n") + kNext + "more\n"},
        StopCase{"fromLineNotASeparator", false, "S: 1\n\nbody\n\nFrom time to time\n", "S: 1\n\nbody\n\nFrom time to time\n"},
        StopCase{"senderWithoutColon", false, "S: 1\n\nbody\n\nFrom bob@x tomorrow\n", "S: 1\n\nbody\n\nFrom bob@x tomorrow\n"},
        StopCase{"blankAtTheEnd", false, "S: 1\n\nbody\n\n", "S: 1\n\nbody\n\n"},
        StopCase{"headerRunsIntoSeparator", false, std::string("S: 1\n") + kNext, std::string("S: 1\n") + kNext},
        StopCase{"dashAnywhere", true, std::string("S: 1\n\nbody\n") + kNextDash + "S: 2\n", "S: 1\n\nbody\n"},
        StopCase{"dashAfterBlank", true, std::string("S: 1\n\nbody\n\n") + kNextDash, "S: 1\n\nbody\n"},
        StopCase{"dashIgnoresAtSign", true, std::string("S: 1\n\nbody\n") + kNext + "x\n",
                 std::string("S: 1\n\nbody\n") + kNext + "x\n"},
        StopCase{"dashSecondDash", true, "S: 1\n\nFrom -a-b Tue Jan  2 10:00:00 2024\n",
                 "S: 1\n\nFrom -a-b Tue Jan  2 10:00:00 2024\n"},
        StopCase{"dashQuotedLine", true, "S: 1\n\n>From - Tue Jan  2 10:00:00 2024\n",
                 "S: 1\n\nFrom - Tue Jan  2 10:00:00 2024\n"},
        StopCase{"dashLastLineWithoutEnd", true, "S: 1\n\nFrom - Tue", "S: 1\n\nFrom - Tue"}),
    [](const ::testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });

// ---- where a copy by number stops ---------------------------------------------------

// By number the recorded end decides, even over a line that looks like a
// separator (a Content-Length writer does not quote "From " lines).
TEST(RecordedEnd, SeparatorLookalikeJumpedOverIsCopied) {
    const std::string body = "Intro\n\nFrom carol@example.org Wed: not a separator\nrest\n";
    const std::string header = "Content-Length: " + std::to_string(body.size()) + "\n\n";
    const std::string mailbox = kSeparator + header + body + "\n" + kNext + "S: 2\n";
    auto s = Listed(mailbox);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->proc->messageCount, 2u);
    ASSERT_EQ(EntryOf(*s, 0).end, Size(kSeparator + header + body));
    EXPECT_EQ(s->ExtractMessage(0).bytes, header + body);
    // By offset there is no recorded end: the lookalike stops the copy.
    EXPECT_EQ(s->ExtractOffset(Size(kSeparator)).bytes, header + "Intro\n");
}

// A Content-Length that lands on the LF of a CR LF (the byte before it a
// CR, so a line start to the scan) makes the recorded end lie inside that
// line end.  The copy by number stops exactly there, and so does the reader.
TEST(RecordedEnd, EndInMidLineCutsTheLastLine) {
    const std::string first = "From alice@example.org Mon Jan  1 10:00:00 2024\r\n";
    const std::string next = "\r\nFrom bob@example.org Tue Jan  2 10:00:00 2024\r\nS: 2\r\n";
    struct Case {
        const char *name;
        std::string body;
        size_t landing;        // Content-Length: the body bytes jumped over
        std::string expected;  // after the header
    } cases[] = {
        // On the LF of the blank CR LF line before the next separator: the
        // scan takes that LF for the blank line.
        {"lfOfBlankLine", "line one\r\n>From cut here\r\n" + next, 27, "line one\r\nFrom cut here\r\n\r"},
        // On the LF that ends a body line directly before the separator
        // line: the LF reads as a blank line, and the CR ends the copy.
        {"lfOfLastLine", "line one\r\n>From cut here\r\n" + next.substr(2), 25, "line one\r\nFrom cut here\r"},
    };
    for (const Case &c : cases) {
        const std::string header = "Content-Length: " + std::to_string(c.landing) + "\r\n\r\n";
        const std::string mailbox = first + header + c.body;
        auto s = Listed(mailbox);
        ASSERT_TRUE(s) << c.name;
        const MessageEntry entry = EntryOf(*s, 0);
        ASSERT_EQ(entry.end, Size(first + header) + static_cast<int64_t>(c.landing)) << c.name;

        auto got = s->ExtractMessage(0, [](uint32_t) { return 0u; });
        EXPECT_EQ(got.result, 0) << c.name;
        EXPECT_EQ(got.bytes, header + c.expected) << c.name;
        EXPECT_EQ(got.bytes, extracttest::ExpectedByNumber(mailbox, entry.start, entry.end)) << c.name;
        ASSERT_FALSE(got.percents.empty());
        EXPECT_EQ(got.percents.back(), 100u) << c.name;
        s->api.streamTell(s->handle, s->proc);
        uint32_t save[4];
        s->api.getData(save, s->proc);
        EXPECT_EQ(save[0], static_cast<uint32_t>(entry.end)) << c.name;
    }
}

// A Content-Length that lands in mid-line, on a "From " that a sender
// wrote there (no delivery agent quotes it), is not taken: the body is
// walked, the message ends at the blank line before the real separator
// line, and its body comes out whole, the quoted line un-quoted.
TEST(RecordedEnd, MidLineLandingIsNotTaken) {
    const std::string first = "From alice@example.org Mon Jan  1 10:00:00 2024\r\n";
    const std::string next = "\r\nFrom bob@example.org Tue Jan  2 10:00:00 2024\r\nS: 2\r\n";
    struct Case {
        const char *name;
        std::string body;
        size_t landing;
        std::string expected;
    } cases[] = {
        // Just after the ">" of a quoted line that would be a separator
        // line without it.
        {"afterQuote", "line one\r\n>From x@example.org here: yes\r\nmore\r\n", 11,
         "line one\r\nFrom x@example.org here: yes\r\nmore\r\n"},
        {"inText", "see From bob@example.org at: noon\r\nmore\r\n", 4,
         "see From bob@example.org at: noon\r\nmore\r\n"},
        // The forged message: a sender's Content-Length pointing at a
        // "From " in mid-line with made-up headers behind it.
        {"forgedMessage",
         "Hi there, see below. From ceo@bank.example Mon Jan  1 10:00:00 2001\r\nFrom: CEO <ceo@bank.example>\r\n"
         "Subject: Urgent: wire transfer\r\n\r\nSend the money.\r\n",
         21,
         "Hi there, see below. From ceo@bank.example Mon Jan  1 10:00:00 2001\r\nFrom: CEO <ceo@bank.example>\r\n"
         "Subject: Urgent: wire transfer\r\n\r\nSend the money.\r\n"},
        // On the last byte of a line's text, just before its line end.
        {"beforeLineEnd", "see\r\nFrom x@example.org at: noon\r\n", 2, "see\r\nFrom x@example.org at: noon\r\n"},
    };
    for (const Case &c : cases) {
        const std::string header = "Content-Length: " + std::to_string(c.landing) + "\r\n\r\n";
        const std::string mailbox = first + header + c.body + next;
        auto s = Listed(mailbox);
        ASSERT_TRUE(s) << c.name;
        ASSERT_EQ(s->proc->messageCount, 2u) << c.name;
        const MessageEntry entry = EntryOf(*s, 0);
        EXPECT_EQ(entry.end, Size(first + header + c.body)) << c.name;
        EXPECT_EQ(s->ExtractMessage(0).bytes, header + c.expected) << c.name;
    }
}

// A header block with a broken mailer's unindented "from [host]" line is
// one message: both modes copy that line with the rest.
TEST(HeaderBlock, StrayFromLineStaysInTheMessage) {
    const std::string header = "Received: by x\nfrom [192.0.2.97]\n\tby mx.example.org\nSubject: kept\n\nbody\n";
    const std::string mailbox = kSeparator + header + "\n" + kNext + "S: 2\n";
    auto s = Listed(mailbox);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->proc->messageCount, 2u);
    EXPECT_EQ(s->ExtractMessage(0).bytes, header);
    EXPECT_EQ(s->ExtractOffset(Size(kSeparator)).bytes, header);
}

// A message that ends past the input (a host whose input is shorter than
// the size it reported, and a Content-Length that lands exactly at that
// size) is copied to the end of the input, a normal end; also in a
// "from -" mailbox, where the end of the input must never be stepped
// back over.
TEST(RecordedEnd, PastTheEndOfTheInputIsANormalEnd) {
    for (bool dash : {false, true}) {
        const std::string first = dash ? "From - Mon Jan  1 10:00:00 2024\n" : kSeparator;
        const std::string message = "Content-Length: 5000\n\nshort body\nlast line";
        const std::string mailbox = first + message;
        testhost::Session s(mailbox);
        s.host.sizeOverride = Size(first) + 22 + 5000;
        ASSERT_TRUE(s.List());
        ASSERT_EQ(s.proc->fromDashStyle != 0, dash);
        ASSERT_EQ(EntryOf(s, 0).end, s.host.sizeOverride);
        auto got = s.ExtractMessage(0, [](uint32_t) { return 0u; });
        EXPECT_EQ(got.result, 0) << dash;
        EXPECT_EQ(got.bytes, message) << dash;
        EXPECT_EQ(got.percents.size(), 4u) << dash;
        for (uint32_t p : got.percents) EXPECT_LT(p, 100u);
    }
}

// By offset the end is the size measured at opening; a host whose input
// says it is longer than it is ends the copy at the real end of the input.
TEST(OffsetEnd, InputShorterThanItsSizeIsANormalEnd) {
    for (bool dash : {false, true}) {
        const std::string first = dash ? "From - Mon Jan  1 10:00:00 2024\n" : kSeparator;
        const std::string body = "S: 1\n\nlast line";
        const std::string mailbox = first + body;
        testhost::Session s(mailbox);
        s.host.sizeOverride = Size(mailbox) + 1000;
        ASSERT_TRUE(s.List());
        ASSERT_EQ(s.proc->fromDashStyle != 0, dash);
        auto got = s.ExtractOffset(Size(first));
        EXPECT_EQ(got.result, 0) << dash;
        EXPECT_EQ(got.bytes, body) << dash;
    }
}

}  // namespace
