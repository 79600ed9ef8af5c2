// Opening a mailbox: a regular file as it stands, standard input and gzip
// files through a temporary copy.
//
// What is easy to get wrong: a truncated or corrupt gzip stream must be an
// error, not a shorter mailbox listed as complete (zlib only says so after
// the last read, and again when the stream is closed); and the copy must be
// registered for removal until it is open and unlinked, in case a signal
// ends the program while it is written; and every way out of a copy that
// failed (limit, full folder, Ctrl-C) removes it, through Spool's end.
#include "mail/source.h"

#include <zlib.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace host {

namespace {

// Ctrl-C, or the library caller's answer.
bool Stopped(const SourceSettings &settings) { return sys::Interrupted() || (settings.stop && settings.stop()); }

constexpr size_t kChunk = 1 << 20;
// How often the free space is looked at while the copy grows.
constexpr uint64_t kSpaceCheckEvery = 16 << 20;
constexpr uint64_t kMarginMax = uint64_t(1) << 30;

uint64_t g_expandLimit = 0;

// "1 GiB", "1.5 GiB", "300 MiB": for the messages.
std::string SizeText(uint64_t bytes) {
    const char *units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    double v = static_cast<double>(bytes);
    while (v >= 1024 && u < 4) v /= 1024, ++u;
    char buf[32];
    if (u == 0 || v == static_cast<double>(static_cast<uint64_t>(v)))
        std::snprintf(buf, sizeof buf, "%llu %s", static_cast<unsigned long long>(v), units[u]);
    else
        std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
    return buf;
}

class Spool {
public:
    explicit Spool(bool guardSignals) : guardSignals_(guardSignals) {}
    ~Spool() { Drop(); }
    bool Create(std::string *error) {
        // Whatever the command, a signal must not leave the copy behind.
        if (guardSignals_) sys::InstallInterruptHandler();
        folder_ = sys::TemporaryFolder();
        std::string why;
        file_ = sys::CreateTemporary("mboxhost", &path_, &why);
        if (file_ == nullptr) {
            *error = "cannot make a temporary copy in the folder '" + folder_ + "' (" + sys::kTemporaryVariable +
                     " chooses it): " + why;
            return false;
        }
        slot_ = sys::RegisterTemporary(path_);
        // A small copy is made even on a nearly full disk; the margin is
        // looked at once the copy has grown (every kSpaceCheckEvery).
        return true;
    }
    // Past this many bytes Write fails with tooLarge as its error.
    void Limit(uint64_t bytes, const std::string &tooLarge) {
        limit_ = bytes;
        tooLarge_ = tooLarge;
    }
    uint64_t Written() const { return written_; }
    bool Write(const void *data, size_t n, std::string *error) {
        if (n == 0) return true;
        if (limit_ != 0 && written_ + n > limit_) {
            *error = tooLarge_;
            return false;
        }
        errno = 0;
        if (std::fwrite(data, 1, n, file_) != n) {
            *error = "cannot write a temporary copy in the folder '" + folder_ + "': " + sys::ErrnoText(sys::WriteErrno());
            return false;
        }
        written_ += n;
        if (written_ - checked_ >= kSpaceCheckEvery) {
            checked_ = written_;
            return RoomLeft(error);
        }
        return true;
    }
    // Closes the copy; its name stays until Drop.
    bool Finish(std::string *error) {
        FILE *f = file_;
        file_ = nullptr;
        errno = 0;
        if (f != nullptr && (std::fflush(f) != 0 || std::fclose(f) != 0)) {
            *error = "cannot write a temporary copy in the folder '" + folder_ + "': " + sys::ErrnoText(sys::WriteErrno());
            return false;
        }
        return true;
    }
    const std::string &Path() const { return path_; }
    // Closes the copy, opens it as the mailbox and takes its name away.
    bool OpenAsMailbox(sys::InputFile *in, std::string *error) {
        if (!Finish(error)) return false;
        std::string why;
        if (!in->Open(path_, &why)) {
            *error = "cannot open the temporary copy: " + why;
            return false;
        }
        Drop();
        return true;
    }

private:
    // The copy stops while the folder still keeps its margin: other
    // programs need the disk too, and the copy would fail soon after.
    bool RoomLeft(std::string *error) {
        uint64_t available = 0, total = 0;
        if (!sys::FreeSpace(folder_, &available, &total)) return true;  // the system cannot say: the writes will
        uint64_t margin = std::min(kMarginMax, total / 20);
        // What the C library holds in its buffer is not on the disk yet.
        if (available >= margin + kChunk) return true;
        *error = "the temporary folder '" + folder_ + "' would keep less than " + SizeText(margin) +
                 " free; the copy stopped after " + SizeText(written_) + " (" + sys::kTemporaryVariable +
                 " chooses another folder)";
        return false;
    }
    void Drop() {
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
        if (!path_.empty()) sys::RemoveFile(path_);
        path_.clear();
        sys::UnregisterTemporary(slot_);
        slot_ = -1;
    }
    bool guardSignals_;
    FILE *file_ = nullptr;
    std::string path_, folder_;
    int slot_ = -1;
    uint64_t limit_ = 0, written_ = 0, checked_ = 0;
    std::string tooLarge_;
};

bool IsGzip(const unsigned char *head, uint32_t n) { return n >= 2 && head[0] == 0x1f && head[1] == 0x8b; }

// zlib's message names the descriptor ("<fd:3>: ..."); the user knows the file.
std::string GzipError(gzFile gz) {
    int code = Z_OK;
    const char *why = gzerror(gz, &code);
    if (code == Z_BUF_ERROR) return "the gzip data ends early (a truncated file)";
    std::string text = why != nullptr ? why : "";
    if (text.compare(0, 4, "<fd:") == 0 && text.find(": ") != std::string::npos) text = text.substr(text.find(": ") + 2);
    return "the gzip data is damaged" + (text.empty() ? std::string() : ": " + text);
}

// Decompresses what the descriptor reads (it is taken over and closed);
// packed: its size, for the default limit of the expansion.
bool Gunzip(int fd, uint64_t packed, std::string *error, sys::InputFile *in, bool guardSignals,
            const SourceSettings &settings) {
    gzFile gz = gzdopen(fd, "rb");
    if (gz == nullptr) {
        *error = "cannot read it through zlib";
        return false;
    }
    gzbuffer(gz, 256 * 1024);
    Spool spool(guardSignals);
    if (!spool.Create(error)) {
        gzclose_r(gz);
        return false;
    }
    uint64_t expandLimit = settings.expandLimit != 0 ? settings.expandLimit : g_expandLimit;
    if (expandLimit != 0) {
        spool.Limit(expandLimit, "the gzip data expands to more than " + SizeText(expandLimit) +
                                       ", the limit --max-expand set");
    } else {
        uint64_t limit = std::max(kDefaultExpandFloor, packed > UINT64_MAX / kDefaultExpandFactor
                                                           ? UINT64_MAX
                                                           : packed * kDefaultExpandFactor);
        spool.Limit(limit, "the gzip data expands to more than " + SizeText(limit) + " (" +
                               std::to_string(kDefaultExpandFactor) +
                               " times its size, at least 1 GiB); --max-expand SIZE allows more");
    }
    std::vector<char> buffer(kChunk);
    bool ok = true;
    for (;;) {
        int n = gzread(gz, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n < 0) {
            *error = GzipError(gz);
            ok = false;
            break;
        }
        if (n == 0) break;
        if (Stopped(settings)) {
            *error = "interrupted";
            ok = false;
            break;
        }
        if (!spool.Write(buffer.data(), static_cast<size_t>(n), error)) {
            ok = false;
            break;
        }
    }
    if (ok) {
        int code = Z_OK;
        gzerror(gz, &code);
        if (code != Z_OK) {
            *error = GzipError(gz);
            ok = false;
        }
    }
    int closed = gzclose_r(gz);
    if (ok && closed != Z_OK) {
        *error = closed == Z_BUF_ERROR ? "the gzip data ends early (truncated file)" : "the gzip data is damaged";
        ok = false;
    }
    return ok && spool.OpenAsMailbox(in, error);
}

// Standard input, copied as it comes; a gzip stream is then decompressed
// from the copy.
bool SpoolStandardInput(sys::InputFile *in, std::string *error, bool guardSignals, const SourceSettings &settings) {
    // Closed (0<&-) is not empty: the caller meant to give a mailbox.
    if (sys::StandardInputClosed()) {
        *error = "standard input is closed";
        return false;
    }
    sys::SetBinaryMode(stdin);
    Spool spool(guardSignals);
    if (!spool.Create(error)) return false;
    std::vector<char> buffer(kChunk);
    unsigned char head[2] = {0, 0};
    uint32_t headBytes = 0;
    for (;;) {
        size_t n = std::fread(buffer.data(), 1, buffer.size(), stdin);
        for (size_t i = 0; i < n && headBytes < 2; ++i) head[headBytes++] = static_cast<unsigned char>(buffer[i]);
        if (n > 0 && !spool.Write(buffer.data(), n, error)) return false;
        if (n < buffer.size()) {
            if (std::ferror(stdin)) {
                *error = "cannot read standard input: " + sys::ErrnoText(errno != 0 ? errno : EIO);
                return false;
            }
            break;
        }
        if (Stopped(settings)) {
            *error = "interrupted";
            return false;
        }
    }
    if (!IsGzip(head, headBytes)) return spool.OpenAsMailbox(in, error);
    uint64_t packed = spool.Written();
    if (!spool.Finish(error)) return false;
    int fd = sys::OpenReadDescriptor(spool.Path());
    if (fd < 0) {
        *error = "cannot read the temporary copy: " + sys::ErrnoText(errno);
        return false;
    }
    return Gunzip(fd, packed, error, in, guardSignals, settings);
}

// The first bytes, and the reader back at the start.
uint32_t Peek(sys::InputFile *in, unsigned char *head, uint32_t size) {
    uint32_t n = 0;
    if (in->io.read(&in->io, head, size, &n) != 0) n = 0;
    in->io.seek64(&in->io, MBOX_SEEK_SET, 0);
    return n;
}

bool Open(const std::string &path, sys::InputFile *in, std::string *error, bool guardSignals,
          const SourceSettings &settings) {
    if (path == "-") return SpoolStandardInput(in, error, guardSignals, settings);
    if (!in->Open(path, error)) return false;
    unsigned char head[2];
    uint32_t n = Peek(in, head, sizeof head);
    if (in->ReadFailed()) {
        *error = in->ReadErrorText();
        return false;
    }
    if (!IsGzip(head, n)) return true;
    uint64_t packed = static_cast<uint64_t>(in->Size());
    in->Close();
    int fd = sys::OpenReadDescriptor(path);
    if (fd < 0) {
        *error = sys::ErrnoText(errno);
        return false;
    }
    return Gunzip(fd, packed, error, in, guardSignals, settings);
}

}  // namespace

bool OpenMailboxSource(const std::string &path, sys::InputFile *in, std::string *error, bool guardSignals) {
    return Open(path, in, error, guardSignals, SourceSettings());
}

bool OpenMailboxSource(const std::string &path, sys::InputFile *in, std::string *error, const SourceSettings &settings) {
    return Open(path, in, error, false, settings);
}

void SetGzipExpandLimit(uint64_t bytes) { g_expandLimit = bytes; }

}  // namespace host
