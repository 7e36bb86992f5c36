#pragma once
// What crossed a TCP capacity run's connections as its test server saw it, and the windows the
// run measured as a watcher of its record saw them: a round's figure is held against what
// crossed within its window.

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "testlib/tcp_capacity_test.h"

namespace TestlibTest {

using Trevanta::TcpCapacityTest;

// What reached the receiving end of a test server's connections, all together, as the server
// notes it each time it wakes: for an upload, what it read plus what waits unread in its
// socket; for a download, what it handed over less what its socket still holds unacknowledged.
// Both are what the receiver's kernel took, whatever pace the server thread kept: a thread a
// busy machine starves moves less, and a round's figure must follow what moved.
class ArrivalNotes {
public:
    using Clock = std::chrono::steady_clock;
    // Connection `c` moved `moved` bytes through the server so far (`*noted` of what reached its
    // other end noted before).
    void Note(int c, bool upload, uint64_t moved, uint64_t* noted) {
        int waiting = 0;
        if (ioctl(c, upload ? SIOCINQ : SIOCOUTQ, &waiting) != 0) waiting = 0;
        const uint64_t held = static_cast<uint64_t>(std::max(waiting, 0));
        const uint64_t arrived = upload ? moved + held : moved - std::min(moved, held);
        if (arrived <= *noted) return;
        std::lock_guard<std::mutex> lock(mutex_);
        total_ += arrived - *noted;
        *noted = arrived;
        notes_.emplace_back(Clock::now(), total_);
    }
    // What had reached the other ends by `at`, by the last note then.
    uint64_t By(Clock::time_point at) {
        std::lock_guard<std::mutex> lock(mutex_);
        uint64_t arrived = 0;
        for (const auto& [when, total] : notes_) {
            if (when > at) break;
            arrived = total;
        }
        return arrived;
    }
    // Its rate over [from, to], kbit/s.
    int Kbps(Clock::time_point from, Clock::time_point to) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
        return us > 0 ? static_cast<int>((By(to) - By(from)) * 8000 / static_cast<uint64_t>(us)) : 0;
    }

private:
    std::mutex mutex_;
    uint64_t total_ = 0;                                         // guarded by mutex_
    std::vector<std::pair<Clock::time_point, uint64_t>> notes_;  // guarded by mutex_, in time order
};

// Each round's measuring of test `record`, as a watcher a millisecond apart sees it: from the
// measuring flag's rise to the sessions' end (the round's interval closes just before), in order.
class MeasuredWindows {
public:
    using Clock = ArrivalNotes::Clock;
    explicit MeasuredWindows(const TcpCapacityTest* record) : thread_([this, record] { Watch(record); }) {}
    ~MeasuredWindows() { Stop(); }
    // Ends the watch: the windows seen.
    const std::vector<std::pair<Clock::time_point, Clock::time_point>>& Stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return windows_;
    }

private:
    void Watch(const TcpCapacityTest* record) {
        bool open = false;
        Clock::time_point from{};
        while (!done_.load()) {
            const bool measuring = record->measuring.load() != 0, ending = record->stopAll.load() != 0;
            if (!open && measuring && !ending) {
                open = true;
                from = Clock::now();
            } else if (open && (ending || !measuring)) {
                open = false;
                windows_.emplace_back(from, Clock::now());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::atomic<bool> done_{false};
    std::vector<std::pair<Clock::time_point, Clock::time_point>> windows_;  // the watcher's until Stop
    std::thread thread_;
};

}  // namespace TestlibTest
