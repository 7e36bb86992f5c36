#pragma once
// The step-by-step summary of a UDP capacity run: three values per step, kept in order while the
// run goes on, then consolidated into one array per value. Used by one thread at a time.

#include <array>
#include <cstdint>
#include <vector>

namespace Trevanta {

struct StepSummary {
    std::vector<std::array<uint32_t, 3>> steps;  // while the run goes on
    std::vector<uint32_t> values[3];             // after ConsolidateSummaryTestData
    int count = 0;                               // values per array
};

void AddUdpSummaryTestData(StepSummary* summary, uint32_t first, uint32_t second, uint32_t third);
// Moves the steps into the three arrays (in order) and frees them.
void ConsolidateSummaryTestData(StepSummary* summary);
void DeleteSummaryTestData(StepSummary* summary);

}  // namespace Trevanta
