// Output routine binding: the slot of each routine ID and the typed calls
// through the slots.  Every call passes the routine's own arguments, then
// user1 and user2; integers travel as 32-bit values.
#ifndef MBOXFILTER_CORE_BINDING_H
#define MBOXFILTER_CORE_BINDING_H

#include <cstdint>

#include "core/proc.h"

namespace binding_detail {

struct IdRun {
    int first, last;  // inclusive; {0, 0} marks a slot that no ID reaches
};

// The routine IDs of the slots, in slot order (fixed by the host interface).
constexpr IdRun kSlotOrder[] = {
    {1, 1},     {138, 139}, {129, 129}, {131, 132}, {2, 26},    {135, 136}, {27, 30},
    {113, 113}, {109, 112}, {31, 35},   {104, 104}, {36, 69},   {122, 122}, {70, 75},
    {114, 114}, {76, 103},  {105, 108}, {115, 118}, {0, 0},     {0, 0},     {121, 121},
    {123, 128}, {130, 130}, {133, 134}, {137, 137}, {140, 140}, {143, 143}, {141, 142},
    {144, 145},
};

struct SlotTable {
    int16_t slotOfId[MBOX_RTN_MAX + 1];
    int slots;
};

constexpr SlotTable BuildSlotTable() {
    SlotTable t{};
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

}  // namespace binding_detail

// Slot of every routine ID, -1 for IDs without one (0, 119, 120).
inline constexpr binding_detail::SlotTable kSlotTable = binding_detail::BuildSlotTable();

// Slot of a routine ID in MBOXProc::soRtns, or -1 for IDs without a slot
// (0, 119, 120 and anything beyond 145).
int SlotOfRoutine(int id);

// Sets every slot that an ID reaches to SODummy.
void ResetOutputRoutines(MBOXProc *proc);

// An unbound slot holds SODummy, which takes no arguments: the C calling
// convention (the caller removes the arguments) is what makes that call
// sound, so the sanitizer's function-type check is left out here.
#if defined(__clang__)
#define MBOX_ANY_ROUTINE_TYPE __attribute__((no_sanitize("function")))
#else
#define MBOX_ANY_ROUTINE_TYPE
#endif

// The filter calls only IDs that have a slot, always written as constants,
// so the slot is read from the table at compile time.
template <typename... Args>
MBOX_ANY_ROUTINE_TYPE inline uint32_t CallOutput(const MBOXProc *proc, int id, Args... args) {
    using Routine = uint32_t(MBOX_CALL *)(Args..., uintptr_t, uintptr_t);
    auto routine = reinterpret_cast<Routine>(proc->soRtns[kSlotTable.slotOfId[id]]);
    return routine(args..., proc->user1, proc->user2);
}

// The calls the filter makes, one per routine ID it uses.
inline void EmitChar(const MBOXProc *p, uint32_t ch) { CallOutput(p, MBOX_RTN_CHAR, ch); }
inline void EmitBreak(const MBOXProc *p) { CallOutput(p, MBOX_RTN_BREAK, uint32_t{MBOX_BREAK_CODE}); }
inline uint16_t EmitEnd(const MBOXProc *p, uint32_t what) {
    return static_cast<uint16_t>(CallOutput(p, MBOX_RTN_END, what, uint32_t{0}));
}
inline void EmitMark(const MBOXProc *p, const uint32_t *mark) { CallOutput(p, MBOX_RTN_MARK, mark); }
inline void ReportNoMemory(const MBOXProc *p) {
    CallOutput(p, MBOX_RTN_ERROR, uint32_t{MBOX_ERROR_NO_MEMORY});
}
inline void SelectCharSet(const MBOXProc *p, uint32_t charSet) { CallOutput(p, MBOX_RTN_CHARSET, charSet); }
inline void EmitUnits(const MBOXProc *p, const uint16_t *units, uint32_t count, uint32_t charSet) {
    CallOutput(p, MBOX_RTN_UNITS, units, count, charSet);
}

#endif
