// test-label: threads
#include "foundation/linux_thread.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <future>
#include <memory>
#include <vector>

#include "engine/foundation/recording_clock.h"
#include "support/test_clocks.h"

namespace {

using QV::LinuxThread;
using QVTest::RecordingClock;
using QVTest::ScopedClock;

// A thread function that blocks until the test opens the gate. A gate never opened (the test
// left early, or waits on the thread for good) lets the function go after 30 s and fails the test.
struct Gate {
    std::promise<void> open;
    // Built from the promise above it, so the two members must keep this order: members are
    // initialised in the order they are declared.
    std::shared_future<void> opened = open.get_future().share();
    std::atomic<int> runs{0};

    static int Run(void* p) {
        auto* g = static_cast<Gate*>(p);
        std::shared_future<void> const opened = g->opened;  // outlives a gate the test has left
        // Counted before the wait, so the count shows that the function was entered. After this
        // line the function uses only its local future, not the gate.
        g->runs++;
        // A promise destroyed without a value also makes the future ready, with an error that
        // wait_for does not throw.
        if (opened.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "a gate held its thread 30 s";
        }
        return 7;
    }
};

int CountRun(void* p) {
    static_cast<std::atomic<int>*>(p)->fetch_add(1);
    return 0;
}

// The gate keeps the function from returning, so a time-out is the one right answer even if the
// new thread has not been scheduled yet. Many rounds give a race between Start and Wait a chance
// to show.
TEST(LinuxThread, WaitRightAfterStartSeesItRunning) {
    RecordingClock clock;
    ScopedClock scoped(clock);
    for (int i = 0; i < 200; ++i) {
        Gate gate;
        LinuxThread thread;
        ASSERT_EQ(thread.Start(&Gate::Run, &gate), 0);
        ASSERT_EQ(thread.Wait(0), QV::QV_THREAD_WAIT_TIMEOUT) << "round " << i;
        gate.open.set_value();
        // The function uses a gate local to this round, and destroying a LinuxThread does not wait
        // for it, so the round may end only once the function has returned.
        ASSERT_EQ(thread.Wait(-1), QV::QV_THREAD_NOT_RUNNING);
    }
}

// Wait polls every 500 ms and gives up once more than the time-out has passed.
TEST(LinuxThread, WaitOnRunningFunctionTimesOutInHalfSecondSteps) {
    struct Case {
        int timeoutMs;
        size_t expectedSleeps;
    };
    // A time-out of 499 is passed by the first 500 ms step, so one sleep. 500 is only equalled by
    // that step and needs a second; 1000 is equalled after two and needs a third. Even 0 sleeps
    // once.
    const Case cases[] = {{0, 1}, {5, 1}, {499, 1}, {500, 2}, {1000, 3}};
    RecordingClock clock;
    ScopedClock scoped(clock);
    Gate gate;
    LinuxThread thread;
    ASSERT_EQ(thread.Start(&Gate::Run, &gate), 0);
    for (const Case& c : cases) {
        // The cases share one clock and one running function, so earlier sleeps must be dropped
        // before counting.
        clock.Clear();
        EXPECT_EQ(thread.Wait(c.timeoutMs), QV::QV_THREAD_WAIT_TIMEOUT) << c.timeoutMs;
        EXPECT_EQ(clock.Sleeps(), std::vector<int64_t>(c.expectedSleeps, 500)) << c.timeoutMs;
    }
    gate.open.set_value();
    EXPECT_EQ(thread.Wait(-1), QV::QV_THREAD_NOT_RUNNING);
}

TEST(LinuxThread, WaitOnIdleObjectReturnsAtOnce) {
    RecordingClock clock;
    ScopedClock scoped(clock);
    LinuxThread never;
    // With no limit on the wait, this returns only because an object that was never started counts
    // as not running. The empty sleep list below shows that the state is looked at before the
    // first sleep.
    EXPECT_EQ(never.Wait(-1), QV::QV_THREAD_NOT_RUNNING);
    EXPECT_EQ(never.Wait(0), QV::QV_THREAD_NOT_RUNNING);
    EXPECT_TRUE(clock.Sleeps().empty());
}

TEST(LinuxThread, RestartsAfterTheFunctionReturnedButNotWhileItRuns) {
    RecordingClock clock;
    ScopedClock scoped(clock);
    LinuxThread thread;
    std::atomic<int> count{0};
    for (int round = 1; round <= 3; ++round) {
        ASSERT_EQ(thread.Start(&CountRun, &count), 0);
        ASSERT_EQ(thread.Wait(-1), QV::QV_THREAD_NOT_RUNNING);
        EXPECT_EQ(count.load(), round);
    }

    Gate gate;
    ASSERT_EQ(thread.Start(&Gate::Run, &gate), 0);
    // The gate is still closed, so this Start must be refused, and the refusal must leave the
    // running state as it was.
    EXPECT_EQ(thread.Start(&CountRun, &count), LinuxThread::kStillRunning);
    EXPECT_TRUE(thread.IsRunning());
    gate.open.set_value();
    ASSERT_EQ(thread.Wait(-1), QV::QV_THREAD_NOT_RUNNING);
    EXPECT_EQ(count.load(), 3) << "the refused Start ran nothing";
    EXPECT_EQ(gate.runs.load(), 1);
}

// The object may go away while its function runs; the function finishes undisturbed.
TEST(LinuxThread, DestroyingTheObjectLeavesTheRunningFunctionAlone) {
    auto gate = std::make_shared<Gate>();
    std::promise<void> done;
    struct Ctx {
        std::shared_ptr<Gate> gate;
        std::promise<void>* done;
    } ctx{gate, &done};
    // Without captures the lambda converts to a plain function pointer, so its state travels
    // through the void pointer to ctx.
    auto fn = [](void* p) {
        auto* c = static_cast<Ctx*>(p);
        Gate::Run(c->gate.get());
        c->done->set_value();
        return 0;
    };
    auto thread = std::make_unique<LinuxThread>();
    ASSERT_EQ(thread->Start(fn, &ctx), 0);
    // Destroyed while the gate is closed, so the function cannot have returned before the object
    // goes.
    thread.reset();
    gate->open.set_value();
    // No thread object is left to wait on, so this promise is the sign that the function got past
    // the gate. It also keeps ctx on the stack until then.
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// With no thread to be had, Start says so and the object does not claim to run.
TEST(LinuxThread, StartReportsWhenNoThreadCanBeCreated) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in a child of a threaded process";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in a child of a threaded process";
#endif
#endif
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() == 0 && !nobody) GTEST_SKIP() << "root ignores the process limit; no user to switch to";
    const uid_t uid = nobody ? nobody->pw_uid : 0;
    const gid_t gid = nobody ? nobody->pw_gid : 0;
    // The limit and the change of user cannot be undone, so a child process takes them. It reports
    // by exit code, a different one for each failed step, and leaves by _exit so that the parent's
    // exit handlers and buffered output are not run twice.
    pid_t pid = fork();
    if (pid == 0) {
        // The user goes last: once setuid has given up root, the groups could no longer be
        // changed.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(10);
        struct rlimit none = {0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(11);
        std::atomic<int> count{0};
        LinuxThread thread;
        if (thread.Start(&CountRun, &count) != LinuxThread::kCannotCreate) _exit(12);
        if (thread.IsRunning()) _exit(13);
        _exit(count.load() == 0 ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Thread, SleepPassesMillisecondsTo64BitClockAndClampsNegatives) {
    struct Case {
        int ms;
        int64_t expected;
    };
    // Negatives still reach the clock, as a sleep of 0. 3000000 ms would overflow a 32-bit int if
    // turned into microseconds, and INT_MIN has no positive counterpart in an int.
    const Case cases[] = {{0, 0}, {-1, 0}, {INT_MIN, 0}, {1, 1}, {3000000, 3000000}, {INT_MAX, INT_MAX}};
    for (const Case& c : cases) {
        RecordingClock clock;
        ScopedClock scoped(clock);
        EXPECT_EQ(QV::Thread::Sleep(c.ms), 0);
        EXPECT_EQ(clock.Sleeps(), std::vector<int64_t>{c.expected}) << c.ms;
    }
}

// No recording clock is in place here. The lower bound is exact, while the upper one leaves room
// for a loaded machine.
TEST(Thread, SleepTakesRealTimeOnTheSystemClock) {
    const int64_t start = QV::SystemClock().NowSteadyMs();
    QV::Thread::Sleep(50);
    const int64_t took = QV::SystemClock().NowSteadyMs() - start;
    EXPECT_GE(took, 50);
    EXPECT_LT(took, 2000);
}

}  // namespace
