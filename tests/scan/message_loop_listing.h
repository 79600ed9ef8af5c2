// Listing a mailbox through the entry points under one host setting, and
// what the host and the index hold afterwards.  Shared by the message-loop
// and corpus tests.
#ifndef MBOXFILTER_TESTS_SCAN_MESSAGE_LOOP_LISTING_H
#define MBOXFILTER_TESTS_SCAN_MESSAGE_LOOP_LISTING_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/proc.h"
#include "mboxfilter/hostutil.h"
#include "mboxfilter/mboxfilter.h"
#include "test_host.h"

namespace looptest {

// A host setting that the listing must not depend on.
struct HostSetting {
    const char *name;
    uint32_t readLimit;    // bytes per host read, 0: all asked
    bool answer64;         // getInfo query 24 answers 0
    bool provide64;        // seek64 and tell64 present
    uint32_t bufferKB;     // option 112, 0: unset (2 KB)
};

inline void PrintTo(const HostSetting &s, std::ostream *os) { *os << s.name; }

inline const std::vector<HostSetting> &HostSettings() {
    static const std::vector<HostSetting> settings = {
        {"plain", 0, true, true, 0},          {"reads1", 1, true, true, 0},
        {"reads2", 2, true, true, 0},         {"reads3", 3, true, true, 0},
        {"reads4", 4, true, true, 0},         {"reads5", 5, true, true, 0},
        {"reads6", 6, true, true, 0},         {"reads7", 7, true, true, 0},
        {"io32refused", 0, false, true, 0},   {"io32absent", 0, true, false, 0},
        {"io32reads3", 3, false, false, 0},   {"buffer1k", 0, true, true, 1},
        {"buffer64k", 0, true, true, 64},     {"buffer1kReads7", 7, true, true, 1},
    };
    return settings;
}

// Option 112 for the readers created while it lives.
class BufferOption {
public:
    explicit BufferOption(uint32_t kilobytes) : set_(kilobytes != 0) {
        uint32_t value[4] = {kilobytes, 0, 0, 0};
        if (set_) UTSetGlobalOption(MBOX_OPTION_BUFFER_KB, value, sizeof value);
    }
    ~BufferOption() {
        if (set_) UTSetGlobalOption(MBOX_OPTION_BUFFER_KB, nullptr, 0);
    }
    BufferOption(const BufferOption &) = delete;
    BufferOption &operator=(const BufferOption &) = delete;

private:
    bool set_;
};

inline void Apply(const HostSetting &s, testhost::Session &session) {
    session.host.readLimit = s.readLimit;
    session.host.SetOffer64(s.answer64, s.provide64);
}

// What a listing left: the rows the host saw and the index as extraction
// will read it.
struct Listing {
    std::vector<testhost::Row> rows;
    std::vector<MessageEntry> entries;  // index[0 .. messageCount - 1]
    uint32_t messageCount = 0;
    int readCalls = 0;
    bool ended = false;
    long errors = 0;                    // routine 20 calls
    std::vector<uint32_t> errorCodes;   // their first arguments
    std::vector<std::string> faults;
};

inline Listing Capture(testhost::Session &s, int readCalls) {
    Listing l;
    l.rows = s.out.Rows();
    l.messageCount = s.proc->messageCount;
    if (s.proc->index != nullptr)
        for (uint32_t i = 0; i < s.proc->messageCount && i < s.proc->entriesRecorded; ++i)
            l.entries.push_back(s.proc->index[i]);
    l.readCalls = readCalls;
    l.ended = s.endSeen();
    l.errors = s.out.Count(MBOX_RTN_ERROR);
    for (const testhost::OutputCall &c : s.out.CallsOf(MBOX_RTN_ERROR)) l.errorCodes.push_back(c.args.at(0));
    l.faults = s.out.faults;
    return l;
}

// The whole calling order: up, open, section, read until the end.
inline Listing ListUnder(const HostSetting &setting, const std::string &mailbox) {
    BufferOption option(setting.bufferKB);
    testhost::Session s(mailbox);
    Apply(setting, s);
    Listing l;
    if (!s.Up() || s.Open() != 0 || s.Section() != 0) return l;
    int calls = s.ReadAll(static_cast<int>(mailbox.size()) + 10);
    return Capture(s, calls);
}

inline std::string Text(const std::vector<uint32_t> &chars) {
    std::string out;
    for (uint32_t c : chars) out += c < 0x100 ? static_cast<char>(c) : '?';
    return out;
}

}  // namespace looptest

#endif
