/*
 * Compares the running test with the name in the environment variable and counts matching calls
 * per test under a lock.
 */
#include "support/forced_failure.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace QVTest {

bool ForcedFailure() {
    char const* wanted = std::getenv("TAMSEL_FORCE_FAILURE");
    testing::TestInfo const* test = testing::UnitTest::GetInstance()->current_test_info();
    if (wanted == nullptr || test == nullptr) return false;
    std::string const spec = wanted;
    size_t const colon = spec.rfind(':');
    if (colon == std::string::npos) return false;
    std::string const name = std::string(test->test_suite_name()) + "." + test->name();
    if (spec.substr(0, colon) != name) return false;
    // atoi gives 0 for text that is no number, and counts start at 1, so such a setting never
    // matches.
    int const run = std::atoi(spec.c_str() + colon + 1);

    static std::mutex mu;
    static std::map<std::string, int> runs;  // guarded by mu
    std::lock_guard<std::mutex> lock(mu);
    // With "S.T:2" the calls compare 1, 2 and 3 with 2, so only the second returns true.
    return ++runs[name] == run;
}

}  // namespace QVTest
