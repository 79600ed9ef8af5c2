// Stand-in for the host engine's utility library: a small table of global
// options that a host fills before it drives the filter, and the lead-byte
// ranges of the four double-byte code pages the filter meets in mail.
// The option table is the host's process-wide state, not the filter's.
#include "mboxfilter/hostutil.h"

#include <cstring>

namespace {

struct OptionSlot {
    uint32_t option;
    uint32_t size;  // 0: slot free
    uint8_t value[UT_OPTION_VALUE_MAX];
};

constexpr int kOptionSlots = 32;
OptionSlot g_options[kOptionSlots];

OptionSlot *FindOption(uint32_t option) {
    for (OptionSlot &slot : g_options)
        if (slot.size != 0 && slot.option == option) return &slot;
    return nullptr;
}

struct LeadRange {
    uint8_t first, last;
};

struct CodePageLeads {
    uint32_t charSet;
    LeadRange ranges[2];
};

// Lead bytes of each code page's double-byte characters.
constexpr CodePageLeads kLeads[] = {
    {MBOX_CS_CP932, {{0x81, 0x9F}, {0xE0, 0xFC}}},  // Shift_JIS
    {MBOX_CS_CP936, {{0x81, 0xFE}, {0x81, 0xFE}}},  // GBK
    {MBOX_CS_CP949, {{0x81, 0xFE}, {0x81, 0xFE}}},  // Unified Hangul Code
    {MBOX_CS_CP950, {{0x81, 0xFE}, {0x81, 0xFE}}},  // Big5
};

}  // namespace

UT_API(int32_t) UTGetGlobalOption(uint32_t option, void *value, uint32_t *size) {
    const OptionSlot *slot = FindOption(option);
    if (slot == nullptr || value == nullptr || size == nullptr) return -1;
    uint32_t n = slot->size < *size ? slot->size : *size;
    std::memcpy(value, slot->value, n);
    *size = n;
    return 0;
}

UT_API(int32_t) UTIsLeadByte(uint32_t charSet, uint32_t byte) {
    if (byte > 0xFF) return 0;
    for (const CodePageLeads &cp : kLeads) {
        if (cp.charSet != charSet) continue;
        for (const LeadRange &r : cp.ranges)
            if (byte >= r.first && byte <= r.last) return 1;
        return 0;
    }
    return 0;
}

UT_API(int32_t) UTSetGlobalOption(uint32_t option, const void *value, uint32_t size) {
    if (size > UT_OPTION_VALUE_MAX || (size != 0 && value == nullptr)) return -1;
    OptionSlot *slot = FindOption(option);
    if (size == 0) {
        if (slot != nullptr) slot->size = 0;
        return 0;
    }
    if (slot == nullptr) {
        for (OptionSlot &free : g_options)
            if (free.size == 0) {
                slot = &free;
                break;
            }
        if (slot == nullptr) return -1;
    }
    slot->option = option;
    slot->size = size;
    std::memcpy(slot->value, value, size);
    return 0;
}
