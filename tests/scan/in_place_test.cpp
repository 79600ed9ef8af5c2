// The scanner's in-place line decisions against a byte-at-a-time model.
//
// ClassifyLine, SkipRestOfLine and SkipMessageBody decide most lines from
// the bytes where they lie in the reader's block.  That must change nothing
// a host can see: the answers, where the reader stands afterwards, and the
// exact sequence of host calls (reads, seeks, tells, capability queries).
// The model below reads every byte through GetStreamByte, as the line
// readers are described, and the two run side by side over the same
// generated mailbox text, each with its own host, for block sizes and short
// reads that put every kind of line across a block's end (a CR as the
// block's last byte, a name split after any byte, lines of 14 to 16 bytes).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scan/line_reader.h"
#include "scan/separator.h"
#include "scan_reader.h"
#include "test_random.h"

namespace {

using scantest::HostSetting;
using scantest::Show;
using scantest::TestReader;
using testhost::ScopedGlobalOption;

// ---- the model: every byte through the reader -----------------------------------

namespace model {

bool IsEnd(uint16_t c) { return c == '\n' || c == '\r'; }

void Finish(StreamBuffer *sb, uint16_t c) {
    if (c == '\r' && GetStreamByte(sb) != '\n') UngetStreamByte(sb);
}

uint16_t SkipRest(StreamBuffer *sb) {
    for (;;) {
        uint16_t c = GetStreamByte(sb);
        if (c == kEndOfInput) return EndOfInput;
        if (IsEnd(c)) {
            Finish(sb, c);
            return 0;
        }
    }
}

bool Starts(const char *name, const char *text) {
    for (; *name != '\0'; ++name, ++text) {
        if (*text == '\0') return false;
        char t = *text >= 'A' && *text <= 'Z' ? static_cast<char>(*text + 32) : *text;
        if (t != *name) return false;
    }
    return true;
}

uint16_t Classify(StreamBuffer *sb) {
    const int64_t start = TellStreamBuffer(sb);
    char scratch[16];
    int n = 0;
    uint16_t c = GetStreamByte(sb);
    if (c == kEndOfInput) return EndOfInput;
    if (IsEnd(c)) {
        Finish(sb, c);
        return BlankLine;
    }
    scratch[n++] = static_cast<char>(c);
    while (n < 15) {
        c = GetStreamByte(sb);
        if (c == kEndOfInput) return EndOfInput;
        if (IsEnd(c)) {
            UngetStreamByte(sb);
            break;
        }
        scratch[n++] = static_cast<char>(c);
    }
    scratch[n] = '\0';
    static const struct {
        const char *name;
        uint16_t lineClass;
    } kNames[] = {{"subject:", SubjectLine},
                  {"from ", SeparatorLine},
                  {"content-length:", ContentLengthLine},
                  {"from:", FromLine},
                  {"date:", DateLine}};
    for (const auto &entry : kNames) {
        if (Starts(entry.name, scratch)) {
            SeekStreamBuffer(sb, MBOX_SEEK_SET, start);
            return entry.lineClass;
        }
    }
    return SkipRest(sb) == EndOfInput ? EndOfInput : OtherLine;
}

uint16_t Reject(StreamBuffer *sb, uint16_t decider) {
    if (decider == kEndOfInput) return EndOfInput;
    if (IsEnd(decider)) {
        Finish(sb, decider);
        return OtherLine;
    }
    return SkipRest(sb) == EndOfInput ? EndOfInput : OtherLine;
}

// The separator test with restore 0.
uint16_t TestSeparator(StreamBuffer *sb, bool dash) {
    const int64_t start = TellStreamBuffer(sb);
    char opening[6];
    for (int i = 0; i < 5; ++i) {
        uint16_t c = GetStreamByte(sb);
        if (c == kEndOfInput) return EndOfInput;
        opening[i] = static_cast<char>(c);
    }
    opening[5] = '\0';
    if (!Starts("from ", opening)) return OtherLine;
    bool at = false, sawDash = false;
    uint16_t previous = ' ', c;
    for (;;) {
        c = GetStreamByte(sb);
        if (c == ' ' || IsEnd(c) || c == kEndOfInput) break;
        if (c == '@' && !dash) {
            if (at) return Reject(sb, c);
            at = true;
        } else if (c == '-' && !at) {
            sawDash = dash ? previous == ' ' : true;
        }
        previous = c;
    }
    if ((!at && !sawDash) || c != ' ') return Reject(sb, c);
    do c = GetStreamByte(sb);
    while (c != ':' && !IsEnd(c) && c != kEndOfInput);
    if (c != ':') return Reject(sb, c);
    SeekStreamBuffer(sb, MBOX_SEEK_SET, start);
    return SeparatorLine;
}

// The body walk without a Content-Length jump.
uint16_t SkipBody(StreamBuffer *sb, bool dash) {
    bool afterBlank = true, blankNoted = false;
    int64_t blankStart = 0;
    for (;;) {
        const int64_t lineStart = TellStreamBuffer(sb);
        switch (Classify(sb)) {
            case SeparatorLine:
                if (afterBlank || dash) {
                    uint16_t answer = TestSeparator(sb, dash);
                    if (answer == EndOfInput) return EndOfInput;
                    if (answer == SeparatorLine) {
                        if (afterBlank && blankNoted) SeekStreamBuffer(sb, MBOX_SEEK_SET, blankStart);
                        return SeparatorLine;
                    }
                } else if (SkipRest(sb) == EndOfInput) {
                    return EndOfInput;
                }
                afterBlank = false;
                break;
            case SubjectLine:
            case ContentLengthLine:
            case FromLine:
            case DateLine:
                if (SkipRest(sb) == EndOfInput) return EndOfInput;
                afterBlank = false;
                break;
            case BlankLine:
                blankStart = lineStart;
                blankNoted = true;
                afterBlank = true;
                break;
            case EndOfInput:
                return EndOfInput;
            default:
                afterBlank = false;
                break;
        }
    }
}

}  // namespace model

// ---- generated mailbox text -------------------------------------------------------

struct Random : testsupport::XorShift {
    explicit Random(uint32_t seed) : XorShift(seed, 1u) {}
};

// Lines that begin like every name, like none, like a name cut short, a
// NUL inside a name, separator lines that pass and fail, blank lines; with
// LF, CR LF and bare CR line ends, padded to lengths around 15 and 16 and
// to a few hundred bytes.
std::string GeneratedText(uint32_t seed, size_t size) {
    using namespace std::string_literals;  // the NULs stay in these
    static const std::vector<std::string> kStarts = {
        "Subject: hello"s,     "SUBJECT:x"s,          "subject"s,         "Subject :no"s,   "From a@b Mon 12:00:00 2024"s,
        "From a@b"s,           "from x-y Tue 9:00"s,  "From  a@b 12:00"s, "From: Ann <a@b>"s, "from:"s,
        "Content-Length: 12"s, "content-length:"s,    "Content-Type: x"s, "Date: Mon"s,     "date:"s,
        "Dat"s,                "Fro"s,                "d"s,               "f"s,             "c"s,
        "s"s,                  ">From a@b 12:00"s,    " folded"s,         "\tfolded"s,      "plain body text"s,
        "Subjec"s,             "From -x 12:00"s,      "From -"s,          "Su\0ject: nul"s, "Fr\0m a@b 1:2"s,
        "From a@b@c Mon 12:00"s, "From a@b Mon 1200"s, "From -a-b 1:2"s,  "From a@b"s + "\r" + "1:2"s, "FROM a@b:"s,
        "Received: from x"s,   "To: a@b"s,
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/abcdefghijklmnopqrstuvwxyz0123"s,
    };
    static const char *const kEnds[] = {"\n", "\n", "\n", "\r\n", "\r\n", "\r"};
    Random r(seed);
    std::string out;
    while (out.size() < size) {
        if (r.Below(6) == 0) {
            out += kEnds[r.Below(6)];  // a blank line
            continue;
        }
        std::string line = kStarts[r.Below(static_cast<uint32_t>(kStarts.size()))];
        switch (r.Below(5)) {
            case 0: line.resize(r.Below(line.size() + 1)); break;        // cut anywhere
            case 1: line.resize(14 + r.Below(4), 'x'); break;  // 14 to 17 bytes
            case 2: line.append(r.Below(300), 'y'); break;
            default: break;
        }
        out += line;
        if (r.Below(40) != 0 || out.size() + 1 < size) out += kEnds[r.Below(6)];
    }
    return out;
}

struct Setting {
    const char *name;
    uint32_t bufferKb;   // option 112; 0: the default 2 KB
    uint32_t readLimit;  // bytes per host read; 0: as many as asked
    bool routines32;
};

std::vector<Setting> Settings() {
    return {{"64 KB", 64, 0, false},        {"2 KB", 0, 0, false},          {"1 KB", 1, 0, false},
            {"1 KB, reads of 15", 1, 15, false}, {"1 KB, reads of 16", 1, 16, false}, {"1 KB, reads of 17", 1, 17, false},
            {"1 KB, reads of 1", 1, 1, false},   {"1 KB, reads of 100", 1, 100, false}, {"2 KB, 32-bit", 0, 0, true},
            {"1 KB, reads of 31, 32-bit", 1, 31, true}};
}

HostSetting Host(const Setting &s) { return {s.name, s.readLimit, s.routines32}; }

// ---- the line readers -------------------------------------------------------------

TEST(InPlaceLines, ClassifyAndSkipMatchTheByteModelInAnswersPositionsAndHostCalls) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        const std::string text = GeneratedText(seed, 24 * 1024);
        for (const Setting &setting : Settings()) {
            SCOPED_TRACE(std::string(setting.name) + ", seed " + std::to_string(seed));
            ScopedGlobalOption buffer(MBOX_OPTION_BUFFER_KB, setting.bufferKb);
            TestReader fast(text, Host(setting));
            TestReader byte(text, Host(setting));
            Random r(seed);
            for (long step = 0;; ++step) {
                const int64_t at = fast.Tell();
                // Mostly the classifier; sometimes the rest of the line, from
                // a line start or from where a recognised line left it.
                const bool skip = r.Below(8) == 0;
                const uint16_t got = skip ? SkipRestOfLine(fast.sb) : ClassifyLine(fast.sb);
                const uint16_t want = skip ? model::SkipRest(byte.sb) : model::Classify(byte.sb);
                ASSERT_EQ(got, want) << "step " << step << " at " << at << ": "
                                     << Show(text.substr(static_cast<size_t>(at), 40));
                ASSERT_EQ(fast.Tell(), byte.Tell()) << "step " << step << " at " << at;
                ASSERT_EQ(fast.host.calls, byte.host.calls) << "step " << step << " at " << at;
                if (got == EndOfInput) break;
                // A recognised line leaves the reader at its start; pass it.
                if (got >= SubjectLine && got <= DateLine) {
                    ASSERT_EQ(SkipRestOfLine(fast.sb), model::SkipRest(byte.sb));
                }
            }
            EXPECT_EQ(fast.host.calls, byte.host.calls);
            EXPECT_GE(fast.host.Count("read"), 2);
        }
    }
}

// ---- the header block's runs -------------------------------------------------------

// The header block passes the lines that begin no name in runs (those of
// other first bytes, and those of a name's first letter that the block
// shows to be no name: "Content-Type", "c", "Subjec" with 15 bytes behind
// it), then classifies the next line: the same as a classifier call for
// every line, in answers, positions and host calls.
TEST(InPlaceLines, UnnamedLineRunsMatchAClassifierCallPerLine) {
    long lettersPassed = 0;  // lines of a name's first letter passed within a run
    for (uint32_t seed = 21; seed <= 26; ++seed) {
        const std::string text = GeneratedText(seed, 24 * 1024);
        for (const Setting &setting : Settings()) {
            SCOPED_TRACE(std::string(setting.name) + ", seed " + std::to_string(seed));
            ScopedGlobalOption buffer(MBOX_OPTION_BUFFER_KB, setting.bufferKb);
            TestReader fast(text, Host(setting));
            TestReader byte(text, Host(setting));
            long passed = 0;
            for (long step = 0;; ++step) {
                const int64_t at = fast.Tell();
                // The runs stop at a line's start: the model passes the
                // same lines with a classifier call each, every one of them
                // a line it answers OtherLine for, never a blank line.
                const bool more = PassUnnamedLines(fast.sb);
                uint16_t want = OtherLine;
                while (want == OtherLine && (!more || byte.Tell() < fast.Tell())) {
                    const size_t here = static_cast<size_t>(byte.Tell());
                    ASSERT_LT(here, text.size());
                    const uint8_t first = static_cast<uint8_t>(text[here]);
                    ASSERT_FALSE(first == '\n' || first == '\r') << "at " << here;
                    want = model::Classify(byte.sb);
                    if (want == OtherLine) {
                        ++passed;
                        if (kLineStops.may[first]) ++lettersPassed;
                    }
                }
                ASSERT_EQ(fast.Tell(), byte.Tell()) << "step " << step << " at " << at;
                ASSERT_EQ(fast.host.calls, byte.host.calls) << "step " << step << " at " << at;
                const uint16_t got = more ? ClassifyLine(fast.sb) : EndOfInput;
                if (more) want = model::Classify(byte.sb);
                ASSERT_EQ(got, want) << "step " << step << " at " << at << ": "
                                     << Show(text.substr(static_cast<size_t>(at), 40));
                ASSERT_EQ(fast.Tell(), byte.Tell()) << "step " << step << " at " << at;
                ASSERT_EQ(fast.host.calls, byte.host.calls) << "step " << step << " at " << at;
                if (got == EndOfInput) break;
                if (got >= SubjectLine && got <= DateLine) {
                    ASSERT_EQ(SkipRestOfLine(fast.sb), model::SkipRest(byte.sb));
                }
            }
            EXPECT_EQ(fast.host.calls, byte.host.calls);
            EXPECT_GT(passed, 20);  // lines of other first bytes were met (fewer with reads of a byte)
        }
    }
    EXPECT_GT(lettersPassed, 100);
}

// ---- the body walk ----------------------------------------------------------------

// SkipMessageBody and the byte model side by side over the whole text,
// message after message: the same answers, positions and host calls.
// Gives the number of message ends met.
long WalkBodiesLikeTheModel(const std::string &text, const Setting &setting, bool dash) {
    ScopedGlobalOption buffer(MBOX_OPTION_BUFFER_KB, setting.bufferKb);
    TestReader fast(text, Host(setting));
    TestReader byte(text, Host(setting));
    fast.proc->fromDashStyle = dash ? 1 : 0;
    byte.proc->fromDashStyle = dash ? 1 : 0;
    long ends = 0;
    for (;;) {
        const int64_t at = fast.Tell();
        const uint16_t got = SkipMessageBody(fast.sb, 0, fast.proc);
        const uint16_t want = model::SkipBody(byte.sb, dash);
        const std::string here = Show(text.substr(static_cast<size_t>(at), 60));
        EXPECT_EQ(got, want) << "from " << at << ": " << here;
        EXPECT_EQ(fast.Tell(), byte.Tell()) << "from " << at << ": " << here;
        EXPECT_EQ(fast.host.calls, byte.host.calls) << "from " << at;
        if (got != want || fast.Tell() != byte.Tell() || got == EndOfInput) break;
        ++ends;
        // Past the blank line or the separator line where the message
        // ended, and on into the next body.
        const uint16_t fastRest = model::SkipRest(fast.sb);
        const uint16_t byteRest = model::SkipRest(byte.sb);
        EXPECT_NE(fastRest, EndOfInput);
        EXPECT_NE(byteRest, EndOfInput);
        if (fastRest == EndOfInput || byteRest == EndOfInput) break;
    }
    return ends;
}

TEST(InPlaceLines, BodyWalkMatchesTheByteModelInBothMailboxFlavours) {
    for (uint32_t seed = 11; seed <= 14; ++seed) {
        const std::string text = GeneratedText(seed, 32 * 1024);
        for (bool dash : {false, true}) {
            for (const Setting &setting : Settings()) {
                SCOPED_TRACE(std::string(setting.name) + ", seed " + std::to_string(seed) + (dash ? ", from -" : ""));
                // The text holds separator lines in both flavours.
                EXPECT_GT(WalkBodiesLikeTheModel(text, setting, dash), 10);
            }
        }
    }
}

// The body walk passes blank lines within its search and tells from the
// bytes before a separator line whether a blank line came directly before
// it: every line end before the blank lines, none to three blank lines of
// every kind (LF, CR LF, a lone CR), a first line of 1 to 6 bytes; the
// short reads of the settings put each of them at a block's end.  The
// message must end where the byte model ends it (at the last blank line,
// or at the separator line when none comes directly before it), with the
// same host calls.
TEST(InPlaceLines, BodyWalkFindsTheBlankLineBeforeASeparatorLine) {
    const char *const ends[] = {"\n", "\r\n", "\r"};
    std::vector<std::string> bodies;
    for (const char *before : ends) {
        std::vector<std::string> runs = {""};  // the blank lines after it
        for (int blanks = 0; blanks <= 3; ++blanks) {
            for (const std::string &run : runs) bodies.push_back(std::string("text") + before + run);
            std::vector<std::string> longer;
            for (const std::string &run : runs)
                for (const char *blank : ends) longer.push_back(run + blank);
            runs = longer;
        }
    }
    for (bool dash : {false, true}) {
        const std::string separator = dash ? "From - Mon Jan  1 12:00:00 2024" : "From a@b Mon Jan  1 12:00:00 2024";
        // One input of many messages: each body after a line whose length
        // moves it along the blocks.
        std::string text;
        for (size_t length = 1; length <= 6; ++length)
            for (const std::string &body : bodies) text += std::string(length, 'x') + "\n" + body + separator + "\n";
        for (const Setting &setting : Settings()) {
            SCOPED_TRACE(std::string(setting.name) + (dash ? ", from -" : ""));
            EXPECT_GT(WalkBodiesLikeTheModel(text, setting, dash), 6 * static_cast<long>(bodies.size()) / 2);
        }
    }
}

}  // namespace
