// Opening a mailbox: a regular file as it stands, standard input and gzip
// files through a temporary copy.
//
// What is easy to get wrong: a truncated or corrupt gzip stream must be an
// error, not a shorter mailbox listed as complete (zlib only says so after
// the last read, and again when the stream is closed); and the copy must be
// registered for removal until it is open and unlinked, in case a signal
// ends the program while it is written.
#include "source.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace host {

namespace {

constexpr size_t kChunk = 1 << 20;

class Spool {
public:
    explicit Spool(bool guardSignals) : guardSignals_(guardSignals) {}
    ~Spool() { Drop(); }
    bool Create(std::string *error) {
        // Whatever the command, a signal must not leave the copy behind.
        if (guardSignals_) sys::InstallInterruptHandler();
        file_ = sys::CreateTemporary("mboxhost", &path_, error);
        if (file_ == nullptr) return false;
        slot_ = sys::RegisterTemporary(path_);
        return true;
    }
    bool Write(const void *data, size_t n, std::string *error) {
        if (n == 0 || std::fwrite(data, 1, n, file_) == n) return true;
        *error = "cannot write a temporary copy: " + sys::ErrnoText(errno != 0 ? errno : EIO);
        return false;
    }
    // Closes the copy; its name stays until Drop.
    bool Finish(std::string *error) {
        FILE *f = file_;
        file_ = nullptr;
        if (f != nullptr && (std::fflush(f) != 0 || std::fclose(f) != 0)) {
            *error = "cannot write a temporary copy: " + sys::ErrnoText(errno != 0 ? errno : EIO);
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
    std::string path_;
    int slot_ = -1;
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

// Decompresses what the descriptor reads (it is taken over and closed).
bool Gunzip(int fd, std::string *error, sys::InputFile *in, bool guardSignals) {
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
        if (sys::Interrupted()) {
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
bool SpoolStandardInput(sys::InputFile *in, std::string *error, bool guardSignals) {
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
        if (sys::Interrupted()) {
            *error = "interrupted";
            return false;
        }
    }
    if (!IsGzip(head, headBytes)) return spool.OpenAsMailbox(in, error);
    if (!spool.Finish(error)) return false;
    int fd = sys::OpenReadDescriptor(spool.Path());
    if (fd < 0) {
        *error = "cannot read the temporary copy: " + sys::ErrnoText(errno);
        return false;
    }
    return Gunzip(fd, error, in, guardSignals);
}

// The first bytes, and the reader back at the start.
uint32_t Peek(sys::InputFile *in, unsigned char *head, uint32_t size) {
    uint32_t n = 0;
    if (in->io.read(&in->io, head, size, &n) != 0) n = 0;
    in->io.seek64(&in->io, MBOX_SEEK_SET, 0);
    return n;
}

}  // namespace

bool OpenMailboxSource(const std::string &path, sys::InputFile *in, std::string *error, bool guardSignals) {
    if (path == "-") return SpoolStandardInput(in, error, guardSignals);
    if (!in->Open(path, error)) return false;
    unsigned char head[2];
    uint32_t n = Peek(in, head, sizeof head);
    if (in->ReadFailed()) {
        *error = in->ReadErrorText();
        return false;
    }
    if (!IsGzip(head, n)) return true;
    in->Close();
    int fd = sys::OpenReadDescriptor(path);
    if (fd < 0) {
        *error = sys::ErrnoText(errno);
        return false;
    }
    return Gunzip(fd, error, in, guardSignals);
}

}  // namespace host
