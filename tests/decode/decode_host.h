// A filter instance with the recorder bound to every output routine, for
// driving header text decoding directly (rows reach it only through a whole
// scan), and builders for the expected routine calls in the recorder's
// trace format.
#ifndef MBOXFILTER_TESTS_DECODE_DECODE_HOST_H
#define MBOXFILTER_TESTS_DECODE_DECODE_HOST_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "decode/encoded_word.h"
#include "decode/iso2022jp.h"
#include "core/binding.h"
#include "mboxfilter/mboxfilter.h"
#include "test_heap.h"
#include "test_host.h"

namespace decodetest {

// The bytes in a block of exactly their size, so that AddressSanitizer
// reports any read before or after them.
class ExactBlock {
public:
    explicit ExactBlock(const std::string &bytes)
        : size_(bytes.size()), bytes_(new uint8_t[bytes.size() == 0 ? 1 : bytes.size()]) {
        if (size_ != 0) std::memcpy(bytes_.get(), bytes.data(), size_);
    }
    uint8_t *data() { return bytes_.get(); }
    uint32_t size() const { return static_cast<uint32_t>(size_); }

private:
    size_t size_;
    std::unique_ptr<uint8_t[]> bytes_;
};

class DecodeHost {
public:
    // A refusal that an earlier test planned and never met must not hit
    // the instance itself.
    DecodeHost() {
        testheap::Reset();
        proc = VwAllocProc();
        ResetOutputRoutines(proc);
        out.BindAll(proc);
        VwSetUser(out.user1(), testhost::Recorder::kUser2, proc);
    }
    ~DecodeHost() { VwFreeProc(proc); }
    DecodeHost(const DecodeHost &) = delete;
    DecodeHost &operator=(const DecodeHost &) = delete;

    // The calls that one header field produces, as a trace.
    std::string Field(const std::string &bytes) {
        ExactBlock block(bytes);
        return FieldAt(block.data(), block.size());
    }
    std::string FieldAt(const uint8_t *text, uint32_t length) {
        out.Clear();
        OutputHeaderText(text, proc, length);
        return out.Trace();
    }
    std::string Iso2022Jp(const std::string &bytes) {
        ExactBlock block(bytes);
        out.Clear();
        OutputIso2022JpText(block.data(), block.size(), proc);
        return out.Trace();
    }

    MBOXProc *proc = nullptr;
    testhost::Recorder out;
};

// ---- expected calls ---------------------------------------------------------

inline std::string Line(int id, std::initializer_list<uint32_t> args) {
    testhost::OutputCall c;
    c.id = id;
    c.args = args;
    return testhost::FormatCall(c) + "\n";
}

// Routine 90.
inline std::string Set(uint32_t charSet) { return Line(MBOX_RTN_CHARSET, {charSet}); }

// Routine 1, once per value.
inline std::string Ch(std::initializer_list<uint32_t> values) {
    std::string s;
    for (uint32_t v : values) s += Line(MBOX_RTN_CHAR, {v});
    return s;
}

// Routine 1, once per byte.
inline std::string Text(const std::string &bytes) {
    std::string s;
    for (unsigned char b : bytes) s += Line(MBOX_RTN_CHAR, {b});
    return s;
}

// Routine 129 with one run.
inline std::string Units(uint32_t charSet, std::initializer_list<uint16_t> units) {
    testhost::OutputCall c;
    c.id = MBOX_RTN_UNITS;
    c.units = units;
    c.args = {static_cast<uint32_t>(units.size()), charSet};
    return testhost::FormatCall(c) + "\n";
}

// For traces of thousands of calls: names the first call that differs
// instead of diffing them all.
inline ::testing::AssertionResult SameTrace(const std::string &actual, const std::string &expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    size_t at = 0, line = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
        if (actual[at] == '\n') ++line;
        ++at;
    }
    size_t from = actual.rfind('\n', at == 0 ? 0 : at - 1);
    from = (from == std::string::npos || at == 0) ? 0 : from + 1;
    auto lineAt = [](const std::string &s, size_t i) {
        if (i >= s.size()) return std::string("(end)");
        return s.substr(i, s.find('\n', i) - i);
    };
    return ::testing::AssertionFailure() << "call " << line << " differs: got '" << lineAt(actual, from)
                                         << "', expected '" << lineAt(expected, from) << "' ("
                                         << std::count(actual.begin(), actual.end(), '\n') << " calls, expected "
                                         << std::count(expected.begin(), expected.end(), '\n') << ")";
}

// A std::string from bytes that may hold zeros.
template <size_t N>
std::string Bytes(const char (&s)[N]) {
    return std::string(s, N - 1);
}

}  // namespace decodetest

#endif
