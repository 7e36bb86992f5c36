#pragma once
// A thread that runs one function, and the engine's sleep.

#include "foundation/qvresult.h"

namespace QV {

class Thread {
public:
    // Runs `fn(arg)` on a new thread. 0 when the thread was started; a negative code when it
    // could not be (see the implementation). Call from the owner's thread only.
    virtual int Start(int (*fn)(void*), void* arg) = 0;

    // Waits for the function to return, polling every 500 ms of the engine's clock.
    // QV_THREAD_NOT_RUNNING once the function is not running (also when never started);
    // QV_THREAD_WAIT_TIMEOUT when more than `timeoutMs` passed while it still runs.
    // `timeoutMs` -1 (or any negative value) waits without limit.
    virtual QVRESULT Wait(int timeoutMs) = 0;

    // Suspends the calling thread for `ms` milliseconds of the engine's clock; negative
    // values sleep 0. Returns 0.
    static int Sleep(int ms);

protected:
    // Not virtual: implementations are destroyed through their own type, never through Thread.
    ~Thread() = default;
};

}  // namespace QV
