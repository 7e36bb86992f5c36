#include "foundation/linux_critical_section.h"

#include "foundation/thread.h"

namespace QV {

void LinuxCriticalSection::TakeOwnership() {
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    depth_ = 1;
}

bool LinuxCriticalSection::Enter(int timeoutMs) {
    if (!Init()) return false;
    // A zero time-out never tries, even on a free lock.
    if (timeoutMs == 0) return false;
    // Only the holder itself can find its own id here, so this read needs no lock.
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        ++depth_;
        return true;
    }
    if (timeoutMs < 0) {
        mutex_.lock();
        TakeOwnership();
        return true;
    }
    // Timed entry polls in fixed 500 ms steps; the last failed try still sleeps.
    for (int64_t elapsed = 0; elapsed < timeoutMs; elapsed += 500) {
        if (mutex_.try_lock()) {
            TakeOwnership();
            return true;
        }
        Thread::Sleep(500);
    }
    return false;
}

bool LinuxCriticalSection::Leave() {
    if (!Init()) return false;
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return false;
    if (--depth_ == 0) {
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }
    return true;
}

}  // namespace QV
