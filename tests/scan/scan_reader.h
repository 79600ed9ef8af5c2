// A real reader over an in-memory mailbox, made the way a host makes it
// (VwLocalUp, VwStreamOpen), for driving the scanner's routines directly.
// The host settings below cross every block boundary and force the 32-bit
// routines; the scanners' answers must not depend on any of them.
#ifndef MBOXFILTER_TESTS_SCAN_SCAN_READER_H
#define MBOXFILTER_TESTS_SCAN_SCAN_READER_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/binding.h"
#include "core/proc.h"
#include "input/stream_buffer.h"
#include "mboxfilter/mboxfilter.h"
#include "test_host.h"

namespace scantest {

struct HostSetting {
    const char *name;
    uint32_t readLimit;  // bytes per host read; 0: as many as asked
    bool routines32;     // no seek64/tell64: the 32-bit routines are used
};

// Whole reads, every short read length from 1 to 7, and the 32-bit routines.
inline std::vector<HostSetting> AllSettings() {
    return {{"whole", 0, false},  {"read1", 1, false}, {"read2", 2, false}, {"read3", 3, false},
            {"read4", 4, false},  {"read5", 5, false}, {"read6", 6, false}, {"read7", 7, false},
            {"32bit", 0, true},   {"32bit-read1", 1, true}, {"32bit-read5", 5, true}};
}

class TestReader {
public:
    explicit TestReader(std::string bytes, HostSetting setting = {"whole", 0, false}) : host(std::move(bytes)) {
        host.readLimit = setting.readLimit;
        if (setting.routines32) host.SetOffer64(false, false);
        proc = VwAllocProc();
        VwLocalUp(&host.io, &sb, proc);
        VwStreamOpen(sb, 0, 0, 0, proc);
    }
    ~TestReader() {
        HostIO *io = nullptr;
        if (sb != nullptr) VwLocalDown(sb, &io);
        VwFreeProc(proc);
    }
    TestReader(const TestReader &) = delete;
    TestReader &operator=(const TestReader &) = delete;

    int64_t Tell() const { return TellStreamBuffer(sb); }
    void SeekTo(int64_t offset) { SeekStreamBuffer(sb, MBOX_SEEK_SET, offset); }
    // The next byte, without moving the reader.
    uint16_t Peek() {
        uint16_t c = GetStreamByte(sb);
        UngetStreamByte(sb);
        return c;
    }

    testhost::MemoryHostIO host;
    MBOXProc *proc = nullptr;
    StreamBuffer *sb = nullptr;
};

// A readable rendering of bytes for failure messages.
inline std::string Show(const std::string &bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
        else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace scantest

#endif
