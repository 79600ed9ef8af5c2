// The real mailboxes of the shared corpus, listed through the entry points
// and compared with golden listings in tests/data/corpus.  The golden files
// were made by tools/mbox_golden.py, an independent reading of the mailbox
// format, and reviewed by hand; see that script for the file format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "message_loop_listing.h"
#include "test_host.h"

namespace {

using looptest::HostSetting;

// The names have no extension because each one forms both a .mbox and a .golden path, and the name
// of its test as well.
const char *const kMailboxes[] = {
    "cpython-mailbox_01",
    "cpython-mailbox_02",
    "gmime-substring",
    "imaptest-fetch-envelope",
    "imaptest-nil",
    "imaptest-search-date",
    "imaptest-sort-subject",
    "mail-parser-sample",
    "mailutils-mbox1",
    "mailutils-mime",
    "mailutils-msg",
    "mailutils-relational",
    "mailutils-search2",
    "mailutils-teaparty",
    "mimekit-content-length",
    "mimekit-issue1189",
    "mimekit-unmunged",
    "neomutt-fig",
    "perceval-mbox_complex",
    "perceval-mbox_iso8859_encoding",
    "perceval-mbox_no_fields",
    "perceval-mbox_unixfrom_encoding",
    "perceval-mbox_unknown_encoding",
    "perceval-pipermail_2015_november",
    "perl-mail-box-mbox-src",
    "perl-mail-box-mbox-win",
    "sisimai-dos-rhost-cox-01",
    "sisimai-mac-lhost-ezweb-01",
    "sisimai-mac-rhost-cox-01",
    "sisimai-mbox-0",
    "sisimai-mbox-1",
    "sisimai-size-0",
    "sisimai-size-1",
    "sisimai-size-2",
};

// start and end are byte offsets in the mailbox; the three fields hold one code point per element,
// ready to compare with the listing's rows.
struct GoldenMessage {
    int64_t start = 0, end = 0;
    std::vector<uint32_t> subject, sender, date;
};

// The characters of one field: UTF-8 text with \\, \t, \xHH and \uHHHH.
bool ParseField(const std::string &text, std::vector<uint32_t> *chars) {
    chars->clear();
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            // A backslash as the last character has nothing to escape, so the field is malformed.
            if (i + 1 >= text.size()) return false;
            char kind = text[i + 1];
            if (kind == '\\' || kind == 't') {
                chars->push_back(kind == 't' ? '\t' : '\\');
                i += 2;
                continue;
            }
            // Any other letter after the backslash gives 0 digits and is refused, as is an escape
            // cut short by the end of the text.
            size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : 0;
            if (digits == 0 || i + 2 + digits > text.size()) return false;
            chars->push_back(static_cast<uint32_t>(std::strtoul(text.substr(i + 2, digits).c_str(), nullptr, 16)));
            i += 2 + digits;
            continue;
        }
        // The lead byte alone gives the length of the sequence: 0x41 is 1 byte, 0xC3 begins 2,
        // 0xE3 begins 3 and 0xF0 begins 4.
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (i + n > text.size()) return false;
        // The mask keeps the payload bits of a lead byte, 0x0F for n = 3. A single byte is taken
        // unmasked, since 0x7F >> 1 would lose bit 6 and turn 0x41 into 1.
        uint32_t v = n == 1 ? c : c & (0x7F >> n);
        // Each following byte adds six bits: E3 81 82 starts as 3, becomes 0xC1, then 0x3042.
        for (size_t k = 1; k < n; ++k) v = v << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        chars->push_back(v);
        i += n;
    }
    return true;
}

// Empty parts are kept, so a message without a subject still splits into all its fields, and text
// ending in the separator yields a last empty part.
std::vector<std::string> Split(const std::string &line, char sep) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        size_t at = line.find(sep, from);
        parts.push_back(line.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

// Messages read before a malformed line stay in the list, so the result counts only when the
// answer is true.
bool ReadGolden(const std::string &path, std::vector<GoldenMessage> *messages) {
    std::string text;
    if (!testhost::ReadFile(path, &text)) return false;
    for (const std::string &line : Split(text, '\n')) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f = Split(line, '\t');
        // The columns are number, start, end, subject, sender and date. The number must equal the
        // count of messages read so far, starting at 0, which catches missing, repeated or
        // reordered lines. A tab inside a field has to be written as \t, or the column count would
        // be wrong.
        if (f.size() != 6 || std::stoul(f[0]) != messages->size()) return false;
        GoldenMessage m;
        m.start = std::stoll(f[1]);
        m.end = std::stoll(f[2]);
        if (!ParseField(f[3], &m.subject) || !ParseField(f[4], &m.sender) || !ParseField(f[5], &m.date)) return false;
        messages->push_back(m);
    }
    return true;
}

// Short reads of one byte cost a host call per byte: only for small files.
std::vector<HostSetting> SettingsFor(size_t size) {
    std::vector<HostSetting> settings;
    for (const HostSetting &s : looptest::HostSettings()) {
        std::string name = s.name;
        // Settings are picked by name, so one that is renamed in HostSettings drops out of this
        // test silently.
        bool cheap = name == "plain" || name == "io32absent" || name == "buffer1kReads7" || name == "io32reads3";
        // The limit is exclusive: a mailbox of 16383 bytes is also read byte by byte, one of 16384
        // is not.
        if (cheap || (size < 16384 && name == "reads1")) settings.push_back(s);
    }
    return settings;
}

// The parameter is a name from kMailboxes; each mailbox becomes a test of its own that can be
// skipped or fail alone.
class Corpus : public ::testing::TestWithParam<const char *> {};

TEST_P(Corpus, ListingMatchesTheGoldenFile) {
    const std::string dir = testhost::CorpusDir();
    if (dir.empty()) GTEST_SKIP() << "the shared corpus is not beside the checkout";
    std::string mailbox;
    if (!testhost::ReadFile(dir + "/" + GetParam() + ".mbox", &mailbox)) GTEST_SKIP() << "mailbox missing";
    std::vector<GoldenMessage> golden;
    // A missing mailbox only skips the test, but a missing or malformed golden file fails it.
    ASSERT_TRUE(ReadGolden(std::string(MBOX_TEST_DATA_DIR) + "/corpus/" + GetParam() + ".golden", &golden));

    for (const HostSetting &setting : SettingsFor(mailbox.size())) {
        SCOPED_TRACE(setting.name);
        looptest::Listing l = looptest::ListUnder(setting, mailbox);
        ASSERT_TRUE(l.ended);
        EXPECT_EQ(l.errors, 0);
        EXPECT_TRUE(l.faults.empty());
        // The three size checks must be fatal, because the loop below indexes entries and rows by
        // the golden count.
        ASSERT_EQ(l.messageCount, golden.size());
        ASSERT_EQ(l.rows.size(), golden.size());
        ASSERT_EQ(l.entries.size(), golden.size());
        for (size_t i = 0; i < golden.size(); ++i) {
            SCOPED_TRACE("message " + std::to_string(i));
            EXPECT_EQ(l.entries[i].start, golden[i].start);
            EXPECT_EQ(l.entries[i].end, golden[i].end);
            // The start is held in both the entry and the row, and each copy is checked by itself.
            EXPECT_EQ(l.rows[i].start, golden[i].start);
            EXPECT_EQ(l.rows[i].subject, golden[i].subject);
            EXPECT_EQ(l.rows[i].sender, golden[i].sender);
            EXPECT_EQ(l.rows[i].date, golden[i].date);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Mailboxes, Corpus, ::testing::ValuesIn(kMailboxes),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "gmime-substring" becomes "gmime_substring". The results
                             // must stay unique: two mailboxes differing only in "-" against "_"
                             // would clash.
                             std::string name;
                             for (const char *p = info.param; *p != '\0'; ++p)
                                 name += (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') ? *p : '_';
                             return name;
                         });

}  // namespace
