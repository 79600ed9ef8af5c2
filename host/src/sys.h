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

namespace sys {

// ---- program ------------------------------------------------------------

std::vector<std::string> Arguments(int argc, char **argv);
// Directory of the running executable, or "" when it cannot be found.
std::string ExecutableDir();
std::string DirName(const std::string &path);
std::string JoinPath(const std::string &dir, const std::string &name);
extern const char *const kFilterLibraryName;    // libmboxfilter.so / mboxfilter.dll
extern const char *const kHostUtilLibraryName;  // libhostutil.so / hostutil.dll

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

// A mailbox opened for the filter: a HostIO record over a regular file with
// 64-bit positions.  A failed read is reported to the filter as the end of
// the input (that is all the interface can say) and kept here, so that the
// host never presents a listing cut short by an I/O error as complete.
class InputFile {
public:
    HostIO io;  // first member: the filter sees only this

    InputFile();
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    bool Open(const std::string &path, std::string *error);
    int64_t Size() const { return size_; }
    bool ReadFailed() const { return readError_ != 0; }
    std::string ReadErrorText() const;

    // Called with one line per host I/O call, when set (the trace's --io).
    std::function<void(const std::string &)> log;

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

    std::string pending_;
    size_t piece_ = 0;
    FILE *file_ = nullptr;
    bool isStdout_ = false;
    std::string target_, tempPath_;
    int error_ = 0;
    bool closedPipe_ = false;
};

// ---- terminal and console -------------------------------------------------

bool IsTerminal(FILE *stream);
bool IsPipe(FILE *stream);  // a pipe or FIFO
int TerminalColumns(FILE *stream);  // 0 when unknown
void SetBinaryMode(FILE *stream);
// Writes UTF-8 text; a Windows console receives it as UTF-16.
bool WriteText(FILE *stream, const std::string &utf8);
std::string ErrnoText(int error);
// Right after a failed write: whether it failed because the reader of a
// pipe has gone (as '| head' does), which ends the program quietly.
bool WriteHitClosedPipe();

// ---- interruption -----------------------------------------------------------

// After this, the first Ctrl-C (SIGINT, SIGTERM, a console Ctrl-C or
// Ctrl-Break) only raises the flag; a second one ends the program at once.
void InstallInterruptHandler();
bool Interrupted();

}  // namespace sys

#endif
