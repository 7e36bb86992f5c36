// test-label: threads
// Cancel and busy refusal from another thread, and SLEEP cut short by cancel.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/interpreter/script_test_host.h"
#include "support/test_clocks.h"

namespace {

// Waits (real time, bounded) until the interpreter reports a run in progress.
bool WaitUntilRunning(QV::VUdOdaInterpreter& interpreter, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!interpreter.IsScriptRunning()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// A loop whose body runs no command: only the per-pass checks can stop it.
const char kSpin[] = "<VAR var=\"x\" val=\"1\"/><WHILE v1=\"$x\"></WHILE><VAR var=\"after\" val=\"1\"/>";

TEST(CancelThreads, CancelFromAnotherThreadStopsAnEndlessLoop)
{
    QV::VUdOdaInterpreter interpreter;
    QVTest::ScriptRun run;
    std::thread script([&] { run = QVTest::RunBody(interpreter, kSpin, nullptr, {"after"}); });
    ASSERT_TRUE(WaitUntilRunning(interpreter));
    interpreter.Cancel();
    script.join();
    EXPECT_EQ(QVTest::Hex(run.result), QVTest::Hex(QV::QV_INT_E_CANCELLED));
    EXPECT_EQ(run.vars["after"], QVTest::kAbsent);
    EXPECT_FALSE(interpreter.IsScriptRunning());
}

TEST(CancelThreads, RefusesAnotherThreadWhileBusy)
{
    QV::VUdOdaInterpreter interpreter;
    QVTest::ScriptRun run;
    std::thread script([&] { run = QVTest::RunBody(interpreter, kSpin); });
    ASSERT_TRUE(WaitUntilRunning(interpreter));
    int exitCode = -1;
    int securityError = -1;
    EXPECT_EQ(QVTest::Hex(interpreter.Execute("Login", QVTest::ScriptWith("").c_str(), "", exitCode, securityError,
                                              nullptr, nullptr, false)),
              QVTest::Hex(QV::QV_INT_E_BUSY));
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(securityError, 0);
    EXPECT_EQ(QVTest::Hex(interpreter.Initialize("/tmp/")), QVTest::Hex(QV::QV_INT_E_BUSY));
    // The refused call did not clear the cancel of the run in progress.
    interpreter.Cancel();
    script.join();
    EXPECT_EQ(QVTest::Hex(run.result), QVTest::Hex(QV::QV_INT_E_CANCELLED));
}

TEST(CancelThreads, CancelEndsASleepEarly)
{
    QVTest::ManualClock clock;
    QVTest::ScopedClock scoped(clock);
    QV::VUdOdaInterpreter interpreter;
    QVTest::ScriptRun run;
    std::thread script([&] {
        run = QVTest::RunBody(interpreter, "<SLEEP time=\"600000\"/><VAR var=\"after\" val=\"1\"/>", nullptr, {"after"});
    });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    interpreter.Cancel();
    // One short slice of the ten-minute pause passes, then the script sees the cancel.
    clock.Advance(100);
    script.join();
    EXPECT_EQ(QVTest::Hex(run.result), QVTest::Hex(QV::QV_INT_E_CANCELLED));
    EXPECT_EQ(run.vars["after"], QVTest::kAbsent);
}

}  // namespace
