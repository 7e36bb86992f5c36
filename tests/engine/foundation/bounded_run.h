#pragma once
// A call run on a thread of its own, whose end the test waits for with a bound. A call that has
// not returned within the bound fails the test instead of holding the program until ctest's
// time-out: the test's `release` (a cancel, a leave, an opening) is tried first and given the
// same bound again; a call that outlasts that too still runs on the test's own objects, so the
// program cannot go on safely and ends at once, after saying which call it was.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>

namespace QVTest {

// How long a test waits for a call it started: generous for a loaded machine, and far below
// ctest's time-out.
constexpr std::chrono::seconds kRunLimit{30};

template <typename R>
class BoundedRun {
public:
    template <typename Fn>
    BoundedRun(std::string what, Fn fn, std::function<void()> release = {})
        : what_(std::move(what)), release_(std::move(release)) {
        std::packaged_task<R()> task(std::move(fn));
        result_ = task.get_future();
        thread_ = std::thread(std::move(task));
    }
    ~BoundedRun() {
        if (thread_.joinable()) End();
    }
    BoundedRun(BoundedRun const&) = delete;
    BoundedRun& operator=(BoundedRun const&) = delete;

    // True once the call has returned, waiting `limit` at most.
    bool ReturnsWithin(std::chrono::milliseconds limit) {
        return result_.wait_for(limit) == std::future_status::ready;
    }
    // The call's result, `kRunLimit` at most after now; a call still running then fails the test.
    R Get() {
        End();
        return result_.get();
    }

private:
    void End() {
        if (result_.wait_for(kRunLimit) != std::future_status::ready) {
            ADD_FAILURE() << what_ << " still ran " << kRunLimit.count() << " s after the test waited for it";
            if (release_) release_();
            if (result_.wait_for(kRunLimit) != std::future_status::ready) {
                std::fprintf(stderr, "%s never returned, not even after its release: ending the program\n",
                             what_.c_str());
                std::fflush(nullptr);
                std::abort();
            }
        }
        thread_.join();
    }

    std::string what_;
    std::function<void()> release_;
    std::future<R> result_;
    std::thread thread_;
};

}  // namespace QVTest
