#pragma once
// Tamsel::RunningOperation: which guarded engine operation runs, and whether it was cancelled.
//
// The busy guard claims it before it waits for the engine lock, so of two callers arriving
// together exactly one runs and the other is told at once that the engine is busy. A cancel is
// kept for the whole operation until it ends: a login runs more than one script (the RADIUS MAC
// run, then _Connect), and a cancel that arrives between two runs, or before the first, must stop
// the rest of the operation rather than vanish because no script was running at that instant.
//
// A hold keeps operations out: while one is held, the running operation is cancelled and every
// operation that tries to begin is refused as cancelled. A caller about to start an operation on
// another thread (the check thread between its own gate and the core) cannot be reached by a
// cancel, since nothing runs yet; a hold reaches it wherever it is. Holds are counted.
//
// Threads: every member is safe from any thread. lock_ makes a claim, a release, a cancel and a
// hold one step each, so a cancel reaches only the operation that was running when it was made.

#include <atomic>
#include <mutex>

namespace Tamsel {

class RunningOperation {
public:
    static constexpr int kNone = 0;

    enum class Begin {
        Started,  // the operation runs, with no cancel yet
        Busy,     // another operation runs; nothing changed
        Held,     // a hold keeps operations out; nothing changed
    };

    // Marks `operation` (not kNone) as running, when nothing runs and nothing is held.
    Begin TryBegin(int operation);
    // Nothing runs any more; the cancel flag is cleared with it.
    void End();
    // The running operation, kNone when idle.
    int Current() const { return operation_.load(); }
    // Marks the running operation cancelled; false (nothing marked) when none runs.
    bool Cancel();
    // Cancels the running operation (as Cancel) and refuses every operation that tries to begin
    // until the matching ReleaseHold. True when an operation was running.
    bool Hold();
    void ReleaseHold();
    // Set from a Cancel of the running operation until it ends. The interpreter reads it before
    // every command of every run, so a cancel made between two runs stops the next one.
    std::atomic<bool> const* CancelledFlag() const { return &cancelled_; }

    // Holds a claim for a scope: Claimed() tells whether TryBegin succeeded; the claim ends with
    // the scope.
    class Claim {
    public:
        Claim(RunningOperation& running, int operation) : running_(running), begin_(running.TryBegin(operation)) {}
        ~Claim() {
            if (Claimed()) running_.End();
        }
        Claim(Claim const&) = delete;
        Claim& operator=(Claim const&) = delete;
        bool Claimed() const { return begin_ == Begin::Started; }
        Begin Result() const { return begin_; }

    private:
        RunningOperation& running_;
        Begin const begin_;
    };

private:
    bool CancelLocked();  // lock_ held

    std::mutex lock_;                    // makes the claim, the release and the cancel atomic steps
    std::atomic<int> operation_{kNone};  // written under lock_; read lock-free by Current
    std::atomic<bool> cancelled_{false};  // written under lock_; read lock-free by the interpreter
    int holds_ = 0;                       // guarded by lock_
};

}  // namespace Tamsel
