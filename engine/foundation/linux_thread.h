#pragma once
// The thread over std::thread.

#include <atomic>
#include <memory>

#include "foundation/thread.h"

namespace QV {

// Start and the destructor belong to the owner's thread; Wait is safe from any thread.
// The started thread never touches the LinuxThread object itself, only a shared state
// block, so the object may be destroyed while its function still runs: the function is
// neither stopped nor awaited then, and must not use the object.
class LinuxThread final : public Thread {
public:
    // Start result when a thread of this object still runs its function.
    static constexpr int kStillRunning = -16;   // -EBUSY
    // Start result when the system could not create a thread.
    static constexpr int kCannotCreate = -11;   // -EAGAIN

    LinuxThread();
    virtual ~LinuxThread();
    LinuxThread(const LinuxThread&) = delete;
    LinuxThread& operator=(const LinuxThread&) = delete;

    // The object may be started again once its function returned. The running flag is
    // raised here, before the new thread exists, so a Wait right after Start sees it.
    int Start(int (*fn)(void*), void* arg) override;
    QVRESULT Wait(int timeoutMs) override;

    // True from Start until the function returned.
    bool IsRunning() const;

private:
    struct State {
        std::atomic<bool> running{false};  // raised by Start, cleared by the thread at its end
    };

    std::shared_ptr<State> state_;  // shared with the running thread
    int (*fn_)(void*) = nullptr;
    void* arg_ = nullptr;
};

}  // namespace QV
