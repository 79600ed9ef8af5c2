// The one section of a mailbox document, "MBOX Section": its announcement
// and four field definitions, the default character set, then the blocks
// that scanning and extraction work in.  VwStreamSection (src/filter) then
// has the "from -" flavour decided.
//
// Easy to get wrong:
//  - Every output call comes before the first allocation, so the host has
//    the whole announcement even when memory then runs out (status 13).
//  - A refused index block takes lineBuf's block with it; the other four
//    buffers stay for VwStreamClose.
#include "listing/section.h"

#include "core/binding.h"
#include "core/buffer.h"
#include "platform/platform.h"

namespace {

struct FieldDefinition {
    uint32_t define[3];  // routine 100
    uint32_t attrs[3];   // routine 101
};

// In field order: subject, sender, date, and the field of the position mark.
constexpr FieldDefinition kFieldDefinitions[] = {
    {{MBOX_DEFINE_TEXT, MBOX_DEFINE_SUBJECT, MBOX_DEFINE_LAST}, {0, MBOX_ATTRS_FIRST, MBOX_ATTRS_TEXT}},
    {{MBOX_DEFINE_TEXT, MBOX_DEFINE_SENDER, MBOX_DEFINE_LAST}, {0, 0, MBOX_ATTRS_TEXT}},
    {{MBOX_DEFINE_TEXT, MBOX_DEFINE_DATE, MBOX_DEFINE_LAST}, {0, 0, MBOX_ATTRS_TEXT}},
    {{0, 0, MBOX_DEFINE_LAST}, {0, 0, MBOX_ATTRS_MARK}},
};

void AnnounceSection(const MBOXProc *proc) {
    CallOutput(proc, MBOX_RTN_SECTION_TYPE, uint32_t{MBOX_SECTION_TYPE}, uint32_t{0}, uint32_t{0});
    CallOutput(proc, MBOX_RTN_SECTION_NAME, static_cast<const char *>(MBOX_SECTION_NAME));
    CallOutput(proc, MBOX_RTN_SECTION_BEGIN);
    for (const FieldDefinition &field : kFieldDefinitions) {
        CallOutput(proc, MBOX_RTN_FIELD_DEFINE, field.define[0], field.define[1], field.define[2]);
        CallOutput(proc, MBOX_RTN_FIELD_ATTRS, field.attrs[0], field.attrs[1], field.attrs[2]);
        CallOutput(proc, MBOX_RTN_FIELD_FORMAT, uint32_t{MBOX_FIELD_FORMAT}, uint32_t{MBOX_FIELD_FORMAT_MODE},
                   uint32_t{0}, uint32_t{0});
    }
    CallOutput(proc, MBOX_RTN_FIELDS_END);
    SelectCharSet(proc, MBOX_CS_DEFAULT);  // the set of the names "ascii" and "plain"
}

// The five text buffers, in the order they are obtained.
bool AllocateTextBuffers(MBOXProc *proc) {
    MBOXBuffer *const buffers[] = {&proc->dateBuf, &proc->separatorTailBuf, &proc->fromBuf, &proc->subjectBuf,
                                   &proc->lineBuf};
    for (MBOXBuffer *buffer : buffers) {
        if (!ResizeTextBuffer(buffer, kBufferInitialSize)) return false;
    }
    return true;
}

}  // namespace

uint16_t OpenMessageList(MBOXProc *proc) {
    AnnounceSection(proc);

    // Buffers obtained before a refusal stay with the instance until
    // VwStreamClose.
    if (!AllocateTextBuffers(proc)) return MBOX_STATUS_NO_MEMORY;

    void *index = PlatformAlloc(kIndexGrowth * sizeof(MessageEntry));
    if (index == nullptr) {
        PlatformFree(proc->lineBuf.block);
        proc->lineBuf.block = nullptr;
        proc->lineBuf.data = nullptr;
        proc->indexBlock = nullptr;
        proc->index = nullptr;
        return MBOX_STATUS_NO_MEMORY;
    }
    proc->indexBlock = index;
    proc->index = static_cast<MessageEntry *>(index);
    proc->indexCapacity = kIndexGrowth;
    return MBOX_STATUS_OK;
}
