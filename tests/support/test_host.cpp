// The test host's I/O record, output routine recorder and driver.
#include "test_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

namespace testhost {

// ---- host I/O -------------------------------------------------------------

namespace {

// Plays the program around the filter: a host I/O record served from a string, output routines
// that log their calls, and a driver that runs the filter's API. Host callbacks recover their
// MemoryHostIO from the HostIO pointer, log each call and fail at configured call numbers. Output
// routines recover their Recorder from the first user value, and Rows and Trace are worked out
// from its call list afterwards. A Session goes through Up, Open and Section, reads until the end
// of the document is recorded, then needs Close before Down.
MemoryHostIO *Self(HostIO *io) { return reinterpret_cast<MemoryHostIO *>(io); }

// A non-negative override changes only where seeks from the end land; HostRead still stops at the
// real data.
int64_t Size(const MemoryHostIO *m) {
    return m->sizeOverride >= 0 ? m->sizeOverride : static_cast<int64_t>(m->data.size());
}

int32_t MBOX_CALL HostRead(HostIO *io, void *buffer, uint32_t size, uint32_t *count) {
    MemoryHostIO *m = Self(io);
    // Calls are numbered from 0, so a failReadCall of 0 fails the first read.
    long call = m->readCalls++;
    if (call == m->failReadCall) {
        *count = m->failReadCount;
        m->calls.push_back({"read", size, -1});
        return -1;
    }
    int64_t available = static_cast<int64_t>(m->data.size()) - m->position;
    // MoveTo allows positions past the end; a read there succeeds with zero bytes.
    if (available < 0) available = 0;
    int64_t n = std::min<int64_t>(size, available);
    // With a limit of 17, a request for 1024 bytes delivers 17; a limit of 0 means none.
    if (m->readLimit != 0) n = std::min<int64_t>(n, m->readLimit);
    if (n > 0) std::memcpy(buffer, m->data.data() + m->position, static_cast<size_t>(n));
    m->position += n;
    *count = static_cast<uint32_t>(n) + (n == size ? m->overclaim : 0);
    // The log holds the bytes really delivered, while the count given to the caller is higher by
    // overclaim when the request was met in full.
    m->calls.push_back({"read", size, n});
    return 0;
}

int32_t MBOX_CALL HostWrite(HostIO *io, const void *data, uint32_t length, uint32_t *count) {
    MemoryHostIO *m = Self(io);
    long call = m->writes++;
    uint32_t taken = length;
    // The chosen write drops its last byte yet returns success, so only the count reveals it.
    if (call == m->shortWriteCall && taken > 0) --taken;
    m->written.append(static_cast<const char *>(data), taken);
    *count = taken;
    m->calls.push_back({"write", length, taken});
    return 0;
}

int32_t MoveTo(MemoryHostIO *m, uint32_t mode, int64_t offset, const char *name) {
    long call = m->seekCalls++;
    // Logged before the outcome is known, so failed seeks appear in the trace too.
    m->calls.push_back({name, mode, offset});
    if (call == m->failSeekCall) return -1;
    int64_t target = offset;
    if (mode == MBOX_SEEK_CUR) target = m->position + offset;
    if (mode == MBOX_SEEK_END) target = Size(m) + offset;
    // Only a negative target is rejected, and the position then stays as it was.
    if (target < 0) return -1;
    m->position = target;
    return 0;
}

int32_t MBOX_CALL HostSeek(HostIO *io, uint32_t mode, int32_t offset) {
    return MoveTo(Self(io), mode, offset, "seek");
}

int32_t MBOX_CALL HostSeek64(HostIO *io, uint32_t mode, int64_t offset) {
    return MoveTo(Self(io), mode, offset, "seek64");
}

// The caller gets the low 32 bits, so position 0x100000005 is reported as 5, while the log keeps
// the full value.
int32_t MBOX_CALL HostTell(HostIO *io, uint32_t *position) {
    MemoryHostIO *m = Self(io);
    long call = m->tellCalls++;
    m->calls.push_back({"tell", 0, m->position});
    if (call == m->failTellCall) return -1;
    *position = static_cast<uint32_t>(m->position);
    return 0;
}

int32_t MBOX_CALL HostTell64(HostIO *io, int64_t *position) {
    MemoryHostIO *m = Self(io);
    long call = m->tellCalls++;
    m->calls.push_back({"tell64", 0, m->position});
    if (call == m->failTellCall) return -1;
    *position = m->position;
    return 0;
}

int32_t MBOX_CALL HostGetInfo(HostIO *io, uint32_t query, void *) {
    MemoryHostIO *m = Self(io);
    m->calls.push_back({"getInfo", query, 0});
    if (query == MBOX_IO_QUERY_64BIT) return m->answer64 ? 0 : -1;
    return -1;
}

}  // namespace

MemoryHostIO::MemoryHostIO(std::string bytes) : data(std::move(bytes)) {
    // Callbacks receive only the address of io and Self casts it back to the whole object, so io
    // must stay at the object's start.
    std::memset(&io, 0, sizeof io);
    io.read = &HostRead;
    io.write = &HostWrite;
    io.seek = &HostSeek;
    io.tell = &HostTell;
    io.getInfo = &HostGetInfo;
    io.seek64 = &HostSeek64;
    io.tell64 = &HostTell64;
}

// The answer to the 64-bit query and the presence of the two pointers are set apart, so a host can
// claim support without providing the calls, or the reverse.
void MemoryHostIO::SetOffer64(bool answer, bool provide) {
    answer64 = answer;
    provide64 = provide;
    io.seek64 = provide ? &HostSeek64 : nullptr;
    io.tell64 = provide ? &HostTell64 : nullptr;
}

long MemoryHostIO::Count(const std::string &name) const {
    return std::count_if(calls.begin(), calls.end(), [&](const IoCall &c) { return c.name == name; });
}

// A read of 1024 bytes that got 17 appears as read(1024)=17; seeks show mode and offset.
std::string MemoryHostIO::Trace() const {
    std::string out;
    for (const IoCall &c : calls) {
        if (!out.empty()) out += ' ';
        out += c.name;
        if (c.name == "read" || c.name == "write")
            out += "(" + std::to_string(c.a) + ")=" + std::to_string(c.b);
        else if (c.name == "seek" || c.name == "seek64")
            out += "(" + std::to_string(c.a) + "," + std::to_string(c.b) + ")";
        else if (c.name == "tell" || c.name == "tell64")
            out += "=" + std::to_string(c.b);
        else
            out += "(" + std::to_string(c.a) + ")";
    }
    return out;
}

// Lets traces of 64-bit and 32-bit hosts be compared. Both names have four letters before the
// digits, so erasing two characters at offset 4 turns seek64 into seek.
std::string Trace32(std::string trace) {
    for (const char *name : {"seek64", "tell64"}) {
        for (size_t at = trace.find(name); at != std::string::npos; at = trace.find(name, at))
            trace.erase(at + 4, 2);
    }
    return trace;
}

// ---- output routines --------------------------------------------------------

std::vector<std::string> &OrphanFaults() {
    // Shared by all recorders and kept for the whole process, since a call with a wrong user value
    // has no recorder to hold its fault.
    static std::vector<std::string> orphans;
    return orphans;
}

namespace {

std::set<const Recorder *> &LiveRecorders() {
    static std::set<const Recorder *> live;
    return live;
}


// Every output routine ends here. The call is recorded before rowAnswer runs, so that function
// sees the finished row; calls other than a row end answer 0.
uint32_t Dispatch(int id, std::vector<uint32_t> args, uintptr_t u1, uintptr_t u2, const std::string &text = {},
                  const std::vector<uint16_t> &units = {}) {
    auto *rec = reinterpret_cast<Recorder *>(u1);
    // Only the pointer's value is looked up, so a wrong user1 is reported without being
    // dereferenced.
    if (LiveRecorders().count(rec) == 0) {
        OrphanFaults().push_back("routine " + std::to_string(id) + " called with a wrong user1");
        return 0;
    }
    rec->Record(id, std::move(args), u1, u2);
    rec->calls.back().text = text;
    rec->calls.back().units = units;
    if (id == MBOX_RTN_END && rec->calls.back().args.size() == 2 && rec->calls.back().args[0] == MBOX_END_ROW)
        return rec->rowAnswer ? rec->rowAnswer(*rec) : 0;
    return 0;
}

// Number of 32-bit arguments before the two user values. It selects the function signature in
// RoutineFor, so a wrong count would misread the caller's arguments.
constexpr int IntArgs(int id) {
    switch (id) {
        case 1: case 2: case 20: case 90: return 1;
        case 5: case 50: return 2;
        case 18: case 100: case 101: return 3;
        case 99: return 4;
        default: return 0;
    }
}

// Other routines are bound as well, but Record notes a fault when one is called.
constexpr bool Expected(int id) {
    switch (id) {
        case 1: case 2: case 5: case 9: case 13: case 17: case 18: case 19: case 20:
        case 49: case 50: case 90: case 99: case 100: case 101: case 103: case 129:
            return true;
        default:
            return false;
    }
}

// A routine is not told its own ID, so each ID gets its own instantiation with the number built
// in.
template <int ID>
uint32_t MBOX_CALL R0(uintptr_t u1, uintptr_t u2) {
    return Dispatch(ID, {}, u1, u2);
}
template <int ID>
uint32_t MBOX_CALL R1(uint32_t a, uintptr_t u1, uintptr_t u2) {
    return Dispatch(ID, {a}, u1, u2);
}
template <int ID>
uint32_t MBOX_CALL R2(uint32_t a, uint32_t b, uintptr_t u1, uintptr_t u2) {
    return Dispatch(ID, {a, b}, u1, u2);
}
template <int ID>
uint32_t MBOX_CALL R3(uint32_t a, uint32_t b, uint32_t c, uintptr_t u1, uintptr_t u2) {
    return Dispatch(ID, {a, b, c}, u1, u2);
}
template <int ID>
uint32_t MBOX_CALL R4(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uintptr_t u1, uintptr_t u2) {
    return Dispatch(ID, {a, b, c, d}, u1, u2);
}
// Copies the four words, so the record does not depend on the caller's memory after the return.
uint32_t MBOX_CALL RMark(const uint32_t *mark, uintptr_t u1, uintptr_t u2) {
    return Dispatch(9, {mark[0], mark[1], mark[2], mark[3]}, u1, u2);
}
uint32_t MBOX_CALL RName(const char *name, uintptr_t u1, uintptr_t u2) {
    return Dispatch(19, {}, u1, u2, name != nullptr ? std::string(name) : std::string("(null)"));
}
// Stores the tag's value, not its address; Rows reads it as args[2].
uint32_t MBOX_CALL RFieldBegin(uint32_t kind, uint32_t counter, const uint32_t *tag, uintptr_t u1, uintptr_t u2) {
    return Dispatch(49, {kind, counter, *tag}, u1, u2);
}
uint32_t MBOX_CALL RUnits(const uint16_t *units, uint32_t count, uint32_t charSet, uintptr_t u1, uintptr_t u2) {
    return Dispatch(129, {count, charSet}, u1, u2, {}, std::vector<uint16_t>(units, units + count));
}

template <int ID>
MBOXRoutine RoutineFor() {
    // IDs with pointer arguments are matched first, the rest by argument count. The cast only fits
    // them into one table; a routine must be called through its real signature.
    if constexpr (ID == 9) return reinterpret_cast<MBOXRoutine>(&RMark);
    else if constexpr (ID == 19) return reinterpret_cast<MBOXRoutine>(&RName);
    else if constexpr (ID == 49) return reinterpret_cast<MBOXRoutine>(&RFieldBegin);
    else if constexpr (ID == 129) return reinterpret_cast<MBOXRoutine>(&RUnits);
    else if constexpr (IntArgs(ID) == 1) return reinterpret_cast<MBOXRoutine>(&R1<ID>);
    else if constexpr (IntArgs(ID) == 2) return reinterpret_cast<MBOXRoutine>(&R2<ID>);
    else if constexpr (IntArgs(ID) == 3) return reinterpret_cast<MBOXRoutine>(&R3<ID>);
    else if constexpr (IntArgs(ID) == 4) return reinterpret_cast<MBOXRoutine>(&R4<ID>);
    else return reinterpret_cast<MBOXRoutine>(&R0<ID>);
}

template <int... IDs>
std::vector<MBOXRoutine> MakeRoutines(std::integer_sequence<int, IDs...>) {
    return {RoutineFor<IDs>()...};
}

// Index = routine ID; entry 0 unused.
const std::vector<MBOXRoutine> &Routines() {
    // Builds entries 0 to 145, so IDs used as an index must stay below 146.
    static const std::vector<MBOXRoutine> routines = MakeRoutines(std::make_integer_sequence<int, 146>());
    return routines;
}

}  // namespace

Recorder::Recorder() { LiveRecorders().insert(this); }

// Faults are collected instead of stopping the run, and the faulty call is still stored.
void Recorder::Record(int id, std::vector<uint32_t> args, uintptr_t u1, uintptr_t u2) {
    if (u1 != user1() || u2 != kUser2) faults.push_back("routine " + std::to_string(id) + ": wrong user values");
    if (!Expected(id)) faults.push_back("unexpected routine " + std::to_string(id));
    OutputCall c;
    c.id = id;
    c.args = std::move(args);
    calls.push_back(std::move(c));
}

void Recorder::BindAll(MBOXProc *proc, void(MBOX_CALL *setSoRtn)(int16_t, MBOXRoutine, MBOXProc *)) const {
    for (int id = 1; id <= MBOX_RTN_MAX; ++id) setSoRtn(static_cast<int16_t>(id), Routines()[id], proc);
}

// IDs not listed keep whatever binding the proc already has.
void Recorder::BindOnly(MBOXProc *proc, const std::vector<int> &ids,
                        void(MBOX_CALL *setSoRtn)(int16_t, MBOXRoutine, MBOXProc *)) const {
    for (int id : ids) setSoRtn(static_cast<int16_t>(id), Routines()[id], proc);
}

std::vector<OutputCall> Recorder::CallsOf(int id) const {
    std::vector<OutputCall> out;
    for (const OutputCall &c : calls)
        if (c.id == id) out.push_back(c);
    return out;
}

long Recorder::Count(int id) const {
    return std::count_if(calls.begin(), calls.end(), [&](const OutputCall &c) { return c.id == id; });
}

// Replays the calls as a small state machine: a field begin picks the target, field text opens it,
// characters and units are appended, and a row end stores the row. A row without its end call is
// not returned.
std::vector<Row> Recorder::Rows() const {
    std::vector<Row> rows;
    Row row;
    std::vector<uint32_t> *field = nullptr;
    // inText ends with each field, but fieldOpen lasts until the row ends, so character set calls
    // between two fields still count for the row.
    bool inText = false, fieldOpen = false;
    for (const OutputCall &c : calls) {
        switch (c.id) {
            case MBOX_RTN_FIELD_BEGIN:
                // Only the first field begin of a row can set firstField, and only when that field
                // is the subject.
                if (!fieldOpen && row.subject.empty() && row.sender.empty() && row.date.empty() && c.args[2] == MBOX_TAG_SUBJECT)
                    row.firstField = c.args[1];
                fieldOpen = true;
                // Any tag other than subject or sender is collected as the date.
                field = c.args[2] == MBOX_TAG_SUBJECT ? &row.subject
                        : c.args[2] == MBOX_TAG_SENDER ? &row.sender
                                                       : &row.date;
                break;
            case MBOX_RTN_FIELD_TEXT: inText = true; break;
            case MBOX_RTN_CHAR:
                if (inText && field != nullptr) field->push_back(c.args[0]);
                break;
            case MBOX_RTN_UNITS:
                if (inText && field != nullptr)
                    for (uint16_t u : c.units) field->push_back(u);
                break;
            case MBOX_RTN_CHARSET:
                if (fieldOpen || inText) row.charSets.push_back(c.args[0]);
                break;
            case MBOX_RTN_FIELD_END:
                inText = false;
                field = nullptr;
                break;
            case MBOX_RTN_MARK:
                // The third and fourth words are the high and low halves: 1 and 5 give
                // 0x100000005.
                row.start = static_cast<int64_t>((static_cast<uint64_t>(c.args[2]) << 32) | c.args[3]);
                break;
            case MBOX_RTN_END:
                if (c.args[0] == MBOX_END_ROW) {
                    rows.push_back(row);
                    // Clears the start as well, so a mark belongs to the next row that ends after
                    // it.
                    row = Row();
                    fieldOpen = false;
                }
                break;
            default: break;
        }
    }
    return rows;
}

// The ID is decimal and arguments are hexadecimal: ID 1 with argument 65 gives "1 41". Units stand
// in brackets, followed by the character set; their count is left out.
std::string FormatCall(const OutputCall &c) {
    char buf[32];
    std::string line = std::to_string(c.id);
    if (c.id == MBOX_RTN_SECTION_NAME) return line + " " + c.text;
    if (c.id == MBOX_RTN_UNITS) {
        line += " [";
        for (size_t i = 0; i < c.units.size(); ++i) {
            std::snprintf(buf, sizeof buf, "%s%x", i ? " " : "", c.units[i]);
            line += buf;
        }
        std::snprintf(buf, sizeof buf, "] %x", c.args.size() > 1 ? c.args[1] : 0);
        return line + buf;
    }
    for (uint32_t a : c.args) {
        std::snprintf(buf, sizeof buf, " %x", a);
        line += buf;
    }
    return line;
}

std::string Recorder::Trace() const {
    std::string out;
    for (const OutputCall &c : calls) out += FormatCall(c) + "\n";
    return out;
}

std::vector<uint32_t> Chars(const std::string &ascii) {
    std::vector<uint32_t> out;
    // Going through unsigned char keeps byte 0xE9 as 0xE9 where a signed char would widen to
    // 0xFFFFFFE9.
    for (unsigned char ch : ascii) out.push_back(ch);
    return out;
}

// ---- driver -------------------------------------------------------------------

namespace {

// Lives on Extract's stack and reaches the callback as an integer, so it is valid only during that
// doSpecial call.
struct ProgressContext {
    std::function<uint32_t(uint32_t)> answer;
    std::vector<uint32_t> *percents;
};

uint32_t MBOX_CALL RecordProgress(uintptr_t arg, uint32_t percent) {
    auto *ctx = reinterpret_cast<ProgressContext *>(arg);
    ctx->percents->push_back(percent);
    return ctx->answer ? ctx->answer(percent) : 0;
}

}  // namespace

Session::Session(std::string mailbox, FilterApi filterApi) : host(std::move(mailbox)), api(filterApi) {}

Session::~Session() {
    // Close needs both the handle and the proc, so it must come before Down releases them.
    if (!closed_ && proc != nullptr && handle != nullptr) Close();
    if (handle != nullptr || proc != nullptr) Down();
}

// The proc comes first because the later calls take it. If no handle results, the proc is kept and
// the destructor's Down frees it.
bool Session::Up() {
    proc = api.allocProc();
    if (proc == nullptr) return false;
    api.localUp(&host.io, &handle, proc);
    out.BindAll(proc, api.setSoRtn);
    api.setUser(out.user1(), Recorder::kUser2, proc);
    return handle != nullptr;
}

uint16_t Session::Open() {
    // Cleared before the result is known, so the destructor also closes after an open that
    // returned an error.
    closed_ = false;
    return api.streamOpen(handle, 0, 0, 0, proc);
}

uint16_t Session::Section() { return api.streamSection(handle, proc); }

bool Session::endSeen() const {
    for (const OutputCall &c : out.calls)
        if (c.id == MBOX_RTN_END && !c.args.empty() && c.args[0] == MBOX_END_DOCUMENT) return true;
    return false;
}

bool Session::ReadOnce() {
    api.streamRead(handle, proc);
    return endSeen();
}

// maxCalls keeps a filter that never reports the end from looping forever. Returns the reads made,
// 0 if the end was already recorded.
int Session::ReadAll(int maxCalls) {
    int n = 0;
    while (!endSeen() && n < maxCalls) {
        api.streamRead(handle, proc);
        ++n;
    }
    return n;
}

void Session::Close() {
    api.streamClose(handle, proc);
    closed_ = true;
}

// Both pointers are nulled once released, so a second call, such as the destructor's, does
// nothing.
void Session::Down() {
    if (handle != nullptr) {
        HostIO *io = nullptr;
        api.localDown(handle, &io);
        handle = nullptr;
    }
    if (proc != nullptr) {
        api.freeProc(proc);
        proc = nullptr;
    }
}

// Stops at the first step that fails and leaves the cleanup to the destructor.
bool Session::List() {
    if (!Up()) return false;
    if (Open() != 0) return false;
    if (Section() != 0) return false;
    ReadAll();
    return endSeen();
}

Session::Extracted Session::Extract(SpecialRequest &request, std::function<uint32_t(uint32_t)> progress) {
    Extracted result;
    MemoryHostIO writer;
    writer.shortWriteCall = shortWriteCall;
    // Points at a local object, so the request's writer is valid only until this method returns.
    request.writer = &writer.io;
    ProgressContext ctx{std::move(progress), &result.percents};
    // Tests ctx.answer because progress has already been moved from. Without an answer function or
    // reportProgress the filter gets a null callback.
    bool withProgress = static_cast<bool>(ctx.answer) || reportProgress;
    result.result = api.doSpecial(handle, &request, withProgress ? &RecordProgress : nullptr,
                                  reinterpret_cast<uintptr_t>(&ctx), &result.status, 0, proc);
    result.bytes = writer.written;
    return result;
}

Session::Extracted Session::ExtractMessage(uint32_t number, std::function<uint32_t(uint32_t)> progress) {
    SpecialRequest request;
    std::memset(&request, 0, sizeof request);
    request.messageNumber = number;
    return Extract(request, std::move(progress));
}

Session::Extracted Session::ExtractOffset(int64_t start, std::function<uint32_t(uint32_t)> progress) {
    SpecialRequest request;
    std::memset(&request, 0, sizeof request);
    // With this flag the message is named by its start offset, and messageNumber stays 0.
    request.flags = MBOX_SPECIAL_FLAG_OFFSET;
    // The offset is split in two, so 0x100000005 becomes high 1 and low 5.
    request.startOffsetHigh = static_cast<uint32_t>(static_cast<uint64_t>(start) >> 32);
    request.startOffsetLow = static_cast<uint32_t>(start);
    return Extract(request, std::move(progress));
}

bool ReadFile(const std::string &path, std::string *contents) {
    // Binary mode keeps CR LF pairs unchanged on Windows, where text mode would alter them and
    // shift offsets.
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    contents->clear();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) contents->append(buf, n);
    std::fclose(f);
    return true;
}

// The environment variable wins over the built-in default. An empty result means no readable
// corpus, judged by whether its README.md opens.
std::string CorpusDir() {
    const char *env = std::getenv("MBOX_CORPUS_DIR");
    std::string dir = env != nullptr ? env : "";
#ifdef MBOX_CORPUS_DIR_DEFAULT
    if (dir.empty()) dir = MBOX_CORPUS_DIR_DEFAULT;
#endif
    std::string probe;
    if (dir.empty() || !ReadFile(dir + "/README.md", &probe)) return "";
    return dir;
}

}  // namespace testhost
