#pragma once
// The summary of the last task session's speed results: what the management status reply and
// the status page show. The session resets the current record at its start; the speed test's
// runner fills it and copies it to the last-results record. Both sit under the summary mutex.
// Safe from any thread.

#include <cstdint>

#include "testlib/agent_hooks.h"

namespace Trevanta {

struct SummaryDirection {
    int64_t speed = 0;  // bit/s, whole: a multi-gigabit link passes 2^31
    int lineSpeed = 0;  // kbps
    int qosX10 = 0;
    int maxPause = -1;
    int concurrencyX10 = 0;
    int forcedIdleX10 = 0;
};

struct SummaryResults {
    int rttMin = -1, rttAvg = -1, rttMax = -1, routeSpeed = -1;
    SummaryDirection down, up;
    int testId = 0;
};

// Concurrency ×10 = round(10 × line ÷ route) and forced idle ×10 = round(1000 × (line − route) ÷
// line) when line > route ≥ 1; otherwise 10 and 0.
void SummaryConcurrency(int lineKbps, int routeKbps, int* concurrencyX10, int* forcedIdleX10);

// Times back to -1, speeds and ratios to 0 (the current record only).
void HBRAResetTestResults();
// The current record becomes `results`, then is copied to the last results.
void HBRAUpdateSummaryResults(const SummaryResults& results);
SummaryResults GetLastSummaryResults();
// Both records back to their start (the agent's teardown).
void ClearSummaryResults();
// The last results as the status reply and the status page take them, with `testsCompleted`.
StatusResults SummaryStatusResults(uint32_t testsCompleted);

}  // namespace Trevanta
