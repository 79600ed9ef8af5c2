// The test host: an in-memory HostIO that records every host call and can
// be made unpleasant (short reads, failing calls, no 64-bit routines), a
// recorder bound to every output routine ID, and a driver for the host's
// calling order.  Every test of the filter goes through these.
#ifndef MBOXFILTER_TESTS_TEST_HOST_H
#define MBOXFILTER_TESTS_TEST_HOST_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mboxfilter/hostutil.h"
#include "mboxfilter/mboxfilter.h"

namespace testhost {

// ---- host I/O over a byte string ------------------------------------------

struct IoCall {
    std::string name;  // "read", "write", "seek", "tell", "getInfo", "seek64", "tell64"
    int64_t a = 0;     // read: size; seek: mode; getInfo: query; write: length
    int64_t b = 0;     // read: count delivered; seek: offset; tell: position
    bool operator==(const IoCall &o) const { return name == o.name && a == o.a && b == o.b; }
};

struct MemoryHostIO {
    HostIO io;  // first member: the filter sees only this

    std::string data;     // the input
    int64_t position = 0; // the host's own position
    std::vector<IoCall> calls;

    // Settings.
    bool answer64 = true;         // getInfo query 24 answers 0
    bool provide64 = true;        // seek64 and tell64 present
    uint32_t readLimit = 0;       // deliver at most this many bytes per read; 0: all asked
    long failReadCall = -1;       // this read (0-based) returns an error
    uint32_t failReadCount = 0;   // the count that a failing read still reports
    long failSeekCall = -1;       // this seek or seek64 (0-based) fails
    long failTellCall = -1;       // this tell or tell64 (0-based) fails
    int64_t sizeOverride = -1;    // the size that seek mode 2 takes, when >= 0
    uint32_t overclaim = 0;       // a read that fills all it was asked for reports this many more

    // Writer side (extraction).
    std::string written;
    long shortWriteCall = -1;     // this write (0-based) takes one byte less
    long writes = 0;

    explicit MemoryHostIO(std::string bytes = std::string());
    MemoryHostIO(const MemoryHostIO &) = delete;
    MemoryHostIO &operator=(const MemoryHostIO &) = delete;

    void SetOffer64(bool answer, bool provide);  // applies provide64 to the routine slots
    long Count(const std::string &name) const;
    void ClearCalls() { calls.clear(); }
    // The calls in one line, e.g. "getInfo(24) tell64=0 seek64(0,10) read(2048)=5":
    // read and write show the size asked and the count delivered (-1: failed),
    // seeks their mode and offset, tells the position the host stood at.
    std::string Trace() const;

    long readCalls = 0, seekCalls = 0, tellCalls = 0;
};

// A trace written for the 64-bit routines as the 32-bit ones give it
// ("seek64(0,5) tell64=5" becomes "seek(0,5) tell=5").
std::string Trace32(std::string trace64);

// ---- output routines --------------------------------------------------------

struct OutputCall {
    int id = 0;
    std::vector<uint32_t> args;      // integer arguments in order
    std::string text;                // routine 19
    std::vector<uint16_t> units;     // routine 129
    bool operator==(const OutputCall &o) const {
        return id == o.id && args == o.args && text == o.text && units == o.units;
    }
};

// One row of the message list as the host receives it.
struct Row {
    std::vector<uint32_t> subject, sender, date;  // characters of routine 1
    std::vector<uint32_t> charSets;               // routine 90 calls within the row
    int64_t start = -1;                           // from the position mark
    uint32_t firstField = 0;                      // fieldCounter of the subject
};

class Recorder {
public:
    Recorder();
    std::vector<OutputCall> calls;
    std::vector<std::string> faults;  // wrong user values, unexpected IDs

    // Answer of routine 5 at the end of a row; default 0.
    std::function<uint32_t(const Recorder &)> rowAnswer;

    uintptr_t user1() const { return reinterpret_cast<uintptr_t>(this); }
    static constexpr uintptr_t kUser2 = 0x5EC0'0DD5u;

    // Binds every ID from 1 to 145 (or only those given) on proc.
    void BindAll(MBOXProc *proc, void(MBOX_CALL *setSoRtn)(int16_t, MBOXRoutine, MBOXProc *) = &VwSetSoRtn) const;
    void BindOnly(MBOXProc *proc, const std::vector<int> &ids,
                  void(MBOX_CALL *setSoRtn)(int16_t, MBOXRoutine, MBOXProc *) = &VwSetSoRtn) const;

    std::vector<OutputCall> CallsOf(int id) const;
    long Count(int id) const;
    std::vector<Row> Rows() const;
    // One line per call, e.g. "49 290004 0 1366d", "19 MBOX Section", "129 [889f 82a0] 13a40000".
    std::string Trace() const;
    void Clear() {
        calls.clear();
        faults.clear();
    }

    void Record(int id, std::vector<uint32_t> args, uintptr_t u1, uintptr_t u2);
};

std::string FormatCall(const OutputCall &c);
// Output routine calls whose user1 named no live recorder.
std::vector<std::string> &OrphanFaults();
std::vector<uint32_t> Chars(const std::string &ascii);  // for comparing field texts

// Gives a host utility option a 32-bit value for the life of the object and
// removes it afterwards, so that no test leaks its setting into the next.
class ScopedGlobalOption {
public:
    ScopedGlobalOption(uint32_t option, uint32_t value) : option_(option) {
        UTSetGlobalOption(option_, &value, sizeof value);
    }
    ~ScopedGlobalOption() { UTSetGlobalOption(option_, nullptr, 0); }
    ScopedGlobalOption(const ScopedGlobalOption &) = delete;
    ScopedGlobalOption &operator=(const ScopedGlobalOption &) = delete;

private:
    uint32_t option_;
};

// ---- the host's calling order -----------------------------------------------

// The filter's entry points; by default the ones linked into the test.
struct FilterApi {
    decltype(&VwGetRtns) getRtns = &VwGetRtns;
    decltype(&VwAllocProc) allocProc = &VwAllocProc;
    decltype(&VwFreeProc) freeProc = &VwFreeProc;
    decltype(&VwLocalUp) localUp = &VwLocalUp;
    decltype(&VwLocalDown) localDown = &VwLocalDown;
    decltype(&VwSetUser) setUser = &VwSetUser;
    decltype(&VwSetSoRtn) setSoRtn = &VwSetSoRtn;
    decltype(&VwStreamOpen) streamOpen = &VwStreamOpen;
    decltype(&VwStreamSection) streamSection = &VwStreamSection;
    decltype(&VwStreamRead) streamRead = &VwStreamRead;
    decltype(&VwStreamTell) streamTell = &VwStreamTell;
    decltype(&VwStreamSeek) streamSeek = &VwStreamSeek;
    decltype(&VwStreamClose) streamClose = &VwStreamClose;
    decltype(&VwGetData) getData = &VwGetData;
    decltype(&VwSetData) setData = &VwSetData;
    decltype(&VwGetInfo) getInfo = &VwGetInfo;
    decltype(&VwDoSpecial) doSpecial = &VwDoSpecial;
};

class Session {
public:
    explicit Session(std::string mailbox, FilterApi api = FilterApi());
    ~Session();  // closes and releases whatever is still open

    MemoryHostIO host;
    Recorder out;
    FilterApi api;
    MBOXProc *proc = nullptr;
    StreamBuffer *handle = nullptr;

    // Calling order, step by step.
    bool Up();                      // VwAllocProc, VwLocalUp, bind all, VwSetUser
    uint16_t Open();                // VwStreamOpen
    uint16_t Section();             // VwStreamSection
    bool ReadOnce();                // one VwStreamRead; true once the end of the document came
    int ReadAll(int maxCalls = 100000);  // VwStreamRead until the end; the number of calls
    void Close();                   // VwStreamClose
    void Down();                    // VwLocalDown, VwFreeProc

    // Up, Open, Section, ReadAll: the whole listing.
    bool List();

    // Extraction through VwDoSpecial with the recorded writer.
    struct Extracted {
        uint16_t result = 0;
        uint16_t status = 0xAAAA;
        std::string bytes;
        std::vector<uint32_t> percents;
    };
    long shortWriteCall = -1;     // writer: this write takes one byte less
    bool reportProgress = false;  // pass a progress routine that answers 0
    Extracted ExtractMessage(uint32_t number, std::function<uint32_t(uint32_t)> progress = nullptr);
    Extracted ExtractOffset(int64_t start, std::function<uint32_t(uint32_t)> progress = nullptr);

    bool endSeen() const;

private:
    bool closed_ = true;
    Extracted Extract(SpecialRequest &request, std::function<uint32_t(uint32_t)> progress);
};

// Reads a whole file; false when it cannot be read.
bool ReadFile(const std::string &path, std::string *contents);
// The shared corpus beside the checkout, or "" when it is absent.
std::string CorpusDir();

}  // namespace testhost

#endif
