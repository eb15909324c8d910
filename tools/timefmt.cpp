// Date conversion without the C library's range limits (days from the civil
// calendar, proleptic Gregorian).
#include "timefmt.h"

#include <cstdio>
#include <ctime>

namespace dtool {

namespace {

// Converts between calendar dates and a count of days from 1970-01-01, and builds on that the step
// from recorded local time to UTC seconds and the two printed forms. daysFromCivil() and
// civilFromDays() are inverses and must keep the same constants. Both work in eras of 400 years,
// or 146097 days, with years beginning in March. Validity travels in the Timestamp, and the
// formatters test it before using the seconds.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // January and February belong to the previous March-based year, which puts the leap day last.
    y -= m <= 2;
    // Adjusting negative years first makes the division round down, so `yoe` stays within 0 to
    // 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 2000-03-01 the era is 5 and the day within it 0: 5 * 146097 - 719468 = 11017.
    return era * 146097 + int64_t(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t &y, unsigned &m, unsigned &d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = int64_t(yoe) + era * 400 + (m <= 2);
}

const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

Timestamp civilToUtc(int year, int month, int day, int hour, int minute, int second, int offsetMinutes)
{
    Timestamp t;
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return t;
    t.valid = true;
    // A zone east of UTC is ahead of it, so its offset is subtracted: 12:00 at +120 minutes is
    // 10:00 UTC.
    t.seconds = daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 +
                second - int64_t(offsetMinutes) * 60;
    return t;
}

std::string formatUtc(const Timestamp &t)
{
    if (!t.valid)
        return "-";
    int64_t days = t.seconds / 86400, rest = t.seconds % 86400;
    // Division truncates towards zero, so times before 1970 need a borrow: -1 becomes day -1 and
    // second 86399, which prints 1969-12-31 23:59:59.
    if (rest < 0)
        rest += 86400, --days;
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char s[64];
    std::snprintf(s, sizeof s, "%04lld-%02u-%02u %02d:%02d:%02d UTC", static_cast<long long>(y), m, d,
                  int(rest / 3600), int(rest / 60 % 60), int(rest % 60));
    return s;
}

std::string formatListDate(const Timestamp &t, int64_t now)
{
    if (!t.valid)
        return "            ";
    const time_t when = time_t(t.seconds);
    struct tm local;
    if (int64_t(when) != t.seconds || !localtime_r(&when, &local))
        return "            ";
    char s[64];
    const int64_t sixMonths = 31556952 / 2;
    // Times up to an hour ahead of `now` still show the clock, allowing for small clock
    // differences. Both formats fill 12 columns for years of up to five characters.
    if (t.seconds > now - sixMonths && t.seconds < now + 3600)
        std::snprintf(s, sizeof s, "%s %2d %02d:%02d", kMonths[local.tm_mon], local.tm_mday, local.tm_hour,
                      local.tm_min);
    else
        std::snprintf(s, sizeof s, "%s %2d %5d", kMonths[local.tm_mon], local.tm_mday, local.tm_year + 1900);
    return s;
}

} // namespace dtool
