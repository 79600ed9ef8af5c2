// Turning what the filter delivers into UTF-8.
//
// The filter hands over header text as 16-bit values, each under a host
// character set (a CharSetId): the set last selected through output routine
// 90 for single characters (routine 1), or the set given with each run of
// routine 129.  What a value means depends on the set:
//
//  - the default set 0x14b00000: values above 0xFF are Unicode code points
//    (the filter decodes UTF-8 words into them); runs of values up to 0xFF
//    are bytes passed through unchanged, shown as UTF-8 where they form
//    valid UTF-8 and as Windows-1252 otherwise;
//  - a single-byte set: each value up to 0xFF is one byte of that set, one
//    above it a UTF-16 unit (a surrogate pair joined, a lone one U+FFFD);
//  - a double-byte set: a value above 0xFF is a byte pair (b1 x 256 + b2),
//    one up to 0xFF a single byte; Shift_JIS runs of routine 129 are the same;
//  - the two 7-bit sets of ISO-2022-JP (ASCII, JIS X 0201 Roman): bytes.
//
// The single-byte sets go through tables, the same on both platforms
// (host_charset_codec_tables.inc, generated from Python's codecs by
// tools/gen_charset_tables.py; the Mac sets in host_charset_tables.inc), one
// lookup per byte.  The double-byte sets, UTF-7 and ISO-2022-JP go through
// the platform's conversion: iconv on Linux, MultiByteToWideChar with the
// matching code page on Windows (ISO-2022-JP has a decoder of its own
// where code page 50220 is missing).  A byte with no character in its set
// becomes U+FFFD, and so does a C1 control.
#ifndef MBOXHOST_CHARSET_H
#define MBOXHOST_CHARSET_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host::charset {

// A name for people ("windows-1252", "Shift_JIS"), or "" for a set that
// this host does not know (it is then treated like the default set).
const char *Name(uint32_t charSet);
bool IsKnown(uint32_t charSet);

// The values of one run, all under charSet, as UTF-8.
std::string ToUtf8(uint32_t charSet, const uint16_t *values, size_t count);

// A byte string of a set through the conversion this platform uses for it
// (for the unit tests, which hold both platforms to the same results).
std::string BytesToUtf8(uint32_t charSet, const std::string &bytes);

// The same through the set's own table, for a set that has one (false
// otherwise), and through this platform's converter, for a set it knows
// (false otherwise): the tests hold the tables to the converters.
bool TableToUtf8(uint32_t charSet, const std::string &bytes, std::string *out);
bool PlatformToUtf8(uint32_t charSet, const std::string &bytes, std::string *out);
// Whether this platform has a converter of its own for the set.
bool PlatformConverts(uint32_t charSet);

// The text of one field as it arrives: values with their sets, in order.
class FieldText {
public:
    // Where the next value goes and where the room ends: routine 1 stores
    // a value there itself while the field's last run is under the set
    // selected (CharDestination), and moves at on.
    struct Cursor {
        uint16_t *at = nullptr;
        uint16_t *limit = nullptr;
    };
    FieldText() = default;
    FieldText(const FieldText &) = delete;
    FieldText &operator=(const FieldText &) = delete;

    void Add(uint32_t charSet, uint16_t value) {
        if (runKey_ != (kInRun | charSet)) StartRun(charSet);
        if (cursor_.at == cursor_.limit) Grow(1);
        *cursor_.at++ = value;
    }
    void Add(uint32_t charSet, const uint16_t *units, size_t count);
    // Whether a value under charSet continues the last run.
    bool RunIs(uint32_t charSet) const { return runKey_ == (kInRun | charSet); }
    // A run under charSet begun before its first value (a field opened,
    // a set selected), so that routine 1 finds the room at once; only
    // where the list of runs has room (nothing is allocated, nothing can
    // fail), else false and the first value begins it.  A run still
    // without values gives way: to the run before it when that is under
    // charSet (values go on in it, as they would have), else to the new
    // one, so that the runs with values are those of values added alone.
    bool BeginRun(uint32_t charSet) noexcept {
        if (!runs_.empty() && runs_.back().begin == Size()) {
            runs_.pop_back();
            if (!runs_.empty() && runs_.back().charSet == charSet) {
                runKey_ = kInRun | charSet;
                return true;
            }
        } else if (runs_.size() == runs_.capacity()) {
            return false;
        }
        runs_.emplace_back(charSet, Size());
        runKey_ = kInRun | charSet;
        return true;
    }
    Cursor &Room() { return cursor_; }
    std::string ToUtf8() const;
    // The same, appended to *out (a row reuses its strings).
    void AppendUtf8(std::string *out) const;
    bool Empty() const { return cursor_.at == values_.get(); }
    void Clear() {
        cursor_.at = values_.get();
        runs_.clear();
        runKey_ = 0;
    }

private:
    struct Run {
        // Made in place by emplace_back: a run built aside and copied was
        // moved as one 16-byte value, which waits for its two narrower
        // stores (once a field, in routine 49's path).
        Run(uint32_t set, size_t at) : charSet(set), begin(at) {}
        uint32_t charSet;
        size_t begin;
    };
    size_t Size() const { return static_cast<size_t>(cursor_.at - values_.get()); }
    void StartRun(uint32_t charSet);
    // Room for more values at least (std::bad_alloc when there is none).
    void Grow(size_t more);
    // The values (kept from row to row) up to cursor_.at, their room up
    // to cursor_.limit.
    std::unique_ptr<uint16_t[]> values_;
    Cursor cursor_;
    std::vector<Run> runs_;
    // The last run's set with kInRun above it, 0 before the first run: one
    // comparison tells whether a value continues the run.
    static constexpr uint64_t kInRun = uint64_t{1} << 32;
    uint64_t runKey_ = 0;
    // The bytes of a run under a set converted as a whole (a double-byte
    // set, say), kept from row to row for their room.
    mutable std::string scratch_;
};

}  // namespace host::charset

#endif
