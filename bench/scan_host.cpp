// The lean whole-scan host of the benchmarks: lists a mailbox through the
// filter's exported entry points, as the host engine does, with output
// routines that do almost nothing (they count rows and sum the characters),
// so that the time measured is the filter's.  The same source builds
// natively and, for the 32-bit DLL, with mingw-w64 (run under Wine).
//
//   mbox_scanhost [--buffer-kb N] [--io32] [--extract-all] MAILBOX
//
// --buffer-kb sets host option 112 (absent: the filter's 2 KB default);
// --io32 refuses the 64-bit I/O routines; --extract-all then copies every
// message in turn through VwDoSpecial to a writer that only counts, with a
// progress routine that does nothing, and prints a second line for that.  Prints the number of rows, a
// checksum of every character and unit handed out (which must agree between
// builds and between runs before and after a change) and the seconds from
// VwAllocProc to VwFreeProc, which leave out the start of the process (under
// Wine a large and varying part of the wall time).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "mboxfilter/hostutil.h"
#include "mboxfilter/mboxfilter.h"

namespace {

// ---- input: the operating system's own calls, nothing buffered here -------

struct FileInput {
    HostIO io;  // first member: the filter hands back this pointer
#if defined(_WIN32)
    HANDLE handle;
#else
    int fd;
#endif
    bool offer64;
};

FileInput *Self(HostIO *io) { return reinterpret_cast<FileInput *>(io); }

#if defined(_WIN32)
int32_t MBOX_CALL Read(HostIO *io, void *buffer, uint32_t size, uint32_t *count) {
    DWORD n = 0;
    BOOL ok = ReadFile(Self(io)->handle, buffer, size, &n, nullptr);
    *count = n;
    return ok ? 0 : -1;
}
bool Move(FileInput *f, uint32_t mode, int64_t offset, int64_t *position) {
    LARGE_INTEGER to, now;
    to.QuadPart = offset;
    DWORD how = mode == MBOX_SEEK_END ? FILE_END : mode == MBOX_SEEK_CUR ? FILE_CURRENT : FILE_BEGIN;
    if (!SetFilePointerEx(f->handle, to, &now, how)) return false;
    if (position != nullptr) *position = now.QuadPart;
    return true;
}
#else
int32_t MBOX_CALL Read(HostIO *io, void *buffer, uint32_t size, uint32_t *count) {
    ssize_t n = read(Self(io)->fd, buffer, size);
    *count = n > 0 ? static_cast<uint32_t>(n) : 0;
    return n < 0 ? -1 : 0;
}
bool Move(FileInput *f, uint32_t mode, int64_t offset, int64_t *position) {
    int whence = mode == MBOX_SEEK_END ? SEEK_END : mode == MBOX_SEEK_CUR ? SEEK_CUR : SEEK_SET;
    off_t now = lseek(f->fd, static_cast<off_t>(offset), whence);
    if (now < 0) return false;
    if (position != nullptr) *position = now;
    return true;
}
#endif

int32_t MBOX_CALL Seek(HostIO *io, uint32_t mode, int32_t offset) { return Move(Self(io), mode, offset, nullptr) ? 0 : -1; }
int32_t MBOX_CALL Tell(HostIO *io, uint32_t *position) {
    int64_t now = 0;
    if (!Move(Self(io), MBOX_SEEK_CUR, 0, &now)) return -1;
    *position = static_cast<uint32_t>(now);
    return 0;
}
int32_t MBOX_CALL Seek64(HostIO *io, uint32_t mode, int64_t offset) { return Move(Self(io), mode, offset, nullptr) ? 0 : -1; }
int32_t MBOX_CALL Tell64(HostIO *io, int64_t *position) { return Move(Self(io), MBOX_SEEK_CUR, 0, position) ? 0 : -1; }
int32_t MBOX_CALL GetInfo(HostIO *io, uint32_t query, void *) {
    return query == MBOX_IO_QUERY_64BIT && Self(io)->offer64 ? 0 : -1;
}

// ---- output routines --------------------------------------------------------

struct Output {
    uint64_t rows = 0;
    uint64_t chars = 0;
    // 32 bits in both builds: the same work per character in each (a 64-bit
    // multiply-add is three multiplies and a carry chain in 32-bit code);
    // it is the low half of the 64-bit sum of before.
    uint32_t sum = 0;
    bool ended = false;
};

Output *Out(uintptr_t user1) { return reinterpret_cast<Output *>(user1); }

uint32_t MBOX_CALL OnChar(uint32_t ch, uintptr_t user1, uintptr_t) {
    Output *o = Out(user1);
    ++o->chars;
    o->sum = o->sum * 31u + ch;
    return 0;
}
uint32_t MBOX_CALL OnUnits(const uint16_t *units, uint32_t count, uint32_t charSet, uintptr_t user1, uintptr_t) {
    Output *o = Out(user1);
    o->chars += count;
    for (uint32_t i = 0; i < count; ++i) o->sum = o->sum * 31u + units[i];
    o->sum += charSet;
    return 0;
}
uint32_t MBOX_CALL OnEnd(uint32_t what, uint32_t, uintptr_t user1, uintptr_t) {
    Output *o = Out(user1);
    if (what == MBOX_END_DOCUMENT) o->ended = true;
    else ++o->rows;
    return 0;
}

// ---- the extraction writer ---------------------------------------------------

// What a host's writer does that the figures count: it counts what it
// receives and checks it, no more (a real one's copy to its file is its
// own).
struct Writer {
    HostIO io;  // first member
    uint64_t bytes = 0;
    // Of each write's first and last byte: cheap, yet shows misplaced
    // pieces.  32 bits in both builds, as the character checksum: the same
    // work per write in each (a 64-bit multiply-add was half the 32-bit
    // writer's instructions); it is the low half of the 64-bit sum of before.
    uint32_t sum = 0;
    // Not beside `bytes`: GCC adds the two counters as one vector there,
    // and in 32-bit code it builds the vector's 1 from two 32-bit stores
    // read back as one 64-bit load, a failed store forwarding on every
    // write (three quarters of the 32-bit writer's time).
    uint64_t writes = 0;
};

int32_t MBOX_CALL Write(HostIO *io, const void *data, uint32_t length, uint32_t *count) {
    auto *w = reinterpret_cast<Writer *>(io);
    const auto *bytes = static_cast<const uint8_t *>(data);
    w->bytes += length;
    ++w->writes;
    if (length != 0) w->sum = w->sum * 31u + bytes[0] * 7u + bytes[length - 1];
    *count = length;
    return 0;
}

uint32_t MBOX_CALL OnProgress(uintptr_t, uint32_t) { return 0; }

int Usage() {
    std::fprintf(stderr, "usage: mbox_scanhost [--buffer-kb N] [--io32] [--extract-all] MAILBOX\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    uint32_t bufferKb = 0;
    bool offer64 = true;
    bool extractAll = false;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--buffer-kb") == 0 && i + 1 < argc) {
            bufferKb = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (std::strcmp(argv[i], "--io32") == 0) {
            offer64 = false;
        } else if (std::strcmp(argv[i], "--extract-all") == 0) {
            extractAll = true;
        } else if (path == nullptr && argv[i][0] != '-') {
            path = argv[i];
        } else {
            return Usage();
        }
    }
    if (path == nullptr) return Usage();

    FileInput input{};
#if defined(_WIN32)
    input.handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                               nullptr);
    if (input.handle == INVALID_HANDLE_VALUE) {
#else
    input.fd = open(path, O_RDONLY);
    if (input.fd < 0) {
#endif
        std::fprintf(stderr, "mbox_scanhost: cannot open %s\n", path);
        return 1;
    }
    input.offer64 = offer64;
    input.io.read = &Read;
    input.io.seek = &Seek;
    input.io.tell = &Tell;
    input.io.getInfo = &GetInfo;
    input.io.seek64 = &Seek64;
    input.io.tell64 = &Tell64;

    if (bufferKb != 0) {
        uint32_t value[4] = {bufferKb, 0, 0, 0};
        UTSetGlobalOption(MBOX_OPTION_BUFFER_KB, value, sizeof value);
    }

    const auto started = std::chrono::steady_clock::now();
    Output out;
    MBOXProc *proc = VwAllocProc();
    StreamBuffer *handle = nullptr;
    VwLocalUp(&input.io, &handle, proc);
    if (proc == nullptr || handle == nullptr) {
        std::fprintf(stderr, "mbox_scanhost: the filter could not start\n");
        return 1;
    }
    VwSetSoRtn(MBOX_RTN_CHAR, reinterpret_cast<MBOXRoutine>(&OnChar), proc);
    VwSetSoRtn(MBOX_RTN_UNITS, reinterpret_cast<MBOXRoutine>(&OnUnits), proc);
    VwSetSoRtn(MBOX_RTN_END, reinterpret_cast<MBOXRoutine>(&OnEnd), proc);
    VwSetUser(reinterpret_cast<uintptr_t>(&out), 0, proc);
    VwStreamOpen(handle, 0, 0, 0, proc);
    if (VwStreamSection(handle, proc) != 0) {
        std::fprintf(stderr, "mbox_scanhost: the section could not be set up\n");
        return 1;
    }
    // A filter that stops making progress must not hang the benchmark.
    uint64_t calls = 0;
    while (!out.ended && calls++ < (1ull << 32)) VwStreamRead(handle, proc);
    const auto scanned = std::chrono::steady_clock::now();

    Writer writer{};
    writer.io.write = &Write;
    uint64_t failures = 0;
    if (extractAll) {
        for (uint64_t n = 0; n < out.rows; ++n) {
            SpecialRequest request;
            std::memset(&request, 0, sizeof request);
            request.writer = &writer.io;
            request.messageNumber = static_cast<uint32_t>(n);
            uint16_t status = 0;
            if (VwDoSpecial(handle, &request, &OnProgress, 0, &status, 0, proc) != 0) ++failures;
        }
    }
    const auto extracted = std::chrono::steady_clock::now();
    VwStreamClose(handle, proc);
    HostIO *back = nullptr;
    VwLocalDown(handle, &back);
    VwFreeProc(proc);
    const auto finished = std::chrono::steady_clock::now();
    // The scan's time takes in setting up and closing, not the extraction.
    const double seconds = std::chrono::duration<double>((scanned - started) + (finished - extracted)).count();
    std::printf("rows %llu chars %llu checksum %08lx seconds %.4f\n", static_cast<unsigned long long>(out.rows),
                static_cast<unsigned long long>(out.chars), static_cast<unsigned long>(out.sum), seconds);
    if (extractAll) {
        std::printf("extracted %llu bytes in %llu writes, checksum %08lx, %llu failed, seconds %.4f\n",
                    static_cast<unsigned long long>(writer.bytes), static_cast<unsigned long long>(writer.writes),
                    static_cast<unsigned long>(writer.sum), static_cast<unsigned long long>(failures),
                    std::chrono::duration<double>(extracted - scanned).count());
    }
    return out.ended && failures == 0 ? 0 : 1;
}
