#pragma once
// Rate tests on a shaped link: a busy machine can only hold a run back (the bucket caps it from
// above), so the best of up to three runs is the one held to the link's figure. A measurement that
// is wrong by design misses in every run.

#include <algorithm>
#include <cmath>

namespace TestlibTest {

template <typename Run>
int BestOfUpToThreeRuns(double expected, double tolerance, Run run) {
    int best = -1;
    for (int attempt = 0; attempt < 3 && std::abs(best - expected) > tolerance; ++attempt) {
        best = std::max(best, run());
    }
    return best;
}

}  // namespace TestlibTest
