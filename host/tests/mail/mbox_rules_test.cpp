// The host's restatement of the filter's mailbox rules (mail/mbox_rules.h)
// against the filter itself: the same generated lines go through the rules
// and, inside small mailboxes, through the filter's exported entry points
// (by way of libmboxhost, whose row starts are the filter's own).  A line
// the two judge differently fails the test with the line shown.
//
// Three rules are held: the separator test after a blank line (a line
// either starts a message or stays in the body), the end of a header
// block (a "From " line among the header lines either starts the next
// message or is a header line), both in ordinary and in "from -"
// mailboxes; and the "from -" flavour read from a mailbox's first line.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mail/mbox_rules.h"
#include "mail/missing.h"
#include "mboxfilter/mboxhost.h"

namespace {

using host::EndsHeaderBlock;
using host::FromDashStyle;
using host::JudgeSeparator;
using host::SeparatorVerdict;

// Lines that begin like separator lines and vary where the rules look:
// the case of "From", the spaces, the sender word (at-signs, dashes), what
// follows it, and where a ":" stands.  No line ends, no NUL.
std::vector<std::string> GeneratedLines(uint32_t seed, size_t count, bool dashFirst) {
    static const char *const kStarts[] = {"From ", "from ", "FROM ", "fRoM ", "From  ", "From -", "from - ",
                                          "From - ", "Frm ", "From", "From\t"};
    static const char *const kPieces[] = {"a@b", "@", "-", " ", ":", "x", "12:00", "Mon Jan  1 00:00:00 2001",
                                          "@@", " - ", "\t", "a-b", "--", "user", " at ", "2001", "@-"};
    std::mt19937 random(seed);
    std::vector<std::string> lines;
    while (lines.size() < count) {
        std::string line = dashFirst && random() % 4 != 0 ? (random() % 2 ? "From -" : "from -")
                                                           : kStarts[random() % (sizeof kStarts / sizeof *kStarts)];
        int pieces = static_cast<int>(random() % 7);
        for (int k = 0; k < pieces; ++k) line += kPieces[random() % (sizeof kPieces / sizeof *kPieces)];
        lines.push_back(line);
    }
    return lines;
}

struct Scan {
    uint64_t messages = 0;
    std::set<int64_t> starts;  // the first byte after each separator line, as the filter gives it
};

int MBOX_CALL OnRow(void *arg, const mboxhost_row *row) {
    auto *scan = static_cast<Scan *>(arg);
    scan->starts.insert(row->start);
    return 0;
}

struct StringInput {
    std::string bytes;
    size_t at = 0;
    static int MBOX_CALL Read(void *arg, void *buffer, size_t size, size_t *count) {
        auto *s = static_cast<StringInput *>(arg);
        size_t n = std::min(size, s->bytes.size() - s->at);
        s->bytes.copy(static_cast<char *>(buffer), n, s->at);
        s->at += n;
        *count = n;
        return 0;
    }
};

// The filter's reading of the mailbox.
Scan FilterScan(const std::string &mailbox) {
    StringInput source;
    source.bytes = mailbox;
    mboxhost_input input = {&source, &StringInput::Read, nullptr, -1};
    mboxhost_mailbox *box = nullptr;
    Scan scan;
    int status = mboxhost_open_input(&input, nullptr, &box);
    EXPECT_EQ(status, MBOXHOST_OK) << mboxhost_error(box);
    if (status == MBOXHOST_OK) {
        EXPECT_EQ(mboxhost_scan(box, &OnRow, &scan), MBOXHOST_OK) << mboxhost_error(box);
        scan.messages = mboxhost_count(box);
    }
    mboxhost_close(box);
    return scan;
}

constexpr const char *kFirst = "From a@b Sat Jan  1 00:00:00 2000\n";
constexpr const char *kDashFirst = "From - Sat Jan  1 00:00:00 2000\n";

// Each line after a blank line, then a Subject line: the filter starts a
// message right after the line exactly when the separator test accepts it.
void SeparatorAfterBlankLine(bool dashStyle, uint32_t seed) {
    std::vector<std::string> lines = GeneratedLines(seed, 600, false);
    std::string mailbox = std::string(dashStyle ? kDashFirst : kFirst) + "Subject: first\n\nbody\n";
    std::vector<int64_t> after;  // the byte after each line's end
    for (size_t i = 0; i < lines.size(); ++i) {
        mailbox += "\n" + lines[i] + "\n";
        after.push_back(static_cast<int64_t>(mailbox.size()));
        mailbox += "Subject: p" + std::to_string(i) + "\n\nbody\n";
    }
    Scan scan = FilterScan(mailbox);
    ASSERT_GT(scan.messages, 0u);
    size_t accepted = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        bool host = JudgeSeparator(lines[i], dashStyle) == SeparatorVerdict::Accepted;
        bool filter = scan.starts.count(after[i]) != 0;
        accepted += filter;
        EXPECT_EQ(host, filter) << (dashStyle ? "\"from -\" mailbox, " : "") << "after a blank line: \"" << lines[i]
                                << "\"";
    }
    EXPECT_EQ(scan.messages, 1 + accepted);
    // Both answers occur, or the comparison shows little.
    EXPECT_GT(accepted, lines.size() / 20);
    EXPECT_LT(accepted, lines.size() - lines.size() / 20);
}

TEST(MboxRules, SeparatorTestIsTheFiltersAfterABlankLine) { SeparatorAfterBlankLine(false, 20); }
TEST(MboxRules, SeparatorTestIsTheFiltersInAFromDashMailbox) { SeparatorAfterBlankLine(true, 21); }

// Each line among a message's header lines: it ends the block (and the
// message has no Subject) exactly when the filter starts a message after it.
void HeaderBlockEnd(bool dashStyle, uint32_t seed) {
    std::vector<std::string> lines = GeneratedLines(seed, 600, false);
    std::string mailbox;
    std::vector<int64_t> headerStart, after;
    for (size_t i = 0; i < lines.size(); ++i) {
        mailbox += dashStyle ? kDashFirst : kFirst;
        headerStart.push_back(static_cast<int64_t>(mailbox.size()));
        mailbox += "X-Probe: " + std::to_string(i) + "\n" + lines[i] + "\n";
        after.push_back(static_cast<int64_t>(mailbox.size()));
        mailbox += "Subject: s" + std::to_string(i) + "\n\nbody\n\n";
    }
    Scan scan = FilterScan(mailbox);
    size_t ended = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        // The block from the header's start, as missing.cpp reads it.
        size_t end = i + 1 < lines.size() ? static_cast<size_t>(headerStart[i + 1]) : mailbox.size();
        std::string block = mailbox.substr(static_cast<size_t>(headerStart[i]),
                                           end - static_cast<size_t>(headerStart[i]));
        host::HeaderFields fields = host::ReadHeaderFields(block, true, dashStyle);
        bool filter = scan.starts.count(after[i]) != 0;
        ended += filter;
        EXPECT_EQ(EndsHeaderBlock(lines[i], dashStyle), filter)
            << (dashStyle ? "\"from -\" mailbox, " : "") << "among header lines: \"" << lines[i] << "\"";
        EXPECT_TRUE(fields.decided) << lines[i];
        EXPECT_EQ(!fields.hasSubject, filter) << "header block before \"" << lines[i] << "\"";
    }
    EXPECT_GT(ended, lines.size() / 20);
}

TEST(MboxRules, HeaderBlockEndsWhereTheFilterStartsAMessage) { HeaderBlockEnd(false, 30); }
TEST(MboxRules, HeaderBlockEndsWhereTheFilterStartsAMessageInAFromDashMailbox) { HeaderBlockEnd(true, 31); }

// Each line as a mailbox's first line, followed (with no blank line
// between) by a "From -" line: only a "from -" mailbox takes that line for
// a separator line.
TEST(MboxRules, FromDashFlavourIsTheFilters) {
    std::vector<std::string> lines = GeneratedLines(40, 250, true);
    // The window's edge: the ":" at the 24th byte after "from -" and past it.
    lines.push_back("From -" + std::string(23, 'x') + ":");
    lines.push_back("From -" + std::string(24, 'x') + ":");
    size_t dash = 0;
    for (const std::string &line : lines) {
        std::string mailbox = line + "\nSubject: a\n\nbody\n";
        int64_t after = static_cast<int64_t>(mailbox.size() + std::string(kDashFirst).size());
        mailbox += std::string(kDashFirst) + "Subject: b\n\nbody\n";
        Scan scan = FilterScan(mailbox);
        bool filter = scan.starts.count(after) != 0;
        dash += filter;
        EXPECT_EQ(FromDashStyle(line, true), filter) << "first line: \"" << line << "\"";
    }
    EXPECT_GT(dash, lines.size() / 10);
    EXPECT_LT(dash, lines.size() - lines.size() / 10);
}

}  // namespace
