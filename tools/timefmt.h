// Recorded dates: civil time with a zone offset to UTC seconds, and the
// forms the tool prints.
#ifndef DISCFS_TOOLS_TIMEFMT_H
#define DISCFS_TOOLS_TIMEFMT_H

#include <string>

#include "volume.h"

namespace dtool {

// Civil date and time at `offsetMinutes` east of UTC; invalid when the month
// or day is out of range (an unrecorded date is all zeros).
Timestamp civilToUtc(int year, int month, int day, int hour, int minute, int second, int offsetMinutes);

// "2024-05-01 12:00:00 UTC"
std::string formatUtc(const Timestamp &t);

// The date column of `ls -l` in local time: "May  1 12:00" within six months
// of `now`, else "May  1  2024"; blanks of the same width when invalid.
std::string formatListDate(const Timestamp &t, int64_t now);

} // namespace dtool

#endif
