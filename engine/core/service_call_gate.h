#pragma once
// Tamsel::ServiceCallGate: admits the engine's calls to the operator's services (directory
// update, factory restore, hotspot queries) while the engine is initialised, and lets the
// shutdown stop the ones in flight and wait for them before the components they use go away.
//
// Threads: every operation is safe from any thread. The cancel function handed to
// CloseAndDrain is called without the gate's lock held.

#include <condition_variable>
#include <functional>
#include <mutex>

namespace Tamsel {

class ServiceCallGate {
public:
    // Admits calls from now on.
    void Open();
    // False while the gate is closed; a true result must be matched by one Leave.
    bool Enter();
    void Leave();
    // Closes the gate (later Enter calls fail), then calls `cancel` and waits until no admitted
    // call is left. `cancel` is repeated while one is: a call admitted just before the close may
    // still be between its start and its request, and a request that starts afterwards
    // clears an earlier cancel.
    void CloseAndDrain(std::function<void()> const& cancel);

    // One admitted call for a scope.
    class Pass {
    public:
        explicit Pass(ServiceCallGate& gate) : gate_(gate), admitted_(gate.Enter()) {}
        ~Pass() {
            if (admitted_) gate_.Leave();
        }
        Pass(Pass const&) = delete;
        Pass& operator=(Pass const&) = delete;
        bool Admitted() const { return admitted_; }

    private:
        ServiceCallGate& gate_;
        bool admitted_;
    };

private:
    std::mutex lock_;
    std::condition_variable idle_;   // signalled when inFlight_ drops to 0
    bool open_ = false;              // guarded by lock_
    int inFlight_ = 0;               // guarded by lock_
};

}  // namespace Tamsel
