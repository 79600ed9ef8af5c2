// ISO-2022-JP text of one encoded word (RFC 1468) turned into 16-bit
// units: ASCII and JIS X 0201 Roman bytes stay as they are, JIS X 0208
// byte pairs become Shift_JIS codes.  The host gets the units through
// output routine 129, one call per maximal run between changes of set, each
// run tagged with its set.  The host's selected set (routine 90) is neither
// used nor changed here.
//
// Easy to get wrong:
//  - An escape that selects the set already current ends no run.
//  - An ESC too near the end, or not one of the four escapes, is text: in
//    JIS X 0208 it even pairs with the byte after it.
//  - A byte left alone at the end of JIS X 0208 text is a unit by itself.
#include "decode/iso2022jp.h"

#include <cstddef>

#include "decode/charset.h"
#include "core/binding.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t kEsc = 0x1b;

struct JisEscape {
    uint8_t second, third;
    uint32_t charSet;
};

constexpr JisEscape kJisEscapes[] = {
    {'(', 'B', MBOX_CS_JIS_ASCII},  // ESC ( B
    {'(', 'J', MBOX_CS_JIS_ROMAN},  // ESC ( J
    {'$', '@', MBOX_CS_CP932},      // ESC $ @: JIS X 0208-1978, carried as Shift_JIS
    {'$', 'B', MBOX_CS_CP932},      // ESC $ B: JIS X 0208-1983, the same
};

// Units stored since the last call of routine 129, all of one set.
struct UnitRun {
    uint16_t *units;
    uint32_t waiting;
    uint32_t charSet;
};

void FlushRun(const MBOXProc *proc, UnitRun *run) {
    if (run->waiting == 0) return;
    EmitUnits(proc, run->units, run->waiting, run->charSet);
    run->waiting = 0;
}

}  // namespace

bool ReadJisEscape(const uint8_t *esc, uint32_t *charSet) {
    if (esc[0] != kEsc) return false;
    for (const JisEscape &e : kJisEscapes) {
        if (esc[1] == e.second && esc[2] == e.third) {
            *charSet = e.charSet;
            return true;
        }
    }
    return false;
}

uint16_t JisToShiftJis(uint8_t j1, uint8_t j2) {
    unsigned lead = 0;
    if (j1 >= 0x21 && j1 <= 0x5e)
        lead = (j1 + 1u) / 2 + 0x70;
    else if (j1 >= 0x5f && j1 <= 0x7e)
        lead = (j1 + 1u) / 2 + 0xb0;
    unsigned trail;
    if (j1 & 1)
        trail = j2 <= 0x5f ? j2 + 0x1fu : j2 + 0x20u;
    else
        trail = j2 + 0x7eu;
    return static_cast<uint16_t>((lead << 8) | (trail & 0xff));
}

void OutputIso2022JpText(const uint8_t *bytes, uint32_t length, const MBOXProc *proc) {
    // Every unit takes at least one byte, so length units always suffice;
    // the byte size of the buffer must not wrap in a 32-bit build.
    if (length == 0 || length > UINT32_MAX / sizeof(uint16_t)) return;
    UnitRun run;
    run.units = static_cast<uint16_t *>(PlatformAlloc(static_cast<size_t>(length) * sizeof(uint16_t)));
    if (run.units == nullptr) return;  // the word is dropped, as the host cannot take it anyway
    run.waiting = 0;
    run.charSet = MBOX_CS_JIS_ASCII;

    uint32_t i = 0;
    while (i < length) {
        uint32_t selected;
        if (bytes[i] == kEsc && length - i > 2 && ReadJisEscape(bytes + i, &selected)) {
            if (selected != run.charSet) {
                FlushRun(proc, &run);
                run.charSet = selected;
            }
            i += 3;
            continue;
        }
        uint16_t unit;
        if (IsSingleByteSet(run.charSet) || i + 1 == length) {
            unit = bytes[i];
            i += 1;
        } else {
            unit = JisToShiftJis(bytes[i], bytes[i + 1]);
            i += 2;
        }
        run.units[run.waiting++] = unit;
        if (run.waiting == length) FlushRun(proc, &run);
    }
    FlushRun(proc, &run);
    PlatformFree(run.units);
}
