// The unfolding reader's runs against a byte-at-a-time model.
//
// ReadUnfoldedLine takes the text of a physical line a run at a time where
// it lies in the reader's block.  That must change nothing a host or the
// message loop can see: the answer, the length, the stored bytes, where the
// reader stands afterwards, and the exact sequence of host calls.  The
// model below takes every byte through GetStreamByte and decides each joint
// from the whole text read so far, as the unfolding is described; the two
// run side by side over the same generated header text, each with its own
// host, for capacities that cut a line anywhere, with and without the
// kept-prefix form, and for block sizes and short reads that put every part
// of a fold (the line end, a CR before its LF, the indent, "=?") across a
// block's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "scan/line_reader.h"
#include "scan/separator_fields.h"
#include "scan_reader.h"
#include "test_random.h"

namespace {

using scantest::Show;
using scantest::TestReader;
using testhost::ScopedGlobalOption;

// ---- the model: every byte through the reader, the joint from the whole text -----

namespace model {

bool IsEnd(uint16_t c) { return c == '\n' || c == '\r'; }
bool IsBlank(uint16_t c) { return c == ' ' || c == '\t'; }

// The whole logical line, as read so far, kept in full by the model.
bool EndsLikeEncodedWord(const std::string &text) {
    if (text.size() <= 4) return false;
    size_t equals = text.find('=');
    if (equals == std::string::npos || equals + 1 >= text.size() || text[equals + 1] != '?') return false;
    return text[text.size() - 2] == '?' && text.back() == '=';
}

struct Result {
    uint16_t answer;
    uint32_t length;
    std::string stored;  // the first min(length, capacity) bytes of the memory
};

Result Unfold(StreamBuffer *sb, uint32_t capacity, bool keepPrefix) {
    const int64_t start = TellStreamBuffer(sb);
    std::string text;       // every byte of the logical line, stored or not
    uint16_t answer = 0;
    for (;;) {
        uint16_t c = GetStreamByte(sb);
        if (c == kEndOfInput) {
            answer = kLineCutByEnd;
            break;
        }
        if (!IsEnd(c)) {
            text += static_cast<char>(c);
            continue;
        }
        if (c == '\r' && GetStreamByte(sb) != '\n') UngetStreamByte(sb);
        if (text.empty()) break;
        uint16_t next = GetStreamByte(sb);
        if (!IsBlank(next)) {
            UngetStreamByte(sb);
            break;
        }
        uint16_t first;
        do first = GetStreamByte(sb);
        while (IsBlank(first));
        bool tight = false;
        bool equalsTaken = false;
        if (first == '=' && EndsLikeEncodedWord(text)) {
            uint16_t second = GetStreamByte(sb);
            UngetStreamByte(sb);
            tight = second == '?';
            equalsTaken = true;
        } else {
            UngetStreamByte(sb);
        }
        if (!tight) {
            // Once over the capacity the whole-line read stops trimming.
            if (keepPrefix || text.size() <= capacity) {
                while (!text.empty() && IsBlank(static_cast<uint8_t>(text.back()))) text.pop_back();
            }
            text += ' ';
        }
        if (equalsTaken) text += '=';
    }
    Result r;
    uint64_t count = text.size();
    if (count > capacity) {
        if (keepPrefix) {
            count = capacity;
        } else {
            answer = 1;
            SeekStreamBuffer(sb, MBOX_SEEK_SET, start);
        }
    }
    r.answer = answer;
    r.length = static_cast<uint32_t>(count);
    r.stored = text.substr(0, count < capacity ? static_cast<size_t>(count) : capacity);
    return r;
}

}  // namespace model

// ---- generated header text --------------------------------------------------------

struct Random : testsupport::XorShift {
    explicit Random(uint32_t seed) : XorShift(seed, 7u) {}
};

// Header and separator lines with folds of every shape that decides a
// joint: encoded words before "=?", before "=" alone, before text; blanks
// before the line end and after it; an "=" before the word; NULs; lines of
// blanks; long lines; with LF, CR LF and bare CR line ends.
std::string GeneratedHeaders(uint32_t seed, size_t size) {
    using namespace std::string_literals;
    static const std::vector<std::string> kPieces = {
        "Subject: hello"s, "From: =?UTF-8?B?6Yi05pyoIOiKseWtkA==?="s, "=?utf-8?q?lunes?="s, "<hanako@example.jp>"s,
        "(v2)"s, "=?iso-8859-1?Q?a?= "s, "a=b =?x?q?y?="s, "=x"s, "=?"s, "?="s, "="s, "plain words"s,
        "From a@b Mon Jan  1 12:00:00 2024"s, "tail\0nul"s, "   "s, "\t"s, "x"s,
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz"s,
    };
    static const char *const kEnds[] = {"\n", "\n", "\r\n", "\r"};
    static const char *const kIndents[] = {" ", "\t", "  ", " \t ", "        "};
    Random r(seed);
    std::string out;
    while (out.size() < size) {
        if (r.Below(10) == 0) {
            out += kEnds[r.Below(4)];  // a blank line ends a header block
            continue;
        }
        // A logical line of one to six physical lines.
        const uint32_t folds = r.Below(12) == 0 ? r.Below(40) : r.Below(5);
        for (uint32_t f = 0; f <= folds; ++f) {
            if (f > 0) out += kIndents[r.Below(5)];
            const uint32_t pieces = 1 + r.Below(2);
            for (uint32_t k = 0; k < pieces; ++k) {
                std::string piece = kPieces[r.Below(static_cast<uint32_t>(kPieces.size()))];
                if (r.Below(24) == 0) piece.append(r.Below(700), 'y');
                out += piece;
                if (r.Below(4) == 0) out += kIndents[r.Below(5)];  // blanks before the line end
            }
            out += kEnds[r.Below(4)];
        }
    }
    if (r.Below(2) == 0) out.resize(out.size() - 1);  // a last line the input ends inside
    return out;
}

struct Setting {
    const char *name;
    uint32_t bufferKb;   // option 112; 0: the default 2 KB
    uint32_t readLimit;  // bytes per host read; 0: as many as asked
    bool routines32;
};

std::vector<Setting> Settings() {
    return {{"64 KB", 64, 0, false},           {"2 KB", 0, 0, false},
            {"1 KB", 1, 0, false},             {"1 KB, reads of 1", 1, 1, false},
            {"1 KB, reads of 2", 1, 2, false}, {"1 KB, reads of 3", 1, 3, false},
            {"1 KB, reads of 17", 1, 17, false}, {"1 KB, reads of 100", 1, 100, false},
            {"2 KB, 32-bit", 0, 0, true},      {"1 KB, reads of 31, 32-bit", 1, 31, true}};
}

scantest::HostSetting Host(const Setting &s) { return {s.name, s.readLimit, s.routines32}; }

// A capacity for one read: none, a few bytes, around typical lengths, or
// plenty (the message loop's second read uses the reported length).
uint32_t CapacityFor(Random &r) {
    switch (r.Below(5)) {
        case 0: return r.Below(4);
        case 1: return r.Below(40);
        case 2: return 40 + r.Below(200);
        default: return 4096;
    }
}

TEST(UnfoldRuns, ReadUnfoldedLineMatchesTheByteModelInAnswersTextPositionsAndHostCalls) {
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        const std::string text = GeneratedHeaders(seed, 48 * 1024);
        for (const Setting &setting : Settings()) {
            SCOPED_TRACE(std::string(setting.name) + ", seed " + std::to_string(seed));
            ScopedGlobalOption buffer(MBOX_OPTION_BUFFER_KB, setting.bufferKb);
            TestReader fast(text, Host(setting));
            TestReader byte(text, Host(setting));
            Random r(seed);
            std::vector<uint8_t> memory(4096 + 16, 0xEE);
            long tooSmall = 0, folded = 0, steps = 0;
            for (long step = 0;; ++step, ++steps) {
                const int64_t at = fast.Tell();
                const uint32_t capacity = CapacityFor(r);
                const bool keepPrefix = r.Below(3) == 0;
                std::fill(memory.begin(), memory.end(), 0xEE);
                UnfoldOptions options;
                options.keepPrefix = keepPrefix;
                uint32_t length = 0xDEADBEEF;
                const uint16_t got = ReadUnfoldedLine(fast.sb, memory.data(), capacity, &length, options);
                const model::Result want = model::Unfold(byte.sb, capacity, keepPrefix);
                const std::string where = "step " + std::to_string(step) + " at " + std::to_string(at) + ", capacity " +
                                          std::to_string(capacity) + (keepPrefix ? " kept" : "") + ": " +
                                          Show(text.substr(static_cast<size_t>(at), 60));
                ASSERT_EQ(got, want.answer) << where;
                ASSERT_EQ(length, want.length) << where;
                const size_t stored = length < capacity ? length : capacity;
                ASSERT_EQ(std::string(memory.begin(), memory.begin() + static_cast<long>(stored)), want.stored) << where;
                ASSERT_EQ(memory[capacity], 0xEE) << where << ": stored past the capacity";
                ASSERT_EQ(fast.Tell(), byte.Tell()) << where;
                ASSERT_EQ(fast.host.calls, byte.host.calls) << where;
                if (want.stored.find(' ') != std::string::npos) ++folded;
                if (got == 1) {
                    ++tooSmall;
                    // The message loop's second read, with the reported length.
                    std::vector<uint8_t> big(length + 1, 0xEE);
                    uint32_t again = 0;
                    const uint16_t second = ReadUnfoldedLine(fast.sb, big.data(), length, &again);
                    const model::Result wantAgain = model::Unfold(byte.sb, length, false);
                    ASSERT_EQ(second, wantAgain.answer) << where;
                    ASSERT_NE(second, 1) << where << ": the reported length must suffice";
                    ASSERT_EQ(again, wantAgain.length) << where;
                    ASSERT_EQ(std::string(big.begin(), big.begin() + again), wantAgain.stored) << where;
                    ASSERT_EQ(fast.host.calls, byte.host.calls) << where;
                    if (second == kLineCutByEnd) break;
                }
                if (got == kLineCutByEnd) break;  // the input ended inside the line
                ASSERT_LT(step, 100000) << "no progress";
            }
            EXPECT_EQ(fast.host.calls, byte.host.calls);
            EXPECT_GT(tooSmall, 20) << steps;
            EXPECT_GT(steps, 150);
            EXPECT_GT(folded, 10);
            EXPECT_GE(fast.host.Count("read"), 2);
        }
    }
}

// The split of a separator line takes each piece with one search and one
// copy; the table shows it finds the same pieces whatever bytes the line
// holds (NULs, tabs, bytes above 0x7F), against a byte-by-byte model.
TEST(UnfoldRuns, SeparatorSplitMatchesTheByteModel) {
    auto byteSplit = [](const std::string &line, std::string *from, std::string *date, std::string *tail) {
        size_t n = line.size(), i = 0;
        while (i < n && line[i] != ' ') ++i;
        while (i < n && line[i] == ' ') ++i;
        *from = "";
        while (i < n && line[i] != ' ') *from += line[i++];
        if (i < n) ++i;
        while (i < n && line[i] == ' ') ++i;
        *date = "";
        for (int k = 0; k < 24 && i < n; ++k) *date += line[i++];
        if (i < n) ++i;
        while (i < n && line[i] == ' ') ++i;
        *tail = line.substr(i);
    };
    using namespace std::string_literals;
    Random r(99);
    const std::vector<std::string> words = {"From"s, "a@b"s, "Mon Jan  1 12:00:00 2024"s, "x\0y"s, "\t"s, "\xE9t\xE9"s,
                                            "remote from z"s, ""s, std::string(300, 'w')};
    TestReader reader("");
    MBOXBuffer *buffers[] = {&reader.proc->fromBuf, &reader.proc->dateBuf, &reader.proc->separatorTailBuf};
    for (MBOXBuffer *b : buffers) ASSERT_EQ(AllocateMBOXBuffer(b, 256), 1u);
    for (int round = 0; round < 400; ++round) {
        std::string line;
        const uint32_t parts = r.Below(7);
        for (uint32_t k = 0; k < parts; ++k) {
            line += words[r.Below(static_cast<uint32_t>(words.size()))];
            line.append(r.Below(3), ' ');
        }
        std::string from, date, tail;
        byteSplit(line, &from, &date, &tail);
        SplitSeparatorLine(reinterpret_cast<const uint8_t *>(line.data()), static_cast<uint32_t>(line.size()),
                           reader.proc);
        const MBOXProc &p = *reader.proc;
        ASSERT_EQ(std::string(reinterpret_cast<const char *>(p.fromBuf.data), p.fromBuf.length), from) << Show(line);
        ASSERT_EQ(std::string(reinterpret_cast<const char *>(p.dateBuf.data), p.dateBuf.length), date) << Show(line);
        ASSERT_EQ(std::string(reinterpret_cast<const char *>(p.separatorTailBuf.data), p.separatorTailBuf.length), tail)
            << Show(line);
    }
    for (MBOXBuffer *b : buffers) FreeMBOXBuffer(b);
}

}  // namespace
