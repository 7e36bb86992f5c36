#pragma once
// The engine's time texts and clock values. "Now" always comes from CurrentClock() (clock.h);
// every text also has a pure form that formats a given time, in the process's local time
// zone (TZ), with the UTC offset that zone has at that time.
//
// All operations are static and safe from any thread (local-time conversion is reentrant).

#include <cstdint>

#include "foundation/qv_string.h"

namespace QV {

class DateTime {
public:
    // The tick count wraps to 0 after this many milliseconds (2^20 seconds, about 12.1 days).
    static constexpr uint32_t kTickWrapMs = 1048576u * 1000u;

    // Trace timestamp of now, "MM/DD/YYYY hh:mm:ss.<micro>,<offset>", for example
    // 12/08/2026 01:11:33.123000,-0500. The clock gives milliseconds, so the microsecond
    // field of "now" is a multiple of 1000.
    static QvString GetTimestamp();
    // The same for `seconds` since the epoch plus `microseconds`, written as six digits (a value
    // outside 0-999999 is written as 000000).
    static QvString FormatTimestamp(int64_t seconds, int microseconds);

    // Report date of `seconds` since the epoch, "YYYY-MM-DD hh:mm:ss <offset>", for example
    // 2026-12-08 01:11:33 -05:00.
    static QvString GetUERFormattedDate(long seconds);
    // The report date of now (usage events and login reports share one form).
    static QvString GetUERFormattedSystemDate();
    static void GetUERFormattedSystemDate(QvString& out);
    static QvString GetNURFormattedSystemDate();
    static void GetNURFormattedSystemDate(QvString& out);

    // UTC offset text for an offset of `gmtoffSeconds` east of UTC: "+" east of UTC, "-"
    // otherwise (UTC itself prints "-"), then hours and minutes of two digits each, separated
    // by ":" when `withColon`: +0530, -05:00, -0000.
    static QvString FormatUtcOffset(long gmtoffSeconds, bool withColon);

    // Seconds since 1970-01-01 UTC; also stored through `out` when it is not null.
    static long Time(long* out);

    // Milliseconds of the engine's monotonic clock folded into 0..kTickWrapMs-1: only the
    // distance between two ticks means anything.
    static uint32_t GetSystemTickCount();
    static uint32_t TickCountFromMs(int64_t milliseconds);
    // Milliseconds from `startTick` to now, allowing for one wrap of the tick count.
    static int GetSystemTickSpan(int startTick);
    static int TickSpan(int startTick, int nowTick);
};

}  // namespace QV
