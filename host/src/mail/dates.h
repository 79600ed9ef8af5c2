// Dates of messages: the Date header's text (RFC 5322 section 3.3, with the
// obsolete forms of section 4.3) and the date of a separator line (the
// asctime form, "Mon Jan  1 00:00:00 2024", with or without a zone), read
// into seconds since 1970 UTC; and the forms the listing shows them in.
//
// What is easy to get wrong here: a text from the mail is untrusted and any
// byte may be in it, so every number is bounded before it is used and a
// date that does not exist (30 February, 25:00) is "no date" rather than
// something rolled over; the weekday is informational and never checked;
// military one-letter zones mean -0000 (RFC 5322 4.3: their sign was never
// agreed on); a named zone the table does not know, like no zone at all,
// is taken as UTC.
#ifndef MBOXHOST_DATES_H
#define MBOXHOST_DATES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {
namespace dates {

// Reads a date in any of these forms, spaces and comments "( )" aside:
//   [Mon,] 1 Jan 2024 10:00[:00] +0100     RFC 5322, the Date header
//   1 Jan 24 10:00 EST                     two- and three-digit years, named zones
//   Mon Jan  1 10:00:00 2024 [+0100]       a separator line (asctime)
//   Mon Jan  1 10:00 MET 2024              the zone before the year
//   2024-01-01[THH:MM[:SS][Z|+HH:MM]]      ISO 8601 (a day alone is its midnight;
//                                          without a zone, UTC)
// Words after a complete date (a separator line's tail) are ignored.  The
// result is false for anything else, with *seconds untouched.
bool Parse(const std::string &text, int64_t *seconds);
bool Parse(const char *text, size_t size, int64_t *seconds);

// Room enough for the form below.
constexpr size_t kMaxFormatted = 40;
// 2024-01-01T09:00:00Z; the form into out (kMaxFormatted bytes) gives
// its length.  (The table's local dates are the program's own:
// formats/local_dates.h.)
std::string FormatIso(int64_t seconds);
size_t FormatIso(int64_t seconds, char *out);

// The ISO 8601 forms alone: *zoned tells whether the text named its zone
// ("Z" or an offset); without one the value is the wall-clock time read as
// UTC, for the caller to place in the local zone with LocalToUtc.
bool ParseIso(const std::string &text, int64_t *seconds, bool *zoned);
// A wall-clock time of the local zone (given as if it were UTC) to UTC.
bool LocalToUtc(int64_t wall, int64_t *seconds);

// Days since 1970-01-01 of a day of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

}  // namespace dates
}  // namespace host

#endif
