#pragma once
// CheckLock: a scoped hold of the connection manager's check lock, which keeps the internet
// check of the check thread apart from a connect or login of the engine thread.
//
// The check thread waits for the lock (WaitAndAcquireLock). A connect or login takes it with
// AcquireLock, which does not wait out a whole check script: when the lock is not free within
// 10 ms it marks the running check cancelled (so its outcome is dropped, not reported) and
// suspends the engine core's operations until the lock comes: the running check script stops,
// and a check about to enter the core is refused there (a plain cancel would not reach it).
//
// Threads: one CheckLock lives on one thread; the lock itself is recursive.

#include "applayer/tal_engine.h"

namespace TamselAppLayer {

class CheckLock {
public:
    explicit CheckLock(TalEngine& engine) : engine_(engine) {}
    ~CheckLock() { ReleaseLock(); }
    CheckLock(CheckLock const&) = delete;
    CheckLock& operator=(CheckLock const&) = delete;

    void WaitAndAcquireLock();
    void AcquireLock();
    void ReleaseLock();
    bool IsAcquired() const { return acquired_; }

private:
    TalEngine& engine_;
    bool acquired_ = false;
};

}  // namespace TamselAppLayer
