// The POSIX side of the host's system services (the native Linux build).
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "system/sys.h"

namespace host::sys {

// Gives the host its files, libraries, terminal, signals and thread values through POSIX calls.
// Input is opened and checked once, then read and moved through a shared position. Output goes
// either straight to an existing target or to a temporary file, which a commit flushes and renames
// into place. While a temporary file has a slot from RegisterTemporary, a fatal signal or a second
// interrupt removes it before the program ends. PrepareStandardStreams belongs before other files
// are opened, and InstallInterruptHandler before Interrupted can report anything.
const char *const kFilterLibraryName = "libmboxfilter.so";
const char *const kHostUtilLibraryName = "libhostutil.so";
const char *const kHostUtilOwnDir = "mboxfilter";

const char *const kTemporaryVariable = "TMPDIR";

std::vector<std::string> Arguments(int argc, char **argv) { return std::vector<std::string>(argv, argv + argc); }

// The shell has already expanded patterns here, so the operand is passed on as it stands, even if
// it holds a star.
std::vector<std::string> ExpandWildcards(const std::string &operand) { return {operand}; }

namespace {
bool g_stdinClosed = false;
}

void PrepareStandardStreams() {
    // Going upwards matters: with the lower descriptors already filled, the lowest free one is fd
    // itself.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 0) g_stdinClosed = true;
        // open() takes the lowest free descriptor: this one.
        int got = open("/dev/null", O_RDONLY);
        if (got >= 0 && got != fd) close(got);
    }
    // With the signal ignored, a write to a pipe without a reader fails with EPIPE, which
    // WriteHitClosedPipe looks for; otherwise the process would be killed.
    signal(SIGPIPE, SIG_IGN);
}

bool StandardInputClosed() { return g_stdinClosed; }

// A short fwrite may leave errno at 0. EIO takes its place, because an error_ of 0 means that
// nothing failed.
int WriteErrno() { return errno != 0 ? errno : EIO; }

std::string ExecutableDir() {
    std::vector<char> buf(PATH_MAX + 1);
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "";
    return DirName(std::string(buf.data(), static_cast<size_t>(n)));
}

// "/usr/lib/x" gives "/usr/lib", "/x" gives "/", and a bare "x" gives ".", so the result can
// always be opened or joined.
std::string DirName(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Does not notice an absolute name: "a" and "/b" give "a//b". ResolveLinks therefore tests for a
// leading slash before it calls this.
std::string JoinPath(const std::string &dir, const std::string &name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// Reads errno as the failed write left it, so call it before anything that may change errno.
bool WriteHitClosedPipe() { return errno == EPIPE; }

// ---- libraries ------------------------------------------------------------

Library::~Library() {
    if (handle_ != nullptr) dlclose(handle_);
}

bool Library::Open(const std::string &path, std::string *error) {
    // A path without a slash would send dlopen to the system search path.
    std::string p = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes an unresolved function fail here, with a message, rather than at its first
    // call. RTLD_LOCAL keeps the library's symbols from resolving those of libraries loaded later.
    handle_ = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char *text = dlerror();
        *error = text != nullptr ? text : "cannot be loaded";
        return false;
    }
    return true;
}

void *Library::Symbol(const char *name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }

// ---- files ------------------------------------------------------------------

PathKind KindOf(const std::string &path) {
    struct stat st;
    // stat follows links, so a link to a file is Regular and a dangling link is Missing. Any other
    // failure, such as a folder that may not be searched, also counts as Missing.
    if (stat(path.c_str(), &st) != 0) return PathKind::Missing;
    if (S_ISREG(st.st_mode)) return PathKind::Regular;
    if (S_ISDIR(st.st_mode)) return PathKind::Directory;
    return PathKind::Other;
}

// Follows links by hand so that the final name comes back even when nothing exists there yet. Only
// the last component is followed; links among the parent folders stay in the path.
std::string ResolveLinks(const std::string &path) {
    std::string at = path;
    // As the system does: a chain longer than 40 links is a loop.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::vector<char> buf(PATH_MAX + 1);
        ssize_t n = readlink(at.c_str(), buf.data(), buf.size() - 1);
        if (n <= 0) return at;
        std::string next(buf.data(), static_cast<size_t>(n));
        // A relative link counts from the folder that holds it: "a/b" pointing to "c" leads to
        // "a/c".
        at = next[0] == '/' ? next : JoinPath(DirName(at), next);
    }
    return at;
}

bool IsDeviceOrFifo(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

bool MakeDirectory(const std::string &path, std::string *error) {
    if (mkdir(path.c_str(), 0777) == 0) return true;
    // Saved at once, because the stat inside KindOf may overwrite errno.
    int e = errno;
    // A folder that is already there is a success. Parents are not created: a missing one fails
    // with ENOENT.
    if (e == EEXIST && KindOf(path) == PathKind::Directory) return true;
    *error = e == EEXIST ? "it exists and is not a folder" : ErrnoText(e);
    return false;
}

bool RemoveFile(const std::string &path) { return unlink(path.c_str()) == 0; }

std::string TemporaryFolder() {
    const char *dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// Both figures are in bytes. f_bavail leaves out blocks reserved for the superuser; 1000 such
// blocks of 4096 bytes give 4096000. The cast comes first so that the product is computed in 64
// bits.
bool FreeSpace(const std::string &dir, uint64_t *available, uint64_t *total) {
    struct statvfs st;
    if (statvfs(dir.c_str(), &st) != 0) return false;
    *available = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    *total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    return true;
}

// Creates and opens the file in one step, so no other process can take the name in between. The
// caller owns the stream and the file: it is not entered among the temporaries that a signal
// removes.
FILE *CreateTemporary(const std::string &stem, std::string *path, std::string *error) {
    std::string base = JoinPath(TemporaryFolder(), stem + "-XXXXXX");
    // mkostemp writes the chosen name over the X's, so it needs a writable, zero-terminated copy.
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = ErrnoText(errno);
        return nullptr;
    }
    FILE *f = fdopen(fd, "w+b");
    if (f == nullptr) {
        *error = ErrnoText(errno);
        close(fd);
        unlink(name.data());
        return nullptr;
    }
    *path = name.data();
    return f;
}

int OpenReadDescriptor(const std::string &path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

std::string HostName() {
    // Zero-filled and offered one byte short, so the name is terminated even if gethostname cuts
    // it.
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "localhost";
    return buf;
}

int ProcessId() { return static_cast<int>(getpid()); }

void Now(int64_t *seconds, int64_t *microseconds) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    *seconds = ts.tv_sec;
    *microseconds = ts.tv_nsec / 1000;
}

// Compares device and inode after following links, so two hard links to one file are the same. If
// either path cannot be examined the answer is false.
bool SameFile(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

InputFile::~InputFile() { Close(); }

void InputFile::Close() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
    // Makes a second Close, such as the destructor's, do nothing.
    handle_ = -1;
}

namespace {
// Nanoseconds in one number, so that two changes within the same second still differ: 2 s and 5 ns
// become 2000000005.
int64_t ModifiedOf(const struct stat &st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}
}  // namespace

// Asks the open descriptor, not the path, so the answer holds even if the file has since been
// renamed or replaced.
bool InputFile::Identity(uint64_t *device, uint64_t *file) const {
    struct stat st;
    if (handle_ < 0 || fstat(static_cast<int>(handle_), &st) != 0) return false;
    *device = static_cast<uint64_t>(st.st_dev);
    *file = static_cast<uint64_t>(st.st_ino);
    return true;
}

// Compares size and modification time with those noted by Open. A file that can no longer be
// examined counts as changed.
bool InputFile::Changed() const {
    struct stat st;
    if (handle_ < 0 || fstat(static_cast<int>(handle_), &st) != 0) return true;
    return st.st_size != size_ || ModifiedOf(st) != modified_;
}

bool InputFile::Open(const std::string &path, std::string *error) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer to come
    // along, and the check below would never be reached.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = ErrnoText(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *error = ErrnoText(errno);
        close(fd);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *error = ErrnoText(EISDIR);
        close(fd);
        return false;
    }
    // The filter measures the input by seeking to its end: pipes and
    // devices cannot be read that way.
    if (!S_ISREG(st.st_mode)) {
        *error = "not a regular file";
        close(fd);
        return false;
    }
    // O_NONBLOCK was only needed for the open, so it is taken off again before any reading.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *error = ErrnoText(errno);
        close(fd);
        return false;
    }
    // The members are set only after every check has passed, so a failed Open leaves them as they
    // were.
    handle_ = fd;
    size_ = st.st_size;
    modified_ = ModifiedOf(st);
    position_ = 0;
    readError_ = 0;
    return true;
}

std::string InputFile::ReadErrorText() const { return ErrnoText(readError_); }

// Reads on until the buffer is full or the file ends, so a short count with result 0 means the end
// of the file. A read interrupted by a signal is tried again.
int32_t MBOX_CALL InputFile::Read(HostIO *io, void *buffer, uint32_t size, uint32_t *count) {
    auto *self = reinterpret_cast<InputFile *>(io);
    *count = 0;
    uint32_t done = 0;
    while (done < size) {
        ssize_t n = read(static_cast<int>(self->handle_), static_cast<char *>(buffer) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            self->readError_ = errno;
            if (self->log) self->Log("io read " + std::to_string(size) + " -> error " + ErrnoText(errno));
            return -1;
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    self->position_ += done;
    self->bytesRead += done;
    *count = done;
    // position_ has already moved on, so the observer gets the start of the block: after 50 bytes
    // read at 100, position_ is 150 and it is told 100.
    if (self->observer != nullptr && done > 0)
        self->observer->Observe(self->position_ - done, static_cast<const char *>(buffer), done);
    if (self->log) self->Log("io read " + std::to_string(size) + " -> " + std::to_string(done));
    return 0;
}

// Serves both Seek and Seek64. A mode other than END or CUR counts from the start, and position_
// changes only when lseek succeeds.
bool InputFile::SeekTo(uint32_t mode, int64_t offset) {
    int whence = mode == MBOX_SEEK_END ? SEEK_END : mode == MBOX_SEEK_CUR ? SEEK_CUR : SEEK_SET;
    off_t at = lseek(static_cast<int>(handle_), static_cast<off_t>(offset), whence);
    if (at < 0) return false;
    position_ = at;
    return true;
}

// ---- output files -----------------------------------------------------------

bool OutputFile::OpenBeside(const std::string &target, std::string *error) {
    target_ = target;
    // The rename at the end would replace a file that may not be written
    // to; refuse it, as writing into it would be refused.
    if (replace_ && access(target.c_str(), F_OK) == 0 && access(target.c_str(), W_OK) != 0) {
        *error = ErrnoText(errno);
        return false;
    }
    // Tries "out.tmp123", then "out.tmp123-1" up to "-99" for process 123. O_EXCL refuses a name
    // already in use, so no existing file is overwritten. Staying beside the target keeps the
    // final rename within one folder.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = target + ".tmp" + std::to_string(getpid());
        if (attempt > 0) candidate += "-" + std::to_string(attempt);
        int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            *error = ErrnoText(errno);
            return false;
        }
        file_ = fdopen(fd, "wb");
        if (file_ == nullptr) {
            *error = ErrnoText(errno);
            close(fd);
            unlink(candidate.c_str());
            return false;
        }
        tempPath_ = candidate;
        // The slot may be -1 when all are taken or the path is too long. Output still works, but a
        // signal then leaves the file behind.
        slot_ = RegisterTemporary(tempPath_);
        return true;
    }
    *error = "cannot find a free temporary name";
    return false;
}

// As OpenBeside, but the caller picks the temporary name, so an existing one is an error and not a
// reason to try another.
bool OutputFile::OpenWithTemporary(const std::string &tempPath, const std::string &target, std::string *error) {
    target_ = target;
    int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = ErrnoText(errno);
        return false;
    }
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        *error = ErrnoText(errno);
        close(fd);
        unlink(tempPath.c_str());
        return false;
    }
    tempPath_ = tempPath;
    slot_ = RegisterTemporary(tempPath_);
    return true;
}

// Writes into the target itself, which must exist, as there is no O_CREAT. With isDirect_ set,
// Commit does no rename and Discard removes nothing.
bool OutputFile::OpenDirect(const std::string &target, std::string *error) {
    // A FIFO waits here for its reader, as any writer of one does.
    int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = ErrnoText(errno);
        return false;
    }
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        *error = ErrnoText(errno);
        close(fd);
        return false;
    }
    target_ = target;
    isDirect_ = true;
    return true;
}

// EINVAL means that this kind of file cannot be synced, which is not counted as a failed write.
bool OutputFile::SyncFile(FILE *f) { return fsync(fileno(f)) == 0 || errno == EINVAL; }

// Sets access and modification time alike. Commit flushes before calling it, since a later write
// would move the time again.
bool OutputFile::SetFileTime(FILE *f, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return futimens(fileno(f), times) == 0;
}

// Syncing a folder makes the names in it last, such as one just renamed; syncing the file alone
// covers only its contents.
bool SyncFolder(const std::string &path, std::string *error) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = ErrnoText(errno);
        return false;
    }
    // Some file systems cannot sync a folder (EINVAL): their renames are
    // as safe as they get.
    bool ok = fsync(fd) == 0 || errno == EINVAL;
    if (!ok) *error = ErrnoText(errno);
    close(fd);
    return ok;
}

// On failure only error_ is set; the temporary file stays for Commit to remove.
bool OutputFile::RenameIntoPlace() {
    if (replace_) {
        if (rename(tempPath_.c_str(), target_.c_str()) == 0) return true;
        error_ = errno;
        return false;
    }
    // A hard link never replaces what is there; where the file system has
    // none, the check and the rename leave a small window.
    if (link(tempPath_.c_str(), target_.c_str()) == 0) {
        unlink(tempPath_.c_str());
        return true;
    }
    if (errno == EEXIST) {
        error_ = EEXIST;
        return false;
    }
    struct stat st;
    // lstat, not stat, so that a dangling link also counts as something already there.
    if (lstat(target_.c_str(), &st) == 0) {
        error_ = EEXIST;
        return false;
    }
    if (rename(tempPath_.c_str(), target_.c_str()) == 0) return true;
    error_ = errno;
    return false;
}

// ---- terminal -----------------------------------------------------------------

bool IsTerminal(FILE *stream) { return isatty(fileno(stream)) != 0; }

bool IsPipe(FILE *stream) {
    struct stat st;
    return fstat(fileno(stream), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Returns 0 when the stream is no terminal or its width is unknown.
int TerminalColumns(FILE *stream) {
    struct winsize ws;
    if (ioctl(fileno(stream), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 0;
}

// POSIX streams make no difference between text and binary.
void SetBinaryMode(FILE *) {}

bool WriteText(FILE *stream, const std::string &utf8) {
    return utf8.empty() || std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
}

bool WriteBytes(FILE *stream, const char *data, size_t size) {
    return size == 0 || std::fwrite(data, 1, size, stream) == size;
}

// ---- interruption ---------------------------------------------------------------

namespace {
// This type can be written in a handler and read outside it without being seen half changed.
volatile sig_atomic_t g_interrupted = 0;

extern "C" void RemoveTemporary(const char *path) { unlink(path); }

// Removes the temporary files, then ends the program by the same signal,
// so that its parent sees how it ended.
extern "C" void OnFatalSignal(int sig) {
    detail::ForEachTemporary(&RemoveTemporary);
    detail::RunBeforeEnding();
    // The signal is blocked while its own handler runs, so the raise takes effect on return, and
    // by then the default action is back.
    signal(sig, SIG_DFL);
    raise(sig);
}

// The first signal only sets the flag, which leaves the program to stop in its own time; a second
// one ends it at once.
extern "C" void OnInterruptSignal(int sig) {
    if (g_interrupted) {
        OnFatalSignal(sig);
        return;
    }
    g_interrupted = 1;
}

void Catch(int sig, void (*handler)(int), bool unlessIgnored) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0) return;
    // What the caller chose to ignore (nohup, a test) stays ignored.
    if (unlessIgnored && old.sa_handler == SIG_IGN) return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // Blocked reads and writes carry on; the copy stops at the next line.
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}
}  // namespace

void InstallInterruptHandler() {
    // These two are caught even if the caller ignored them; a hangup and the signals below respect
    // that choice.
    Catch(SIGINT, &OnInterruptSignal, false);
    Catch(SIGTERM, &OnInterruptSignal, false);
    Catch(SIGHUP, &OnInterruptSignal, true);
    for (int sig : {SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF})
        Catch(sig, &OnFatalSignal, true);
}

void RemoveTemporaries() { detail::ForEachTemporary(&RemoveTemporary); }

bool Interrupted() { return g_interrupted != 0; }

// ---- threads ----------------------------------------------------------------

ThreadSlot::ThreadSlot() {
    pthread_key_t key;
    usable_ = pthread_key_create(&key, nullptr) == 0;
    key_ = usable_ ? static_cast<uintptr_t>(key) : 0;
}

ThreadSlot::~ThreadSlot() {
    if (usable_) pthread_key_delete(static_cast<pthread_key_t>(key_));
}

// Null means either that this thread has set nothing or that no key could be had; in the latter
// case Set does nothing.
void *ThreadSlot::GetByCall() const { return usable_ ? pthread_getspecific(static_cast<pthread_key_t>(key_)) : nullptr; }

void ThreadSlot::Set(void *value) {
    if (usable_) pthread_setspecific(static_cast<pthread_key_t>(key_), value);
}

}  // namespace host::sys
