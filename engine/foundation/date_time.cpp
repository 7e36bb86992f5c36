/*
 * Turns clock readings into local-time texts and wrapping tick counts. The functions for the
 * current time reduce the engine clock's milliseconds to whole seconds and pass them to the
 * formatters, which break them down through LocalTime and take the UTC offset from that same
 * result. Tick counts come from the steady clock instead, so changes to the wall clock do not
 * disturb measured spans.
 */
#include "foundation/date_time.h"

#include <ctime>

#include "foundation/clock.h"

namespace QV {
namespace {

// Local broken-down time of `seconds`, with the zone's offset at that very time. A time the
// system cannot convert reads as the epoch in UTC rather than as garbage.
struct tm LocalTime(int64_t seconds) {
    struct tm result{};
    time_t t = static_cast<time_t>(seconds);
    if (!localtime_r(&t, &result)) {
        t = 0;
        gmtime_r(&t, &result);
        result.tm_gmtoff = 0;
    }
    return result;
}

// Rounds towards minus infinity, where C++ division rounds towards zero: -1 / 1000 is 0, but
// FloorDiv(-1, 1000) is -1. Times before 1970 thus fall in the second that contains them.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

QvString DateTime::FormatUtcOffset(long gmtoffSeconds, bool withColon) {
    // Counting minutes west of UTC puts a zero offset on the "-" side. An offset of -18000 seconds
    // gives 300 and prints as -05:00; 19800 gives -330 and prints as +05:30.
    const long minutesWest = -gmtoffSeconds / 60;
    const char sign = minutesWest < 0 ? '+' : '-';
    const long magnitude = minutesWest < 0 ? -minutesWest : minutesWest;
    QvString text;
    text.Format(withColon ? "%c%.2ld:%.2ld" : "%c%.2ld%.2ld", sign, magnitude / 60, magnitude % 60);
    return text;
}

QvString DateTime::FormatTimestamp(int64_t seconds, int microseconds) {
    const struct tm t = LocalTime(seconds);
    if (microseconds < 0 || microseconds > 999999) microseconds = 0;
    QvString text;
    text.Format("%02d/%02d/%02d %02d:%02d:%02d.%06d,%s", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, t.tm_hour,
                t.tm_min, t.tm_sec, microseconds, static_cast<const char*>(FormatUtcOffset(t.tm_gmtoff, false)));
    return text;
}

QvString DateTime::GetTimestamp() {
    const int64_t ms = CurrentClock().NowWallMs();
    const int64_t seconds = FloorDiv(ms, 1000);
    // Because the seconds were rounded down, the remainder stays within 0 to 999: at -1 ms,
    // seconds is -1 and the remainder 999, written as 999000 microseconds.
    return FormatTimestamp(seconds, static_cast<int>(ms - seconds * 1000) * 1000);
}

QvString DateTime::GetUERFormattedDate(long seconds) {
    const struct tm t = LocalTime(seconds);
    QvString text;
    text.Format("%.4u-%.2u-%.2u %.2u:%.2u:%.2u %s", static_cast<unsigned>(t.tm_year + 1900),
                static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday),
                static_cast<unsigned>(t.tm_hour), static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec),
                static_cast<const char*>(FormatUtcOffset(t.tm_gmtoff, true)));
    return text;
}

QvString DateTime::GetUERFormattedSystemDate() { return GetUERFormattedDate(Time(nullptr)); }

void DateTime::GetUERFormattedSystemDate(QvString& out) { out = GetUERFormattedSystemDate(); }

QvString DateTime::GetNURFormattedSystemDate() { return GetUERFormattedDate(Time(nullptr)); }

void DateTime::GetNURFormattedSystemDate(QvString& out) { out = GetNURFormattedSystemDate(); }

long DateTime::Time(long* out) {
    const long seconds = static_cast<long>(FloorDiv(CurrentClock().NowWallMs(), 1000));
    if (out) *out = seconds;
    return seconds;
}

uint32_t DateTime::TickCountFromMs(int64_t milliseconds) {
    int64_t folded = milliseconds % static_cast<int64_t>(kTickWrapMs);
    // The remainder takes the sign of the dividend, so a negative reading needs one period added:
    // -1 becomes 1048575999.
    if (folded < 0) folded += kTickWrapMs;
    return static_cast<uint32_t>(folded);
}

uint32_t DateTime::GetSystemTickCount() { return TickCountFromMs(CurrentClock().NowSteadyMs()); }

int DateTime::TickSpan(int startTick, int nowTick) {
    int span = nowTick - startTick;
    // A negative difference means the count wrapped in between: from 1048575900 to 100 it is
    // -1048575800, and adding the period gives 200. Whole extra periods cannot be seen here.
    if (span < 0) span += static_cast<int>(kTickWrapMs);
    return span;
}

int DateTime::GetSystemTickSpan(int startTick) {
    return TickSpan(startTick, static_cast<int>(GetSystemTickCount()));
}

}  // namespace QV
