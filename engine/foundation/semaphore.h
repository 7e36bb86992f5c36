#pragma once
// A counting semaphore: producers Post, a consumer Waits.

#include "foundation/qvresult.h"

namespace QV {

class Semaphore {
public:
    virtual ~Semaphore() = default;

    // Sets the count to `initialCount` (negative: 0). Returns true.
    virtual bool Init(int initialCount) = 0;

    // Takes one unit.
    //   0:   a poll; 0 when a unit was taken, QV_E_FAIL when none was there.
    //   -1 (or any negative value): waits without limit; returns 0.
    //   n:   waits up to n ms; 0 when a unit was taken, QV_E_TIMEOUT when the time ran out.
    virtual QVRESULT Wait(int timeoutMs) = 0;

    // Adds one unit, whatever `count` says (every producer hands over one item at a time),
    // and wakes one waiter. Returns true.
    virtual bool Post(int count) = 0;
};

}  // namespace QV
