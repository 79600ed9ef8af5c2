/*
 * Turns the text of the filter options into a test that each message's sender, subject and date
 * must pass. Build compiles the patterns and converts the dates once; Selects then only compares
 * numbers and runs the ready expressions. An option left empty sets no condition, so with none
 * given every message passes.
 */
#include "select.h"

#include "dates.h"

namespace host {

namespace {

// Bounds the matching work on a huge header; a match beyond these bytes is not found, and "$" also
// matches at the cut.
constexpr size_t kMaxSearched = 8 * 1024;

bool Compile(const std::string &option, const std::string &pattern, std::shared_ptr<std::regex> *out,
             std::string *error) {
    try {
        *out = std::make_shared<std::regex>(pattern, std::regex::ECMAScript | std::regex::icase |
                                                         std::regex::optimize);
        return true;
    } catch (const std::regex_error &e) {
        *error = "option '" + option + "': '" + pattern + "' is not a regular expression (" + e.what() + ")";
        return false;
    }
}

bool Search(const std::regex &re, const std::string &text) {
    size_t n = text.size() < kMaxSearched ? text.size() : kMaxSearched;
    // Matching itself can throw, for instance when a pattern grows too complex for a text; that
    // counts as no match.
    try {
        return std::regex_search(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), re);
    } catch (const std::regex_error &) {
        return false;
    }
}

}  // namespace

// Gives the half-open range [*start, *end) that the text covers: "2024-05-01" spans 86400 seconds,
// "2024-05-01T10:30" 60, and "2024-05-01T10:30:15", with a colon at index 16, just 1.
bool ParseDateOption(const std::string &text, bool utc, int64_t *start, int64_t *end) {
    int64_t value = 0;
    bool zoned = false;
    if (dates::ParseIso(text, &value, &zoned)) {
        if (!zoned && !utc) dates::LocalToUtc(value, &value);
        // How much the text names: a day, a minute or a second.
        size_t lead = text.find_first_not_of(" \t");
        std::string t = text.substr(lead);
        int64_t span = t.size() <= 10 || (t[10] == ' ' && t.find(':') == std::string::npos) ? 86400
                       : t.size() > 16 && t[16] == ':'                                     ? 1
                                                                                           : 60;
        *start = value;
        *end = value + span;
        return true;
    }
    if (dates::Parse(text, &value)) {
        *start = value;
        *end = value + 1;
        return true;
    }
    return false;
}

bool Selection::Build(const SelectionOptions &o, Selection *s, std::string *error) {
    // Filled in apart and copied only on success, so a bad option leaves *s as it was.
    Selection result;
    if (!o.from.empty() && !Compile("--from", o.from, &result.from_, error)) return false;
    if (!o.subject.empty() && !Compile("--subject", o.subject, &result.subject_, error)) return false;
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
        // The end of the range, so that "--until 2024-05-01" still takes in that whole day.
        result.until_ = end;
    }
    *s = result;
    return true;
}

bool Selection::Selects(const std::string &sender, const std::string &subject, bool hasDate, int64_t date) const {
    // A message without a date cannot meet either bound.
    if ((hasSince_ || hasUntil_) && !hasDate) return false;
    if (hasSince_ && date < since_) return false;
    if (hasUntil_ && date >= until_) return false;
    if (from_ && !Search(*from_, sender)) return false;
    if (subject_ && !Search(*subject_, subject)) return false;
    return true;
}

}  // namespace host
