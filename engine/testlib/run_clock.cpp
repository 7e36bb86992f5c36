#include "testlib/run_clock.h"

#include <atomic>
#include <cstdio>

#include "foundation/clock.h"

namespace Trevanta {

namespace {
constexpr int64_t kUnset = INT64_MIN;
std::atomic<int64_t> currentTimeOrigin{kUnset};
std::atomic<int64_t> runTimeOrigin{kUnset};

int64_t SteadyNow() { return QV::CurrentClock().NowSteadyMs(); }

// Sets `origin` to now unless another thread set it first; returns the origin in force.
int64_t OriginOf(std::atomic<int64_t>& origin) {
    int64_t value = origin.load();
    if (value != kUnset) return value;
    int64_t now = SteadyNow();
    if (origin.compare_exchange_strong(value, now)) return now;
    return value;
}

// The ms from `origin` to now, the origin read first: the first reading sets the origin, and
// a StartRunTime on another thread may still put it a little ahead of a now read meanwhile;
// that is 0 ms, not a time 49 days on.
int64_t SinceOrigin(std::atomic<int64_t>& origin) {
    int64_t const from = OriginOf(origin);
    int64_t const now = SteadyNow();
    return now > from ? now - from : 0;
}
}  // namespace

uint32_t GetMsTicks() { return static_cast<uint32_t>(SteadyNow()); }

uint32_t GetCurrentTime() {
    OriginOf(runTimeOrigin);
    return static_cast<uint32_t>(SinceOrigin(currentTimeOrigin));
}

void StartRunTime() { currentTimeOrigin.store(SteadyNow()); }

uint32_t GetRunTime() { return static_cast<uint32_t>(SinceOrigin(runTimeOrigin) / 1000); }

std::string GetRunTimeString() {
    uint32_t seconds = GetRunTime();
    char text[50];
    snprintf(text, sizeof text, "%u days, %u hours, %u mins", seconds / 86400, (seconds / 3600) % 24,
             (seconds / 60) % 60);
    return text;
}

void Suspend(int ms) { QV::CurrentClock().SleepMs(ms < 0 ? 0 : ms); }

}  // namespace Trevanta
