// Reading and showing message dates; see dates.h for the forms.  The text
// is cut into tokens (words, numbers, times, signed zones), comments are
// dropped, and the tokens are then given their places: a month name, two
// numbers (day and year, in either order of the two mail forms), a time
// and a zone.
#include "dates.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <vector>

namespace host {
namespace dates {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Longer texts are no date; this also bounds the work on a hostile header.
constexpr size_t kMaxText = 512;

// kind comes from the shape of the text alone; whether a Word is a month or a Time is in range is
// decided later. The text keeps its case, and Other marks what fits no shape, so that the parser
// can refuse it unless the date is already complete.
struct Token {
    enum Kind { Word, Number, Time, Zone, Other } kind;
    std::string text;
    bool comma = false;  // a comma directly followed it
};

// Plain ASCII tests, not those of <cctype>: they do not depend on the locale and are defined for
// negative char values, which bytes of UTF-8 text may have.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(const std::string &s) {
    std::string out = s;
    for (char &c : out) c = Lower(c);
    return out;
}

bool AllDigits(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!IsDigit(c)) return false;
    return true;
}

bool AllAlpha(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!IsAlpha(c)) return false;
    return true;
}

// A number of at most 9 digits (longer ones are no part of a date).
bool SmallNumber(const std::string &s, int64_t *v) {
    // Nine digits keep the sum far from overflow. The output is written only on success.
    if (!AllDigits(s) || s.size() > 9) return false;
    int64_t n = 0;
    for (char c : s) n = n * 10 + (c - '0');
    *v = n;
    return true;
}

// "10:00" or "10:00:00"
bool IsTime(const std::string &s) {
    // Looks at the shape only. "99:99" and "1:2:3:4" pass here and are refused by ReadTime.
    size_t colon = s.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (char c : s)
        if (!IsDigit(c) && c != ':') return false;
    return s.back() != ':' && s.find("::") == std::string::npos;
}

// "+0100", "-0500", "+01:00"
bool IsSignedZone(const std::string &s) {
    if (s.size() < 3 || (s[0] != '+' && s[0] != '-')) return false;
    std::string rest = s.substr(1);
    // Together with the form below, this guarantees ReadSignedZone two or four digits once the
    // colon is gone, which it relies on when it indexes them.
    if (AllDigits(rest)) return rest.size() == 4 || rest.size() == 2;
    return rest.size() == 5 && rest[2] == ':' && IsDigit(rest[0]) && IsDigit(rest[1]) && IsDigit(rest[3]) &&
           IsDigit(rest[4]);
}

// The order of the tests matters: a signed zone is tried before the dash split, or "-0500" would
// never be seen as one. Empty text adds nothing, so callers may flush without checking.
void AddToken(std::vector<Token> *tokens, const std::string &text) {
    if (text.empty()) return;
    Token t{Token::Other, text};
    if (IsSignedZone(text))
        t.kind = Token::Zone;
    else if (AllDigits(text))
        t.kind = Token::Number;
    else if (IsTime(text))
        t.kind = Token::Time;
    else if (AllAlpha(text))
        t.kind = Token::Word;
    else if (text.find('-') != std::string::npos && text[0] != '-' && text[0] != '+') {
        // "1-Jan-2024": the old numeric-dash form of the day.
        size_t start = 0;
        // "1-Jan-2024" yields the tokens 1, Jan and 2024. The pieces hold no dash, so the
        // recursion goes one level deep, and a doubled dash only gives an empty piece, which is
        // dropped. The loop ends because start becomes size + 1 after the last piece.
        while (start <= text.size()) {
            size_t dash = text.find('-', start);
            if (dash == std::string::npos) dash = text.size();
            AddToken(tokens, text.substr(start, dash - start));
            start = dash + 1;
        }
        return;
    } else if (text.size() > 1 && text.back() == '.' && AllAlpha(text.substr(0, text.size() - 1))) {
        t.kind = Token::Word;  // "Jan."
        t.text.pop_back();
    }
    tokens->push_back(t);
}

// Tokens of the text without its comments; false for a comment left open.
bool Tokenize(const std::string &text, std::vector<Token> *tokens) {
    std::string current;
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Comments nest, and a backslash hides the next character, so "(a \) b)" is one comment.
        // Commas inside are not seen.
        if (depth > 0) {
            if (c == '\\' && i + 1 < text.size())
                ++i;
            else if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
            continue;
        }
        // A comment separates words as a space does, so the word before it is stored first:
        // "15(x)Jan" gives 15 and Jan.
        if (c == '(') {
            AddToken(tokens, current);
            current.clear();
            depth = 1;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
            AddToken(tokens, current);
            current.clear();
            // Runs after the word has been stored, so the mark lands on that word. For a word
            // split at dashes it lands on the last piece, and a comma before the first token is
            // ignored.
            if (c == ',' && !tokens->empty()) tokens->back().comma = true;
        } else {
            current += c;
        }
    }
    AddToken(tokens, current);
    return true;  // an unclosed comment runs to the end, as mail readers take it
}

// Gives 1 to 12, or 0 for no month. Only the three-letter form, the full name and "sept" count, so
// "janu" is no month.
int MonthOf(const std::string &word) {
    static const char *const kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                          "july",    "august",   "september", "october", "november", "december"};
    std::string w = LowerText(word);
    if (w.size() < 3) return 0;
    for (int m = 0; m < 12; ++m) {
        std::string name = kMonths[m];
        if (w == name.substr(0, 3) || w == name || (w == "sept" && m == 8)) return m + 1;
    }
    return 0;
}

// Takes three-letter and full names only. A form like "Tues" fails here, but ParseMailDate still
// skips it as the first word when a comma follows.
bool IsWeekday(const std::string &word) {
    static const char *const kDays[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
    std::string w = LowerText(word);
    if (w.size() < 3) return false;
    for (const char *d : kDays) {
        std::string name = d;
        if (w == name.substr(0, 3) || w == name) return true;
    }
    return false;
}

// Offsets in minutes east of UTC of the zone names found in mail: those of
// RFC 5322, and the European and Asian ones that separator lines and old
// mailers write.  Names that mean several zones (IST, for one) are left out.
bool NamedZone(const std::string &word, int *minutes) {
    struct Named {
        const char *name;
        int minutes;
    };
    static const Named kZones[] = {
        {"ut", 0},       {"utc", 0},      {"gmt", 0},      {"z", 0},        {"est", -300},   {"edt", -240},
        {"cst", -360},   {"cdt", -300},   {"mst", -420},   {"mdt", -360},   {"pst", -480},   {"pdt", -420},
        {"wet", 0},      {"west", 60},    {"bst", 60},     {"met", 60},     {"cet", 60},     {"mez", 60},
        {"mest", 120},   {"cest", 120},   {"mesz", 120},   {"eet", 120},    {"eest", 180},   {"msk", 180},
        {"jst", 540},    {"kst", 540},    {"hkt", 480},    {"sgt", 480},    {"aest", 600},   {"aedt", 660},
        {"acst", 570},   {"awst", 480},   {"nzst", 720},   {"nzdt", 780},   {"hst", -600},   {"akst", -540},
        {"akdt", -480},  {"ast", -240},   {"adt", -180},   {"nst", -210},   {"ndt", -150},
    };
    // The output is written only on a match. West is negative: "est" gives -300 minutes, which is
    // -0500.
    std::string w = LowerText(word);
    for (const Named &z : kZones)
        if (w == z.name) {
            *minutes = z.minutes;
            return true;
        }
    // Military letters other than Z (and J, which is not one): -0000.
    if (w.size() == 1 && w[0] >= 'a' && w[0] <= 'y' && w[0] != 'j') {
        *minutes = 0;
        return true;
    }
    return false;
}

// 2000 and 2024 are leap years, 1900 is not.
bool LeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// month must be 1 to 12, as it indexes the table; Compose tests it first in the same condition.
unsigned DaysInMonth(int64_t year, unsigned month) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

// hh:mm[:ss] into seconds of the day; a leap second 60 is allowed.
bool ReadTime(const std::string &s, int64_t *seconds) {
    int64_t parts[3] = {0, 0, 0};
    int n = 0;
    size_t start = 0;
    while (start <= s.size()) {
        size_t colon = s.find(':', start);
        if (colon == std::string::npos) colon = s.size();
        // The test for n == 3 has to come first, since it keeps parts[n] inside the array. One
        // digit is enough for a part, and an empty part fails in SmallNumber.
        if (n == 3 || colon - start > 2 || !SmallNumber(s.substr(start, colon - start), &parts[n])) return false;
        ++n;
        start = colon + 1;
    }
    // The seconds may be missing and then count as 0: "10:00" gives 36000. "23:59:60" gives 86400,
    // the same instant as the next midnight.
    if (n < 2 || parts[0] > 23 || parts[1] > 59 || parts[2] > 60) return false;
    *seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
    return true;
}

// Needs text that IsSignedZone accepted. "+01" is filled up to "0100" and gives 60; "-0530" gives
// -(5 * 60 + 30) = -330.
bool ReadSignedZone(const std::string &s, int *minutes) {
    std::string digits;
    for (char c : s.substr(1))
        if (c != ':') digits += c;
    if (digits.size() == 2) digits += "00";
    int h = (digits[0] - '0') * 10 + (digits[1] - '0');
    int m = (digits[2] - '0') * 10 + (digits[3] - '0');
    if (m > 59) return false;
    *minutes = (s[0] == '-' ? -1 : 1) * (h * 60 + m);
    return true;
}

// Subtracts the zone, because local time east of UTC is ahead of it: 10:00 at +0100 is 36000 -
// 3600 = 32400, or 09:00 UTC. A date at the very edge can thus leave the allowed years: 0001-01-01
// 00:00 +0100 falls into year 0 and is refused. The output is written only on success.
bool Compose(int64_t year, unsigned month, int64_t day, int64_t timeOfDay, int zoneMinutes, int64_t *seconds) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    int64_t value = DaysFromCivil(year, month, static_cast<unsigned>(day)) * kSecondsPerDay + timeOfDay -
                    static_cast<int64_t>(zoneMinutes) * 60;
    // In UTC too the year has four digits, so that the ISO form is one.
    if (value < DaysFromCivil(1, 1, 1) * kSecondsPerDay || value >= DaysFromCivil(10000, 1, 1) * kSecondsPerDay)
        return false;
    *seconds = value;
    return true;
}

// Takes both "Mon, 15 Jan 2024 10:00:00 +0100" and "Mon Jan 15 10:00:00 2024", since month,
// numbers and time are recognised by kind rather than by place. The first gives 1705309200, that
// is day 19737 times 86400 plus 32400. Without a zone the time counts as UTC.
bool ParseMailDate(const std::string &text, int64_t *seconds) {
    std::vector<Token> tokens;
    if (!Tokenize(text, &tokens) || tokens.empty()) return false;
    size_t i = 0;
    // The weekday: a known name, or whatever word a comma follows.
    if (tokens[0].kind == Token::Word && IsWeekday(tokens[0].text))
        i = 1;
    else if (tokens[0].comma && tokens[0].kind != Token::Number)
        i = 1;
    int month = 0;
    std::vector<std::string> numbers;  // day and year, in the order met
    int64_t timeOfDay = -1;
    int zone = 0;
    bool zoneSeen = false;
    for (; i < tokens.size(); ++i) {
        const Token &t = tokens[i];
        // Worked out before the token is used. Once month, both numbers and time are there, an
        // unknown token ends the date instead of spoiling it; the zone is still looked for, as it
        // may come last.
        bool complete = month != 0 && numbers.size() == 2 && timeOfDay >= 0;
        if (complete && zoneSeen) break;
        switch (t.kind) {
            case Token::Word:
                // The month is tried before the zone, and a zone name counts only after the time.
                // That lets "10:00:00 CET 2024" through, with the year still to come after the
                // zone.
                if (month == 0 && MonthOf(t.text) != 0) {
                    month = MonthOf(t.text);
                } else if (!zoneSeen && timeOfDay >= 0 && NamedZone(t.text, &zone)) {
                    zoneSeen = true;
                } else if (complete) {
                    // Leaves the loop from inside the switch: continue also runs the loop's ++i,
                    // so i ends one past the size, which the < test still stops.
                    i = tokens.size();  // a tail of other words
                    continue;
                } else if (!IsWeekday(t.text)) {
                    return false;
                }
                break;
            case Token::Number:
                if (numbers.size() == 2) {
                    if (complete) {
                        i = tokens.size();
                        continue;
                    }
                    return false;
                }
                numbers.push_back(t.text);
                break;
            case Token::Time:
                if (timeOfDay >= 0 || !ReadTime(t.text, &timeOfDay)) return false;
                break;
            case Token::Zone:
                // A signed zone must follow the time and may appear once. Hitting one too early
                // refuses the whole text.
                if (zoneSeen || timeOfDay < 0 || !ReadSignedZone(t.text, &zone)) return false;
                zoneSeen = true;
                break;
            case Token::Other:
                if (complete) {
                    i = tokens.size();
                    continue;
                }
                return false;
        }
    }
    if (month == 0 || numbers.size() != 2 || timeOfDay < 0) return false;
    // The day has one or two digits; a longer number first is the year.
    const std::string *dayText = &numbers[0], *yearText = &numbers[1];
    // A first number of two digits is always the day, so "24 Jan 15" is 24 January 2015, while
    // "2024 Jan 15" is swapped.
    if (numbers[0].size() > 2) std::swap(dayText, yearText);
    int64_t day = 0, year = 0;
    // The rules below go by the number of digits, not the value: "49" is 2049, "50" is 1950, "124"
    // is 2024, and "0024" stays year 24. Years of one digit or of more than four are refused.
    if (dayText->size() > 2 || !SmallNumber(*dayText, &day) || !SmallNumber(*yearText, &year)) return false;
    // RFC 5322 4.3: two digits below 50 are 20xx, other two- and
    // three-digit years count from 1900.
    if (yearText->size() == 2)
        year += year < 50 ? 2000 : 1900;
    else if (yearText->size() == 3)
        year += 1900;
    else if (yearText->size() != 4)
        return false;
    return Compose(year, static_cast<unsigned>(month), day, timeOfDay, zone, seconds);
}

// Wants exactly n digits at the position and checks the length itself, so ParseIso can probe past
// the end of the text.
bool FixedNumber(const std::string &s, size_t at, size_t n, int64_t *v) {
    if (at + n > s.size()) return false;
    std::string part = s.substr(at, n);
    return AllDigits(part) && SmallNumber(part, v);
}

}  // namespace

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Howard Hinnant's days_from_civil.
    y -= m <= 2;
    // Years are counted from March, so that the leap day comes last in its year. The adjustment
    // for negative years makes the division round down, which keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // The quotient is the number of days before the month in a year starting in March: 0, 31, 61
    // and so on. For 15 January 2024, y is 2023 and the month index 10, so doy is 306 + 15 - 1 =
    // 320.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, and 719468 moves day 0 to 1970-01-01. The example
    // goes on with era 5 and doe 8720: 730485 + 8720 - 719468 = 19737.
    return era * 146097 + doe - 719468;
}

namespace {

// The inverse of DaysFromCivil, with the same eras and March-based years. Day 19737 gives era 5,
// doe 8720, yoe 23, doy 320 and mp 10, hence 15 January; the last line adds 1 to the year for
// January and February, giving 2024.
void CivilFromDays(int64_t z, int64_t *y, unsigned *m, unsigned *d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

struct Fields {
    int64_t year;
    unsigned month, day, hour, minute, second;
};

Fields Split(int64_t seconds) {
    int64_t days = seconds / kSecondsPerDay, rest = seconds % kSecondsPerDay;
    // Division truncates toward zero, so instants before 1970 need this step: -1 becomes day -1
    // with 86399 seconds left, 1969-12-31 23:59:59.
    if (rest < 0) rest += kSecondsPerDay, --days;
    Fields f;
    CivilFromDays(days, &f.year, &f.month, &f.day);
    f.hour = static_cast<unsigned>(rest / 3600);
    f.minute = static_cast<unsigned>(rest / 60 % 60);
    f.second = static_cast<unsigned>(rest % 60);
    return f;
}

// The local zone's offset at an instant, in seconds east of UTC; 0 when
// the system cannot say.
int64_t LocalOffset(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    // Guards against a time_t narrower than 64 bits, where the cast would name another instant.
    if (static_cast<int64_t>(t) != seconds) return 0;
    std::tm local{}, utc{};
#ifdef _WIN32
    // The Windows functions take the result first and return 0 on success; the POSIX ones below
    // take the time first and return a null pointer on failure.
    if (localtime_s(&local, &t) != 0 || gmtime_s(&utc, &t) != 0) return 0;
#else
    if (localtime_r(&t, &local) == nullptr || gmtime_r(&t, &utc) == nullptr) return 0;
#endif
    // Both broken-down times are turned back into seconds as if they were UTC, and their
    // difference is the offset. Counting whole days makes it right across midnight: 00:30 on the
    // 16th against 23:30 on the 15th gives 3600.
    int64_t l = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                              static_cast<unsigned>(local.tm_mday)) * kSecondsPerDay +
                local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    int64_t u = DaysFromCivil(utc.tm_year + 1900, static_cast<unsigned>(utc.tm_mon + 1),
                              static_cast<unsigned>(utc.tm_mday)) * kSecondsPerDay +
                utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec;
    return l - u;
}

}  // namespace

// Takes a date, optionally with hh:mm, seconds and a zone. Without a zone, zoned is false and
// seconds holds the wall time read as if it were UTC, the form LocalToUtc takes as input; a date
// alone means midnight. Both outputs are written only on success.
bool ParseIso(const std::string &text, int64_t *seconds, bool *zoned) {
    std::string s = text;
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t lead = s.find_first_not_of(" \t");
    if (lead == std::string::npos) return false;
    s = s.substr(lead);
    int64_t year, month, day, hour = 0, minute = 0, second = 0;
    if (s.size() < 10 || !FixedNumber(s, 0, 4, &year) || s[4] != '-' || !FixedNumber(s, 5, 2, &month) ||
        s[7] != '-' || !FixedNumber(s, 8, 2, &day))
        return false;
    size_t i = 10;
    int zone = 0;
    bool hasZone = false;
    if (i < s.size()) {
        if (s[i] != 'T' && s[i] != 't' && s[i] != ' ') return false;
        ++i;
        // The size test stands before s[i + 2], so a text cut short after the hour is refused
        // without reading past its end.
        if (!FixedNumber(s, i, 2, &hour) || i + 2 >= s.size() || s[i + 2] != ':' ||
            !FixedNumber(s, i + 3, 2, &minute))
            return false;
        i += 5;
        if (i < s.size() && s[i] == ':') {
            if (!FixedNumber(s, i + 1, 2, &second)) return false;
            i += 3;
        }
        if (i < s.size()) {
            // Everything left must be the zone, directly after the time: Z or a signed offset. A
            // space before it or a name such as "CET" makes the text fail.
            std::string z = s.substr(i);
            if (z == "Z" || z == "z") {
                hasZone = true;
            } else if (IsSignedZone(z) && ReadSignedZone(z, &zone)) {
                hasZone = true;
            } else {
                return false;
            }
        }
        if (hour > 23 || minute > 59 || second > 60) return false;
    }
    int64_t value = 0;
    if (month < 1 || month > 12) return false;
    if (!Compose(year, static_cast<unsigned>(month), day, hour * 3600 + minute * 60 + second, zone, &value))
        return false;
    *seconds = value;
    *zoned = hasZone;
    return true;
}

// Take a zone at +1 hour that moves to +2 at 01:00 UTC. For the wall time 01:30 that day, the
// first offset, asked at 01:30 UTC, is +2 and the guess is 23:30 UTC the day before; there the
// offset is +1, so the result is 00:30 UTC, which is right.
bool LocalToUtc(int64_t wall, int64_t *seconds) {
    // The offset at the instant the wall time names; asked twice so that a
    // time near a change of daylight saving lands on the right side.
    int64_t guess = wall - LocalOffset(wall);
    *seconds = wall - LocalOffset(guess);
    return true;
}

// The ISO form goes first because the mail form cannot read it: its month is a number. The zoned
// flag is dropped, so an ISO text without a zone counts as UTC here. A failed first attempt leaves
// seconds untouched.
bool Parse(const std::string &text, int64_t *seconds) {
    if (text.size() > kMaxText) return false;
    bool zoned = false;
    if (ParseIso(text, seconds, &zoned)) return true;
    return ParseMailDate(text, seconds);
}

std::string FormatIso(int64_t seconds) {
    Fields f = Split(seconds);
    char out[40];
    std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(f.year), f.month, f.day,
                  f.hour, f.minute, f.second);
    return out;
}

std::string FormatShort(int64_t seconds, bool utc) {
    // Shifts the instant by the local offset and splits it as if it were UTC. When LocalOffset
    // cannot tell and gives 0, the UTC time is shown. The seconds are cut off, not rounded.
    Fields f = Split(utc ? seconds : seconds + LocalOffset(seconds));
    char out[40];
    std::snprintf(out, sizeof out, "%04lld-%02u-%02u %02u:%02u", static_cast<long long>(f.year), f.month, f.day, f.hour,
                  f.minute);
    return out;
}

}  // namespace dates
}  // namespace host
