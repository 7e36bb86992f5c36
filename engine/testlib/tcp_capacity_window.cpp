/*
 * Times a round's measuring window on the round's thread by polling the interval it shares with
 * the sessions, then judges from the closed interval whether the round has a figure.
 */
#include "testlib/tcp_capacity_window.h"

#include "testlib/run_clock.h"
#include "testlib/tcp_capacity_search.h"

namespace Trevanta {

void TcpCapTimeWindow(TcpCapInterval* interval, int phaseMs, const std::function<bool()>& ended) {
    const uint32_t phase = static_cast<uint32_t>(phaseMs > 0 ? phaseMs : 0);
    while (!ended() && !interval->IsOpen() && !interval->AllTransferring()) Suspend(1);
    uint32_t roundStart = 0;
    while (!ended() && !interval->IsOpen() &&
           (!interval->TransferringSince(&roundStart) || TicksSince(roundStart) < phase))
        Suspend(1);
    interval->Open();
    while (!ended() && !interval->IsClosed() && !TcpCapPhaseOver(*interval, phaseMs, GetMsTicks())) Suspend(1);
    interval->Close();
}

bool TcpCapPhaseOver(const TcpCapInterval& interval, int phaseMs, uint32_t now) {
    const uint32_t phase = static_cast<uint32_t>(phaseMs > 0 ? phaseMs : 0);
    return interval.IsOpen() && TicksBetween(interval.OpenedTicks(), now) >= phase;
}

bool TcpCapWindowMeasured(const TcpCapInterval& interval, int phaseMs, int minRttMs) {
    if (!interval.IsClosed()) return false;
    if (interval.LengthTicks() >= static_cast<uint32_t>(phaseMs > 0 ? phaseMs : 0)) return true;
    // Only a window cut short gets here: with a 4000 ms phase and a 30 ms round trip it needs ten
    // round trips, 300 ms, compared as 300000 microseconds.
    return interval.Microseconds() >= static_cast<uint64_t>(TcpCapShortestWindowMs(phaseMs, minRttMs)) * 1000;
}

}  // namespace Trevanta
