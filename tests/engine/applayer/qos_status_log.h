#pragma once
// The statuses a QoS run posted to one caller, in order, for the QoS client's tests. The run
// posts on its own thread; the test reads and waits on its own.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace TalTest {

class QosStatusLog {
public:
    using Status = std::pair<int, int>;

    // A TalQosStatusCallback; `context` is the log.
    static void OnStatus(int code, int subCode, void* context) {
        auto* log = static_cast<QosStatusLog*>(context);
        std::lock_guard<std::mutex> lock(log->mu_);
        log->seen_.emplace_back(code, subCode);
        log->cv_.notify_all();
    }
    // Waits (real time) for a status with `code`.
    bool WaitFor(int code, int timeoutMs = 30000) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (auto const& s : seen_) {
                if (s.first == code) return true;
            }
            return false;
        });
    }
    std::vector<Status> Seen() {
        std::lock_guard<std::mutex> lock(mu_);
        return seen_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.clear();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Status> seen_;  // guarded by mu_
};

}  // namespace TalTest
