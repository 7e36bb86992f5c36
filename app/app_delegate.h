#pragma once
// The application delegate: turns the user's events (observed on the state machine) into engine
// requests through the bridge, and every engine result (as the bridge's delegate) into an event
// for the state machine.
//
// The window-side work (views, tray, mini window, alerts, the installer) goes through AppUiHooks,
// which the user interface implements; without hooks that work is skipped.
//
// Threads: start-up and the user-event handlers on the GUI thread; the bridge-delegate messages
// arrive on the engine's threads and only post into the state machine (the update results hop to
// the GUI thread through the hooks).

#include <QStringList>

#include <functional>

#include "controller/engine_bridge.h"
#include "controller/engine_bridge_delegate.h"

namespace SkyletApp {

class Settings;
class StateMachine;

// What the delegate asks of the user interface. Every default does nothing.
class AppUiHooks {
public:
    virtual ~AppUiHooks() = default;
    virtual void install() {}                 // the install flag is set
    virtual void initViews() {}               // main window, tray, mini window
    virtual void showMainWindowAtLaunch() {}  // "ShowMainGuiAtLaunch" is on
    virtual void bringAppToTop() {}
    virtual void openUrl(QString const& url) {}
    virtual void showAbout() {}
    virtual void runDirectoryUpdate() {}      // the progress window; calls startUpdate on the bridge
    virtual void alertUpdate(bool success) {} // on the GUI thread
    virtual void quit() {}
    // The on-ask prompt; blocks the calling (engine) thread until answered. Empty: cancelled.
    virtual QString freeLoginOnAsk(QString const& prompt, int buttonCode, int timeout) { return {}; }
};

class AppDelegate : public EngineBridgeDelegate, public EngineBridgeUpdateDelegate {
public:
    AppDelegate(StateMachine& machine, EngineBridge& bridge, Settings& settings, AppUiHooks* hooks = nullptr);
    AppDelegate(AppDelegate const&) = delete;
    AppDelegate& operator=(AppDelegate const&) = delete;

    // The start-up sequence. `startEngine` sets this object as the bridge's delegate and starts
    // the engine (the result arrives as InitSuccess/InitFailure before it returns).
    void applicationDidFinishLaunching(QStringList const& arguments, std::function<void()> const& startEngine);

    // Registers the user-event observers (once).
    void initEventHandlers();

    // Reads the engine's status and posts the matching network-status event.
    void refreshNetworkState();
    // Back to the initialised state, then the status refresh: the screen for the current network.
    void refreshNetworkAndViewState();

    // The hotspot-search page (an http or https address of the build).
    static QString searchUrl();

    // ---- EngineBridgeDelegate ----
    void tamselApplicationLayerInitSuccess(EngineBridge&) override;
    void tamselApplicationLayerInitFailure(EngineBridge&) override;
    void tamselApplicationLayerNetworkStatus(EngineBridge&, int status, int networkTypes, bool shouldPop) override;
    void tamselApplicationLayerConnectingNetwork(EngineBridge&, int index, int total) override;
    void tamselApplicationLayerConnectTamselSuccess(EngineBridge&) override;
    void tamselApplicationLayerConnectTamselFailure(EngineBridge&, int talError) override;
    void tamselApplicationLayerConnectTamselProbeFailure(EngineBridge&) override;
    void tamselApplicationLayerConnectFreeSuccess(EngineBridge&) override;
    void tamselApplicationLayerConnectFreeFailure(EngineBridge&, int talError) override;
    void tamselApplicationLayerConnectFreeClickThroughUserInputRequired(EngineBridge&) override;
    void tamselApplicationLayerLoginTamselSuccess(EngineBridge&) override;
    void tamselApplicationLayerLoginTamselFailure(EngineBridge&, int talError) override;
    void tamselApplicationLayerDisconnectComplete(EngineBridge&) override;
    void tamselApplicationLayerAutoConnectStart(EngineBridge&) override;
    void tamselApplicationLayerAutoConnectSuccess(EngineBridge&) override;
    void tamselApplicationLayerAutoConnectFailure(EngineBridge&) override;
    void tamselApplicationLayerShowBms(EngineBridge&, QVariantMap const& userInfo) override;
    void tamselApplicationLayerCaptcha(EngineBridge&, QUrl const& imageUrl, QUrl const& imageRefreshUrl,
                                       QUrl const& audioUrl, QUrl const& audioRefreshUrl, QUrl const& textUrl,
                                       QUrl const& textRefreshUrl) override;
    void tamselApplicationLayerPostBmsUrl(EngineBridge&, QUrl const& url) override;
    void tamselApplicationLayerPostBmsText(EngineBridge&, QString const& text, double displayTime) override;
    void tamselApplicationLayerPostAuthUrl(EngineBridge&, QUrl const& url) override;
    void tamselApplicationLayerServiceStatusCompleted(EngineBridge&, bool completed, int talError,
                                                      QVariantList const& results) override;

    // ---- EngineBridgeUpdateDelegate ----
    void tamselApplicationLayerUpdateSuccess(EngineBridge& bridge) override;
    void tamselApplicationLayerUpdateFailure(EngineBridge& bridge) override;

private:
    void post(char const* event);
    // Opens `url` when it is http or https; anything else from outside is logged and dropped.
    void openOutsideUrl(QUrl const& url);

    StateMachine& machine_;
    EngineBridge& bridge_;
    Settings& settings_;
    AppUiHooks* hooks_;
    bool handlersRegistered_ = false;
};

// The network-status event for an engine status and network-type mask ("" for none).
char const* NetworkStatusEvent(int status, int networkTypes);

}  // namespace SkyletApp
