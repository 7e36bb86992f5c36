#pragma once
// The critical section over the C++ standard library.

#include <atomic>
#include <mutex>
#include <thread>

#include "foundation/critical_section.h"

namespace QV {

// Safe from any thread. The lock exists from construction, so a first use can never race
// with another first use. Destroying it while a thread holds it or waits for it is a bug of
// the owner.
class LinuxCriticalSection final : public CriticalSection {
public:
    LinuxCriticalSection() = default;
    ~LinuxCriticalSection() override = default;
    LinuxCriticalSection(const LinuxCriticalSection&) = delete;
    LinuxCriticalSection& operator=(const LinuxCriticalSection&) = delete;

    // The lock is made by the constructor; always true.
    bool Init() { return initialized_; }

    bool Enter(int timeoutMs) override;
    bool Leave() override;

private:
    // Records the calling thread as the holder after it took mutex_.
    void TakeOwnership();

    std::mutex mutex_;                      // held while owner_ is a thread
    std::atomic<std::thread::id> owner_{};  // the holder, or no thread; written only under mutex_
    int depth_ = 0;                         // levels the holder entered; touched only by the holder
    const bool initialized_ = true;
};

}  // namespace QV
