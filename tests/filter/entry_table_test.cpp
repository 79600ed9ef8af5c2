// The entry table for each interface version, and the instance's life.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "mboxfilter/mboxfilter.h"
#include "test_heap.h"
#include "test_host.h"

namespace {

// Fills the table before each call, so an entry that VwGetRtns leaves alone can be told from one
// it sets to null. It is only compared, never followed.
void *const kUntouched = reinterpret_cast<void *>(0x5A5A5A5A);

// Every call gets a freshly filled table, so what one version wrote can't show up in the result
// for another.
std::vector<void *> TableFor(uint16_t version) {
    std::vector<void *> table(MBOX_ENTRY_TABLE_SIZE, kUntouched);
    VwGetRtns(table.data(), version);
    return table;
}

// A template because the entry points have different signatures; as void pointers they can stand
// in one list and be compared with the table.
template <typename F>
void *Ptr(F f) {
    return reinterpret_cast<void *>(f);
}

TEST(EntryTable, VersionZeroOnlyClearsTheLastTwo) {
    auto t = TableFor(0);
    for (int i = 0; i < 34; ++i) EXPECT_EQ(t[i], kUntouched) << i;
    EXPECT_EQ(t[34], nullptr);
    EXPECT_EQ(t[35], nullptr);
}

TEST(EntryTable, BasePositionsInOrder) {
    auto t = TableFor(1);
    // The index here is the table position, 0 to 14, so the order is part of what is tested:
    // swapping two entries fails even though both functions are present.
    const std::vector<void *> expected = {
        Ptr(&VwStreamOpen), Ptr(&VwStreamSection), Ptr(&VwStreamRead), Ptr(&VwStreamTell),
        Ptr(&VwStreamSeek), Ptr(&VwGetInfo),       Ptr(&VwGetData),    Ptr(&VwSetData),
        Ptr(&VwLocalUp),    Ptr(&VwLocalDown),     Ptr(&VwAllocProc),  Ptr(&VwFreeProc),
        Ptr(&VwSetUser),    Ptr(&VwSetSoRtn),      Ptr(&VwStreamClose)};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(t[i], expected[i]) << i;
    // Positions 15 and 16 must be written as null, whereas 18 must not be written at all at
    // version 1.
    EXPECT_EQ(t[15], nullptr);
    EXPECT_EQ(t[16], nullptr);
    EXPECT_EQ(t[17], Ptr(&SODummy));
    EXPECT_EQ(t[18], kUntouched);
}

// A false flag means the positions keep the filler, not that they are null.
struct VersionCase {
    uint16_t version;
    bool doSpecial, null19to22, null23to33;
};

// Named by version: the raw bytes of the record would show its padding.
void PrintTo(const VersionCase &c, std::ostream *os) { *os << "version " << c.version; }

class EntryTableVersions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(EntryTableVersions, FillsWhatTheVersionReaches) {
    const VersionCase &c = GetParam();
    auto t = TableFor(c.version);
    EXPECT_EQ(t[18], c.doSpecial ? Ptr(&VwDoSpecial) : kUntouched);
    for (int i = 19; i <= 22; ++i) EXPECT_EQ(t[i], c.null19to22 ? nullptr : kUntouched) << i;
    for (int i = 23; i <= 33; ++i) EXPECT_EQ(t[i], c.null23to33 ? nullptr : kUntouched) << i;
    EXPECT_EQ(t[34], nullptr);
    EXPECT_EQ(t[35], nullptr);
    EXPECT_EQ(t[0], Ptr(&VwStreamOpen));
}

// The versions come in pairs on either side of a step: 18 and 19 for position 18, 22 and 23 for
// positions 19 to 22, 29 and 30 for 23 to 33. 0xFFFF checks that the highest version still gets
// everything.
INSTANTIATE_TEST_SUITE_P(Versions, EntryTableVersions,
                         ::testing::Values(VersionCase{18, false, false, false}, VersionCase{19, true, false, false},
                                           VersionCase{22, true, false, false}, VersionCase{23, true, true, false},
                                           VersionCase{29, true, true, false}, VersionCase{30, true, true, true},
                                           VersionCase{0xFFFF, true, true, true}));

TEST(Instance, AllocatedZeroedAndFreed) {
    testheap::Reset();
    long before = testheap::LiveBlocks();
    MBOXProc *proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    uint8_t save[16];
    // The area is filled with a nonzero byte first, so the zeros found below must have been copied
    // out of the new instance.
    std::memset(save, 0xEE, sizeof save);
    VwGetData(save, proc);
    for (uint8_t b : save) EXPECT_EQ(b, 0);
    VwFreeProc(proc);
    // Compared with the count taken before the allocation, so a block left behind by VwFreeProc
    // would show.
    EXPECT_EQ(testheap::LiveBlocks(), before);
}

TEST(Instance, RefusedHeapGivesNull) {
    testheap::Reset();
    testheap::RefuseRequest(1);
    EXPECT_EQ(VwAllocProc(), nullptr);
    VwFreeProc(nullptr);  // does nothing
}

TEST(Instance, EmptyInputIsScannedToTheEndInOneRead) {
    testhost::Session s("");
    ASSERT_TRUE(s.Up());
    EXPECT_EQ(s.Open(), 0);
    EXPECT_EQ(s.Section(), 0);
    // ReadOnce returns true once the scan has finished, so a single call must both reach the end
    // and report it exactly once.
    EXPECT_TRUE(s.ReadOnce());
    EXPECT_EQ(s.out.CallsOf(MBOX_RTN_END).size(), 1u);
    EXPECT_TRUE(s.out.faults.empty());
}

}  // namespace
