// The message loop through the entry points: whole mailboxes listed as a
// host lists them, with the rows the host receives and the index as
// extraction reads it, under every host setting the listing must not
// depend on (short reads, 32-bit routines, reader buffer sizes).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/proc.h"
#include "message_loop_listing.h"
#include "test_heap.h"
#include "test_host.h"

namespace {

using looptest::HostSetting;
using looptest::Listing;
using looptest::ListUnder;
using looptest::Text;

struct Expected {
    int64_t start, end;
    std::string subject, sender, date;
};

struct LoopCase {
    const char *name;
    std::string mailbox;
    std::vector<Expected> messages;
};

// Offset just after the first occurrence of text, or of its n-th.
int64_t After(const std::string &m, const std::string &text, int nth = 1) {
    size_t at = std::string::npos, from = 0;
    for (int i = 0; i < nth; ++i, from = at + 1) at = m.find(text, from);
    EXPECT_NE(at, std::string::npos) << text;
    return static_cast<int64_t>(at + text.size());
}
int64_t At(const std::string &m, const std::string &text) {
    size_t at = m.find(text);
    EXPECT_NE(at, std::string::npos) << text;
    return static_cast<int64_t>(at);
}
int64_t Size(const std::string &m) { return static_cast<int64_t>(m.size()); }

std::string WithLineEnds(std::string m, const std::string &lineEnd) {
    std::string out;
    for (char c : m) {
        if (c == '\n') out += lineEnd;
        else out += c;
    }
    return out;
}

const char kAnn[] = "From ann@example.org Mon Jan  1 10:00:00 2001\n";
const char kBob[] = "From bob@example.org Tue Jan  2 11:00:00 2002\n";
const char kCarol[] = "From carol@example.org Wed Jan  3 12:00:00 2003\n";
const char kAnnDate[] = "Mon Jan  1 10:00:00 2001";
const char kBobDate[] = "Tue Jan  2 11:00:00 2002";
const char kCarolDate[] = "Wed Jan  3 12:00:00 2003";

std::vector<LoopCase> LoopCases() {
    std::vector<LoopCase> cases;
    auto add = [&](const char *name, std::string m, std::function<std::vector<Expected>(const std::string &)> f) {
        std::vector<Expected> e = f(m);
        cases.push_back({name, std::move(m), std::move(e)});
    };

    add("EmptyMailbox", "", [](const std::string &) { return std::vector<Expected>{}; });

    add("TwoMessages", std::string(kAnn) + "Subject: one\nFrom: Ann <ann@example.org>\nDate: Mon, 1 Jan 2001\n\nbody\n\n" +
                           kBob + "Subject: two\n\nsecond body\n",
        [](const std::string &m) {
            return std::vector<Expected>{
                {After(m, kAnn), At(m, "\n\nFrom bob") + 1, "one", "Ann <ann@example.org>", "Mon, 1 Jan 2001"},
                {After(m, kBob), Size(m), "two", "bob@example.org", kBobDate}};
        });

    // The last line is a separator line with no line end: no entry for it.
    add("LastLineSeparatorWithoutLineEnd",
        std::string(kAnn) + "Subject: one\n\nbody\n\nFrom bob@example.org Tue Jan  2 11:00:00 2002",
        [](const std::string &m) {
            return std::vector<Expected>{{After(m, kAnn), At(m, "\n\nFrom bob") + 1, "one", "ann@example.org", kAnnDate}};
        });
    add("HeaderBlockIntoLastSeparatorWithoutLineEnd",
        std::string(kAnn) + "Subject: one\nFrom bob@example.org Tue Jan  2 11:00:00 2002",
        [](const std::string &m) {
            return std::vector<Expected>{{After(m, kAnn), At(m, "From bob"), "one", "ann@example.org", kAnnDate}};
        });

    // Ends right after a separator line and its line end: start = end = size.
    add("EndsAfterSeparatorLine", std::string(kAnn) + "Subject: one\n\nbody\n\n" + kBob, [](const std::string &m) {
        return std::vector<Expected>{{After(m, kAnn), At(m, "\n\nFrom bob") + 1, "one", "ann@example.org", kAnnDate},
                                     {Size(m), Size(m), "None", "bob@example.org", kBobDate}};
    });

    // A header block that runs straight into the next separator line ends
    // there; a "From " line that fails the test is a header line, and the
    // block goes on past it.
    add("HeaderBlockIntoSeparator",
        std::string(kAnn) + "Subject: first\n" + kBob + "Subject: second\nFrom nobody at all\nDate: Thu, 4 Jan 2004\n\nbody\n",
        [](const std::string &m) {
            return std::vector<Expected>{
                {After(m, kAnn), At(m, kBob), "first", "ann@example.org", kAnnDate},
                {After(m, kBob), Size(m), "second", "bob@example.org", "Thu, 4 Jan 2004"}};
        });
    // A broken mailer's unindented "from [host]" of a Received line, in
    // any case: one message, its Subject after that line still captured.
    add("StrayFromLinesInHeaderBlock",
        std::string(kAnn) + "Received: by x\nfrom [192.0.2.97]\n\tby mx.example.org\nFROM a@b@c x: y\nfRoM  a@b 1:2\n"
                            "From a@b no time\nSubject: kept\n\nbody\n\n" + kBob + "Subject: two\n\nb\n",
        [](const std::string &m) {
            return std::vector<Expected>{
                {After(m, kAnn), At(m, "\n\nFrom bob") + 1, "kept", "ann@example.org", kAnnDate},
                {After(m, kBob), Size(m), "two", "bob@example.org", kBobDate}};
        });
    // Separator lines pass the test in any case of "From ".
    add("HeaderBlockIntoSeparatorInCapitals",
        std::string(kAnn) + "Subject: first\nFROM bob@example.org Tue Jan  2 11:00:00 2002\nSubject: second\n\nb\n",
        [](const std::string &m) {
            return std::vector<Expected>{
                {After(m, kAnn), At(m, "FROM bob"), "first", "ann@example.org", kAnnDate},
                {After(m, "2002\n"), Size(m), "second", "bob@example.org", kBobDate}};
        });
    // A "From " header line that the input ends inside, the test undecided:
    // the message runs to the end of the input.
    add("StrayFromLineCutByEnd", std::string(kAnn) + "Subject: s\nfrom [192.0.2.97] by x", [](const std::string &m) {
        return std::vector<Expected>{{After(m, kAnn), Size(m), "s", "ann@example.org", kAnnDate}};
    });
    // In a "from -" mailbox the header block ends only at a "From -" line;
    // an ordinary separator line there is a header line.
    add("DashMailboxHeaderBlock",
        std::string("From - Mon Jan  1 10:00:00 2001\nSubject: one\nFrom ann@example.org Mon Jan  1 10:00:00 2001\n"
                    "Date: d1\nFrom - Tue Jan  2 11:00:00 2002\nSubject: two\n\nb\n"),
        [](const std::string &m) {
            return std::vector<Expected>{
                {After(m, "2001\n"), At(m, "From - Tue"), "one", "-", "d1"},
                {After(m, "From - Tue Jan  2 11:00:00 2002\n"), Size(m), "two", "-", kBobDate}};
        });

    // A leading blank line is the first separator line.
    add("LeadingBlankLine", std::string("\n") + kAnn + "Subject: s\n\nbody\n", [](const std::string &m) {
        return std::vector<Expected>{{1, 1, "None", "None", ""},
                                     {After(m, kAnn), Size(m), "s", "ann@example.org", kAnnDate}};
    });
    add("FirstLineNotASeparator", "Subject: hello\nX: y\n\nbody\n", [](const std::string &m) {
        // The Subject line itself is the separator line; its words split.
        return std::vector<Expected>{{After(m, "Subject: hello\n"), Size(m), "None", "hello", ""}};
    });

    add("SubjectCutByEndOfInput", std::string(kAnn) + "X-Mailer: test\nSubject: cut by the end",
        [](const std::string &m) {
            return std::vector<Expected>{{After(m, kAnn), Size(m), "cut by the end", "ann@example.org", kAnnDate}};
        });
    add("UnrecognisedLastHeaderLine", std::string(kAnn) + "Subject: s\nX-Mailer: no line end here",
        [](const std::string &m) {
            return std::vector<Expected>{{After(m, kAnn), Size(m), "s", "ann@example.org", kAnnDate}};
        });
    add("ShortLastHeaderLine", std::string(kAnn) + "Subject: s\nX: y", [](const std::string &m) {
        return std::vector<Expected>{{After(m, kAnn), Size(m), "s", "ann@example.org", kAnnDate}};
    });
    add("NoBody", std::string(kAnn) + "Subject: s\n\n", [](const std::string &m) {
        return std::vector<Expected>{{After(m, kAnn), Size(m), "s", "ann@example.org", kAnnDate}};
    });

    add("LastOfRepeatedHeadersWins",
        std::string(kAnn) + "Subject: first\nDate: Mon, 1 Jan 2001\nFrom: one@x\nSubject: second\nDate: Tue, 2 Jan "
                            "2001\nFrom: two@x\n\nbody\n",
        [](const std::string &m) {
            return std::vector<Expected>{{After(m, kAnn), Size(m), "second", "two@x", "Tue, 2 Jan 2001"}};
        });

    {
        std::string tail(300, 't');
        std::string line = "From ann@example.org Mon Jan  1 10:00:00 2001 " + tail + "\n";
        add("SeparatorLineOver256Bytes", line + "Subject: s\n\nbody\n\n" + kBob + "\nb\n", [line](const std::string &m) {
            return std::vector<Expected>{{After(m, line), At(m, "\n\nFrom bob") + 1, "s", "ann@example.org", kAnnDate},
                                         {After(m, kBob), Size(m), "None", "bob@example.org", kBobDate}};
        });
    }
    add("FoldedSeparatorLine", "From ann@example.org Mon Jan  1 10:00:00 2001\n\tremote from mars\nSubject: s\n\nb\n",
        [](const std::string &m) {
            return std::vector<Expected>{{After(m, "remote from mars\n"), Size(m), "s", "ann@example.org", kAnnDate}};
        });
    add("FoldedSubject", std::string(kAnn) + "Subject: a long\n   subject line\n\nb\n", [](const std::string &m) {
        return std::vector<Expected>{{After(m, kAnn), Size(m), "a long subject line", "ann@example.org", kAnnDate}};
    });

    // The first message's Content-Length (6, exact) must not make the second
    // message's body skip jump: 6 bytes from "x\n\nFrom carol" would land
    // inside the third separator line and lose the third message.
    add("ContentLengthStaysWithItsMessage",
        std::string(kAnn) + "Content-Length: 6\n\nhello\n\n" + kBob + "Subject: two\n\nx\n\n" + kCarol + "\nc\n",
        [](const std::string &m) {
            return std::vector<Expected>{
                {After(m, kAnn), At(m, "\n\nFrom bob") + 1, "None", "ann@example.org", kAnnDate},
                {After(m, kBob), At(m, "\n\nFrom carol") + 1, "two", "bob@example.org", kBobDate},
                {After(m, kCarol), Size(m), "None", "carol@example.org", kCarolDate}};
        });
    // A Content-Length past the end is not trusted: the body is walked and
    // ends at the end of the input.
    add("ContentLengthPastTheEnd", std::string(kAnn) + "Content-Length: 1000\n\nshort\n", [](const std::string &m) {
        return std::vector<Expected>{{After(m, kAnn), Size(m), "None", "ann@example.org", kAnnDate}};
    });
    // A stale Content-Length that reaches over the next message, and one
    // that lands inside a body: neither hides a message.  A right one still
    // jumps over a body line that would otherwise end the message.
    add("ContentLengthChecked",
        std::string(kAnn) + "Content-Length: 40\n\nhi\n\n" + kBob + "Content-Length: 3\n\nline one\n\n" + kCarol +
            "Content-Length: 29\n\nx\n\nFrom eve@example.org 1:00\n\n" + kAnn + "\nend\n",
        [](const std::string &m) {
            const int64_t lastAnn = static_cast<int64_t>(m.rfind(kAnn));
            return std::vector<Expected>{
                {After(m, kAnn), At(m, "\n\nFrom bob") + 1, "None", "ann@example.org", kAnnDate},
                {After(m, kBob), At(m, "\n\nFrom carol") + 1, "None", "bob@example.org", kBobDate},
                {After(m, kCarol), lastAnn - 1, "None", "carol@example.org", kCarolDate},
                {lastAnn + Size(kAnn), Size(m), "None", "ann@example.org", kAnnDate}};
        });

    // A sender's own Content-Length, pointing at a "From " in the middle of
    // a body line with a forged message behind it: not taken, so there is
    // no third message and the real one is not cut in mid-line.
    {
        const std::string lead = "Hi there, see below. ";
        const std::string body = lead + "From ceo@bank.example Mon Jan  1 10:00:00 2001\nFrom: CEO <ceo@bank.example>\n"
                                        "Subject: Urgent: wire transfer\n\nSend the money.\n";
        add("ForgedContentLengthInMidLine",
            std::string(kAnn) + "Subject: hello\nContent-Length: " + std::to_string(lead.size()) + "\n\n" + body + "\n" +
                kBob + "Subject: two\n\nb\n",
            [](const std::string &m) {
                return std::vector<Expected>{
                    {After(m, kAnn), At(m, "\n\nFrom bob") + 1, "hello", "ann@example.org", kAnnDate},
                    {After(m, kBob), Size(m), "two", "bob@example.org", kBobDate}};
            });
    }
    // Writers that count a body without its last line end land on that
    // line end, directly before the next separator line (no blank line):
    // the jump is taken there, as the scan alone would not find the line.
    add("ContentLengthShortOfTheLastLineEnd",
        "From - \nSubject: one\nContent-Length: 10\n\nline\n--x--\nFrom - Tue Jan  2 11:00:00 2002\nSubject: two\n\nb\n",
        [](const std::string &m) {
            return std::vector<Expected>{
                {After(m, "From - \n"), At(m, "\nFrom - Tue"), "one", "-", ""},
                {After(m, "2002\n"), Size(m), "two", "-", kBobDate}};
        });

    // Lines longer than any read buffer of the settings (64 KB the largest):
    // each is measured, then read again from its start, which the reader
    // can no longer hold and must seek back to.
    {
        std::string tail(5000, 't'), subject(70000, 's'), more(3000, 'm'), from(3000, 'f'), date(2500, 'd');
        std::string separator = std::string("From ann@example.org Mon Jan  1 10:00:00 2001 ") + tail + "\n\tremote\n";
        std::string m = separator + "Subject: " + subject + "\n   " + more + "\nFrom: " + from + "\nDate: " + date +
                        "\n\nbody\n\n" + kBob + "Subject: " + more + "\n\nb\n";
        add("LinesLongerThanTheReadBuffer", m, [=](const std::string &mm) {
            return std::vector<Expected>{
                // The Subject line is longer than a captured line is kept.
                {Size(separator), At(mm, "\n\nFrom bob") + 1,
                 ("Subject: " + subject + " " + more).substr(9, MBOX_CAPTURED_LINE_MAX - 9), from, date},
                {After(mm, kBob), Size(mm), more, "bob@example.org", kBobDate}};
        });
    }

    // NUL and other control bytes are ordinary bytes of a line; a lone CR
    // ends a line, also inside a folded header.
    {
        using namespace std::string_literals;
        const std::string separator = "From a\0nn@example.org Mon\x01Jan  1 10:00:00 2001\r"s;
        add("NulAndControlBytes",
            separator + "Subject: x\0y\r z\r\rbody\0\r\r"s + kBob + "X-\0: \0\nDate: \x7f\0\n\nb\n"s,
            [separator](const std::string &m) {
                return std::vector<Expected>{{Size(separator), At(m, "\rFrom bob"), "x\0y z"s, "a\0nn@example.org"s,
                                              "Mon\x01Jan  1 10:00:00 2001"},
                                             {After(m, kBob), Size(m), "None", "bob@example.org", "\x7f\0"s}};
            });
    }

    // The same two-message mailbox with CR LF and with bare CR line ends.
    for (const char *ending : {"\r\n", "\r"}) {
        std::string m = WithLineEnds(std::string(kAnn) + "Subject: one\n\nbody\n\n" + kBob + "Subject: two\n\nb\n", ending);
        std::string le = ending;
        add(le == "\r" ? "BareCRLineEnds" : "CRLFLineEnds", m, [le](const std::string &mm) {
            std::string ann = WithLineEnds(kAnn, le), bob = WithLineEnds(kBob, le);
            return std::vector<Expected>{
                {After(mm, ann), At(mm, bob) - static_cast<int64_t>(le.size()), "one", "ann@example.org", kAnnDate},
                {After(mm, bob), Size(mm), "two", "bob@example.org", kBobDate}};
        });
    }
    return cases;
}

void ExpectListing(const Listing &l, const LoopCase &c) {
    ASSERT_TRUE(l.ended) << "no end of document";
    EXPECT_TRUE(l.faults.empty()) << l.faults.front();
    EXPECT_EQ(l.errors, 0);
    ASSERT_EQ(l.rows.size(), c.messages.size());
    ASSERT_EQ(l.messageCount, c.messages.size());
    ASSERT_EQ(l.entries.size(), c.messages.size());
    for (size_t i = 0; i < c.messages.size(); ++i) {
        const Expected &e = c.messages[i];
        SCOPED_TRACE("message " + std::to_string(i));
        EXPECT_EQ(l.entries[i].start, e.start);
        EXPECT_EQ(l.entries[i].end, e.end);
        EXPECT_EQ(l.rows[i].start, e.start);
        EXPECT_EQ(Text(l.rows[i].subject), e.subject);
        EXPECT_EQ(Text(l.rows[i].sender), e.sender);
        EXPECT_EQ(Text(l.rows[i].date), e.date);
        EXPECT_EQ(l.rows[i].firstField, 3 * i);
    }
}

class MessageLoopCases : public ::testing::TestWithParam<HostSetting> {};

TEST_P(MessageLoopCases, WholeMailboxes) {
    for (const LoopCase &c : LoopCases()) {
        SCOPED_TRACE(c.name);
        ExpectListing(ListUnder(GetParam(), c.mailbox), c);
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, MessageLoopCases, ::testing::ValuesIn(looptest::HostSettings()),
                         [](const ::testing::TestParamInfo<HostSetting> &info) { return std::string(info.param.name); });

// ---- the calls the host receives --------------------------------------------

std::string CharCalls(const std::string &text) {
    std::string out;
    char buf[16];
    for (unsigned char c : text) {
        std::snprintf(buf, sizeof buf, "1 %x\n", c);
        out += buf;
    }
    return out;
}

std::string FieldCalls(uint32_t counter, uint32_t tag, const std::string &text) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "49 290004 %x %x\n103\n", counter, tag);
    std::string out = buf;
    out += CharCalls(text);
    std::snprintf(buf, sizeof buf, "50 290004 %x\n2 d\n", counter);
    return out + buf;
}

std::string RowCalls(uint32_t firstField, const std::string &subject, const std::string &sender,
                     const std::string &date, uint64_t start) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "9 10 0 %x %x\n2 d\n5 5 0\n", static_cast<uint32_t>(start >> 32),
                  static_cast<uint32_t>(start));
    return FieldCalls(firstField, MBOX_TAG_SUBJECT, subject) + FieldCalls(firstField + 1, MBOX_TAG_SENDER, sender) +
           FieldCalls(firstField + 2, MBOX_TAG_DATE, date) + buf;
}

// Everything after the section's own calls.
std::string ReadTrace(testhost::Session &s, size_t sectionCalls) {
    std::string out;
    for (size_t i = sectionCalls; i < s.out.calls.size(); ++i) out += testhost::FormatCall(s.out.calls[i]) + "\n";
    return out;
}

TEST(MessageLoopTrace, RowsInOrderWithRunningFieldNumbers) {
    std::string m = std::string(kAnn) + "Subject: Hi there\nFrom: Ann <a@b>\nDate: Mon, 1 Jan 2001\n\nbody\n\n" + kBob +
                    "\nno headers\n";
    testhost::Session s(m);
    ASSERT_TRUE(s.Up());
    s.Open();
    s.Section();
    size_t sectionCalls = s.out.calls.size();
    EXPECT_TRUE(s.ReadOnce());
    std::string expected =
        RowCalls(0, "Hi there", "Ann <a@b>", "Mon, 1 Jan 2001", static_cast<uint64_t>(After(m, kAnn))) +
        RowCalls(3, "None", "bob@example.org", kBobDate, static_cast<uint64_t>(After(m, kBob))) + "5 2 0\n";
    EXPECT_EQ(ReadTrace(s, sectionCalls), expected);
    EXPECT_EQ(s.proc->fieldCounter, 6u);
}

TEST(MessageLoopTrace, EmptyMailboxOnlyEndsTheDocument) {
    testhost::Session s("");
    ASSERT_TRUE(s.Up());
    s.Open();
    s.Section();
    size_t sectionCalls = s.out.calls.size();
    EXPECT_TRUE(s.ReadOnce());
    EXPECT_EQ(ReadTrace(s, sectionCalls), "5 2 0\n");
    EXPECT_EQ(s.proc->messageCount, 0u);
    // Once the end is reached, further calls record nothing and end again.
    s.ReadOnce();
    EXPECT_EQ(ReadTrace(s, sectionCalls), "5 2 0\n5 2 0\n");
    EXPECT_EQ(s.proc->messageCount, 0u);
}

// ---- pauses -------------------------------------------------------------------

std::string ThreeMessages() {
    return std::string(kAnn) + "Subject: one\n\na\n\n" + kBob + "Subject: two\n\nb\n\n" + kCarol + "Subject: three\n\nc\n";
}

TEST(MessageLoopPause, AnswerOneGivesOneRowPerRead) {
    for (const HostSetting &setting : looptest::HostSettings()) {
        SCOPED_TRACE(setting.name);
        looptest::BufferOption option(setting.bufferKB);
        testhost::Session s(ThreeMessages());
        looptest::Apply(setting, s);
        s.out.rowAnswer = [](const testhost::Recorder &) { return 1u; };
        ASSERT_TRUE(s.Up());
        s.Open();
        s.Section();
        for (int call = 1; call <= 3; ++call) {
            bool ended = s.ReadOnce();
            EXPECT_EQ(s.out.Rows().size(), static_cast<size_t>(call));
            EXPECT_EQ(s.proc->messageCount, static_cast<uint32_t>(call));
            // The call that meets the end of the input also ends the document.
            EXPECT_EQ(ended, call == 3);
        }
        EXPECT_EQ(s.out.Count(MBOX_RTN_END), 4);
    }
}

// Whichever way the input ends after the last message, the call that emits
// its row also ends the document: a row that meets the end of the input
// cannot pause, or the host would wait for a row that never comes.
TEST(MessageLoopPause, LastRowAtTheEndOfTheInputEndsTheDocument) {
    const std::string first = std::string(kAnn) + "Subject: one\n\na\n\n";
    struct EndCase {
        const char *name;
        std::string lastMessage;
    } cases[] = {
        {"BodyToTheEnd", std::string(kBob) + "Subject: two\n\nb\n"},
        {"ContentLengthPastTheEnd", std::string(kBob) + "Content-Length: 4000\n\nb\n"},
        {"HeaderBlockWithoutBlankLine", std::string(kBob) + "Subject: two\nX-Mailer: some mailer\n"},
        {"UnrecognisedHeaderLineCut", std::string(kBob) + "Subject: two\nX-Mailer: no line end here"},
        {"ShortLastLineCut", std::string(kBob) + "Subject: two\nX: y"},
        {"SubjectCut", std::string(kBob) + "Subject: cut by the end"},
        {"FromCut", std::string(kBob) + "From: Bob <bob@example.org>"},
        {"DateCut", std::string(kBob) + "Date: Tue, 2 Jan 2002 11:00:00"},
        {"SeparatorLineOnly", kBob},
    };
    for (const EndCase &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::Session s(first + c.lastMessage);
        s.out.rowAnswer = [](const testhost::Recorder &) { return 1u; };
        ASSERT_TRUE(s.Up());
        s.Open();
        s.Section();
        EXPECT_FALSE(s.ReadOnce()) << "the first row pauses";
        EXPECT_TRUE(s.ReadOnce()) << "the last row ends the document in its own call";
        EXPECT_EQ(s.out.Rows().size(), 2u);
        EXPECT_EQ(s.proc->messageCount, 2u);
        EXPECT_EQ(s.out.Count(MBOX_RTN_END), 3);  // two rows, one end of document
    }
}

TEST(MessageLoopPause, PauseBeforeAFinalCutSeparatorLine) {
    // The last message's header block runs into a cut separator line: its
    // row pauses, and the next call ends the document without a row.
    testhost::Session s(std::string(kAnn) + "Subject: one\nFrom bob@example.org Tue Jan  2 11:00:00 2002");
    s.out.rowAnswer = [](const testhost::Recorder &) { return 1u; };
    ASSERT_TRUE(s.Up());
    s.Open();
    s.Section();
    EXPECT_EQ(s.ReadAll(), 2);
    EXPECT_EQ(s.out.Rows().size(), 1u);
    EXPECT_EQ(s.proc->messageCount, 1u);
}

TEST(MessageLoopPause, AnswerIsTheHostsValue) {
    // Any nonzero answer pauses; 2 is not told apart from the end of input.
    struct AnswerCase {
        uint32_t answer;
        int rowsInFirstCall;
        bool endsFirstCall;
    };
    for (AnswerCase c : {AnswerCase{0, 3, true}, AnswerCase{1, 1, false}, AnswerCase{7, 1, false},
                         AnswerCase{0x10000, 3, true}, AnswerCase{2, 1, true}}) {
        SCOPED_TRACE(c.answer);
        testhost::Session s(ThreeMessages());
        s.out.rowAnswer = [&](const testhost::Recorder &) { return c.answer; };
        ASSERT_TRUE(s.Up());
        s.Open();
        s.Section();
        EXPECT_EQ(s.ReadOnce(), c.endsFirstCall);
        EXPECT_EQ(s.out.Rows().size(), static_cast<size_t>(c.rowsInFirstCall));
    }
}

TEST(MessageLoopPause, UnboundEndRoutineListsAllInOneCall) {
    testhost::Session s(ThreeMessages());
    ASSERT_TRUE(s.Up());
    VwSetSoRtn(MBOX_RTN_END, nullptr, s.proc);  // back to SODummy, which answers 0
    s.Open();
    s.Section();
    VwStreamRead(s.handle, s.proc);
    EXPECT_EQ(s.proc->messageCount, 3u);
    EXPECT_EQ(s.out.Count(MBOX_RTN_MARK), 3);
    VwStreamRead(s.handle, s.proc);  // already at the end: nothing more
    EXPECT_EQ(s.proc->messageCount, 3u);
    EXPECT_EQ(s.out.Count(MBOX_RTN_MARK), 3);
}

// ---- the index ----------------------------------------------------------------

std::string ManyMessages(int n) {
    std::string m;
    for (int i = 0; i < n; ++i) m += "From u" + std::to_string(i) + "@x.org Mon Jan  1 10:00:00 2001\nSubject: m\n\nb\n\n";
    return m;
}

// 25 more at the 25th and at the 50th entry, as before; from then on by
// half the capacity, so that a long mailbox costs linear copying.
TEST(MessageIndex, GrowsBy25ThenByHalfItsCapacity) {
    const int kMessages = 120;
    std::string m = ManyMessages(kMessages);
    testhost::Session s(m);
    s.out.rowAnswer = [](const testhost::Recorder &) { return 1u; };
    ASSERT_TRUE(s.Up());
    s.Open();
    s.Section();
    testheap::Reset();
    for (int k = 1; k <= kMessages; ++k) {
        s.ReadOnce();
        ASSERT_EQ(s.proc->messageCount, static_cast<uint32_t>(k));
        uint32_t capacity = k < 25 ? 25 : k < 50 ? 50 : k < 75 ? 75 : k < 112 ? 112 : 168;
        EXPECT_EQ(s.proc->indexCapacity, capacity) << k;
        EXPECT_LT(s.proc->messageCount, s.proc->indexCapacity);
        EXPECT_EQ(s.proc->index, s.proc->indexBlock);
    }
    // Four resizes and nothing else: short lines need no buffer growth.
    EXPECT_EQ(testheap::Requests(), 4);
    // The entries survived every move of the block.
    size_t from = 0;
    for (int i = 0; i < kMessages; ++i) {
        size_t line = m.find("From u", from);
        int64_t start = static_cast<int64_t>(m.find('\n', line) + 1);
        EXPECT_EQ(s.proc->index[i].start, start) << i;
        // "Subject: m\n\nb\n", then the blank line before the next message.
        int64_t end = i + 1 < kMessages ? start + 14 : static_cast<int64_t>(m.size());
        EXPECT_EQ(s.proc->index[i].end, end) << i;
        from = line + 1;
    }
}

TEST(MessageIndex, RestoredCountBeyondTheEntriesIsBroughtBack) {
    std::string m = ManyMessages(6);
    testhost::Session s(m);
    s.out.rowAnswer = [](const testhost::Recorder &) { return 1u; };
    ASSERT_TRUE(s.Up());
    s.Open();
    s.Section();
    s.ReadOnce();
    s.ReadOnce();  // two entries recorded
    uint8_t save[16];
    VwGetData(save, s.proc);
    uint32_t count = 4000;  // far beyond the block of 25
    std::memcpy(save + 8, &count, sizeof count);
    VwSetData(save, s.proc);
    s.ReadAll();
    // The next entry went directly behind the recorded ones.
    EXPECT_EQ(s.proc->messageCount, 6u);
    EXPECT_EQ(s.proc->entriesRecorded, 6u);
    EXPECT_EQ(s.proc->indexCapacity, 25u);
    std::vector<testhost::Row> rows = s.out.Rows();
    ASSERT_EQ(rows.size(), 6u);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(s.proc->index[i].start, rows[i].start) << i;
}

TEST(MessageIndex, RestoredPositionRecordsTheSameEntriesAgain) {
    std::string m = ManyMessages(5);
    testhost::Session s(m);
    s.out.rowAnswer = [](const testhost::Recorder &) { return 1u; };
    ASSERT_TRUE(s.Up());
    s.Open();
    s.Section();
    s.ReadOnce();
    s.ReadOnce();
    VwStreamTell(s.handle, s.proc);
    uint8_t save[16];
    VwGetData(save, s.proc);
    s.ReadAll();
    std::vector<MessageEntry> first(s.proc->index, s.proc->index + 5);
    std::vector<testhost::Row> firstRows = s.out.Rows();

    VwSetData(save, s.proc);
    VwStreamSeek(s.handle, s.proc);
    s.out.Clear();
    while (!s.ReadOnce()) {
    }
    EXPECT_EQ(s.proc->messageCount, 5u);
    EXPECT_EQ(s.proc->entriesRecorded, 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s.proc->index[i].start, first[i].start) << i;
        EXPECT_EQ(s.proc->index[i].end, first[i].end) << i;
    }
    // The rows again carry the field numbers they had the first time.
    std::vector<testhost::Row> rows = s.out.Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].firstField, firstRows[2].firstField);
}

TEST(MessageBuffers, GrowToExactlyTheLineAndAreReused) {
    std::string longSubject = "Subject: " + std::string(400, 's');
    std::string longSeparator = "From ann@example.org Mon Jan  1 10:00:00 2001 " + std::string(500, 't');
    std::string m = longSeparator + "\n" + longSubject + "\n\nb\n\n" + kBob + "Subject: short\n\nb\n";
    testhost::Session s(m);
    ASSERT_TRUE(s.Up());
    s.Open();
    s.Section();
    testheap::Reset();
    s.ReadAll();
    EXPECT_EQ(s.proc->lineBuf.capacity, longSeparator.size());
    EXPECT_EQ(s.proc->subjectBuf.capacity, longSubject.size());
    std::vector<testhost::Row> rows = s.out.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Text(rows[0].subject), std::string(400, 's'));
    EXPECT_EQ(Text(rows[1].subject), "short");
    // lineBuf and subjectBuf once each, the tail one 256-byte step (to 512);
    // nothing for the second message.
    EXPECT_EQ(s.proc->separatorTailBuf.capacity, 512u);
    EXPECT_EQ(testheap::Requests(), 3);
}

}  // namespace

namespace {

// A Content-Length that reaches past every later message (here the largest
// value the header can give) hides none of them, with either set of host
// routines: each jump lands past the end of the input and is not taken.
TEST(MessageLoopContentLength, HugeValuesInEveryMessageHideNothing) {
    const int kMessages = 1000;
    std::string m;
    for (int i = 0; i < kMessages; ++i)
        m += "From u" + std::to_string(i) + "@x.org Mon Jan  1 10:00:00 2001\nContent-Length: 4294967295\nSubject: m" +
             std::to_string(i) + "\n\nbody\n\n";
    for (bool routines64 : {true, false}) {
        SCOPED_TRACE(routines64 ? "64-bit routines" : "32-bit routines");
        testhost::Session s(m);
        if (!routines64) s.host.SetOffer64(false, false);
        ASSERT_TRUE(s.List());
        std::vector<testhost::Row> rows = s.out.Rows();
        ASSERT_EQ(rows.size(), static_cast<size_t>(kMessages));
        EXPECT_EQ(Text(rows[999].subject), "m999");
        EXPECT_EQ(s.proc->index[999].end, Size(m));
        EXPECT_EQ(s.proc->index[0].end, At(m, "\n\nFrom u1@") + 1);
    }
}

}  // namespace
