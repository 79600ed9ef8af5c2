// The Windows side of the host's system services (the 32-bit product build).
// Paths and console text cross the system boundary as UTF-16.
#include <windows.h>
#include <winternl.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cerrno>
#include <cstring>

#include "system/sys.h"

namespace host::sys {

// Bare file names. Library::Open gives a name without a slash the standard library search, and
// only a name joined to a folder gets the altered one.
const char *const kFilterLibraryName = "mboxfilter.dll";
const char *const kHostUtilLibraryName = "hostutil.dll";
const char *const kHostUtilOwnDir = "";
// GetTempPathW, which TemporaryFolder relies on, looks at this variable before the others it
// knows.
const char *const kTemporaryVariable = "TMP";

namespace {

// Converts in two calls: the first only counts the UTF-16 units, the second fills a string of
// exactly that size. Empty input returns early because the system call treats a length of 0 as an
// error. With flags 0, malformed UTF-8 becomes U+FFFD instead of failing.
std::wstring Wide(const std::string &utf8) {
    if (utf8.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
    return w;
}

// The reverse of Wide, with the same count-then-fill pair of calls. The length is explicit, so no
// terminator is counted or stored. An unpaired surrogate, which Windows permits in file names,
// turns into U+FFFD, and such a name does not convert back to the same file.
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
    // With ALLOCATE_BUFFER the system allocates the text itself and stores its address through the
    // pointer argument, hence the cast of &text and the LocalFree below. IGNORE_INSERTS is needed
    // because no arguments are passed for the %1 places some messages contain.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string s;
    if (n > 0 && text != nullptr) {
        // System messages end in a full stop and a line break, so "Access is denied.\r\n" becomes
        // "Access is denied" and can stand inside a longer message.
        s = Narrow(text, static_cast<int>(n));
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    }
    if (text != nullptr) LocalFree(text);
    // A code without a system message still gives a text: 54321 would read "system error 54321".
    if (s.empty()) s = "system error " + std::to_string(code);
    return s;
}

bool IsSlash(char c) { return c == '\\' || c == '/'; }

// Shared for deletion, so that a console Ctrl-C, which the system handles
// on another thread, can remove the file while it is open.  errno EEXIST
// when creation found one there.
FILE *CreateForWriting(const std::string &path, DWORD disposition, int *errnoOut) {
    *errnoOut = 0;
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // The code is saved and set again so that callers, who see *errnoOut still 0 for other
        // failures, can turn GetLastError into a message.
        DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) *errnoOut = EEXIST;
        SetLastError(code);
        return nullptr;
    }
    // From here on the descriptor owns the handle. Before this succeeds, a failure must use
    // CloseHandle; afterwards _close releases both, and calling CloseHandle as well would close
    // the handle twice.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        *errnoOut = errno;
        CloseHandle(h);
        // Only a file this call created is removed. Under OPEN_EXISTING the file was there before
        // and has to stay.
        if (disposition == CREATE_NEW) DeleteFileW(Wide(path).c_str());
        return nullptr;
    }
    FILE *f = _fdopen(fd, "wb");
    if (f == nullptr) {
        *errnoOut = errno;
        _close(fd);
        if (disposition == CREATE_NEW) DeleteFileW(Wide(path).c_str());
    }
    return f;
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9, alone or before any extension, in
// any case: names of devices in every folder.
bool IsReservedName(const std::string &path) {
    // The colon counts as a separator too, so "C:nul" is judged by "nul".
    size_t slash = path.find_last_of("\\/:");
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // Cuts at the first dot, not the last: "com1.tar.gz" leaves "com1". Spaces are dropped after
    // that, so "aux .txt" ends as "AUX".
    size_t dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    for (char &c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL" || name == "CONIN$" || name == "CONOUT$")
        return true;
    // Exactly four characters with a digit from 1 to 9: "LPT1" matches, "COM0" and "COM10" do not.
    return name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) && name[3] >= '1' &&
           name[3] <= '9';
}

}  // namespace

std::string ResolveLinks(const std::string &path) { return path; }

// Names that denote devices are recognised from their spelling, before anything is opened. Other
// paths are opened with no access rights, which is enough for GetFileType and reads nothing. A
// path that cannot be opened counts as neither device nor pipe.
bool IsDeviceOrFifo(const std::string &path) {
    if (IsReservedName(path) || path.compare(0, 4, "\\\\.\\") == 0) return true;
    // BACKUP_SEMANTICS is what lets CreateFileW open a folder; a folder then gets its type from
    // GetFileType like other paths.
    HANDLE h = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD type = GetFileType(h);
    CloseHandle(h);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

bool MakeDirectory(const std::string &path, std::string *error) {
    if (CreateDirectoryW(Wide(path).c_str(), nullptr)) return true;
    DWORD code = GetLastError();
    // A folder that is already there counts as success, also when another process made it a moment
    // ago. Only the last part of the path is created, so a missing parent ends in the error text.
    if (code == ERROR_ALREADY_EXISTS && KindOf(path) == PathKind::Directory) return true;
    *error = code == ERROR_ALREADY_EXISTS ? "it exists and is not a folder" : SystemErrorText(code);
    return false;
}

bool RemoveFile(const std::string &path) { return DeleteFileW(Wide(path).c_str()) != 0; }

std::string TemporaryFolder() {
    std::wstring dir(MAX_PATH + 2, L'\0');
    DWORD n = GetTempPathW(static_cast<DWORD>(dir.size()), &dir[0]);
    // On success the result is the length without the terminator; when the buffer is too small it
    // is the size needed. A value at or above the buffer's size therefore means that the buffer
    // holds no usable path, and the current folder serves instead.
    if (n == 0 || n >= dir.size()) return ".";
    dir.resize(n);
    // The system gives it with a backslash at its end.
    if (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();
    return Narrow(dir);
}

// Both numbers are those for the calling user, so a disk quota can make them smaller than the
// disk's own. On failure neither output is written.
bool FreeSpace(const std::string &dir, uint64_t *available, uint64_t *total) {
    ULARGE_INTEGER free, size;
    if (!GetDiskFreeSpaceExW(Wide(dir).c_str(), &free, &size, nullptr)) return false;
    *available = free.QuadPart;
    *total = size.QuadPart;
    return true;
}

FILE *CreateTemporary(const std::string &stem, std::string *path, std::string *error) {
    std::string dir = TemporaryFolder();
    // CREATE_NEW makes the test for a free name and the creation one step, so two processes cannot
    // both get the same file. Only a name already taken leads to another try; another error would
    // most likely recur and is reported at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = JoinPath(dir, stem + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                                                          std::to_string(GetTickCount() + attempt));
        int e = 0;
        FILE *f = CreateForWriting(candidate, CREATE_NEW, &e);
        if (f == nullptr && e == EEXIST) continue;
        if (f == nullptr) {
            *error = e != 0 ? ErrnoText(e) : SystemErrorText(GetLastError());
            return nullptr;
        }
        *path = candidate;
        return f;
    }
    *error = "cannot find a free temporary name";
    return nullptr;
}

// The descriptor belongs to the caller, and -1 with errno set means failure. Binary mode keeps
// CRLF pairs and a Ctrl-Z byte as they are in the file.
int OpenReadDescriptor(const std::string &path) { return _wopen(Wide(path).c_str(), _O_RDONLY | _O_BINARY); }

std::string HostName() {
    wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1];
    // In: the buffer's size with the terminator. Out: the length without it, which is what Narrow
    // needs.
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(buf, &n) || n == 0) return "localhost";
    return Narrow(buf, static_cast<int>(n));
}

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

void Now(int64_t *seconds, int64_t *microseconds) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    // 100-nanosecond steps since 1601.
    uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // The steps between 1601 and 1970, 11644473600 seconds times 10000000. If 12345678 steps
    // remain, the result is 1 second and 234567 microseconds; the last digit is cut off, not
    // rounded.
    t -= 116444736000000000ULL;
    *seconds = static_cast<int64_t>(t / 10000000);
    *microseconds = static_cast<int64_t>(t % 10000000 / 10);
}

namespace {

// The names a wildcard argument matches, sorted; none when it matches none
// (the argument then stays as it was, and is reported as a missing file).
std::vector<std::string> Expand(const std::string &pattern) {
    std::vector<std::string> names;
    size_t slash = pattern.find_last_of("\\/:");
    // The folder part keeps its separator, because the search returns bare names: "logs\*.txt"
    // finds "a.txt" and gives back "logs\a.txt".
    std::string dir = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
    if (dir.find_first_of("*?") != std::string::npos) return names;  // only the last part is matched
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(Wide(pattern).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name = Narrow(found.cFileName, static_cast<int>(wcslen(found.cFileName)));
        // In a do-while loop, continue goes on to the condition, so FindNextFileW still advances
        // past the skipped entry.
        if (name == "." || name == "..") continue;
        names.push_back(dir + name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    // The search order depends on the file system. This sort compares UTF-8 bytes, so it is
    // repeatable, but "B" comes before "a".
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Ignores the arguments of main, which are in the process's ANSI code page and may have lost
// characters, and splits the UTF-16 command line again. The program's name stays at index 0. The
// result is empty if the split fails.
std::vector<std::string> Arguments(int, char **) {
    std::vector<std::string> args;
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) return args;
    for (int i = 0; i < argc; ++i) args.push_back(Narrow(argv[i], static_cast<int>(wcslen(argv[i]))));
    // The pointers and the strings are one block, released by this single call.
    LocalFree(argv);
    return args;
}

// Never returns an empty list: an operand without a wildcard, or one that matches nothing, comes
// back as its only element.
std::vector<std::string> ExpandWildcards(const std::string &operand) {
    if (operand.find_first_of("*?") == std::string::npos) return {operand};
    std::vector<std::string> names = Expand(operand);
    if (names.empty()) names.push_back(operand);
    return names;
}

namespace {
bool g_stdinClosed = false;
}

// Has to run before the program opens files of its own. Otherwise a file could be given descriptor
// 1 or 2, and text meant for the console would end up in it.
void PrepareStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        intptr_t h = _get_osfhandle(fd);
        // _get_osfhandle gives -1 for a bad descriptor and -2 for a standard stream with no device
        // attached, as in a program started without a console.
        if (h != -1 && h != -2 && h != 0) continue;
        if (fd == 0) g_stdinClosed = true;
        // The C library gives the lowest free descriptor: this one.
        int got = _open("NUL", _O_RDONLY | _O_BINARY);
        if (got >= 0 && got != fd) _close(got);
    }
    // The process's own handle is asked as well as the C library's descriptor, since either can be
    // lacking. StandardInputClosed answers from the flag afterwards, when descriptor 0 may already
    // lead to NUL.
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) g_stdinClosed = true;
}

bool StandardInputClosed() { return g_stdinClosed; }

// Call it directly after the failed write: another system or library call in between may replace
// the last error. Codes outside the table fall back to errno, and to EIO if that is 0, so the
// result is never 0.
int WriteErrno() {
    // The C library may say EINVAL for any failed WriteFile; the system's
    // code names the cause.
    switch (GetLastError()) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NO_DATA:
        case ERROR_BROKEN_PIPE:
        case ERROR_PIPE_NOT_CONNECTED: return EPIPE;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT: return EACCES;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_WRITE_FAULT:
        case ERROR_CRC:
        case ERROR_IO_DEVICE: return EIO;
        default: break;
    }
    return errno != 0 ? errno : EIO;
}

std::string ExecutableDir() {
    std::wstring buf(32768, L'\0');
    // A path that does not fit is cut off and the buffer's size returned, so only a smaller result
    // is a whole path. On failure the result is empty, and JoinPath then yields the bare name.
    DWORD n = GetModuleFileNameW(nullptr, &buf[0], static_cast<DWORD>(buf.size()));
    if (n == 0 || n >= buf.size()) return "";
    buf.resize(n);
    return DirName(Narrow(buf));
}

// A root keeps its slash, since "C:" without it would mean the current folder of that drive.
// "C:\a\b" gives "C:\a", "C:\a" gives "C:\", "\a" gives "\" and a bare "a" gives ".".
std::string DirName(const std::string &path) {
    size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return ".";
    if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

std::string JoinPath(const std::string &dir, const std::string &name) {
    if (dir.empty()) return name;
    if (IsSlash(dir.back())) return dir + name;
    return dir + "\\" + name;
}

// Like WriteErrno, this reads errno and the last error as the failed write left them, so nothing
// may come between. It is meaningful only after a failure, as a successful write need not clear
// either value.
bool WriteHitClosedPipe() {
    // The C library may report a closed pipe as EINVAL; the system's own
    // code says what happened (Windows answers ERROR_NO_DATA, Wine
    // ERROR_PIPE_NOT_CONNECTED).
    DWORD code = GetLastError();
    return errno == EPIPE || code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED;
}

// ---- libraries ------------------------------------------------------------

Library::~Library() {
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
        // On success n is the length without the terminator. If the call fails or the result does
        // not fit, the path is used as it was given.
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

// Null means either that no library is open or that it exports no such name. The caller must cast
// the address to the exact function type, calling convention included.
void *Library::Symbol(const char *name) const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

// ---- files ------------------------------------------------------------------

PathKind KindOf(const std::string &path) {
    DWORD attrs = GetFileAttributesW(Wide(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Directory;
    if (attrs & FILE_ATTRIBUTE_DEVICE) return PathKind::Other;
    return PathKind::Regular;
}

// Compares the volume's serial number and the file's index instead of the spelling, so relative
// paths, other letter case and hard links to one file are recognised. If either path cannot be
// opened, the answer is false.
bool SameFile(const std::string &a, const std::string &b) {
    auto identify = [](const std::string &path, BY_HANDLE_FILE_INFORMATION *info) {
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

InputFile::~InputFile() { Close(); }

void InputFile::Close() {
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // Marks the object closed, so that a second Close, such as the one from the destructor, finds
    // nothing to release.
    handle_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
}

// Gives the same volume and index pair that SameFile compares, but for the file already open, so a
// later rename of the path does not matter. High part 1 and low part 2 join to 0x100000002.
bool InputFile::Identity(uint64_t *device, uint64_t *file) const {
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return false;
    *device = info.dwVolumeSerialNumber;
    *file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// Compares size and last write time with the values Open stored. It asks the open handle, not the
// path, so another file put under the same name is not noticed here. If the file can no longer be
// queried, it counts as changed.
bool InputFile::Changed() const {
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    LARGE_INTEGER size;
    FILETIME written;
    if (h == INVALID_HANDLE_VALUE || !GetFileSizeEx(h, &size) || !GetFileTime(h, nullptr, nullptr, &written))
        return true;
    int64_t modified = static_cast<int64_t>((static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
    return size.QuadPart != size_ || modified != modified_;
}

bool InputFile::Open(const std::string &path, std::string *error) {
    // Checked first because CreateFileW refuses a folder with "access denied", which would mislead
    // the user.
    if (KindOf(path) == PathKind::Directory) {
        *error = ErrnoText(EISDIR);
        return false;
    }
    // Shared for deletion: a spooled copy of standard input is deleted
    // while open, and goes when it is closed.
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = SystemErrorText(GetLastError());
        return false;
    }
    // Pipes and consoles can be opened by name too, but they have no fixed size and cannot be
    // positioned, and both are needed below and in SeekTo.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        *error = "not a regular file";
        return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) {
        *error = SystemErrorText(GetLastError());
        // Closed only after the message has been made, since CloseHandle may change the last
        // error.
        CloseHandle(h);
        return false;
    }
    FILETIME written;
    if (!GetFileTime(h, nullptr, nullptr, &written)) {
        *error = SystemErrorText(GetLastError());
        CloseHandle(h);
        return false;
    }
    // The members are set only once every query has succeeded, so a failed Open leaves the object
    // as it was.
    handle_ = reinterpret_cast<intptr_t>(h);
    size_ = size.QuadPart;
    modified_ = static_cast<int64_t>((static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
    position_ = 0;
    readError_ = 0;
    return true;
}

std::string InputFile::ReadErrorText() const { return SystemErrorText(static_cast<DWORD>(readError_)); }

// The read callback behind HostIO. It returns 0 on success and -1 on error, and the end of the
// file is a success with a short count: asked for 4096 bytes with 1000 left, it gives 1000, and 0
// the next time. After an error *count is 0 and ReadErrorText has the cause.
int32_t MBOX_CALL InputFile::Read(HostIO *io, void *buffer, uint32_t size, uint32_t *count) {
    auto *self = reinterpret_cast<InputFile *>(io);
    *count = 0;
    uint32_t done = 0;
    // ReadFile may deliver less than was asked for, so the loop goes on until the buffer is full
    // or a read of 0 bytes marks the end. A caller can thus take a short count as the end of the
    // file.
    while (done < size) {
        DWORD n = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(self->handle_), static_cast<char *>(buffer) + done, size - done, &n,
                      nullptr)) {
            self->readError_ = static_cast<int>(GetLastError());
            if (self->log) self->Log("io read " + std::to_string(size) + " -> error");
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    self->position_ += done;
    self->bytesRead += done;
    *count = done;
    // The position has already moved on, so the start of the block is found by subtracting: at
    // 5000 after reading 1000 bytes, the observer is told 4000. It is not called at the end of the
    // file.
    if (self->observer != nullptr && done > 0)
        self->observer->Observe(self->position_ - done, static_cast<const char *>(buffer), done);
    if (self->log) self->Log("io read " + std::to_string(size) + " -> " + std::to_string(done));
    return 0;
}

// Modes other than END and CUR count from the beginning. position_ takes the absolute offset the
// system reports, which makes it right for relative modes too. A target before the start fails and
// leaves position_ alone; one past the end is accepted, and the next Read returns 0 bytes.
bool InputFile::SeekTo(uint32_t mode, int64_t offset) {
    DWORD method = mode == MBOX_SEEK_END ? FILE_END : mode == MBOX_SEEK_CUR ? FILE_CURRENT : FILE_BEGIN;
    LARGE_INTEGER distance, at;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), distance, &at, method)) return false;
    position_ = at.QuadPart;
    return true;
}

// ---- output files -----------------------------------------------------------

bool OutputFile::OpenBeside(const std::string &target, std::string *error) {
    target_ = target;
    // A read-only file is not replaced (the rename at the end would fail
    // on it anyway, after the whole copy).
    // Without replacing there is nothing to check (and each look-up of a
    // missing name costs a scan of the folder under Wine).
    DWORD attrs = replace_ ? GetFileAttributesW(Wide(target).c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) != 0) {
        *error = SystemErrorText(ERROR_ACCESS_DENIED);
        return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The process number keeps parallel runs apart, and the suffix steps over leftovers:
        // "out.tmp1234", then "out.tmp1234-1", "out.tmp1234-2" and so on.
        std::string candidate = target + ".tmp" + std::to_string(GetCurrentProcessId());
        if (attempt > 0) candidate += "-" + std::to_string(attempt);
        int e = 0;
        file_ = CreateForWriting(candidate, CREATE_NEW, &e);
        if (file_ == nullptr && e == EEXIST) continue;
        if (file_ == nullptr) {
            *error = e != 0 ? ErrnoText(e) : SystemErrorText(GetLastError());
            return false;
        }
        tempPath_ = candidate;
        // Registered only after the creation succeeded, so the clean-up on an interrupt never
        // deletes a file that belonged to someone else.
        slot_ = RegisterTemporary(tempPath_);
        return true;
    }
    *error = "cannot find a free temporary name";
    return false;
}

// The caller chooses the temporary name, so there is one attempt and a name already taken is an
// error (EEXIST). It has to be on the target's volume, because RenameIntoPlace does not allow the
// move to become a copy.
bool OutputFile::OpenWithTemporary(const std::string &tempPath, const std::string &target, std::string *error) {
    target_ = target;
    int e = 0;
    file_ = CreateForWriting(tempPath, CREATE_NEW, &e);
    if (file_ == nullptr) {
        *error = e != 0 ? ErrnoText(e) : SystemErrorText(GetLastError());
        return false;
    }
    tempPath_ = tempPath;
    slot_ = RegisterTemporary(tempPath_);
    return true;
}

bool OutputFile::OpenDirect(const std::string &target, std::string *error) {
    int e = 0;
    // OPEN_EXISTING neither creates nor empties the target, and it is written in place. No
    // temporary file exists in this mode, so none is registered.
    file_ = CreateForWriting(target, OPEN_EXISTING, &e);
    if (file_ == nullptr) {
        *error = e != 0 ? ErrnoText(e) : SystemErrorText(GetLastError());
        return false;
    }
    target_ = target;
    isDirect_ = true;
    return true;
}

bool OutputFile::SyncFile(FILE *f) {
    // The data first; MOVEFILE_WRITE_THROUGH then waits for the rename.
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    if (h == INVALID_HANDLE_VALUE) return true;
    if (FlushFileBuffers(h)) return true;
    errno = EIO;
    return false;
}

bool OutputFile::SetFileTime(FILE *f, int64_t seconds) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    if (h == INVALID_HANDLE_VALUE) return true;
    // 100-nanosecond steps since 1601.
    ULARGE_INTEGER t;
    // The inverse of the conversion in Now: 0 seconds becomes 116444736000000000.
    t.QuadPart = static_cast<ULONGLONG>(seconds + 11644473600LL) * 10000000ULL;
    FILETIME ft;
    ft.dwLowDateTime = t.LowPart;
    ft.dwHighDateTime = t.HighPart;
    // The leading :: picks the system's function, as the member of the same name would hide it.
    // The null leaves the creation time alone; access and write time both get the new value.
    if (::SetFileTime(h, nullptr, &ft, &ft)) return true;
    errno = EIO;
    return false;
}

// Does nothing and reports success, leaving the error text untouched.
bool SyncFolder(const std::string &, std::string *) { return true; }

bool OutputFile::RenameIntoPlace() {
    DWORD flags = MOVEFILE_WRITE_THROUGH | (replace_ ? MOVEFILE_REPLACE_EXISTING : 0);
    if (sync_ == false) flags &= ~static_cast<DWORD>(MOVEFILE_WRITE_THROUGH);
    if (MoveFileExW(Wide(tempPath_).c_str(), Wide(target_).c_str(), flags)) return true;
    DWORD code = GetLastError();
    // Without MOVEFILE_REPLACE_EXISTING, a target that appeared during the writing makes the move
    // fail here. It is kept apart as EEXIST so that callers can tell it from a real failure, whose
    // system text goes to renameError_.
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
        error_ = EEXIST;
        return false;
    }
    renameError_ = SystemErrorText(code);
    error_ = EIO;
    return false;
}

// ---- terminal -----------------------------------------------------------------

namespace {

HANDLE ConsoleOf(FILE *stream) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode;
    // GetConsoleMode succeeds only for a console. GetFileType would not do, because it reports NUL
    // and serial ports as character devices as well.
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
    // The visible window, not the wider scroll buffer. Both edges are inclusive, so 0 to 119 is
    // 120 columns. A result of 0 means that the stream is no console.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

// In text mode the C library would write LF as CRLF and take a Ctrl-Z in the input for its end.
void SetBinaryMode(FILE *stream) { _setmode(_fileno(stream), _O_BINARY); }

bool WriteText(FILE *stream, const std::string &utf8) {
    if (utf8.empty()) return true;
    HANDLE console = ConsoleOf(stream);
    if (console == INVALID_HANDLE_VALUE) return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
    // The console call bypasses the FILE's buffer, so earlier text must go out first or it would
    // appear after this one.
    std::fflush(stream);
    std::wstring w = Wide(utf8);
    DWORD written = 0;
    return WriteConsoleW(console, w.data(), static_cast<DWORD>(w.size()), &written, nullptr) != 0;
}

bool WriteBytes(FILE *stream, const char *data, size_t size) {
    if (size == 0) return true;
    // Same order rule as in WriteText: what the FILE still holds belongs before these bytes, which
    // go straight to the handle.
    if (std::fflush(stream) != 0) return false;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (h == INVALID_HANDLE_VALUE) return std::fwrite(data, 1, size, stream) == size;
    while (size > 0) {
        // WriteFile takes a 32-bit count. Pieces of at most 1 GiB keep the size in range, and the
        // loop also continues after a partial write.
        DWORD chunk = size > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        // A write that succeeds with 0 bytes is treated as a failure, otherwise the loop would
        // never end. It leaves no error code, so one is set for WriteErrno to turn into EIO.
        if (!WriteFile(h, data, chunk, &written, nullptr) || written == 0) {
            // WriteErrno reads the system's code; nothing of the C library's.
            if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_WRITE_FAULT);
            errno = 0;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// ---- interruption ---------------------------------------------------------------

namespace {
// Written on the system's handler thread and read by Interrupted on others. It goes from 0 to 1
// and is not reset here.
volatile LONG g_interrupted = 0;

void RemoveTemporary(const char *path) {
    // Open, but shared for deletion: it goes when the process has ended.
    wchar_t wide[4096];
    // The length -1 makes the call include the terminator that DeleteFileW needs. A fixed buffer
    // avoids the heap while other threads are still running.
    if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 4096) > 0) DeleteFileW(wide);
}

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        // The exchange returns the previous value, so exactly one event sees 0. That first Ctrl-C
        // is reported as handled, and the program is left to notice Interrupted and stop in its
        // own way.
        if (InterlockedExchange(&g_interrupted, 1) == 0) return TRUE;
    }
    // The second Ctrl-C, a closed console, a logoff or a shutdown: the
    // default handler ends the program; its temporary files go first.
    detail::ForEachTemporary(&RemoveTemporary);
    detail::RunBeforeEnding();
    return FALSE;
}
}  // namespace

// Handlers are called from the last added to the first, so this one runs before the system's
// default, which ends the process.
void InstallInterruptHandler() { SetConsoleCtrlHandler(&OnConsoleControl, TRUE); }

void RemoveTemporaries() { detail::ForEachTemporary(&RemoveTemporary); }

bool Interrupted() { return g_interrupted != 0; }

// ---- threads ----------------------------------------------------------------

ThreadSlot::ThreadSlot() {
    // There is a limited number of indexes per process. If none is left, usable_ stays false,
    // GetByCall returns null and Set does nothing.
    DWORD index = TlsAlloc();
    usable_ = index != TLS_OUT_OF_INDEXES;
    key_ = usable_ ? index : 0;
#if defined(__i386__)
    // The first 64 indexes are slots of the thread's block (TEB::TlsSlots);
    // TlsGetValue reads them there.
    static_assert(offsetof(TEB, TlsSlots) == 0xE10, "the thread block's TLS slots of 32-bit Windows");
    // Only these first indexes lie at a fixed place in the thread's block. With 4-byte pointers,
    // index 5 is at 0xE10 + 20 = 0xE24. Higher indexes get no offset here.
    if (usable_ && index < TLS_MINIMUM_AVAILABLE) tebOffset_ = offsetof(TEB, TlsSlots) + index * sizeof(void *);
#endif
}

// Frees the index, not what the stored pointers refer to; those objects remain their owner's
// business.
ThreadSlot::~ThreadSlot() {
    if (usable_) TlsFree(static_cast<DWORD>(key_));
}

// A thread that has stored nothing gets null. On success TlsGetValue also clears the thread's last
// error, so fetch an error code before calling this.
void *ThreadSlot::GetByCall() const { return usable_ ? TlsGetValue(static_cast<DWORD>(key_)) : nullptr; }

void ThreadSlot::Set(void *value) {
    if (usable_) TlsSetValue(static_cast<DWORD>(key_), value);
}

}  // namespace host::sys
