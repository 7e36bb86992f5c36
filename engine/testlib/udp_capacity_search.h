#pragma once
// The UDP capacity test's pre-test search: short streams at changing rates that close in on the
// highest rate the path carries without significant loss. The streams themselves are behind a
// seam (a function that runs one stream at a rate and tells what came of it), so the search is
// plain logic over outcomes. Runs on the calling thread; pauses between streams sleep on the
// library clock; `stop` may be set from any thread.
#include <atomic>
#include <cstdint>
#include <functional>

namespace Trevanta {

// What one stream gave.
struct CapStreamOutcome {
    bool valid = false;           // results arrived
    bool serverRefused = false;   // the server answered with an error
    bool agentLimit = false;      // this agent could not send at the rate
    bool serverSilent = false;    // no answer to the stream's tries nor then to an information
                                  // request: the server is gone
    int lossX100 = 0;             // hundredths of a percent, 0..10000
    int elapsedMs = 0;            // first to last packet
    int maxStreamMs = 0;          // the time the stream was allowed
    int64_t achievedBps = -1;     // bit/s; -1 when none
};

// One stream at `rateBytesPerSec` for `streamMs`.
using CapStreamRunner = std::function<CapStreamOutcome(int64_t rateBytesPerSec, int streamMs)>;

struct CapSearchSettings {
    int packetSize = 300;
    int noLossX100 = 0;
    int significantLossX100 = 0;
    int delayAfterLossMs = 1000;
    bool verbose = false;
};

// The search's findings (bytes per second; 0 = not known).
struct CapSearchState {
    int64_t bestNoLoss = 0;
    int64_t bestSlightLoss = 0;
    int64_t lowestLoss = 0;
    bool serverLimit = false;
    bool agentLimit = false;
    bool serverSilent = false;  // a stream had no answer at all: the search ended there
    bool stopped = false;
    int cycles = 0;  // streams run, over every search of a test
};

constexpr int kCapPreTestStreamMs = 2000;
constexpr int kCapPreTestMaxCycles = 50;
// No-loss and lossy rates closer than this (bytes per second) end the search.
constexpr int64_t kCapSearchResolution = 6251;

// One search from `startRate` up to at most `maxRate` (bytes per second). The rate found (bytes
// per second; below 1 when the search failed); `state->stopped` when `stop` ended it. A stream
// the server never answered (no data, no error) ends the search at once with no rate and
// `state->serverSilent`: a lower rate would not bring it back. A loss
// that stays when the rate is lowered is the path's own: the search then counts only the loss
// beyond it, so a steadily lossy path is measured by what it carries, not by the start rate.
// Each search may run up to kCapPreTestMaxCycles streams.
int64_t UDPCapTestPreTest(CapSearchState* state, const CapSearchSettings& settings, int64_t startRate,
                          int64_t maxRate, const CapStreamRunner& runStream, const std::atomic<int>* stop);

}  // namespace Trevanta
