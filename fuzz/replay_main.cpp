// A stand-in for libFuzzer's driver where libFuzzer is not at hand (the
// 32-bit Windows build under Wine, the gcc builds): runs a fuzz target over
// the given files and folders, then over mutations of them.
//
//   list_replay [-mutations=N] [-seed=S] [-dict=FILE] [-max_len=N] PATH...
//
// The mutations are drawn from a fixed seed, so a failing run repeats.  A
// target reports a finding by aborting; the input that did it is written
// to replay-crash-<seed>-<n> in the current folder first, so it can be
// replayed alone (and given to the libFuzzer build).
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Reads the files named on the command line, and those found in named folders, into memory, then
// passes their contents one at a time to the fuzz target linked in, which has the entry point
// declared here. The inputs run unchanged first; after that each mutation starts from a fresh copy
// of a randomly picked input. Before each call the bytes and a crash file name go into two
// globals, because the abort handler can get at them in no other way. The exit status is 0 when
// the target returned from all runs, 2 for unusable arguments or inputs, and 134 after an abort.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// The input being run, for the abort handler.
std::string g_current;
// Set together with g_current before the target is called, so that the two always describe the
// same run.
std::string g_crashName;

extern "C" void OnAbort(int) {
    std::FILE *f = std::fopen(g_crashName.c_str(), "wb");
    if (f != nullptr) {
        std::fwrite(g_current.data(), 1, g_current.size(), f);
        std::fclose(f);
        std::fprintf(stderr, "replay: the input is in %s\n", g_crashName.c_str());
    }
    std::signal(SIGABRT, SIG_DFL);
    // 134 is 128 + 6, the status a shell shows for a process ended by SIGABRT, so scripts see an
    // abort although the handler ends the process itself.
    std::_Exit(134);
}

void Run(const std::string &input, const std::string &name) {
    g_current = input;
    g_crashName = name;
    // The target reads straight from g_current, so the handler writes out the very bytes the
    // target was given.
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(g_current.data()), g_current.size());
}

bool ReadFile(const std::filesystem::path &path, std::string *out) {
    // Binary mode keeps CR LF pairs as they are on Windows; text mode would turn them into LF and
    // change the input.
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The tokens of a libFuzzer dictionary: one quoted text a line, with \\,
// \" and \xNN escapes; '#' lines are comments.
std::vector<std::string> ReadDictionary(const std::string &text) {
    std::vector<std::string> tokens;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t open = line.find('"');
        // Searching from the right finds the closing quote even if the token holds escaped ones. A
        // line with a single quote gives close == open and is skipped.
        const size_t close = line.rfind('"');
        if (line.empty() || line[0] == '#' || open == std::string::npos || close <= open) continue;
        std::string token;
        for (size_t i = open + 1; i < close; ++i) {
            // A backslash right before the closing quote has nothing to escape and is kept as a
            // plain byte.
            if (line[i] != '\\' || i + 1 >= close) {
                token += line[i];
            } else if (line[i + 1] == 'x' && i + 3 < close && HexDigit(line[i + 2]) >= 0 &&
                       HexDigit(line[i + 3]) >= 0) {
                // For "\x3F" the digits give 3 * 16 + 15 = 63, a question mark. Adding 3 to i,
                // with the loop's own step, passes all four characters of the escape.
                token += static_cast<char>(HexDigit(line[i + 2]) * 16 + HexDigit(line[i + 3]));
                i += 3;
            } else {
                token += line[++i];
            }
        }
        if (!token.empty()) tokens.push_back(token);
    }
    return tokens;
}

// xorshift64*: the same sequence on every platform.
struct Random {
    uint64_t state;
    // The + 1 gives seed 0 the state 1; from a state of zero, xorshift would yield nothing but
    // zeros.
    explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t Next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(Next() % n); }
};

void Mutate(std::string *s, Random &r, const std::vector<std::string> &dict, const std::vector<std::string> &inputs,
            size_t maxLen) {
    const int steps = 1 + static_cast<int>(r.Below(4));
    for (int i = 0; i < steps; ++i) {
        // Drawn even for the cases that do not use it, so moving this draw changes what a given
        // seed produces. The + 1 lets an insertion land at the very end, and in an empty string.
        const size_t at = r.Below(s->size() + 1);
        switch (r.Below(7)) {
            case 0:
                if (!s->empty()) (*s)[r.Below(s->size())] ^= static_cast<char>(1u << r.Below(8));
                break;
            case 1:
                if (!s->empty()) (*s)[r.Below(s->size())] = static_cast<char>(r.Next());
                break;
            case 2:
                s->insert(at, 1, static_cast<char>(r.Next()));
                break;
            case 3:
                // Removes one to eight bytes; erase stops at the end of the string, as substr does
                // in the cases below.
                if (!s->empty()) s->erase(r.Below(s->size()), 1 + r.Below(8));
                break;
            case 4:
                if (!dict.empty()) s->insert(at, dict[r.Below(dict.size())]);
                break;
            case 5:
                if (!s->empty()) {
                    const size_t from = r.Below(s->size());
                    s->insert(at, s->substr(from, 1 + r.Below(64)));
                }
                break;
            // Only 6 is left for this case: it splices in up to 256 bytes from any of the inputs,
            // possibly the one being mutated.
            default: {
                const std::string &other = inputs[r.Below(inputs.size())];
                if (!other.empty()) {
                    const size_t from = r.Below(other.size());
                    s->insert(at, other.substr(from, 1 + r.Below(256)));
                }
                break;
            }
        }
    }
    // The cut comes after all steps, so a long input loses its tail here, including anything
    // inserted there.
    if (s->size() > maxLen) s->resize(maxLen);
}

bool Flag(const char *arg, const char *name, unsigned long long *value) {
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0) return false;
    *value = std::strtoull(arg + n, nullptr, 10);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    unsigned long long mutations = 0, seed = 1, maxLen = 8192;
    std::string dictPath;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (Flag(a, "-mutations=", &mutations) || Flag(a, "-seed=", &seed) || Flag(a, "-max_len=", &maxLen)) continue;
        if (std::strncmp(a, "-dict=", 6) == 0) {
            dictPath = a + 6;
            continue;
        }
        std::error_code ec;
        if (std::filesystem::is_directory(a, ec)) {
            for (const auto &e : std::filesystem::recursive_directory_iterator(a))
                if (e.is_regular_file()) files.push_back(e.path());
        } else if (std::filesystem::is_regular_file(a, ec)) {
            files.push_back(a);
        } else {
            std::fprintf(stderr, "replay: no such file or folder: %s\n", a);
            return 2;
        }
    }
    // Folder iteration has no fixed order. Sorting makes an index mean the same file on each run,
    // which both the crash names and the random picks rely on.
    std::sort(files.begin(), files.end());
    std::vector<std::string> inputs;
    for (const auto &f : files) {
        std::string data;
        if (!ReadFile(f, &data)) {
            std::fprintf(stderr, "replay: cannot read %s\n", f.string().c_str());
            return 2;
        }
        inputs.push_back(data);
    }
    std::vector<std::string> dict;
    if (!dictPath.empty()) {
        std::string text;
        if (!ReadFile(dictPath, &text)) {
            std::fprintf(stderr, "replay: cannot read %s\n", dictPath.c_str());
            return 2;
        }
        dict = ReadDictionary(text);
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 2;
    }

    std::signal(SIGABRT, OnAbort);
    for (size_t i = 0; i < inputs.size(); ++i) {
        // Here "seed" marks an unmutated input, and the number is its index in the sorted list.
        Run(inputs[i], "replay-crash-seed-" + std::to_string(i));
    }
    // One generator serves all mutations, so mutation n depends on every draw before it. Repeating
    // it takes the same seed, inputs, dictionary and -max_len, and a -mutations value above n.
    Random r(seed);
    for (unsigned long long n = 0; n < mutations; ++n) {
        std::string s = inputs[r.Below(inputs.size())];
        Mutate(&s, r, dict, inputs, static_cast<size_t>(maxLen));
        Run(s, "replay-crash-" + std::to_string(seed) + "-" + std::to_string(n));
    }
    std::printf("replay: %zu inputs and %llu mutations (seed %llu, %zu dictionary tokens) passed\n", inputs.size(),
                mutations, seed, dict.size());
    return 0;
}
