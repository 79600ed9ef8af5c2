// One row of the message list: subject, sender and date fields, then the
// position mark that tells the host where the message starts.
//
// Easy to get wrong:
//  - The value starts after the name's colon and after one blank (space or
//    tab) if one follows it: 'Subject:Hello' and 'Subject: Hello' both show
//    "Hello", further blanks stay.  The header loop has already recognised
//    the name, in any case, so the colon is known to stand right after it.
//  - The separator line's sender word and date are shown byte by byte, never
//    decoded: they are not header text.
//  - fieldCounter numbers fields across the whole document; routines 49 and
//    50 of one field carry the same number.
//  - A buffer whose growth failed owns no block; its text counts as empty.
#include "listing/message_row.h"

#include "decode/encoded_word.h"
#include "core/binding.h"

namespace {

constexpr uint32_t kSubjectNameLength = 8;  // "subject:"
constexpr uint32_t kFromNameLength = 5;     // "from:"
constexpr uint32_t kDateNameLength = 5;     // "date:"

// Bytes of text a buffer really holds: none without a block, and never
// more than its block can hold.
uint32_t HeldLength(const MBOXBuffer &buffer) {
    if (buffer.block == nullptr || buffer.data == nullptr) return 0;
    return buffer.length < buffer.capacity ? buffer.length : buffer.capacity;
}

void EmitNone(const MBOXProc *proc) {
    EmitChar(proc, 'N');
    EmitChar(proc, 'o');
    EmitChar(proc, 'n');
    EmitChar(proc, 'e');
}

// Separator-line text: every byte is a character of its own.
void EmitBytes(const MBOXProc *proc, const uint8_t *text, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) EmitChar(proc, text[i]);
}

// Where the value of a captured header line starts: after its name with
// the colon, and after one blank that follows the colon.
uint32_t ValueStart(const MBOXBuffer &line, uint32_t length, uint32_t nameLength) {
    if (length <= nameLength) return length;
    uint8_t c = line.data[nameLength];
    return c == ' ' || c == '\t' ? nameLength + 1 : nameLength;
}

// A captured header line without its name; "None" when nothing follows it.
void EmitHeaderValue(const MBOXProc *proc, const MBOXBuffer &line, uint32_t nameLength) {
    uint32_t length = HeldLength(line);
    uint32_t start = ValueStart(line, length, nameLength);
    if (length > start)
        OutputHeaderText(line.data + start, proc, length - start);
    else
        EmitNone(proc);
}

void OpenField(MBOXProc *proc, uint32_t tag) {
    const uint32_t fieldTag = tag;  // the host reads it during the call only
    CallOutput(proc, MBOX_RTN_FIELD_BEGIN, uint32_t{MBOX_FIELD_KIND}, proc->fieldCounter, &fieldTag);
    CallOutput(proc, MBOX_RTN_FIELD_TEXT);
}

void CloseField(MBOXProc *proc) {
    uint32_t number = proc->fieldCounter++;
    CallOutput(proc, MBOX_RTN_FIELD_END, uint32_t{MBOX_FIELD_KIND}, number);
    EmitBreak(proc);
}

void EmitSubject(MBOXProc *proc) {
    OpenField(proc, MBOX_TAG_SUBJECT);
    EmitHeaderValue(proc, proc->subjectBuf, kSubjectNameLength);
    CloseField(proc);
}

void EmitSender(MBOXProc *proc, bool senderFromHeader) {
    OpenField(proc, MBOX_TAG_SENDER);
    if (senderFromHeader) {
        EmitHeaderValue(proc, proc->fromBuf, kFromNameLength);
    } else {
        uint32_t length = HeldLength(proc->fromBuf);
        if (length != 0)
            EmitBytes(proc, proc->fromBuf.data, length);
        else
            EmitNone(proc);
    }
    CloseField(proc);
}

// A Date header with nothing after its name is shown as it stands, name
// included; the separator line's date is shown as it stands, possibly empty.
void EmitDate(MBOXProc *proc) {
    OpenField(proc, MBOX_TAG_DATE);
    uint32_t length = HeldLength(proc->dateBuf);
    uint32_t start = ValueStart(proc->dateBuf, length, kDateNameLength);
    if (proc->dateFromHeader != 0 && length > start)
        OutputHeaderText(proc->dateBuf.data + start, proc, length - start);
    else if (length != 0)
        EmitBytes(proc, proc->dateBuf.data, length);
    CloseField(proc);
}

}  // namespace

uint16_t EmitMessageRow(MBOXProc *proc, bool senderFromHeader, int64_t start) {
    EmitSubject(proc);
    EmitSender(proc, senderFromHeader);
    EmitDate(proc);

    const uint64_t offset = static_cast<uint64_t>(start);
    const uint32_t mark[4] = {MBOX_MARK_LENGTH, 0, static_cast<uint32_t>(offset >> 32),
                              static_cast<uint32_t>(offset)};
    EmitMark(proc, mark);
    EmitBreak(proc);
    return EmitEnd(proc, MBOX_END_ROW);
}
