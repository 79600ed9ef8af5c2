// Listing speed: a large generated mailbox scanned through the entry points,
// as a host drives the filter, reported in bytes per second.
//
// The mailbox (64 MB by default, MBOX_BENCH_MB to change) mixes what real
// mail holds: Received chains with folded lines, encoded-word subjects and
// senders, Content-Length headers on some messages, quoted and unquoted
// "From " lines in bodies, base64 parts and long lines.  The in-memory cases
// measure the scan alone; the file case reads the same mailbox from disk
// through stdio, so that the peak memory of the process shows what the
// filter itself keeps (its reader block, five line buffers and the index).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "core/proc.h"
#include "mboxfilter/hostutil.h"
#include "mboxfilter/mboxfilter.h"

namespace {

// ---- the generated mailbox --------------------------------------------------

class Random {
public:
    // The seed must not be zero: every step below is a shift and an XOR, so a zero state would
    // stay zero and each draw would return 0.
    explicit Random(uint64_t seed) : state_(seed) {}
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        // Drops the lowest 11 bits and keeps the next 32 of the 64-bit state.
        return static_cast<uint32_t>(state_ >> 11);
    }
    // Gives 0 to n - 1, so n must not be zero; Below(7), for example, indexes the seven entries of
    // kDays.
    uint32_t Below(uint32_t n) { return Next() % n; }

private:
    uint64_t state_;
};

const char *const kWords[] = {
    "the", "mailbox", "message", "server", "please", "find", "attached", "report", "meeting", "tomorrow",
    "quarterly", "numbers", "review", "thanks", "regards", "update", "project", "schedule", "draft", "final",
    "question", "about", "invoice", "delivery", "status", "urgent", "weekend", "coffee", "release", "notes"};
const char *const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Puts spaces between the words only, with no line end, so callers can continue or fold the line;
// a count of 0 appends nothing.
void AppendWords(std::string &out, Random &r, int count) {
    for (int i = 0; i < count; ++i) {
        if (i != 0) out += ' ';
        out += kWords[r.Below(sizeof kWords / sizeof kWords[0])];
    }
}

// Writes either the header form, such as "Tue, 5 Mar 2019 08:04:09 +0200", or the separator line's
// form, "Tue Mar  5 08:04:09 2019". Days stop at 28 so that every month has them, and 10 +
// Below(14) gives the years 2010 to 2023. The weekday is drawn on its own and need not fit the
// date.
void AppendDate(std::string &out, Random &r, bool header) {
    char text[64];
    if (header)
        std::snprintf(text, sizeof text, "%s, %u %s 20%02u %02u:%02u:%02u +0%u00", kDays[r.Below(7)], 1 + r.Below(28),
                      kMonths[r.Below(12)], 10 + r.Below(14), r.Below(24), r.Below(60), r.Below(60), r.Below(9));
    else
        std::snprintf(text, sizeof text, "%s %s %2u %02u:%02u:%02u 20%02u", kDays[r.Below(7)], kMonths[r.Below(12)],
                      1 + r.Below(28), r.Below(24), r.Below(60), r.Below(60), 10 + r.Below(14));
    out += text;
}

void AppendBody(std::string &body, Random &r) {
    // Gives 5 to 124 lines, so a body is never empty and, as each line gets its own line end,
    // always finishes with one.
    int lines = 5 + static_cast<int>(r.Below(120));
    bool base64 = r.Below(8) == 0;
    for (int i = 0; i < lines; ++i) {
        // Drawn for base64 lines too, which ignore it. For text the value is a percentage: 0 to 7
        // leaves the line blank, 8 and 9 give a quoted "From ", 10 an unquoted one, 11 a long line
        // and the rest ordinary text.
        uint32_t kind = r.Below(100);
        if (base64) {
            for (int k = 0; k < 76; ++k)
                body += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[r.Below(64)];
        } else if (kind < 8) {
            // A blank line, as between paragraphs.
        } else if (kind < 10) {
            body += ">From the archive: ";
            AppendWords(body, r, 6);
        } else if (kind < 11) {
            body += "From here on ";  // not after a blank line: plain body text
            AppendWords(body, r, 5);
        } else if (kind < 12) {
            AppendWords(body, r, 60);  // a long unwrapped line
        } else {
            // Only 12 to 99 reach this branch, so the test marks 18 in 100 text lines as quoted
            // replies.
            if (kind < 30) body += "> ";
            AppendWords(body, r, 4 + static_cast<int>(r.Below(10)));
        }
        body += '\n';
    }
}

void AppendMessage(std::string &out, Random &r, uint32_t n) {
    char text[256];
    out += "From user";
    out += std::to_string(r.Below(5000));
    out += "@example.org  ";
    AppendDate(out, r, false);
    out += '\n';
    // The lines that begin with a tab fold the Received header. The text stops after "; " because
    // the date appended next completes that header.
    std::snprintf(text, sizeof text,
                  "Return-Path: <list-bounces+%u@lists.example.org>\n"
                  "Received: from mx%u.example.net (mx%u.example.net [192.0.2.%u])\n"
                  "\tby mail.example.org (Postfix) with ESMTPS id %08X\n"
                  "\tfor <reader@example.org>; ",
                  n, r.Below(9), r.Below(9), r.Below(255), r.Next());
    out += text;
    AppendDate(out, r, true);
    // The message's own number n keeps the IDs distinct even when the random part repeats.
    out += "\nMessage-ID: <" + std::to_string(r.Next()) + "." + std::to_string(n) + "@example.net>\n";
    switch (r.Below(4)) {
        case 0: out += "From: =?utf-8?B?SsO2cmcgTcO8bGxlcg==?= <joerg@example.de>\n"; break;
        case 1: out += "From: \"Ann Example\" <ann@example.com>\n"; break;
        case 2: out += "From: bob@example.net (Bob =?iso-8859-1?Q?B=E4cker?=)\n"; break;
        default: break;  // the separator line's sender is shown
    }
    out += "To: reader@example.org\n";
    // Cases 3 and 4 both fall to the default, so two in five subjects are plain. Case 1 splits its
    // encoded words across a fold, where a decoder has to drop the white space between them; case
    // 2 folds plain text, where it counts.
    switch (r.Below(5)) {
        case 0: out += "Subject: =?iso-8859-1?Q?R=E9union_de_l'=E9quipe?= "; AppendWords(out, r, 3); break;
        case 1: out += "Subject: Re: =?utf-8?B?5pel5pys6Kqe44Gu5Lu25ZCN?=\n =?utf-8?Q?_und_mehr?="; break;
        case 2: out += "Subject: [list] "; AppendWords(out, r, 8); out += "\n\t"; AppendWords(out, r, 6); break;
        default: out += "Subject: "; AppendWords(out, r, 2 + static_cast<int>(r.Below(8))); break;
    }
    out += "\nDate: ";
    AppendDate(out, r, true);
    out += "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n";
    // The body is built apart from the headers because Content-Length comes before it and needs
    // its size.
    std::string body;
    AppendBody(body, r);
    if (r.Below(3) == 0) out += "Content-Length: " + std::to_string(body.size()) + "\n";
    out += "X-Mailer: bench\n\n";
    out += body;
    // This line end follows the body's own and leaves a blank line before the next message's
    // separator. Content-Length does not count it.
    out += '\n';
}

size_t TargetSize() {
    const char *mb = std::getenv("MBOX_BENCH_MB");
    long value = mb != nullptr ? std::atol(mb) : 64;
    // Text that is not a number makes atol return 0, which falls back to 64 as negative values do.
    // The shift turns megabytes into bytes: 8 becomes 8388608.
    return static_cast<size_t>(value > 0 ? value : 64) << 20;
}

// Calls sink with one chunk of the mailbox at a time (a few hundred KB);
// returns the number of messages.
template <typename Sink>
uint32_t GenerateMailbox(size_t size, Sink sink) {
    // The fixed seed makes every call start the same sequence, so the in-memory and file cases
    // list the same messages when the target size is the same.
    Random r(0x6d626f78);
    std::string chunk;
    size_t total = 0;
    uint32_t n = 0;
    while (total < size) {
        chunk.clear();
        while (chunk.size() < (256u << 10)) AppendMessage(chunk, r, n++);
        // Chunks hold whole messages and are never cut to fit, so the mailbox ends at or somewhat
        // above the requested size. Callers must add up the chunk sizes rather than rely on the
        // target.
        total += chunk.size();
        sink(chunk);
    }
    return n;
}

struct Generated {
    std::string mailbox;
    uint32_t messages = 0;
};

const Generated &InMemoryMailbox() {
    // Built on the first call and kept until the process exits, so all in-memory cases share one
    // copy. To judge the file case by peak memory, run it in a process where this was never
    // called.
    static const Generated generated = [] {
        Generated g;
        g.messages = GenerateMailbox(TargetSize(), [&](const std::string &chunk) { g.mailbox += chunk; });
        return g;
    }();
    return generated;
}

// ---- the host ---------------------------------------------------------------

struct MemoryInput {
    // Must stay the first member: the routines receive a HostIO pointer and cast it back to the
    // whole structure.
    HostIO io;
    const std::string *data;
    int64_t position;
};

int32_t MBOX_CALL MemRead(HostIO *io, void *buffer, uint32_t size, uint32_t *count) {
    auto *m = reinterpret_cast<MemoryInput *>(io);
    int64_t left = static_cast<int64_t>(m->data->size()) - m->position;
    // Takes the smaller of what is left and what was asked: with 10 bytes left, a request for 2048
    // copies 10. At or past the end the count is 0 and the call still succeeds.
    uint32_t n = left <= 0 ? 0 : left < size ? static_cast<uint32_t>(left) : size;
    if (n != 0) std::memcpy(buffer, m->data->data() + m->position, n);
    m->position += n;
    *count = n;
    return 0;
}

int32_t MemMove(MemoryInput *m, uint32_t mode, int64_t offset) {
    // Any mode other than end or current counts from the start. In 100 bytes, an offset of -5 from
    // the end gives 95. A target before the start is refused and leaves the position alone, while
    // one past the end is accepted and later reads return nothing.
    int64_t base = mode == MBOX_SEEK_END ? static_cast<int64_t>(m->data->size()) : mode == MBOX_SEEK_CUR ? m->position : 0;
    if (base + offset < 0) return -1;
    m->position = base + offset;
    return 0;
}

int32_t MBOX_CALL MemSeek(HostIO *io, uint32_t mode, int32_t offset) {
    return MemMove(reinterpret_cast<MemoryInput *>(io), mode, offset);
}
int32_t MBOX_CALL MemSeek64(HostIO *io, uint32_t mode, int64_t offset) {
    return MemMove(reinterpret_cast<MemoryInput *>(io), mode, offset);
}
int32_t MBOX_CALL MemTell(HostIO *io, uint32_t *position) {
    *position = static_cast<uint32_t>(reinterpret_cast<MemoryInput *>(io)->position);
    return 0;
}
int32_t MBOX_CALL MemTell64(HostIO *io, int64_t *position) {
    *position = reinterpret_cast<MemoryInput *>(io)->position;
    return 0;
}
int32_t MBOX_CALL Offer64(HostIO *, uint32_t query, void *) { return query == MBOX_IO_QUERY_64BIT ? 0 : -1; }
int32_t MBOX_CALL Refuse64(HostIO *, uint32_t, void *) { return -1; }

struct FileInput {
    HostIO io;
    FILE *file;
};

int32_t MBOX_CALL FileRead(HostIO *io, void *buffer, uint32_t size, uint32_t *count) {
    *count = static_cast<uint32_t>(std::fread(buffer, 1, size, reinterpret_cast<FileInput *>(io)->file));
    return 0;
}
int32_t MBOX_CALL FileSeek64(HostIO *io, uint32_t mode, int64_t offset) {
    int whence = mode == MBOX_SEEK_END ? SEEK_END : mode == MBOX_SEEK_CUR ? SEEK_CUR : SEEK_SET;
    return fseeko(reinterpret_cast<FileInput *>(io)->file, offset, whence) == 0 ? 0 : -1;
}
int32_t MBOX_CALL FileTell64(HostIO *io, int64_t *position) {
    *position = ftello(reinterpret_cast<FileInput *>(io)->file);
    // ftello reports failure as -1, which is turned into the routine's own failure answer.
    return *position < 0 ? -1 : 0;
}

// Output routines: characters are counted, rows answered.
struct Output {
    uint64_t chars = 0;
    uint64_t rows = 0;
    uint32_t rowAnswer = 0;
    bool ended = false;
};

uint32_t MBOX_CALL OnChar(uint32_t, uintptr_t user1, uintptr_t) {
    ++reinterpret_cast<Output *>(user1)->chars;
    return 0;
}
// Only the end of the document sets the flag that stops ListMailbox's loop; every other kind of
// end counts as one row and returns the answer under test.
uint32_t MBOX_CALL OnEnd(uint32_t what, uint32_t, uintptr_t user1, uintptr_t) {
    auto *out = reinterpret_cast<Output *>(user1);
    if (what == MBOX_END_DOCUMENT) {
        out->ended = true;
        return 0;
    }
    ++out->rows;
    return out->rowAnswer;
}

void SetBufferKilobytes(uint32_t kilobytes) {
    uint32_t value[4] = {kilobytes, 0, 0, 0};
    // Zero is passed as an empty value, which selects the default buffer; other sizes go in the
    // first of four words.
    UTSetGlobalOption(MBOX_OPTION_BUFFER_KB, value, kilobytes == 0 ? 0 : sizeof value);
}

struct ListResult {
    uint64_t rows = 0, chars = 0, streamReadCalls = 0;
    uint32_t indexCapacity = 0;
};

// The host's calling order, from VwAllocProc to VwFreeProc.
ListResult ListMailbox(HostIO *io, uint32_t rowAnswer) {
    // The filter holds this object's address as user data, so it must outlive every call up to
    // VwFreeProc.
    Output out;
    out.rowAnswer = rowAnswer;
    ListResult result;
    MBOXProc *proc = VwAllocProc();
    StreamBuffer *handle = nullptr;
    VwLocalUp(io, &handle, proc);
    VwSetSoRtn(MBOX_RTN_CHAR, reinterpret_cast<MBOXRoutine>(&OnChar), proc);
    VwSetSoRtn(MBOX_RTN_END, reinterpret_cast<MBOXRoutine>(&OnEnd), proc);
    VwSetUser(reinterpret_cast<uintptr_t>(&out), 0, proc);
    VwStreamOpen(handle, 0, 0, 0, proc);
    VwStreamSection(handle, proc);
    // The loop has no limit of its own: it ends when OnEnd sees the end of the document during a
    // read.
    while (!out.ended) {
        VwStreamRead(handle, proc);
        ++result.streamReadCalls;
    }
    // Read while proc still exists; after VwFreeProc the pointer must not be used.
    result.indexCapacity = proc->indexCapacity;
    VwStreamClose(handle, proc);
    HostIO *back = nullptr;
    VwLocalDown(handle, &back);
    VwFreeProc(proc);
    result.rows = out.rows;
    result.chars = out.chars;
    return result;
}

void Report(benchmark::State &state, const ListResult &r, size_t bytes, uint32_t messages) {
    // A listing that lost or invented messages measured the wrong thing.
    if (r.rows != messages) state.SkipWithError("the listing does not have one row per generated message");
    // One listing covers the whole mailbox, so the bytes are its size times the iterations. The
    // counters describe the last listing only.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["messages"] = static_cast<double>(r.rows);
    state.counters["streamReadCalls"] = static_cast<double>(r.streamReadCalls);
    state.counters["indexKB"] = static_cast<double>(r.indexCapacity) * sizeof(MessageEntry) / 1024.0;
}

// ---- benchmarks ---------------------------------------------------------------

// Arguments: reader buffer in KB (0: the default 2 KB), 64-bit routines,
// the host's answer to each row.
void BM_ListInMemory(benchmark::State &state) {
    const Generated &generated = InMemoryMailbox();
    const std::string &mailbox = generated.mailbox;
    SetBufferKilobytes(static_cast<uint32_t>(state.range(0)));
    ListResult result;
    for (auto _ : state) {
        // A fresh input per iteration starts at position 0; a reused one would begin where the
        // last listing left it.
        MemoryInput input{};
        input.io.read = &MemRead;
        input.io.seek = &MemSeek;
        input.io.tell = &MemTell;
        // The 64-bit routines are filled in either way; only this answer tells the filter whether
        // it may use them.
        input.io.getInfo = state.range(1) != 0 ? &Offer64 : &Refuse64;
        input.io.seek64 = &MemSeek64;
        input.io.tell64 = &MemTell64;
        input.data = &mailbox;
        result = ListMailbox(&input.io, static_cast<uint32_t>(state.range(2)));
        benchmark::DoNotOptimize(result.chars);
    }
    // The option is global, so it is put back for whichever benchmark runs next.
    SetBufferKilobytes(0);
    Report(state, result, mailbox.size(), generated.messages);
}
BENCHMARK(BM_ListInMemory)
    ->ArgNames({"bufferKB", "io64", "rowAnswer"})
    ->Args({0, 1, 0})
    ->Args({64, 1, 0})
    ->Args({64, 0, 0})
    ->Args({64, 1, 1})
    ->Unit(benchmark::kMillisecond);

// The same mailbox read from a file: the process never holds it whole.
void BM_ListFromFile(benchmark::State &state) {
    // The process ID keeps simultaneous runs from overwriting each other's file.
    std::string path = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
                       "/mboxfilter-bench-" + std::to_string(static_cast<long>(getpid())) + ".mbox";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        state.SkipWithError("cannot write the mailbox file");
        return;
    }
    size_t size = 0;
    uint32_t messages = GenerateMailbox(TargetSize(), [&](const std::string &chunk) {
        std::fwrite(chunk.data(), 1, chunk.size(), f);
        size += chunk.size();
    });
    // Closing flushes stdio's buffer, so the listings below see the complete mailbox. Writing it
    // stays outside the timed loop.
    std::fclose(f);
    SetBufferKilobytes(static_cast<uint32_t>(state.range(0)));
    ListResult result;
    for (auto _ : state) {
        // The 32-bit seek and tell stay null here, as Offer64 always accepts the 64-bit query.
        FileInput input{};
        input.file = std::fopen(path.c_str(), "rb");
        input.io.read = &FileRead;
        input.io.getInfo = &Offer64;
        input.io.seek64 = &FileSeek64;
        input.io.tell64 = &FileTell64;
        result = ListMailbox(&input.io, 0);
        std::fclose(input.file);
    }
    SetBufferKilobytes(0);
    // Must follow the loop, since each iteration opens the file again by name.
    std::remove(path.c_str());
    Report(state, result, size, messages);
}
BENCHMARK(BM_ListFromFile)->ArgNames({"bufferKB"})->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
