/*
 * Adds the zone's offset to the seconds first, then splits the sum into whole days and a rest of
 * the day, and turns the day count into a date by integer arithmetic alone.
 */
#include "formats/local_dates.h"

#include <cstdio>
#include <ctime>

#include "system/sys.h"

namespace host {

namespace {

constexpr int64_t kDay = 86400;

// The date of a day since 1970-01-01, proleptic Gregorian (the era-based
// formulas of Howard Hinnant's chrono notes).
void DateOf(int64_t days, int64_t *y, int *m, int *d) {
    // Days now count from 0000-03-01, so a leap day falls at the end of its counted year.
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

}  // namespace

std::string FormatTableDate(int64_t seconds, bool utc) {
    int64_t wall = utc ? seconds : seconds + sys::LocalZoneOffset(seconds);
    int64_t days = wall / kDay, rest = wall % kDay;
    // Division truncates toward zero: second -1 gives day 0, rest -1, corrected to day -1, rest
    // 86399, which is 1969-12-31 23:59.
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
