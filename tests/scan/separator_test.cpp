// Separator recognition through a real reader: the separator test in both
// forms, the walk over a body with and without a Content-Length jump, and
// the "from -" flavour of the first line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/line_reader.h"
#include "scan/separator.h"
#include "scan_reader.h"

namespace {

using scantest::AllSettings;
using scantest::HostSetting;
using scantest::Show;
using scantest::TestReader;

// Expected reader offsets: a number, or one of these places in the input.
constexpr int64_t kAtNext = -1;  // where "NEXT" begins: after the line and its line end
constexpr int64_t kAtEnd = -2;   // the end of the input

int64_t Place(const std::string &input, int64_t expected) {
    if (expected == kAtNext) return static_cast<int64_t>(input.find("NEXT"));
    if (expected == kAtEnd) return static_cast<int64_t>(input.size());
    return expected;
}

// ---- TestSeparatorLine --------------------------------------------------------

struct SeparatorCase {
    std::string input;
    bool dashStyle;
    uint16_t answer;
    int64_t offsetAfter;  // with restore 0
};

const std::vector<SeparatorCase> &SeparatorCases() {
    static const std::vector<SeparatorCase> cases = {
        // Ordinary mailboxes: one "@", or no "@" and some "-".
        {"From user@example.com Mon Jan  1 00:00:00 2001\nNEXT", false, SeparatorLine, 0},
        {"From MAILER-DAEMON Mon Jan  1 00:00:00 2001\nNEXT", false, SeparatorLine, 0},
        {"From a@b-c-d Mon 12:00\nNEXT", false, SeparatorLine, 0},
        {"From - Mon Jan  1 00:00:00 2001\nNEXT", false, SeparatorLine, 0},
        {"FROM a@b 12:00\nNEXT", false, SeparatorLine, 0},
        {"from a@b 12:00\nNEXT", false, SeparatorLine, 0},
        {"fRoM a@b 12:00\nNEXT", false, SeparatorLine, 0},
        {"From a\tb@c 12:00\nNEXT", false, SeparatorLine, 0},  // a tab belongs to the word
        {std::string("From a@b x\0y:\nNEXT", 18), false, SeparatorLine, 0},
        {std::string("From a\0@b 12:00\nNEXT", 20), false, SeparatorLine, 0},  // a NUL is part of the word
        {"From a@b 12:00", false, SeparatorLine, 0},             // the ":" decides before the end
        {"From a@b :\r\nNEXT", false, SeparatorLine, 0},
        // Rejected: the reader passes over the line and its own line end.
        {"From user Mon Jan  1 00:00:00 2001\nNEXT", false, OtherLine, kAtNext},
        {"From a@b@c Mon 12:00\nNEXT", false, OtherLine, kAtNext},
        {"From a@b@c Mon 12:00\r\nNEXT", false, OtherLine, kAtNext},
        {"From a@b Mon 12.00\nNEXT", false, OtherLine, kAtNext},   // no ":"
        {"From  a@b Mon 12:00\nNEXT", false, OtherLine, kAtNext},  // two spaces: the word is empty
        {"From a@b\nNEXT", false, OtherLine, kAtNext},             // the word ends at the line end
        {"From a@b\r\nNEXT", false, OtherLine, kAtNext},
        {"From a@b\rNEXT", false, OtherLine, kAtNext},             // a bare CR
        {"From a@b\n\rNEXT", false, OtherLine, 9},                 // LF does not take the CR
        {"From a@b Mon\rNEXT 12:00\r", false, OtherLine, kAtNext},
        {"From a@b Mon\r\n12:00\n", false, OtherLine, 14},
        {"From user\r", false, OtherLine, kAtEnd},
        // The input ends before the test could decide.
        {"From a@b Mon", false, EndOfInput, kAtEnd},
        {"From a@b", false, EndOfInput, kAtEnd},
        {"From user", false, EndOfInput, kAtEnd},
        {"From a@b@c", false, EndOfInput, kAtEnd},
        {"From", false, EndOfInput, kAtEnd},
        {"", false, EndOfInput, 0},
        // Not "From " at all: the reader stays after the five bytes.
        {"Fromxa@b 12:00\nNEXT", false, OtherLine, 5},
        {"Date: 12:00\nNEXT", false, OtherLine, 5},
        {std::string("Fr\0m a@b 12:00\nNEXT", 20), false, OtherLine, 5},  // a NUL ends the five bytes' text
        {"From\na@b 12:00\nNEXT", false, OtherLine, 5},                   // five bytes, line end included
        // "from -" mailboxes: a leading "-" and no other; "@" means nothing.
        {"From - Mon Jan  1 00:00:00 2001\nNEXT", true, SeparatorLine, 0},
        {"from -x 12:00\nNEXT", true, SeparatorLine, 0},
        {"From -@a@b 12:00\nNEXT", true, SeparatorLine, 0},
        {"From user@example.com Mon 12:00\nNEXT", true, OtherLine, kAtNext},
        {"From a-b Mon 12:00\nNEXT", true, OtherLine, kAtNext},
        {"From -a-b Mon 12:00\nNEXT", true, OtherLine, kAtNext},
        {"From -- Mon 12:00\nNEXT", true, OtherLine, kAtNext},
        {"From -\nNEXT", true, OtherLine, kAtNext},
        {"From - \nNEXT", true, OtherLine, kAtNext},  // the bare form without a time
    };
    return cases;
}

TEST(TestSeparatorLine, RuleAndReaderPositionWithoutRestore) {
    for (const HostSetting &setting : AllSettings()) {
        for (const SeparatorCase &c : SeparatorCases()) {
            SCOPED_TRACE(std::string(setting.name) + (c.dashStyle ? " dash: " : ": ") + Show(c.input));
            TestReader r(c.input, setting);
            r.proc->fromDashStyle = c.dashStyle ? 1 : 0;
            EXPECT_EQ(TestSeparatorLine(r.sb, 0, r.proc), c.answer);
            EXPECT_EQ(r.Tell(), Place(c.input, c.offsetAfter));
        }
    }
}

TEST(TestSeparatorLine, RestoreLeavesTheReaderAtTheLineStart) {
    for (const HostSetting &setting : {AllSettings()[0], AllSettings()[2], AllSettings()[9]}) {
        for (const SeparatorCase &c : SeparatorCases()) {
            SCOPED_TRACE(std::string(setting.name) + (c.dashStyle ? " dash: " : ": ") + Show(c.input));
            // The line under test starts after a first line.
            const std::string input = "Body line\n" + c.input;
            TestReader r(input, setting);
            r.proc->fromDashStyle = c.dashStyle ? 1 : 0;
            r.SeekTo(10);
            EXPECT_EQ(TestSeparatorLine(r.sb, 1, r.proc), c.answer);
            EXPECT_EQ(r.Tell(), 10);
            EXPECT_EQ(r.Peek(), c.input.empty() ? kEndOfInput : static_cast<uint8_t>(c.input[0]));
        }
    }
}

TEST(TestSeparatorLine, BareCrRejectionLeavesTheNextLineWhole) {
    // Each rejected line consumes only its CR; the following line is tested
    // on its own and accepted.
    const std::string input = "From user 12:00\rFrom a@b\rFrom a@b 12:00\r";
    for (const HostSetting &setting : AllSettings()) {
        SCOPED_TRACE(setting.name);
        TestReader r(input, setting);
        EXPECT_EQ(TestSeparatorLine(r.sb, 0, r.proc), OtherLine);
        EXPECT_EQ(r.Tell(), 16);
        EXPECT_EQ(TestSeparatorLine(r.sb, 0, r.proc), OtherLine);
        EXPECT_EQ(r.Tell(), 25);
        EXPECT_EQ(TestSeparatorLine(r.sb, 0, r.proc), SeparatorLine);
        EXPECT_EQ(r.Tell(), 25);
    }
}

// ---- SkipMessageBody -----------------------------------------------------------

struct BodyCase {
    const char *what;
    std::string input;  // the body starts at offset 0
    bool dashStyle;
    uint32_t contentLength;
    uint16_t answer;
    int64_t offsetAfter;  // the message's end
};

const std::string kNext = "From next@example.com Tue Jan  2 00:00:00 2001\n";
const std::string kDashNext = "From - Tue Jan  2 00:00:00 2001\n";

const std::vector<BodyCase> &BodyCases() {
    static const std::vector<BodyCase> cases = {
        {"blank line then separator", "Hello\n\n" + kNext, false, 0, SeparatorLine, 6},
        {"CR LF blank line", "Hello\r\n\r\n" + kNext, false, 0, SeparatorLine, 7},
        {"bare CR blank line", "Hello\r\r" + kNext, false, 0, SeparatorLine, 6},
        {"no blank line before it", "Hello\n" + kNext, false, 0, EndOfInput, kAtEnd},
        {"several blank lines", "Hello\n\n\n\n" + kNext, false, 0, SeparatorLine, 8},
        {"empty body", kNext, false, 0, SeparatorLine, 0},
        {"blank body line first", "\n" + kNext, false, 0, SeparatorLine, 0},
        {"header-like line between", "Hello\n\nDate: today\n" + kNext, false, 0, EndOfInput, kAtEnd},
        {"subject-like line between", "Hello\n\nSubject: x\n" + kNext, false, 0, EndOfInput, kAtEnd},
        {"bare user name", "Hi\n\nFrom user Mon Jan  2 00:00:00 2001\nmore\n", false, 0, EndOfInput, kAtEnd},
        {"two at signs", "Hi\n\nFrom a@b@c Mon 12:00\n", false, 0, EndOfInput, kAtEnd},
        {"word ends the line", "Hi\n\nFrom a@b\n", false, 0, EndOfInput, kAtEnd},
        {"no colon", "Hi\n\nFrom a@b Mon\n", false, 0, EndOfInput, kAtEnd},
        {"two spaces", "Hi\n\nFrom  a@b 12:00\n", false, 0, EndOfInput, kAtEnd},
        {"dash word", "Hi\n\nFrom MAILER-DAEMON Mon 12:00\n", false, 0, SeparatorLine, 3},
        {"rejected then a real one", "Hi\n\nFrom user 12:00\n\n" + kNext, false, 0, SeparatorLine, 20},
        {"any case", "Hi\n\nfROM a@b 12:00\n", false, 0, SeparatorLine, 3},
        {"separator without line end", "Hi\n\nFrom a@b Mon 12:00", false, 0, SeparatorLine, 3},
        // A last line shorter than the longest name is never classified.
        {"short last line without line end", "Hi\n\nFrom a@b 12:00", false, 0, EndOfInput, kAtEnd},
        {"bare CR: rejected line takes only its CR",
         "Hi\r\rFrom a@b\r\rFrom a@b 12:00\r", false, 0, SeparatorLine, 13},
        {"bare CR: rejected line, then no blank",
         "Hi\r\rFrom user 12:00\rFrom a@b 12:00\r", false, 0, EndOfInput, kAtEnd},
        {"quoted From", "Hi\n\n>From a@b 12:00\n", false, 0, EndOfInput, kAtEnd},
        {"empty input", "", false, 0, EndOfInput, 0},
        // "from -" mailboxes.
        {"dash: no blank needed", "Hi\n" + kDashNext, true, 0, SeparatorLine, 3},
        {"dash: blank before", "Hi\n\n" + kDashNext, true, 0, SeparatorLine, 3},
        {"dash: earlier blank forgotten", "Hi\n\ntext\n" + kDashNext, true, 0, SeparatorLine, 9},
        {"dash: sender word", "Hi\n\nFrom a@b Mon 12:00\n", true, 0, EndOfInput, kAtEnd},
        {"dash: second dash", "Hi\n\nFrom -a-b Mon 12:00\n", true, 0, EndOfInput, kAtEnd},
        // Content-Length jumps (the body here is "Hello\nworld\n", 12 bytes).
        {"jump lands on the blank line", "Hello\nworld\n\n" + kNext, false, 12, SeparatorLine, 12},
        {"jump lands on the separator", "Hello\nworld\n\n" + kNext, false, 13, SeparatorLine, 13},
        {"jump lands on the separator, no blank", "Hello\nworld\n" + kNext, false, 12, SeparatorLine, 12},
        {"jump short of the end", "Hello\nworld\n\n" + kNext, false, 3, SeparatorLine, 12},
        {"jump into a From line", "Hello\nFrom a@b 12:00\nx\n", false, 6, SeparatorLine, 6},
        // A landing counts only where a line begins or ends: in mid-line
        // a "From " is the sender's own text, which no writer quotes.
        {"jump mid-line onto From", "xxFrom a@b 12:00\n", false, 2, EndOfInput, kAtEnd},
        {"jump mid-line onto a forged message",
         "Hi there, see below. From ceo@bank.example Mon Jan  1 10:00:00 2001\nSubject: x\n\nfake\n\n" + kNext,
         false, 21, SeparatorLine, 85},
        {"jump mid-line onto From, blank line after", "xxFrom a@b 12:00\n\n" + kNext, false, 2, SeparatorLine, 17},
        {"jump onto the last byte before a line end", "Hello\n\n" + kNext, false, 4, SeparatorLine, 6},
        {"jump after a bare CR onto a separator", "Hello\r" + kNext, false, 6, SeparatorLine, 6},
        {"scan alone after a bare CR", "Hello\r" + kNext, false, 0, EndOfInput, kAtEnd},
        {"jump mid-line exactly to the end", "Hello", false, 3, EndOfInput, kAtEnd},
        {"jump to the end without a line end", "Hello", false, 5, EndOfInput, 5},
        {"dash: jump mid-line onto a dash separator", "Hi " + kDashNext + "\n" + kDashNext, true, 3, SeparatorLine,
         static_cast<int64_t>(3 + kDashNext.size())},
        // A jump onto a line end, where a line ends (writers that count the
        // body without its last line end land there), or that splits a
        // CR LF: the landing line is empty, a blank line directly before the
        // separator line, where the scan alone sees none.
        {"jump lands on the LF of a CR LF", "Hello\r\n" + kNext, false, 6, SeparatorLine, 6},
        {"jump lands on the CR of a CR LF", "Hello\r\n" + kNext, false, 5, SeparatorLine, 5},
        {"scan alone over the same body", "Hello\r\n" + kNext, false, 0, EndOfInput, kAtEnd},
        // A jump is taken only where it lands on a message boundary;
        // anywhere else the body is walked as if it had no Content-Length.
        {"jump into the next separator line", "Hi\n\n" + kNext + "Second\n\n" + kNext, false, 10,
         SeparatorLine, 3},
        {"jump onto a line of the next message", "Hi\n\n" + kNext + "Second\n\n" + kNext, false,
         static_cast<uint32_t>(4 + kNext.size()), SeparatorLine, 3},
        // A boundary further on is a boundary all the same.
        {"jump onto a later boundary", "Hi\n\n" + kNext + "Second\n\n" + kNext, false,
         static_cast<uint32_t>(4 + kNext.size() + 7), SeparatorLine, static_cast<int64_t>(4 + kNext.size() + 7)},
        {"jump onto a rejected From line", "Hello\nFrom user 12:00\n\n" + kNext, false, 6, SeparatorLine, 22},
        {"jump onto a blank line before text", "Hello\n\nworld\n\n" + kNext, false, 6, SeparatorLine, 13},
        {"jump onto a blank line before From text", "Hi\n\nFrom a@b 12:00 x\n", false, 2, SeparatorLine, 3},
        {"jump mid-line, nothing there", "Hello world\n\n" + kNext, false, 4, SeparatorLine, 12},
        {"jump exactly to the end", "Hello\n", false, 6, EndOfInput, 6},
        // The blank line that ends a mailbox is a boundary too: a jump onto
        // it is taken, so a "From " body line before it stays body text.
        {"jump onto the last blank line", "From a@b 12:00\n\n", false, 15, EndOfInput, 16},
        {"jump onto the last blank line, CR LF", "From a@b 12:00\r\n\r\n", false, 16, EndOfInput, 18},
        {"scan alone over that body", "From a@b 12:00\n\n", false, 0, SeparatorLine, 0},
        {"jump past the end", "Hello\n", false, 1000, EndOfInput, kAtEnd},
        {"jump past the end, body has a separator", "Hi\n\n" + kNext + "x\n", false, 4000000000u, SeparatorLine, 3},
        {"largest jump", "Hi\n\n" + kNext, false, 0xFFFFFFFFu, SeparatorLine, 3},
        // The landing is tested by the rules of the mailbox's flavour.
        {"dash: jump onto a dash separator", "Hi\n" + kDashNext, true, 3, SeparatorLine, 3},
        {"dash: jump onto an ordinary From line", "Hi\nFrom a@b Mon 12:00\n" + kDashNext, true, 3, SeparatorLine,
         22},
    };
    return cases;
}

TEST(SkipMessageBody, EndsWhereTheMessageEnds) {
    for (const HostSetting &setting : AllSettings()) {
        for (const BodyCase &c : BodyCases()) {
            SCOPED_TRACE(std::string(setting.name) + ": " + c.what + ": " + Show(c.input));
            TestReader r(c.input, setting);
            r.proc->fromDashStyle = c.dashStyle ? 1 : 0;
            EXPECT_EQ(SkipMessageBody(r.sb, c.contentLength, r.proc), c.answer);
            EXPECT_EQ(r.Tell(), Place(c.input, c.offsetAfter));
        }
    }
}

TEST(SkipMessageBody, JumpMatchesTheScanAndNeverExaminesTheBody) {
    // The body holds a line that would end the message if it were examined.
    const std::string message = "From a@b Mon 12:00\nContent-Length: 25\n\n";
    const std::string body = "Line\n\nFrom x@y Mon 12:00\n";
    const std::string input = message + body + "\n" + kNext;
    TestReader scanned(input);
    scanned.SeekTo(static_cast<int64_t>(message.size()));
    EXPECT_EQ(SkipMessageBody(scanned.sb, 0, scanned.proc), SeparatorLine);
    EXPECT_EQ(scanned.Tell(), static_cast<int64_t>(message.size() + 5));

    TestReader jumped(input);
    jumped.SeekTo(static_cast<int64_t>(message.size()));
    EXPECT_EQ(SkipMessageBody(jumped.sb, static_cast<uint32_t>(body.size()), jumped.proc), SeparatorLine);
    EXPECT_EQ(jumped.Tell(), static_cast<int64_t>(message.size() + body.size()));
}

TEST(SkipMessageBody, JumpPastTheEndIsNotTaken) {
    const std::string input = "From a@b Mon 12:00\n\nshort body\n";
    for (const HostSetting &setting : AllSettings()) {
        SCOPED_TRACE(setting.name);
        TestReader r(input, setting);
        r.SeekTo(20);
        EXPECT_EQ(SkipMessageBody(r.sb, 5000, r.proc), EndOfInput);
        EXPECT_EQ(r.Tell(), static_cast<int64_t>(input.size()));
        EXPECT_EQ(GetStreamByte(r.sb), kEndOfInput);
    }
}

// Whether the landing is at a line start depends on the byte before it,
// which lies in the previous block when the landing is a block's first
// byte: landings all around the 1 KB and 2 KB block ends, with whole and
// short host reads.
TEST(SkipMessageBody, LandingAtABlockEndKnowsTheByteBeforeIt) {
    struct Shape {
        const char *name;
        std::string (*make)(size_t landing);
        uint16_t answer;
        bool endAtLanding;  // else at the end of the input
    };
    const Shape shapes[] = {
        {"line start", [](size_t k) { return std::string(k - 1, 'x') + "\n" + kNext; }, SeparatorLine, true},
        {"line end", [](size_t k) { return std::string(k, 'x') + "\n" + kNext; }, SeparatorLine, true},
        {"bare CR before", [](size_t k) { return std::string(k - 1, 'x') + "\r" + kNext; }, SeparatorLine, true},
        {"mid-line", [](size_t k) { return std::string(k, 'x') + kNext + "tail\n"; }, EndOfInput, false},
    };
    for (uint32_t kilobytes : {1u, 2u}) {
        testhost::ScopedGlobalOption buffer(MBOX_OPTION_BUFFER_KB, kilobytes);
        for (uint32_t readLimit : {0u, 7u}) {
            for (size_t edge : {size_t{1024}, size_t{2048}}) {
                for (size_t landing = edge - 3; landing <= edge + 3; ++landing) {
                    for (const Shape &shape : shapes) {
                        const std::string input = shape.make(landing);
                        SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(kilobytes) + " KB, reads of " +
                                     std::to_string(readLimit) + ", landing " + std::to_string(landing));
                        TestReader r(input, {"edge", readLimit, false});
                        EXPECT_EQ(SkipMessageBody(r.sb, static_cast<uint32_t>(landing), r.proc), shape.answer);
                        EXPECT_EQ(r.Tell(), shape.endAtLanding ? static_cast<int64_t>(landing)
                                                               : static_cast<int64_t>(input.size()));
                    }
                }
            }
        }
    }
}

// The 32-bit routines add in 32 bits.  A Content-Length that would wrap
// back onto the message's own separator line reaches past the end of the
// input: it is not taken, and the walk finds the next message.
TEST(SkipMessageBody, HugeJumpsAreNotTakenWithEitherRoutines) {
    const std::string input = "From a@b Mon 12:00\nContent-Length: 4294967276\n\nBody\n\n" + kNext;
    const int64_t bodyStart = static_cast<int64_t>(input.find("Body"));
    const uint32_t values[] = {static_cast<uint32_t>(0x100000000LL - bodyStart), static_cast<uint32_t>(0x100000000LL - 10),
                               0xFFFFFFFFu, 0x80000000u, static_cast<uint32_t>(0x80000000LL - bodyStart)};
    for (const HostSetting &setting : AllSettings()) {
        for (uint32_t contentLength : values) {
            SCOPED_TRACE(std::string(setting.name) + ": " + std::to_string(contentLength));
            TestReader r(input, setting);
            r.SeekTo(bodyStart);
            EXPECT_EQ(SkipMessageBody(r.sb, contentLength, r.proc), SeparatorLine);
            EXPECT_EQ(r.Tell(), bodyStart + 5) << "the blank line before the next message";
        }
    }
}

// An input larger than the 32-bit routines reach (its size as the host
// reports it): a target inside it but beyond 2^31 - 1 cannot be sought
// to, and is taken as the end of the input, never wrapped backwards.
TEST(SkipMessageBody, UnreachableJumpInsideALargeInputEndsAtTheReach) {
    const std::string input = "From a@b Mon 12:00\n\nBody\n";
    testhost::MemoryHostIO host(input);
    host.sizeOverride = 0xC0000000LL;  // 3 GiB
    host.SetOffer64(false, false);
    MBOXProc *proc = VwAllocProc();
    StreamBuffer *sb = nullptr;
    VwLocalUp(&host.io, &sb, proc);
    VwStreamOpen(sb, 0, 0, 0, proc);
    ASSERT_GT(proc->streamSize, 0x7FFFFFFFull);
    SeekStreamBuffer(sb, MBOX_SEEK_SET, 20);
    EXPECT_EQ(SkipMessageBody(sb, 0x90000000u, proc), EndOfInput);
    EXPECT_EQ(TellStreamBuffer(sb), 0x7FFFFFFF);
    HostIO *io = nullptr;
    VwLocalDown(sb, &io);
    VwFreeProc(proc);
}

// ---- DetectFromDashStyle ---------------------------------------------------------

TEST(DetectFromDashStyle, FirstLineDecidesAndTheReaderStays) {
    struct Case {
        std::string input;
        uint32_t expected;
    } cases[] = {
        {"From - Mon Jan  1 00:00:00 2001\n", 1},
        {"from - 12:00\n", 1},
        {"FROM - x:\n", 1},
        {"From -" + std::string(23, 'x') + ":\n", 1},  // the ":" is the 24th byte
        {"From -" + std::string(24, 'x') + ":\n", 0},  // the 25th is too late
        {"From -" + std::string(23, 'x') + ":", 1},    // the input ends after the 24 bytes
        {"From - 12:00", 0},                           // ... or within them
        {"From -", 0},
        {"From -\n12:00\n", 0},                        // the line ends first
        {"From -\r12:00\n", 0},
        {"From - \n", 0},                              // the bare form without a time
        {"From someone@example.com Mon Jan  1 00:00:00 2001\n", 0},
        {"From  - 12:00\n", 0},
        {"\nFrom - 12:00\n", 0},
        {"Fro", 0},
        {"", 0},
        {std::string("From \0- 12:00\n", 14), 0},
    };
    for (const HostSetting &setting : AllSettings()) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(setting.name) + ": " + Show(c.input));
            TestReader r(c.input, setting);
            EXPECT_EQ(DetectFromDashStyle(r.sb), c.expected);
            EXPECT_EQ(r.Tell(), 0);
            EXPECT_EQ(r.Peek(), c.input.empty() ? kEndOfInput : static_cast<uint8_t>(c.input[0]));
        }
    }
}

}  // namespace
