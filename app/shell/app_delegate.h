#pragma once
// The application delegate: starts the application in a fixed order, turns user events from the
// state machine into engine-bridge requests and, as the bridge's delegate, every engine result
// into a state-machine event. It owns the windows; the connection state is the state machine's
// and the engine's.
//
// Start-up (start()): install hook when the install flag is set; the views (top bar, screen
// container, status strip in the main window); the tray menu; the event handlers; the mini
// window; captcha-answered cleared; the engine (delegate, start, captive networks); the
// background updater hook; the main window's frame and first showing; the wake monitor.
//
// Threads: construct, start, shut down and destroy on the GUI thread. The bridge-delegate
// messages arrive on engine threads and only post into the state machine (or hop to the GUI
// thread); user-event handlers that touch windows run on the GUI thread.

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "controller/engine_bridge.h"
#include "controller/engine_bridge_delegate.h"
#include "controller/settings.h"
#include "controller/state_machine.h"
#include "shell/update_hooks.h"

namespace SkyletApp {

namespace Ui {
class AppBarViewController;
class AppStatusBarViewController;
class MainContainerViewController;
class MiniGuiWindowController;
class SkyletWindow;
class SystemMenuController;
}  // namespace Ui

class ProgressWindowController;
class StateMachineWindowController;
class WakeMonitor;

// Starting and stopping the engine behind the bridge (the bridge interface has neither).
struct EngineControl {
    std::function<void(EngineBridgeDelegate*)> setDelegate;
    std::function<int()> startInit;
    std::function<void()> stop;
};

// The event a network status callback gives: 1-2 online; 3-4 operator (type bits 1|2), free
// (bits 4|8) or no Wi-Fi; 5 Wi-Fi off; anything else unknown.
QString NetworkStatusEvent(int status, int networkTypes);
// The event of the bridge's status at a refresh; empty for a status that posts nothing.
QString RefreshEvent(NetworkStatus status);

class AppDelegate : public QObject, public EngineBridgeDelegate, public EngineBridgeUpdateDelegate {
    Q_OBJECT
public:
    AppDelegate(StateMachine& machine, EngineBridge& bridge, EngineControl engine, Settings& settings,
                UpdateHooks& updates);
    ~AppDelegate() override;

    // The instance recorded by start() (null before).
    static AppDelegate* shared();

    void start(QStringList const& arguments);
    // Stops the engine (its threads are joined, no callback comes afterwards), then the windows
    // may go. Idempotent; the destructor calls it.
    void shutdown();

    // Whether a tray is there to reach the application from; without one, closing the main window
    // quits. Tests set it before start().
    void setTrayAvailable(bool available) { trayAvailable_ = available; }
    // How the directory update's result and a failed log out are shown (default: a message box
    // modal to the main window alone).
    void setAlertPresenter(std::function<void(QString const& title, QString const& message)> presenter) {
        alert_ = std::move(presenter);
    }
    // What quitting does after every transfer was told to end (default: QCoreApplication::quit).
    void setTerminate(std::function<void()> terminate) { terminate_ = std::move(terminate); }
    // What the about box does (default: builds it and runs it modally).
    void setAboutRunner(std::function<void()> runner) { aboutRunner_ = std::move(runner); }

    Ui::SkyletWindow* window() const { return window_.get(); }
    Ui::MainContainerViewController* mainContainerViewController() const { return container_; }
    Ui::AppBarViewController* menuViewController() const { return appBar_; }
    Ui::AppStatusBarViewController* statusBarViewController() const { return statusBar_; }
    Ui::SystemMenuController* systemMenuController() const { return systemMenu_.get(); }
    Ui::MiniGuiWindowController* miniGuiController() const { return miniGui_.get(); }
    bool isUpdateRunning() const { return updateRunning_; }

    void refreshNetworkState();
    void refreshNetworkAndViewState();
    void bringAppToTop();
    void didWake();
    void runAboutBox();
    // The engine's on-ask question, on the asking thread; returns when answered.
    int onAsk(QString const& prompt, int buttonCode, int messageType, double timeout, QString* response);

    // ---- EngineBridgeDelegate (engine threads) ----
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
    void tamselApplicationLayerDisconnectFailure(EngineBridge&, int talError) override;
    void tamselApplicationLayerAutoConnectStart(EngineBridge&) override;
    void tamselApplicationLayerAutoConnectSuccess(EngineBridge&) override;
    void tamselApplicationLayerAutoConnectFailure(EngineBridge&) override;
    void tamselApplicationLayerShowBms(EngineBridge&, QVariantMap const& userInfo) override;
    void tamselApplicationLayerCaptcha(EngineBridge&, QUrl const& imageUrl, QUrl const& imageRefreshUrl,
                                       QUrl const& audioUrl, QUrl const& audioRefreshUrl, QUrl const& textUrl,
                                       QUrl const& textRefreshUrl) override;
    QString tamselApplicationLayerOnAsk(EngineBridge&, QString const& prompt, int buttonCode, int messageType,
                                        int timeoutSeconds) override;
    void tamselApplicationLayerPostBmsUrl(EngineBridge&, QUrl const& url) override;
    void tamselApplicationLayerPostBmsText(EngineBridge&, QString const& text, double displayTime) override;
    void tamselApplicationLayerPostAuthUrl(EngineBridge&, QUrl const& url) override;
    void tamselApplicationLayerServiceStatusCompleted(EngineBridge&, bool completed, int talError,
                                                      QVariantList const& results) override;

    // ---- EngineBridgeUpdateDelegate (the engine's updater thread) ----
    void tamselApplicationLayerUpdateSuccess(EngineBridge& bridge) override;
    void tamselApplicationLayerUpdateFailure(EngineBridge& bridge) override;

protected:
    // Sees the application's quit request (QEvent::Quit), whoever made it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void initAppViews();
    void initSystemMenu();
    void initEventHandlers();
    void initMiniGui();
    void initEngine();
    void initMainWindow();
    void onGui(char const* event, std::function<void(Notification const&)> handler);
    void onAny(char const* event, std::function<void(Notification const&)> handler);
    // Runs `work` on the GUI thread once the running state-machine delivery has returned.
    void afterDelivery(std::function<void()> work);
    void post(char const* event);
    void post(char const* event, QVariantMap const& userInfo);
    // Posts a connect or login failure, then the online status when the engine is online anyway.
    void postFailure(char const* event);
    void quitApp();
    // A quit is on its way: every background transfer (the updater's, the page cache's) is told
    // to end now, before anything waits for one, so that the waits of a quit (a manual check's
    // thread joined as its window's loop ends, the engine's stop, the hooks' threads) overlap
    // instead of following one another. Returns at once; idempotent.
    void beginQuit();
    void startDirectoryUpdate();
    void alertUpdate(QString const& messageKey);

    StateMachine& machine_;
    EngineBridge& bridge_;
    EngineControl engine_;
    Settings& settings_;
    UpdateHooks& updates_;
    std::vector<NotificationCenter::Token> tokens_;
    std::unique_ptr<Ui::SkyletWindow> window_;
    Ui::MainContainerViewController* container_ = nullptr;  // owned by window_
    Ui::AppBarViewController* appBar_ = nullptr;            // owned by window_
    Ui::AppStatusBarViewController* statusBar_ = nullptr;   // owned by window_
    std::unique_ptr<Ui::SystemMenuController> systemMenu_;
    std::unique_ptr<Ui::MiniGuiWindowController> miniGui_;
    std::unique_ptr<WakeMonitor> wake_;
    std::unique_ptr<StateMachineWindowController> stateWindow_;  // the debug window, made on first use
    std::unique_ptr<ProgressWindowController> updateProgress_;  // the directory update's window
    std::function<void(QString const&, QString const&)> alert_;
    std::function<void()> terminate_;
    std::function<void()> aboutRunner_;
    QPointer<QDialog> about_;  // the about box while it runs
    bool trayAvailable_ = true;
    bool updateRunning_ = false;  // GUI thread: a directory update started from the window runs
    bool engineStopped_ = false;
    bool quitBegun_ = false;  // GUI thread: beginQuit ran
};

}  // namespace SkyletApp
