/*
 * Delivers application callbacks one at a time, in the order posted, on a thread of its own. Each
 * Fire method wraps a callback and its arguments in an item and hands it to PostItem;
 * CallbacksThreadProc takes the items out and runs MakeCallback on them. The mutex guards the
 * queue and the quit_ and accepting_ flags, while the network-change filter is left to the
 * callback thread once that runs. Items posted before Initialize or after Uninitialize are dropped
 * without a call.
 */
#include "applayer/callbacks_invoker.h"

#include <string>
#include <system_error>

#include "applayer/tal_errors.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

namespace {

constexpr char const* kCallbacksInvokerModule = "CBI";

// A std::string cannot be built from a null pointer, so null becomes empty. The copy is needed
// because the item runs later, when the caller's text may be gone.
std::string Copy(char const* text) { return text ? std::string(text) : std::string(); }
// Null and empty text both reach the callback as null. The pointer leads into the item's own
// string and is valid no longer than the item.
char const* NullWhenEmpty(std::string const& text) { return text.empty() ? nullptr : text.c_str(); }

class NetworkChangeCallbackItem final : public CallbacksInvoker::CallbackItem {
public:
    NetworkChangeCallbackItem(TalNetworkChangeCallback cb, TalNetworkStatus status, TalNetworkType type,
                              bool pop, void* context)
        : cb_(cb), status_(status), type_(type), pop_(pop), context_(context) {}
    void MakeCallback(CallbacksInvoker& invoker) override {
        // The comparison is made at delivery, against the last values handed over. A repeat is
        // dropped, while A, B, A gives three calls. Callback and context take no part, so a
        // different callback with the same values is skipped as well.
        auto& last = invoker.Filter();
        if (!last.firstTime && last.status == status_ && last.type == type_ && last.pop == pop_) return;
        last.status = status_;
        last.type = type_;
        last.pop = pop_;
        last.firstTime = false;
        QV_TRACE_INFO(kCallbacksInvokerModule, "Firing NetworkChange Callback( %s, %s, %s ) ", GetTalNetworkStatusString(status_),
                      TalNetworkTypeToString(type_), pop_ ? "true" : "false");
        cb_(status_, type_, pop_, context_);
        QV_TRACE_INFO(kCallbacksInvokerModule, "Firing NetworkChange done!");
    }

private:
    TalNetworkChangeCallback cb_;
    TalNetworkStatus status_;
    TalNetworkType type_;
    bool pop_;
    void* context_;
};

// The context pointer is handed back as it came, so its target must live until the callback has
// run or Uninitialize has returned.
class ConnectProgressCallbackItem final : public CallbacksInvoker::CallbackItem {
public:
    ConnectProgressCallbackItem(TalConnectProgressCallback cb, TalNetworkType type, int index, int count,
                                void* context)
        : cb_(cb), type_(type), index_(index), count_(count), context_(context) {}
    void MakeCallback(CallbacksInvoker&) override {
        QV_TRACE_INFO(kCallbacksInvokerModule, "Firing ConnectProgressCallback( %i, %i, %i ) ", static_cast<int>(type_), index_, count_);
        cb_(type_, index_, count_, context_);
        QV_TRACE_INFO(kCallbacksInvokerModule, "Firing ConnectProgressCallback done!");
    }

private:
    TalConnectProgressCallback cb_;
    TalNetworkType type_;
    int index_;
    int count_;
    void* context_;
};

class CompletedCallbackItem final : public CallbacksInvoker::CallbackItem {
public:
    CompletedCallbackItem(TalCompletedCallback cb, TalErrors code, void* context)
        : cb_(cb), code_(code), context_(context) {}
    void MakeCallback(CallbacksInvoker&) override {
        QV_TRACE_INFO(kCallbacksInvokerModule, "Firing CompletedCallback( %i ) ", static_cast<int>(code_));
        cb_(code_, context_);
        QV_TRACE_INFO(kCallbacksInvokerModule, "Firing CompletedCallback done!");
    }

private:
    TalCompletedCallback cb_;
    TalErrors code_;
    void* context_;
};

class StartCallbackItem final : public CallbacksInvoker::CallbackItem {
public:
    StartCallbackItem(TalAutoConnectStartCallback cb, void* context) : cb_(cb), context_(context) {}
    void MakeCallback(CallbacksInvoker&) override {
        QV_TRACE_INFO(kCallbacksInvokerModule, "Firing StartCallback ");
        cb_(context_);
        QV_TRACE_INFO(kCallbacksInvokerModule, "Firing StartCallback done!");
    }

private:
    TalAutoConnectStartCallback cb_;
    void* context_;
};

class PostAuthCallbackItem final : public CallbacksInvoker::CallbackItem {
public:
    PostAuthCallbackItem(TalPostAuthCallback cb, char const* appName, char const* appPosition,
                         char const* displaySize, int displayTime, char const* content, char const* text,
                         char const* url, void* context)
        : cb_(cb), appName_(Copy(appName)), appPosition_(Copy(appPosition)), displaySize_(Copy(displaySize)),
          displayTime_(displayTime), content_(Copy(content)), text_(Copy(text)), url_(Copy(url)),
          context_(context) {}
    void MakeCallback(CallbacksInvoker&) override {
        QV_TRACE_INFO(kCallbacksInvokerModule, "Firing PostAuthCallback...");
        cb_(NullWhenEmpty(appName_), NullWhenEmpty(appPosition_), NullWhenEmpty(displaySize_), displayTime_,
            NullWhenEmpty(content_), NullWhenEmpty(text_), NullWhenEmpty(url_), context_);
        QV_TRACE_INFO(kCallbacksInvokerModule, "Firing PostAuthCallback done!");
    }

private:
    TalPostAuthCallback cb_;
    std::string appName_, appPosition_, displaySize_;
    int displayTime_;
    std::string content_, text_, url_;
    void* context_;
};

// Unlike the post-auth item, this one passes its string without NullWhenEmpty: a null URL arrives
// as an empty string.
class PostAuthUrlCallbackItem final : public CallbacksInvoker::CallbackItem {
public:
    PostAuthUrlCallbackItem(TalPostAuthUrlCallback cb, char const* url, void* context)
        : cb_(cb), url_(Copy(url)), context_(context) {}
    void MakeCallback(CallbacksInvoker&) override {
        QV_TRACE_INFO(kCallbacksInvokerModule, "Firing PostAuthUrlCallback( %s ) ", url_.c_str());
        cb_(url_.c_str(), context_);
        QV_TRACE_INFO(kCallbacksInvokerModule, "Firing PostAuthUrlCallback done!");
    }

private:
    TalPostAuthUrlCallback cb_;
    std::string url_;
    void* context_;
};

}  // namespace

CallbacksInvoker::CallbacksInvoker() = default;

// Stops a running thread first, because destroying a joinable std::thread ends the process.
CallbacksInvoker::~CallbacksInvoker() { Uninitialize(); }

QVRESULT CallbacksInvoker::Initialize() {
    if (IsInitialized()) return QV::QV_OK;
    {
        // The flags are set before the thread starts: after an earlier Uninitialize quit_ is still
        // true and would make the new thread leave at once. Items posted from here on wait in the
        // queue.
        std::lock_guard<std::mutex> lock(mu_);
        queue_.clear();
        quit_ = false;
        accepting_ = true;
    }
    filter_ = NetworkChangeFilter();
    try {
        thread_ = std::thread([this] { CallbacksThreadProc(); });
    } catch (std::system_error const& e) {
        // A failed start arrives as an exception. Closing the queue again keeps items from piling
        // up with no thread to take them.
        std::lock_guard<std::mutex> lock(mu_);
        accepting_ = false;
        QV_TRACE_ERROR(QV::QV_E_FAIL, kCallbacksInvokerModule, "CallbacksInvoker::Initialize thread start failed: %s", e.what());
        return QV::QV_E_FAIL;
    }
    SetInitialized();
    return QV::QV_OK;
}

// Waits for a callback that is running and drops the queued ones uncalled. It must not be called
// from a callback, since the thread would then join itself.
QVRESULT CallbacksInvoker::Uninitialize() {
    if (!IsInitialized()) return QV::QV_E_FAIL;
    {
        // Changing both flags under the lock means that the thread cannot miss them between
        // testing its condition and going to sleep, and that no item is queued afterwards.
        std::lock_guard<std::mutex> lock(mu_);
        accepting_ = false;
        quit_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Swapping the queue out lets the leftover items be destroyed without the lock held, when this
    // method returns.
    std::deque<std::unique_ptr<CallbackItem>> dropped;
    {
        std::lock_guard<std::mutex> lock(mu_);
        dropped.swap(queue_);
    }
    SetUninitialized();
    return QV::QV_OK;
}

// Takes ownership of the item. The notify comes after the lock is released, so the woken thread
// does not run into a held mutex.
void CallbacksInvoker::PostItem(std::unique_ptr<CallbackItem> item) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!accepting_) return;  // the item is freed here
        queue_.push_back(std::move(item));
    }
    cv_.notify_one();
}

// The item being delivered is no longer counted, so 0 does not mean that the last callback has
// finished.
size_t CallbacksInvoker::QueuedCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return queue_.size();
}

bool CallbacksInvoker::IsAccepting() {
    std::lock_guard<std::mutex> lock(mu_);
    return accepting_;
}

void CallbacksInvoker::CallbacksThreadProc() {
    for (;;) {
        std::unique_ptr<CallbackItem> item;
        {
            std::unique_lock<std::mutex> lock(mu_);
            // The condition also covers spurious wake-ups and a notify sent before the wait began.
            // quit_ is tested ahead of the queue, so a stop leaves waiting items undelivered.
            cv_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            if (quit_) {
                QV_TRACE_INFO(kCallbacksInvokerModule, "CallbacksInvoker::CallbacksThreadProc Quitting...");
                return;
            }
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs without the lock, so a callback may post further items and a slow one does not hold
        // up posting.
        item->MakeCallback(*this);
    }
}

// A repeated change is queued here too; the item drops it when it runs, because the filter is used
// on the callback thread.
void CallbacksInvoker::FireNetworkChangeCallback(TalNetworkChangeCallback callback, TalNetworkStatus status,
                                                 TalNetworkType type, bool pop, void* context) {
    if (!callback) return;
    PostItem(std::make_unique<NetworkChangeCallbackItem>(callback, status, type, pop, context));
}

void CallbacksInvoker::FireConnectProgressCallback(TalConnectProgressCallback callback, TalNetworkType type,
                                                   int index, int count, void* context) {
    if (!callback) return;
    PostItem(std::make_unique<ConnectProgressCallbackItem>(callback, type, index, count, context));
}

void CallbacksInvoker::FireCompletedCallback(TalCompletedCallback callback, TalErrors code, void* context) {
    if (!callback) return;
    PostItem(std::make_unique<CompletedCallbackItem>(callback, code, context));
}

void CallbacksInvoker::FireStartCallback(TalAutoConnectStartCallback callback, void* context) {
    if (!callback) return;
    PostItem(std::make_unique<StartCallbackItem>(callback, context));
}

// The text pointers need to be valid just for this call, as the item copies what they point to.
void CallbacksInvoker::FirePostAuthCallback(TalPostAuthCallback callback, char const* appName,
                                            char const* appPosition, char const* displaySize, int displayTime,
                                            char const* content, char const* text, char const* url,
                                            void* context) {
    if (!callback) return;
    PostItem(std::make_unique<PostAuthCallbackItem>(callback, appName, appPosition, displaySize, displayTime,
                                                    content, text, url, context));
}

void CallbacksInvoker::FirePostAuthUrlCallback(TalPostAuthUrlCallback callback, char const* url, void* context) {
    if (!callback) return;
    PostItem(std::make_unique<PostAuthUrlCallbackItem>(callback, url, context));
}

}  // namespace TamselAppLayer
