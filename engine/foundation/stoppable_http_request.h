#pragma once
// QV::StoppableHttpRequest: an HTTP request (LinuxHttpRequest or one of its kind) that a stop
// reaches wherever it lands. A plain Cancel is forgotten by the request's next Reset, so a cancel
// that comes while the owner is between two exchanges, or builds the next one, would let that
// exchange run its whole time-out against a server that never answers. Here every exchange asks,
// as it starts and after the owner's Reset, whether it is still wanted: after Stop (until
// Restart), or while the owner's stop check says so, it ends at once as cancelled
// (QV_HTTP_E_ABORTED), and the exchange in flight is cancelled by Stop itself.
//
// Threads: as the request it extends; Stop, Restart and Cancel from any thread. The stop check
// is set before the first exchange and is called on the sending thread.

#include <atomic>
#include <functional>
#include <utility>

namespace QV {

template <typename Request>
class StoppableHttpRequest : public Request {
public:
    using StopCheck = std::function<bool()>;

    // Before the first exchange: a further reason, besides Stop, for an exchange not to start.
    void SetStopCheck(StopCheck check) { check_ = std::move(check); }
    // Cancels the exchange in flight and every later one until Restart.
    void Stop() {
        stopped_.store(true);
        Request::Cancel();
    }
    void Restart() { stopped_.store(false); }

protected:
    // Stop stores the flag before it cancels: an exchange that read the flag clear began before
    // that cancel, so the cancel reaches it.
    void OnSendStarting() override {
        if (stopped_.load() || (check_ && check_())) Request::Cancel();
    }

private:
    std::atomic<bool> stopped_{false};
    StopCheck check_;
};

}  // namespace QV
