// Work handed to the GUI thread: at once on the GUI thread, queued in order from others, the
// waiting form released (unrun) when the application quits. Qt's event queue carries the work, so
// this program is not in the thread-sanitizer run (Qt is not instrumented).

#include "controller/gui_dispatch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using SkyletApp::performBlock;

// Runs the GUI thread's event loop until `done` or 10 s.
template <typename F>
bool PumpUntil(F done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

class AppGuiDispatch : public ::testing::Test {
protected:
    void SetUp() override { SkyletApp::resetGuiDispatch(); }
    void TearDown() override { SkyletApp::resetGuiDispatch(); }
};

TEST_F(AppGuiDispatch, OnTheGuiThreadBothFormsRunAtOnce) {
    EXPECT_TRUE(SkyletApp::isGuiThread());
    int runs = 0;
    performBlock([&] { ++runs; });
    EXPECT_EQ(1, runs);
    EXPECT_TRUE(performBlock([&] { ++runs; }, true));
    EXPECT_EQ(2, runs);
}

TEST_F(AppGuiDispatch, FromAnotherThreadWorkRunsLaterOnTheGuiThreadInOrder) {
    std::mutex mu;
    std::vector<int> order;
    std::atomic<bool> allOnGui{true};
    std::atomic<bool> returnedBeforeRun{false};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            // the callable holds a copy of its data: the caller's locals are gone when it runs
            std::vector<int> payload{i};
            performBlock([&, payload] {
                if (!SkyletApp::isGuiThread()) allOnGui = false;
                std::lock_guard<std::mutex> lock(mu);
                order.push_back(payload[0]);
            });
        }
        std::lock_guard<std::mutex> lock(mu);
        returnedBeforeRun = order.empty();
    });
    worker.join();
    EXPECT_TRUE(returnedBeforeRun);
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard<std::mutex> lock(mu);
        return order.size() == 100;
    }));
    EXPECT_TRUE(allOnGui);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(i, order[size_t(i)]);
}

// The waiting form returns only after its work ran: the GUI thread holds off its event loop until
// the worker returns (a form that does not wait) or a short while has passed, so the work cannot
// have run unless the worker waited for it.
TEST_F(AppGuiDispatch, WaitingFormReturnsAfterTheWorkRan) {
    std::atomic<bool> ran{false};
    std::atomic<bool> ranWhenReturned{false};
    std::atomic<int> result{-1};
    std::mutex mu;
    std::condition_variable cv;
    std::thread worker([&] {
        bool const done = performBlock([&] { ran = true; }, true);
        ranWhenReturned = ran.load();
        {
            std::lock_guard<std::mutex> lock(mu);
            result = done ? 1 : 0;
        }
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return result.load() != -1; });
    }
    EXPECT_FALSE(ran);
    ASSERT_TRUE(PumpUntil([&] { return result.load() != -1; }));
    worker.join();
    EXPECT_EQ(1, result.load());
    EXPECT_TRUE(ranWhenReturned);
}

// The application quits while an engine thread waits for the GUI thread: the waiter returns
// false and its work never runs; later waiting calls return false at once.
TEST_F(AppGuiDispatch, QuitReleasesWaitersAndTheirWorkNeverRuns) {
    std::atomic<bool> ran{false};
    std::atomic<int> result{-1};
    // the GUI thread is busy while the work is queued, then the application exits: the loop ends
    // before reaching the work
    std::thread worker;
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            worker = std::thread([&] { result = performBlock([&] { ran = true; }, true) ? 1 : 0; });
            QThread::msleep(50);
            QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
    QCoreApplication::exec();
    worker.join();
    EXPECT_EQ(0, result.load());
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    std::thread later([&] { result = performBlock([&] { ran = true; }, true) ? 1 : 0; });
    later.join();
    EXPECT_EQ(0, result.load());
}

TEST_F(AppGuiDispatch, ReleaseWithoutQuitAlsoFreesWaiters) {
    std::atomic<int> result{-1};
    std::thread worker([&] { result = performBlock([] {}, true) ? 1 : 0; });
    QThread::msleep(20);
    SkyletApp::releaseGuiWaiters();
    worker.join();
    EXPECT_EQ(0, result.load());
}

TEST_F(AppGuiDispatch, BackgroundWorkRunsOffTheGuiThread) {
    std::atomic<int> state{0};
    SkyletApp::performBlockInBackground([&] { state = SkyletApp::isGuiThread() ? 2 : 1; });
    ASSERT_TRUE(PumpUntil([&] { return state.load() != 0; }));
    EXPECT_EQ(1, state.load());
}

}  // namespace
