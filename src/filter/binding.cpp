// Binding output routines by routine ID.  The slot order is fixed by the
// host interface; two slots are reached by no ID and IDs 119 and 120 have
// no slot at all.
#include "filter/binding.h"

#include <array>

namespace {

struct IdRun {
    int first, last;  // inclusive; {0, 0} marks a slot that no ID reaches
};

// The routine IDs of the slots, in slot order.
constexpr IdRun kSlotOrder[] = {
    {1, 1},     {138, 139}, {129, 129}, {131, 132}, {2, 26},    {135, 136}, {27, 30},
    {113, 113}, {109, 112}, {31, 35},   {104, 104}, {36, 69},   {122, 122}, {70, 75},
    {114, 114}, {76, 103},  {105, 108}, {115, 118}, {0, 0},     {0, 0},     {121, 121},
    {123, 128}, {130, 130}, {133, 134}, {137, 137}, {140, 140}, {143, 143}, {141, 142},
    {144, 145},
};

struct SlotTable {
    std::array<int16_t, MBOX_RTN_MAX + 1> slotOfId{};
    int slots = 0;
};

constexpr SlotTable BuildSlotTable() {
    SlotTable t;
    for (auto &s : t.slotOfId) s = -1;
    for (const IdRun &run : kSlotOrder) {
        if (run.first == 0) {
            ++t.slots;
            continue;
        }
        for (int id = run.first; id <= run.last; ++id) t.slotOfId[id] = static_cast<int16_t>(t.slots++);
    }
    return t;
}

constexpr SlotTable kSlots = BuildSlotTable();
static_assert(kSlots.slots == MBOX_RTN_SLOTS, "the slot order names 145 slots");
static_assert(kSlots.slotOfId[1] == 0 && kSlots.slotOfId[129] == 3 && kSlots.slotOfId[2] == 6,
              "slot order starts 1, 138, 139, 129, 131, 132, 2");
static_assert(kSlots.slotOfId[119] == -1 && kSlots.slotOfId[120] == -1, "119 and 120 have no slot");
static_assert(kSlots.slotOfId[145] == MBOX_RTN_SLOTS - 1, "145 takes the last slot");

}  // namespace

int SlotOfRoutine(int id) {
    if (id < 1 || id > MBOX_RTN_MAX) return -1;
    return kSlots.slotOfId[id];
}

void ResetOutputRoutines(MBOXProc *proc) {
    auto dummy = reinterpret_cast<MBOXRoutine>(&SODummy);
    for (int id = 1; id <= MBOX_RTN_MAX; ++id) {
        int slot = SlotOfRoutine(id);
        if (slot >= 0) proc->soRtns[slot] = dummy;
    }
}

MBOX_API(void) VwSetSoRtn(int16_t id, MBOXRoutine routine, MBOXProc *proc) {
    if (routine == nullptr) routine = reinterpret_cast<MBOXRoutine>(&SODummy);
    int slot = SlotOfRoutine(id);
    if (slot >= 0) proc->soRtns[slot] = routine;
}
