// The connect and the disconnect run through the connect pipeline (connect_pipeline.h); the login
// without the pre-login message and the operator-message and captcha continuations through the
// login continuations (login_continuations.h). Without them an action completes with
// TalErrorGeneral, so the application is never told that work it asked for was done.

#include "applayer/tal_engine.h"
#include "applayer/tal_engine_parts.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

namespace {
TalErrors NotBuilt(TalEngine& engine, char const* what, TalCompletedCallback callback, void* context) {
    QV_TRACE_ERROR(QV::QV_E_FAIL, "TAL", "TalEngine::%s is not available in this build", what);
    engine.Invoker().FireCompletedCallback(callback, TalErrorGeneral, context);
    return TalErrorGeneral;
}
}  // namespace

TalErrors TalEngine::ConnectNetwork(int types, TalCompletedCallback callback, void* context, bool manual) {
    ConnectPipeline* pipeline = Parts().pipeline.get();
    if (!pipeline) {
        if (!manual) {
            callback = InitCallbacks().autoConnectCompleted;
            context = InitCallbacks().context;
        }
        return NotBuilt(*this, "ConnectNetwork", callback, context);
    }
    return pipeline->ConnectNetwork(types, callback, context, manual);
}

TalErrors TalEngine::DisconnectNetwork(TalCompletedCallback callback, void* context) {
    ConnectPipeline* pipeline = Parts().pipeline.get();
    if (!pipeline) return NotBuilt(*this, "DisconnectNetwork", callback, context);
    return pipeline->DisconnectNetwork(callback, context);
}

TalErrors TalEngine::LoginNoPreBmsNetwork(TalCompletedCallback callback, void* context) {
    LoginContinuations* c = Parts().services.continuations.get();
    if (!c) return NotBuilt(*this, "LoginNoPreBmsNetwork", callback, context);
    return c->LoginNoPreBmsNetwork(callback, context);
}

TalErrors TalEngine::BmsContinueMain(QV::QvString const& responseUrl, QV::QvString const& postData,
                                     TalCompletedCallback callback, void* context) {
    LoginContinuations* c = Parts().services.continuations.get();
    if (!c) return NotBuilt(*this, "BmsContinueMain", callback, context);
    return c->BmsContinueMain(responseUrl, postData, callback, context);
}

TalErrors TalEngine::CaptchaContinueNetwork(TalCaptchaTypes type, QV::QvString const& answer,
                                            TalCompletedCallback callback, void* context) {
    LoginContinuations* c = Parts().services.continuations.get();
    if (!c) return NotBuilt(*this, "CaptchaContinueNetwork", callback, context);
    return c->CaptchaContinueNetwork(type, answer, callback, context);
}

}  // namespace TamselAppLayer
