#pragma once
// CallbacksInvoker delivers the asynchronous callbacks of the Tal interface to the application
// on one thread of its own, in posting order, so that the application's code stays off the
// engine and check threads.
//
// Lifetime: Initialize starts the callbacks thread and accepts items; Uninitialize stops
// accepting, ends and joins the thread and frees every item still queued (they are never
// delivered, not even after a later Initialize). The fire operations do nothing while the
// invoker is not accepting or when their callback is null.
//
// Network-change items pass a repeat filter: a status, type and pop flag equal to the last
// delivered ones are not delivered again. Initialize resets the filter, so a restarted engine
// reports its first status even when it equals the last one of the previous run.
//
// Threads: the fire operations are safe from any thread; Initialize and Uninitialize belong to
// the owner's thread and must not be called from a callback. `mu_` guards the queue, the
// accepting and quit flags; it is never held while a callback runs. The repeat filter is
// touched only by the callbacks thread (and by Initialize while no thread runs).

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "applayer/tal_api.h"
#include "foundation/initialize_check.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace TamselAppLayer {

class CallbacksInvoker : public QV::InitializeCheck {
public:
    // A queued callback: a copy of the arguments and the call to make.
    class CallbackItem {
    public:
        virtual ~CallbackItem() = default;
        virtual void MakeCallback(CallbacksInvoker& invoker) = 0;
    };

    CallbacksInvoker();
    virtual ~CallbacksInvoker();  // Uninitialize
    CallbacksInvoker(CallbacksInvoker const&) = delete;
    CallbacksInvoker& operator=(CallbacksInvoker const&) = delete;

    // 0 when running (also when it already ran); the thread-start failure otherwise.
    QVRESULT Initialize();
    // QV_E_FAIL when not initialised; else 0 once the thread has ended and the queue is empty.
    QVRESULT Uninitialize();

    void FireNetworkChangeCallback(TalNetworkChangeCallback callback, TalNetworkStatus status,
                                   TalNetworkType type, bool pop, void* context);
    void FireConnectProgressCallback(TalConnectProgressCallback callback, TalNetworkType type,
                                     int index, int count, void* context);
    void FireCompletedCallback(TalCompletedCallback callback, TalErrors code, void* context);
    void FireStartCallback(TalAutoConnectStartCallback callback, void* context);
    // Empty texts are delivered as null pointers.
    void FirePostAuthCallback(TalPostAuthCallback callback, char const* appName, char const* appPosition,
                              char const* displaySize, int displayTime, char const* content,
                              char const* text, char const* url, void* context);
    // An empty URL is delivered as an empty text.
    void FirePostAuthUrlCallback(TalPostAuthUrlCallback callback, char const* url, void* context);

    // Items waiting, for tests.
    size_t QueuedCount();
    // False once Uninitialize has begun (fire operations then queue nothing).
    bool IsAccepting();

    // Repeat filter of network-change items (callbacks thread only).
    struct NetworkChangeFilter {
        TalNetworkStatus status = TalNetworkStatusUnknown;
        TalNetworkType type = TalNetworkNone;
        bool pop = false;
        bool firstTime = true;
    };
    NetworkChangeFilter& Filter() { return filter_; }

private:
    void PostItem(std::unique_ptr<CallbackItem> item);
    void CallbacksThreadProc();

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::unique_ptr<CallbackItem>> queue_;  // guarded by mu_; front is the oldest
    bool accepting_ = false;                           // guarded by mu_
    bool quit_ = false;                                // guarded by mu_
    std::thread thread_;                               // owner's thread only
    NetworkChangeFilter filter_;                       // callbacks thread only
};

}  // namespace TamselAppLayer
