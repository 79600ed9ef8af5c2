// The slots of the output routines by routine ID.  The slot order is fixed
// by the host interface; two slots are reached by no ID and IDs 119 and 120
// have no slot at all.  Hosts bind through VwSetSoRtn (src/filter).
#include "core/binding.h"

// The table is built at compile time in binding.h, so that a call with a
// routine ID known at compile time finds its slot as a constant.
static_assert(kSlotTable.slots == MBOX_RTN_SLOTS, "the slot order names 145 slots");
static_assert(kSlotTable.slotOfId[1] == 0 && kSlotTable.slotOfId[129] == 3 && kSlotTable.slotOfId[2] == 6,
              "slot order starts 1, 138, 139, 129, 131, 132, 2");
static_assert(kSlotTable.slotOfId[119] == -1 && kSlotTable.slotOfId[120] == -1, "119 and 120 have no slot");
static_assert(kSlotTable.slotOfId[145] == MBOX_RTN_SLOTS - 1, "145 takes the last slot");

int SlotOfRoutine(int id) {
    if (id < 1 || id > MBOX_RTN_MAX) return -1;
    return kSlotTable.slotOfId[id];
}

void ResetOutputRoutines(MBOXProc *proc) {
    auto dummy = reinterpret_cast<MBOXRoutine>(&SODummy);
    for (int id = 1; id <= MBOX_RTN_MAX; ++id) {
        int slot = SlotOfRoutine(id);
        if (slot >= 0) proc->soRtns[slot] = dummy;
    }
}
