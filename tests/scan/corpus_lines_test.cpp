// The line readers over the real mailboxes of the shared corpus: every line
// is classified and passed over exactly as an independent split of the file
// at LF, CR and CR LF says, and every header and separator line read with a
// buffer too small is stored whole by the second read with the reported
// length.  Skipped when the corpus is not beside the checkout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/line_reader.h"
#include "scan_reader.h"

namespace {

using scantest::HostSetting;
using scantest::TestReader;

// The names carry their extension because LoadCorpus appends them to the directory as they stand.
// A file that cannot be read is passed over by both tests.
const char *const kCorpusFiles[] = {
    "cpython-mailbox_01.mbox",        "gmime-substring.mbox",
    "imaptest-sort-subject.mbox",     "mailutils-search2.mbox",
    "mailutils-teaparty.mbox",        "mimekit-content-length.mbox",
    "mimekit-unmunged.mbox",          "perceval-mbox_unixfrom_encoding.mbox",
    "perl-mail-box-mbox-win.mbox",    "sisimai-mbox-0.mbox",
    "sisimai-mbox-1.mbox",            "sisimai-mac-rhost-cox-01.mbox",
    "sisimai-mac-lhost-ezweb-01.mbox", "sisimai-size-1.mbox",
    "mail-parser-sample.mbox",        "neomutt-fig.mbox",
};

// All offsets count bytes from the start of the file. The content leaves out the line end, so next
// - start - contentLength is 0, 1 or 2. Only a last line cut off by the end of the data has hasEnd
// false.
struct Line {
    size_t start, contentLength, next;
    bool hasEnd;
};

// The independent split: a line ends at LF, at CR, or at CR LF.
std::vector<Line> SplitLines(const std::string &data) {
    std::vector<Line> lines;
    size_t i = 0;
    // Empty data gives no lines, and a line end as the last byte does not open another, empty
    // line.
    while (i < data.size()) {
        size_t start = i;
        while (i < data.size() && data[i] != '\n' && data[i] != '\r') ++i;
        // hasEnd must be taken here, while i still stands on the line end; next is only a
        // placeholder until the end has been passed over.
        Line line{start, i - start, i, i < data.size()};
        if (i < data.size()) {
            // The CR of a CR LF pair takes an extra step, so "a\r\nb" gives start 0, contentLength
            // 1, next 3. LF followed by CR stays two line ends.
            if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
            ++i;
        }
        line.next = i;
        lines.push_back(line);
    }
    return lines;
}

// The order of the tests matters: an unterminated line under 15 bytes is the end of the input even
// if it begins with a name, so a final "Date: Mon" of 9 bytes is not a DateLine.
uint16_t ExpectedClass(const std::string &data, const Line &line) {
    if (line.contentLength == 0) return BlankLine;
    if (!line.hasEnd && line.contentLength < 15) return EndOfInput;
    std::string head;
    // 15 bytes are enough for the longest name, "content-length:". A NUL ends the comparison text,
    // so a name broken by one cannot match.
    for (size_t k = 0; k < line.contentLength && k < 15 && data[line.start + k] != '\0'; ++k) {
        char c = data[line.start + k];
        head += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const struct {
        const char *name;
        uint16_t cls;
    } names[] = {{"subject:", SubjectLine}, {"from ", SeparatorLine}, {"content-length:", ContentLengthLine},
                 {"from:", FromLine},       {"date:", DateLine}};
    // A head shorter than the name compares unequal, and "from " and "from:" differ in their fifth
    // byte, so at most one entry matches whatever the order.
    for (const auto &n : names)
        if (head.compare(0, std::string(n.name).size(), n.name) == 0) return n.cls;
    return line.hasEnd ? OtherLine : EndOfInput;
}

bool LoadCorpus(const char *name, std::string *data) {
    std::string dir = testhost::CorpusDir();
    return !dir.empty() && testhost::ReadFile(dir + "/" + name, data);
}

TEST(CorpusLines, ClassifyAndPassOverEveryLine) {
    if (testhost::CorpusDir().empty()) GTEST_SKIP() << "corpus not found";
    int loaded = 0;
    for (const char *name : kCorpusFiles) {
        std::string data;
        if (!LoadCorpus(name, &data)) continue;
        ++loaded;
        const std::vector<Line> lines = SplitLines(data);
        std::vector<HostSetting> settings = {{"whole", 0, false}};
        // Reads of 7 bytes multiply the host calls, so the larger files run only with unlimited
        // reads.
        if (data.size() < 200000) settings.push_back({"read7-32bit", 7, true});
        for (const HostSetting &setting : settings) {
            SCOPED_TRACE(std::string(name) + " " + setting.name);
            TestReader r(data, setting);
            for (size_t n = 0; n < lines.size(); ++n) {
                const Line &line = lines[n];
                ASSERT_EQ(r.Tell(), static_cast<int64_t>(line.start)) << "line " << n;
                uint16_t cls = ClassifyLine(r.sb);
                ASSERT_EQ(cls, ExpectedClass(data, line)) << "line " << n;
                // This relies on the recognised classes being numbered without other answers
                // between them. They leave the reader at the line's start, so the rest must be
                // skipped before the next round.
                if (cls >= SubjectLine && cls <= DateLine) {
                    ASSERT_EQ(r.Tell(), static_cast<int64_t>(line.start));
                    ASSERT_EQ(SkipRestOfLine(r.sb), line.hasEnd ? 0 : EndOfInput);
                }
                ASSERT_EQ(r.Tell(), static_cast<int64_t>(line.next)) << "line " << n;
            }
            // After the last line, and at once for an empty file, a further call must still report
            // the end.
            EXPECT_EQ(ClassifyLine(r.sb), EndOfInput);
        }
    }
    // Without this the test would pass even if the directory existed but held none of the files.
    EXPECT_GT(loaded, 0) << "no corpus file could be read";
}

TEST(CorpusLines, HeaderLinesFitAfterOneGrowth) {
    if (testhost::CorpusDir().empty()) GTEST_SKIP() << "corpus not found";
    for (const char *name : kCorpusFiles) {
        std::string data;
        if (!LoadCorpus(name, &data)) continue;
        SCOPED_TRACE(name);
        TestReader r(data);
        // A fold replaces at least one line end byte with at most one space, so no unfolded line
        // can be longer than the file.
        std::vector<uint8_t> whole(data.size() + 16);
        for (const Line &line : SplitLines(data)) {
            uint16_t cls = ExpectedClass(data, line);
            // Content-Length lines are left out, as ReadContentLength takes their value.
            if (cls != SubjectLine && cls != SeparatorLine && cls != FromLine && cls != DateLine) continue;
            r.SeekTo(static_cast<int64_t>(line.start));
            uint32_t wholeLength = 0;
            uint16_t wholeAnswer =
                ReadUnfoldedLine(r.sb, whole.data(), static_cast<uint32_t>(whole.size()), &wholeLength);
            ASSERT_NE(wholeAnswer, 1);
            // With folded lines this lies beyond line.next, because the read takes the
            // continuation lines too.
            const int64_t end = r.Tell();
            const std::string expected(whole.begin(), whole.begin() + wholeLength);
            // The last capacity is one byte short; its guard keeps an empty line from wrapping 0 -
            // 1 to 4294967295. A short line may fit into 24 bytes, so answer 1 is not demanded.
            for (uint32_t capacity : {0u, 8u, 24u, wholeLength / 2, wholeLength > 0 ? wholeLength - 1 : 0u}) {
                SCOPED_TRACE("line at " + std::to_string(line.start) + ", capacity " + std::to_string(capacity));
                r.SeekTo(static_cast<int64_t>(line.start));
                std::vector<uint8_t> memory(capacity);
                uint32_t length = 0;
                uint16_t answer = ReadUnfoldedLine(r.sb, memory.data(), capacity, &length);
                if (answer == 1) {
                    ASSERT_EQ(r.Tell(), static_cast<int64_t>(line.start));
                    // The reported length may exceed the final one: blanks before a fold are
                    // counted once the text has overflowed, but trimmed when it fits.
                    ASSERT_GE(length, wholeLength);
                    memory.resize(length);
                    // No seek is needed, since answer 1 put the reader back at the line's start.
                    // The capacity is passed by value before length is overwritten with the stored
                    // length.
                    answer = ReadUnfoldedLine(r.sb, memory.data(), length, &length);
                }
                ASSERT_EQ(answer, wholeAnswer);
                ASSERT_EQ(std::string(memory.begin(), memory.begin() + length), expected);
                ASSERT_EQ(r.Tell(), end);
            }
        }
    }
}

}  // namespace
