#pragma once
// A failure forced in one run of one test, to see what a failing test leaves behind: a test that
// cleans up after itself fails that run alone, and the runs after it (--gtest_repeat) pass.
//
// TAMSEL_FORCE_FAILURE="<Suite>.<Test>:<n>" makes ForcedFailure() true in the n-th run (counted
// from 1) of that test in this process, once per run; false everywhere else, and always without
// the variable. A test calls it where it has started what it must stop:
//   ASSERT_FALSE(QVTest::ForcedFailure()) << QVTest::kForcedFailureText;

namespace QVTest {

inline constexpr char kForcedFailureText[] = "failure forced by TAMSEL_FORCE_FAILURE";

// Safe from any thread; counts the calls of the running test.
bool ForcedFailure();

}  // namespace QVTest
