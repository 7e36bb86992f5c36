#include "testlib/tcp_capacity_window.h"

#include "testlib/run_clock.h"
#include "testlib/tcp_capacity_search.h"

namespace Trevanta {

void TcpCapTimeWindow(TcpCapInterval* interval, int phaseMs, const std::function<bool()>& ended) {
    const uint32_t phase = static_cast<uint32_t>(phaseMs > 0 ? phaseMs : 0);
    // The phase's clock starts once every session transfers (or has ended): a session still
    // connecting, or waiting for its first data, when the phase opened the interval would carry
    // nothing in it, and the round would read low. Each session's own bounds (its connect's
    // time-out, twice the phase without data) and a stop bound the wait.
    while (!ended() && !interval->AllTransferring()) Suspend(1);
    const uint32_t start = GetMsTicks();
    while (!ended() && !interval->IsOpen() && TicksSince(start) < phase) Suspend(1);
    interval->Open();
    // The window's phase runs from the interval's own opening, by whichever side opened it.
    while (!ended() && !interval->IsClosed() && TicksSince(interval->OpenedTicks()) < phase) Suspend(1);
    if (ended())
        interval->Close();
    else
        interval->EndPhase();
}

bool TcpCapWindowMeasured(const TcpCapInterval& interval, int phaseMs, int minRttMs) {
    if (interval.RanItsPhase()) return true;
    return interval.Microseconds() >= static_cast<uint64_t>(TcpCapShortestWindowMs(phaseMs, minRttMs)) * 1000;
}

}  // namespace Trevanta
