#pragma once
// The common start of the agent's tests: the library fixture, a fake controller that accepts
// the password "pw" and a manual engine clock moved on in 1000 ms steps; at the end no library
// thread may still run and the authorisation record is forgotten.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "library_fixture.h"
#include "support/test_clocks.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/authorisation.h"
#include "testlib/library_threads.h"

namespace TestlibTest {

class AgentFixture : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        ASSERT_TRUE(fake_.Start());
        fake_.SetAgentPassword("pw");
        Trevanta::ResetAuthorisation(false);
    }
    void TearDown() override {
        // A test that failed half-way may leave library threads asleep on the manual clock (the
        // dormant authorisation thread never ends by itself): so a failure ends as a failure and
        // not as a hang, the thread is stopped and the clock moves on until every library thread
        // has ended.
        StopAuthorisationWhileAdvancing(true);
        EXPECT_EQ(Trevanta::LiveLibraryThreads(), 0) << "library threads still run after the test";
        Trevanta::ResetAuthorisation(false);
    }
    // Stops the authorisation thread from another thread while this one moves the clock on in
    // 100 ms steps (the stop waits on the clock), until it has stopped and, with
    // `untilNoLibraryThreads`, every library thread has ended; ten seconds of real time at most.
    // True once stopped.
    bool StopAuthorisationWhileAdvancing(bool untilNoLibraryThreads) {
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        std::thread stopper([stopped] {
            Trevanta::StopAuthorisationThread();
            stopped->store(true);
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((!stopped->load() || (untilNoLibraryThreads && Trevanta::LiveLibraryThreads() > 0)) &&
               std::chrono::steady_clock::now() < end) {
            clock_.Advance(100);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!stopped->load()) {
            stopper.detach();  // held by a thread that never ends; the caller's failure says so
            return false;
        }
        stopper.join();
        return true;
    }
    // Moves the clock on in 1000 ms steps (real pauses of `realMs` between) until `done` holds; the
    // steps taken. Before each step it waits, up to 100 ms of real time, until every library
    // thread sleeps on the clock: the agent's requests to the fake run in real time, and the clock
    // should not run ahead of them when a busy machine slows them. (A thread held in a stalled
    // request never sleeps: the bound keeps such a test's steps short.)
    int AdvanceUntil(const std::function<bool()>& done, int maxSteps = 200, int realMs = 5) {
        int steps = 0;
        while (!done() && steps < maxSteps) {
            clock_.WaitForBlockedSleepers(Trevanta::LiveLibraryThreads, 100);
            if (done()) break;
            clock_.Advance(1000);
            ++steps;
            std::this_thread::sleep_for(std::chrono::milliseconds(realMs));
        }
        return steps;
    }
    // A decoded query value of a recorded request, "<absent>" without it.
    static std::string Value(const QVTest::ControllerRequest& r, const std::string& key) {
        for (const auto& [k, v] : r.query) {
            if (k == key) return v;
        }
        return "<absent>";
    }
    QVTest::FakeTestController fake_;
    QVTest::ManualClock clock_;
    QVTest::ScopedClock scoped_{clock_};
};

}  // namespace TestlibTest
