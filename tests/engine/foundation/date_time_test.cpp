/*
 * Checks the engine's date texts, UTC offsets and wrapping tick counts. The date tests first set
 * the process-wide time zone through a scoped helper, then compare whole strings, so the expected
 * text does not depend on the machine's own zone. Where "now" or the running tick count is read, a
 * manual clock is installed for the scope, which makes the results exact.
 */
#include "foundation/date_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "support/test_clocks.h"

namespace {

// Sets TZ for the scope and restores the previous zone afterwards.
class ScopedTz {
public:
    // The old value is copied into a string before setenv, which may invalidate the pointer getenv
    // gave. Both assignments after the if belong to it, joined by the comma.
    explicit ScopedTz(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old, hadOld_ = true;
        setenv("TZ", tz, 1);
        // Makes the C library read TZ again; localtime_r, for one, is not required to do so by
        // itself.
        tzset();
    }
    ~ScopedTz() {
        if (hadOld_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::string old_;
    // Tells a TZ that was unset from one set to an empty text, so the destructor removes the
    // variable or puts it back accordingly.
    bool hadOld_ = false;
};

constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";  // DST rules spelled out: no tzdata needed
constexpr int64_t kWinter = 1765156293;  // 2025-12-08 01:11:33 UTC
// Exactly 153 days before kWinter, so both have the same UTC time of day and the New York rows
// differ by daylight saving: -0500 in winter, -0400 in summer.
constexpr int64_t kSummer = 1751937093;  // 2025-07-08 01:11:33 UTC

// Both date texts carry the offset their zone has at the formatted time.
TEST(DateTime, TextsUnderSeveralZones) {
    struct Case {
        // POSIX zone strings count hours west of UTC as positive, so the sign is the reverse of
        // the printed one: "IST-5:30" gives +0530, and 01:11:33 UTC becomes 06:41:33.
        const char* tz;
        int64_t seconds;
        int micros;
        const char* timestamp;
        const char* reportDate;
    } cases[] = {
        {"UTC0", kWinter, 123456, "12/08/2025 01:11:33.123456,-0000", "2025-12-08 01:11:33 -00:00"},
        {"UTC0", kWinter, 9, "12/08/2025 01:11:33.000009,-0000", "2025-12-08 01:11:33 -00:00"},
        {"UTC0", kWinter, 4512, "12/08/2025 01:11:33.004512,-0000", "2025-12-08 01:11:33 -00:00"},
        // 24 ms and 100 ms: six digits always, so lines sort in time order.
        {"UTC0", kWinter, 24000, "12/08/2025 01:11:33.024000,-0000", "2025-12-08 01:11:33 -00:00"},
        {"UTC0", kWinter, 100000, "12/08/2025 01:11:33.100000,-0000", "2025-12-08 01:11:33 -00:00"},
        // Outside 0-999999: written as zero.
        {"UTC0", kWinter, 1000000, "12/08/2025 01:11:33.000000,-0000", "2025-12-08 01:11:33 -00:00"},
        {"UTC0", kWinter, -1, "12/08/2025 01:11:33.000000,-0000", "2025-12-08 01:11:33 -00:00"},
        {"IST-5:30", kWinter, 0, "12/08/2025 06:41:33.000000,+0530", "2025-12-08 06:41:33 +05:30"},
        {"<-0530>5:30", kWinter, 0, "12/07/2025 19:41:33.000000,-0530", "2025-12-07 19:41:33 -05:30"},
        {kNewYork, kWinter, 0, "12/07/2025 20:11:33.000000,-0500", "2025-12-07 20:11:33 -05:00"},
        {kNewYork, kSummer, 0, "07/07/2025 21:11:33.000000,-0400", "2025-07-07 21:11:33 -04:00"},
        {"NPT-5:45", kSummer, 999999, "07/08/2025 06:56:33.999999,+0545", "2025-07-08 06:56:33 +05:45"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        ScopedTz tz(c.tz);
        EXPECT_EQ(std::string(QV::DateTime::FormatTimestamp(c.seconds, c.micros)), c.timestamp);
        EXPECT_EQ(std::string(QV::DateTime::GetUERFormattedDate(static_cast<long>(c.seconds))), c.reportDate);
    }
}

// "Now" comes from the engine clock.
TEST(DateTime, NowFromTheEngineClock) {
    ScopedTz tz("IST-5:30");
    // The clock takes milliseconds, so the extra 250 shows up as .250000 in the timestamp, while
    // the report date has no fraction.
    QVTest::ManualClock clock(kWinter * 1000 + 250);
    QVTest::ScopedClock scoped(clock);
    EXPECT_EQ(std::string(QV::DateTime::GetTimestamp()), "12/08/2025 06:41:33.250000,+0530");
    EXPECT_EQ(std::string(QV::DateTime::GetUERFormattedSystemDate()), "2025-12-08 06:41:33 +05:30");
    QV::QvString nur;
    QV::DateTime::GetNURFormattedSystemDate(nur);
    EXPECT_EQ(std::string(nur), "2025-12-08 06:41:33 +05:30");
    long stored = 0;
    // The time is returned and also stored through the pointer; null just skips the store.
    EXPECT_EQ(QV::DateTime::Time(&stored), kWinter);
    EXPECT_EQ(stored, kWinter);
    EXPECT_EQ(QV::DateTime::Time(nullptr), kWinter);
}

// Offsets are seconds east of UTC: 19800 is 5 h 30 min, hence +0530. Zero takes the minus sign.
TEST(DateTime, UtcOffsetText) {
    struct Case {
        long gmtoff;
        const char* compact;
        const char* colon;
    } cases[] = {
        {0, "-0000", "-00:00"},        {-5 * 3600, "-0500", "-05:00"},   {19800, "+0530", "+05:30"},
        {-19800, "-0530", "-05:30"},   {14 * 3600, "+1400", "+14:00"},   {-12 * 3600, "-1200", "-12:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(QV::DateTime::FormatUtcOffset(c.gmtoff, false)), c.compact) << c.gmtoff;
        EXPECT_EQ(std::string(QV::DateTime::FormatUtcOffset(c.gmtoff, true)), c.colon) << c.gmtoff;
    }
}

// Ticks fold the monotonic clock into 2^20 seconds; a span survives one wrap.
TEST(DateTime, TickCountAndWrap) {
    EXPECT_EQ(QV::DateTime::TickCountFromMs(0), 0u);
    EXPECT_EQ(QV::DateTime::TickCountFromMs(1048575999), 1048575999u);
    EXPECT_EQ(QV::DateTime::TickCountFromMs(1048576000), 0u);
    EXPECT_EQ(QV::DateTime::TickCountFromMs(1048576000LL * 5 + 42), 42u);
    // The end is below the start, so one period is added: 100 - 1048575900 + 1048576000 = 200.
    EXPECT_EQ(QV::DateTime::TickSpan(1048575900, 100), 200);
    EXPECT_EQ(QV::DateTime::TickSpan(100, 1100), 1000);
    EXPECT_EQ(QV::DateTime::TickSpan(5, 5), 0);

    QVTest::ManualClock clock;
    QVTest::ScopedClock scoped(clock);
    clock.Advance(1048575900);
    const uint32_t start = QV::DateTime::GetSystemTickCount();
    EXPECT_EQ(start, 1048575900u);
    // Steady time is now 1048576100 ms, 100 past the wrap, yet the span from the start still comes
    // out as 200.
    clock.Advance(200);
    EXPECT_EQ(QV::DateTime::GetSystemTickCount(), 100u);
    EXPECT_EQ(QV::DateTime::GetSystemTickSpan(static_cast<int>(start)), 200);
}

}  // namespace
