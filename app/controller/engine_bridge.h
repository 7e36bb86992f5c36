#pragma once
// What the screens, the application delegate and the software updater may ask of the engine.
// The one production implementation is TamselAppLayer::TamselApplicationLayer (the only caller
// of the engine's Tal functions); tests use a recording bridge.
//
// Requests return at once; their outcomes reach the bridge's delegate
// (engine_bridge_delegate.h) through the engine's callbacks. Safe from any thread.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace SkyletApp {

class EngineBridgeUpdateDelegate;

// The engine's support information, each text as UTF-8 from its fixed field.
struct SupportInfo {
    QString ssid;
    QString ipAddress;
    QString gatewayIpAddress;
    QString clientMac;
    QString bssid;
    QString directoryVersion;
    QString engineVersion;
    QString sccCode;
    QString registrationNumber;
    QString brand;
    QString groupId;
    QString userAgent;
    int lastLoginError = 0;
};

// The engine's network status (TalNetworkStatus values).
enum class NetworkStatus : int {
    Unknown = 0,
    Online = 1,
    TamselOnline = 2,
    Offline = 3,
    TamselAvailable = 4,
    WifiOff = 5,
};

class EngineBridge {
public:
    virtual ~EngineBridge() = default;

    // ---- Connection requests (outcome through the delegate) ----
    // A request the engine refuses reports the refusal as its outcome, on the caller's thread,
    // before the call returns; one refused as busy reports nothing (the connect or disconnect
    // under way ends in a status).
    virtual void startConnectTamsel() = 0;
    virtual void startConnectFree() = 0;
    virtual void startLoginTamselWithBmsCookie(int bmsCookie) = 0;
    virtual void bmsContinueWithCookie(int bmsCookie, QString const& url, QString const& postData) = 0;
    // `kind`: 1 image, 2 audio, 3 text; any other value reaches the engine as 0.
    virtual void captchaResponse(QString const& answer, int kind) = 0;
    virtual void cancelConnect() = 0;
    virtual void startDisconnect() = 0;

    // ---- Directory and radio ----
    // Outcome on the engine's updater thread through `delegate`, which must outlive it.
    virtual void startUpdateWithDelegate(EngineBridgeUpdateDelegate* delegate) = 0;
    // Ends the running update, its upload too; its delegate hears a failure (cancelled).
    virtual void cancelUpdate() = 0;
    // Puts back the shipped directory at once; false when it did not (a connect or an update
    // runs, or the restore failed): it never waits for them.
    virtual bool resetDirectory() = 0;
    virtual void startTurnOnWifi() = 0;
    virtual bool isWifiON() = 0;
    // The engine's answer to the request (0: the status arrives through the delegate).
    virtual int startServiceStatusRequest() = 0;

    // ---- Reports and settings ----
    virtual void reportUiReason(QString const& reason, bool useScanList) = 0;
    virtual void reportUpdate(QString const& kind, QString const& url, QString const& result, QString const& detail,
                              QDateTime const& start, QDateTime const& next) = 0;
    virtual void setAutoConnect(bool enabled) = 0;
    // The server-provided setting at `key` (such as "/client/free-login/"); nullopt when the
    // engine has none or it does not fit 1023 bytes.
    virtual std::optional<QString> appSettingForKey(QString const& key) = 0;
    // Free networks switched off in the engine or by the server ("Disable").
    virtual bool isFreeDisabled() = 0;

    // ---- Status ----
    virtual NetworkStatus getNetworkStatus() = 0;
    bool isConnected() {
        NetworkStatus const s = getNetworkStatus();
        return s == NetworkStatus::Online || s == NetworkStatus::TamselOnline;
    }
    bool isAssociatedToTamselHotspot() {
        NetworkStatus const s = getNetworkStatus();
        return s == NetworkStatus::TamselOnline || s == NetworkStatus::TamselAvailable;
    }
    virtual SupportInfo supportInfo() = 0;
    // Whether the engine holds a logout address for the session (what a log out asks the
    // hotspot's logout page with): a log out that failed keeps it, one that succeeded forgets it.
    // Waits for the engine lock, which a running script holds: not on the GUI thread.
    virtual bool logoutAddressKnown() = 0;
    // The network the engine offers now (the best one in range), named before the card is
    // associated with it; empty when it offers none. Does not wait for a login or a scan under
    // way, so the GUI thread may ask.
    virtual QString offeredNetworkName() = 0;

    // ---- Hotspot directory ----
    // The SSIDs of the directory's networks, in directory order; empty without a directory.
    virtual QStringList allNetworkSSIDs() = 0;
    // Declares allNetworkSSIDs() to the system's captive-network service. Returns at once: the
    // directory is read off the calling thread.
    virtual void registerCaptiveNetworks() = 0;
};

// "Radius Reject (100)", "Success (150)", else "Unknown Error (<n>)".
QString LastLoginErrorText(int lastLoginError);

// Receives the outcome of startUpdateWithDelegate, on the engine's updater thread.
class EngineBridgeUpdateDelegate {
public:
    virtual ~EngineBridgeUpdateDelegate() = default;
    virtual void tamselApplicationLayerUpdateSuccess(EngineBridge& bridge) = 0;
    virtual void tamselApplicationLayerUpdateFailure(EngineBridge& bridge) = 0;
};

}  // namespace SkyletApp
