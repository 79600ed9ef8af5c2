/*
 * Turns output routine calls into message rows and into trace lines. RowBuilder collects text in
 * one buffer per field, which the routines may also fill directly through chars; the end-of-row
 * call converts the buffers to UTF-8, resets them and hands the row on. Tracer formats each call
 * by itself and carries only the last selected set from one call to the next. Both answer 0, so
 * reading goes on.
 */
#include "loaded/sinks.h"

#include <cstdio>

#include "text/text.h"

namespace host {

namespace {

std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

// Pads to four digits but cuts nothing: 0x41 gives "0x0041", 0x12345 stays whole.
std::string CharCode(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04x", v);
    return buf;
}

// An empty name from charset::Name means the set is not known; the number is shown either way.
std::string CharSetText(uint32_t cs) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", cs);
    std::string s = buf;
    const char *name = charset::Name(cs);
    return s + " (" + (name[0] != '\0' ? name : "unknown set") + ")";
}

const char *TagName(uint32_t tag) {
    switch (tag) {
        case MBOX_TAG_SUBJECT: return "subject";
        case MBOX_TAG_SENDER: return "sender";
        case MBOX_TAG_DATE: return "date";
        default: return "unknown field";
    }
}

// Whether a text begins or ends with a blank (most do neither, and are
// not handed to TrimOuterBlanks at all).
inline bool HasOuterBlank(const std::string &text) {
    // front() and back() are undefined on an empty string, so this test has to come first.
    if (text.empty()) return false;
    const char first = text.front(), last = text.back();
    return first == ' ' || first == '\t' || last == ' ' || last == '\t';
}

}  // namespace

// The end is found first and bounds the search for the start, so a text of blanks alone ends up
// empty: for three spaces, end and begin are both 0. Only spaces and tabs count as blanks.
void TrimOuterBlanks(std::string *text) {
    size_t end = text->size();
    while (end > 0 && ((*text)[end - 1] == ' ' || (*text)[end - 1] == '\t')) --end;
    size_t begin = 0;
    while (begin < end && ((*text)[begin] == ' ' || (*text)[begin] == '\t')) ++begin;
    // Most texts have no blank at either end: nothing is called for them.
    if (end != text->size()) text->resize(end);
    if (begin > 0) text->erase(0, begin);
}

std::string WithoutOuterBlanks(std::string text) {
    TrimOuterBlanks(&text);
    return text;
}

// Needs four words; callers check the count. The high word is widened before the shift, since
// shifting a 32-bit value by 32 is undefined. Words 1 and 16 at the end give 4294967312.
int64_t MarkOffset(const uint32_t *mark) {
    return static_cast<int64_t>((static_cast<uint64_t>(mark[2]) << 32) | mark[3]);
}

RowBuilder::RowBuilder(RowHandler handler) : handler_(std::move(handler)) {
    // The rows need only the fields, their sets and marks, and the row's
    // end; the section's description and the breaks between fields are
    // answered without a call here.
    for (int id : {MBOX_RTN_BREAK, MBOX_RTN_SECTION_BEGIN, MBOX_RTN_FIELDS_END, MBOX_RTN_SECTION_TYPE,
                   MBOX_RTN_SECTION_NAME, MBOX_RTN_FIELD_FORMAT, MBOX_RTN_FIELD_DEFINE, MBOX_RTN_FIELD_ATTRS,
                   MBOX_RTN_FIELD_TEXT})
        passesOver.set(static_cast<size_t>(id));
    // Its fields are opened, closed and given their set by the routines
    // themselves (CharDestination).
    chars.tagged = true;
    // These point into this object's own texts_. CharDestination cannot be copied, so neither can
    // the builder, and the pointers cannot end up aimed at another builder's buffers.
    chars.subject = &texts_[kSubject];
    chars.sender = &texts_[kSender];
    chars.date = &texts_[kDate];
}

uint32_t RowBuilder::OnCall(const OutputCall &call) {
    // What the routines do in place (CharDestination) when the user values
    // are this document's; here for the calls that are not.
    switch (call.id) {
        case MBOX_RTN_CHARSET:
            chars.charSet = call.args[0];
            // Needed after every change of set or field: CharInRoom stores wherever room points
            // and checks neither, so a stale room would put characters into the earlier run.
            chars.Aim();
            break;
        case MBOX_RTN_FIELD_BEGIN:
            // Any count other than one is taken as no tag; the field is then nullptr and its text
            // is dropped.
            chars.field = chars.FieldOf(call.wordCount == 1 ? call.words : nullptr);
            chars.Aim();
            break;
        case MBOX_RTN_FIELD_END:
            chars.field = nullptr;
            chars.Aim();
            break;
        case MBOX_RTN_CHAR:
            if (chars.field != nullptr) chars.field->Add(chars.charSet, static_cast<uint16_t>(call.args[0]));
            chars.Aim();
            break;
        case MBOX_RTN_UNITS:
            // The run brings its own set in args[1]. chars.charSet stays as it was, so single
            // characters after the run use the set of routine 90 again.
            if (chars.field != nullptr) chars.field->Add(call.args[1], call.units, call.unitCount);
            chars.Aim();
            break;
        case MBOX_RTN_MARK:
            // Marks of another length or kind are ignored and leave offset_ as it is.
            if (call.wordCount == 4 && call.words[0] == MBOX_MARK_LENGTH) offset_ = MarkOffset(call.words);
            break;
        case MBOX_RTN_END:
            // Other values, such as the end of the document, hand out no row.
            if (call.args[0] == MBOX_END_ROW) {
                // Two rows in turn, kept from row to row: their strings keep
                // their room.
                MessageRow &row = rows_[turn_];
                // Goes 0, 1, 0: row 2 reuses the strings of row 0 while row 1 stays untouched.
                turn_ ^= 1;
                row.number = next_++;
                row.offset = offset_;
                // The slot still holds what a handler put there two rows ago, hence the resets.
                // size, fields and fieldFound are not reset here.
                row.subjectMissing = row.senderMissing = false;
                row.hasTime = false;
                row.time = 0;
                // "Subject:   update" is shown, and searched, as "update";
                // the date is shown as written.
                row.subject.clear();
                texts_[kSubject].AppendUtf8(&row.subject);
                if (HasOuterBlank(row.subject)) TrimOuterBlanks(&row.subject);
                row.sender.clear();
                texts_[kSender].AppendUtf8(&row.sender);
                if (HasOuterBlank(row.sender)) TrimOuterBlanks(&row.sender);
                row.date.clear();
                texts_[kDate].AppendUtf8(&row.date);
                // Only after all three are converted. Without this, a field absent from the next
                // row would show this row's text; offset_ goes back to -1 for the same reason.
                for (auto &t : texts_) t.Clear();
                offset_ = -1;
                chars.field = nullptr;
                chars.Aim();
                // Called last, when the state is already set for the next row, so a handler that
                // throws leaves no half-finished row behind. An empty handler is skipped.
                if (handler_) handler_(row);
            }
            break;
        default:
            break;
    }
    return 0;
}

uint32_t Tracer::OnCall(const OutputCall &call) {
    out_(Format(call));
    return 0;
}

std::string Tracer::Format(const OutputCall &call) {
    std::string line = std::to_string(call.id);
    if (!call.documented) return line + " ? (not a routine of the interface; arguments unknown)";
    line += ' ';
    line += RoutineName(call.id);
    auto args = [&](bool hex) {
        for (int i = 0; i < call.argCount; ++i) line += " " + (hex ? Hex(call.args[i]) : std::to_string(call.args[i]));
    };
    switch (call.id) {
        case MBOX_RTN_CHAR: {
            uint16_t v = static_cast<uint16_t>(call.args[0]);
            // The code shows the whole argument, while the text is decoded from its low 16 bits
            // alone, under the set last selected.
            line += " " + CharCode(call.args[0]) + " " + text::JsonString(charset::ToUtf8(charSet_, &v, 1));
            break;
        }
        case MBOX_RTN_END:
            args(false);
            if (call.args[0] == MBOX_END_ROW) line += " (end of row) -> 0";
            if (call.args[0] == MBOX_END_DOCUMENT) line += " (end of document)";
            break;
        case MBOX_RTN_MARK:
            // Unlike RowBuilder, this shows a four-word mark of any kind. Last words 0 and 512
            // read as offset 512.
            if (call.wordCount == 4) {
                for (int i = 0; i < 4; ++i) line += " " + std::to_string(call.words[i]);
                line += " (offset " + std::to_string(MarkOffset(call.words)) + ")";
            } else {
                line += " (no mark)";
            }
            break;
        case MBOX_RTN_SECTION_NAME:
            line += " " + (call.text != nullptr ? text::JsonString(call.text) : std::string("(none)"));
            break;
        case MBOX_RTN_ERROR:
            args(false);
            if (call.args[0] == MBOX_ERROR_NO_MEMORY) line += " (out of memory)";
            break;
        case MBOX_RTN_FIELD_BEGIN:
            line += " " + Hex(call.args[0]) + " " + std::to_string(call.args[1]);
            if (call.wordCount == 1)
                line += " " + Hex(call.words[0]) + " (" + TagName(call.words[0]) + ")";
            else
                line += " (no tag)";
            break;
        case MBOX_RTN_FIELD_END:
            line += " " + Hex(call.args[0]) + " " + std::to_string(call.args[1]);
            break;
        case MBOX_RTN_CHARSET:
            // Kept for the routine 1 calls that follow; routine 129 names its own set and does not
            // touch this.
            charSet_ = call.args[0];
            line += " " + CharSetText(call.args[0]);
            break;
        case MBOX_RTN_FIELD_FORMAT:
        case MBOX_RTN_FIELD_DEFINE:
        case MBOX_RTN_FIELD_ATTRS:
            args(true);
            break;
        case MBOX_RTN_UNITS: {
            line += " " + std::to_string(call.args[0]) + " " + CharSetText(call.args[1]) + " [";
            // Units 0x41 and 0x42 appear as "[0x0041 0x0042]", followed by the whole run decoded
            // at once.
            for (uint32_t i = 0; i < call.unitCount; ++i) line += (i > 0 ? " " : "") + CharCode(call.units[i]);
            line += "] " + text::JsonString(charset::ToUtf8(call.args[1], call.units, call.unitCount));
            break;
        }
        default:
            args(false);
            break;
    }
    // expectedUser1_ is 0 until ExpectUser1 is called, so that must happen before the first call
    // or correct lines get flagged too.
    if (call.user1 != expectedUser1_ || call.user2 != Document::kUser2) line += " !! wrong user values";
    return line;
}

}  // namespace host
