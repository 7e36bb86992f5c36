#pragma once
// Scoped hold of a critical section: takes it (without time-out) on construction and gives
// back one level on destruction. Lives on one thread, the one that built it.

#include "foundation/critical_section.h"

namespace QV {

class AutoCriticalSection {
public:
    // `cs` is not owned and may be null (then nothing is held).
    explicit AutoCriticalSection(CriticalSection* cs) : cs_(cs) { Lock(); }
    ~AutoCriticalSection() {
        if (lockCount_ != 0) Unlock();
    }
    AutoCriticalSection(const AutoCriticalSection&) = delete;
    AutoCriticalSection& operator=(const AutoCriticalSection&) = delete;

    // Enter(-1); one more level held when it succeeds. False when `cs` is null or Enter failed.
    bool Lock() {
        if (!cs_) return false;
        bool ok = cs_->Enter(-1);
        if (ok) ++lockCount_;
        return ok;
    }

    // Gives back one level; when Leave fails the count stays. Always true.
    bool Unlock() {
        if (!cs_) return true;
        --lockCount_;
        if (!cs_->Leave()) ++lockCount_;
        return true;
    }

    int LockCount() const { return lockCount_; }

private:
    CriticalSection* cs_;
    int lockCount_ = 0;
};

}  // namespace QV
