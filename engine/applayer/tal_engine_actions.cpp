// TalEngine: the action queue, the engine thread and the queued public operations.

#include <utility>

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
    return action;
}

void TalEngine::EngineThreadProc() {
    QV_TRACE_INFO(kTalEngineActionsModule, "TalEngine::EngineThreadProc Starting...");
    for (;;) {
        std::unique_ptr<sAction> action = PopNextAction();
        if (QuitAllThreads() || action->kind == ActionQuit) return;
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
            EnterConnecting();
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
            EnterConnecting();
            LoginNoPreBmsNetwork(a.callback, a.context);
            return;
        }
        case ActionBmsContinue: {
            auto& a = static_cast<sActionBmsContinue&>(action);
            StateScope state(engineState_, EngineConnecting);
            EnterConnecting();
            BmsContinueMain(a.responseUrl, a.postData, a.callback, a.context);
            return;
        }
        case ActionCaptchaResponse: {
            auto& a = static_cast<sActionCaptchaResponse&>(action);
            StateScope state(engineState_, EngineConnecting);
            EnterConnecting();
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
    if (!cancelWindowOpen_ || engineState_.load() != EngineConnecting) {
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
        cancelHold_ = true;
    }
    QV_TRACE_INFO(kTalEngineActionsModule, "TalEngine::CancelConnect Calling QvCancel");
    return VeskErrorToTalError(Core().Cancel());
}

void TalEngine::EnterConnecting() {
    std::lock_guard<std::mutex> lock(cancelMu_);
    engineState_.store(EngineConnecting);
    cancelWindowOpen_ = true;
}

void TalEngine::ClearCancelRequested() {
    std::lock_guard<std::mutex> lock(cancelMu_);
    cancelWindowOpen_ = false;
    cancelRequested_.store(false);
    if (cancelHold_) {
        Core().ResumeOperations();
        cancelHold_ = false;
    }
}

}  // namespace TamselAppLayer
