/*
 * Collects steps of three values in order, then splits them into three parallel arrays; a null
 * summary is ignored throughout.
 */
#include "testlib/step_summary.h"

#include <cstddef>

namespace Trevanta {

void AddUdpSummaryTestData(StepSummary* summary, uint32_t first, uint32_t second, uint32_t third) {
    if (summary) summary->steps.push_back({first, second, third});
}

void ConsolidateSummaryTestData(StepSummary* summary) {
    if (!summary) return;
    // Earlier results are replaced, not extended.
    for (auto& values : summary->values) values.clear();
    for (const auto& step : summary->steps) {
        for (size_t k = 0; k < 3; ++k) summary->values[k].push_back(step[k]);
    }
    summary->count = static_cast<int>(summary->steps.size());
    // Swapping with an empty vector frees the memory, which clear() would keep.
    std::vector<std::array<uint32_t, 3>>().swap(summary->steps);
}

void DeleteSummaryTestData(StepSummary* summary) {
    if (summary) *summary = StepSummary();
}

}  // namespace Trevanta
