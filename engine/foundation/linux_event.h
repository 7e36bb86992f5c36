#pragma once
// The inert event: every operation returns 0 at once and does nothing. Wait does NOT block;
// code that needs to wait for a signal uses a Semaphore instead.

#include "foundation/event.h"

namespace QV {

class LinuxEvent final : public Event {
public:
    LinuxEvent() = default;
    virtual ~LinuxEvent() = default;

    int Init(bool) override { return 0; }
    int Wait(int) override { return 0; }
    int Reset() override { return 0; }
    int Signal() override { return 0; }
};

}  // namespace QV
