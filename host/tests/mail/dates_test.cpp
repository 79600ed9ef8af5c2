// Message dates: the shapes met in real mailboxes, the obsolete forms, and
// texts that are no date.  Expected values are written out in UTC.
#include <gtest/gtest.h>

#include <cstdlib>

#include "mail/dates.h"
#include "mail/select.h"

namespace {

using host::dates::FormatIso;
using host::dates::Parse;

struct DateCase {
    const char *text;
    const char *iso;  // nullptr: no date
};

const DateCase kDates[] = {
    // Date headers as mailers write them.
    {"Mon, 1 Jan 2024 00:00:00 +0000", "2024-01-01T00:00:00Z"},
    {"Wed, 3 Jan 2024 12:00:00 +0900", "2024-01-03T03:00:00Z"},
    {"Thu, 4 Jan 2024 18:45:00 -0500", "2024-01-04T23:45:00Z"},
    {"Tue, 15 Apr 2008 09:47:06 +0900 (JST)", "2008-04-15T00:47:06Z"},
    {"Thu,  2 Jul 2020 14:20:59 -0400 (EDT)", "2020-07-02T18:20:59Z"},
    {"Fri, 09 Aug 2013 9:05:01 -0400", "2013-08-09T13:05:01Z"},
    {"Sat, 5 Apr 2003 22:11:40 +0200 (MET DST)", "2003-04-05T20:11:40Z"},
    {"12 Mar 2001 10:20:30 -0800", "2001-03-12T18:20:30Z"},
    {"RANDOM_Mon, 12 Jul 2021 10:00:00 +0000", "2021-07-12T10:00:00Z"},
    // Obsolete forms: two- and three-digit years, named and military zones,
    // no seconds, no weekday, comments and spaces anywhere.
    {"Wed, 30 Apr 97 12:00:00 PDT", "1997-04-30T19:00:00Z"},
    {"Tue, 12 May 98 10:00:00 -0700", "1998-05-12T17:00:00Z"},
    {"1 Jan 49 00:00 GMT", "2049-01-01T00:00:00Z"},
    {"1 Jan 50 00:00 GMT", "1950-01-01T00:00:00Z"},
    {"1 Jan 103 00:00 UT", "2003-01-01T00:00:00Z"},
    {"Tue, 27 May 1997 14:01:02 cst", "1997-05-27T20:01:02Z"},
    {"Mon, 2 Feb 2004 10:00 EST", "2004-02-02T15:00:00Z"},
    {"2 Feb 2004 10:00:00 EDT", "2004-02-02T14:00:00Z"},
    {"2 Feb 2004 10:00:00 MST", "2004-02-02T17:00:00Z"},
    {"2 Feb 2004 10:00:00 MDT", "2004-02-02T16:00:00Z"},
    {"2 Feb 2004 10:00:00 CDT", "2004-02-02T15:00:00Z"},
    {"2 Feb 2004 10:00:00 PST", "2004-02-02T18:00:00Z"},
    {"2 Feb 2004 10:00:00 A", "2004-02-02T10:00:00Z"},
    {"2 Feb 2004 10:00:00 Z", "2004-02-02T10:00:00Z"},
    {"2 Feb 2004 10:00:00", "2004-02-02T10:00:00Z"},
    {"  Mon ,  2  Feb  2004  10:00:00  +0100  ", "2004-02-02T09:00:00Z"},
    {"(sent) Mon, (x (nested)) 2 Feb 2004 10:00:00 (local) +0100", "2004-02-02T09:00:00Z"},
    {"Monday, 2 February 2004 10:00:00 +0100", "2004-02-02T09:00:00Z"},
    {"2-Feb-2004 10:00:00 +0100", "2004-02-02T09:00:00Z"},
    {"Thu, 29 Feb 2024 23:59:60 +0000", "2024-03-01T00:00:00Z"},
    {"Sat, 1 Jan 2000 00:30:00 +0100", "1999-12-31T23:30:00Z"},
    // Separator lines: asctime, a zone after the year, one before it (and
    // no seconds), extra spaces, a tail of other words.
    {"Mon Jan  1 00:00:00 2024", "2024-01-01T00:00:00Z"},
    {"Fri Jun 26 13:06:22 2020", "2020-06-26T13:06:22Z"},
    {"Sat Jan  3 01:05:34 1996 +0900", "1996-01-02T16:05:34Z"},
    {"Mon Jan 12 10:30 MET 2009", "2009-01-12T09:30:00Z"},
    {"Tue Feb 10  09:00:00  2009", "2009-02-10T09:00:00Z"},
    {"Thu Jul  2 12:00:00 2020 extra info", "2020-07-02T12:00:00Z"},
    // ISO 8601, as the command line takes dates.
    {"2024-01-31", "2024-01-31T00:00:00Z"},
    {"2024-01-31T10:20Z", "2024-01-31T10:20:00Z"},
    {"2024-01-31T10:20:30+02:00", "2024-01-31T08:20:30Z"},
    {"2024-01-31 10:20", "2024-01-31T10:20:00Z"},
    // No date.
    {"", nullptr},
    {"   ", nullptr},
    {"None", nullptr},
    {"yesterday", nullptr},
    {"Mon, 30 Feb 2024 10:00:00 +0000", nullptr},
    {"Mon, 31 Apr 2024 10:00:00 +0000", nullptr},
    {"Mon, 29 Feb 2023 10:00:00 +0000", nullptr},
    {"Mon, 1 Jan 2024 24:00:00 +0000", nullptr},
    {"Mon, 1 Jan 2024 10:61:00 +0000", nullptr},
    {"Mon, 1 Jan 2024 +0000", nullptr},
    {"Mon, 1 Foo 2024 10:00:00 +0000", nullptr},
    {"Mon, 1 Jan 10:00:00 +0000", nullptr},
    {"Mon, 1 Jan 99999 10:00:00 +0000", nullptr},
    {"Mon, 1 Jan 2024 10:00:00 +0099", nullptr},
    {"Mon, 100 Jan 2024 10:00:00 +0000", nullptr},
    {"Mon, 1 Jan 2024 10:00:00:00 +0000", nullptr},
    {"Mon, 1 Jan 2024 10 +0000", nullptr},
    {"Mon Jan 12 10:30 MET 200", "2100-01-12T09:30:00Z"},  // a year cut to three digits is read as RFC 5322 says
    {"2024-13-01", nullptr},
    {"Fri, 31 Dec 9999 23:00:00 -0100", nullptr},  // the year 10000 in UTC
    {"Mon, 1 Jan 0001 00:30:00 +0100", nullptr},   // the year 0 in UTC
    {"2024-01-01T25:00", nullptr},
    {"2024-01-01Tx", nullptr},
    {"Mon, 1 Jan 2024 10:00:00 at home", "2024-01-01T10:00:00Z"},
    {"at 1 Jan 2024 10:00:00", nullptr},
};

TEST(Dates, TableOfShapes) {
    for (const DateCase &c : kDates) {
        int64_t seconds = 12345;
        bool ok = Parse(c.text, &seconds);
        if (c.iso == nullptr) {
            EXPECT_FALSE(ok) << "'" << c.text << "' read as " << FormatIso(seconds);
            EXPECT_EQ(seconds, 12345) << c.text;
        } else {
            ASSERT_TRUE(ok) << "'" << c.text << "' not read";
            EXPECT_EQ(FormatIso(seconds), c.iso) << c.text;
        }
    }
}

TEST(Dates, HostileTextsAreNoDate) {
    int64_t s = 0;
    EXPECT_FALSE(Parse(std::string(100000, '('), &s));
    EXPECT_FALSE(Parse(std::string(600, ' ') + "1 Jan 2024 10:00:00", &s));
    EXPECT_FALSE(Parse(std::string("1 Jan\0 2024 10:00:00", 20), &s));
    EXPECT_FALSE(Parse("99999999999999999999 Jan 2024 10:00", &s));
    EXPECT_FALSE(Parse("1 Jan 2024 99999999999:00", &s));
    EXPECT_TRUE(Parse("Mon, 1 Jan 2024 10:00:00 (unclosed", &s));  // an open comment runs to the end
}

TEST(Dates, MangledDatesReadBackThroughTheirIsoForm) {
    // Pieces of real dates shuffled, cut and joined with stray bytes: any
    // text that reads gives a value that its ISO form reads back as.
    const char *pieces[] = {"Mon,", "1", "31", "Feb", "Dec", "1997", "97", "103", "2024", "00:00", "23:59:60",
                            "9:5", "+0000", "-1259", "+99", "PDT", "MET", "Z", "(", ")", "(x)", "-", ",",
                            "\xff", "\t", "  ", "9999", "0001", "60", "24:00", "2-Jan-2024", "T", "1-"};
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    };
    int read = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        int n = static_cast<int>(next() % 9);
        for (int k = 0; k < n; ++k) {
            text += pieces[next() % (sizeof pieces / sizeof *pieces)];
            if (next() % 3 != 0) text += ' ';
        }
        int64_t t = 0;
        if (!Parse(text, &t)) continue;
        ++read;
        int64_t back = 0;
        ASSERT_TRUE(Parse(FormatIso(t), &back)) << text << " -> " << FormatIso(t);
        EXPECT_EQ(back, t) << text;
    }
    EXPECT_GT(read, 30);  // the mix does hold dates
}

TEST(Dates, CommonFormsReadAsTheFullReaderReadsThem) {
    // The two forms of nearly every message are read directly; a blank
    // after the text sends the same text through the full reader, which
    // must agree, in range and out of it.
    const char *days[] = {"Mon", "sun", "WED", "Xyz"};
    const char *dayNumbers[] = {"0", "1", "9", "01", "28", "29", "30", "31", "32", " 7"};
    const char *months[] = {"Jan", "feb", "MAR", "Sep", "Foo"};
    const char *years[] = {"2024", "1900", "0001", "0000", "9999", "24"};
    const char *times[] = {"00:00:00", "23:59:59", "23:59:60", "24:00:00", "12:60:00", "1:2:3"};
    const char *zones[] = {"+0000", "-0830", "+2359", "+0060", "+99", "-1200"};
    int read = 0, cases = 0;
    auto agree = [&](const std::string &text) {
        int64_t a = 7, b = 7;
        bool okA = Parse(text, &a), okB = Parse(text + " ", &b);
        EXPECT_EQ(okA, okB) << "'" << text << "'";
        EXPECT_EQ(a, b) << "'" << text << "'";
        read += okA;
        ++cases;
    };
    for (const char *d : days)
        for (const char *n : dayNumbers)
            for (const char *m : months)
                for (const char *y : years)
                    for (const char *t : times) {
                        for (const char *z : zones) {
                            agree(std::string(d) + ", " + n + " " + m + " " + y + " " + t + " " + z);
                            agree(std::string(n) + " " + m + " " + y + " " + t + " " + z);
                        }
                        std::string day = n;
                        if (day.size() == 1) day = " " + day;
                        agree(std::string(d) + " " + m + " " + day + " " + t + " " + y);
                    }
    EXPECT_GT(read, cases / 10);
    int64_t s = 0;
    ASSERT_TRUE(Parse("Thu, 29 Feb 2024 23:59:60 -0130", &s));
    EXPECT_EQ(FormatIso(s), "2024-03-01T01:30:00Z");
    ASSERT_TRUE(Parse("Mon Jan  1 00:00:00 2024", &s));
    EXPECT_EQ(FormatIso(s), "2024-01-01T00:00:00Z");
    EXPECT_FALSE(Parse("Fri, 30 Feb 2024 10:00:00 +0000", &s));
}

TEST(Dates, FormattedDaysFollowTheCalendarEverywhere) {
    // Days from 1970 on are split in 32-bit arithmetic, earlier ones not:
    // every day's ISO form reads back as the same second, and the days of
    // each month are counted alike both ways.
    for (int64_t t = -62135596800; t < 253402300800; t += 86400 * 7 + 3601) {
        int64_t back = 0;
        ASSERT_TRUE(Parse(FormatIso(t), &back)) << t;
        ASSERT_EQ(back, t) << FormatIso(t);
    }
    EXPECT_EQ(FormatIso(-62135596800), "0001-01-01T00:00:00Z");
    EXPECT_EQ(FormatIso(4102444799), "2099-12-31T23:59:59Z");
    EXPECT_EQ(host::dates::DaysFromCivil(9999, 12, 31), 2932896);
    EXPECT_EQ(host::dates::DaysFromCivil(1, 1, 1), -719162);
    EXPECT_EQ(host::dates::DaysFromCivil(-1, 3, 1), -719834);
}

TEST(Dates, FormatsAtTheEdges) {
    EXPECT_EQ(FormatIso(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(FormatIso(-1), "1969-12-31T23:59:59Z");
    EXPECT_EQ(FormatIso(951782400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(FormatIso(253402300799), "9999-12-31T23:59:59Z");
    EXPECT_EQ(host::dates::DaysFromCivil(1970, 1, 1), 0);
    EXPECT_EQ(host::dates::DaysFromCivil(1600, 3, 1), -135080);
}

TEST(Dates, LocalTimeFollowsTheZone) {
#ifndef _WIN32
    // A fixed zone five and a half hours east, without daylight saving.
    const char *old = std::getenv("TZ");
    std::string saved = old ? old : "";
    setenv("TZ", "XST-05:30", 1);
    tzset();
    int64_t utc = 0;
    ASSERT_TRUE(host::dates::LocalToUtc(19800, &utc));
    EXPECT_EQ(utc, 0);
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
#else
    GTEST_SKIP() << "the zone is set through TZ on POSIX systems only";
#endif
}

// ---- selection ----------------------------------------------------------------

host::Selection Build(const host::SelectionOptions &o) {
    host::Selection s;
    std::string error;
    EXPECT_TRUE(host::Selection::Build(o, &s, &error)) << error;
    return s;
}

TEST(Selection, ExpressionsOnSenderAndSubject) {
    host::SelectionOptions o;
    EXPECT_FALSE(Build(o).Active());
    EXPECT_TRUE(Build(o).Selects("", "", false, 0));
    o.from = "ALICE@example\\.org";
    host::Selection s = Build(o);
    EXPECT_TRUE(s.Active());
    EXPECT_TRUE(s.Selects("Alice <alice@example.org>", "x", false, 0));
    EXPECT_FALSE(s.Selects("Bob <bob@example.org>", "alice@example.org", false, 0));
    o.from.clear();
    o.subject = "^re: .*köln";  // Latin, Greek and Cyrillic letters fold too
    s = Build(o);
    EXPECT_TRUE(s.Selects("", "RE: Grüße aus köln", true, 0));
    EXPECT_TRUE(s.Selects("", "RE: GRÜSSE AUS KÖLN", true, 0));
    EXPECT_FALSE(s.Selects("", "Fwd: re: köln", true, 0));
    o.subject = "ΣΥΝΆΝΤΗΣΗ|ВСТРЕЧА|ŁÓDŹ";
    s = Build(o);
    EXPECT_TRUE(s.Selects("", "Re: συνάντηση", true, 0));
    EXPECT_TRUE(s.Selects("", "встреча в среду", true, 0));
    EXPECT_TRUE(s.Selects("", "z łódź", true, 0));
    EXPECT_FALSE(s.Selects("", "lodz", true, 0));
    // A value beyond what is searched does not match there.
    o.subject = "needle";
    s = Build(o);
    EXPECT_TRUE(s.Selects("", std::string(8000, 'x') + "needle", false, 0));
    EXPECT_FALSE(s.Selects("", std::string(9000, 'x') + "needle", false, 0));
}

TEST(Selection, DatesBoundTheSpanAndExcludeMessagesWithoutOne) {
    host::SelectionOptions o;
    o.utc = true;
    o.since = "2024-01-02";
    o.until = "2024-01-03";
    host::Selection s = Build(o);
    int64_t day2 = 19724 * 86400;  // 2024-01-02T00:00:00Z
    EXPECT_FALSE(s.Selects("", "", true, day2 - 1));
    EXPECT_TRUE(s.Selects("", "", true, day2));
    EXPECT_TRUE(s.Selects("", "", true, day2 + 2 * 86400 - 1));  // all of the 3rd
    EXPECT_FALSE(s.Selects("", "", true, day2 + 2 * 86400));
    EXPECT_FALSE(s.Selects("", "", false, day2));
    o.since.clear();
    o.until = "2024-01-02T10:30";  // the whole minute
    s = Build(o);
    EXPECT_TRUE(s.Selects("", "", true, day2 + 10 * 3600 + 30 * 60 + 59));
    EXPECT_FALSE(s.Selects("", "", true, day2 + 10 * 3600 + 31 * 60));
    o.until = "2024-01-02T10:30:15+01:00";
    s = Build(o);
    EXPECT_TRUE(s.Selects("", "", true, day2 + 9 * 3600 + 30 * 60 + 15));
    EXPECT_FALSE(s.Selects("", "", true, day2 + 9 * 3600 + 30 * 60 + 16));
    o.until = "Tue, 2 Jan 2024 10:00:00 +0000";  // a mail date works too
    s = Build(o);
    EXPECT_TRUE(s.Selects("", "", true, day2 + 10 * 3600));
    EXPECT_FALSE(s.Selects("", "", true, day2 + 10 * 3600 + 1));
}

TEST(Selection, BadOptionsAreOneLineErrors) {
    struct Bad {
        const char *from, *subject, *since, *until, *named;
    };
    const Bad kBad[] = {
        {"(", "", "", "", "--from"},
        {"", "[a-", "", "", "--subject"},
        {"", "", "tomorrow", "", "--since"},
        {"", "", "", "2024-02-30", "--until"},
    };
    for (const Bad &b : kBad) {
        host::SelectionOptions o;
        o.from = b.from, o.subject = b.subject, o.since = b.since, o.until = b.until;
        host::Selection s;
        std::string error;
        EXPECT_FALSE(host::Selection::Build(o, &s, &error)) << b.named;
        EXPECT_NE(error.find(b.named), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

}  // namespace
