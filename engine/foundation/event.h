#pragma once
// An event interface kept for completeness: nothing in the engine creates one.

namespace QV {

class Event {
public:
    virtual int Init(bool manualReset) = 0;
    virtual int Wait(int timeoutMs) = 0;
    virtual int Reset() = 0;
    virtual int Signal() = 0;

protected:
    // Not virtual: implementations are destroyed through their own type, never through Event.
    ~Event() = default;
};

}  // namespace QV
