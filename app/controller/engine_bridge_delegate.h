#pragma once
// The application delegate's side of the engine bridge: one message per engine callback.
//
// Threads: every message arrives on the engine thread that raised the callback (the callbacks
// thread, or the engine thread in the middle of a connect for the operator-message and captcha
// messages, which the engine waits for; the thread running a login script for the on-ask
// question). An implementation posts into the state machine there and moves widget work to the
// GUI thread itself. Each default does nothing (the on-ask default answers empty).

#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

namespace SkyletApp {

class EngineBridge;

class EngineBridgeDelegate {
public:
    virtual ~EngineBridgeDelegate() = default;

    // ---- Start ----
    virtual void tamselApplicationLayerInitSuccess(EngineBridge&) {}
    virtual void tamselApplicationLayerInitFailure(EngineBridge&) {}

    // ---- Network ----
    virtual void tamselApplicationLayerNetworkStatus(EngineBridge&, int status, int networkTypes, bool shouldPop) {}
    virtual void tamselApplicationLayerConnectingNetwork(EngineBridge&, int index, int total) {}

    // ---- Connect outcomes ----
    virtual void tamselApplicationLayerConnectTamselSuccess(EngineBridge&) {}
    virtual void tamselApplicationLayerConnectTamselFailure(EngineBridge&, int talError) {}
    virtual void tamselApplicationLayerConnectTamselProbeFailure(EngineBridge&) {}
    virtual void tamselApplicationLayerConnectFreeSuccess(EngineBridge&) {}
    virtual void tamselApplicationLayerConnectFreeFailure(EngineBridge&, int talError) {}
    virtual void tamselApplicationLayerConnectFreeClickThroughUserInputRequired(EngineBridge&) {}
    virtual void tamselApplicationLayerLoginTamselSuccess(EngineBridge&) {}
    virtual void tamselApplicationLayerLoginTamselFailure(EngineBridge&, int talError) {}
    virtual void tamselApplicationLayerDisconnectComplete(EngineBridge&) {}
    // A log out that did not succeed (its TalErrors code): the network is as it was.
    virtual void tamselApplicationLayerDisconnectFailure(EngineBridge&, int talError) {}
    virtual void tamselApplicationLayerAutoConnectStart(EngineBridge&) {}
    virtual void tamselApplicationLayerAutoConnectSuccess(EngineBridge&) {}
    virtual void tamselApplicationLayerAutoConnectFailure(EngineBridge&) {}

    // ---- During a connect (engine thread, the engine waits) ----
    // The operator-message dictionary (keys "serverAvailable", "loginErrorResponse", "title",
    // "msg", "lenButtonOptions", "buttonOptions", "lenLinkOptions", "linkOptions", "bmsCookie").
    virtual void tamselApplicationLayerShowBms(EngineBridge&, QVariantMap const& userInfo) {}
    virtual void tamselApplicationLayerCaptcha(EngineBridge&, QUrl const& imageUrl, QUrl const& imageRefreshUrl,
                                               QUrl const& audioUrl, QUrl const& audioRefreshUrl,
                                               QUrl const& textUrl, QUrl const& textRefreshUrl) {}

    // ---- During a login script (the asking engine thread, which waits) ----
    // The script asks the user (an on-ask request): `prompt` as the script gave it, `buttonCode`
    // the script's code with its low 8 bits cleared, `messageType` the code modulo 256,
    // `timeoutSeconds` the script's time-out (0 or less: none given). Returns when the user has
    // answered; the answer, or the empty string after a cancel, a time-out or a closed window.
    virtual QString tamselApplicationLayerOnAsk(EngineBridge&, QString const& prompt, int buttonCode,
                                                int messageType, int timeoutSeconds) {
        return QString();
    }

    // ---- After a login ----
    virtual void tamselApplicationLayerPostBmsUrl(EngineBridge&, QUrl const& url) {}
    virtual void tamselApplicationLayerPostBmsText(EngineBridge&, QString const& text, double displayTime) {}
    virtual void tamselApplicationLayerPostAuthUrl(EngineBridge&, QUrl const& url) {}

    // ---- Account ----
    // `results`: one map per service with "type" and "state" (ints), in the engine's order.
    virtual void tamselApplicationLayerServiceStatusCompleted(EngineBridge&, bool completed, int talError,
                                                              QVariantList const& results) {}
};

}  // namespace SkyletApp
