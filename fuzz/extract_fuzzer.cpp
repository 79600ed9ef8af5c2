// libFuzzer target: lists an arbitrary mailbox, then extracts every message
// by number and by offset through VwDoSpecial, as a host does, with the
// faults a host can bring into a copy.
//
// Input layout:
//   byte 0   reader buffer: 0 leaves option 112 unset (2 KB), else (b % 8) + 1 KB
//   byte 1   bit 0: getInfo refuses the 64-bit routines; bit 1: they are absent;
//            bits 2-4: the host delivers at most this many bytes per read (0: all);
//            bit 5: a second listing, one row per VwStreamRead, extracts a
//                   message between the calls (VwStreamTell, save data,
//                   VwStreamSeek around it) and must list as the first did;
//            bit 6: a progress routine answers 0 to every copy;
//            bit 7: restored save data with a bogus messageCount, then copies
//   byte 2   the fault of every copy, k = (b >> 3) + 1:
//              0 none; 1 progress answers k at its k-th call; 2 progress
//              answers 65536 at its k-th call; 3 the k-th write takes one
//              byte less; 4 the k-th write fails; 5 the k-th host read
//              fails; 6 the k-th host seek fails; 7 the k-th heap request
//              is refused
//   byte 3   bogus numbers, offsets and messageCount are made from it
//   rest     the mailbox
//
// The oracle (fuzz_host.cpp) works from the mailbox bytes and the index's
// offsets: by number a copy is the message's bytes less one ">" on each
// quoted "From " line; by offset, the lines up to the next separator; a
// copy that a fault or the host stopped is a prefix of that (line-aligned
// where the stop comes between lines).  Progress never falls and never
// passes 100; every heap block is given back.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/proc.h"
#include "fuzz_host.h"
#include "mboxfilter/hostutil.h"
#include "mboxfilter/mboxfilter.h"
#include "test_heap.h"

namespace {

constexpr const char *kTarget = "extract_fuzzer";

void Check(bool condition, const char *what) {
    if (!condition) fuzzhost::Fail(kTarget, what);
}

enum FaultKind {
    kNoFault = 0,
    kProgressStops = 1,
    kProgressStops65536 = 2,
    kShortWrite = 3,
    kFailedWrite = 4,
    kFailedRead = 5,
    kFailedSeek = 6,
    kHeapRefusal = 7,
};

struct Progress {
    std::vector<uint32_t> percents;
    long stopAt = 0;   // this call (1-based) answers `answer`; 0: never
    uint32_t answer = 0;
};

uint32_t MBOX_CALL OnProgress(uintptr_t arg, uint32_t percent) {
    Progress *p = reinterpret_cast<Progress *>(arg);
    p->percents.push_back(percent);
    return static_cast<long>(p->percents.size()) == p->stopAt ? p->answer : 0;
}

struct Session {
    std::string mailbox;
    fuzzhost::Input input;
    StreamBuffer *handle = nullptr;
    MBOXProc *proc = nullptr;
    fuzzhost::Output out;
    bool fromDash = false;
    int faultKind = kNoFault;
    long k = 1;
    bool progressAlways = false;
};

std::string Concat(const std::vector<fuzzhost::CopyLine> &lines, size_t n, bool alt) {
    std::string s;
    for (size_t i = 0; i < n && i < lines.size(); ++i)
        s += alt && lines[i].ambiguous ? lines[i].alt : lines[i].bytes;
    return s;
}

bool IsPrefix(const std::string &p, const std::string &s) { return p.size() <= s.size() && s.compare(0, p.size(), p) == 0; }

// given equals the first n lines for some n (either reading of a cut line).
bool IsLinePrefix(const std::string &given, const std::vector<fuzzhost::CopyLine> &lines) {
    for (size_t n = 0; n <= lines.size(); ++n)
        if (given == Concat(lines, n, false) || given == Concat(lines, n, true)) return true;
    return false;
}

bool IsBytePrefix(const std::string &given, const std::vector<fuzzhost::CopyLine> &lines) {
    return IsPrefix(given, Concat(lines, lines.size(), false)) || IsPrefix(given, Concat(lines, lines.size(), true));
}

// One copy with this session's fault, checked against the model.  byNumber:
// `which` is the message number, else the start offset.  heapFaults false
// turns a planned heap refusal into no fault (copies between scanning calls).
void CopyAndCheck(Session &s, bool byNumber, uint64_t which, bool heapFaults) {
    int kind = s.faultKind;
    if (kind == kHeapRefusal && !heapFaults) kind = kNoFault;
    const long k = s.k;

    fuzzhost::Writer w;
    fuzzhost::InitWriter(&w);
    if (kind == kShortWrite) w.shortAt = k;
    if (kind == kFailedWrite) w.failAt = k;
    Progress progress;
    const bool withProgress = s.progressAlways || kind == kProgressStops || kind == kProgressStops65536;
    if (kind == kProgressStops) {
        progress.stopAt = k;
        progress.answer = static_cast<uint32_t>(k);
    } else if (kind == kProgressStops65536) {
        progress.stopAt = k;
        progress.answer = 65536;
    }

    SpecialRequest request;
    std::memset(&request, 0xA5, sizeof request);  // fields the filter must not read
    request.writer = &w.io;
    if (byNumber) {
        request.flags = 0xFFFFFFFEu;  // only bit 0 counts
        request.messageNumber = static_cast<uint32_t>(which);
    } else {
        request.flags = 0x80000001u;
        request.startOffsetHigh = static_cast<uint32_t>(which >> 32);
        request.startOffsetLow = static_cast<uint32_t>(which);
    }

    // The model, from the index as it stands before the copy.
    const uint32_t held = s.proc->messageCount < s.proc->entriesRecorded ? s.proc->messageCount
                                                                           : s.proc->entriesRecorded;
    const int64_t size = static_cast<int64_t>(s.mailbox.size());
    bool outOfRange = false;
    int64_t start = 0;
    std::vector<fuzzhost::CopyLine> lines;
    if (byNumber) {
        const uint32_t number = static_cast<uint32_t>(which);  // the request holds 32 bits
        if (number >= held) {
            outOfRange = true;
        } else {
            const MessageEntry e = s.proc->index[number];
            start = e.start;
            lines = fuzzhost::LinesByNumber(s.mailbox, e.start, e.end);
        }
    } else {
        start = static_cast<int64_t>(which);
        if (start >= 0 && start < size) lines = fuzzhost::LinesByOffset(s.mailbox, start, s.fromDash);
    }

    const long blocksBefore = testheap::LiveBlocks();
    const long refusalsBefore = testheap::Refusals();
    s.input.Arm(kind == kFailedRead ? k : 0, kind == kFailedSeek ? k : 0);
    if (kind == kHeapRefusal) testheap::RefuseRequest(k);
    uint16_t status = 0x5A5A;
    const uint16_t result = VwDoSpecial(s.handle, &request, withProgress ? &OnProgress : nullptr,
                                        reinterpret_cast<uintptr_t>(&progress), &status, 0xFFFFFFFFu, s.proc);
    testheap::RefuseRequest(0);
    const bool readFaulted = s.input.failRead != 0 && s.input.reads >= s.input.failRead;
    const bool seekFaulted = s.input.failSeek != 0 && s.input.seeks >= s.input.failSeek;
    s.input.Arm(0, 0);
    const bool refused = testheap::Refusals() != refusalsBefore;

    // Common to every copy.
    for (size_t i = 0; i < progress.percents.size(); ++i) {
        Check(progress.percents[i] <= 100, "progress beyond 100");
        if (i != 0) Check(progress.percents[i] >= progress.percents[i - 1], "progress falls");
    }
    Check(testheap::LiveBlocks() <= blocksBefore, "a copy keeps a heap block");
    if (!refused) Check(testheap::LiveBlocks() == blocksBefore, "a copy changed the blocks held");

    if (outOfRange) {
        Check(result == MBOX_STATUS_NO_SUCH_MESSAGE, "a number beyond the index is not refused");
        Check(status == MBOX_SPECIAL_STATUS_RANGE, "the status word does not say out of range");
        Check(w.calls == 0 && progress.percents.empty(), "a refused number wrote or reported");
        return;
    }
    Check(status == 0x5A5A, "the status word written for a message that exists");
    Check(fuzzhost::OnlyQuotesDropped(s.mailbox, start, w.given), "a copy holds bytes not in the mailbox");
    // A failed host read ends a line early, and the copy may go on from
    // there with the rest taken for a line of its own: the bytes are the
    // mailbox's, and nothing more is sure.
    if (readFaulted || seekFaulted) return;

    Check(progress.percents.size() <= lines.size(), "more progress reports than lines");
    if (start >= size || lines.empty()) {
        Check(w.given.empty(), "a copy of nothing wrote bytes");
        Check(progress.percents.empty(), "a copy of nothing reported progress");
    }

    if (refused) {
        Check(result == MBOX_SPECIAL_READ_FAILED, "a refused line buffer is not reported");
        Check(IsLinePrefix(w.given, lines), "a copy cut by a refused buffer is not whole lines");
        return;
    }
    const bool writeFaulted = (kind == kShortWrite || kind == kFailedWrite) && w.calls >= k;
    if (writeFaulted) {
        Check(w.calls == k, "the copy went on after a short write");
        Check(result == MBOX_SPECIAL_SHORT_WRITE, "a short write is not reported");
        Check(IsBytePrefix(w.given, lines), "a copy cut by a short write is not a prefix of the message");
        return;
    }
    const bool stopped = progress.stopAt != 0 && static_cast<long>(progress.percents.size()) >= progress.stopAt;
    if (stopped) {
        Check(static_cast<long>(progress.percents.size()) == progress.stopAt, "the copy went on after a stop");
        Check(result == static_cast<uint16_t>(progress.answer), "the result is not the progress answer");
        const size_t n = static_cast<size_t>(progress.stopAt);
        Check(w.given == Concat(lines, n, false) || w.given == Concat(lines, n, true),
              "a stopped copy is not the lines before the stop");
        return;
    }
    Check(result == 0, "a whole copy does not give 0");
    Check(w.given == Concat(lines, lines.size(), false) || w.given == Concat(lines, lines.size(), true),
          byNumber ? "a copy by number differs from the message" : "a copy by offset differs from the message");
    if (withProgress) Check(progress.percents.size() == lines.size(), "not one progress report per line");
}

bool Open(Session &s, int answerMode) {
    s.out.target = kTarget;
    s.out.answerMode = answerMode;
    s.proc = VwAllocProc();
    Check(s.proc != nullptr, "no instance");
    VwLocalUp(&s.input.io, &s.handle, s.proc);
    Check(s.handle != nullptr, "no reader");
    fuzzhost::BindOutput(s.proc, &s.out);
    VwStreamOpen(s.handle, 0, 0, 0, s.proc);
    return VwStreamSection(s.handle, s.proc) == MBOX_STATUS_OK;
}

void Close(Session &s) {
    VwStreamClose(s.handle, s.proc);
    HostIO *back = nullptr;
    VwLocalDown(s.handle, &back);
    Check(back == &s.input.io, "VwLocalDown hands back another record");
    VwFreeProc(s.proc);
}

std::vector<MessageEntry> Entries(const Session &s) {
    std::vector<MessageEntry> entries;
    for (uint32_t i = 0; i < s.proc->messageCount; ++i) entries.push_back(s.proc->index[i]);
    return entries;
}

// Lists to the end; between scanning calls, when asked, a copy with the
// host's position saved and restored around it.
void ListAll(Session &s, bool copyBetween, uint8_t param) {
    const long callLimit = static_cast<long>(s.mailbox.size()) + 8;
    long calls = 0;
    while (!s.out.ended) {
        VwStreamRead(s.handle, s.proc);
        Check(++calls <= callLimit, "VwStreamRead does not come to the end");
        if (!copyBetween || s.out.ended || s.proc->messageCount == 0) continue;
        uint8_t save[16], again[16];
        VwStreamTell(s.handle, s.proc);
        VwGetData(save, s.proc);
        VwSetData(save, s.proc);
        VwGetData(again, s.proc);
        Check(std::memcmp(save, again, sizeof save) == 0, "save data does not come back as set");
        const uint32_t number = static_cast<uint32_t>((calls + param) % s.proc->messageCount);
        CopyAndCheck(s, true, number, false);
        CopyAndCheck(s, false, static_cast<uint64_t>(s.proc->index[number].start), false);
        VwSetData(save, s.proc);
        VwStreamSeek(s.handle, s.proc);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const uint8_t bufferByte = data[0], hostByte = data[1], faultByte = data[2], param = data[3];
    uint32_t option[4] = {(bufferByte % 8u) + 1u, 0, 0, 0};
    UTSetGlobalOption(MBOX_OPTION_BUFFER_KB, option, bufferByte == 0 ? 0 : sizeof option);
    testheap::Reset();
    const long blocksAtStart = testheap::LiveBlocks();

    Session s;
    s.mailbox.assign(reinterpret_cast<const char *>(data + 4), size - 4);
    fuzzhost::InitInput(&s.input, data + 4, size - 4, (hostByte >> 2) & 7, (hostByte & 1) == 0, (hostByte & 2) == 0);
    s.faultKind = faultByte & 7;
    s.k = (faultByte >> 3) + 1;
    s.progressAlways = (hostByte & 0x40) != 0;
    s.fromDash = fuzzhost::IsFromDashMailbox(s.mailbox);

    Check(Open(s, 0), "VwStreamSection failed without a refusal");
    Check((s.proc->fromDashStyle != 0) == s.fromDash, "the \"from -\" decision differs from the first line");
    ListAll(s, false, param);
    Check(s.out.errors == 0, "an error reported without a refusal");
    const std::vector<MessageEntry> entries = Entries(s);
    for (size_t i = 0; i < entries.size(); ++i) Check(s.out.rows[i].mark == entries[i].start, "mark and entry differ");
    fuzzhost::CheckDecodedFields(kTarget, s.mailbox, s.out.rows, entries);

    const uint32_t count = s.proc->messageCount;
    for (uint32_t i = 0; i < count; ++i) {
        CopyAndCheck(s, true, i, true);
        CopyAndCheck(s, false, static_cast<uint64_t>(entries[i].start), true);
    }
    // Numbers the index does not hold, offsets at and beyond the end, one
    // past 2^63, and an offset anywhere (mid-line as often as not).
    const uint64_t mailboxSize = s.mailbox.size();
    CopyAndCheck(s, true, count, true);
    CopyAndCheck(s, true, static_cast<uint64_t>(count) + param, true);
    CopyAndCheck(s, true, 0xFFFFFFFFu, true);
    CopyAndCheck(s, false, mailboxSize, true);
    CopyAndCheck(s, false, mailboxSize + param + 1, true);
    CopyAndCheck(s, false, 0x8000000000000000ull | param, true);
    CopyAndCheck(s, false, (static_cast<uint64_t>(param) * 7919u) % (mailboxSize + 1), true);

    // No request at all: reported as the host's failed-request code, and
    // nothing else happens.
    {
        const long errors = s.out.errors;
        Progress progress;
        uint16_t status = 0x5A5A;
        VwDoSpecial(s.handle, nullptr, &OnProgress, reinterpret_cast<uintptr_t>(&progress), &status, 0, s.proc);
        Check(s.out.errors == errors + 1, "a missing request is not reported once");
        Check(status == 0x5A5A && progress.percents.empty(), "a missing request wrote a status or reported progress");
    }

    // Save data from elsewhere: a messageCount the index does not match.
    if ((hostByte & 0x80) != 0) {
        uint8_t save[16], bogus[16];
        VwGetData(save, s.proc);
        std::memcpy(bogus, save, sizeof bogus);
        const uint32_t bogusCount = (param & 1) != 0 ? count + 1u + param * 97u : param % (count + 1u);
        std::memcpy(bogus + 8, &bogusCount, sizeof bogusCount);
        VwSetData(bogus, s.proc);
        for (uint32_t n = 0; n <= count + 2 && n < 64; ++n) CopyAndCheck(s, true, n, true);
        CopyAndCheck(s, true, bogusCount, true);
        VwSetData(save, s.proc);
    }
    Close(s);

    // The same mailbox again, one row per call, with copies between calls:
    // the listing must come out the same.
    if ((hostByte & 0x20) != 0) {
        Session t;
        t.mailbox = s.mailbox;
        fuzzhost::InitInput(&t.input, data + 4, size - 4, (hostByte >> 2) & 7, (hostByte & 1) == 0,
                            (hostByte & 2) == 0);
        t.faultKind = s.faultKind;
        t.k = s.k;
        t.progressAlways = s.progressAlways;
        t.fromDash = s.fromDash;
        Check(Open(t, 1), "VwStreamSection failed without a refusal");
        ListAll(t, true, param);
        const std::vector<MessageEntry> again = Entries(t);
        Check(again.size() == entries.size() && t.out.rows.size() == entries.size(),
              "copies between calls changed the message count");
        for (size_t i = 0; i < entries.size(); ++i) {
            Check(again[i].start == entries[i].start && again[i].end == entries[i].end,
                  "copies between calls changed the index");
            Check(t.out.rows[i].mark == entries[i].start, "copies between calls changed a mark");
            for (size_t f = 0; f < 3; ++f)
                Check(t.out.rows[i].fields[f].chars == s.out.rows[i].fields[f].chars,
                      "copies between calls changed a row's text");
        }
        Close(t);
    }

    Check(testheap::LiveBlocks() == blocksAtStart, "blocks left behind");
    UTSetGlobalOption(MBOX_OPTION_BUFFER_KB, option, 0);
    return 0;
}
