// The fuzz targets' host and oracles (see fuzz_host.h).  Plain code over
// std::string, deliberately independent of the filter's own routines.
#include "fuzz_host.h"

#include <algorithm>
#include <cstring>

namespace fuzzhost {

// Stands in for the filter's host and then judges the result. InitInput, InitWriter and BindOutput
// hang the callbacks below on an in-memory mailbox, a recording writer and an Output; the
// callbacks find their state again through the HostIO pointer or through user1. While the filter
// runs, the field callbacks build up one current Row, and the end of a row moves it into
// Output::rows. The oracles recompute from the raw mailbox what a copy or a row must hold. A
// broken rule ends in Fail, which flushes its message and aborts, so code after a failed check can
// rely on the condition it tested.
void Fail(const char *target, const char *what) {
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::fflush(stderr);
    std::abort();
}

// ---- the input ---------------------------------------------------------------

namespace {

Input *In(HostIO *io) { return reinterpret_cast<Input *>(io); }

// Reading at or past the end is no error: it returns 0 with a count of 0. Short reads come from
// readLimit, so with 50 bytes left, 100 asked and a limit of 7 the caller gets 7.
int32_t MBOX_CALL Read(HostIO *io, void *buffer, uint32_t size, uint32_t *count) {
    Input *in = In(io);
    // The counter moves only while a fault is armed, and it keeps rising after the hit, so one
    // read fails and the later ones succeed until Arm is called again.
    if (in->failRead != 0 && ++in->reads == in->failRead) {
        *count = 0;
        return -1;
    }
    // Signed on purpose: Move accepts positions past the end, so size 10 at position 12 gives -2,
    // which the next line turns into 0 bytes.
    int64_t left = in->size - in->position;
    uint32_t n = left <= 0 ? 0 : left < size ? static_cast<uint32_t>(left) : size;
    if (in->readLimit != 0 && n > in->readLimit) n = in->readLimit;
    if (n != 0) std::memcpy(buffer, in->data + in->position, n);
    in->position += n;
    *count = n;
    return 0;
}

// Shared by both seek widths, so an armed seek fault counts 32-bit and 64-bit calls together. A
// refused seek leaves the position where it was; a target past the end is accepted.
int32_t Move(Input *in, uint32_t mode, int64_t offset) {
    if (in->failSeek != 0 && ++in->seeks == in->failSeek) return -1;
    int64_t base = mode == MBOX_SEEK_END ? in->size : mode == MBOX_SEEK_CUR ? in->position : 0;
    // Tested before the sum because signed overflow is undefined. Base is 0 or more, as size and
    // position are, so a negative offset cannot overflow and needs just the check below.
    if (offset > 0 && base > INT64_MAX - offset) return -1;
    if (base + offset < 0) return -1;
    in->position = base + offset;
    return 0;
}

int32_t MBOX_CALL Seek(HostIO *io, uint32_t mode, int32_t offset) { return Move(In(io), mode, offset); }
int32_t MBOX_CALL Seek64(HostIO *io, uint32_t mode, int64_t offset) { return Move(In(io), mode, offset); }
int32_t MBOX_CALL Tell(HostIO *io, uint32_t *position) {
    *position = static_cast<uint32_t>(In(io)->position);
    return 0;
}
int32_t MBOX_CALL Tell64(HostIO *io, int64_t *position) {
    *position = In(io)->position;
    return 0;
}
// Any query but the 64-bit one is refused. The answer depends on offer64 and not on whether the
// seek64 and tell64 slots are filled, so a target can make the two disagree.
int32_t MBOX_CALL GetInfo(HostIO *io, uint32_t query, void *) {
    return query == MBOX_IO_QUERY_64BIT && In(io)->offer64 ? 0 : -1;
}

// The writer: keeps what it was given; takes less, or fails, when told.
int32_t MBOX_CALL Write(HostIO *io, const void *data, uint32_t length, uint32_t *count) {
    Writer *w = reinterpret_cast<Writer *>(io);
    // Counted before the comparisons, so the first call is number 1 and a failAt or shortAt of 0
    // matches no call. When both name the same call, the failure wins.
    ++w->calls;
    // Recorded before any fault is applied: a call of 5 bytes that reports 4 taken still adds all
    // 5 here.
    w->given.append(static_cast<const char *>(data), length);
    if (w->calls == w->failAt) {
        *count = 0;
        return -1;
    }
    *count = w->calls == w->shortAt && length != 0 ? length - 1 : length;
    return 0;
}

Output *Out(uintptr_t user1) { return reinterpret_cast<Output *>(user1); }

uint32_t MBOX_CALL OnChar(uint32_t ch, uintptr_t user1, uintptr_t) {
    Output *out = Out(user1);
    if (!out->inField) Fail(out->target, "a character outside a field");
    // back() is valid because inField is set only after OnFieldBegin has pushed a field, and the
    // row is replaced only while no field is open.
    out->current.fields.back().chars.push_back(ch);
    return 0;
}

uint32_t MBOX_CALL OnUnits(const uint16_t *units, uint32_t count, uint32_t, uintptr_t user1, uintptr_t) {
    Output *out = Out(user1);
    if (!out->inField) Fail(out->target, "character units outside a field");
    if (count != 0 && units == nullptr) Fail(out->target, "units without a pointer");
    // The units themselves are not kept. The flag tells CheckField that chars does not hold the
    // whole text, so it leaves this field alone.
    out->current.fields.back().units = true;
    return 0;
}

uint32_t MBOX_CALL OnFieldBegin(uint32_t kind, uint32_t counter, const uint32_t *tag, uintptr_t user1, uintptr_t) {
    Output *out = Out(user1);
    // Fields may not nest, and the tag is tested here because it is dereferenced below.
    if (kind != MBOX_FIELD_KIND || tag == nullptr || out->inField) Fail(out->target, "a field opened wrongly");
    Field f;
    f.counter = counter;
    f.tag = *tag;
    out->current.fields.push_back(f);
    out->inField = true;
    return 0;
}

uint32_t MBOX_CALL OnFieldEnd(uint32_t kind, uint32_t counter, uintptr_t user1, uintptr_t) {
    Output *out = Out(user1);
    // The closing counter must equal the one stored at the opening. The inField test comes first
    // so that back() is not reached on an empty list.
    if (kind != MBOX_FIELD_KIND || !out->inField || out->current.fields.back().counter != counter)
        Fail(out->target, "a field closed wrongly");
    out->inField = false;
    return 0;
}

uint32_t MBOX_CALL OnMark(const uint32_t *mark, uintptr_t user1, uintptr_t) {
    Output *out = Out(user1);
    if (mark[0] != MBOX_MARK_LENGTH || mark[1] != 0) Fail(out->target, "a malformed position mark");
    // The offset comes as two 32-bit halves, high one first: 1 and 16 give 4294967312. It belongs
    // to the row being built, and a later mark before the row's end replaces it.
    out->current.mark = static_cast<int64_t>((static_cast<uint64_t>(mark[2]) << 32) | mark[3]);
    return 0;
}

uint32_t MBOX_CALL OnEnd(uint32_t what, uint32_t, uintptr_t user1, uintptr_t) {
    Output *out = Out(user1);
    // The document's end adds no row; every other value of what is taken as the end of a row.
    if (what == MBOX_END_DOCUMENT) {
        out->ended = true;
        return 0;
    }
    if (out->inField) Fail(out->target, "a row ended inside a field");
    // Taken before the push, so it is the zero-based index of this row: in mode 2 row 0 answers 0
    // and row 1 answers 1.
    long row = static_cast<long>(out->rows.size());
    out->rows.push_back(out->current);
    // A fresh Row empties the fields and puts the mark back to -1, so a row that gets no mark can
    // be told from one at offset 0.
    out->current = Row();
    switch (out->answerMode) {
        case 1: return 1;
        case 2: return row & 1;
        case 3: return 2;
        default: return 0;
    }
}

uint32_t MBOX_CALL OnError(uint32_t code, uintptr_t user1, uintptr_t) {
    Output *out = Out(user1);
    if (code != MBOX_ERROR_NO_MEMORY) Fail(out->target, "routine 20 with another code");
    ++out->errors;
    return 0;
}

}  // namespace

// Expects a newly made Input: the position, the fault counters and unused 64-bit slots keep what
// they held. The data is not copied and must outlive the reads.
void InitInput(Input *in, const uint8_t *data, size_t size, uint32_t readLimit, bool offer64, bool provide64) {
    in->data = data;
    in->size = static_cast<int64_t>(size);
    in->readLimit = readLimit;
    in->offer64 = offer64;
    in->io.read = &Read;
    in->io.seek = &Seek;
    in->io.tell = &Tell;
    in->io.getInfo = &GetInfo;
    if (provide64) {
        in->io.seek64 = &Seek64;
        in->io.tell64 = &Tell64;
    }
}

void InitWriter(Writer *w) { w->io.write = &Write; }

// The casts hide each callback's signature from the compiler, so a changed parameter list must be
// matched to its routine number by hand. The filter gets the bare address of out, which must stay
// valid while routines can be called.
void BindOutput(MBOXProc *proc, Output *out) {
    VwSetSoRtn(MBOX_RTN_CHAR, reinterpret_cast<MBOXRoutine>(&OnChar), proc);
    VwSetSoRtn(MBOX_RTN_UNITS, reinterpret_cast<MBOXRoutine>(&OnUnits), proc);
    VwSetSoRtn(MBOX_RTN_FIELD_BEGIN, reinterpret_cast<MBOXRoutine>(&OnFieldBegin), proc);
    VwSetSoRtn(MBOX_RTN_FIELD_END, reinterpret_cast<MBOXRoutine>(&OnFieldEnd), proc);
    VwSetSoRtn(MBOX_RTN_MARK, reinterpret_cast<MBOXRoutine>(&OnMark), proc);
    VwSetSoRtn(MBOX_RTN_END, reinterpret_cast<MBOXRoutine>(&OnEnd), proc);
    VwSetSoRtn(MBOX_RTN_ERROR, reinterpret_cast<MBOXRoutine>(&OnError), proc);
    VwSetUser(reinterpret_cast<uintptr_t>(out), 0, proc);
}

// ---- oracles ---------------------------------------------------------------------

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsLineEndByte(char c) { return c == '\r' || c == '\n'; }
bool IsBlank(uint32_t c) { return c == ' ' || c == '\t'; }

// Only the text is lowered, so word must be given in small letters. Text that ends inside the word
// does not match.
bool StartsNoCase(const std::string &m, size_t pos, const char *word) {
    for (size_t i = 0; word[i] != '\0'; ++i)
        if (pos + i >= m.size() || Lower(m[pos + i]) != word[i]) return false;
    return true;
}

// ">" run, then exactly "From " (capital F) on the same line.
bool IsQuotedFrom(const std::string &m, size_t pos) {
    if (pos >= m.size() || m[pos] != '>') return false;
    while (pos < m.size() && m[pos] == '>') ++pos;
    // The run of ">" may reach the end of the text; compare then sees an empty rest, which
    // differs.
    return m.compare(pos, 5, "From ") == 0;
}

// How far the quote test of the line at pos looks: the ">" run and five more.
size_t QuoteProbeEnd(const std::string &m, size_t pos) {
    while (pos < m.size() && m[pos] == '>') ++pos;
    return pos + 5;
}

}  // namespace

size_t LineEnd(const std::string &m, size_t pos) {
    while (pos < m.size() && !IsLineEndByte(m[pos])) ++pos;
    if (pos >= m.size()) return m.size();
    if (m[pos] == '\r' && pos + 1 < m.size() && m[pos + 1] == '\n') return pos + 2;
    return pos + 1;
}

// "From a@b Mon 10:00" passes in an ordinary mailbox: the sender "a@b" has one "@", a space
// follows it and a colon comes later. "From bob Mon 10:00" does not, having neither "@" nor "-".
// With fromDash the sender must start with its single "-".
bool IsSeparator(const std::string &m, size_t pos, bool fromDash) {
    if (!StartsNoCase(m, pos, "from ")) return false;
    size_t word = pos + 5, wordEnd = word;
    while (wordEnd < m.size() && m[wordEnd] != ' ' && !IsLineEndByte(m[wordEnd])) ++wordEnd;
    if (wordEnd >= m.size() || m[wordEnd] != ' ') return false;
    const std::string sender = m.substr(word, wordEnd - word);
    const long ats = std::count(sender.begin(), sender.end(), '@');
    const long dashes = std::count(sender.begin(), sender.end(), '-');
    const bool qualifies = fromDash ? (!sender.empty() && sender[0] == '-' && dashes == 1)
                                    : (ats == 1 || (ats == 0 && dashes > 0));
    if (!qualifies) return false;
    for (size_t i = wordEnd; i < m.size() && !IsLineEndByte(m[i]); ++i)
        if (m[i] == ':') return true;
    return false;
}

bool IsFromDashMailbox(const std::string &m) {
    if (!StartsNoCase(m, 0, "from -")) return false;
    bool colon = false;
    for (size_t i = 6; i < 30; ++i) {
        // Running out of input fails even after a colon was seen: "From - a:b" with no line end is
        // refused, while the same text with an LF passes.
        if (i >= m.size()) return false;
        if (IsLineEndByte(m[i])) break;
        colon = colon || m[i] == ':';
    }
    return colon;
}

std::vector<CopyLine> LinesByNumber(const std::string &m, int64_t start, int64_t end) {
    std::vector<CopyLine> lines;
    const int64_t size = static_cast<int64_t>(m.size());
    const int64_t stop = std::min(end, size);
    for (int64_t pos = start; pos < stop;) {
        const size_t p = static_cast<size_t>(pos);
        const int64_t next = static_cast<int64_t>(LineEnd(m, p));
        const int64_t to = std::min(next, stop);
        CopyLine line;
        // The quote test reads the whole mailbox, past end if need be; the other reading is kept
        // in alt.
        const int64_t from = pos + (IsQuotedFrom(m, p) ? 1 : 0);
        if (from < to) line.bytes = m.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
        line.after = to;
        // For ">From x\n" cut at 3, the probe reaches offset 6, so bytes is "Fr" and alt is ">Fr".
        // Cut at 7, the whole probe lies inside and there is one reading.
        line.ambiguous = to < next && m[p] == '>' && static_cast<int64_t>(QuoteProbeEnd(m, p)) > to;
        if (line.ambiguous) {
            const int64_t altFrom = from == pos ? pos + 1 : pos;
            if (altFrom < to) line.alt = m.substr(static_cast<size_t>(altFrom), static_cast<size_t>(to - altFrom));
        }
        lines.push_back(line);
        pos = next;
    }
    return lines;
}

std::vector<CopyLine> LinesByOffset(const std::string &m, int64_t start, bool fromDash) {
    std::vector<CopyLine> lines;
    for (size_t pos = static_cast<size_t>(start); pos < m.size();) {
        const size_t next = LineEnd(m, pos);
        const bool blank = IsLineEndByte(m[pos]);
        // The blank line belongs to the separator after it and is left out of the copy. A blank
        // line at the end of the input has no separator after it and is kept.
        if (blank && IsSeparator(m, next, fromDash)) break;
        if (!blank && fromDash && IsSeparator(m, pos, fromDash)) break;
        CopyLine line;
        const size_t from = pos + (IsQuotedFrom(m, pos) ? 1 : 0);
        line.bytes = m.substr(from, next - from);
        line.after = static_cast<int64_t>(next);
        lines.push_back(line);
        pos = next;
    }
    return lines;
}

// Matches greedily, which loses nothing because only ">" can be skipped: for ">>From" and the copy
// ">From", the first ">" matches and the second is passed over at "F". What remains of m is not
// looked at, so a copy cut short still passes.
bool OnlyQuotesDropped(const std::string &m, int64_t start, const std::string &out) {
    size_t j = static_cast<size_t>(std::max<int64_t>(start, 0));
    for (char c : out) {
        while (j < m.size() && m[j] != c && m[j] == '>') ++j;
        if (j >= m.size() || m[j] != c) return false;
        ++j;
    }
    return true;
}

namespace {

std::vector<uint32_t> Strip(const std::vector<uint32_t> &chars) {
    std::vector<uint32_t> out;
    for (uint32_t c : chars)
        if (!IsBlank(c)) out.push_back(c);
    return out;
}

// Plain header text: printable ASCII, tabs and LF line ends only.
bool IsPlainByte(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u < 0x7F) || u == '\t' || u == '\n';
}

// The header line named `name` (with its colon) when it stands exactly once
// in the block, with one space after the colon so that the count-cut of the
// row removes exactly the name, the colon and that space: its value and
// continuation lines, blanks removed.  False when there is none, more than
// one, or it is written otherwise.
bool PlainValue(const std::vector<std::string> &block, const char *name, std::vector<uint32_t> *value) {
    const size_t nameLength = std::strlen(name);
    int found = 0;
    for (size_t i = 0; i < block.size(); ++i) {
        if (!StartsNoCase(block[i], 0, name)) continue;
        if (++found > 1) return false;
        const std::string &first = block[i];
        // Asks for the name, a space and at least one more byte.
        if (first.size() < nameLength + 2 || first[nameLength] != ' ') return false;
        // Trailing blanks before a fold collapse into one space; when the
        // first line holds nothing but blanks after the name, that space
        // can be the one the count-cut takes, and the row may show "None".
        if (std::all_of(first.begin() + static_cast<long>(nameLength) + 1, first.end(),
                        [](char c) { return IsBlank(static_cast<unsigned char>(c)); }))
            return false;
        value->clear();
        std::string text = first.substr(nameLength + 1);
        // The lines come without their LF, and blanks are dropped below, so the way the filter
        // joins folds has no effect on the comparison.
        for (size_t k = i + 1; k < block.size() && !block[k].empty() && IsBlank(block[k][0]); ++k) text += block[k];
        for (char c : text)
            if (!IsBlank(static_cast<unsigned char>(c))) value->push_back(static_cast<unsigned char>(c));
    }
    return found == 1;
}

void CheckField(const char *target, const std::vector<uint32_t> &raw, const Field &field) {
    if (field.units) return;  // ISO-2022-JP runs: not compared here
    const std::vector<uint32_t> shown = Strip(field.chars);
    size_t cut = raw.size();
    // Blanks are already gone, so "= ?" also counts as the start of an encoded word; that merely
    // shortens the part compared.
    for (size_t i = 0; i + 1 < raw.size(); ++i)
        if (raw[i] == '=' && raw[i + 1] == '?') {
            cut = i;
            break;
        }
    if (cut == raw.size()) {
        if (shown != raw) Fail(target, "a header field without encoded words is not shown as it stands");
        return;
    }
    if (shown.size() < cut || !std::equal(raw.begin(), raw.begin() + static_cast<long>(cut), shown.begin()))
        Fail(target, "header text before the first encoded word is not shown as it stands");
}

}  // namespace

void CheckDecodedFields(const char *target, const std::string &m, const std::vector<Row> &rows,
                        const std::vector<MessageEntry> &entries) {
    // Rows and entries are paired by position, so the counts must agree before any row is read.
    if (rows.size() != entries.size()) Fail(target, "rows and index disagree");
    for (size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].fields.size() != 3) Fail(target, "a row without its three fields");
        const int64_t size = static_cast<int64_t>(m.size());
        const int64_t end = std::min(entries[r].end, size);
        // The header block: lines from the start up to a blank line that
        // stands before the message's end.  Anything unusual (a line that
        // the scanner may take for a separator, CR line ends, 8-bit bytes,
        // long text whose kept length the filter chooses) skips the row.
        std::vector<std::string> block;
        bool clean = false;
        for (int64_t pos = entries[r].start; pos < end;) {
            const size_t p = static_cast<size_t>(pos);
            const size_t next = LineEnd(m, p);
            // A line that runs past the message's end leaves clean false, and the row is skipped
            // rather than judged on part of a header.
            if (static_cast<int64_t>(next) > end) break;
            if (m[p] == '\n') {
                clean = true;
                break;
            }
            if (StartsNoCase(m, p, "from ")) break;
            std::string line = m.substr(p, next - p);
            // CR is not a plain byte, so CR and CR LF line ends stop here, as does a last line
            // without LF.
            if (!std::all_of(line.begin(), line.end(), IsPlainByte) || line.back() != '\n') break;
            line.pop_back();
            block.push_back(line);
            pos = static_cast<int64_t>(next);
        }
        if (!clean || end - entries[r].start > 60000) continue;
        std::vector<uint32_t> raw;
        // One buffer serves all three fields, since PlainValue clears it before filling it and it
        // is used only when that returns true.
        if (PlainValue(block, "subject:", &raw)) CheckField(target, raw, rows[r].fields[0]);
        if (PlainValue(block, "from:", &raw)) CheckField(target, raw, rows[r].fields[1]);
        if (PlainValue(block, "date:", &raw)) CheckField(target, raw, rows[r].fields[2]);
    }
}

}  // namespace fuzzhost
