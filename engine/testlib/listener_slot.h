#pragma once
// The one slot a test server keeps its listener in: a start on the port already served keeps
// that listener, a start on another port stops it first; a check with port 0 stops it. Start,
// stop and check run one at a time under the slot's mutex. The listener type has
// `requestedPort`, an atomic `port` and `handle`; its handle lives in the handle registry under
// the server's magic word. Safe from any thread.

#include <cstdint>
#include <memory>
#include <mutex>

#include "testlib/handle_registry.h"
#include "testlib/test_errors.h"

namespace Trevanta {

template <class Listener>
class ListenerSlot {
public:
    // Opens a listener on a port (0: a free one); returns 0 or a failure code.
    using Open = int (*)(const std::shared_ptr<Listener>& listener, int port);
    // Stops a listener already taken out of the slot (and removes its handle).
    using Stop = void (*)(const std::shared_ptr<Listener>& listener);

    ListenerSlot(uint32_t magic, Open open, Stop stop) : magic_(magic), open_(open), stop_(stop) {}

    int Start(TestHandle* handle, int port) {
        if (handle) *handle = nullptr;
        if (!handle || port < 0 || port > 65535) return kBadParameter;
        std::lock_guard<std::mutex> lock(mutex_);
        if (listener_ && port != 0 && (listener_->requestedPort == port || listener_->port.load() == port)) {
            *handle = listener_->handle;
            return kTestOk;
        }
        if (std::shared_ptr<Listener> old = std::move(listener_)) stop_(old);
        auto listener = std::make_shared<Listener>();
        listener->requestedPort = port;
        const int opened = open_(listener, port);
        if (opened != kTestOk) return opened;
        listener->handle = RegisterHandleOf(magic_, listener);
        listener_ = listener;
        *handle = listener->handle;
        return kTestOk;
    }

    int StopHandle(TestHandle handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto listener = FindHandleOf<Listener>(handle, magic_);
        if (!listener) return kInvalidHandle;
        if (listener_ == listener) listener_.reset();
        stop_(listener);
        return kTestOk;
    }

    // 0 stops the listener; another port opens, keeps or moves it.
    int Check(int port) {
        if (port != 0) {
            TestHandle handle = nullptr;
            return Start(&handle, port);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::shared_ptr<Listener> old = std::move(listener_)) stop_(old);
        return kTestOk;
    }

    int Port(TestHandle handle, int* port) const {
        auto listener = FindHandleOf<Listener>(handle, magic_);
        if (!listener) return kInvalidHandle;
        if (port) *port = listener->port.load();
        return kTestOk;
    }

private:
    const uint32_t magic_;
    const Open open_;
    const Stop stop_;
    std::mutex mutex_;
    std::shared_ptr<Listener> listener_;  // guarded by mutex_
};

}  // namespace Trevanta
