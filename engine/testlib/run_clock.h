#pragma once
// The library's clocks, all read from QV::CurrentClock() so tests can run long waits quickly.
// Times are 32-bit millisecond ticks compared by unsigned difference. Safe from any thread.

#include <cstdint>
#include <string>

namespace Trevanta {

// Steady milliseconds, truncated to 32 bits (the wall clock can step; this never does).
uint32_t GetMsTicks();
// Milliseconds since the first call, or since the last StartRunTime().
uint32_t GetCurrentTime();
// Makes now the origin of GetCurrentTime().
void StartRunTime();
// Whole seconds since the first call of GetRunTime() or GetCurrentTime().
uint32_t GetRunTime();
// "%u days, %u hours, %u mins" of the run time.
std::string GetRunTimeString();
// Sleeps `ms` milliseconds of the engine clock.
void Suspend(int ms);
// Milliseconds since `startTicks`, by unsigned difference (so the 49-day wrap is harmless). A stamp
// ahead of now, such as "now | 1" read back within the same millisecond, is 0 ms old, not 49 days.
inline uint32_t TicksBetween(uint32_t startTicks, uint32_t nowTicks) {
    uint32_t elapsed = nowTicks - startTicks;
    return elapsed > 0x80000000u ? 0 : elapsed;
}
inline uint32_t TicksSince(uint32_t startTicks) { return TicksBetween(startTicks, GetMsTicks()); }

}  // namespace Trevanta
