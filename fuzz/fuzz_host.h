// What the fuzz targets share: an in-memory host (input, writer, output
// routines) that a fuzz input can make unpleasant, and the oracles that
// judge what the filter hands that host.
//
// The oracles are written from the mailbox rules alone and share no code
// with the filter: lines end at LF, CR or CR LF (only CR LF pairs); one
// ">" goes from a line of ">" runs before exactly "From " (capital F); a
// separator line is "From " (any case), a sender word that qualifies, a
// space, and a ":" later on the line.  Easy to get wrong here: the checks must never fire on
// behaviour the filter may choose (how folds are joined, how long a kept
// header line is), so each check states what it leaves open.
#ifndef MBOXFILTER_FUZZ_FUZZ_HOST_H
#define MBOXFILTER_FUZZ_FUZZ_HOST_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mboxfilter/mboxfilter.h"

namespace fuzzhost {

[[noreturn]] void Fail(const char *target, const char *what);

// ---- the input ---------------------------------------------------------------

struct Input {
    HostIO io{};  // first member: the filter sees only this
    const uint8_t *data = nullptr;
    int64_t size = 0;
    int64_t position = 0;
    uint32_t readLimit = 0;  // at most this many bytes per read; 0: all asked
    bool offer64 = true;     // getInfo answers query 24 with 0

    // Faults, counted from the last Arm(): the n-th read or seek (1-based)
    // fails; 0: none.
    long failRead = 0, failSeek = 0;
    long reads = 0, seeks = 0;
    void Arm(long readAt, long seekAt) {
        failRead = readAt;
        failSeek = seekAt;
        reads = seeks = 0;
    }
};

// Sets up the routine slots; provide64 false leaves seek64/tell64 null.
void InitInput(Input *in, const uint8_t *data, size_t size, uint32_t readLimit, bool offer64, bool provide64);

// ---- the writer of an extraction ---------------------------------------------

struct Writer {
    HostIO io{};
    std::string given;   // every byte the filter handed over, taken or not
    long calls = 0;
    long shortAt = 0;    // this call (1-based) takes one byte less
    long failAt = 0;     // this call takes nothing and returns an error
};

void InitWriter(Writer *w);

// ---- output routines -----------------------------------------------------------

struct Field {
    uint32_t counter = 0;
    uint32_t tag = 0;
    std::vector<uint32_t> chars;  // routine 1
    bool units = false;           // routine 129 calls inside the field
};

struct Row {
    std::vector<Field> fields;
    int64_t mark = -1;
};

struct Output {
    const char *target = "fuzz";
    std::vector<Row> rows;
    Row current;
    bool inField = false;
    long errors = 0;
    int answerMode = 0;  // row answers: 0, 1, alternating 0/1, 2
    bool ended = false;
};

// Binds routines 1, 5, 9, 20, 49, 50 and 129 with user1 = out.
void BindOutput(MBOXProc *proc, Output *out);

// ---- oracles ---------------------------------------------------------------------

// Offset just after the line that starts at pos (LF, CR, or CR LF as one).
size_t LineEnd(const std::string &m, size_t pos);

// The separator rule applied to the line at pos, as a "from -" mailbox or not.
bool IsSeparator(const std::string &m, size_t pos, bool fromDash);

// First line "from -" (any case) and a ":" within the next 24 bytes of it,
// the input not ending before them.
bool IsFromDashMailbox(const std::string &m);

// One line of a copy: its bytes as they must reach the writer, and the
// mailbox offset after it.
struct CopyLine {
    std::string bytes;
    int64_t after = 0;
    // A line cut at the end within its quote probe: whether its ">" goes
    // may be decided from the bytes beyond the end or not; alt is the
    // other reading.
    bool ambiguous = false;
    std::string alt;
};

// A copy by number: lines from start, cut at end (and at the input's end),
// each quoted "From " line less one ">".
std::vector<CopyLine> LinesByNumber(const std::string &m, int64_t start, int64_t end);

// A copy by offset: lines from start up to the blank line before the next
// separator line (in a "from -" mailbox also up to a separator line
// itself), or the end of the input.
std::vector<CopyLine> LinesByOffset(const std::string &m, int64_t start, bool fromDash);

// Whether `out` is `m` from `start` on with nothing but ">" bytes left out
// (what any copy must be, whatever fault cut it short).
bool OnlyQuotesDropped(const std::string &m, int64_t start, const std::string &out);

// Checks each row's decoded subject, From and Date fields against the raw header
// line where the header block is plain enough to read without doubt: every
// byte before the first "=?" reaches the host unchanged (blanks aside), and
// a field without "=?" shows exactly its bytes (blanks aside).
// entries: {start, end} of each message as the index holds them.
void CheckDecodedFields(const char *target, const std::string &m, const std::vector<Row> &rows,
                        const std::vector<MessageEntry> &entries);

}  // namespace fuzzhost

#endif
