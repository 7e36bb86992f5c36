#pragma once
// The engine bridge: the application's only caller of the engine's Tal functions.
//
// startInit seeds the data folder with the stock files, switches the engine's features from the
// settings and starts the engine with the ten callbacks and this object as their context. The
// trace switch ("debugMode") is applied once the engine runs (it refuses it before) and again at
// every change of the setting until stop(). Each request is one Tal call; each callback becomes
// one message to the delegate (engine_bridge_delegate.h), on the engine thread that raised it;
// the ask callback's answer comes back from the delegate to the asking engine thread.
//
// Callbacks copy every text they are handed before they return (the engine's records live only
// for the call). stop() releases GUI-thread waiters first (an engine thread may be waiting for
// the GUI thread inside a callback) and then stops the engine, whose threads are joined: after
// stop() no callback reaches this object.
//
// The directory's SSIDs are read and declared on the registrar's thread
// (captive_network_registrar.h): the read waits for the engine lock, which a running script
// holds, and the GUI thread never waits on a server.
//
// Threads: requests from any thread. startInit and stop on the GUI thread, never from inside a
// callback; the delegate is set before startInit and not changed while the engine runs.

#include <QString>

#include <atomic>
#include <cstdint>
#include <string>

#include "controller/captive_network_registrar.h"
#include "controller/engine_bridge.h"
#include "controller/engine_bridge_delegate.h"

struct TalBmsButtonOption;
struct TalBmsLinkOption;
struct TalServiceStatus;
using TalAskMsgCallback = void (*)(int code, int32_t kind, char const* prompt, int timeout, char* response,
                                   void const* context);

namespace SkyletApp {
class Settings;
}

namespace TamselAppLayer {

class TamselApplicationLayer : public SkyletApp::EngineBridge {
public:
    // `settings` gives the feature switches and the credentials; it must outlive the bridge.
    explicit TamselApplicationLayer(SkyletApp::Settings& settings);
    ~TamselApplicationLayer() override;
    TamselApplicationLayer(TamselApplicationLayer const&) = delete;
    TamselApplicationLayer& operator=(TamselApplicationLayer const&) = delete;

    // The process-wide bridge over the shared settings.
    static TamselApplicationLayer& shared();

    void setDelegate(SkyletApp::EngineBridgeDelegate* delegate) { delegate_ = delegate; }
    SkyletApp::EngineBridgeDelegate* delegate() const { return delegate_; }

    // The engine's data folder (default: Settings::getDataDir()) and the folder of the stock
    // files (default: "<share>/stock"). Set before startInit.
    void setDataDirectory(QString const& path) { dataDirectory_ = path; }
    void setStockDirectory(QString const& path) { stockDirectory_ = path; }
    // The operator's account page of the device-limit message.
    void setAccountUrl(QString const& url) { accountUrl_ = url; }

    // Starts the engine; the delegate hears InitSuccess or InitFailure before this returns.
    // Returns the engine's answer (0: started).
    int startInit();
    // Stops the engine (see above). Harmless when it never started.
    void stop();
    bool isStarted() const { return started_.load(); }

    int bmsCookie() const { return bmsCookie_.load(); }
    int captchaCookie() const { return captchaCookie_.load(); }

    // Captcha kinds: 1 to 3 pass, anything else is 0.
    static int CaptchaTypeToTalCaptchaType(int kind) { return kind >= 1 && kind <= 3 ? kind : 0; }
    static int TalCaptchaTypesToCaptchaType(int kind) { return CaptchaTypeToTalCaptchaType(kind); }

    // ---- EngineBridge ----
    void startConnectTamsel() override;
    void startConnectFree() override;
    void startLoginTamselWithBmsCookie(int bmsCookie) override;
    void bmsContinueWithCookie(int bmsCookie, QString const& url, QString const& postData) override;
    void captchaResponse(QString const& answer, int kind) override;
    void cancelConnect() override;
    void startDisconnect() override;
    void startUpdateWithDelegate(SkyletApp::EngineBridgeUpdateDelegate* delegate) override;
    void cancelUpdate() override;
    bool resetDirectory() override;
    void startTurnOnWifi() override;
    bool isWifiON() override;
    int startServiceStatusRequest() override;
    void reportUiReason(QString const& reason, bool useScanList) override;
    void reportUpdate(QString const& kind, QString const& url, QString const& result, QString const& detail,
                      QDateTime const& start, QDateTime const& next) override;
    void setAutoConnect(bool enabled) override;
    std::optional<QString> appSettingForKey(QString const& key) override;
    bool isFreeDisabled() override;
    SkyletApp::NetworkStatus getNetworkStatus() override;
    SkyletApp::SupportInfo supportInfo() override;
    bool logoutAddressKnown() override;
    QString offeredNetworkName() override;
    // Waits for the engine lock: not on the GUI thread.
    QStringList allNetworkSSIDs() override;
    // Returns at once; the registrar reads and declares (see above).
    void registerCaptiveNetworks() override;
    // Registrations that ended (tests wait on it).
    int captiveRegistrations() const { return registrar_.completed(); }

    // ---- Called by the engine's callbacks (public for the C trampolines) ----
    void onNetworkChange(int status, int types, bool pop);
    void onConnectProgress(int index, int total);
    void onOperatorMessage(bool serverAvailable, bool loginError, char const* title, char const* message,
                           struct ::TalBmsButtonOption const* buttons, int buttonCount,
                           struct ::TalBmsLinkOption const* links, int linkCount, int cookie);
    bool onCredentials(char* userName, char* password);
    void onPostAuth(char const* text, char const* secondText, char const* url, int displayTime);
    void onPostAuthUrl(char const* url);
    void onAutoConnectStart();
    void onAutoConnectCompleted(int code);
    void onCaptcha(char const* image, char const* imageRefresh, char const* audio, char const* audioRefresh,
                   char const* text, char const* textRefresh, int cookie);
    void onConnectTamselCompleted(int code);
    void onConnectFreeCompleted(int code);
    void onLoginTamselCompleted(int code);
    void onDisconnectCompleted(int code);
    void onServiceStatus(int code, struct ::TalServiceStatus const* entries, int count);
    // The on-ask question of a login script: asks the delegate on this (the asking) thread and
    // writes its answer into `response` (kAskAnswerBufferSize bytes); empty without a delegate.
    void onAsk(int code, int kind, char const* prompt, int timeout, char* response);

    // The ask callback handed to TalInitialize, with this bridge as its context. The engine core's
    // login (QvLogin) takes the same callback.
    static TalAskMsgCallback askCallback();

    // The engine's credential buffers hold 256 bytes: 255 of text and the NUL.
    static constexpr size_t kCredentialBufferSize = 256;
    // The engine's on-ask answer buffer: 256 bytes, at most 255 of text and the NUL.
    static constexpr size_t kAskAnswerBufferSize = 256;

private:
    SkyletApp::Settings& settings_;
    SkyletApp::EngineBridgeDelegate* delegate_ = nullptr;
    QString dataDirectory_;
    QString stockDirectory_;
    QString accountUrl_ = QStringLiteral("https://account.tamsel.example/devices");
    // The init record's texts, kept for the life of the bridge.
    std::string initDataPath_, initVersion_, initDevice_, initAppName_, initLanguage_, initLocale_;
    std::atomic<bool> started_{false};
    std::atomic<int> bmsCookie_{0};
    std::atomic<int> captchaCookie_{0};
    SkyletApp::CaptiveNetworkRegistrar registrar_;
};

}  // namespace TamselAppLayer
