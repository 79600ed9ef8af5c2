/*
 * Decodes UTF-8 one code point at a time and puts it out again cleaned, measured, shortened or
 * quoted for terminals, JSON and CSV. The loops advance a byte position through NextCodePoint,
 * which yields kReplacement for bytes that ValidSequenceLength rejects, so malformed input cannot
 * stop them; AppendUtf8 encodes what is kept. Widths are terminal columns, not bytes, taken from
 * range tables by CodePointWidth, and cutting and padding build on them. The terminal flag
 * additionally neutralises controls that could disturb or reorder a display. The functions share
 * no changing state.
 */
#include "text/text.h"

#include <algorithm>
#include <cstdio>

namespace host::text {

namespace {

// Both ends belong to the range. InRanges needs its tables sorted in ascending order and without
// overlaps.
struct CodePointRange {
    char32_t first, last;
};

#include "width_table.inc"

// Binary search for the first range that starts after cp; only the one before it can contain cp.
// With ranges 10-20 and 30-40, 25 finds the second, and the first ends at 20, so the answer is no.
// If the search stops at the table's start, cp lies below every range.
template <size_t N>
bool InRanges(const CodePointRange (&ranges)[N], char32_t cp) {
    const CodePointRange *end = ranges + N;
    const CodePointRange *it =
        std::upper_bound(ranges, end, cp, [](char32_t v, const CodePointRange &r) { return v < r.first; });
    return it != ranges && cp <= (it - 1)->last;
}

bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

}  // namespace

void AppendUtf8(std::string *out, char32_t cp) {
    // Surrogates and values above 0x10FFFF have no valid UTF-8 form, so the output stays valid
    // whatever is passed in.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // Each following byte carries six bits: U+20AC gives E2 82 AC.
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Length of the multi-byte sequence at p, or 0 if it is malformed or cut short by n. ASCII gives 0
// as well, so callers must deal with bytes below 0x80 first.
size_t ValidSequenceLength(const uint8_t *p, size_t n) {
    if (n < 2) return 0;
    uint8_t b0 = p[0];
    size_t len;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    if (n < len || p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < len; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return len;
}

// *pos must be below s.size(), and it always moves forward. A bad sequence costs just one byte, so
// decoding resumes at the next one: E2 82 41 gives two replacements and then "A".
char32_t NextCodePoint(const std::string &s, size_t *pos) {
    const auto *p = reinterpret_cast<const uint8_t *>(s.data()) + *pos;
    size_t n = s.size() - *pos;
    if (p[0] < 0x80) {
        ++*pos;
        return p[0];
    }
    size_t len = ValidSequenceLength(p, n);
    if (len == 0) {
        ++*pos;
        return kReplacement;
    }
    // Removes the length marker from the first byte: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    char32_t cp = p[0] & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (p[i] & 0x3F);
    *pos += len;
    return cp;
}

std::string ValidUtf8(const std::string &s) {
    std::string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) AppendUtf8(&out, NextCodePoint(s, &pos));
    return out;
}

bool IsBidiControl(char32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

std::string Printable(const std::string &s) { return Printable(s, false); }

// The result is a single line. Replacement is one for one, so CRLF turns into two spaces.
std::string Printable(const std::string &s, bool terminal) {
    std::string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) {
        char32_t cp = NextCodePoint(s, &pos);
        if (cp == '\t' || cp == '\r' || cp == '\n')
            cp = ' ';
        else if (IsControl(cp) || (terminal && IsBidiControl(cp)))
            cp = kReplacement;
        AppendUtf8(&out, cp);
    }
    return out;
}

int CodePointWidth(char32_t cp) {
    if (cp < 0x300) return 1;  // Latin, and controls (which are replaced before they are shown)
    // Asked before the wide ranges, so a code point in both tables counts as zero.
    if (InRanges(kZeroWidthRanges, cp)) return 0;
    if (InRanges(kWideRanges, cp)) return 2;
    return 1;
}

int DisplayWidth(const std::string &s) {
    int width = 0;
    for (size_t pos = 0; pos < s.size();) width += CodePointWidth(NextCodePoint(s, &pos));
    return width;
}

// "abcdef" in 4 columns becomes "abc…". The result can be narrower than asked: three double-width
// characters in 4 columns leave one and the ellipsis, 3 columns, which is why the width is
// reported. With no columns the result is empty.
std::string Truncate(const std::string &s, int columns, int *width) {
    int total = DisplayWidth(s);
    if (total <= columns) {
        if (width != nullptr) *width = total;
        return s;
    }
    std::string out;
    int used = 0;
    if (columns >= 1) {
        // Keep characters while they and the ellipsis still fit; zero-width
        // marks stay with the character they belong to.
        for (size_t pos = 0; pos < s.size();) {
            char32_t cp = NextCodePoint(s, &pos);
            int w = CodePointWidth(cp);
            // One column is reserved for the ellipsis. A mark of width 0 still passes when the
            // rest is full.
            if (used + w > columns - 1) break;
            used += w;
            AppendUtf8(&out, cp);
        }
        out += "\xE2\x80\xA6";  // …
        ++used;
    }
    if (width != nullptr) *width = used;
    return out;
}

// Counts columns, so accented and double-width text lines up. Text that is already too wide is
// returned whole, not cut.
std::string PadRight(const std::string &s, int columns) {
    int w = DisplayWidth(s);
    return w >= columns ? s : s + std::string(static_cast<size_t>(columns - w), ' ');
}

std::string PadLeft(const std::string &s, int columns) {
    int w = DisplayWidth(s);
    return w >= columns ? s : std::string(static_cast<size_t>(columns - w), ' ') + s;
}

std::string JsonString(const std::string &s, bool terminal) {
    std::string out = "\"";
    out.reserve(s.size() + 2);
    for (size_t pos = 0; pos < s.size();) {
        char32_t cp = NextCodePoint(s, &pos);
        switch (cp) {
            // Here continue belongs to the for loop, so the escaped character skips the code
            // below.
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        // Controls as escapes; U+2028 and U+2029 too, since JavaScript
        // takes them for line ends inside a string.
        if (cp < 0x20 || cp == 0x7F || cp == 0x2028 || cp == 0x2029 ||
            (terminal && ((cp >= 0x80 && cp < 0xA0) || IsBidiControl(cp)))) {
            char buf[8];
            // Four digits are enough, since the code points that get here are at most U+2069. The
            // escape takes 6 characters and a terminator, within the 8 of buf.
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            out += buf;
        } else {
            AppendUtf8(&out, cp);
        }
    }
    out += '"';
    return out;
}

std::string CsvField(const std::string &s, bool terminal) {
    std::string valid = ValidUtf8(s);
    if (terminal) {
        std::string shown;
        shown.reserve(valid.size());
        for (size_t pos = 0; pos < valid.size();) {
            char32_t cp = NextCodePoint(valid, &pos);
            // A lone CR would return the cursor and let the rest overwrite
            // what the line showed.
            bool lineEnd = cp == '\n' || (cp == '\r' && pos < valid.size() && valid[pos] == '\n');
            if ((IsControl(cp) && cp != '\t' && !lineEnd) || IsBidiControl(cp)) cp = kReplacement;
            AppendUtf8(&shown, cp);
        }
        valid.swap(shown);
    }
    // Quotes are added only where a comma, quote or line end would break the field. Inside them a
    // quote is doubled: a"b becomes "a""b".
    if (valid.find_first_of(",\"\r\n") == std::string::npos) return valid;
    std::string out = "\"";
    // Going byte by byte is enough, because bytes of multi-byte sequences are 0x80 or higher and
    // never equal a quote.
    for (char c : valid) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace host::text
