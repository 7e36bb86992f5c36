#pragma once
// The TCP capacity test's search: rounds of parallel sessions, more sessions each time the
// throughput grows, until it stops growing. The sessions themselves are behind a seam (a
// function that runs n sessions for a phase and tells what they achieved together), so the
// search, its confirmations and the efficiency figures are plain logic over scripted rounds.
// Runs on the calling thread; holds no lock. Rates are kbit/s in 64 bits: a multi-gigabit
// path's figures neither wrap nor cap.
#include <cstdint>
#include <functional>
#include <vector>

namespace Trevanta {

// Sessions a round may open: each is a thread and a connection.
constexpr int kMaxTcpCapSessions = 64;
constexpr int kDefaultTcpCapPhaseMs = 4000;
// Rounds a step runs, at most, while none of them has a figure: on a path losing 2 % of its
// packets, a round of three sessions loses a handshake one time in eight.
constexpr int kTcpCapRefusedRounds = 5;

// What one run of parallel sessions gave.
struct TcpCapRun {
    uint64_t sumKbps = 0;        // what the sessions carried together over the round's window
    uint32_t retransmitted = 0;  // packets retransmitted, all sessions
    int error = 0;               // a session's error (the test's then)
    bool stopped = false;
    // False when the round's window was cut short below what it can be read over
    // (TcpCapShortestWindowMs): the round then has no figure, which is not a figure of 0.
    bool measured = true;
};

// The shortest window, in ms, a round with phases of `phaseMs` reads a figure from, over a path
// whose least round trip is `minRttMs` (below 0: not known). TCP sends on its acknowledgements'
// clock, a window's worth each round trip, so a window of n round trips holds n of them give or
// take one: ten keep that within a tenth. The sessions are threads of this machine, and one
// waiting for its turn at a core carries nothing meanwhile: under 10 ms, which of them had their
// turn sets the figure, not the path. It holds only for a window cut short (a session's data
// limit, close or stop): one that reached the phase's end is the measurement asked for, whatever
// its length (the rule in tcp_capacity_window.h). The bound is never longer than the phase.
int TcpCapShortestWindowMs(int phaseMs, int minRttMs);

// Runs `sessions` sessions over a phase of `phaseMs`.
using TcpCapSessionsRunner = std::function<TcpCapRun(int sessions, int phaseMs)>;

struct TcpCapResult {
    int sessions = 0;
    uint64_t throughputKbps = 0;  // the best of the step's rounds
    uint64_t avSessionKbps = 0;
    uint32_t efficiency = 0;      // % of the equilibrium speed; 0 when that is unknown
    uint32_t retransmitted = 0;
    bool pass = false;
};

struct TcpCapSearch {
    // Settings.
    uint64_t expectedKbps = 0;  // 0: not stated
    int phases = 8;
    int singleEfficiency = 80;
    int capacityEfficiency = 50;
    bool endOnLowEfficiency = false;
    int confirmationsRequired = 0;
    // Figures the search reads and keeps (kbit/s; 0 = not known).
    uint64_t equilibriumKbps = 0;
    uint64_t singleSocketKbps = 0;
    uint64_t currentKbps = 0;
    int currentSockets = 0;
    int progress = 0;
    int confirmations = 0;  // low-efficiency confirmations of the current round
    int unmeasured = 0;     // rounds of the current step too short to read a figure from
    // Outcome.
    int error = 0;  // non-zero: the search failed with this code (status 8)
    bool stopped = false;
    std::vector<TcpCapResult> results;
};

// Efficiency in % of `equilibriumKbps`, rounded; 0 (no figure, never a pass) when the
// equilibrium is not known.
uint32_t TcpCapEfficiency(uint64_t averageKbps, uint64_t equilibriumKbps);

// One round of `sessions` (1..64) over `phaseMs` (0: 4000), run again while its efficiency is
// below `minEfficiency` and low-efficiency confirmations are due. A round without a figure (too
// short to measure) is counted in `unmeasured`: while the step has no figure it runs again, up to
// kTcpCapRefusedRounds rounds in all; after one that measured it ends the step. The best sum
// (0 when no round measured); the step's result into `result` when given.
uint64_t TcpCapacityTestRunSessions(TcpCapSearch* search, const TcpCapSessionsRunner& run, int sessions,
                                    TcpCapResult* result, int phaseMs, int minEfficiency);

// Rounds of growing session counts from `startKbps` (sessions = start / single-socket bandwidth
// when both are known, else 1), appending each step's result. In the capacity phase the counts
// aim at the stated capacity step by step with the capacity efficiency as target; otherwise
// they double up to 5, then grow by 4. Ends when a round does not improve after the required
// confirmations, at 64 sessions, on a failure or a stop. A step without a figure (none of its
// kTcpCapRefusedRounds rounds lasted long enough to measure: the path itself gave none) does not
// improve, and adds no result; as the first step it leaves nothing measured (-7), as does a step
// that measured 0. The best throughput.
uint64_t FindTcpCapacity(TcpCapSearch* search, const TcpCapSessionsRunner& run, uint64_t startKbps, bool capacityPhase,
                         int phaseMs);

// The final figures: equilibrium = min(route speed, max(measured, stated)) (a route speed of 0
// or below is not known), each result's efficiency and pass against it. Logs them.
void TcpCapTestProcessResults(TcpCapSearch* search, bool upload, const char* target, uint64_t measuredKbps,
                              int rttMs, int routeKbps);

}  // namespace Trevanta
