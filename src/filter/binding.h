// Output routine binding: the slot of each routine ID and the typed calls
// through the slots.  Every call passes the routine's own arguments, then
// user1 and user2; integers travel as 32-bit values.
#ifndef MBOXFILTER_FILTER_BINDING_H
#define MBOXFILTER_FILTER_BINDING_H

#include <cstdint>

#include "filter/proc.h"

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

template <typename... Args>
MBOX_ANY_ROUTINE_TYPE inline uint32_t CallOutput(const MBOXProc *proc, int id, Args... args) {
    using Routine = uint32_t(MBOX_CALL *)(Args..., uintptr_t, uintptr_t);
    auto routine = reinterpret_cast<Routine>(proc->soRtns[SlotOfRoutine(id)]);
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
