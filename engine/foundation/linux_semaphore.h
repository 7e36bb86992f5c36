#pragma once
// The semaphore over a standard mutex and condition variable (no EINTR to retry).

#include <condition_variable>
#include <mutex>

#include "foundation/semaphore.h"

namespace QV {

// Safe from any thread. Usable from construction (count 0); Init only sets the count.
// Destroying it while a thread waits on it is a bug of the owner.
//
// Timed waits: with the real clock installed the wait sleeps on the condition variable
// until the steady-clock deadline, so a Post wakes it at once and the time-out is exact
// to the millisecond. When a test installed another clock, the deadline is measured on that
// clock and the waiter re-reads it every few real milliseconds; a Post still wakes it at once.
class LinuxSemaphore final : public Semaphore {
public:
    LinuxSemaphore() = default;
    ~LinuxSemaphore() override = default;
    LinuxSemaphore(const LinuxSemaphore&) = delete;
    LinuxSemaphore& operator=(const LinuxSemaphore&) = delete;

    bool Init(int initialCount) override;
    QVRESULT Wait(int timeoutMs) override;
    bool Post(int count) override;

private:
    std::mutex mu_;
    std::condition_variable cv_;
    long count_ = 0;  // guarded by mu_
};

}  // namespace QV
