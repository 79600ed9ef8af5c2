#include "formats/local_dates.h"

#include <cstdio>
#include <ctime>

namespace host {

namespace {

constexpr int64_t kDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (the
// era-based formulas of Howard Hinnant's chrono notes).
int64_t DaysOf(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

void DateOf(int64_t days, int64_t *y, int *m, int *d) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

int64_t SecondsOf(const std::tm &t) {
    return DaysOf(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday) * kDay + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

// Seconds east of UTC at that instant; 0 when the system cannot say.
int64_t ZoneOffset(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    if (static_cast<int64_t>(t) != seconds) return 0;
    std::tm local{}, utc{};
#ifdef _WIN32
    if (localtime_s(&local, &t) != 0 || gmtime_s(&utc, &t) != 0) return 0;
#else
    if (localtime_r(&t, &local) == nullptr || gmtime_r(&t, &utc) == nullptr) return 0;
#endif
    return SecondsOf(local) - SecondsOf(utc);
}

}  // namespace

std::string FormatTableDate(int64_t seconds, bool utc) {
    int64_t wall = utc ? seconds : seconds + ZoneOffset(seconds);
    int64_t days = wall / kDay, rest = wall % kDay;
    if (rest < 0) rest += kDay, --days;
    int64_t year;
    int month, day;
    DateOf(days, &year, &month, &day);
    char out[48];
    std::snprintf(out, sizeof out, "%04lld-%02d-%02d %02d:%02d", static_cast<long long>(year), month, day,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60));
    return out;
}

}  // namespace host
