// Binding output routines by routine ID.  Where a routine lands is only
// visible in the instance record's slots, so the slot cases read them; the
// rest is shown by what the host's routines receive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "core/proc.h"
#include "mboxfilter/mboxfilter.h"
#include "test_host.h"

namespace {

using testhost::MemoryHostIO;
using testhost::Recorder;
using testhost::Session;

// The routine IDs of the slots in slot order, as the host interface lists
// them; "-" is a slot that no ID reaches.
const char kSlotOrder[] =
    "1, 138, 139, 129, 131, 132, 2-26, 135, 136, 27-30, 113, 109-112, 31-35, 104, 36-69, 122, 70-75, 114, "
    "76-103, 105-108, 115-118, -, -, 121, 123-128, 130, 133, 134, 137, 140, 143, 141, 142, 144, 145";

std::vector<int> SlotOrder() {
    std::vector<int> ids;
    const char *p = kSlotOrder;
    while (*p != '\0') {
        if (*p == '-') {
            ids.push_back(0);
            ++p;
        } else {
            char *end;
            long first = std::strtol(p, &end, 10), last = first;
            if (*end == '-') last = std::strtol(end + 1, &end, 10);
            for (long id = first; id <= last; ++id) ids.push_back(static_cast<int>(id));
            p = end;
        }
        while (*p == ',' || *p == ' ') ++p;
    }
    return ids;
}

int SlotOf(int id) {
    std::vector<int> order = SlotOrder();
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == id) return static_cast<int>(i);
    return -1;
}

// A distinct routine address per ID; these are stored, never called.
MBOXRoutine Fake(int id) { return reinterpret_cast<MBOXRoutine>(uintptr_t{0x10000} + uintptr_t(id) * 16); }

MBOXRoutine Dummy() { return reinterpret_cast<MBOXRoutine>(&SODummy); }

std::vector<MBOXRoutine> Slots(const MBOXProc *proc) {
    return std::vector<MBOXRoutine>(proc->soRtns, proc->soRtns + MBOX_RTN_SLOTS);
}

// An instance after VwLocalUp over an empty host.
struct Bound {
    Bound() {
        proc = VwAllocProc();
        VwLocalUp(&host.io, &handle, proc);
    }
    ~Bound() {
        HostIO *io;
        if (handle != nullptr) VwLocalDown(handle, &io);
        VwFreeProc(proc);
    }
    MemoryHostIO host;
    MBOXProc *proc = nullptr;
    StreamBuffer *handle = nullptr;
};

TEST(SlotOrder, EveryIdChangesOnlyItsOwnSlot) {
    const std::vector<int> order = SlotOrder();
    ASSERT_EQ(order.size(), size_t{MBOX_RTN_SLOTS});
    Bound b;
    ASSERT_NE(b.handle, nullptr);
    for (int id = 1; id <= MBOX_RTN_MAX; ++id) {
        std::vector<MBOXRoutine> before = Slots(b.proc);
        VwSetSoRtn(static_cast<int16_t>(id), Fake(id), b.proc);
        std::vector<MBOXRoutine> after = Slots(b.proc);
        std::vector<int> changed;
        for (int slot = 0; slot < MBOX_RTN_SLOTS; ++slot)
            if (before[slot] != after[slot]) changed.push_back(slot);
        if (id == 119 || id == 120) {
            EXPECT_TRUE(changed.empty()) << "ID " << id << " has no slot";
        } else {
            ASSERT_EQ(changed.size(), 1u) << "ID " << id;
            EXPECT_EQ(order[changed[0]], id) << "ID " << id << " landed in slot " << changed[0];
        }
    }
    // The two slots that no ID reaches are never set, not even by VwLocalUp.
    for (int slot = 0; slot < MBOX_RTN_SLOTS; ++slot) {
        if (order[slot] == 0) {
            EXPECT_EQ(b.proc->soRtns[slot], nullptr) << slot;
        }
    }
}

TEST(SlotOrder, LocalUpSetsEveryReachableSlotToSODummy) {
    MBOXProc *proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    for (int id = 1; id <= MBOX_RTN_MAX; ++id) VwSetSoRtn(static_cast<int16_t>(id), Fake(id), proc);
    MemoryHostIO host;
    StreamBuffer *handle = nullptr;
    VwLocalUp(&host.io, &handle, proc);
    const std::vector<int> order = SlotOrder();
    int dummies = 0;
    for (int slot = 0; slot < MBOX_RTN_SLOTS; ++slot) {
        if (order[slot] == 0) {
            EXPECT_EQ(proc->soRtns[slot], nullptr) << slot;
        } else {
            EXPECT_EQ(proc->soRtns[slot], Dummy()) << "slot " << slot << ", ID " << order[slot];
            ++dummies;
        }
    }
    EXPECT_EQ(dummies, 143);
    HostIO *io;
    VwLocalDown(handle, &io);
    VwFreeProc(proc);
}

class NoSlot : public ::testing::TestWithParam<int16_t> {};

TEST_P(NoSlot, ChangesNothing) {
    Bound b;
    for (int id = 1; id <= MBOX_RTN_MAX; ++id) VwSetSoRtn(static_cast<int16_t>(id), Fake(id), b.proc);
    std::vector<MBOXRoutine> before = Slots(b.proc);
    VwSetSoRtn(GetParam(), Fake(999), b.proc);
    VwSetSoRtn(GetParam(), nullptr, b.proc);
    EXPECT_EQ(Slots(b.proc), before);
}

// 257 and 261 would reach IDs 1 and 5 if the ID were cut to 8 bits.
INSTANTIATE_TEST_SUITE_P(Ids, NoSlot,
                         ::testing::Values(int16_t{0}, int16_t{146}, int16_t{-1}, int16_t{119}, int16_t{120},
                                           int16_t{257}, int16_t{261}, int16_t{-145}, int16_t{32767},
                                           int16_t{-32768}));

TEST(Binding, NullRoutineCallsSODummy) {
    Session s("");
    ASSERT_TRUE(s.Up());
    VwSetSoRtn(MBOX_RTN_END, nullptr, s.proc);
    EXPECT_EQ(s.proc->soRtns[SlotOf(MBOX_RTN_END)], Dummy());
    ASSERT_EQ(s.Open(), 0);
    ASSERT_EQ(s.Section(), 0);
    s.ReadOnce();
    EXPECT_EQ(s.out.Count(MBOX_RTN_END), 0);
    // Binding it again brings the host's routine back.
    s.out.BindOnly(s.proc, {MBOX_RTN_END});
    s.ReadOnce();
    ASSERT_EQ(s.out.Count(MBOX_RTN_END), 1);
    EXPECT_EQ(s.out.CallsOf(MBOX_RTN_END)[0].args, (std::vector<uint32_t>{MBOX_END_DOCUMENT, 0}));
    EXPECT_TRUE(s.out.faults.empty());
}

const char kTwoMessages[] =
    "From alice@example.org Mon Jan  1 10:00:00 2024\n"
    "Subject: first\n"
    "From: Alice <alice@example.org>\n"
    "\n"
    "body\n"
    "\n"
    "From bob@example.org Tue Jan  2 11:00:00 2024\n"
    "Subject: second\n"
    "\n"
    "body\n";

// Drives a whole document, with an extraction, with the recorder's user
// values; which routines reach the recorder is up to the caller's binding.
void DriveDocument(MBOXProc *proc, StreamBuffer *handle, const Recorder &out) {
    VwSetUser(out.user1(), Recorder::kUser2, proc);
    VwStreamOpen(handle, 0, 0, 0, proc);
    VwStreamSection(handle, proc);
    for (int i = 0; i < 10; ++i) VwStreamRead(handle, proc);
    MemoryHostIO writer;
    SpecialRequest request = {};
    request.writer = &writer.io;
    uint16_t status = 0;
    VwDoSpecial(handle, &request, nullptr, 0, &status, 0, proc);
    VwStreamClose(handle, proc);
}

TEST(Binding, HostThatBindsNothingReceivesNoCalls) {
    const size_t orphans = testhost::OrphanFaults().size();
    MemoryHostIO host(kTwoMessages);
    Recorder out;
    MBOXProc *proc = VwAllocProc();
    StreamBuffer *handle = nullptr;
    VwLocalUp(&host.io, &handle, proc);
    ASSERT_NE(handle, nullptr);
    DriveDocument(proc, handle, out);
    EXPECT_TRUE(out.calls.empty()) << out.Trace();
    EXPECT_EQ(testhost::OrphanFaults().size(), orphans);
    HostIO *io;
    VwLocalDown(handle, &io);
    VwFreeProc(proc);
}

TEST(Binding, RoutineBoundBeforeLocalUpIsReplaced) {
    MemoryHostIO host(kTwoMessages);
    Recorder out;
    MBOXProc *proc = VwAllocProc();
    out.BindAll(proc);
    StreamBuffer *handle = nullptr;
    VwLocalUp(&host.io, &handle, proc);
    ASSERT_NE(handle, nullptr);
    DriveDocument(proc, handle, out);
    EXPECT_TRUE(out.calls.empty()) << out.Trace();
    // Bound after VwLocalUp, the same routines are called.
    out.BindAll(proc);
    DriveDocument(proc, handle, out);
    EXPECT_GE(out.Count(MBOX_RTN_END), 1);
    EXPECT_TRUE(out.faults.empty());
    HostIO *io;
    VwLocalDown(handle, &io);
    VwFreeProc(proc);
}

}  // namespace
