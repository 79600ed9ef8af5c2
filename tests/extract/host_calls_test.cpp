// The host I/O calls of a copy by offset, call for call: after a blank line
// (a second line end or the end of the input follows: copied untested) and
// around the ">" probe (always read whole before it is compared).  A host
// may serve reads from a slow or remote store, so the sequence itself is
// part of what the filter promises.  Each expected trace was worked out by
// hand from the reader's rules (a refill asks getInfo, compares tell with
// its own position and seeks only when they differ; a seek inside the
// block costs only the getInfo question; a step back over bytes still in
// the block costs nothing).
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "test_host.h"

namespace {

const std::string kSeparator = "From a@b Mon 12:00\n";  // 19 bytes
const std::string kSeparatorCR = "From a@b Mon 12:00\r";

struct CallCase {
    const char *name;
    std::string mailbox;
    int64_t start;
    uint32_t bufferKB;      // option 112; 0: the 2048-byte default
    std::string written;    // what the writer must receive
    std::string trace;      // the host calls from VwDoSpecial on, 64-bit routines
};

void PrintTo(const CallCase &c, std::ostream *os) { *os << c.name; }

std::string Xs(size_t n) { return std::string(n, 'x'); }

class ExtractionHostCalls : public ::testing::TestWithParam<CallCase> {};

void Check(const CallCase &c, bool with64) {
    std::unique_ptr<testhost::ScopedGlobalOption> option;
    if (c.bufferKB != 0) option = std::make_unique<testhost::ScopedGlobalOption>(MBOX_OPTION_BUFFER_KB, c.bufferKB);
    testhost::Session s(c.mailbox);
    if (!with64) s.host.SetOffer64(false, false);
    ASSERT_TRUE(s.List());
    s.host.ClearCalls();
    auto got = s.ExtractOffset(c.start);
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.bytes, c.written);
    EXPECT_EQ(s.host.Trace(), with64 ? c.trace : testhost::Trace32(c.trace));
}

TEST_P(ExtractionHostCalls, With64BitRoutines) { Check(GetParam(), true); }
TEST_P(ExtractionHostCalls, With32BitRoutines) { Check(GetParam(), false); }

// The start seek of every case: the listing left the reader at the end of
// the input with an empty block, so the host is asked to go there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractionHostCalls,
    ::testing::Values(
        // "ab\n" then a blank line at the very end: its next byte is the end
        // of the input, so the reader goes back to the blank line (one seek)
        // and copies it; no separator test.
        CallCase{"blankLineEndsMailboxLF", kSeparator + "\nab\n\n", 20, 0, "ab\n\n",
                 "getInfo(24) seek64(0,20) getInfo(24) tell64=20 read(2048)=4 "
                 "getInfo(24) tell64=24 read(2048)=0 "
                 "getInfo(24) seek64(0,23) getInfo(24) tell64=23 read(2048)=1"},
        // The same with bare CR line ends: the line reader meets the end of
        // the input once more after the last CR, as for any CR-ended line.
        CallCase{"blankLineEndsMailboxCR", kSeparatorCR + "\rab\r\r", 20, 0, "ab\r\r",
                 "getInfo(24) seek64(0,20) getInfo(24) tell64=20 read(2048)=4 "
                 "getInfo(24) tell64=24 read(2048)=0 "
                 "getInfo(24) seek64(0,23) getInfo(24) tell64=23 read(2048)=1 "
                 "getInfo(24) tell64=24 read(2048)=0"},
        // A lone ">" as the last line: the probe's first byte is the end of
        // the input, and reading its four more meets the end again.
        CallCase{"loneQuoteLastLine", kSeparator + "\nab\n>", 20, 0, "ab\n>",
                 "getInfo(24) seek64(0,20) getInfo(24) tell64=20 read(2048)=4 "
                 "getInfo(24) tell64=24 read(2048)=0 getInfo(24) tell64=24 read(2048)=0 "
                 "getInfo(24) seek64(0,23) getInfo(24) tell64=23 read(2048)=1 "
                 "getInfo(24) tell64=24 read(2048)=0"},
        // 1 KB blocks from offset 19: the two blank lines are the last two
        // bytes of the first block (1041, 1042).  The first is copied
        // untested (a second LF follows, still in the block); after the
        // second the next byte comes with a refill, the next line is tested
        // and rejected, and the step back to 1042 leaves the block.  The
        // 1022-byte first line grows lineBuf: one seek back inside the block.
        CallCase{"twoBlankLinesAtBlockEnd", kSeparator + Xs(1021) + "\n\n\ntail\n", 19, 1, Xs(1021) + "\n\n\ntail\n",
                 "getInfo(24) seek64(0,19) getInfo(24) tell64=19 read(1024)=1024 getInfo(24) "
                 "getInfo(24) tell64=1043 read(1024)=5 getInfo(24) "
                 "getInfo(24) seek64(0,1042) getInfo(24) tell64=1042 read(1024)=6"},
        // The same two blank lines before a separator line that begins the
        // second block: the first blank is written, the second is not, and
        // the copy stops at the separator line.
        CallCase{"blankLinesBeforeSeparatorAtBlockEnd",
                 kSeparator + Xs(1021) + "\n\n\nFrom b@c Tue 12:00\nS: 2\n", 19, 1, Xs(1021) + "\n\n",
                 "getInfo(24) seek64(0,19) getInfo(24) tell64=19 read(1024)=1024 getInfo(24) "
                 "getInfo(24) tell64=1043 read(1024)=24 getInfo(24)"},
        // The mailbox's last blank line is the last byte of the first block:
        // its next byte is the end of the input, read with a refill, and the
        // reader goes back to it with one seek.
        CallCase{"blankLineEndsMailboxAtBlockEndLF", kSeparator + Xs(1022) + "\n\n", 19, 1, Xs(1022) + "\n\n",
                 "getInfo(24) seek64(0,19) getInfo(24) tell64=19 read(1024)=1024 getInfo(24) "
                 "getInfo(24) tell64=1043 read(1024)=0 "
                 "getInfo(24) seek64(0,1042) getInfo(24) tell64=1042 read(1024)=1"},
        CallCase{"blankLineEndsMailboxAtBlockEndCR", kSeparatorCR + Xs(1022) + "\r\r", 19, 1, Xs(1022) + "\r\r",
                 "getInfo(24) seek64(0,19) getInfo(24) tell64=19 read(1024)=1024 getInfo(24) "
                 "getInfo(24) tell64=1043 read(1024)=0 "
                 "getInfo(24) seek64(0,1042) getInfo(24) tell64=1042 read(1024)=1 "
                 "getInfo(24) tell64=1043 read(1024)=0"},
        // A lone ">" as the last line, the last byte of the first block ...
        CallCase{"loneQuoteAtBlockEnd", kSeparator + Xs(1022) + "\n>", 19, 1, Xs(1022) + "\n>",
                 "getInfo(24) seek64(0,19) getInfo(24) tell64=19 read(1024)=1024 getInfo(24) "
                 "getInfo(24) tell64=1043 read(1024)=0 getInfo(24) tell64=1043 read(1024)=0 "
                 "getInfo(24) seek64(0,1042) getInfo(24) tell64=1042 read(1024)=1 "
                 "getInfo(24) tell64=1043 read(1024)=0"},
        // ... and alone in the second block.
        CallCase{"loneQuoteStartsABlock", kSeparator + Xs(1023) + "\n>", 19, 1, Xs(1023) + "\n>",
                 "getInfo(24) seek64(0,19) getInfo(24) tell64=19 read(1024)=1024 getInfo(24) "
                 "getInfo(24) tell64=1043 read(1024)=1 "
                 "getInfo(24) tell64=1044 read(1024)=0 getInfo(24) tell64=1044 read(1024)=0 "
                 "getInfo(24) seek64(0,1043) getInfo(24) tell64=1043 read(1024)=1 "
                 "getInfo(24) tell64=1044 read(1024)=0"},
        // A ">" line across the block end: the probe "abcde" is read whole
        // (a refill at "c"), then the reader goes back to the line's start,
        // outside the new block.
        CallCase{"probeAcrossBlockEnd", kSeparator + Xs(1020) + "\n>abcde\n", 19, 1, Xs(1020) + "\n>abcde\n",
                 "getInfo(24) seek64(0,19) getInfo(24) tell64=19 read(1024)=1024 getInfo(24) "
                 "getInfo(24) tell64=1043 read(1024)=4 "
                 "getInfo(24) seek64(0,1040) getInfo(24) tell64=1040 read(1024)=7"},
        // A quoted "From " across the block end loses its ">": the copy
        // starts again one byte after the line's start.
        CallCase{"quotedFromAcrossBlockEnd", kSeparator + Xs(1020) + "\n>From x\n", 19, 1,
                 Xs(1020) + "\nFrom x\n",
                 "getInfo(24) seek64(0,19) getInfo(24) tell64=19 read(1024)=1024 getInfo(24) "
                 "getInfo(24) tell64=1043 read(1024)=5 "
                 "getInfo(24) seek64(0,1041) getInfo(24) tell64=1041 read(1024)=7"}),
    [](const ::testing::TestParamInfo<CallCase> &info) { return std::string(info.param.name); });

}  // namespace
