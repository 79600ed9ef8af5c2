// File names for split and Maildir rules; what a name may hold is said in
// names.h.  Easy to get wrong: a character is judged whole (a multi-byte
// UTF-8 sequence is never cut in two or let through half-checked), and
// every check runs again on the expanded name, not on its parts alone.
#include "names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dates.h"

namespace host {
namespace names {

#ifdef _WIN32
// names.h declares this extern, and that earlier declaration gives the constant external linkage;
// a const defined without it would be private to this source file.
const char kMaildirColon = '!';
#else
const char kMaildirColon = ':';
#endif

namespace {

// One code point of UTF-8 at s[i]; *length bytes; -1 for a bad sequence.
long DecodeAt(const std::string &s, size_t i, size_t *length) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    *length = 1;
    if (c < 0x80) return c;
    // The lead byte sets the length. 0x80 to 0xC1 gives 0, since these are continuation bytes or
    // could only start an overlong form; bytes above 0xF4 get 3 here and are refused on the next
    // line. On each failure *length stays 1, so the caller steps one byte and tries again from
    // there.
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > s.size()) return -1;
    // The mask strips the length marker. For E2 82 AC: 0xE2 gives 2, then 2 * 64 + 2 = 130, then
    // 130 * 64 + 44 = 8364, which is U+20AC.
    long v = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < n; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return -1;
        v = (v << 6) | (d & 0x3F);
    }
    // Overlong forms and surrogates are refused even with well-formed bytes: E0 80 AF would
    // otherwise decode to "/".
    if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF))
        return -1;
    *length = n;
    return v;
}

bool Unwanted(long cp) {
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return true;  // control characters
    switch (cp) {
        case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            return true;  // path separators and what Windows refuses in names
        default: break;
    }
    // Bidirectional controls, which make a name read other than it is.
    if ((cp >= 0x200E && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069))
        return true;
    return cp == 0xFEFF || cp == 0xFFFD;
}

bool IsReservedStem(std::string stem) {
    size_t dot = stem.find('.');
    if (dot != std::string::npos) stem.resize(dot);
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char &c : stem) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$")
        return true;
    if (stem.size() < 4 || !(stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0)) return false;
    std::string digit = stem.substr(3);
    // Windows reserves the superscript digits too: COM¹ is a port.
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xc2\xb9" || digit == "\xc2\xb2" ||
           digit == "\xc2\xb3";
}

// Every unwanted character as "_", runs of "_" and of spaces as one.
std::string Clean(const std::string &s, size_t maxBytes) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        size_t n = 1;
        long cp = DecodeAt(s, i, &n);
        std::string piece = cp < 0 || Unwanted(cp) ? std::string("_") : s.substr(i, n);
        // Advance before the tests below: the continue for a repeated "_" or space would otherwise
        // loop forever on the same byte.
        i += n;
        if ((piece == "_" || piece == " ") && !out.empty() && out.back() == piece[0]) continue;
        // A piece goes in whole or ends the name, so the cut falls between characters and the
        // result may be a few bytes short of maxBytes.
        if (out.size() + piece.size() > maxBytes) break;
        out += piece;
    }
    return out;
}

void Trim(std::string *s, const char *chars) {
    size_t a = s->find_first_not_of(chars);
    if (a == std::string::npos) {
        s->clear();
        return;
    }
    size_t b = s->find_last_not_of(chars);
    *s = s->substr(a, b - a + 1);
}

}  // namespace

std::string SanitizeSubject(const std::string &subject, size_t maxBytes) {
    // Trimming comes after the cut, so a space or dot left at the cut goes as well. "../x" becomes
    // ".._x" and then "x".
    std::string s = Clean(subject, maxBytes);
    // No leading dots (hidden files, ".."), nothing Windows drops at the end.
    Trim(&s, " ._");
    return s;
}

std::string SafeFileName(const std::string &name) {
    std::string s = Clean(name, 240);
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
    // A name of dots and spaces alone is empty by now, so neither "" nor ".." is returned.
    if (s.empty() || s.find_first_not_of('.') == std::string::npos) return "_";
    // Tested after the trailing dots are gone: "nul." is "nul" here and becomes "_nul".
    if (IsReservedStem(s)) s = "_" + s;
    return s;
}

bool CheckPattern(const std::string &pattern, std::string *error) {
    if (pattern.empty()) {
        *error = "--name needs a pattern, such as '%n.eml'";
        return false;
    }
    if (pattern.size() > 120) {
        *error = "--name takes a pattern of at most 120 bytes";
        return false;
    }
    if (pattern.find_first_of("/\\") != std::string::npos) {
        *error = "--name makes names within the folder: no '/' or '\\' in the pattern";
        return false;
    }
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        // A "%" at the very end yields a zero character, which matches no code, so the pattern is
        // refused.
        char c = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (c != 'n' && c != 'd' && c != 's' && c != '%') {
            *error = "--name knows %n (number), %d (date), %s (subject) and %%, not '%" + std::string(1, c) + "'";
            return false;
        }
        // Skips the code letter, so "%%n" reads as a percent sign and a plain "n".
        ++i;
    }
    return true;
}

// Expects a pattern that CheckPattern accepted. "%n-%s.eml" with number 7 and subject "a/b" gives
// "7-a_b.eml". Without %n, two messages can get the same name.
std::string Expand(const std::string &pattern, uint64_t number, bool hasDate, int64_t date, const std::string &subject) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 >= pattern.size()) {
            out += pattern[i];
            continue;
        }
        char c = pattern[++i];
        if (c == 'n') {
            out += std::to_string(number);
        } else if (c == 'd') {
            out += hasDate ? dates::FormatIso(date).substr(0, 10) : std::string("nodate");
        } else if (c == 's') {
            std::string s = SanitizeSubject(subject);
            out += s.empty() ? std::string("no-subject") : s;
        } else {
            out += c;
        }
    }
    // Harmless parts can join into a reserved name: "c%s" with the subject "on" makes "con", which
    // comes back as "_con".
    return SafeFileName(out);
}

std::string MaildirFlags(const std::string &status, const std::string &xstatus, bool *cur) {
    std::string flags;
    auto has = [](const std::string &v, char c) { return v.find(c) != std::string::npos; };
    if (has(status, 'R')) flags += 'S';
    if (has(xstatus, 'A')) flags += 'R';
    if (has(xstatus, 'F')) flags += 'F';
    if (has(xstatus, 'D')) flags += 'T';
    if (has(xstatus, 'T')) flags += 'D';
    // The flags were added in the order S, R, F, T, D; Status "RO" with X-Status "AF" gives "SRF",
    // sorted to "FRS".
    std::sort(flags.begin(), flags.end());
    *cur = !flags.empty() || has(status, 'O');
    return flags;
}

std::string MaildirUnique(int64_t seconds, int64_t microseconds, int pid, uint64_t count, const std::string &host) {
    std::string h;
    // "!" is escaped on every platform, not just where it is the separator. Blanks, control bytes
    // and backslashes are dropped; the unsigned cast keeps bytes from 0x80 up, which a signed char
    // would make negative.
    for (char c : host) {
        if (c == '/')
            h += "\\057";
        else if (c == ':')
            h += "\\072";
        else if (c == '!')
            h += "\\041";
        else if (static_cast<unsigned char>(c) > 0x20 && c != 0x7F && c != '\\')
            h += c;
    }
    if (h.empty()) h = "localhost";
    char buf[96];
    // The widest values need 77 bytes with the final zero, so buf holds them all. Microseconds are
    // padded to six digits: 42 is written "M000042".
    std::snprintf(buf, sizeof buf, "%lld.M%06lldP%dQ%llu.", static_cast<long long>(seconds),
                  static_cast<long long>(microseconds), pid, static_cast<unsigned long long>(count));
    return buf + h;
}

bool NeedsFromQuote(const char *line, size_t length) {
    size_t i = 0;
    while (i < length && line[i] == '>') ++i;
    // Exactly "From ": extraction takes a ">" only from that spelling.
    return length - i >= 5 && std::memcmp(line + i, "From ", 5) == 0;
}

}  // namespace names
}  // namespace host
