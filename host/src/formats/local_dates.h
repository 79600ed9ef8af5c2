// The table's dates: "YYYY-MM-DD HH:MM" in local time (or UTC), from the
// seconds since 1970 a row gives.
//
// What is easy to get wrong: the local zone's offset is the one at that
// instant (daylight saving), and dates far from 1970 (year 1, year 9999)
// still format, with no offset when the system cannot give one.
#ifndef MBOXHOST_FORMATS_LOCAL_DATES_H
#define MBOXHOST_FORMATS_LOCAL_DATES_H

#include <cstdint>
#include <string>

namespace host {

std::string FormatTableDate(int64_t seconds, bool utc);

}  // namespace host

#endif
