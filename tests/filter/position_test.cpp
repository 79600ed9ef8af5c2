// Saving and restoring the reading position: VwStreamTell / VwGetData hand
// the host four 32-bit words (position low, position high, messageCount,
// fieldCounter); VwSetData / VwStreamSeek put them back.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "core/proc.h"
#include "input/stream_buffer.h"
#include "mboxfilter/mboxfilter.h"
#include "test_host.h"

namespace {

using testhost::Session;

// Byte i is (i * 131 + 17) mod 256: 17, 148, 23 and so on. 131 is odd, so 256 bytes in a row all
// differ and the pattern repeats only after that; a reader that is off by fewer than 256 bytes
// gives a wrong value.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + 17);
    return s;
}

// Goes through unsigned char so that a byte of 0x80 or more compares as 128 to 255 with what
// GetStreamByte returns, instead of being sign-extended.
uint16_t At(const std::string &data, size_t i) { return static_cast<unsigned char>(data[i]); }

struct Words {
    uint32_t w[4];
};

// The 0xEE fill makes a word that VwGetData leaves unwritten show up as 0xEEEEEEEE.
Words GetData(MBOXProc *proc) {
    Words out;
    std::memset(&out, 0xEE, sizeof out);
    VwGetData(out.w, proc);
    return out;
}

// Changes only the saved words; the reader itself moves when VwStreamSeek is called afterwards.
void SetData(MBOXProc *proc, uint32_t low, uint32_t high, uint32_t count, uint32_t fields) {
    const uint32_t words[4] = {low, high, count, fields};
    VwSetData(words, proc);
}

// The parameter goes into host.answer64 before Up: true lets the reader use the 64-bit seek and
// tell, false makes it fall back to the 32-bit ones.
class EachRoutines : public ::testing::TestWithParam<bool> {};

std::string RoutinesName(const ::testing::TestParamInfo<bool> &info) { return info.param ? "Host64" : "Host32"; }

TEST(SaveData, ZeroRightAfterOpen) {
    Session s(Pattern(100));
    ASSERT_TRUE(s.Up());
    // Nonzero words before Open, so that the zeros found below must come from Open.
    SetData(s.proc, 1, 2, 3, 4);
    ASSERT_EQ(s.Open(), 0);
    unsigned char area[20];
    std::memset(area, 0xEE, sizeof area);
    VwGetData(area, s.proc);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(area[i], 0) << i;
    for (int i = 16; i < 20; ++i) EXPECT_EQ(area[i], 0xEE) << "written beyond 16 bytes at " << i;
}

class SaveDataRoundTrip : public ::testing::TestWithParam<Words> {};

// Runs without Open: the save data is plain storage, and no word is checked against a stream. Byte
// 16 would come back as 0x11 if more than sixteen bytes were carried through.
TEST_P(SaveDataRoundTrip, GivesBackTheSameSixteenBytes) {
    Session s("");
    ASSERT_TRUE(s.Up());
    const Words in = GetParam();
    unsigned char area[20];
    std::memset(area, 0xEE, sizeof area);
    std::memcpy(area, in.w, 16);
    area[16] = 0x11;  // beyond the save data: must not be taken
    VwSetData(area, s.proc);
    unsigned char out[20];
    std::memset(out, 0xEE, sizeof out);
    VwGetData(out, s.proc);
    EXPECT_EQ(std::memcmp(out, in.w, 16), 0);
    EXPECT_EQ(out[16], 0xEE);
    EXPECT_EQ(s.proc->messageCount, in.w[2]);
    EXPECT_EQ(s.proc->fieldCounter, in.w[3]);
}

void PrintTo(const Words &c, std::ostream *os) {
    *os << std::hex << c.w[0] << " " << c.w[1] << " " << c.w[2] << " " << c.w[3];
}

// The first case has a different value in each word, so a swap shows. The next two are the largest
// and the most negative signed 64-bit position.
INSTANTIATE_TEST_SUITE_P(Words, SaveDataRoundTrip,
                         ::testing::Values(Words{{0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00}},
                                           Words{{0xFFFFFFFF, 0x7FFFFFFF, 0, 0xFFFFFFFF}},
                                           Words{{0, 0x80000000, 1, 0}}, Words{{5, 0, 1, 2}}));

struct PositionCase {
    uint32_t low, high;
    int64_t position;
};

class SavedPosition : public ::testing::TestWithParam<PositionCase> {};

// The low word comes first: the reader goes where the two words say.
TEST_P(SavedPosition, LowWordFirst) {
    const PositionCase &c = GetParam();
    const std::string data = Pattern(100);
    Session s(data);
    ASSERT_TRUE(s.Up());
    ASSERT_EQ(s.Open(), 0);
    SetData(s.proc, c.low, c.high, 0, 0);
    // Both words join into one signed value: low 5 and high 1 give 4294967301. Swapped words would
    // give 5 * 2^32 + 1.
    EXPECT_EQ(s.proc->savedPosition, c.position);
    s.host.ClearCalls();
    EXPECT_EQ(VwStreamSeek(s.handle, s.proc), 0);
    // Nothing has been read yet, so even offset 5 is outside the buffered block and costs a host
    // seek. Offsets far beyond the 100 bytes are passed on as they are.
    EXPECT_EQ(s.host.Trace(), "getInfo(24) seek64(0," + std::to_string(c.position) + ")");
    EXPECT_EQ(TellStreamBuffer(s.handle), c.position);
}

void PrintTo(const PositionCase &c, std::ostream *os) { *os << c.position; }

// The last case has the top bit of the low word set: it must widen to +2147483648, not turn
// negative.
INSTANTIATE_TEST_SUITE_P(Words, SavedPosition,
                         ::testing::Values(PositionCase{5, 0, 5}, PositionCase{5, 1, (int64_t{1} << 32) + 5},
                                           PositionCase{0, 2, int64_t{2} << 32},
                                           PositionCase{0x80000000u, 0, 0x80000000LL}));

TEST_P(EachRoutines, TellStoresThePositionWithoutAskingTheHost) {
    const std::string data = Pattern(100);
    Session s(data);
    s.host.answer64 = GetParam();
    ASSERT_TRUE(s.Up());
    ASSERT_EQ(s.Open(), 0);
    for (int i = 0; i < 7; ++i) GetStreamByte(s.handle);
    UngetStreamByte(s.handle);
    // Marker values: the tell must replace both position words with 6 (seven bytes read, one put
    // back) and leave 3 and 4 alone.
    SetData(s.proc, 0xAAAA, 0xBBBB, 3, 4);
    s.host.ClearCalls();
    EXPECT_EQ(VwStreamTell(s.handle, s.proc), 0);
    EXPECT_EQ(s.host.Trace(), "");
    const Words w = GetData(s.proc);
    EXPECT_EQ(w.w[0], 6u);
    EXPECT_EQ(w.w[1], 0u);
    EXPECT_EQ(w.w[2], 3u);  // the counts are not the tell's
    EXPECT_EQ(w.w[3], 4u);
}

TEST_P(EachRoutines, TellAtTheEndStoresTheStreamSize) {
    const std::string data = Pattern(3000);
    Session s(data);
    s.host.answer64 = GetParam();
    ASSERT_TRUE(s.Up());
    ASSERT_EQ(s.Open(), 0);
    while (GetStreamByte(s.handle) != kEndOfInput) {
    }
    EXPECT_EQ(VwStreamTell(s.handle, s.proc), 0);
    const Words w = GetData(s.proc);
    EXPECT_EQ(w.w[0], 3000u);
    EXPECT_EQ(w.w[1], 0u);
    EXPECT_EQ(static_cast<uint64_t>(s.proc->savedPosition), s.proc->streamSize);
}

TEST_P(EachRoutines, SeekInsideTheBufferedBlockReadsAndSeeksNothing) {
    const std::string data = Pattern(100);
    Session s(data);
    s.host.answer64 = GetParam();
    ASSERT_TRUE(s.Up());
    ASSERT_EQ(s.Open(), 0);
    for (int i = 0; i < 3; ++i) GetStreamByte(s.handle);
    ASSERT_EQ(VwStreamTell(s.handle, s.proc), 0);
    // The reader is now at 23, and the saved 3 is still in the same block.
    for (int i = 0; i < 20; ++i) GetStreamByte(s.handle);
    s.host.ClearCalls();
    EXPECT_EQ(VwStreamSeek(s.handle, s.proc), 0);
    EXPECT_EQ(TellStreamBuffer(s.handle), 3);
    std::string rest;
    // Stops at the last byte, since one more would ask the host for a refill and add to the trace
    // checked below.
    for (int i = 3; i < 100; ++i) rest += static_cast<char>(GetStreamByte(s.handle));
    EXPECT_EQ(rest, data.substr(3));
    EXPECT_EQ(s.host.Trace(), "getInfo(24)");
}

// The host is told 0 whatever its seek said; the next read tries again.
TEST_P(EachRoutines, SeekReportsSuccessWhenTheHostFails) {
    const std::string data = Pattern(3000);
    Session s(data);
    s.host.answer64 = GetParam();
    ASSERT_TRUE(s.Up());
    ASSERT_EQ(s.Open(), 0);
    GetStreamByte(s.handle);
    // 2500 lies beyond the first block of 2048 bytes, so the seek has to go to the host.
    SetData(s.proc, 2500, 0, 0, 0);
    // seekCalls is the number of seeks so far, hence the index of the next one; only that seek
    // fails, and the retry by the read below succeeds.
    s.host.failSeekCall = s.host.seekCalls;
    s.host.ClearCalls();
    EXPECT_EQ(VwStreamSeek(s.handle, s.proc), 0);
    const std::string seek = "getInfo(24) seek64(0,2500)";
    EXPECT_EQ(s.host.Trace(), GetParam() ? seek : testhost::Trace32(seek));
    EXPECT_EQ(GetStreamByte(s.handle), At(data, 2500));
}

// Saved in one block, restored from another: reading goes on from there,
// with the counts that were saved.
TEST_P(EachRoutines, RestoresAPositionSavedEarlier) {
    const std::string data = Pattern(5000);
    Session s(data);
    s.host.answer64 = GetParam();
    ASSERT_TRUE(s.Up());
    ASSERT_EQ(s.Open(), 0);
    for (int i = 0; i < 2100; ++i) GetStreamByte(s.handle);
    s.proc->messageCount = 4;
    s.proc->fieldCounter = 12;
    ASSERT_EQ(VwStreamTell(s.handle, s.proc), 0);
    // Copied out here because the SetData below overwrites the position and counts held in proc.
    const Words saved = GetData(s.proc);
    for (int i = 0; i < 2500; ++i) GetStreamByte(s.handle);
    // Moves the reader to offset 1 and the counts to 9, so that 2100, 4 and 12 can only come back
    // from the saved words.
    SetData(s.proc, 1, 0, 9, 9);
    VwStreamSeek(s.handle, s.proc);
    VwSetData(saved.w, s.proc);
    EXPECT_EQ(VwStreamSeek(s.handle, s.proc), 0);
    EXPECT_EQ(GetStreamByte(s.handle), At(data, 2100));
    EXPECT_EQ(s.proc->messageCount, 4u);
    EXPECT_EQ(s.proc->fieldCounter, 12u);
}

INSTANTIATE_TEST_SUITE_P(Host, EachRoutines, ::testing::Bool(), RoutinesName);

}  // namespace
