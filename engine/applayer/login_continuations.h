#pragma once
// LoginContinuations: how the application's answers to an operator message or a captcha go on
// after a connect stopped for them: the login without the pricing message (TalLogin), the login
// with a captcha answer (TalCaptchaResponse) and the message continuation (TalBmsContinue), each
// run as a queued action on the engine thread, each reporting through its completion callback.
//
// The cookie the application hands back must be the current association counter: it was
// checked when the action was queued and is checked again here, since a new association may
// have happened in between (15). A login continuation on a machine that moved to another SSID
// answers 15 and runs no script.
//
// Threads: engine thread only. The collaborators are not owned and must outlive the object.

#include "applayer/tal_api.h"
#include "core/qv_api.h"
#include "foundation/qv_string.h"

namespace TamselAppLayer {

class ConnectPipeline;
class ConnectPipelineHost;
class NetworkCaches;
class NetworkSelection;
class OperatorMessageSteps;
class TalEngine;

class LoginContinuations {
public:
    // `messages` may be null (no message steps: as with messages switched off).
    LoginContinuations(TalEngine& engine, ConnectPipelineHost& host, ConnectPipeline& pipeline,
                       NetworkCaches& caches, NetworkSelection& selection, OperatorMessageSteps* messages)
        : engine_(engine), host_(host), pipeline_(pipeline), caches_(caches), selection_(selection),
          messages_(messages) {}

    TalErrors LoginNoPreBmsNetwork(TalCompletedCallback callback, void* context);
    TalErrors CaptchaContinueNetwork(TalCaptchaTypes type, QV::QvString const& answer, TalCompletedCallback callback,
                                     void* context);
    TalErrors BmsContinueMain(QV::QvString const& responseUrl, QV::QvString const& postData,
                              TalCompletedCallback callback, void* context);

    // The login itself (under the connect lock); `loginFailed` tells a refusal with 9.
    TalErrors LoginNoPreBmsNetworkMain(bool captcha, TalCaptchaTypes type, QV::QvString const& answer,
                                       bool& loginFailed);

private:
    TalErrors Continue(bool captcha, TalCaptchaTypes type, QV::QvString const& answer, TalCompletedCallback callback,
                       void* context);
    TalErrors RunLogin(bool captcha, TalCaptchaTypes type, QV::QvString const& answer, QV::QvString const& ssid,
                       QV::QvString const& user, QV::QvString const& password, int signal, QvLoginExDiagnostics& d);
    bool CookieIsCurrent() const;

    TalEngine& engine_;
    ConnectPipelineHost& host_;
    ConnectPipeline& pipeline_;
    NetworkCaches& caches_;
    NetworkSelection& selection_;
    OperatorMessageSteps* messages_;
};

}  // namespace TamselAppLayer
