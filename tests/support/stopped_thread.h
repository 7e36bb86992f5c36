#pragma once
// A thread a test starts beside the code under test, ended however the test ends: on Join() or
// on destruction, `stop` runs first (it makes the thread's work end: a cancel, a release) and
// the thread is then joined. A std::thread destroyed while still joinable (a failed assertion
// that left the test early) would end the whole test program, and every later test with it.
//
// Threads: made, joined and destroyed on one thread (the test's). Declare it after everything
// the thread and `stop` use, so that it goes first.

#include <functional>
#include <thread>

namespace QVTest {

class StoppedThread {
public:
    StoppedThread(std::function<void()> body, std::function<void()> stop);
    ~StoppedThread();
    StoppedThread(StoppedThread const&) = delete;
    StoppedThread& operator=(StoppedThread const&) = delete;

    // Runs `stop` and joins, once; later calls do nothing.
    void Join();
    bool Joinable() const { return thread_.joinable(); }

private:
    std::function<void()> stop_;
    std::thread thread_;
};

}  // namespace QVTest
