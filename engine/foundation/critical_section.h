#pragma once
// A recursive lock: the holder may enter again, and each Enter needs its Leave.

namespace QV {

class CriticalSection {
public:
    virtual ~CriticalSection() = default;

    // Takes the lock. `timeoutMs` -1 (or any negative value) blocks without limit; 0 gives up at
    // once without trying; n > 0 tries ceil(n / 500) times, sleeping 500 ms of the engine's
    // clock after every failed try. True when the caller now holds the lock.
    virtual bool Enter(int timeoutMs) = 0;

    // Gives back one level of the caller's hold. False when the calling thread does not hold
    // the lock (nothing changes then).
    virtual bool Leave() = 0;
};

}  // namespace QV
