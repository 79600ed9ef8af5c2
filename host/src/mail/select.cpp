/*
 * Command-line filters become compiled expressions and a half-open time range in Build, which
 * Selects and SelectsHeader then apply to one message at a time. Pattern and text pass through the
 * same Folded step before matching, Compile doing it for the one and Search for the other, so a
 * change to the folding has to reach both. Build fills a local Selection and hands it over at the
 * end, so a bad option leaves the caller's object as it was.
 */
#include "mail/select.h"

#include "mail/dates.h"
#include "mail/header_fields.h"

namespace host {

namespace {

constexpr size_t kMaxSearched = 8 * 1024;

// The small letter of a Latin, Greek or Cyrillic capital of two UTF-8
// bytes (U+0080 to U+07FF), or the code point itself.  std::regex folds
// case byte by byte, which reaches ASCII only; these are folded in both
// the expression and the text beforehand.  They are never special in an
// expression, and each keeps its length, so nothing else moves.
uint32_t SmallLetter(uint32_t c) {
    // 0xD7 is the multiplication sign and 0x3A2 is unassigned; neither has a small letter, though
    // both lie inside the ranges.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    // Capitals and small letters alternate here with the capital even: 0x100 gives 0x101, and
    // 0x101 stays.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177) || (c >= 0x460 && c <= 0x481) ||
        (c >= 0x48A && c <= 0x4BF))
        return (c & 1) == 0 ? c + 1 : c;
    // In these two ranges the capital is the odd one: 0x139 gives 0x13A.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) == 1 ? c + 1 : c;
    if (c == 0x178) return 0xFF;
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 0x25;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 0x3F;
    if (c == 0x3C2) return 0x3C3;  // final sigma
    return c;
}

// Cuts to limit bytes, then rewrites two-byte characters in place; a character split by the cut
// stays unfolded.
std::string Folded(const std::string &text, size_t limit) {
    std::string out(text, 0, limit);
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        unsigned char a = static_cast<unsigned char>(out[i]), b = static_cast<unsigned char>(out[i + 1]);
        // Continuation bytes are below 0xC2 and leads of longer sequences above 0xDF, so neither
        // is taken for the start of a pair.
        if (a < 0xC2 || a > 0xDF || (b & 0xC0) != 0x80) continue;
        uint32_t c = SmallLetter((static_cast<uint32_t>(a & 0x1F) << 6) | (b & 0x3F));
        // The lead byte can change too: D0 A0 (U+0420) becomes D1 80 (U+0440).
        out[i] = static_cast<char>(0xC0 | (c >> 6));
        out[i + 1] = static_cast<char>(0x80 | (c & 0x3F));
        ++i;
    }
    return out;
}

bool Compile(const std::string &option, const std::string &pattern, std::shared_ptr<std::regex> *out,
             std::string *error) {
    // The constructor throws before the assignment, so *out keeps its old value on failure.
    try {
        *out = std::make_shared<std::regex>(Folded(pattern, pattern.size()), std::regex::ECMAScript | std::regex::icase |
                                                         std::regex::optimize);
        return true;
    } catch (const std::regex_error &e) {
        *error = "option '" + option + "': '" + pattern + "' is not a regular expression (" + e.what() + ")";
        return false;
    }
}

bool Search(const std::regex &re, const std::string &text) {
    std::string folded = Folded(text, kMaxSearched);
    try {
        return std::regex_search(folded, re);
    } catch (const std::regex_error &) {
        return false;
    }
}

}  // namespace

bool ParseDateOption(const std::string &text, bool utc, int64_t *start, int64_t *end) {
    int64_t value = 0;
    bool zoned = false;
    if (dates::ParseIso(text, &value, &zoned)) {
        if (!zoned && !utc) dates::LocalToUtc(value, &value);
        // How much the text names: a day, a minute or a second.
        size_t lead = text.find_first_not_of(" \t");
        // Positions count from the first non-blank: "2024-01-31" has 10 characters and spans a
        // day, even with blanks after it; "2024-01-31T10:30:15" has a colon at index 16 and spans
        // a second; "2024-01-31T10:30+01:00" has '+' there and spans a minute.
        std::string t = text.substr(lead);
        int64_t span = t.size() <= 10 || (t[10] == ' ' && t.find(':') == std::string::npos) ? 86400
                       : t.size() > 16 && t[16] == ':'                                     ? 1
                                                                                           : 60;
        *start = value;
        *end = value + span;
        return true;
    }
    // Other date forms are taken as one exact second, whatever precision they were written with.
    if (dates::Parse(text, &value)) {
        *start = value;
        *end = value + 1;
        return true;
    }
    return false;
}

bool Selection::Build(const SelectionOptions &o, Selection *s, std::string *error) {
    Selection result;
    if (!o.from.empty() && !Compile("--from", o.from, &result.from_, error)) return false;
    if (!o.subject.empty() && !Compile("--subject", o.subject, &result.subject_, error)) return false;
    for (const std::string &h : o.headers) {
        // The first '=' splits, so the expression may hold more of them: "list-id=a=b" searches
        // for "a=b".
        size_t eq = h.find('=');
        std::string name = h.substr(0, eq);
        if (eq == std::string::npos || !ValidHeaderName(name) || eq + 1 == h.size()) {
            *error = "option '--header' takes NAME=RE (such as list-id=announce), not '" + h + "'";
            return false;
        }
        std::shared_ptr<std::regex> re;
        if (!Compile("--header", h.substr(eq + 1), &re, error)) return false;
        // Both lists grow together, after the compile succeeded, so index i means the same option
        // in each.
        result.headerNames_.push_back(name);
        result.headers_.push_back(re);
    }
    int64_t start = 0, end = 0;
    if (!o.since.empty()) {
        if (!ParseDateOption(o.since, o.utc, &start, &end)) {
            *error = "option '--since': '" + o.since + "' is not a date (write YYYY-MM-DD or YYYY-MM-DDTHH:MM)";
            return false;
        }
        result.hasSince_ = true;
        result.since_ = start;
    }
    if (!o.until.empty()) {
        if (!ParseDateOption(o.until, o.utc, &start, &end)) {
            *error = "option '--until': '" + o.until + "' is not a date (write YYYY-MM-DD or YYYY-MM-DDTHH:MM)";
            return false;
        }
        result.hasUntil_ = true;
        // Keeps the end of the span, where --since keeps the start: --until 2024-01-31 in UTC
        // stores 1706745600, midnight of 1 February.
        result.until_ = end;
    }
    *s = result;
    return true;
}

bool Selection::Selects(const std::string &sender, const std::string &subject, bool hasDate, int64_t date) const {
    // Without this test an unreadable date would be compared by a meaningless value.
    if ((hasSince_ || hasUntil_) && !hasDate) return false;
    if (hasSince_ && date < since_) return false;
    if (hasUntil_ && date >= until_) return false;
    // A null pointer means the option was not given; the cheap date tests come before the
    // searches.
    if (from_ && !Search(*from_, sender)) return false;
    if (subject_ && !Search(*subject_, subject)) return false;
    return true;
}

bool Selection::SelectsHeader(size_t i, bool found, const std::string &text) const {
    return i < headers_.size() && found && Search(*headers_[i], text);
}

}  // namespace host
