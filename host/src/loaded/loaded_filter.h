// Loading the filter as a host engine does and driving one document through
// the fixed calling order:
//
//   VwGetRtns, VwAllocProc, VwLocalUp, VwSetSoRtn for every routine ID,
//   VwSetUser, VwStreamOpen, VwStreamSection, VwStreamRead until output
//   routine 5 is called with 2 (the end of the document), VwDoSpecial for
//   extraction, VwStreamClose, VwLocalDown, VwFreeProc.
//
// Only VwGetRtns is looked up by name; every other entry point comes from
// the table it fills.  The host utility library is loaded (from the
// filter's folder) before the filter, so that the options set through it
// are the ones the filter reads.
#ifndef MBOXHOST_FILTER_H
#define MBOXHOST_FILTER_H

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "loaded/host_charsets.h"
#include "mboxfilter/mboxfilter.h"
#include "system/sys.h"

namespace host {

// The interface version this host speaks.
constexpr uint16_t kInterfaceVersion = MBOX_VERSION_NULL_23_33;

struct FilterEntries {
    decltype(&VwStreamOpen) streamOpen = nullptr;
    decltype(&VwStreamSection) streamSection = nullptr;
    decltype(&VwStreamRead) streamRead = nullptr;
    decltype(&VwStreamTell) streamTell = nullptr;
    decltype(&VwStreamSeek) streamSeek = nullptr;
    decltype(&VwGetInfo) getInfo = nullptr;
    decltype(&VwGetData) getData = nullptr;
    decltype(&VwSetData) setData = nullptr;
    decltype(&VwLocalUp) localUp = nullptr;
    decltype(&VwLocalDown) localDown = nullptr;
    decltype(&VwAllocProc) allocProc = nullptr;
    decltype(&VwFreeProc) freeProc = nullptr;
    decltype(&VwSetUser) setUser = nullptr;
    decltype(&VwSetSoRtn) setSoRtn = nullptr;
    decltype(&VwStreamClose) streamClose = nullptr;
    decltype(&SODummy) dummy = nullptr;
    decltype(&VwDoSpecial) doSpecial = nullptr;
};

class Filter {
public:
    // bufferKb 0 leaves option 112 unset (the filter's own default).
    bool Load(const std::string &filterPath, uint32_t bufferKb, std::string *error);
    const FilterEntries &Entries() const { return entries_; }
    const std::string &Path() const { return path_; }
    const std::string &HostUtilPath() const { return hostUtilPath_; }

private:
    sys::Library hostUtil_;  // declared first: released after the filter
    sys::Library library_;
    FilterEntries entries_;
    std::string path_, hostUtilPath_;
};

// One output routine call as it arrived.
struct OutputCall {
    int id = 0;
    bool documented = true;         // false: an ID outside the routine table
    uint32_t args[4] = {0, 0, 0, 0};
    int argCount = 0;
    const char *text = nullptr;     // routine 19
    const uint32_t *words = nullptr;  // routine 9: the mark; routine 49: the tag
    int wordCount = 0;
    const uint16_t *units = nullptr;  // routine 129
    uint32_t unitCount = 0;
    uintptr_t user1 = 0, user2 = 0;
};

// Where routine 1's characters go while a sink keeps a field's text: the
// routine stores each one there itself, with no OutputCall and no virtual
// call per character (they are most of the calls).  field nullptr: every
// character goes to OnCall.
struct CharDestination {
    CharDestination() = default;
    CharDestination(const CharDestination &) = delete;
    CharDestination &operator=(const CharDestination &) = delete;

    charset::FieldText *field = nullptr;
    uint32_t charSet = MBOX_CS_DEFAULT;  // the set routine 90 last selected
    // The open field's room while its last run is under charSet (a
    // character then needs only a store), else one with none: after field
    // or charSet change, or a run starts, Aim() says which.
    charset::FieldText::Cursor *room = &none_;
    void Aim() noexcept {
        room = field != nullptr && (field->RunIs(charSet) || field->BeginRun(charSet)) ? &field->Room() : &none_;
    }
    // For a sink whose fields are the row's three (tagged true): routines
    // 49, 50 and 90 open and close them and select the set here, with no
    // OutputCall either; each tag's field, nullptr for one not kept.
    bool tagged = false;
    charset::FieldText *subject = nullptr, *sender = nullptr, *date = nullptr;
    charset::FieldText *FieldOf(const uint32_t *tag) const {
        if (tag == nullptr) return nullptr;
        switch (*tag) {
            case MBOX_TAG_SUBJECT: return subject;
            case MBOX_TAG_SENDER: return sender;
            case MBOX_TAG_DATE: return date;
            default: return nullptr;
        }
    }

private:
    charset::FieldText::Cursor none_;
};

class OutputSink {
public:
    virtual ~OutputSink() = default;
    // The answer matters for routine 5 at the end of a row: 0 goes on.
    virtual uint32_t OnCall(const OutputCall &call) = 0;
    CharDestination chars;
    // Routines whose calls the sink does nothing with: with this
    // document's user values they are answered 0 at once (routines 5 and
    // 10, which the document itself follows, always reach it).
    std::bitset<MBOX_RTN_MAX + 1> passesOver;
};

const char *RoutineName(int id);  // "char", "field-begin", ...; "" for others

// One filtered document over an opened mailbox.
class Document {
public:
    Document(const Filter &filter, sys::InputFile &input, OutputSink &sink);
    // Over any input record (libmboxhost decodes header text through a
    // small mailbox held in memory).
    Document(const Filter &filter, HostIO &io, OutputSink &sink);
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    // VwAllocProc to VwStreamSection.
    bool Open(std::string *error);

    enum class ScanResult { Complete, Interrupted, Stopped, Stalled };
    // VwStreamRead until the end of the document, or until stop (when
    // given) answers true after a row: the output has failed, say, and
    // reading on would be wasted.  Throws std::bad_alloc when the host
    // could not hold what a routine delivered.
    ScanResult Scan(std::function<bool()> stop = nullptr);

    uint16_t Extract(SpecialRequest *request, ProgressCallback progress, uintptr_t progressArg, uint16_t *status);

    uint64_t Rows() const { return rows_; }
    bool OutOfMemory() const { return outOfMemory_; }
    // Calls that carried wrong user values or an undocumented routine ID.
    const std::vector<std::string> &Faults() const { return faults_; }

    // For the output routines.
    uint32_t Dispatch(OutputCall &call);
    // Whether a call carries this document's user values.
    bool Ours(uintptr_t user1, uintptr_t user2) const {
        return user1 == reinterpret_cast<uintptr_t>(this) && user2 == kUser2;
    }
    // Routine 1 in the open field's room: a store (most characters go
    // this way; nothing is allocated, so nothing can fail).
    bool CharInRoom(uintptr_t user1, uintptr_t user2, uint16_t value) noexcept {
        // The user values first: the 32-bit build then compares them where
        // they lie on the stack and needs no registers saved.
        if (!Ours(user1, user2)) return false;
        charset::FieldText::Cursor *room = sink_.chars.room;
        if (room->at == room->limit) return false;
        *room->at++ = value;
        return true;
    }
    // Routine 1 into the sink's open field, when it has one and the call
    // carries this document's user values; false: dispatch it.
    bool DirectChar(uintptr_t user1, uintptr_t user2, uint16_t value) {
        CharDestination &d = sink_.chars;
        if (d.field == nullptr || !Ours(user1, user2)) return false;
        d.field->Add(d.charSet, value);
        d.Aim();
        return true;
    }
    // Routines 49, 50 and 90 for a tagged sink, with this document's user
    // values; false: dispatch them.
    bool DirectFieldBegin(uintptr_t user1, uintptr_t user2, const uint32_t *tag) noexcept {
        CharDestination &d = sink_.chars;
        if (!d.tagged || !Ours(user1, user2)) return false;
        d.field = d.FieldOf(tag);
        d.Aim();
        return true;
    }
    bool DirectFieldEnd(uintptr_t user1, uintptr_t user2) noexcept {
        CharDestination &d = sink_.chars;
        if (!d.tagged || !Ours(user1, user2)) return false;
        d.field = nullptr;
        d.Aim();
        return true;
    }
    bool DirectCharSet(uintptr_t user1, uintptr_t user2, uint32_t charSet) noexcept {
        CharDestination &d = sink_.chars;
        if (!d.tagged || !Ours(user1, user2)) return false;
        d.charSet = charSet;
        d.Aim();
        return true;
    }
    // A call the sink passes over, carrying this document's user values.
    template <int Id>
    bool PassedOver(uintptr_t user1, uintptr_t user2) const {
        static_assert(Id != MBOX_RTN_END && Id != MBOX_RTN_ERROR, "the document follows these itself");
        return sink_.passesOver[Id] && Ours(user1, user2);
    }
    void Undocumented(int id);
    void RefusedAllocation() { refused_ = true; }
    static constexpr uintptr_t kUser2 = 0x6D626F78u;  // "mbox"

private:
    void Bind();

    const FilterEntries &entries_;
    HostIO &io_;
    OutputSink &sink_;
    MBOXProc *proc_ = nullptr;
    StreamBuffer *handle_ = nullptr;
    bool opened_ = false;
    bool ended_ = false;
    bool outOfMemory_ = false;
    bool refused_ = false;  // the host's own allocation failed inside a routine
    std::function<bool()> stop_;
    uint64_t rows_ = 0;
    std::vector<std::string> faults_;
};

}  // namespace host

#endif
