// The Windows side of the host's system services (the 32-bit product build).
// Paths and console text cross the system boundary as UTF-16.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "sys.h"

namespace sys {

// Puts the sys.h services on top of Win32 calls. Text is UTF-8 up to the system boundary, where
// Wide and Narrow convert it, and failed system calls become messages through SystemErrorText. An
// InputFile is opened once its path proves to be a disk file; Read and SeekTo then work on its
// handle and keep position_ in step. An OutputFile gathers its copy under a temporary name until
// Commit moves it over the target or Discard removes it. The console handler and Interrupted share
// one flag, g_interrupted.
const char *const kFilterLibraryName = "mboxfilter.dll";
const char *const kHostUtilLibraryName = "hostutil.dll";

namespace {

// Converts in two passes: the first call, given no buffer, returns the number of UTF-16 units, and
// the second fills a string of that size. The two bytes of "é", for example, become one unit.
std::wstring Wide(const std::string &utf8) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text must not reach it.
    if (utf8.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
    return w;
}

// The length counts UTF-16 units, not bytes, and w needs no terminator.
std::string Narrow(const wchar_t *w, int length) {
    if (length == 0) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w, length, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, length, &s[0], n, nullptr, nullptr);
    return s;
}

std::string Narrow(const std::wstring &w) { return Narrow(w.data(), static_cast<int>(w.size())); }

std::string SystemErrorText(DWORD code) {
    wchar_t *text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, so LocalFree must release it. IGNORE_INSERTS leaves marks such as %1 alone, as
    // there are no arguments to fill them.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string s;
    if (n > 0 && text != nullptr) {
        s = Narrow(text, static_cast<int>(n));
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    }
    if (text != nullptr) LocalFree(text);
    // A code without a system message still gives some text, such as "system error 12345".
    if (s.empty()) s = "system error " + std::to_string(code);
    return s;
}

bool IsSlash(char c) { return c == '\\' || c == '/'; }

}  // namespace

// Ignores the C arguments, which come in the ANSI code page and can lose characters, and splits
// the UTF-16 command line again. The result is empty, without even the program name, if the split
// fails.
std::vector<std::string> Arguments(int, char **) {
    std::vector<std::string> args;
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) return args;
    for (int i = 0; i < argc; ++i) args.push_back(Narrow(argv[i], static_cast<int>(wcslen(argv[i]))));
    // One block holds the pointer array and its strings, so a single call frees them all.
    LocalFree(argv);
    return args;
}

std::string ExecutableDir() {
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, &buf[0], static_cast<DWORD>(buf.size()));
    // A return equal to the buffer size means the path was cut short, which counts as not found.
    if (n == 0 || n >= buf.size()) return "";
    buf.resize(n);
    return DirName(Narrow(buf));
}

std::string DirName(const std::string &path) {
    size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return ".";
    // A root keeps its slash: "C:\mail" gives "C:\", because "C:" alone means the current
    // directory of that drive.
    if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

std::string JoinPath(const std::string &dir, const std::string &name) {
    if (dir.empty()) return name;
    if (IsSlash(dir.back())) return dir + name;
    return dir + "\\" + name;
}

bool WriteHitClosedPipe() {
    // The C library may report a closed pipe as EINVAL; the system's own
    // code says what happened (Windows answers ERROR_NO_DATA, Wine
    // ERROR_PIPE_NOT_CONNECTED).
    DWORD code = GetLastError();
    return errno == EPIPE || code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED;
}

// ---- libraries ------------------------------------------------------------

Library::~Library() {
    // Pointers obtained from Symbol must not be used after this, since the library may be
    // unloaded.
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

bool Library::Open(const std::string &path, std::string *error) {
    // With a full path the library's own imports (hostutil.dll beside the
    // filter) are looked for in its own folder first.
    std::wstring wide = Wide(path);
    DWORD flags = 0;
    if (path.find_first_of("\\/") != std::string::npos) {
        // The altered search order is defined for a full path only.
        std::wstring full(32768, L'\0');
        DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
        // If the buffer were too small, n would be the size needed, so the path is taken over only
        // when n is below the buffer size.
        if (n > 0 && n < full.size()) wide.assign(full.c_str(), n);
        flags = LOAD_WITH_ALTERED_SEARCH_PATH;
    }
    HMODULE h = LoadLibraryExW(wide.c_str(), nullptr, flags);
    if (h == nullptr) {
        *error = SystemErrorText(GetLastError());
        return false;
    }
    handle_ = h;
    return true;
}

void *Library::Symbol(const char *name) const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

// ---- files ------------------------------------------------------------------

PathKind KindOf(const std::string &path) {
    DWORD attrs = GetFileAttributesW(Wide(path).c_str());
    // Any failure of the query counts as Missing, including a path that may not be examined.
    if (attrs == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Directory;
    if (attrs & FILE_ATTRIBUTE_DEVICE) return PathKind::Other;
    return PathKind::Regular;
}

// Compares identities rather than names, so two spellings of a path, or two hard links to one
// file, match. If either path cannot be opened, the answer is false.
bool SameFile(const std::string &a, const std::string &b) {
    auto identify = [](const std::string &path, BY_HANDLE_FILE_INFORMATION *info) {
        // Access 0 asks for the file's attributes alone, and full sharing avoids conflicts with
        // programs that have it open. Backup semantics are needed to open a directory.
        HANDLE h = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        bool ok = GetFileInformationByHandle(h, info) != 0;
        CloseHandle(h);
        return ok;
    };
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!identify(a, &ia) || !identify(b, &ib)) return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

InputFile::~InputFile() {
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

bool InputFile::Open(const std::string &path, std::string *error) {
    // Checked first because CreateFileW would refuse a directory with a misleading "access
    // denied".
    if (KindOf(path) == PathKind::Directory) {
        *error = ErrnoText(EISDIR);
        return false;
    }
    // Sharing for writing lets the open succeed while another program has the mailbox open to
    // write to it. The sequential flag is a caching hint and does not prevent seeks.
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = SystemErrorText(GetLastError());
        return false;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        *error = "not a regular file";
        return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) {
        *error = SystemErrorText(GetLastError());
        // Closed after the message is made, since CloseHandle may change the last error.
        CloseHandle(h);
        return false;
    }
    // Members change only after all checks have passed, so a failed Open leaves them as they were.
    handle_ = reinterpret_cast<intptr_t>(h);
    size_ = size.QuadPart;
    position_ = 0;
    return true;
}

// On this side readError_ holds a system error code, not an errno value.
std::string InputFile::ReadErrorText() const { return SystemErrorText(static_cast<DWORD>(readError_)); }

// The cast back from io works because io is the first member of InputFile. A short count with
// result 0 means the end of the file; an error gives -1 and a count of 0.
int32_t MBOX_CALL InputFile::Read(HostIO *io, void *buffer, uint32_t size, uint32_t *count) {
    auto *self = reinterpret_cast<InputFile *>(io);
    *count = 0;
    uint32_t done = 0;
    // Repeats until the request is full or the file ends. With 4096 bytes asked for and 1000 left,
    // the first round brings 1000, the second 0, and the count is 1000.
    while (done < size) {
        DWORD n = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(self->handle_), static_cast<char *>(buffer) + done, size - done, &n,
                      nullptr)) {
            // Saved before logging, which could change the thread's last error.
            self->readError_ = static_cast<int>(GetLastError());
            if (self->log) self->Log("io read " + std::to_string(size) + " -> error");
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    self->position_ += done;
    *count = done;
    if (self->log) self->Log("io read " + std::to_string(size) + " -> " + std::to_string(done));
    return 0;
}

bool InputFile::SeekTo(uint32_t mode, int64_t offset) {
    // Any mode other than END or CUR counts from the beginning.
    DWORD method = mode == MBOX_SEEK_END ? FILE_END : mode == MBOX_SEEK_CUR ? FILE_CURRENT : FILE_BEGIN;
    LARGE_INTEGER distance, at;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), distance, &at, method)) return false;
    // Taking the system's answer gives an absolute position for every mode: offset -10 from the
    // end of a 1000-byte file gives 990. A failed seek leaves position_ unchanged.
    position_ = at.QuadPart;
    return true;
}

// ---- output files -----------------------------------------------------------

bool OutputFile::OpenBeside(const std::string &target, std::string *error) {
    target_ = target;
    // A read-only file is not replaced (the rename at the end would fail
    // on it anyway, after the whole copy).
    DWORD attrs = GetFileAttributesW(Wide(target).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) != 0) {
        *error = SystemErrorText(ERROR_ACCESS_DENIED);
        return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For target "a.eml" and process 1234 the names tried are "a.eml.tmp1234", then
        // "a.eml.tmp1234-1", up to "-99".
        std::string candidate = target + ".tmp" + std::to_string(GetCurrentProcessId());
        if (attempt > 0) candidate += "-" + std::to_string(attempt);
        // _O_EXCL makes the existence test and the creation one step, so an existing file is never
        // opened here. Binary mode keeps line ends as written.
        int fd = _wopen(Wide(candidate).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                        _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            *error = ErrnoText(errno);
            return false;
        }
        file_ = _fdopen(fd, "wb");
        if (file_ == nullptr) {
            *error = ErrnoText(errno);
            // The stream would have owned the descriptor; without one it is closed by hand, and
            // before the unlink, since Windows does not delete a file held open this way.
            _close(fd);
            _wunlink(Wide(candidate).c_str());
            return false;
        }
        // Set once the file is ours and open, so Discard cannot remove a file that belongs to
        // someone else.
        tempPath_ = candidate;
        return true;
    }
    *error = "cannot find a free temporary name";
    return false;
}

bool OutputFile::Commit(std::string *error) {
    if (file_ == nullptr) return false;
    if (isStdout_) return CommitStdout(error);
    FILE *f = file_;
    file_ = nullptr;
    // An earlier write error fails the commit, but the file is still closed and removed below.
    bool ok = error_ == 0;
    // Buffered data may first meet a full disk here or in fclose, so both results count; the first
    // error is the one kept.
    if (std::fflush(f) != 0 && ok) error_ = errno, ok = false;
    if (std::fclose(f) != 0 && ok) error_ = errno, ok = false;
    std::string why;
    // The file must be closed by now, or the move would fail. Until it succeeds, an existing
    // target keeps its old content.
    if (ok && !MoveFileExW(Wide(tempPath_).c_str(), Wide(target_).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        why = SystemErrorText(GetLastError());
        ok = false;
    }
    if (!ok) {
        _wunlink(Wide(tempPath_).c_str());
        *error = why.empty() ? ErrnoText(error_) : why;
    }
    // Cleared on both outcomes, so that a later Discard does not unlink this name again.
    tempPath_.clear();
    return ok;
}

void OutputFile::Discard() {
    if (isStdout_) {
        // Bytes meant for standard output cannot be taken back, so what was gathered is sent on.
        // The stream is left open for the rest of the program.
        if (file_ != nullptr && WritePending()) std::fflush(file_);
        file_ = nullptr;
        return;
    }
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!tempPath_.empty()) {
        _wunlink(Wide(tempPath_).c_str());
        tempPath_.clear();
    }
}

// ---- terminal -----------------------------------------------------------------

namespace {

HANDLE ConsoleOf(FILE *stream) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode;
    // GetConsoleMode succeeds only for a console, which tells it apart from NUL, also a character
    // device.
    if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return INVALID_HANDLE_VALUE;
    return h;
}

}  // namespace

bool IsTerminal(FILE *stream) { return ConsoleOf(stream) != INVALID_HANDLE_VALUE; }

bool IsPipe(FILE *stream) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_PIPE;
}

int TerminalColumns(FILE *stream) {
    HANDLE h = ConsoleOf(stream);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (h == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(h, &info)) return 0;
    // Both edges are inclusive: Left 0 and Right 79 make 80 columns. This is the visible window,
    // not the possibly wider screen buffer.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

// In text mode the C library would turn each line feed written into a carriage return and line
// feed.
void SetBinaryMode(FILE *stream) { _setmode(_fileno(stream), _O_BINARY); }

bool WriteText(FILE *stream, const std::string &utf8) {
    if (utf8.empty()) return true;
    HANDLE console = ConsoleOf(stream);
    if (console == INVALID_HANDLE_VALUE) return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
    // WriteConsoleW bypasses the stream's buffer, so text already held there must go out first to
    // keep the order.
    std::fflush(stream);
    std::wstring w = Wide(utf8);
    DWORD written = 0;
    return WriteConsoleW(console, w.data(), static_cast<DWORD>(w.size()), &written, nullptr) != 0;
}

// ---- interruption ---------------------------------------------------------------

namespace {
volatile LONG g_interrupted = 0;

// Windows runs this on a thread of its own, hence the volatile flag and the interlocked exchange.
// The first Ctrl-C finds 0, leaves 1 and is reported as handled; close, logoff and shutdown events
// go on to the next handler.
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    // The second one falls through to the default handler, which ends us.
    if (InterlockedExchange(&g_interrupted, 1) != 0) return FALSE;
    return TRUE;
}
}  // namespace

void InstallInterruptHandler() { SetConsoleCtrlHandler(&OnConsoleControl, TRUE); }

bool Interrupted() { return g_interrupted != 0; }

}  // namespace sys
