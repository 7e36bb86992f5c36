#include "applayer/check_lock.h"

#include <chrono>
#include <thread>

#include "applayer/qv_core.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

void CheckLock::WaitAndAcquireLock() {
    if (acquired_) return;
    QV_TRACE_INFO("TAL", "CheckLock::WaitAndAcquireLock Before acquiring Check Lock...");
    engine_.CheckLockSection().lock();
    QV_TRACE_INFO("TAL", "CheckLock::WaitAndAcquireLock Check Lock acquired...");
    acquired_ = true;
}

void CheckLock::AcquireLock() {
    if (acquired_) return;
    auto& section = engine_.CheckLockSection();
    // A short poll rather than a timed lock: the wait is a few milliseconds, and plain try_lock
    // and lock are what every thread checker understands.
    auto const takeWithin = [&section](int ms) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        bool taken = section.try_lock();
        while (!taken && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            taken = section.try_lock();
        }
        return taken;
    };
    if (!takeWithin(TalEngine::kCheckLockTryMs)) {
        QV_TRACE_INFO("TAL", "CheckLock::AcquireLock Check Lock already acquired Calling QvCancel...");
        // Suspended rather than cancelled: a check that holds the lock but has not entered the
        // core yet is refused there, where a cancel would find nothing to cancel.
        engine_.MarkCheckCancelled();
        engine_.Core().SuspendOperations();
        QV_TRACE_INFO("TAL", "CheckLock::AcquireLock Acquiring Check Lock");
        section.lock();
        engine_.Core().ResumeOperations();
        QV_TRACE_INFO("TAL", "CheckLock::AcquireLock Check Lock acquired after the cancel");
    }
    acquired_ = true;
}

void CheckLock::ReleaseLock() {
    if (!acquired_) return;
    engine_.CheckLockSection().unlock();
    QV_TRACE_INFO("TAL", "CheckLock::ReleaseLock Check Lock Released...");
    acquired_ = false;
}

}  // namespace TamselAppLayer
