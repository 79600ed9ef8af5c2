// The table's dates (formats/local_dates.h): UTC at the edges of the dates
// mail carries, and local time by the zone's offset at that instant.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "formats/local_dates.h"

TEST(TableDates, UtcAtTheEdges) {
    struct Case {
        int64_t seconds;
        const char *shown;
    } cases[] = {
        {0, "1970-01-01 00:00"},           {-1, "1969-12-31 23:59"},
        {951782459, "2000-02-29 00:00"},   {253402300799, "9999-12-31 23:59"},
        {-62135596800, "0001-01-01 00:00"}, {1704099600, "2024-01-01 09:00"},
    };
    for (const Case &c : cases) EXPECT_EQ(host::FormatTableDate(c.seconds, true), c.shown) << c.seconds;
}

TEST(TableDates, LocalTimeFollowsTheZone) {
#ifndef _WIN32
    const char *old = std::getenv("TZ");
    std::string saved = old ? old : "";
    // Five and a half hours east, without daylight saving; then a zone
    // with it, whose offset is the one of the instant.
    setenv("TZ", "XST-05:30", 1);
    tzset();
    EXPECT_EQ(host::FormatTableDate(0, false), "1970-01-01 05:30");
    EXPECT_EQ(host::FormatTableDate(-1, false), "1970-01-01 05:29");
    EXPECT_EQ(host::FormatTableDate(0, true), "1970-01-01 00:00");
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    EXPECT_EQ(host::FormatTableDate(1704099600, false), "2024-01-01 10:00");  // winter: +1
    EXPECT_EQ(host::FormatTableDate(1719824400, false), "2024-07-01 11:00");  // summer: +2
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
#else
    GTEST_SKIP() << "the zone is set through TZ on POSIX systems only";
#endif
}
