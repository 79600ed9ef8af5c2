// The parts of the host's system services that are the same on both
// sides: the HostIO routines that only keep and report positions, and the
// writing of an extracted message through the C library.
#include <csignal>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <atomic>

#include "system/sys.h"

namespace host::sys {

std::string ErrnoText(int error) { return std::strerror(error); }

bool FileExists(const std::string &path) { return KindOf(path) != PathKind::Missing; }

int ColumnsVariable() {
    const char *v = std::getenv("COLUMNS");
    if (v == nullptr || *v == '\0') return 0;
    long n = 0;
    for (const char *p = v; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || n > 100000) return 0;
        n = n * 10 + (*p - '0');
    }
    return n > 0 && n <= 100000 ? static_cast<int>(n) : 0;
}

// ---- temporary files a signal removes ------------------------------------------

// Filled before the flag is raised and read only where the flag is up,
// so that a handler never sees half a path.  A slot is claimed with one
// atomic exchange (lock-free, so a handler may read it), since threads of
// a program using libmboxhost may write files at the same time.
namespace {
constexpr int kTemporarySlots = 8;
constexpr size_t kTemporaryPathMax = 4096;
enum : int { kSlotFree = 0, kSlotFilling = 1, kSlotUsed = 2 };
char g_temporaryPaths[kTemporarySlots][kTemporaryPathMax];
std::atomic<int> g_temporaryUsed[kTemporarySlots];
}  // namespace

int RegisterTemporary(const std::string &path) {
    if (path.size() >= kTemporaryPathMax) return -1;
    for (int i = 0; i < kTemporarySlots; ++i) {
        int expected = kSlotFree;
        if (!g_temporaryUsed[i].compare_exchange_strong(expected, kSlotFilling)) continue;
        std::memcpy(g_temporaryPaths[i], path.c_str(), path.size() + 1);
        g_temporaryUsed[i].store(kSlotUsed);
        return i;
    }
    return -1;
}

void UnregisterTemporary(int slot) {
    if (slot >= 0 && slot < kTemporarySlots) g_temporaryUsed[slot].store(kSlotFree);
}

void detail::ForEachTemporary(void (*remove)(const char *path)) {
    for (int i = 0; i < kTemporarySlots; ++i)
        if (g_temporaryUsed[i].load() == kSlotUsed) remove(g_temporaryPaths[i]);
}

namespace {
std::atomic<void (*)()> g_beforeEnding{nullptr};
}  // namespace

void AlsoBeforeEnding(void (*cleanup)()) { g_beforeEnding.store(cleanup); }

void detail::RunBeforeEnding() {
    if (void (*cleanup)() = g_beforeEnding.load()) cleanup();
}

// ---- the mailbox ------------------------------------------------------------

// -1 is no file descriptor, and INVALID_HANDLE_VALUE on Windows.
InputFile::InputFile() : handle_(-1) {
    std::memset(&io, 0, sizeof io);
    io.read = &Read;
    io.write = &Write;
    io.seek = &Seek;
    io.tell = &Tell;
    io.getInfo = &GetInfo;
    io.seek64 = &Seek64;
    io.tell64 = &Tell64;
}

int32_t MBOX_CALL InputFile::Write(HostIO *io, const void *, uint32_t length, uint32_t *count) {
    auto *self = reinterpret_cast<InputFile *>(io);
    *count = 0;
    if (self->log) self->Log("io write " + std::to_string(length) + " -> refused (the mailbox is read only)");
    return -1;
}

int32_t MBOX_CALL InputFile::Seek(HostIO *io, uint32_t mode, int32_t offset) {
    auto *self = reinterpret_cast<InputFile *>(io);
    bool ok = self->SeekTo(mode, offset);
    if (self->log) self->Log("io seek " + std::to_string(mode) + " " + std::to_string(offset) + (ok ? " -> 0" : " -> error"));
    return ok ? 0 : -1;
}

int32_t MBOX_CALL InputFile::Tell(HostIO *io, uint32_t *position) {
    auto *self = reinterpret_cast<InputFile *>(io);
    bool fits = self->position_ >= 0 && self->position_ <= static_cast<int64_t>(UINT32_MAX);
    *position = static_cast<uint32_t>(self->position_);
    if (self->log) self->Log("io tell -> " + (fits ? std::to_string(*position) : std::string("error (beyond 4 GiB)")));
    return fits ? 0 : -1;
}

namespace {
// Out of line: the filter asks at every seek (a few times a message), and
// the common path (no trace) then needs no stack frame.
__attribute__((noinline)) void LogGetInfo(const std::function<void(const std::string &)> &log, uint32_t query,
                                           int32_t answer) {
    log("io getInfo " + std::to_string(query) + " -> " + std::to_string(answer));
}
}  // namespace

int32_t MBOX_CALL InputFile::GetInfo(HostIO *io, uint32_t query, void *) {
    auto *self = reinterpret_cast<InputFile *>(io);
    int32_t answer = query == MBOX_IO_QUERY_64BIT ? 0 : -1;
    if (self->log) LogGetInfo(self->log, query, answer);
    return answer;
}

int32_t MBOX_CALL InputFile::Seek64(HostIO *io, uint32_t mode, int64_t offset) {
    auto *self = reinterpret_cast<InputFile *>(io);
    bool ok = self->SeekTo(mode, offset);
    if (self->log) self->Log("io seek64 " + std::to_string(mode) + " " + std::to_string(offset) + (ok ? " -> 0" : " -> error"));
    return ok ? 0 : -1;
}

int32_t MBOX_CALL InputFile::Tell64(HostIO *io, int64_t *position) {
    auto *self = reinterpret_cast<InputFile *>(io);
    *position = self->position_;
    if (self->log) self->Log("io tell64 -> " + std::to_string(*position));
    return 0;
}

// ---- output files -----------------------------------------------------------

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Commit(std::string *error) {
    if (writerOpen_) {
        writerOpen_ = false;
        if (writerFailed_) *error = ErrorText();
        return !writerFailed_;
    }
    if (file_ == nullptr) return false;
    if (isStdout_) return CommitStdout(error);
    FILE *f = file_;
    file_ = nullptr;
    bool ok = error_ == 0;
    if (std::fflush(f) != 0 && ok) error_ = WriteErrno(), ok = false;
    if (ok && !isDirect_ && hasModified_ && !SetFileTime(f, modified_)) error_ = WriteErrno(), ok = false;
    if (ok && !isDirect_ && sync_ && !SyncFile(f) && ok) error_ = WriteErrno(), ok = false;
    // A pipe whose reader went away shows on the last flush or the close.
    if (std::fclose(f) != 0 && ok) error_ = WriteErrno(), ok = false;
    if (!ok) closedPipe_ = isDirect_ && WriteHitClosedPipe();
    if (isDirect_) {
        if (!ok) *error = ErrnoText(error_);
        return ok;
    }
    if (ok && !RenameIntoPlace()) ok = false;
    if (!ok) {
        RemoveFile(tempPath_);
        *error = renameError_.empty() ? ErrnoText(error_) : renameError_;
    }
    UnregisterTemporary(slot_);
    slot_ = -1;
    tempPath_.clear();
    return ok;
}

void OutputFile::Discard() {
    writerOpen_ = false;
    if (isStdout_ || isDirect_) {
        // What standard output gathered still goes out, as a flush would.
        if (file_ != nullptr && (!isStdout_ || WritePending())) {
            std::fflush(file_);
            if (isDirect_) std::fclose(file_);
        }
        file_ = nullptr;
        return;
    }
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!tempPath_.empty()) {
        RemoveFile(tempPath_);
        tempPath_.clear();
    }
    UnregisterTemporary(slot_);
    slot_ = -1;
}

bool OutputFile::OpenStdout(std::string *) {
    SetBinaryMode(stdout);
    file_ = stdout;
    isStdout_ = true;
    piece_ = IsPipe(stdout) ? 4 * 1024 : 64 * 1024;
    return true;
}


void OutputFile::OpenWriter(WriteFn write, void *arg) {
    write_ = write;
    writeArg_ = arg;
    writerOpen_ = true;
    writerFailed_ = false;
}

bool OutputFile::WritePending() {
    if (pending_.empty() || error_ != 0) return error_ == 0;
    errno = 0;
    size_t n = std::fwrite(pending_.data(), 1, pending_.size(), file_);
    bool ok = n == pending_.size();
    pending_.clear();
    if (!ok) {
        closedPipe_ = WriteHitClosedPipe();
        error_ = WriteErrno();
    }
    return ok;
}

bool OutputFile::Write(const void *data, size_t length) {
    if (write_ != nullptr) {
        if (!writerOpen_ || writerFailed_) return false;
        if (length != 0 && !write_(writeArg_, data, length)) writerFailed_ = true;
        return !writerFailed_;
    }
    if (file_ == nullptr || error_ != 0) return false;
    if (length == 0) return true;
    if (isStdout_ && length < piece_) {
        if (pending_.size() + length <= piece_) {
            pending_.append(static_cast<const char *>(data), length);
            if (pending_.size() < piece_) return true;
            return WritePending();
        }
        if (!WritePending()) return false;
        pending_.append(static_cast<const char *>(data), length);
        return true;
    }
    if (isStdout_ && !WritePending()) return false;
    errno = 0;
    size_t n = std::fwrite(data, 1, length, file_);
    if (n != length) {
        closedPipe_ = WriteHitClosedPipe();
        error_ = WriteErrno();
        return false;
    }
    return true;
}


bool OutputFile::CommitStdout(std::string *error) {
    if (WritePending() && std::fflush(file_) != 0 && error_ == 0) {
        closedPipe_ = WriteHitClosedPipe();
        error_ = WriteErrno();
    }
    file_ = nullptr;
    if (error_ != 0) *error = ErrnoText(error_);
    return error_ == 0;
}

std::string OutputFile::ErrorText() const {
    if (write_ != nullptr) return "the writer failed";
    return ErrnoText(error_ != 0 ? error_ : EIO);
}

int64_t LocalZoneOffset(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    if (static_cast<int64_t>(t) != seconds) return 0;
    std::tm local{}, utc{};
#ifdef _WIN32
    if (localtime_s(&local, &t) != 0 || gmtime_s(&utc, &t) != 0) return 0;
#else
    if (localtime_r(&t, &local) == nullptr || gmtime_r(&t, &utc) == nullptr) return 0;
#endif
    // The two dates are at most a day apart: across a year's end the
    // later year is the later day.
    int64_t days = local.tm_year != utc.tm_year ? (local.tm_year > utc.tm_year ? 1 : -1)
                                                : int64_t{local.tm_yday} - utc.tm_yday;
    return days * 86400 + (local.tm_hour - utc.tm_hour) * 3600 + (local.tm_min - utc.tm_min) * 60 +
           (local.tm_sec - utc.tm_sec);
}

}  // namespace host::sys
