// The buffered reader as the filter's scanners use it, over the reader
// handle that VwLocalUp gives the host.  Every case checks the bytes and
// the host calls they cost: the reader must ask query 24 first, tell before
// every read, seek only when the host stands elsewhere, and leave the host
// alone when a step back or short rewind stays inside the buffered block.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "input/stream_buffer.h"
#include "test_host.h"

namespace {

using testhost::ScopedGlobalOption;
using testhost::Session;

enum class Routines { k64, k32 };

// Bytes that include 0x00 and 0xFF, so that no byte can pass for the end.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + 17 + i / 256);
    return s;
}

uint16_t At(const std::string &data, size_t i) { return static_cast<unsigned char>(data[i]); }

// A trace written for the 64-bit routines, as the routines in use give it.
std::string Expect(Routines r, const std::string &trace) {
    return r == Routines::k64 ? trace : testhost::Trace32(trace);
}

// One reader over an in-memory host.  The 32-bit case keeps seek64 and
// tell64 in the record but has query 24 refuse them, so any use shows.
struct Reader {
    explicit Reader(std::string data, Routines r = Routines::k64) : s(std::move(data)) {
        if (r == Routines::k32) s.host.answer64 = false;
        up = s.Up();
        sb = s.handle;
        s.host.ClearCalls();
    }
    std::string Drain(size_t limit = 1u << 22) {
        std::string out;
        for (uint16_t b = GetStreamByte(sb); b != kEndOfInput && out.size() < limit; b = GetStreamByte(sb))
            out += static_cast<char>(b);
        return out;
    }
    std::string Take(size_t n) {
        std::string out;
        while (n-- > 0) out += static_cast<char>(GetStreamByte(sb));
        return out;
    }
    testhost::MemoryHostIO &host() { return s.host; }
    Session s;
    StreamBuffer *sb = nullptr;
    bool up = false;
};

void PrintTo(Routines r, std::ostream *os) { *os << (r == Routines::k64 ? "host64" : "host32"); }

class EachRoutines : public ::testing::TestWithParam<Routines> {};

std::string RoutinesName(const ::testing::TestParamInfo<Routines> &info) {
    return info.param == Routines::k64 ? "Host64" : "Host32";
}

// ---- buffer size from the host's option 112 ------------------------------------

struct SizeCase {
    bool set;
    uint32_t kilobytes;
    uint32_t bytes;
};

void PrintTo(const SizeCase &c, std::ostream *os) {
    if (c.set)
        *os << c.kilobytes << " KB";
    else
        *os << "no option";
}

class BufferSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(BufferSize, FollowsOption112) {
    const SizeCase &c = GetParam();
    std::unique_ptr<ScopedGlobalOption> option;
    if (c.set) option = std::make_unique<ScopedGlobalOption>(MBOX_OPTION_BUFFER_KB, c.kilobytes);
    const std::string data = Pattern(100000);
    Reader r(data);
    ASSERT_TRUE(r.up);
    EXPECT_EQ(r.sb->bufferSize, c.bytes);
    EXPECT_EQ(GetStreamByte(r.sb), At(data, 0));
    uint32_t first = c.bytes < data.size() ? c.bytes : static_cast<uint32_t>(data.size());
    EXPECT_EQ(r.host().Trace(), "getInfo(24) tell64=0 read(" + std::to_string(c.bytes) + ")=" + std::to_string(first));
    // The whole buffer is usable, block after block.
    EXPECT_EQ(std::string(1, data[0]) + r.Drain(), data);
    for (const testhost::IoCall &call : r.host().calls) {
        if (call.name == "read") {
            EXPECT_EQ(call.a, c.bytes);
        }
    }
}

// 0 would give a useless buffer, and a size beyond 2^31 - 1 bytes one whose
// signed count of buffered bytes goes negative after a full read: the
// default then.
INSTANTIATE_TEST_SUITE_P(Option112, BufferSize,
                         ::testing::Values(SizeCase{false, 0, 2048},          // option absent
                                           SizeCase{true, 0, 2048},           // delivers 0
                                           SizeCase{true, 1, 1024},
                                           SizeCase{true, 2, 2048},
                                           SizeCase{true, 3, 3072},
                                           SizeCase{true, 64, 65536},
                                           SizeCase{true, 0x200000, 2048},    // 2 GiB: beyond the signed count
                                           SizeCase{true, 0x3FFFFF, 2048},    // 4 GiB less 1 KB: 32-bit, still too large
                                           SizeCase{true, 0x400000, 2048},    // 4 GiB: not 32-bit
                                           SizeCase{true, 0xFFFFFFFF, 2048}));

// ---- reading -------------------------------------------------------------------

TEST_P(EachRoutines, EmptyStreamEndsAtOnce) {
    Reader r("", GetParam());
    ASSERT_TRUE(r.up);
    EXPECT_EQ(GetStreamByte(r.sb), kEndOfInput);
    EXPECT_EQ(TellStreamBuffer(r.sb), 0);
    EXPECT_EQ(r.host().Trace(), Expect(GetParam(), "getInfo(24) tell64=0 read(2048)=0"));
    UngetStreamByte(r.sb);
    EXPECT_EQ(TellStreamBuffer(r.sb), 0);
    EXPECT_EQ(GetStreamByte(r.sb), kEndOfInput);
}

// The end is not a lasting state: every further byte asks the host again.
TEST_P(EachRoutines, EndRepeatsAndAsksTheHostEachTime) {
    const std::string data = Pattern(5000);
    Reader r(data, GetParam());
    ASSERT_TRUE(r.up);
    EXPECT_EQ(r.Drain(), data);
    EXPECT_EQ(TellStreamBuffer(r.sb), 5000);
    for (int i = 0; i < 3; ++i) {
        r.host().ClearCalls();
        EXPECT_EQ(GetStreamByte(r.sb), kEndOfInput) << i;
        EXPECT_EQ(TellStreamBuffer(r.sb), 5000) << i;
        EXPECT_EQ(r.host().Trace(), Expect(GetParam(), "getInfo(24) tell64=5000 read(2048)=0")) << i;
    }
}

struct ShortReadCase {
    uint32_t limit;
    Routines routines;
};

void PrintTo(const ShortReadCase &c, std::ostream *os) {
    *os << "at most " << c.limit << ", ";
    PrintTo(c.routines, os);
}

class ShortReads : public ::testing::TestWithParam<ShortReadCase> {};

// A host that hands over 1 to 7 bytes a time gives the same bytes, never
// makes the reader seek, and puts a block start under every few bytes.
TEST_P(ShortReads, SameBytesWithoutSeeks) {
    const ShortReadCase &c = GetParam();
    const std::string data = Pattern(3000);
    Reader r(data, c.routines);
    ASSERT_TRUE(r.up);
    r.host().readLimit = c.limit;
    EXPECT_EQ(r.Drain(), data);
    EXPECT_EQ(TellStreamBuffer(r.sb), 3000);
    EXPECT_EQ(r.host().Count("seek") + r.host().Count("seek64"), 0);
}

// Stepping back over every byte, by unget and by a mode-1 seek of -1, gives
// each byte twice, also where it opened a freshly refilled block.
TEST_P(ShortReads, SteppingBackOverEveryByte) {
    const ShortReadCase &c = GetParam();
    const std::string data = Pattern(500);
    Reader r(data, c.routines);
    ASSERT_TRUE(r.up);
    r.host().readLimit = c.limit;
    for (size_t i = 0; i < data.size(); ++i) {
        ASSERT_EQ(GetStreamByte(r.sb), At(data, i)) << i;
        if (i % 2 == 0) {
            UngetStreamByte(r.sb);
        } else {
            ASSERT_EQ(SeekStreamBuffer(r.sb, MBOX_SEEK_CUR, -1), 0) << i;
        }
        ASSERT_EQ(TellStreamBuffer(r.sb), static_cast<int64_t>(i)) << i;
        ASSERT_EQ(GetStreamByte(r.sb), At(data, i)) << i;
    }
    EXPECT_EQ(GetStreamByte(r.sb), kEndOfInput);
    EXPECT_EQ(r.host().Count("seek") + r.host().Count("seek64"), 0);
}

INSTANTIATE_TEST_SUITE_P(Limits, ShortReads, ::testing::ValuesIn([] {
                             std::vector<ShortReadCase> cases;
                             for (uint32_t limit = 1; limit <= 7; ++limit)
                                 for (Routines r : {Routines::k64, Routines::k32}) cases.push_back({limit, r});
                             return cases;
                         }()));

TEST_P(EachRoutines, UngetAtRefillBoundaryServesTheByteAgainWithoutTheHost) {
    ScopedGlobalOption option(MBOX_OPTION_BUFFER_KB, 1);
    const std::string data = Pattern(1500);
    Reader r(data, GetParam());
    ASSERT_TRUE(r.up);
    EXPECT_EQ(r.Take(1024), data.substr(0, 1024));
    r.host().ClearCalls();
    EXPECT_EQ(GetStreamByte(r.sb), At(data, 1024));
    const std::string refill = Expect(GetParam(), "getInfo(24) tell64=1024 read(1024)=476");
    EXPECT_EQ(r.host().Trace(), refill);
    UngetStreamByte(r.sb);
    EXPECT_EQ(TellStreamBuffer(r.sb), 1024);
    EXPECT_EQ(GetStreamByte(r.sb), At(data, 1024));
    EXPECT_EQ(r.host().Trace(), refill);
}

class UngetAfterEnd : public ::testing::TestWithParam<std::pair<size_t, Routines>> {};

// After the end-of-input value nothing lies behind the reader: no stale
// byte comes back and the position does not jump.
TEST_P(UngetAfterEnd, StaysAtTheEnd) {
    const size_t size = GetParam().first;
    const std::string data = Pattern(size);
    Reader r(data, GetParam().second);
    ASSERT_TRUE(r.up);
    EXPECT_EQ(r.Drain(), data);
    for (int i = 0; i < 3; ++i) {
        UngetStreamByte(r.sb);
        EXPECT_EQ(TellStreamBuffer(r.sb), static_cast<int64_t>(size)) << i;
        EXPECT_EQ(GetStreamByte(r.sb), kEndOfInput) << i;
        EXPECT_EQ(TellStreamBuffer(r.sb), static_cast<int64_t>(size)) << i;
    }
    UngetStreamByte(r.sb);
    UngetStreamByte(r.sb);
    EXPECT_EQ(TellStreamBuffer(r.sb), static_cast<int64_t>(size));
    // The reader still works afterwards.
    if (size > 0) {
        EXPECT_EQ(SeekStreamBuffer(r.sb, MBOX_SEEK_SET, static_cast<int64_t>(size - 1)), 0);
        EXPECT_EQ(GetStreamByte(r.sb), At(data, size - 1));
        EXPECT_EQ(GetStreamByte(r.sb), kEndOfInput);
    }
}

// Sizes: empty, inside one block, exactly one block, one byte into the next.
INSTANTIATE_TEST_SUITE_P(Sizes, UngetAfterEnd,
                         ::testing::Values(std::make_pair(size_t{0}, Routines::k64),
                                           std::make_pair(size_t{2}, Routines::k64),
                                           std::make_pair(size_t{2048}, Routines::k64),
                                           std::make_pair(size_t{2049}, Routines::k64),
                                           std::make_pair(size_t{2}, Routines::k32),
                                           std::make_pair(size_t{2048}, Routines::k32)));

// A host that claims more bytes than the buffer it was given cannot make
// the reader hand out bytes from beyond the buffer.
TEST_P(EachRoutines, CountBeyondTheBufferIsNotBelieved) {
    const std::string data = Pattern(5000);
    Reader r(data, GetParam());
    ASSERT_TRUE(r.up);
    r.host().overclaim = 100;
    EXPECT_EQ(r.Drain(), data);
    EXPECT_EQ(TellStreamBuffer(r.sb), 5000);
    EXPECT_EQ(r.host().Count("seek") + r.host().Count("seek64"), 0);
}

// A failing read ends the input even when it reports a count; the next
// byte asks the host again.
TEST_P(EachRoutines, ReadErrorWithCountEndsTheInput) {
    const std::string data = Pattern(3000);
    Reader r(data, GetParam());
    ASSERT_TRUE(r.up);
    r.host().failReadCall = 1;
    r.host().failReadCount = 2048;
    EXPECT_EQ(r.Drain(), data.substr(0, 2048));
    EXPECT_EQ(TellStreamBuffer(r.sb), 2048);
    r.host().ClearCalls();
    EXPECT_EQ(GetStreamByte(r.sb), At(data, 2048));
    EXPECT_EQ(r.host().Trace(), Expect(GetParam(), "getInfo(24) tell64=2048 read(2048)=952"));
}

TEST_P(EachRoutines, FirstReadErrorGivesAnEmptyInput) {
    Reader r(Pattern(100), GetParam());
    ASSERT_TRUE(r.up);
    r.host().failReadCall = 0;
    r.host().failReadCount = 5;
    EXPECT_EQ(GetStreamByte(r.sb), kEndOfInput);
    EXPECT_EQ(TellStreamBuffer(r.sb), 0);
    EXPECT_EQ(r.host().Trace(), Expect(GetParam(), "getInfo(24) tell64=0 read(2048)=-1"));
}

// ---- refills and the host's own position ------------------------------------

struct RefillCase {
    const char *what;
    Routines routines;
    int64_t hostMovedTo;  // -1: the host stays where the last read left it
    bool tellFails;
    const char *trace;    // of the refill at offset 2048 of 3000 bytes
};

void PrintTo(const RefillCase &c, std::ostream *os) { *os << c.what; }

class Refill : public ::testing::TestWithParam<RefillCase> {};

TEST_P(Refill, SeeksOnlyWhenTheHostStandsElsewhere) {
    const RefillCase &c = GetParam();
    SCOPED_TRACE(c.what);
    const std::string data = Pattern(3000);
    Reader r(data, c.routines);
    ASSERT_TRUE(r.up);
    EXPECT_EQ(r.Take(2048), data.substr(0, 2048));
    if (c.hostMovedTo >= 0) r.host().position = c.hostMovedTo;  // another user of the record
    if (c.tellFails) r.host().failTellCall = r.host().tellCalls;
    r.host().ClearCalls();
    EXPECT_EQ(GetStreamByte(r.sb), At(data, 2048));
    EXPECT_EQ(r.host().Trace(), c.trace);
    EXPECT_EQ(r.Drain(), data.substr(2049));
}

INSTANTIATE_TEST_SUITE_P(
    HostPosition, Refill,
    ::testing::Values(
        RefillCase{"64 in place", Routines::k64, -1, false, "getInfo(24) tell64=2048 read(2048)=952"},
        RefillCase{"64 moved", Routines::k64, 10, false, "getInfo(24) tell64=10 seek64(0,2048) read(2048)=952"},
        RefillCase{"64 moved to 0", Routines::k64, 0, false, "getInfo(24) tell64=0 seek64(0,2048) read(2048)=952"},
        // The tell's result is not examined: its position counts as 0.
        RefillCase{"64 tell fails", Routines::k64, -1, true, "getInfo(24) tell64=2048 seek64(0,2048) read(2048)=952"},
        RefillCase{"32 in place", Routines::k32, -1, false, "getInfo(24) tell=2048 read(2048)=952"},
        RefillCase{"32 moved", Routines::k32, 10, false, "getInfo(24) tell=10 seek(0,2048) read(2048)=952"},
        RefillCase{"32 tell fails", Routines::k32, -1, true, "getInfo(24) tell=2048 seek(0,2048) read(2048)=952"}));

// A seek before a read that fails ends the input without reading; the
// position is kept, and the next byte tries again.
TEST_P(EachRoutines, FailedSeekBeforeReadEndsTheInput) {
    const std::string data = Pattern(3000);
    Reader r(data, GetParam());
    ASSERT_TRUE(r.up);
    EXPECT_EQ(r.Take(2048), data.substr(0, 2048));
    r.host().position = 10;
    r.host().failSeekCall = r.host().seekCalls;
    r.host().ClearCalls();
    EXPECT_EQ(GetStreamByte(r.sb), kEndOfInput);
    EXPECT_EQ(r.host().Trace(), Expect(GetParam(), "getInfo(24) tell64=10 seek64(0,2048)"));
    EXPECT_EQ(TellStreamBuffer(r.sb), 2048);
    r.host().ClearCalls();
    EXPECT_EQ(GetStreamByte(r.sb), At(data, 2048));
    EXPECT_EQ(r.host().Trace(), Expect(GetParam(), "getInfo(24) tell64=10 seek64(0,2048) read(2048)=952"));
}

// With the 32-bit routines a position beyond 4 GiB is not reachable: the
// refill seeks to the low 32 bits even when the host's tell matches them.
TEST(Refill32, HighBitsOfThePositionForceASeek) {
    const std::string data = Pattern(100);
    Reader r(data);
    ASSERT_TRUE(r.up);
    const int64_t far = (int64_t{1} << 32) + 5;
    EXPECT_EQ(SeekStreamBuffer(r.sb, MBOX_SEEK_SET, far), 0);
    EXPECT_EQ(r.host().position, far);
    r.host().answer64 = false;  // asked afresh at every refill
    r.host().ClearCalls();
    EXPECT_EQ(GetStreamByte(r.sb), At(data, 5));
    EXPECT_EQ(r.host().Trace(), "getInfo(24) tell=" + std::to_string(far) + " seek(0,5) read(2048)=95");
}

// ---- capability query ----------------------------------------------------------

struct CapabilityCase {
    bool answer64, seek64, tell64;
    bool uses64;
};

void PrintTo(const CapabilityCase &c, std::ostream *os) {
    *os << "query " << (c.answer64 ? "0" : "refused") << (c.seek64 ? "" : ", no seek64") << (c.tell64 ? "" : ", no tell64");
}

class Capability : public ::testing::TestWithParam<CapabilityCase> {};

TEST_P(Capability, SixtyFourBitRoutinesOnlyWhenOfferedAndPresent) {
    const CapabilityCase &c = GetParam();
    const std::string data = Pattern(10);
    Reader r(data);
    ASSERT_TRUE(r.up);
    r.host().answer64 = c.answer64;
    if (!c.seek64) r.host().io.seek64 = nullptr;
    if (!c.tell64) r.host().io.tell64 = nullptr;
    const Routines used = c.uses64 ? Routines::k64 : Routines::k32;
    EXPECT_EQ(SeekStreamBuffer(r.sb, MBOX_SEEK_END, 0), 0);
    EXPECT_EQ(TellStreamBuffer(r.sb), 10);
    EXPECT_EQ(SeekStreamBuffer(r.sb, MBOX_SEEK_SET, 0), 0);
    EXPECT_EQ(GetStreamByte(r.sb), At(data, 0));
    EXPECT_EQ(r.host().Trace(), Expect(used, "getInfo(24) seek64(2,0) tell64=10 seek64(0,10) "
                                             "getInfo(24) seek64(0,0) getInfo(24) tell64=0 read(2048)=10"));
}

INSTANTIATE_TEST_SUITE_P(Offers, Capability,
                         ::testing::Values(CapabilityCase{true, true, true, true},
                                           CapabilityCase{true, false, true, false},
                                           CapabilityCase{true, true, false, false},
                                           CapabilityCase{true, false, false, false},
                                           CapabilityCase{false, true, true, false}));

TEST(Capability, AskedAfreshAtEveryRefill) {
    ScopedGlobalOption option(MBOX_OPTION_BUFFER_KB, 1);
    const std::string data = Pattern(3000);
    Reader r(data);
    ASSERT_TRUE(r.up);
    EXPECT_EQ(r.Take(1024), data.substr(0, 1024));
    r.host().answer64 = false;
    EXPECT_EQ(r.Take(1024), data.substr(1024, 1024));
    r.host().answer64 = true;
    EXPECT_EQ(r.Drain(), data.substr(2048));
    EXPECT_EQ(r.host().Trace(),
              "getInfo(24) tell64=0 read(1024)=1024 getInfo(24) tell=1024 read(1024)=1024 "
              "getInfo(24) tell64=2048 read(1024)=952 getInfo(24) tell64=3000 read(1024)=0");
}

// ---- seeking -------------------------------------------------------------------

struct InBlockCase {
    uint16_t mode;
    int64_t offset;
    int64_t target;
};

void PrintTo(const InBlockCase &c, std::ostream *os) { *os << "mode " << c.mode << " by " << c.offset; }

class SeekInBlock : public ::testing::TestWithParam<std::pair<InBlockCase, Routines>> {};

// From offset 10 of a 100-byte block: only the capability query is asked.
TEST_P(SeekInBlock, CallsNothingButTheQuery) {
    const InBlockCase &c = GetParam().first;
    const std::string data = Pattern(100);
    Reader r(data, GetParam().second);
    ASSERT_TRUE(r.up);
    EXPECT_EQ(r.Take(10), data.substr(0, 10));
    r.host().ClearCalls();
    EXPECT_EQ(SeekStreamBuffer(r.sb, c.mode, c.offset), 0);
    EXPECT_EQ(TellStreamBuffer(r.sb), c.target);
    EXPECT_EQ(GetStreamByte(r.sb), At(data, static_cast<size_t>(c.target)));
    EXPECT_EQ(r.host().Trace(), "getInfo(24)");
}

INSTANTIATE_TEST_SUITE_P(Targets, SeekInBlock, ::testing::ValuesIn([] {
                             const InBlockCase cases[] = {
                                 {MBOX_SEEK_SET, 0, 0},    // the block's first byte
                                 {MBOX_SEEK_SET, 3, 3},
                                 {MBOX_SEEK_SET, 99, 99},  // its last byte
                                 {MBOX_SEEK_CUR, -1, 9},
                                 {MBOX_SEEK_CUR, -10, 0},
                                 {MBOX_SEEK_CUR, 0, 10},
                                 {MBOX_SEEK_CUR, 89, 99},
                                 {3, 42, 42},              // other modes count as 0
                             };
                             std::vector<std::pair<InBlockCase, Routines>> all;
                             for (const InBlockCase &c : cases)
                                 for (Routines r : {Routines::k64, Routines::k32}) all.push_back({c, r});
                             return all;
                         }()));

// Two readers over the same data, each first moved beyond 4 GiB (`far`,
// where the host's data starts again at 5), told the 32-bit routines, and
// with `taken` bytes read, as the seek compared and its model need them.
constexpr int64_t kFar = (int64_t{1} << 32) + 5;

void PlaceTwins(Reader *a, Reader *b, size_t taken, bool far, Routines routines) {
    for (Reader *r : {a, b}) {
        if (far) SeekStreamBuffer(r->sb, MBOX_SEEK_SET, kFar);
        if (routines == Routines::k32) r->host().answer64 = false;
        r->Take(taken);
        r->host().ClearCalls();
    }
}

// The same host calls, place, block and bytes after, to the end.
void ExpectTwinsAlike(Reader &got, Reader &want) {
    EXPECT_EQ(got.host().Trace(), want.host().Trace());
    EXPECT_EQ(TellStreamBuffer(got.sb), TellStreamBuffer(want.sb));
    EXPECT_EQ(got.sb->bytesValid, want.sb->bytesValid);
    EXPECT_EQ(got.Drain(), want.Drain());
    EXPECT_EQ(got.host().Trace(), want.host().Trace());
}

// The returns the scan and extraction make inline make the host calls, and
// leave the reader, as the seek does.  To where the reader stands (target
// kHere): at the block's first, a middle and its last unread byte, with the
// block used up, at the end of the input.  To a place read before: in the
// block (its first, a middle and its last byte), just past it, before it,
// after the end of the input.  Both also where the 32-bit routines miss the
// high bits.
constexpr int64_t kHere = -1;

struct ReturnCase {
    size_t size;
    size_t taken;
    bool far;        // first moved beyond 4 GiB, where the host's data starts again at 5
    int64_t target;  // from where the reader started, or kHere
};

void PrintTo(const ReturnCase &c, std::ostream *os) {
    *os << c.size << " bytes, " << c.taken << " taken" << (c.far ? ", beyond 4 GiB" : "");
    if (c.target != kHere) *os << ", to " << c.target;
}

class InlineReturn : public ::testing::TestWithParam<std::pair<ReturnCase, Routines>> {};

TEST_P(InlineReturn, SameCallsAndPlaceAsTheSeek) {
    const ReturnCase &c = GetParam().first;
    const std::string data = Pattern(c.size);
    Reader seek(data), back(data);
    ASSERT_TRUE(seek.up && back.up);
    PlaceTwins(&seek, &back, c.taken, c.far, GetParam().second);
    if (c.target == kHere) {
        EXPECT_EQ(SeekStreamBufferHere(back.sb), SeekStreamBuffer(seek.sb, MBOX_SEEK_SET, TellStreamBuffer(seek.sb)));
    } else {
        const int64_t target = (c.far ? kFar : 0) + c.target;
        EXPECT_EQ(SeekStreamBufferInBlock(back.sb, target), SeekStreamBuffer(seek.sb, MBOX_SEEK_SET, target));
    }
    ExpectTwinsAlike(back, seek);
}

INSTANTIATE_TEST_SUITE_P(Places, InlineReturn, ::testing::ValuesIn([] {
                             const ReturnCase cases[] = {
                                 {100, 0, false, kHere},     {100, 1, false, kHere},     {100, 10, false, kHere},
                                 {100, 99, false, kHere},    {100, 100, false, kHere},   {100, 101, false, kHere},
                                 {3000, 2047, false, kHere}, {3000, 2048, false, kHere}, {3000, 2049, false, kHere},
                                 {100, 1, true, kHere},      {100, 20, true, kHere},
                                 {100, 10, false, 0},        {100, 10, false, 3},        {100, 10, false, 99},
                                 {100, 10, false, 100},      {100, 100, false, 40},      {100, 101, false, 40},
                                 {3000, 2049, false, 2047},  {3000, 2049, false, 2048},  {3000, 2049, false, 3000},
                                 {100, 20, true, 5},         {100, 20, true, 0},
                             };
                             std::vector<std::pair<ReturnCase, Routines>> all;
                             for (const ReturnCase &c : cases)
                                 for (Routines r : {Routines::k64, Routines::k32}) all.push_back({c, r});
                             return all;
                         }()));

// bufferPos + bytesValid is the first offset outside the block.
TEST_P(EachRoutines, SeekJustPastTheBlockDropsItAndCallsTheHost) {
    const std::string data = Pattern(3000);
    Reader r(data, GetParam());
    ASSERT_TRUE(r.up);
    EXPECT_EQ(GetStreamByte(r.sb), At(data, 0));
    r.host().ClearCalls();
    EXPECT_EQ(SeekStreamBuffer(r.sb, MBOX_SEEK_SET, 2048), 0);
    EXPECT_EQ(r.host().Trace(), Expect(GetParam(), "getInfo(24) seek64(0,2048)"));
    EXPECT_EQ(r.sb->bytesValid, 0u);
    EXPECT_EQ(TellStreamBuffer(r.sb), 2048);
    r.host().ClearCalls();
    EXPECT_EQ(GetStreamByte(r.sb), At(data, 2048));
    EXPECT_EQ(r.host().Trace(), Expect(GetParam(), "getInfo(24) tell64=2048 read(2048)=952"));
}

// A step back from a block's first byte into the block before it.
TEST_P(EachRoutines, StepBackBeforeTheBlockSeeksTheHost) {
    const std::string data = Pattern(3000);
    Reader r(data, GetParam());
    ASSERT_TRUE(r.up);
    EXPECT_EQ(r.Take(2049), data.substr(0, 2049));
    r.host().ClearCalls();
    EXPECT_EQ(SeekStreamBuffer(r.sb, MBOX_SEEK_CUR, -2), 0);
    EXPECT_EQ(TellStreamBuffer(r.sb), 2047);
    EXPECT_EQ(GetStreamByte(r.sb), At(data, 2047));
    EXPECT_EQ(GetStreamByte(r.sb), At(data, 2048));
    EXPECT_EQ(r.host().Trace(), Expect(GetParam(), "getInfo(24) seek64(0,2047) getInfo(24) tell64=2047 read(2048)=953"));
}

TEST_P(EachRoutines, FromTheEnd) {
    const std::string data = Pattern(100);
    Reader r(data, GetParam());
    ASSERT_TRUE(r.up);
    EXPECT_EQ(GetStreamByte(r.sb), At(data, 0));
    r.host().ClearCalls();
    // Inside the block: the host is asked for the end, and nothing more.
    EXPECT_EQ(SeekStreamBuffer(r.sb, MBOX_SEEK_END, -10), 0);
    EXPECT_EQ(r.host().Trace(), Expect(GetParam(), "getInfo(24) seek64(2,-10) tell64=90"));
    EXPECT_EQ(TellStreamBuffer(r.sb), 90);
    EXPECT_EQ(GetStreamByte(r.sb), At(data, 90));
    r.host().ClearCalls();
    // By 0: the stream size, just past the block.
    EXPECT_EQ(SeekStreamBuffer(r.sb, MBOX_SEEK_END, 0), 0);
    EXPECT_EQ(r.host().Trace(), Expect(GetParam(), "getInfo(24) seek64(2,0) tell64=100 seek64(0,100)"));
    EXPECT_EQ(TellStreamBuffer(r.sb), 100);
    EXPECT_EQ(GetStreamByte(r.sb), kEndOfInput);
    EXPECT_EQ(TellStreamBuffer(r.sb), 100);
}

class OtherModes : public ::testing::TestWithParam<std::pair<uint16_t, Routines>> {};

TEST_P(OtherModes, CountAsFromTheStart) {
    const std::string data = Pattern(100);
    Reader r(data, GetParam().second);
    ASSERT_TRUE(r.up);
    EXPECT_EQ(SeekStreamBuffer(r.sb, GetParam().first, 5), 0);
    EXPECT_EQ(r.host().Trace(), Expect(GetParam().second, "getInfo(24) seek64(0,5)"));
    EXPECT_EQ(TellStreamBuffer(r.sb), 5);
    EXPECT_EQ(GetStreamByte(r.sb), At(data, 5));
}

INSTANTIATE_TEST_SUITE_P(Modes, OtherModes,
                         ::testing::Values(std::make_pair(uint16_t{0}, Routines::k64),
                                           std::make_pair(uint16_t{3}, Routines::k64),
                                           std::make_pair(uint16_t{0x102}, Routines::k64),  // not mode 2
                                           std::make_pair(uint16_t{0xFFFF}, Routines::k64),
                                           std::make_pair(uint16_t{3}, Routines::k32),
                                           std::make_pair(uint16_t{0x101}, Routines::k32)));

// ---- failing host seeks and tells -------------------------------------------

struct FailCase {
    const char *what;
    Routines routines;
    uint16_t mode;
    int64_t offset;
    long failSeek, failTell;  // which seek / tell of the call fails; -1 none
    const char *trace;        // of the seek
    int64_t after;            // TellStreamBuffer afterwards, -1 when not settled
    const char *nextTrace;    // of the next GetStreamByte, "" to skip
    int next;                 // the byte it gives (offset into the data), -1 the end
};

void PrintTo(const FailCase &c, std::ostream *os) { *os << c.what; }

class SeekFailure : public ::testing::TestWithParam<FailCase> {};

// From a fresh reader over 100 bytes.
TEST_P(SeekFailure, GivesMinusOne) {
    const FailCase &c = GetParam();
    SCOPED_TRACE(c.what);
    const std::string data = Pattern(100);
    Reader r(data, c.routines);
    ASSERT_TRUE(r.up);
    if (c.failSeek >= 0) r.host().failSeekCall = r.host().seekCalls + c.failSeek;
    if (c.failTell >= 0) r.host().failTellCall = r.host().tellCalls + c.failTell;
    EXPECT_EQ(SeekStreamBuffer(r.sb, c.mode, c.offset), kSeekFailed);
    EXPECT_EQ(r.host().Trace(), c.trace);
    if (c.after >= 0) {
        EXPECT_EQ(TellStreamBuffer(r.sb), c.after);
    }
    if (*c.nextTrace == '\0') return;
    r.host().ClearCalls();
    EXPECT_EQ(GetStreamByte(r.sb), c.next < 0 ? kEndOfInput : At(data, static_cast<size_t>(c.next)));
    EXPECT_EQ(r.host().Trace(), c.nextTrace);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SeekFailure,
    ::testing::Values(
        FailCase{"64 end seek", Routines::k64, MBOX_SEEK_END, 0, 0, -1, "getInfo(24) seek64(2,0)", 0, "", 0},
        FailCase{"64 end tell", Routines::k64, MBOX_SEEK_END, 0, -1, 0, "getInfo(24) seek64(2,0) tell64=100", 0, "", 0},
        FailCase{"64 end, then the move", Routines::k64, MBOX_SEEK_END, 0, 1, -1,
                 "getInfo(24) seek64(2,0) tell64=100 seek64(0,100)", 100, "", 0},
        // The target is kept: the next refill seeks there again.
        FailCase{"64 set", Routines::k64, MBOX_SEEK_SET, 5, 0, -1, "getInfo(24) seek64(0,5)", 5,
                 "getInfo(24) tell64=0 seek64(0,5) read(2048)=95", 5},
        FailCase{"64 from here", Routines::k64, MBOX_SEEK_CUR, 7, 0, -1, "getInfo(24) seek64(0,7)", 7,
                 "getInfo(24) tell64=0 seek64(0,7) read(2048)=93", 7},
        FailCase{"32 end seek", Routines::k32, MBOX_SEEK_END, 0, 0, -1, "getInfo(24) seek(2,0)", 0, "", 0},
        FailCase{"32 end tell", Routines::k32, MBOX_SEEK_END, 0, -1, 0, "getInfo(24) seek(2,0) tell=100", 0, "", 0},
        FailCase{"32 end, then the move", Routines::k32, MBOX_SEEK_END, -1, 1, -1,
                 "getInfo(24) seek(2,-1) tell=99 seek(0,99)", 99, "", 0},
        FailCase{"32 set", Routines::k32, MBOX_SEEK_SET, 5, 0, -1, "getInfo(24) seek(0,5)", 5,
                 "getInfo(24) tell=0 seek(0,5) read(2048)=95", 5}));

INSTANTIATE_TEST_SUITE_P(Host, EachRoutines, ::testing::Values(Routines::k64, Routines::k32), RoutinesName);

// ---- creation ------------------------------------------------------------------

TEST(Creation, CallsNoHostRoutine) {
    Session s(Pattern(10));
    ASSERT_TRUE(s.Up());
    EXPECT_EQ(s.host.Trace(), "");
    EXPECT_EQ(s.handle->io, &s.host.io);
    EXPECT_EQ(s.handle->self, s.handle);
    EXPECT_EQ(TellStreamBuffer(s.handle), 0);
}

}  // namespace
