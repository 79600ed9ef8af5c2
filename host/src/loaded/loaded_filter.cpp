#include "loaded/loaded_filter.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "mboxfilter/hostutil.h"

namespace host {

namespace {

// The document whose filter call is running on this thread: the output
// routines deliver to it.  Per thread, so that documents on several
// threads (libmboxhost's handles) never see each other's calls; set around
// every call into the filter, so that two documents on one thread may
// take turns.  Every output routine call reads it, routine 1 once per
// character.
#if defined(_WIN32)
// The system's TLS index: mingw's thread_local is emulated (sys.h says
// what that costs).
sys::ThreadSlot g_activeSlot;
inline Document *Active() { return static_cast<Document *>(g_activeSlot.Get()); }
// Routine 1's first look: nullptr sends it the slow way, which asks Active.
inline Document *ActiveInBlock() { return static_cast<Document *>(g_activeSlot.GetInBlock()); }
inline void SetActive(Document *doc) { g_activeSlot.Set(doc); }
#else
// In a shared library (libmboxhost) the general model looks the variable
// up through a call at every output routine call; the initial model is
// one load, and a pointer fits the room the loader keeps for libraries
// opened later (a binding's dlopen).
#if defined(__ELF__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local Document *g_active = nullptr;
inline Document *Active() { return g_active; }
inline Document *ActiveInBlock() { return g_active; }
inline void SetActive(Document *doc) { g_active = doc; }
#endif

class ActiveDocument {
public:
    explicit ActiveDocument(Document *doc) : saved_(Active()) { SetActive(doc); }
    ~ActiveDocument() { SetActive(saved_); }
    ActiveDocument(const ActiveDocument &) = delete;
    ActiveDocument &operator=(const ActiveDocument &) = delete;

private:
    Document *saved_;
};

template <typename T>
T EntryAt(void *const *table, int position) {
    return reinterpret_cast<T>(table[position]);
}

uint32_t Deliver(OutputCall &call, uintptr_t user1, uintptr_t user2) {
    call.user1 = user1;
    call.user2 = user2;
    // user1 names the document; one that does not (a fault the document
    // records) is not followed.
    Document *doc = Active();
    if (doc == nullptr) return 0;
    // Nothing may unwind through the filter: a refusal is kept, the scan
    // pauses, and Scan throws it again once the filter has returned.
    try {
        return doc->Dispatch(call);
    } catch (const std::bad_alloc &) {
        doc->RefusedAllocation();
    } catch (const std::length_error &) {
        doc->RefusedAllocation();
    }
    return 1;
}

// ---- the output routines, by the shape of their arguments -----------------

// Whether a call of this routine is passed over by the sink.
template <int Id>
bool PassedOver(uintptr_t u1, uintptr_t u2) {
    if constexpr (Id == MBOX_RTN_END || Id == MBOX_RTN_ERROR) {
        return false;
    } else {
        Document *doc = Active();
        return doc != nullptr && doc->PassedOver<Id>(u1, u2);
    }
}

template <int Id>
uint32_t MBOX_CALL NoArgs(uintptr_t u1, uintptr_t u2) {
    if (PassedOver<Id>(u1, u2)) return 0;
    OutputCall c;
    c.id = Id;
    return Deliver(c, u1, u2);
}

template <int Id>
uint32_t MBOX_CALL OneArg(uint32_t a, uintptr_t u1, uintptr_t u2) {
    if (PassedOver<Id>(u1, u2)) return 0;
    OutputCall c;
    c.id = Id;
    c.args[0] = a;
    c.argCount = 1;
    return Deliver(c, u1, u2);
}

template <int Id>
uint32_t MBOX_CALL TwoArgs(uint32_t a, uint32_t b, uintptr_t u1, uintptr_t u2) {
    if (PassedOver<Id>(u1, u2)) return 0;
    OutputCall c;
    c.id = Id;
    c.args[0] = a;
    c.args[1] = b;
    c.argCount = 2;
    return Deliver(c, u1, u2);
}

template <int Id>
uint32_t MBOX_CALL ThreeArgs(uint32_t a, uint32_t b, uint32_t d, uintptr_t u1, uintptr_t u2) {
    if (PassedOver<Id>(u1, u2)) return 0;
    OutputCall c;
    c.id = Id;
    c.args[0] = a;
    c.args[1] = b;
    c.args[2] = d;
    c.argCount = 3;
    return Deliver(c, u1, u2);
}

template <int Id>
uint32_t MBOX_CALL FourArgs(uint32_t a, uint32_t b, uint32_t d, uint32_t e, uintptr_t u1, uintptr_t u2) {
    if (PassedOver<Id>(u1, u2)) return 0;
    OutputCall c;
    c.id = Id;
    c.args[0] = a;
    c.args[1] = b;
    c.args[2] = d;
    c.args[3] = e;
    c.argCount = 4;
    return Deliver(c, u1, u2);
}

// Routine 1, the header text a character at a time: the common case (an
// open field with room in its run) in a few instructions, the rest apart.
__attribute__((noinline)) uint32_t CharRoutineSlow(uint32_t a, uintptr_t u1, uintptr_t u2) {
    Document *doc = Active();
    if (doc != nullptr) {
        try {
            if (doc->DirectChar(u1, u2, static_cast<uint16_t>(a))) return 0;
        } catch (const std::bad_alloc &) {
            doc->RefusedAllocation();
            return 1;
        } catch (const std::length_error &) {
            doc->RefusedAllocation();
            return 1;
        }
    }
    return OneArg<MBOX_RTN_CHAR>(a, u1, u2);
}

uint32_t MBOX_CALL CharRoutine(uint32_t a, uintptr_t u1, uintptr_t u2) {
    Document *doc = ActiveInBlock();
    if (doc != nullptr && doc->CharInRoom(u1, u2, static_cast<uint16_t>(a))) return 0;
    return CharRoutineSlow(a, u1, u2);
}

// Routines 90 and 50 (and 49 below): a tagged sink's field and set changed
// in place, anything else dispatched.
uint32_t MBOX_CALL CharSetRoutine(uint32_t charSet, uintptr_t u1, uintptr_t u2) {
    Document *doc = Active();
    if (doc != nullptr && doc->DirectCharSet(u1, u2, charSet)) return 0;
    return OneArg<MBOX_RTN_CHARSET>(charSet, u1, u2);
}

uint32_t MBOX_CALL FieldEndRoutine(uint32_t kind, uint32_t counter, uintptr_t u1, uintptr_t u2) {
    Document *doc = Active();
    if (doc != nullptr && doc->DirectFieldEnd(u1, u2)) return 0;
    return TwoArgs<MBOX_RTN_FIELD_END>(kind, counter, u1, u2);
}

uint32_t MBOX_CALL MarkRoutine(const uint32_t *mark, uintptr_t u1, uintptr_t u2) {
    OutputCall c;
    c.id = MBOX_RTN_MARK;
    c.words = mark;
    c.wordCount = mark != nullptr ? 4 : 0;
    return Deliver(c, u1, u2);
}

uint32_t MBOX_CALL SectionNameRoutine(const char *name, uintptr_t u1, uintptr_t u2) {
    OutputCall c;
    c.id = MBOX_RTN_SECTION_NAME;
    c.text = name;
    return Deliver(c, u1, u2);
}

uint32_t MBOX_CALL FieldBeginRoutine(uint32_t kind, uint32_t counter, const uint32_t *tag, uintptr_t u1,
                                     uintptr_t u2) {
    Document *doc = Active();
    if (doc != nullptr && doc->DirectFieldBegin(u1, u2, tag)) return 0;
    OutputCall c;
    c.id = MBOX_RTN_FIELD_BEGIN;
    c.args[0] = kind;
    c.args[1] = counter;
    c.argCount = 2;
    c.words = tag;
    c.wordCount = tag != nullptr ? 1 : 0;
    return Deliver(c, u1, u2);
}

uint32_t MBOX_CALL UnitsRoutine(const uint16_t *units, uint32_t count, uint32_t charSet, uintptr_t u1,
                                uintptr_t u2) {
    OutputCall c;
    c.id = MBOX_RTN_UNITS;
    c.units = units;
    c.unitCount = units != nullptr ? count : 0;
    c.args[0] = count;
    c.args[1] = charSet;
    c.argCount = 2;
    return Deliver(c, u1, u2);
}

// A routine under an ID the interface does not use: its arguments are
// unknown, so it takes none (the caller removes them).
template <int Id>
uint32_t MBOX_CALL UndocumentedRoutine() {
    if (Document *doc = Active()) doc->Undocumented(Id);
    return 0;
}

template <int... Ids>
MBOXRoutine UndocumentedAt(int id, std::integer_sequence<int, Ids...>) {
    static const MBOXRoutine table[] = {reinterpret_cast<MBOXRoutine>(&UndocumentedRoutine<Ids + 1>)...};
    return table[id - 1];
}

template <typename F>
MBOXRoutine AsRoutine(F f) {
    return reinterpret_cast<MBOXRoutine>(f);
}

struct Binding {
    int id;
    MBOXRoutine routine;
    const char *name;
};

const Binding kBindings[] = {
    {MBOX_RTN_CHAR, AsRoutine(&CharRoutine), "char"},
    {MBOX_RTN_BREAK, AsRoutine(&OneArg<MBOX_RTN_BREAK>), "break"},
    {MBOX_RTN_END, AsRoutine(&TwoArgs<MBOX_RTN_END>), "end"},
    {MBOX_RTN_MARK, AsRoutine(&MarkRoutine), "mark"},
    {MBOX_RTN_SECTION_BEGIN, AsRoutine(&NoArgs<MBOX_RTN_SECTION_BEGIN>), "section-begin"},
    {MBOX_RTN_FIELDS_END, AsRoutine(&NoArgs<MBOX_RTN_FIELDS_END>), "fields-end"},
    {MBOX_RTN_SECTION_TYPE, AsRoutine(&ThreeArgs<MBOX_RTN_SECTION_TYPE>), "section-type"},
    {MBOX_RTN_SECTION_NAME, AsRoutine(&SectionNameRoutine), "section-name"},
    {MBOX_RTN_ERROR, AsRoutine(&OneArg<MBOX_RTN_ERROR>), "error"},
    {MBOX_RTN_FIELD_BEGIN, AsRoutine(&FieldBeginRoutine), "field-begin"},
    {MBOX_RTN_FIELD_END, AsRoutine(&FieldEndRoutine), "field-end"},
    {MBOX_RTN_CHARSET, AsRoutine(&CharSetRoutine), "charset"},
    {MBOX_RTN_FIELD_FORMAT, AsRoutine(&FourArgs<MBOX_RTN_FIELD_FORMAT>), "field-format"},
    {MBOX_RTN_FIELD_DEFINE, AsRoutine(&ThreeArgs<MBOX_RTN_FIELD_DEFINE>), "field-define"},
    {MBOX_RTN_FIELD_ATTRS, AsRoutine(&ThreeArgs<MBOX_RTN_FIELD_ATTRS>), "field-attrs"},
    {MBOX_RTN_FIELD_TEXT, AsRoutine(&NoArgs<MBOX_RTN_FIELD_TEXT>), "field-text"},
    {MBOX_RTN_UNITS, AsRoutine(&UnitsRoutine), "units"},
};

const Binding *BindingOf(int id) {
    for (const Binding &b : kBindings)
        if (b.id == id) return &b;
    return nullptr;
}

std::string Hex(uintptr_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

const char *RoutineName(int id) {
    const Binding *b = BindingOf(id);
    return b != nullptr ? b->name : "";
}

// ---- Filter -------------------------------------------------------------------

bool Filter::Load(const std::string &filterPath, uint32_t bufferKb, std::string *error) {
    path_ = filterPath;
    if (!sys::FileExists(filterPath)) {
        *error = "cannot load the filter '" + filterPath + "': no such file";
        return false;
    }
    // The filter imports the host utility library by name; load the copy it
    // finds first (its own folder, then beside it), so that the filter binds
    // to the one we configure.
    const std::string filterDir = sys::DirName(filterPath);
    hostUtilPath_ = sys::JoinPath(filterDir, sys::kHostUtilLibraryName);
    if (*sys::kHostUtilOwnDir != '\0') {
        std::string own = sys::JoinPath(sys::JoinPath(filterDir, sys::kHostUtilOwnDir), sys::kHostUtilLibraryName);
        if (sys::FileExists(own)) hostUtilPath_ = own;
    }
    if (!sys::FileExists(hostUtilPath_)) {
        std::string own = sys::JoinPath(sys::ExecutableDir(), sys::kHostUtilLibraryName);
        if (sys::FileExists(own)) hostUtilPath_ = own;
    }
    std::string why;
    if (!hostUtil_.Open(hostUtilPath_, &why)) {
        *error = "cannot load the host utility library '" + hostUtilPath_ + "': " + why;
        return false;
    }
    if (bufferKb != 0) {
        auto set = reinterpret_cast<decltype(&UTSetGlobalOption)>(hostUtil_.Symbol("UTSetGlobalOption"));
        if (set == nullptr) {
            *error = "the host utility library '" + hostUtilPath_ + "' cannot set options (no UTSetGlobalOption)";
            return false;
        }
        uint8_t value[UT_OPTION_VALUE_MAX] = {};
        std::memcpy(value, &bufferKb, sizeof bufferKb);
        if (set(MBOX_OPTION_BUFFER_KB, value, sizeof value) != 0) {
            *error = "the host utility library refused the buffer size option";
            return false;
        }
    }
    if (!library_.Open(filterPath, &why)) {
        *error = "cannot load the filter '" + filterPath + "': " + why;
        return false;
    }
    auto getRtns = reinterpret_cast<decltype(&VwGetRtns)>(library_.Symbol("VwGetRtns"));
    if (getRtns == nullptr) {
        *error = "'" + filterPath + "' is not a filter library (no VwGetRtns)";
        return false;
    }
    void *table[MBOX_ENTRY_TABLE_SIZE] = {};
    getRtns(table, kInterfaceVersion);
    FilterEntries &e = entries_;
    e.streamOpen = EntryAt<decltype(e.streamOpen)>(table, MBOX_ENTRY_STREAM_OPEN);
    e.streamSection = EntryAt<decltype(e.streamSection)>(table, MBOX_ENTRY_STREAM_SECTION);
    e.streamRead = EntryAt<decltype(e.streamRead)>(table, MBOX_ENTRY_STREAM_READ);
    e.streamTell = EntryAt<decltype(e.streamTell)>(table, MBOX_ENTRY_STREAM_TELL);
    e.streamSeek = EntryAt<decltype(e.streamSeek)>(table, MBOX_ENTRY_STREAM_SEEK);
    e.getInfo = EntryAt<decltype(e.getInfo)>(table, MBOX_ENTRY_GET_INFO);
    e.getData = EntryAt<decltype(e.getData)>(table, MBOX_ENTRY_GET_DATA);
    e.setData = EntryAt<decltype(e.setData)>(table, MBOX_ENTRY_SET_DATA);
    e.localUp = EntryAt<decltype(e.localUp)>(table, MBOX_ENTRY_LOCAL_UP);
    e.localDown = EntryAt<decltype(e.localDown)>(table, MBOX_ENTRY_LOCAL_DOWN);
    e.allocProc = EntryAt<decltype(e.allocProc)>(table, MBOX_ENTRY_ALLOC_PROC);
    e.freeProc = EntryAt<decltype(e.freeProc)>(table, MBOX_ENTRY_FREE_PROC);
    e.setUser = EntryAt<decltype(e.setUser)>(table, MBOX_ENTRY_SET_USER);
    e.setSoRtn = EntryAt<decltype(e.setSoRtn)>(table, MBOX_ENTRY_SET_SO_RTN);
    e.streamClose = EntryAt<decltype(e.streamClose)>(table, MBOX_ENTRY_STREAM_CLOSE);
    e.dummy = EntryAt<decltype(e.dummy)>(table, MBOX_ENTRY_DUMMY);
    e.doSpecial = EntryAt<decltype(e.doSpecial)>(table, MBOX_ENTRY_DO_SPECIAL);
    for (int position : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17, 18}) {
        if (table[position] == nullptr) {
            *error = "the filter '" + filterPath + "' left entry " + std::to_string(position) +
                     " of its table empty";
            return false;
        }
    }
    return true;
}

// ---- Document -----------------------------------------------------------------

Document::Document(const Filter &filter, sys::InputFile &input, OutputSink &sink)
    : entries_(filter.Entries()), io_(input.io), sink_(sink) {}

Document::Document(const Filter &filter, HostIO &io, OutputSink &sink)
    : entries_(filter.Entries()), io_(io), sink_(sink) {}

Document::~Document() {
    ActiveDocument active(this);
    if (opened_) entries_.streamClose(handle_, proc_);
    if (handle_ != nullptr) {
        HostIO *io = nullptr;
        entries_.localDown(handle_, &io);
    }
    if (proc_ != nullptr) entries_.freeProc(proc_);
}

void Document::Bind() {
    for (int id = 1; id <= MBOX_RTN_MAX; ++id) {
        const Binding *b = BindingOf(id);
        MBOXRoutine routine =
            b != nullptr ? b->routine : UndocumentedAt(id, std::make_integer_sequence<int, MBOX_RTN_MAX>());
        entries_.setSoRtn(static_cast<int16_t>(id), routine, proc_);
    }
}

bool Document::Open(std::string *error) {
#if defined(_WIN32)
    if (!g_activeSlot.Usable()) {
        *error = "no thread-local slot is left for the filter's output routines";
        return false;
    }
#endif
    ActiveDocument active(this);
    proc_ = entries_.allocProc();
    if (proc_ == nullptr) {
        *error = "the filter could not create an instance (out of memory)";
        return false;
    }
    entries_.localUp(&io_, &handle_, proc_);
    if (handle_ == nullptr) {
        *error = "the filter could not create its reader (out of memory; try a smaller --buffer-kb)";
        return false;
    }
    Bind();  // after VwLocalUp, which resets every routine slot
    entries_.setUser(reinterpret_cast<uintptr_t>(this), kUser2, proc_);
    uint16_t status = entries_.streamOpen(handle_, 0, 0, 0, proc_);
    if (status != MBOX_STATUS_OK) {
        *error = "the filter could not open the mailbox (status " + std::to_string(status) + ")";
        return false;
    }
    opened_ = true;
    status = entries_.streamSection(handle_, proc_);
    if (status == MBOX_STATUS_NO_MEMORY) {
        *error = "the filter ran out of memory setting up the message list";
        return false;
    }
    if (status != MBOX_STATUS_OK) {
        *error = "the filter could not set up the message list (status " + std::to_string(status) + ")";
        return false;
    }
    return true;
}

Document::ScanResult Document::Scan(std::function<bool()> stop) {
    stop_ = std::move(stop);
    ActiveDocument active(this);
    while (!ended_) {
        if (sys::Interrupted()) return ScanResult::Interrupted;
        if (stop_ && stop_()) return ScanResult::Stopped;
        uint64_t before = rows_;
        entries_.streamRead(handle_, proc_);
        if (refused_) throw std::bad_alloc();
        if (ended_) break;
        if (sys::Interrupted()) return ScanResult::Interrupted;
        if (stop_ && stop_()) return ScanResult::Stopped;
        // Each call that does not end the document ends after a row that
        // we answered with a pause; without one, it would never end.
        if (rows_ == before) return ScanResult::Stalled;
    }
    return ScanResult::Complete;
}

uint16_t Document::Extract(SpecialRequest *request, ProgressCallback progress, uintptr_t progressArg,
                           uint16_t *status) {
    ActiveDocument active(this);
    return entries_.doSpecial(handle_, request, progress, progressArg, status, 0, proc_);
}

uint32_t Document::Dispatch(OutputCall &call) {
    if (call.user1 != reinterpret_cast<uintptr_t>(this) || call.user2 != kUser2) {
        if (faults_.size() < 100)
            faults_.push_back("routine " + std::to_string(call.id) + " was called with the user values " +
                              Hex(call.user1) + " " + Hex(call.user2) + " instead of " +
                              Hex(reinterpret_cast<uintptr_t>(this)) + " " + Hex(kUser2));
    }
    if (call.id == MBOX_RTN_ERROR && call.argCount == 1 && call.args[0] == MBOX_ERROR_NO_MEMORY) outOfMemory_ = true;
    bool endOfRow = call.id == MBOX_RTN_END && call.args[0] == MBOX_END_ROW;
    if (call.id == MBOX_RTN_END && call.args[0] == MBOX_END_DOCUMENT) ended_ = true;
    uint32_t answer = sink_.OnCall(call);
    if (endOfRow) {
        ++rows_;
        // Pause the scan so that an interrupted or stopped run ends at this row.
        if (sys::Interrupted() || (stop_ && stop_())) answer = 1;
        return answer;
    }
    return 0;
}

void Document::Undocumented(int id) {
    if (faults_.size() < 100) faults_.push_back("routine " + std::to_string(id) + " is not part of the interface");
    OutputCall call;
    call.id = id;
    call.documented = false;
    call.user1 = reinterpret_cast<uintptr_t>(this);
    call.user2 = kUser2;
    sink_.OnCall(call);
}

}  // namespace host
