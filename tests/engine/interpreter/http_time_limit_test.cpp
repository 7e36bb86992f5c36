// A script request against a server that never answers ends with the run's time limit, whatever
// time-out the script asked for.
// test-label: threads

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/interpreter/script_test_host.h"
#include "support/test_clocks.h"
#include "testserver/test_server.h"

namespace {

TEST(HttpTimeLimit, ARequestNeverOutlastsTheRunsTimeLimit)
{
    QVTest::TestServer server;
    ASSERT_TRUE(server.Start());
    QVTest::ScriptedResponse stalled;
    stalled.stallBeforeReply = true;
    server.SetRoute("/stall", stalled);

    QVTest::ManualClock clock;
    QVTest::ScopedClock scoped(clock);
    QV::VUdOdaInterpreter interpreter;
    interpreter.SetTimeout(60);
    QVTest::FakeScriptHost host;
    // The script has spent its whole minute when the request starts: one second is left.
    host.onStatus = [&](int) { clock.Advance(60 * 1000); };

    auto const start = std::chrono::steady_clock::now();
    QVTest::ScriptRun const run = QVTest::RunBody(
        interpreter,
        "<STATUS code=\"1\" msg=\"late\"/><VAR var=\"s\" val=\"x\"/>"
        "<HGET res=\"s\" url=\"" + server.Url("/stall") + "\" timeout=\"600\"/>",
        &host, {"s"});
    auto const took = std::chrono::steady_clock::now() - start;
    server.Release();

    EXPECT_EQ(run.vars.at("s"), "0");
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ(server.RequestCount(), 1u);
}

}  // namespace
