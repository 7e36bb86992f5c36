/*
 * Formats a time as an HTTP date from its own English name tables, because strftime would follow
 * the locale.
 */
#include "http_date.h"

#include <time.h>

#include <cstdio>

namespace SkyletApp {

std::string FormatHttpDate(int64_t seconds) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t const t = static_cast<time_t>(seconds);
    tm g{};
    // A time whose year does not fit in tm makes gmtime_r fail; the result is then the empty
    // string.
    if (!gmtime_r(&t, &g) || g.tm_wday < 0 || g.tm_wday > 6 || g.tm_mon < 0 || g.tm_mon > 11) return {};
    char buf[40];
    // tm_year counts from 1900, so 94 prints as 1994.
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[g.tm_wday], g.tm_mday, kMonths[g.tm_mon],
                  g.tm_year + 1900, g.tm_hour, g.tm_min, g.tm_sec);
    return buf;
}

}  // namespace SkyletApp
