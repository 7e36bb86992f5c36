// TalEngine: the action queue, the engine thread and the queued public operations.

#include <utility>
#include <vector>

#include "applayer/qv_core.h"
#include "applayer/tal_engine.h"
#include "applayer/tal_engine_parts.h"
#include "applayer/tal_errors.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

namespace {

constexpr char const* kTalEngineActionsModule = "TAL";

bool IsConnectingOrDisconnecting(int state) {
    return state == TalEngine::EngineConnecting || state == TalEngine::EngineDisconnecting;
}

// The actions a Cancel ends: a connect, a login, a message continuation, a captcha answer.
bool IsConnectingAction(TalEngine::Actions kind) {
    switch (kind) {
    case TalEngine::ActionConnect:
    case TalEngine::ActionLoginNoPreBms:
    case TalEngine::ActionBmsContinue:
    case TalEngine::ActionCaptchaResponse:
        return true;
    case TalEngine::ActionQuit:
    case TalEngine::ActionDiscover:
    case TalEngine::ActionEnumerate:
    case TalEngine::ActionOffer:
    case TalEngine::ActionDisconnect:
        return false;
    }
    return false;
}

// The completion a connecting action reports to (none for other kinds).
struct Completion {
    TalCompletedCallback callback = nullptr;
    void* context = nullptr;
};
Completion CompletionOf(TalEngine::sAction const& action) {
    switch (action.kind) {
    case TalEngine::ActionConnect: {
        auto const& a = static_cast<TalEngine::sActionConnect const&>(action);
        return {a.callback, a.context};
    }
    case TalEngine::ActionLoginNoPreBms: {
        auto const& a = static_cast<TalEngine::sActionLoginNoPreBms const&>(action);
        return {a.callback, a.context};
    }
    case TalEngine::ActionBmsContinue: {
        auto const& a = static_cast<TalEngine::sActionBmsContinue const&>(action);
        return {a.callback, a.context};
    }
    case TalEngine::ActionCaptchaResponse: {
        auto const& a = static_cast<TalEngine::sActionCaptchaResponse const&>(action);
        return {a.callback, a.context};
    }
    case TalEngine::ActionQuit:
    case TalEngine::ActionDiscover:
    case TalEngine::ActionEnumerate:
    case TalEngine::ActionOffer:
    case TalEngine::ActionDisconnect:
        return {};
    }
    return {};
}

// Sets the engine state for one action and back to idle after it.
class StateScope {
public:
    StateScope(std::atomic<int>& state, int value) : state_(state) { state_.store(value); }
    ~StateScope() { state_.store(TalEngine::EngineIdle); }
    StateScope(StateScope const&) = delete;
    StateScope& operator=(StateScope const&) = delete;

private:
    std::atomic<int>& state_;
};

}  // namespace

void TalEngine::QueueNextAction(sAction* action) {
    std::unique_ptr<sAction> owned(action);
    {
        std::lock_guard<std::mutex> lock(queueMu_);
        queue_.push_back(std::move(owned));
    }
    queueCv_.notify_one();
}

size_t TalEngine::QueuedActionCount() {
    std::lock_guard<std::mutex> lock(queueMu_);
    return queue_.size();
}

std::unique_ptr<TalEngine::sAction> TalEngine::PopNextAction() {
    std::unique_lock<std::mutex> lock(queueMu_);
    queueCv_.wait(lock, [this] { return !queue_.empty(); });
    std::unique_ptr<sAction> action = std::move(queue_.front());
    queue_.pop_front();
    // Until it opens its cancel window, a Cancel ends this action through the starting mark.
    startingConnect_ = IsConnectingAction(action->kind);
    startingCancelled_ = false;
    return action;
}

void TalEngine::EngineThreadProc() {
    QV_TRACE_INFO(kTalEngineActionsModule, "TalEngine::EngineThreadProc Starting...");
    for (;;) {
        std::unique_ptr<sAction> action = PopNextAction();
        if (QuitAllThreads() || action->kind == ActionQuit) return;
        AtActionTaken();
        RunAction(*action);
        AtActionEnd();
        // A step that ends without its own clear (the message continuation, an auto-connect with
        // no candidate) ends its connect here: its Cancel must not reach the next action, nor
        // hold the core's checks meanwhile.
        ClearCancelRequested();
    }
}

void TalEngine::RunAction(sAction& action) {
    switch (action.kind) {
        case ActionQuit: return;
        case ActionDiscover: {
            StateScope state(engineState_, EngineScanning);
            DoWifiScan();
            OfferNetworkAvailable();
            TalNetworkType best = TalNetworkNone;
            EnumerateNetworks(best, true, false);
            NoteScanEvaluated();
            AutoConnectOrOfferNetwork();
            return;
        }
        case ActionEnumerate: {
            if (action.radioOff) {
                NoteScanEvaluated();
                return;
            }
            StateScope state(engineState_, EngineScanning);
            TalNetworkType best = TalNetworkNone;
            bool const offer = EnumerateNetworks(best, false, false);
            // The check asked for here is posted before the first check may begin, which then
            // answers it instead of leading to a second one.
            if (offer) SignalCheckThreadSemaphore();
            NoteScanEvaluated();
            return;
        }
        case ActionOffer: {
            if (action.radioOff) {
                QV_TRACE_INFO(kTalEngineActionsModule, "TalEngine::EngineThreadProc System is in sleep state, ignoring...");
            } else {
                AutoConnectOrOfferNetwork();
            }
            engineState_.store(EngineIdle);
            return;
        }
        case ActionConnect: {
            auto& a = static_cast<sActionConnect&>(action);
            StateScope state(engineState_, EngineConnecting);
            if (!EnterConnecting(true)) return EndCancelledBeforeStart(a.callback, a.context);
            ConnectNetwork(a.types, a.callback, a.context, true);
            return;
        }
        case ActionDisconnect: {
            auto& a = static_cast<sActionDisconnect&>(action);
            StateScope state(engineState_, EngineDisconnecting);
            DisconnectNetwork(a.callback, a.context);
            return;
        }
        case ActionLoginNoPreBms: {
            auto& a = static_cast<sActionLoginNoPreBms&>(action);
            StateScope state(engineState_, EngineConnecting);
            if (!EnterConnecting(true)) return EndCancelledBeforeStart(a.callback, a.context);
            LoginNoPreBmsNetwork(a.callback, a.context);
            return;
        }
        case ActionBmsContinue: {
            auto& a = static_cast<sActionBmsContinue&>(action);
            StateScope state(engineState_, EngineConnecting);
            if (!EnterConnecting(true)) return EndCancelledBeforeStart(a.callback, a.context);
            BmsContinueMain(a.responseUrl, a.postData, a.callback, a.context);
            return;
        }
        case ActionCaptchaResponse: {
            auto& a = static_cast<sActionCaptchaResponse&>(action);
            StateScope state(engineState_, EngineConnecting);
            if (!EnterConnecting(true)) return EndCancelledBeforeStart(a.callback, a.context);
            CaptchaContinueNetwork(a.type, a.answer, a.callback, a.context);
            return;
        }
    }
}

TalErrors TalEngine::DiscoverNetworks() {
    if (!IsInitialized()) return NotInitialized("TalEngine::DiscoverNetworks");
    QV_TRACE_INFO(kTalEngineActionsModule, "TalEngine::DiscoverNetworks");
    if (engineState_.load() != EngineIdle) return TalErrorBusy;
    QueueNextAction(new sAction(ActionDiscover, radioOff_.load()));
    return TalErrorSuccess;
}

TalErrors TalEngine::Connect(TalNetworkType types, TalCompletedCallback callback, void* context) {
    if (!IsInitialized()) return NotInitialized("TalEngine::Connect");
    QV_TRACE_INFO(kTalEngineActionsModule, "TalEngine::Connect( NetworkType: %i )", static_cast<int>(types));
    if (IsConnectingOrDisconnecting(engineState_.load())) return TalErrorBusy;
    QueueNextAction(new sActionConnect(radioOff_.load(), callback, context, types));
    return TalErrorSuccess;
}

TalErrors TalEngine::LoginNoPreBms(int bmsCookie, TalCompletedCallback callback, void* context) {
    if (!IsInitialized()) return NotInitialized("TalEngine::LoginNoPreBms");
    QV_TRACE_INFO(kTalEngineActionsModule, "TalEngine::LoginNoPreBms( Bms Cookie: %i )", bmsCookie);
    // A stale cookie is refused like its siblings do, so the caller is not left waiting for a
    // completion that never comes.
    if (bmsCookie != messageCookie_.load()) return TalErrorBmsCookie;
    acceptedCookie_.store(bmsCookie);
    QueueNextAction(new sActionLoginNoPreBms(radioOff_.load(), callback, context));
    return TalErrorSuccess;
}

TalErrors TalEngine::BmsContinue(int bmsCookie, char const* responseUrl, char const* postData,
                                 TalCompletedCallback callback, void* context) {
    if (!IsInitialized()) return NotInitialized("TalEngine::BmsContinue");
    QV_TRACE_INFO(kTalEngineActionsModule, "TalEngine::BmsContinue( Bms Cookie: %i, responseUrl: %s, postData: %s )", bmsCookie,
                  responseUrl ? responseUrl : "", postData ? postData : "");
    if (bmsCookie != messageCookie_.load()) return TalErrorBmsCookie;
    acceptedCookie_.store(bmsCookie);
    QueueNextAction(new sActionBmsContinue(radioOff_.load(), callback, context, responseUrl, postData));
    return TalErrorSuccess;
}

TalErrors TalEngine::CaptchaContinue(int captchaCookie, TalCaptchaTypes type, char const* answer,
                                     TalCompletedCallback callback, void* context) {
    if (!IsInitialized()) return NotInitialized("TalEngine::CaptchaContinue");
    QV_TRACE_INFO(kTalEngineActionsModule, "TalEngine::CaptchaContinue( %i, %i, %s )", captchaCookie, static_cast<int>(type),
                  answer ? answer : "");
    if (!answer || captchaCookie < 0 || type == TalCaptchaNone) return TalErrorBadArgument;
    if (captchaCookie != messageCookie_.load()) return TalErrorCaptchaCookie;
    acceptedCookie_.store(captchaCookie);
    QueueNextAction(new sActionCaptchaResponse(radioOff_.load(), type, callback, context, answer));
    return TalErrorSuccess;
}

TalErrors TalEngine::Disconnect(TalCompletedCallback callback, void* context) {
    if (!IsInitialized()) return NotInitialized("TalEngine::Disconnect");
    QV_TRACE_INFO(kTalEngineActionsModule, "TalEngine::Disconnect()");
    if (IsConnectingOrDisconnecting(engineState_.load())) return TalErrorBusy;
    QueueNextAction(new sActionDisconnect(radioOff_.load(), callback, context));
    return TalErrorSuccess;
}

TalErrors TalEngine::CancelConnect() {
    if (!IsInitialized()) return NotInitialized("TalEngine::CancelConnect");
    QV_TRACE_INFO(kTalEngineActionsModule, "TalEngine::CancelConnect()");
    // The whole Cancel under the lock the connect's clear takes: a Cancel accepted here is one
    // the running connect's clear comes after, and none is accepted after that clear.
    std::lock_guard<std::mutex> lock(cancelMu_);
    // Every connecting action accepted and not yet completed is the user's to cancel: those
    // still queued end here, before any step of theirs.
    int const queued = CancelQueuedConnectingActions();
    if (!cancelWindowOpen_ || engineState_.load() != EngineConnecting) {
        if (queued > 0) {
            QV_TRACE_INFO(kTalEngineActionsModule, "TalEngine::CancelConnect Cancelled %i queued action(s)", queued);
            return TalErrorSuccess;
        }
        QV_TRACE_INFO(kTalEngineActionsModule, "TalEngine::CancelConnect Engine is not in Connecting state");
        return TalErrorGeneral;
    }
    // The flag first: a request or script that begins after it is refused by it, one that
    // began before it is reached by the cancels below.
    cancelRequested_.store(true);
    if (BmsClient* bms = Parts().services.bms.get()) bms->CancelBmsRequest();
    // The core forgets a cancel when no script runs at that instant: a hold also refuses the
    // login or probe script the connect is about to begin.
    if (!cancelHold_) {
        Core().SuspendOperations();
        // An association under way ends at once, and none begins until the connect is over.
        if (adapter_) adapter_->SetAssociationCancelled(true);
        cancelHold_ = true;
    }
    QV_TRACE_INFO(kTalEngineActionsModule, "TalEngine::CancelConnect Calling QvCancel");
    return VeskErrorToTalError(Core().Cancel());
}

int TalEngine::CancelQueuedConnectingActions() {
    std::vector<std::unique_ptr<sAction>> ended;
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(queueMu_);
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (IsConnectingAction((*it)->kind)) {
                ended.push_back(std::move(*it));
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
        count = static_cast<int>(ended.size());
        if (startingConnect_ && !startingCancelled_) {
            startingCancelled_ = true;  // the engine thread reports it as it would begin
            ++count;
        }
    }
    for (auto const& action : ended) {
        Completion const c = CompletionOf(*action);
        invoker_.FireCompletedCallback(c.callback, TalErrorCancelled, c.context);
    }
    return count;
}

bool TalEngine::EnterConnecting(bool popped) {
    std::lock_guard<std::mutex> lock(cancelMu_);
    if (popped) {
        std::lock_guard<std::mutex> queueLock(queueMu_);
        bool const cancelled = startingCancelled_;
        startingConnect_ = false;
        startingCancelled_ = false;
        if (cancelled) return false;
    }
    engineState_.store(EngineConnecting);
    cancelWindowOpen_ = true;
    return true;
}

void TalEngine::EndCancelledBeforeStart(TalCompletedCallback callback, void* context) {
    QV_TRACE_INFO(kTalEngineActionsModule, "TalEngine::EngineThreadProc Action cancelled before it began");
    SetEngineIdle();
    invoker_.FireCompletedCallback(callback, TalErrorCancelled, context);
}

void TalEngine::ClearCancelRequested() {
    std::lock_guard<std::mutex> lock(cancelMu_);
    cancelWindowOpen_ = false;
    cancelRequested_.store(false);
    if (cancelHold_) {
        if (adapter_) adapter_->SetAssociationCancelled(false);
        Core().ResumeOperations();
        cancelHold_ = false;
    }
}

}  // namespace TamselAppLayer
