#include "testlib/tcp_capacity_search.h"

#include <algorithm>

#include "testlib/audit_log.h"
#include "testlib/speed_analysis.h"
#include "testlib/test_errors.h"

namespace Trevanta {

uint32_t TcpCapEfficiency(uint64_t averageKbps, uint64_t equilibriumKbps) {
    if (equilibriumKbps == 0) return 0;
    // Rounded as NormalDiv rounds; an average past 2^57 kbit/s is no path's.
    const uint64_t percent = (equilibriumKbps / 2 + std::min<uint64_t>(averageKbps, UINT64_MAX / 128) * 100) / equilibriumKbps;
    return static_cast<uint32_t>(std::min<uint64_t>(percent, UINT32_MAX));
}

int TcpCapShortestWindowMs(int phaseMs, int minRttMs) {
    constexpr int64_t kRoundTrips = 10;
    constexpr int64_t kThreadTurnsMs = 10;
    const int64_t byRoundTrips = minRttMs > 0 ? minRttMs * kRoundTrips : 0;
    return static_cast<int>(std::min<int64_t>(std::max(byRoundTrips, kThreadTurnsMs), std::max(phaseMs, 0)));
}

namespace {

unsigned long long Ull(uint64_t value) { return static_cast<unsigned long long>(value); }

}  // namespace

uint64_t TcpCapacityTestRunSessions(TcpCapSearch* s, const TcpCapSessionsRunner& run, int sessions,
                                    TcpCapResult* result, int phaseMs, int minEfficiency) {
    if (phaseMs <= 0) phaseMs = kDefaultTcpCapPhaseMs;
    sessions = std::clamp(sessions, 1, kMaxTcpCapSessions);
    uint64_t best = 0;
    uint32_t retransmitted = 0;
    s->unmeasured = 0;
    int refusedInARow = 0;
    while (true) {
        AuditLog("======================================\n");
        AuditLog("TcpCapacityTest: Running %d session(s)\n", sessions);
        TcpCapRun r = run(sessions, phaseMs);
        if (r.stopped) {
            s->stopped = true;
            break;
        }
        if (r.error) {
            s->error = r.error;
            break;
        }
        s->progress += 2;
        if (!r.measured) {
            ++s->unmeasured;
            AuditLog("  %d sockets: too short to measure.\n", sessions);
            // A refused round says nothing of the path: on a lossy one a session whose handshake
            // or first segment was lost starts a second late or more, and a sibling may reach the
            // data limit before it began. Until the step has a figure, the round runs again.
            if (best == 0 && ++refusedInARow < kTcpCapRefusedRounds) continue;
            // Otherwise no figure to hold against a target: the step ends with what its other
            // rounds read.
            break;
        }
        refusedInARow = 0;
        best = std::max(best, r.sumKbps);
        retransmitted = r.retransmitted;
        const uint64_t average = r.sumKbps / static_cast<uint64_t>(sessions);
        const uint32_t efficiency = TcpCapEfficiency(average, s->equilibriumKbps);
        AuditLog("  Av. throughput=%lluKbps, Eq speed=%lluKbps, Efficiency=%u%%\n", Ull(average), Ull(s->equilibriumKbps),
                 efficiency);
        AuditLog("  %d sockets achieved %llukbps.\n", sessions, Ull(r.sumKbps));
        // Without an equilibrium speed there is no efficiency to fall short of.
        if (s->equilibriumKbps && minEfficiency > 0 && efficiency < static_cast<uint32_t>(minEfficiency) &&
            s->confirmations < s->confirmationsRequired) {
            ++s->confirmations;
            AuditLog("Efficiency (%u%%) below acceptable level (%u%%). Confirming...\n\n", efficiency,
                     static_cast<unsigned>(minEfficiency));
            continue;
        }
        break;
    }
    if (result) {
        result->sessions = sessions;
        result->throughputKbps = best;
        result->avSessionKbps = best / static_cast<uint64_t>(sessions);
        result->efficiency = TcpCapEfficiency(result->avSessionKbps, s->equilibriumKbps);
        result->retransmitted = retransmitted;
        result->pass = s->equilibriumKbps && result->efficiency >= static_cast<uint32_t>(std::max(minEfficiency, 0));
    }
    return best;
}

uint64_t FindTcpCapacity(TcpCapSearch* s, const TcpCapSessionsRunner& run, uint64_t startKbps, bool capacityPhase,
                         int phaseMs) {
    int sessions = 1;
    if (startKbps && s->singleSocketKbps) sessions = static_cast<int>(std::min<uint64_t>(startKbps / s->singleSocketKbps, kMaxTcpCapSessions));
    sessions = std::clamp(sessions, 1, kMaxTcpCapSessions);
    const int target = capacityPhase ? s->capacityEfficiency : 0;
    const int phases = s->phases > 0 ? s->phases : 8;
    uint64_t best = 0;
    int step = 1;
    int notImproving = 0;
    while (true) {
        s->confirmations = 0;
        TcpCapResult result;
        uint64_t bandwidth = TcpCapacityTestRunSessions(s, run, sessions, &result, phaseMs, target);
        if (s->stopped) {
            AuditLog("TcpCapacityTest: stopped\n");
            return best;
        }
        if (s->error) return best;
        // A step too short to measure after steps that measured did not improve on them (on a
        // fast link, a session reached the data limit as the last left slow start; more sessions
        // would only bring that on sooner). Before any, nothing was measured.
        const bool figure = bandwidth > 0;
        if (!figure && (best == 0 || s->unmeasured == 0)) {
            if (s->unmeasured)
                AuditLog("TcpCapacityTest: no round of %d session(s) long enough to measure\n", sessions);
            else
                AuditLog("TcpCapacityTest: no data in a round of %d session(s)\n", sessions);
            s->error = kNoData;
            return best;
        }
        if (figure) {
            s->results.push_back(result);
            if (s->endOnLowEfficiency && s->equilibriumKbps &&
                result.efficiency < static_cast<uint32_t>(std::max(s->capacityEfficiency, 0))) {
                // What this round carried still counts: a first step that ends the search is no
                // capacity of 0.
                if (bandwidth > best) {
                    best = s->currentKbps = bandwidth;
                    s->currentSockets = sessions;
                }
                return best;
            }
            if (sessions == 1 && s->singleSocketKbps == 0) s->singleSocketKbps = bandwidth;
        }
        if (bandwidth > best) {
            ++step;
            notImproving = 0;
            s->currentKbps = bandwidth;
            s->currentSockets = sessions;
            best = bandwidth;
            int next;
            if (capacityPhase) {
                const uint64_t single = s->singleSocketKbps;
                if (single == 0) {
                    // Session counts come from the single-socket bandwidth: without one there is
                    // nothing to aim with.
                    AuditLog("TcpCapacityTest: no single socket bandwidth\n");
                    s->error = kNoData;
                    return best;
                }
                const uint64_t stated = s->expectedKbps;
                const uint64_t span = stated > startKbps ? stated - startKbps : stated;
                const uint64_t aim = startKbps + (span * static_cast<uint64_t>(step) + phases / 2) / phases;
                const uint64_t wanted = (aim + single / 2) / single;
                next = wanted > static_cast<uint64_t>(sessions) ? static_cast<int>(std::min<uint64_t>(wanted, kMaxTcpCapSessions + 1))
                                                                 : sessions + 1;
                if (s->progress < 75)
                    s->progress += step * 60 / (2 * phases);
                else if (s->progress < 95)
                    s->progress += 2;
            } else {
                next = sessions < 5 ? sessions * 2 : sessions + 4;
            }
            if (sessions >= kMaxTcpCapSessions) {
                AuditLog("TcpCapacityTest: session limit (%d) reached\n", kMaxTcpCapSessions);
                return best;
            }
            sessions = std::min(next, kMaxTcpCapSessions);
        } else {
            if (notImproving >= s->confirmationsRequired) return best;
            ++notImproving;
            AuditLog("Bandwidth did not increase. Confirming %d sockets\n", sessions);
        }
    }
}

void TcpCapTestProcessResults(TcpCapSearch* s, bool upload, const char* target, uint64_t measuredKbps, int rttMs,
                              int routeKbps) {
    uint64_t equilibrium = std::max(measuredKbps, s->expectedKbps);
    if (routeKbps > 0) equilibrium = std::min(equilibrium, static_cast<uint64_t>(routeKbps));
    s->equilibriumKbps = equilibrium;
    AuditLog("\nProcessing TCP %sload capacity results\n", upload ? "up" : "down");
    AuditLog("Test to %s\n", target ? target : "");
    AuditLog("Stated bandwidth  = %llukbps\n", Ull(s->expectedKbps));
    AuditLog("Measured capacity = %llukbps\n", Ull(measuredKbps));
    AuditLog("RTT               = %dms\n", rttMs);
    AuditLog("Route speed       = %dkbps\n", routeKbps);
    AuditLog("Equilibrium speed = %llukbps\n\n", Ull(equilibrium));
    for (TcpCapResult& r : s->results) {
        r.efficiency = TcpCapEfficiency(r.avSessionKbps, equilibrium);
        r.pass = equilibrium && r.efficiency >= static_cast<uint32_t>(std::max(s->capacityEfficiency, 0));
        AuditLog(" %d session%c:\n  Throughput=%llukbps\n  Average session throughput=%llukbps\n  Efficiency=%u%% (%s)\n\n",
                 r.sessions, r.sessions == 1 ? ' ' : 's', Ull(r.throughputKbps), Ull(r.avSessionKbps), r.efficiency,
                 r.pass ? "OK" : "FAIL");
    }
}

}  // namespace Trevanta
