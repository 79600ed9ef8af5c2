// Every message of the real mailboxes beside the checkout, extracted by
// number and by offset after a full listing.  The expected bytes come from
// the file alone: by number, the bytes between the message's start and end
// in the index less one ">" of each quoted "From " line; by offset, the
// lines from the start up to where the separator rule (worked out here,
// not with the filter's routines) puts the next message.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "extract_support.h"
#include "core/proc.h"
#include "test_host.h"

namespace {

const char *const kMailboxes[] = {
    "cpython-mailbox_01.mbox",          "cpython-mailbox_02.mbox",
    "gmime-substring.mbox",             "imaptest-fetch-envelope.mbox",
    "imaptest-nil.mbox",                "imaptest-search-date.mbox",
    "imaptest-sort-subject.mbox",       "mail-parser-sample.mbox",
    "mailutils-mbox1.mbox",             "mailutils-mime.mbox",
    "mailutils-msg.mbox",               "mailutils-relational.mbox",
    "mailutils-search2.mbox",           "mailutils-teaparty.mbox",
    "mimekit-content-length.mbox",      "mimekit-issue1189.mbox",
    "mimekit-unmunged.mbox",            "neomutt-fig.mbox",
    "perceval-mbox_complex.mbox",       "perceval-mbox_iso8859_encoding.mbox",
    "perceval-mbox_no_fields.mbox",     "perceval-mbox_unixfrom_encoding.mbox",
    "perceval-mbox_unknown_encoding.mbox", "perceval-pipermail_2015_november.mbox",
    "perl-mail-box-mbox-src.mbox",      "perl-mail-box-mbox-win.mbox",
    "sisimai-dos-rhost-cox-01.mbox",    "sisimai-mac-lhost-ezweb-01.mbox",
    "sisimai-mac-rhost-cox-01.mbox",    "sisimai-mbox-0.mbox",
    "sisimai-mbox-1.mbox",              "sisimai-size-0.mbox",
    "sisimai-size-1.mbox",              "sisimai-size-2.mbox",
};

// How the host is set up: as it comes, or unpleasant (a few bytes per
// read and only the 32-bit routines) for the smaller files.
enum class HostKind { kPlain, kUnpleasant };

struct CorpusCase {
    const char *file;
    HostKind host;
};

std::ostream &operator<<(std::ostream &os, const CorpusCase &c) {
    return os << c.file << (c.host == HostKind::kPlain ? "" : " (unpleasant host)");
}

class CorpusExtraction : public ::testing::TestWithParam<CorpusCase> {};

void ExpectSteadyPercents(const std::vector<uint32_t> &percents, const std::string &what) {
    for (size_t i = 0; i < percents.size(); ++i) {
        EXPECT_LE(percents[i], 100u) << what;
        if (i > 0) {
            EXPECT_LE(percents[i - 1], percents[i]) << what;
        }
    }
}

TEST_P(CorpusExtraction, EveryMessageInBothModes) {
    const CorpusCase &c = GetParam();
    const std::string dir = testhost::CorpusDir();
    if (dir.empty()) GTEST_SKIP() << "the mailbox corpus is not beside the checkout";
    std::string mailbox;
    ASSERT_TRUE(testhost::ReadFile(dir + "/" + c.file, &mailbox)) << c.file;

    testhost::Session s(mailbox);
    if (c.host == HostKind::kUnpleasant) {
        s.host.readLimit = 3;
        s.host.SetOffer64(false, false);
    }
    ASSERT_TRUE(s.List());
    const MBOXProc *proc = s.proc;
    const auto rows = s.out.Rows();
    ASSERT_EQ(rows.size(), proc->messageCount);
    ASSERT_EQ(proc->entriesRecorded, proc->messageCount);
    // The first line is always a separator line: any input with a line
    // end holds at least one message.
    if (mailbox.find_first_of("\r\n") != std::string::npos) {
        EXPECT_GE(proc->messageCount, 1u);
    }

    const bool fromDash = extracttest::IsFromDashMailbox(mailbox);
    EXPECT_EQ(proc->fromDashStyle != 0, fromDash);
    for (uint32_t i = 0; i < proc->messageCount; ++i) {
        const MessageEntry entry = proc->index[i];
        const std::string what = std::string(c.file) + " message " + std::to_string(i);
        ASSERT_EQ(rows[i].start, entry.start) << what;

        auto byNumber = s.ExtractMessage(i, [](uint32_t) { return 0u; });
        EXPECT_EQ(byNumber.result, 0) << what;
        EXPECT_EQ(byNumber.status, 0xAAAA) << what;
        EXPECT_TRUE(byNumber.bytes == extracttest::ExpectedByNumber(mailbox, entry.start, entry.end)) << what;
        ExpectSteadyPercents(byNumber.percents, what);

        auto byOffset = s.ExtractOffset(entry.start, [](uint32_t) { return 0u; });
        EXPECT_EQ(byOffset.result, 0) << what;
        EXPECT_TRUE(byOffset.bytes == extracttest::ExpectedByOffset(mailbox, entry.start, fromDash)) << what;
        ExpectSteadyPercents(byOffset.percents, what);
    }
    // A message past the last one is not held.
    auto beyond = s.ExtractMessage(proc->messageCount);
    EXPECT_EQ(beyond.result, MBOX_STATUS_NO_SUCH_MESSAGE);
    EXPECT_EQ(beyond.status, MBOX_SPECIAL_STATUS_RANGE);
}

std::vector<CorpusCase> AllCases() {
    std::vector<CorpusCase> cases;
    for (const char *file : kMailboxes) cases.push_back({file, HostKind::kPlain});
    for (const char *file : kMailboxes) cases.push_back({file, HostKind::kUnpleasant});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Mailboxes, CorpusExtraction, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<CorpusCase> &info) {
                             std::string name;
                             for (const char *p = info.param.file; *p != '\0' && *p != '.'; ++p)
                                 name += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                             return name + (info.param.host == HostKind::kPlain ? "" : "_unpleasant");
                         });

}  // namespace
