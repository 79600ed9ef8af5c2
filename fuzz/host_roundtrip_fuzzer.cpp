// The reference host's writers under fuzzing: the input is a mailbox; the
// program itself (in this process) writes it again with split --mbox, into
// a folder with split -d and into a Maildir with split --maildir; then the
// host's own filter driver lists and extracts the mailbox and the results.
// Every message must come back byte for byte, by number, from all three,
// and the rewrite must list as the mailbox does (offsets apart).
//
// Native only (the host reads gzip through zlib, which the 32-bit fuzz
// build lacks).  What is easy to get wrong here: the program installs its
// own signal handlers, which would take libFuzzer's alarm (its time limit)
// and end the run; see RunHost.
#include <dirent.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/app.h"
#include "loaded/loaded_filter.h"
#include "jobs/jobs.h"
#include "mail/select.h"
#include "loaded/sinks.h"
#include "system/sys.h"

namespace {

[[noreturn]] void Fail(const std::string &what) {
    std::fprintf(stderr, "host_roundtrip_fuzzer: %s\n", what.c_str());
    std::abort();
}

// The signals the program catches only when they are not ignored.  Any
// thread of libFuzzer may take a process signal, so blocking them here
// would not keep the program's handlers from libFuzzer's alarm: they are
// ignored while the program runs (an alarm then is lost; libFuzzer's
// timer fires again) and libFuzzer's handlers are put back afterwards.
const int kSignals[] = {SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF};
const int kFlagSignals[] = {SIGINT, SIGTERM};  // these only raise the program's flag

int RunHost(std::vector<std::string> args) {
    args.insert(args.begin(), "mboxhost");
    constexpr size_t kCount = sizeof kSignals / sizeof kSignals[0];
    constexpr size_t kFlags = sizeof kFlagSignals / sizeof kFlagSignals[0];
    struct sigaction saved[kCount], savedFlags[kFlags];
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &ignore, &saved[i]);
    for (size_t i = 0; i < kFlags; ++i) sigaction(kFlagSignals[i], nullptr, &savedFlags[i]);
    int status = host::RunProgram(args);
    for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &saved[i], nullptr);
    for (size_t i = 0; i < kFlags; ++i) sigaction(kFlagSignals[i], &savedFlags[i], nullptr);
    return status;
}

std::string ReadFile(const std::string &path) {
    std::string out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) Fail("cannot read " + path);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

void RemoveTree(const std::string &path) {
    DIR *d = opendir(path.c_str());
    if (d == nullptr) {
        unlink(path.c_str());
        return;
    }
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") RemoveTree(path + "/" + name);
    }
    closedir(d);
    rmdir(path.c_str());
}

std::vector<std::string> Names(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// The bytes the filter hands the writer, kept in memory.
class Capture : public host::MessageWriter {
public:
    Capture() : MessageWriter(nullptr) {}
    std::string text;

protected:
    bool Take(const char *data, uint32_t length, bool) override {
        text.append(data, length);
        return true;
    }
};

struct Listed {
    std::vector<host::MessageRow> rows;
    std::vector<std::string> messages;
};

const host::Filter &TheFilter() {
    static host::Filter *filter = [] {
        auto *f = new host::Filter;
        std::string error;
        if (!f->Load(host::sys::JoinPath(host::sys::ExecutableDir(), host::sys::kFilterLibraryName), 64, &error)) Fail(error);
        return f;
    }();
    return *filter;
}

Listed ListAndExtract(const std::string &path) {
    Listed out;
    host::sys::InputFile in;
    std::string error;
    if (!in.Open(path, &error)) Fail("cannot open " + path + ": " + error);
    host::RowBuilder rows([&](const host::MessageRow &row) { out.rows.push_back(row); });
    host::Document doc(TheFilter(), in, rows);
    if (!doc.Open(&error)) Fail(error);
    if (doc.Scan() != host::Document::ScanResult::Complete) Fail("the scan of " + path + " did not complete");
    for (size_t n = 0; n < out.rows.size(); ++n) {
        Capture capture;
        SpecialRequest request;
        std::memset(&request, 0, sizeof request);
        request.writer = capture.Io();
        request.messageNumber = static_cast<uint32_t>(n);
        uint16_t status = 0;
        if (doc.Extract(&request, nullptr, 0, &status) != 0) Fail("extraction failed");
        out.messages.push_back(capture.text);
    }
    return out;
}

const std::string &WorkDir() {
    static std::string dir = [] {
        const char *t = std::getenv("TMPDIR");
        std::string base = std::string(t != nullptr && *t != '\0' ? t : "/tmp") + "/host-roundtrip-XXXXXX";
        std::vector<char> name(base.begin(), base.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) Fail("cannot make a work folder");
        return std::string(name.data());
    }();
    return dir;
}

// Whether extraction leaves ">from" (small letters) as it stands: an older
// filter takes its ">" off too, reads a Content-Length landing within a
// line, and ends a header block at any "from " line, so that no host can
// write its mailboxes back.  Under it, inputs with those shapes are passed
// over (a staged limit, gone with that filter).
bool OlderFilter() {
    static const bool older = [] {
        const std::string path = WorkDir() + "/probe.mbox";
        FILE *f = std::fopen(path.c_str(), "wb");
        static const char kProbe[] = "From a Mon Jan  1 10:00:00 2001\n\n>from x\n";
        if (f == nullptr || std::fwrite(kProbe, 1, sizeof kProbe - 1, f) != sizeof kProbe - 1 || std::fclose(f) != 0)
            Fail("cannot write the probe");
        Listed probe = ListAndExtract(path);
        return probe.messages.size() != 1 || probe.messages[0] != "\n>from x\n";
    }();
    return older;
}

bool ShapesOnlyTheNewerFilterReads(const uint8_t *data, size_t size) {
    for (size_t i = 0; i + 5 <= size; ++i) {
        char w[5];
        for (int k = 0; k < 5; ++k) w[k] = static_cast<char>(data[i + k] >= 'A' && data[i + k] <= 'Z' ? data[i + k] + 32 : data[i + k]);
        if (std::memcmp(w, "from", 4) == 0 && std::memcmp(data + i, "From ", 5) != 0) return true;
        if (std::memcmp(w, "conte", 5) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1 << 20)) return 0;
    // Bytes that begin with gzip's magic are read by the program as a
    // compressed mailbox (and refused when they do not inflate), while the
    // listing below reads them as they are: not a mailbox to write back.
    if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b) return 0;
    if (OlderFilter() && ShapesOnlyTheNewerFilterReads(data, size)) return 0;
    const std::string dir = WorkDir();
    const std::string mailbox = dir + "/in.mbox", again = dir + "/again.mbox", folder = dir + "/folder",
                      maildir = dir + "/md";
    for (const std::string &p : {mailbox, again, folder, maildir}) RemoveTree(p);
    {
        FILE *f = std::fopen(mailbox.c_str(), "wb");
        if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) Fail("cannot write the input");
    }
    const Listed original = ListAndExtract(mailbox);
    if (RunHost({"split", mailbox, "--mbox", again}) != 0) Fail("split --mbox failed");
    if (RunHost({"split", mailbox, "-d", folder}) != 0) Fail("split -d failed");
    if (RunHost({"split", mailbox, "--maildir", maildir}) != 0) Fail("split --maildir failed");

    // The rewrite keeps a Content-Length as it stands: where it quoted
    // lines, the value counts the bytes before the quoting and may land
    // elsewhere (the README says so), so only an unquoted rewrite of a
    // mailbox with one is held to the listing.
    const std::string input(reinterpret_cast<const char *>(data), size);
    bool lengths = false;
    for (size_t i = 0; i + 14 <= size && !lengths; ++i) lengths = strncasecmp(input.c_str() + i, "content-length", 14) == 0;
    const bool judgeRewrite = !lengths || ReadFile(again) == input;
    const Listed rewritten = ListAndExtract(again);
    if (judgeRewrite && rewritten.rows.size() != original.rows.size()) Fail("the rewrite lists another number of messages");
    for (size_t n = 0; n < original.rows.size(); ++n) {
        if (judgeRewrite) {
            const host::MessageRow &a = original.rows[n], &b = rewritten.rows[n];
            if (a.subject != b.subject || a.sender != b.sender || a.date != b.date) Fail("the rewrite lists a message apart");
            if (rewritten.messages[n] != original.messages[n]) Fail("a message of the rewrite differs");
        }
        if (ReadFile(folder + "/" + std::to_string(n) + ".eml") != original.messages[n]) Fail("a file of -d differs");
    }
    if (Names(folder).size() != original.rows.size()) Fail("-d wrote another number of files");
    // Maildir: the Q count of each name is the order of writing.
    std::vector<std::string> found(original.rows.size());
    size_t count = 0;
    for (const char *sub : {"new", "cur"}) {
        for (const std::string &name : Names(maildir + "/" + sub)) {
            size_t q = name.find(".M");
            q = q == std::string::npos ? q : name.find('Q', q);
            if (q == std::string::npos) Fail("a Maildir name without its count");
            size_t n = std::strtoul(name.c_str() + q + 1, nullptr, 10);
            if (n >= found.size()) Fail("a Maildir count out of range");
            found[n] = ReadFile(maildir + "/" + sub + "/" + name);
            ++count;
        }
    }
    if (count != original.rows.size() || found != original.messages) Fail("a Maildir message differs");
    return 0;
}
