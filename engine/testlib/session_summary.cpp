/*
 * Holds two copies of the speed results under one mutex: the current record, which a reset clears,
 * and the last one, which outlives it. Updates write both under one lock, and readers get a copy
 * by value, so they never see half an update.
 */
#include "testlib/session_summary.h"

#include <cmath>
#include <mutex>

namespace Trevanta {

namespace session_summary {

std::mutex summaryMutex;
SummaryResults current;  // guarded by summaryMutex
SummaryResults last;     // guarded by summaryMutex

}  // namespace session_summary

void SummaryConcurrency(int lineKbps, int routeKbps, int* concurrencyX10, int* forcedIdleX10) {
    int concurrency = 10, idle = 0;
    // The test on routeKbps also keeps the division off zero. A line of 100000 and a route of
    // 40000 give a concurrency of 25 (2.5) and an idle share of 600 (60.0 %).
    if (lineKbps > routeKbps && routeKbps >= 1) {
        concurrency = static_cast<int>(std::lround(10.0 * lineKbps / routeKbps));
        idle = static_cast<int>(std::lround(1000.0 * (lineKbps - routeKbps) / lineKbps));
    }
    if (concurrencyX10) *concurrencyX10 = concurrency;
    if (forcedIdleX10) *forcedIdleX10 = idle;
}

void HBRAResetTestResults() {
    std::lock_guard<std::mutex> lock(session_summary::summaryMutex);
    // `last` is left alone, so the status still shows the earlier results while a new session
    // runs.
    session_summary::current = SummaryResults{};
}

void HBRAUpdateSummaryResults(const SummaryResults& results) {
    std::lock_guard<std::mutex> lock(session_summary::summaryMutex);
    session_summary::current = results;
    session_summary::last = results;
}

SummaryResults GetLastSummaryResults() {
    std::lock_guard<std::mutex> lock(session_summary::summaryMutex);
    return session_summary::last;
}

void ClearSummaryResults() {
    std::lock_guard<std::mutex> lock(session_summary::summaryMutex);
    session_summary::current = SummaryResults{};
    session_summary::last = SummaryResults{};
}

StatusResults SummaryStatusResults(uint32_t testsCompleted) {
    // One copy serves all the fields, so they belong to the same update.
    SummaryResults r = GetLastSummaryResults();
    StatusResults s;
    s.testsCompleted = testsCompleted;
    // Negative means not measured; cast straight to unsigned, -1 would show as 4294967295.
    s.lastRtt = r.rttMin < 0 ? 0 : static_cast<uint32_t>(r.rttMin);
    s.lastUploadSpeed = r.up.speed < 0 ? 0 : static_cast<uint64_t>(r.up.speed);
    s.lastUploadLineSpeed = r.up.lineSpeed < 0 ? 0 : static_cast<uint32_t>(r.up.lineSpeed);
    s.lastDownloadSpeed = r.down.speed < 0 ? 0 : static_cast<uint64_t>(r.down.speed);
    s.lastDownloadLineSpeed = r.down.lineSpeed < 0 ? 0 : static_cast<uint32_t>(r.down.lineSpeed);
    s.lastUploadQosX10 = r.up.qosX10 < 0 ? 0 : static_cast<uint32_t>(r.up.qosX10);
    s.lastDownloadQosX10 = r.down.qosX10 < 0 ? 0 : static_cast<uint32_t>(r.down.qosX10);
    return s;
}

}  // namespace Trevanta
