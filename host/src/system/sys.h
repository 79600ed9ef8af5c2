// The operating-system services mboxhost needs, behind one small interface
// with a POSIX and a Windows side: program arguments and location, loading
// libraries, the mailbox as a HostIO record, output files that only appear
// once complete, the terminal, and Ctrl-C.
//
// Every path and text here is UTF-8; the Windows side converts to UTF-16 at
// the system boundary, so file names in any script work there too.
#ifndef MBOXHOST_SYS_H
#define MBOXHOST_SYS_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mboxfilter/mboxfilter.h"

namespace host::sys {

// ---- program ------------------------------------------------------------

// The arguments as given (UTF-8 on both sides; nothing expanded).
std::vector<std::string> Arguments(int argc, char **argv);
// Windows: an operand that holds * or ? and names files gives their names,
// sorted, as a Unix shell would have done (only the last part of the path
// is matched); the operand alone when it names none.  POSIX: the operand.
// Only operands are expanded, never the value of an option.
std::vector<std::string> ExpandWildcards(const std::string &operand);
// Called first: standard input, output or error that the caller closed
// ('0<&-') is opened on the null device, so that no file this program
// opens takes its descriptor (output and error read-only: writing to them
// still fails); and a pipe whose reader has gone fails the write (EPIPE)
// instead of ending the program by SIGPIPE, so that it ends quietly with
// status 1 on both sides.
void PrepareStandardStreams();
// Standard input was closed when the program started.
bool StandardInputClosed();
// Directory of the running executable, or "" when it cannot be found.
std::string ExecutableDir();
std::string DirName(const std::string &path);
std::string JoinPath(const std::string &dir, const std::string &name);
extern const char *const kFilterLibraryName;    // libmboxfilter.so / mboxfilter.dll
extern const char *const kHostUtilLibraryName;  // libhostutil.so / hostutil.dll
// The folder beside the filter where the installed filter finds the host
// utility library first: "mboxfilter" (lib/mboxfilter/), "" on Windows.
extern const char *const kHostUtilOwnDir;

// ---- libraries ------------------------------------------------------------

class Library {
public:
    Library() = default;
    ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    bool Open(const std::string &path, std::string *error);
    void *Symbol(const char *name) const;
    bool IsOpen() const { return handle_ != nullptr; }

private:
    void *handle_ = nullptr;
};

// ---- files ------------------------------------------------------------------

enum class PathKind { Missing, Regular, Directory, Other };
PathKind KindOf(const std::string &path);
bool FileExists(const std::string &path);
// True when both paths name the same existing file.
bool SameFile(const std::string &a, const std::string &b);
// The file a chain of symbolic links ends at (which need not exist yet);
// the path itself when it is no link.  Windows: the path unchanged.
std::string ResolveLinks(const std::string &path);
// A device or a FIFO (Windows: NUL, CON and the other reserved names, or a
// handle that is no disk file): written straight, never replaced.
bool IsDeviceOrFifo(const std::string &path);
// Waits until the folder's entries (the names just linked or renamed into
// it) are on the disk.  Windows: true (the renames were written through).
bool SyncFolder(const std::string &path, std::string *error);
// One level; true when the folder is there afterwards.
bool MakeDirectory(const std::string &path, std::string *error);
bool RemoveFile(const std::string &path);
// A new empty file in the system's temporary folder, open for writing and
// registered for removal by a signal (UnregisterTemporary when done).
FILE *CreateTemporary(const std::string &stem, std::string *path, std::string *error);
// The folder CreateTemporary uses, and the variable that chooses it
// (TMPDIR; Windows: TMP).
std::string TemporaryFolder();
extern const char *const kTemporaryVariable;
// Bytes free for this user and the size of the file system that holds dir;
// false when the system cannot say.
bool FreeSpace(const std::string &dir, uint64_t *available, uint64_t *total);
// Read-only descriptor for zlib (binary on Windows), or -1 with errno set.
int OpenReadDescriptor(const std::string &path);
std::string HostName();
int ProcessId();
// Seconds and microseconds since 1970.
void Now(int64_t *seconds, int64_t *microseconds);

// A mailbox opened for the filter: a HostIO record over a regular file with
// 64-bit positions.  A failed read is reported to the filter as the end of
// the input (that is all the interface can say) and kept here, so that the
// host never presents a listing cut short by an I/O error as complete.
// Sees every block the filter reads, where it lay in the file: the
// listing's look-alike check reads the mailbox this way, with the filter.
class ReadObserver {
public:
    virtual void Observe(int64_t offset, const char *bytes, size_t count) = 0;

protected:
    ~ReadObserver() = default;
};

class InputFile {
public:
    HostIO io;  // first member: the filter sees only this

    InputFile();
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    bool Open(const std::string &path, std::string *error);
    void Close();
    int64_t Size() const { return size_; }
    int64_t Position() const { return position_; }
    // The file's size or modification time differs from what it was when
    // opened: another program wrote to it during the scan or the copy.
    bool Changed() const;
    bool ReadFailed() const { return readError_ != 0; }
    std::string ReadErrorText() const;

    // Called with one line per host I/O call, when set (the trace's --io).
    std::function<void(const std::string &)> log;
    // Told of every read that brought bytes, when set.
    ReadObserver *observer = nullptr;
    // Bytes brought by all reads so far (the host's own included): what a
    // resumed listing really read.
    uint64_t bytesRead = 0;
    // The file's identity (device and inode; volume serial and file ID):
    // false when the system does not say.
    bool Identity(uint64_t *device, uint64_t *file) const;
    int64_t Modified() const { return modified_; }

private:
    static int32_t MBOX_CALL Read(HostIO *io, void *buffer, uint32_t size, uint32_t *count);
    static int32_t MBOX_CALL Write(HostIO *io, const void *data, uint32_t length, uint32_t *count);
    static int32_t MBOX_CALL Seek(HostIO *io, uint32_t mode, int32_t offset);
    static int32_t MBOX_CALL Tell(HostIO *io, uint32_t *position);
    static int32_t MBOX_CALL GetInfo(HostIO *io, uint32_t query, void *answer);
    static int32_t MBOX_CALL Seek64(HostIO *io, uint32_t mode, int64_t offset);
    static int32_t MBOX_CALL Tell64(HostIO *io, int64_t *position);

    bool SeekTo(uint32_t mode, int64_t offset);
    void Log(const std::string &line) const {
        if (log) log(line);
    }

    intptr_t handle_;  // file descriptor or HANDLE
    int64_t position_ = 0;
    int64_t size_ = 0;
    int64_t modified_ = 0;  // modification time, in the system's finest unit
    int readError_ = 0;
};

// Where an extracted message goes: standard output, or a temporary file
// beside the target that is renamed over it only when the copy is complete,
// and removed otherwise.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // discards an uncommitted file
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    bool OpenStdout(std::string *error);
    bool OpenBeside(const std::string &target, std::string *error);
    // The temporary file at tempPath, renamed to target by Commit (a
    // Maildir's tmp/ and new/ or cur/).
    bool OpenWithTemporary(const std::string &tempPath, const std::string &target, std::string *error);
    // A device or FIFO, written in place: no temporary file, no rename.
    bool OpenDirect(const std::string &target, std::string *error);
    // A caller's routine in place of a file (a library's caller writes
    // where it likes, standard output among them): no temporary file, no
    // rename, nothing gathered; a false answer fails the write for good.
    using WriteFn = bool (*)(void *arg, const void *data, size_t length);
    void OpenWriter(WriteFn write, void *arg);
    // Before OpenBeside: Commit then refuses to replace an existing target
    // (the error is EEXIST).  SetNoSync: Commit does not wait for the disk
    // (a split writes thousands of files).
    void SetNoReplace() { replace_ = false; }
    void SetNoSync() { sync_ = false; }
    // A larger buffer for the C library's writes, right after opening; the
    // caller keeps it until Commit or Discard (split reuses one for all).
    void UseBuffer(char *buffer, size_t size) {
        if (file_ != nullptr && !isStdout_) std::setvbuf(file_, buffer, _IOFBF, size);
    }
    // Where Commit puts the file, when that is known only after the copy.
    void SetTarget(const std::string &target) { target_ = target; }
    // The file's modification time (seconds since 1970), set by Commit
    // after the last write and before the file is synced and renamed, as
    // Maildir deliverers give a message the time of its Date.
    void SetModifiedTime(int64_t seconds) {
        modified_ = seconds;
        hasModified_ = true;
    }
    // Whole buffer or failure; the error is kept.
    bool Write(const void *data, size_t length);
    // Flushes, closes and renames into place.
    bool Commit(std::string *error);
    void Discard();
    std::string ErrorText() const;
    // The failed write met a pipe whose reader has gone.
    bool ClosedPipe() const { return closedPipe_; }
    const std::string &TempPath() const { return tempPath_; }

private:
    bool CommitStdout(std::string *error);  // standard output is flushed, not renamed
    // Standard output takes the message in pieces gathered here: 64 KB,
    // since one write per line would reach a character device (NUL under
    // Windows) one call each, which costs milliseconds under Wine; 4 KB,
    // the C library's own buffer, into a pipe: under Wine a larger write
    // into a pipe whose reader has gone fails without the system's code,
    // and with it the news that ends the program quietly.
    bool WritePending();

    bool RenameIntoPlace();  // sets error_ or renameError_
    static bool SyncFile(FILE *f);
    static bool SetFileTime(FILE *f, int64_t seconds);

    std::string pending_;
    size_t piece_ = 0;
    FILE *file_ = nullptr;
    bool isStdout_ = false;
    bool isDirect_ = false;
    WriteFn write_ = nullptr;  // OpenWriter's routine
    void *writeArg_ = nullptr;
    bool writerOpen_ = false, writerFailed_ = false;
    bool replace_ = true, sync_ = true;
    bool hasModified_ = false;
    int64_t modified_ = 0;
    int slot_ = -1;  // the signal registry's slot of the temporary file
    std::string target_, tempPath_;
    int error_ = 0;
    std::string renameError_;
    bool closedPipe_ = false;
};

// ---- terminal and console -------------------------------------------------

bool IsTerminal(FILE *stream);
bool IsPipe(FILE *stream);  // a pipe or FIFO
int TerminalColumns(FILE *stream);  // 0 when unknown
// COLUMNS from the environment when it holds a width, else 0.
int ColumnsVariable();
void SetBinaryMode(FILE *stream);
// Writes UTF-8 text; a Windows console receives it as UTF-16.
bool WriteText(FILE *stream, const std::string &utf8);
// Writes bytes as they are to a stream in binary mode that is no terminal,
// after what the stream holds.  Windows: straight to its handle, in one
// WriteFile: msvcrt gives a stream on a character device (NUL among them)
// no buffer and writes what lies past a block's 4 KB multiples a byte a
// call.
bool WriteBytes(FILE *stream, const char *data, size_t size);
std::string ErrnoText(int error);
// Right after a failed write through the C library: the errno that names
// its cause (Windows: from the system's own code, which the C library
// reports as EINVAL for a full disk); EIO when nothing says.
int WriteErrno();
// Right after a failed write: whether it failed because the reader of a
// pipe has gone (as '| head' does), which ends the program quietly.
bool WriteHitClosedPipe();

// ---- time --------------------------------------------------------------------

// The local zone's offset at an instant (seconds since 1970 UTC), in
// seconds east of UTC; 0 when the system cannot say.
int64_t LocalZoneOffset(int64_t seconds);

// ---- threads ----------------------------------------------------------------

// One pointer of each thread's own (nullptr until the thread sets it), for
// what a C callback must find without an argument that carries it: the
// filter's output routines find the document being read.  Windows: a TLS
// index of the system's, read (32-bit x86) from the thread's own block
// as TlsGetValue reads it, without the call; mingw's thread_local is
// emulated, each read a lookup under a spin lock that also saves and
// restores the thread's last error, and routine 1 reads it for every
// character.  POSIX: a key of the threads library.
class ThreadSlot {
public:
    ThreadSlot();
    ~ThreadSlot();
    ThreadSlot(const ThreadSlot &) = delete;
    ThreadSlot &operator=(const ThreadSlot &) = delete;
    // False when the system had no slot left: Get then gives nullptr.
    bool Usable() const { return usable_; }
    void *Get() const {
#if defined(_WIN32) && defined(__i386__) && defined(__GNUC__)
        if (tebOffset_ != 0) return ReadFromBlock();
#endif
        return GetByCall();
    }
    // The same where the slot lies in the thread's block, else nullptr
    // (only there: no call), for a caller whose way for nullptr asks Get
    // (routine 1, once per character: a call kept its arguments in
    // registers that had to be saved).
    void *GetInBlock() const {
#if defined(_WIN32) && defined(__i386__) && defined(__GNUC__)
        return tebOffset_ != 0 ? ReadFromBlock() : nullptr;
#else
        return Get();
#endif
    }
    void Set(void *value);

private:
#if defined(_WIN32) && defined(__i386__) && defined(__GNUC__)
    // The slot as TlsGetValue reads it from the thread's block.  Volatile:
    // a Set between two reads must be seen.
    void *ReadFromBlock() const {
        void *value;
        __asm__ __volatile__("movl %%fs:(%1), %0" : "=r"(value) : "r"(tebOffset_));
        return value;
    }
#endif
    void *GetByCall() const;
    uintptr_t key_ = 0;
    uintptr_t tebOffset_ = 0;  // Windows: the slot's place in the thread's block, 0 when it has none there
    bool usable_ = false;
};

// ---- interruption -----------------------------------------------------------

// After this, the first Ctrl-C (SIGINT, SIGTERM, SIGHUP, a console Ctrl-C
// or Ctrl-Break) only raises the flag; a second one ends the program at
// once.  Any signal that ends the program first removes the registered
// temporary files.
void InstallInterruptHandler();
bool Interrupted();

// A few slots, read by the signal handler: -1 when they are all taken.
int RegisterTemporary(const std::string &path);
void UnregisterTemporary(int slot);
// Removes every registered temporary file at once, without allocating:
// for a signal handler (libmboxhost's own copies, which a program's
// handler cannot see, go this way; see AlsoBeforeEnding).
void RemoveTemporaries();
// A routine the handler runs, before it ends the program, beside
// removing this module's temporary files (one; a later call replaces it):
// a library with temporary files of its own removes them there.
void AlsoBeforeEnding(void (*cleanup)());
namespace detail {
// For the signal handlers: each registered path, without allocating.
void ForEachTemporary(void (*remove)(const char *path));
// The routine AlsoBeforeEnding set, if any.
void RunBeforeEnding();
}

}  // namespace host::sys

#endif
