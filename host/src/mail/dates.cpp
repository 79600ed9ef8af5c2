// Reading and showing message dates; see dates.h for the forms.  The text
// is cut into tokens (words, numbers, times, signed zones) one at a time,
// in place, comments are dropped, and the tokens are then given their
// places: a month name, two numbers (day and year, in either order of the
// two mail forms), a time and a zone.  Nothing is allocated: a listing
// reads a date per message.
#include "mail/dates.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <utility>

#include "system/sys.h"

namespace host {
namespace dates {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Longer texts are no date; this also bounds the work on a hostile header.
constexpr size_t kMaxText = 512;

// A piece of the text: dates are read in place, with no copies.
struct Span {
    const char *p = nullptr;
    size_t n = 0;
    char operator[](size_t i) const { return p[i]; }
    char back() const { return p[n - 1]; }
    Span sub(size_t at, size_t len) const { return {p + at, len}; }
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The span, in any case, is the whole of name (len bytes of it).
bool EqualsNoCase(Span s, const char *name, size_t len) {
    if (s.n != len) return false;
    for (size_t i = 0; i < len; ++i)
        if (Lower(s[i]) != name[i]) return false;
    return true;
}
bool EqualsNoCase(Span s, const char *name) { return EqualsNoCase(s, name, std::strlen(name)); }

bool AllDigits(Span s) {
    if (s.n == 0) return false;
    for (size_t i = 0; i < s.n; ++i)
        if (!IsDigit(s[i])) return false;
    return true;
}

bool AllAlpha(Span s) {
    if (s.n == 0) return false;
    for (size_t i = 0; i < s.n; ++i)
        if (!IsAlpha(s[i])) return false;
    return true;
}

bool Contains(Span s, char c) { return s.n > 0 && std::memchr(s.p, c, s.n) != nullptr; }

// A number of at most 9 digits (longer ones are no part of a date).
bool SmallNumber(Span s, int64_t *v) {
    if (!AllDigits(s) || s.n > 9) return false;
    int64_t n = 0;
    for (size_t i = 0; i < s.n; ++i) n = n * 10 + (s[i] - '0');
    *v = n;
    return true;
}

// "10:00" or "10:00:00"
bool IsTime(Span s) {
    if (s.n == 0 || s[0] == ':' || !Contains(s, ':')) return false;
    for (size_t i = 0; i < s.n; ++i) {
        if (!IsDigit(s[i]) && s[i] != ':') return false;
        if (i > 0 && s[i] == ':' && s[i - 1] == ':') return false;
    }
    return s.back() != ':';
}

// "+0100", "-0500", "+01:00"
bool IsSignedZone(Span s) {
    if (s.n < 3 || (s[0] != '+' && s[0] != '-')) return false;
    Span rest = s.sub(1, s.n - 1);
    if (AllDigits(rest)) return rest.n == 4 || rest.n == 2;
    return rest.n == 5 && rest[2] == ':' && IsDigit(rest[0]) && IsDigit(rest[1]) && IsDigit(rest[3]) &&
           IsDigit(rest[4]);
}

struct Token {
    enum Kind { Word, Number, Time, Zone, Other } kind = Other;
    Span text;
    bool commaBefore = false;  // a comma stood between the token before and this one
};

// The kind of a word without dashes to split at.
Token Classify(Span text) {
    Token t;
    t.text = text;
    if (IsSignedZone(text))
        t.kind = Token::Zone;
    else if (AllDigits(text))
        t.kind = Token::Number;
    else if (IsTime(text))
        t.kind = Token::Time;
    else if (AllAlpha(text))
        t.kind = Token::Word;
    else if (text.n > 1 && text.back() == '.' && AllAlpha(text.sub(0, text.n - 1))) {
        t.kind = Token::Word;  // "Jan."
        t.text.n -= 1;
    }
    return t;
}

// "1-Jan-2024": the old numeric-dash form of the day, read as its parts.
bool SplitsAtDashes(Span text) {
    if (IsSignedZone(text) || AllDigits(text) || IsTime(text) || AllAlpha(text)) return false;
    return Contains(text, '-') && text[0] != '-' && text[0] != '+';
}

bool IsDelimiter(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; }

// The tokens of a text, one at a time: words, numbers, times and signed
// zones, split at blanks and commas, comments "( )" dropped (an unclosed
// one runs to the end, as mail readers take it).
class Tokens {
public:
    Tokens(const char *p, size_t n) : p_(p), end_(p + n) {}

    bool Next(Token *t) {
        for (;;) {
            if (splitting_) {
                const char *dash = static_cast<const char *>(std::memchr(at_, '-', static_cast<size_t>(rawEnd_ - at_)));
                const char *pieceEnd = dash != nullptr ? dash : rawEnd_;
                Span piece{at_, static_cast<size_t>(pieceEnd - at_)};
                if (dash != nullptr) {
                    at_ = dash + 1;
                } else {
                    splitting_ = false;
                }
                if (piece.n > 0) {
                    Yield(Classify(piece), t);
                    if (!splitting_ && rawComma_) comma_ = true;
                    return true;
                }
                if (!splitting_ && rawComma_) comma_ = true;
                continue;
            }
            Span raw;
            bool comma = false;
            if (!Raw(&raw, &comma)) return false;
            if (SplitsAtDashes(raw)) {
                splitting_ = true;
                at_ = raw.p;
                rawEnd_ = raw.p + raw.n;
                rawComma_ = comma;
                continue;
            }
            Yield(Classify(raw), t);
            comma_ = comma;
            return true;
        }
    }
    // A comma followed the last token.
    bool CommaPending() const { return comma_; }

private:
    void Yield(const Token &token, Token *t) {
        *t = token;
        t->commaBefore = comma_;
        comma_ = false;
    }

    // The next run of bytes between delimiters and comments.
    bool Raw(Span *out, bool *endedByComma) {
        for (;;) {
            if (p_ >= end_) return false;
            char c = *p_;
            if (depth_ > 0) {
                if (c == '\\' && p_ + 1 < end_)
                    p_ += 2;
                else {
                    if (c == '(') ++depth_;
                    else if (c == ')') --depth_;
                    ++p_;
                }
                continue;
            }
            if (c == '(') {
                depth_ = 1;
                ++p_;
                continue;
            }
            if (!IsDelimiter(c)) break;
            if (c == ',') comma_ = true;
            ++p_;
        }
        const char *start = p_;
        while (p_ < end_ && *p_ != '(' && !IsDelimiter(*p_)) ++p_;
        *out = {start, static_cast<size_t>(p_ - start)};
        *endedByComma = false;
        if (p_ < end_ && *p_ == ',') {
            *endedByComma = true;
            ++p_;
        } else if (p_ < end_ && *p_ != '(') {
            ++p_;
        }
        return true;
    }

    const char *p_, *end_;
    int depth_ = 0;
    bool comma_ = false;
    bool splitting_ = false, rawComma_ = false;
    const char *at_ = nullptr, *rawEnd_ = nullptr;
};

int MonthOf(Span w) {
    static const char *const kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                          "july",    "august",   "september", "october", "november", "december"};
    if (w.n < 3) return 0;
    for (int m = 0; m < 12; ++m)
        if (EqualsNoCase(w, kMonths[m], 3) || EqualsNoCase(w, kMonths[m]) || (m == 8 && EqualsNoCase(w, "sept")))
            return m + 1;
    return 0;
}

bool IsWeekday(Span w) {
    static const char *const kDays[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
    if (w.n < 3) return false;
    for (const char *d : kDays)
        if (EqualsNoCase(w, d, 3) || EqualsNoCase(w, d)) return true;
    return false;
}

// Offsets in minutes east of UTC of the zone names found in mail: those of
// RFC 5322, and the European and Asian ones that separator lines and old
// mailers write.  Names that mean several zones (IST, for one) are left out.
bool NamedZone(Span w, int *minutes) {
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
    for (const Named &z : kZones)
        if (EqualsNoCase(w, z.name)) {
            *minutes = z.minutes;
            return true;
        }
    // Military letters other than Z (and J, which is not one): -0000.
    if (w.n == 1) {
        char c = Lower(w[0]);
        if (c >= 'a' && c <= 'y' && c != 'j') {
            *minutes = 0;
            return true;
        }
    }
    return false;
}

bool LeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(int64_t year, unsigned month) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

// hh:mm[:ss] into seconds of the day; a leap second 60 is allowed.
bool ReadTime(Span s, int64_t *seconds) {
    int64_t parts[3] = {0, 0, 0};
    int n = 0;
    size_t start = 0;
    while (start <= s.n) {
        size_t colon = start;
        while (colon < s.n && s[colon] != ':') ++colon;
        if (n == 3 || colon - start > 2 || !SmallNumber(s.sub(start, colon - start), &parts[n])) return false;
        ++n;
        start = colon + 1;
    }
    if (n < 2 || parts[0] > 23 || parts[1] > 59 || parts[2] > 60) return false;
    *seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
    return true;
}

bool ReadSignedZone(Span s, int *minutes) {
    char digits[4] = {'0', '0', '0', '0'};
    size_t count = 0;
    for (size_t i = 1; i < s.n && count < 4; ++i)
        if (s[i] != ':') digits[count++] = s[i];
    int h = (digits[0] - '0') * 10 + (digits[1] - '0');
    int m = (digits[2] - '0') * 10 + (digits[3] - '0');
    if (m > 59) return false;
    *minutes = (s[0] == '-' ? -1 : 1) * (h * 60 + m);
    return true;
}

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

// The tokens are given their places: a month name, two numbers (day and
// year, in either order of the two mail forms), a time and a zone.
bool ParseMailDate(Span text, int64_t *seconds) {
    Tokens tokens(text.p, text.n);
    Token first, second;
    if (!tokens.Next(&first)) return false;
    bool hasSecond = tokens.Next(&second);
    bool firstComma = hasSecond ? second.commaBefore : tokens.CommaPending();
    // The weekday: a known name, or whatever word a comma follows.
    int stage = 0;  // 0: first to come, 1: second to come, 2: the rest
    if (first.kind == Token::Word && IsWeekday(first.text))
        stage = 1;
    else if (firstComma && first.kind != Token::Number)
        stage = 1;
    auto next = [&](Token *t) {
        if (stage == 0) {
            stage = 1;
            *t = first;
            return true;
        }
        if (stage == 1) {
            stage = 2;
            if (!hasSecond) return false;
            *t = second;
            return true;
        }
        return hasSecond && tokens.Next(t);
    };
    int month = 0;
    Span numbers[2];  // day and year, in the order met
    size_t numberCount = 0;
    int64_t timeOfDay = -1;
    int zone = 0;
    bool zoneSeen = false;
    Token t;
    while (next(&t)) {
        bool complete = month != 0 && numberCount == 2 && timeOfDay >= 0;
        if (complete && zoneSeen) break;
        bool done = false;  // a tail of other words
        switch (t.kind) {
            case Token::Word:
                if (month == 0 && MonthOf(t.text) != 0) {
                    month = MonthOf(t.text);
                } else if (!zoneSeen && timeOfDay >= 0 && NamedZone(t.text, &zone)) {
                    zoneSeen = true;
                } else if (complete) {
                    done = true;
                } else if (!IsWeekday(t.text)) {
                    return false;
                }
                break;
            case Token::Number:
                if (numberCount == 2) {
                    if (complete) {
                        done = true;
                        break;
                    }
                    return false;
                }
                numbers[numberCount++] = t.text;
                break;
            case Token::Time:
                if (timeOfDay >= 0 || !ReadTime(t.text, &timeOfDay)) return false;
                break;
            case Token::Zone:
                if (zoneSeen || timeOfDay < 0 || !ReadSignedZone(t.text, &zone)) return false;
                zoneSeen = true;
                break;
            case Token::Other:
                if (complete) {
                    done = true;
                    break;
                }
                return false;
        }
        if (done) break;
    }
    if (month == 0 || numberCount != 2 || timeOfDay < 0) return false;
    // The day has one or two digits; a longer number first is the year.
    Span dayText = numbers[0], yearText = numbers[1];
    if (numbers[0].n > 2) std::swap(dayText, yearText);
    int64_t day = 0, year = 0;
    if (dayText.n > 2 || !SmallNumber(dayText, &day) || !SmallNumber(yearText, &year)) return false;
    // RFC 5322 4.3: two digits below 50 are 20xx, other two- and
    // three-digit years count from 1900.
    if (yearText.n == 2)
        year += year < 50 ? 2000 : 1900;
    else if (yearText.n == 3)
        year += 1900;
    else if (yearText.n != 4)
        return false;
    return Compose(year, static_cast<unsigned>(month), day, timeOfDay, zone, seconds);
}

// The two forms nearly every message carries, read without tokens:
// "Mon, 1 Jan 2024 10:00:00 +0100" (the weekday and its comma optional)
// and "Mon Jan  1 10:00:00 2024" (a separator line's).  Only a text of
// exactly that shape whose parts all lie in range is read here; anything
// else, a wrong date included, is left to ParseMailDate, which gives the
// same answer for these (the weekday unchecked, as there).
// The three letters as one number (bytes of the mail are any value: taken
// unsigned).
constexpr uint32_t Key3(unsigned char a, unsigned char b, unsigned char c) {
    return (uint32_t{a} << 16) | (uint32_t{b} << 8) | c;
}
uint32_t Letters3(const char *p) {
    return Key3(static_cast<unsigned char>(Lower(p[0])), static_cast<unsigned char>(Lower(p[1])),
                static_cast<unsigned char>(Lower(p[2])));
}
// Month and weekday names found by a multiplicative hash of their key into
// a table of slots, with one comparison: a search in order ends at a
// different name in each message, which the processor cannot foresee.
// The multipliers were chosen so that no two names share a slot (checked
// below, at compile time); an empty slot holds a key no text gives.
template <unsigned Bits>
struct NameSlots {
    uint32_t key[1u << Bits];
    int value[1u << Bits];
};
constexpr uint32_t kNoName = 0xFFFFFFFFu;  // above every three-byte key
template <unsigned Bits>
constexpr unsigned SlotOf(uint32_t key, uint32_t multiplier) {
    return static_cast<unsigned>((key * multiplier) & 0xFFFFFFFFu) >> (32 - Bits);
}
template <unsigned Bits, size_t N>
constexpr NameSlots<Bits> MakeSlots(const uint32_t (&names)[N], uint32_t multiplier) {
    NameSlots<Bits> slots{};
    for (auto &k : slots.key) k = kNoName;
    for (size_t i = 0; i < N; ++i) {
        unsigned s = SlotOf<Bits>(names[i], multiplier);
        if (slots.key[s] != kNoName) throw "two names in one slot";
        slots.key[s] = names[i];
        slots.value[s] = static_cast<int>(i) + 1;
    }
    return slots;
}
constexpr uint32_t kMonthNames[] = {
    Key3('j', 'a', 'n'), Key3('f', 'e', 'b'), Key3('m', 'a', 'r'), Key3('a', 'p', 'r'),
    Key3('m', 'a', 'y'), Key3('j', 'u', 'n'), Key3('j', 'u', 'l'), Key3('a', 'u', 'g'),
    Key3('s', 'e', 'p'), Key3('o', 'c', 't'), Key3('n', 'o', 'v'), Key3('d', 'e', 'c')};
constexpr uint32_t kDayNames[] = {Key3('m', 'o', 'n'), Key3('t', 'u', 'e'), Key3('w', 'e', 'd'),
                                  Key3('t', 'h', 'u'), Key3('f', 'r', 'i'), Key3('s', 'a', 't'),
                                  Key3('s', 'u', 'n')};
constexpr uint32_t kMonthMultiplier = 743061145u, kDayMultiplier = 2988579417u;
constexpr NameSlots<4> kMonthSlots = MakeSlots<4>(kMonthNames, kMonthMultiplier);
constexpr NameSlots<3> kDaySlots = MakeSlots<3>(kDayNames, kDayMultiplier);

int MonthOf3(const char *p) {
    uint32_t key = Letters3(p);
    unsigned s = SlotOf<4>(key, kMonthMultiplier);
    return kMonthSlots.key[s] == key ? kMonthSlots.value[s] : 0;
}
bool IsWeekday3(const char *p) {
    uint32_t key = Letters3(p);
    return kDaySlots.key[SlotOf<3>(key, kDayMultiplier)] == key;
}
bool Digits(const char *p, size_t n, int *v) {
    int x = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!IsDigit(p[i])) return false;
        x = x * 10 + (p[i] - '0');
    }
    *v = x;
    return true;
}
// "10:00:00" at p: seconds of the day, hours to 23, seconds to 60.
bool FixedTime(const char *p, int64_t *seconds) {
    int h, m, sec;
    if (!Digits(p, 2, &h) || p[2] != ':' || !Digits(p + 3, 2, &m) || p[5] != ':' || !Digits(p + 6, 2, &sec) ||
        h > 23 || m > 59 || sec > 60)
        return false;
    *seconds = h * 3600 + m * 60 + sec;
    return true;
}

bool ParseCommonForm(const char *p, size_t n, int64_t *seconds) {
    int day, year, zh, zm;
    int64_t timeOfDay;
    // asctime: "Mon Jan  1 10:00:00 2024"
    if (n == 24 && p[3] == ' ' && p[7] == ' ' && p[10] == ' ' && p[19] == ' ' && IsWeekday3(p)) {
        int month = MonthOf3(p + 4);
        bool dayRead = p[8] == ' ' ? Digits(p + 9, 1, &day) : Digits(p + 8, 2, &day);
        if (month == 0 || !dayRead || !FixedTime(p + 11, &timeOfDay) || !Digits(p + 20, 4, &year)) return false;
        return Compose(year, static_cast<unsigned>(month), day, timeOfDay, 0, seconds);
    }
    // RFC 5322: "[Mon, ]1 Jan 2024 10:00:00 +0100"
    size_t i = 0;
    if (n >= 5 && p[3] == ',' && p[4] == ' ') {
        if (!IsWeekday3(p)) return false;
        i = 5;
    }
    size_t dayDigits = n > i + 1 && p[i + 1] == ' ' ? 1 : 2;
    if (n != i + dayDigits + 24 || !Digits(p + i, dayDigits, &day)) return false;
    i += dayDigits;
    if (p[i] != ' ' || p[i + 4] != ' ' || p[i + 9] != ' ' || p[i + 18] != ' ') return false;
    int month = MonthOf3(p + i + 1);
    if (month == 0 || !Digits(p + i + 5, 4, &year) || !FixedTime(p + i + 10, &timeOfDay)) return false;
    const char *z = p + i + 19;
    if ((z[0] != '+' && z[0] != '-') || !Digits(z + 1, 2, &zh) || !Digits(z + 3, 2, &zm) || zm > 59) return false;
    int zone = (z[0] == '-' ? -1 : 1) * (zh * 60 + zm);
    return Compose(year, static_cast<unsigned>(month), day, timeOfDay, zone, seconds);
}

bool FixedNumber(Span s, size_t at, size_t n, int64_t *v) {
    if (at + n > s.n) return false;
    Span part = s.sub(at, n);
    return AllDigits(part) && SmallNumber(part, v);
}

bool ParseIsoSpan(Span s, int64_t *seconds, bool *zoned) {
    while (s.n > 0 && (s.back() == ' ' || s.back() == '\t')) --s.n;
    size_t lead = 0;
    while (lead < s.n && (s[lead] == ' ' || s[lead] == '\t')) ++lead;
    if (lead == s.n) return false;
    s = s.sub(lead, s.n - lead);
    int64_t year, month, day, hour = 0, minute = 0, second = 0;
    if (s.n < 10 || !FixedNumber(s, 0, 4, &year) || s[4] != '-' || !FixedNumber(s, 5, 2, &month) ||
        s[7] != '-' || !FixedNumber(s, 8, 2, &day))
        return false;
    size_t i = 10;
    int zone = 0;
    bool hasZone = false;
    if (i < s.n) {
        if (s[i] != 'T' && s[i] != 't' && s[i] != ' ') return false;
        ++i;
        if (!FixedNumber(s, i, 2, &hour) || i + 2 >= s.n || s[i + 2] != ':' || !FixedNumber(s, i + 3, 2, &minute))
            return false;
        i += 5;
        if (i < s.n && s[i] == ':') {
            if (!FixedNumber(s, i + 1, 2, &second)) return false;
            i += 3;
        }
        if (i < s.n) {
            Span z = s.sub(i, s.n - i);
            if (z.n == 1 && (z[0] == 'Z' || z[0] == 'z')) {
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

}  // namespace

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Howard Hinnant's days_from_civil.
    if (y >= 1 && y <= 100000 && m >= 1 && m <= 12 && d >= 1 && d <= 31) {
        // The years of mail in 32-bit arithmetic (no 64-bit division calls
        // in the 32-bit build); the same formula.
        const uint32_t yy = static_cast<uint32_t>(y) - (m <= 2);
        const uint32_t era = yy / 400;
        const uint32_t yoe = yy - era * 400;
        const uint32_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
    }
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

namespace {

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

// The same in 32-bit arithmetic, for the days from 0000-03-01 on (every
// date read from 1970 back to year 1 and on to 9999 lies there): the
// 32-bit build would otherwise divide 64-bit numbers through library calls,
// several per listed date.
void CivilFromDays32(uint32_t z, int64_t *y, unsigned *m, unsigned *d) {
    const uint32_t era = z / 146097;
    const uint32_t doe = z - era * 146097;
    const uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const uint32_t mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe + era * 400) + (*m <= 2);
}

Fields Split(int64_t seconds) {
    Fields f;
    // From 1970 on to about 2106 the days come from a 32-bit division:
    // 86400 is 128 times 675.
    if (seconds >= 0 && (seconds >> 7) <= static_cast<int64_t>(UINT32_MAX)) {
        uint32_t days = static_cast<uint32_t>(seconds >> 7) / 675;
        uint32_t rest = static_cast<uint32_t>(seconds - static_cast<int64_t>(days) * kSecondsPerDay);
        CivilFromDays32(days + 719468, &f.year, &f.month, &f.day);
        f.hour = rest / 3600;
        f.minute = rest / 60 % 60;
        f.second = rest % 60;
        return f;
    }
    int64_t days = seconds / kSecondsPerDay, rest = seconds % kSecondsPerDay;
    if (rest < 0) rest += kSecondsPerDay, --days;
    CivilFromDays(days, &f.year, &f.month, &f.day);
    f.hour = static_cast<unsigned>(rest / 3600);
    f.minute = static_cast<unsigned>(rest / 60 % 60);
    f.second = static_cast<unsigned>(rest % 60);
    return f;
}


}  // namespace

bool ParseIso(const std::string &text, int64_t *seconds, bool *zoned) {
    return ParseIsoSpan({text.data(), text.size()}, seconds, zoned);
}

bool LocalToUtc(int64_t wall, int64_t *seconds) {
    // The offset at the instant the wall time names; asked twice so that a
    // time near a change of daylight saving lands on the right side.
    int64_t guess = wall - sys::LocalZoneOffset(wall);
    *seconds = wall - sys::LocalZoneOffset(guess);
    return true;
}

bool Parse(const char *text, size_t size, int64_t *seconds) {
    if (size > kMaxText) return false;
    if (ParseCommonForm(text, size, seconds)) return true;
    bool zoned = false;
    if (ParseIsoSpan({text, size}, seconds, &zoned)) return true;
    return ParseMailDate({text, size}, seconds);
}

bool Parse(const std::string &text, int64_t *seconds) { return Parse(text.data(), text.size(), seconds); }

namespace {
// The last two digits of v, from a table of pairs (every date's row
// formats seven of them; two divisions each were most of the work).
char *Put2(char *out, unsigned v) {
    static const char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    if (v >= 100) v %= 100;
    std::memcpy(out, kPairs + 2 * v, 2);
    return out + 2;
}
// Years are 1 to 9999 for every date read; others keep their digits.
char *PutYear(char *out, int64_t y) {
    if (y >= 0 && y <= 9999) {
        unsigned v = static_cast<unsigned>(y);
        out = Put2(out, v / 100);
        return Put2(out, v % 100);
    }
    char digits[24];
    int n = std::snprintf(digits, sizeof digits, "%04lld", static_cast<long long>(y));
    std::memcpy(out, digits, static_cast<size_t>(n));
    return out + n;
}
char *PutDayMinute(char *out, const Fields &f, char between) {
    out = PutYear(out, f.year);
    *out++ = '-';
    out = Put2(out, f.month);
    *out++ = '-';
    out = Put2(out, f.day);
    *out++ = between;
    out = Put2(out, f.hour);
    *out++ = ':';
    return Put2(out, f.minute);
}
}  // namespace

size_t FormatIso(int64_t seconds, char *out) {
    Fields f = Split(seconds);
    char *p = PutDayMinute(out, f, 'T');
    *p++ = ':';
    p = Put2(p, f.second);
    *p++ = 'Z';
    return static_cast<size_t>(p - out);
}

std::string FormatIso(int64_t seconds) {
    char out[kMaxFormatted];
    return std::string(out, FormatIso(seconds, out));
}

}  // namespace dates
}  // namespace host
