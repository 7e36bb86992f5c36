#include "shell/app_delegate.h"

#include <QCoreApplication>
#include <QEvent>

#include <atomic>

#include "alert/alert_box.h"
#include "controller/app_events.h"
#include "controller/app_log.h"
#include "controller/gui_dispatch.h"
#include "controller/localized.h"
#include "controller/state_machine_window.h"
#include "controller/tal_error_text.h"
#include "progress_window_controller.h"
#include "shell/wake_monitor.h"
#include "ui/about_box.h"
#include "ui/app_bar_view_controller.h"
#include "ui/app_status_bar_view_controller.h"
#include "ui/credentials_dialog.h"
#include "ui/external_url.h"
#include "ui/gui_observer.h"
#include "ui/main_container_view_controller.h"
#include "ui/mini_gui_window_controller.h"
#include "ui/skylet_window.h"
#include "ui/system_menu_controller.h"

namespace SkyletApp {

namespace {

std::atomic<AppDelegate*> g_shared{nullptr};

constexpr char kMainWindowRect[] = "MainWindowRect";
constexpr char kShowMainGuiAtLaunch[] = "ShowMainGuiAtLaunch";
// The engine's answer to a connect or login that the view should not report as a failure: the
// view is refreshed from the engine's current status instead.
constexpr int kTalErrorRefresh = 6;
// The on-ask prompt's time-out when the asking script gives none.
constexpr double kOnAskDefaultTimeoutSeconds = 30.0;

}  // namespace

QString NetworkStatusEvent(int status, int networkTypes) {
    using namespace Events;
    switch (status) {
        case 1:
        case 2:
            return QString::fromLatin1(kNsOnline);
        case 3:
        case 4:
            if (networkTypes & (1 | 2)) return QString::fromLatin1(kNsTamselAvailable);
            if (networkTypes & (4 | 8)) return QString::fromLatin1(kNsFreeAvailable);
            return QString::fromLatin1(kNsNoWifiAvailable);
        case 5:
            return QString::fromLatin1(kNsWifiOff);
        default:
            return QString::fromLatin1(kNsUnknown);
    }
}

QString RefreshEvent(NetworkStatus status) {
    using namespace Events;
    switch (status) {
        case NetworkStatus::Unknown:
            return QString::fromLatin1(kNsUnknown);
        case NetworkStatus::Online:
        case NetworkStatus::TamselOnline:
            return QString::fromLatin1(kNsOnline);
        case NetworkStatus::Offline:
            return QString::fromLatin1(kNsNoWifiAvailable);
        case NetworkStatus::TamselAvailable:
            return QString::fromLatin1(kNsTamselAvailable);
        case NetworkStatus::WifiOff:
            return QString::fromLatin1(kNsWifiOff);
    }
    return QString();
}

AppDelegate::AppDelegate(StateMachine& machine, EngineBridge& bridge, EngineControl engine, Settings& settings,
                         UpdateHooks& updates)
    : machine_(machine), bridge_(bridge), engine_(std::move(engine)), settings_(settings), updates_(updates) {
    // Over the main window, which asked: modal to it alone, so the tray stays in reach. The title
    // leads the box as well, for a frame that shows none.
    alert_ = [this](QString const& title, QString const& message) {
        Ui::Alert alert;
        alert.title = title;
        alert.text = title;
        alert.message = message;
        Ui::RunAlert(alert, window_.get());
    };
    terminate_ = [] { QCoreApplication::quit(); };
}

AppDelegate::~AppDelegate() {
    shutdown();
    AppDelegate* self = this;
    g_shared.compare_exchange_strong(self, nullptr);
}

AppDelegate* AppDelegate::shared() { return g_shared.load(); }

void AppDelegate::start(QStringList const& arguments) {
    if (settings_.isInstallFlagSet(arguments)) {
        SKYLET_LOG(QStringLiteral("Installing"));
        updates_.install();
    }
    g_shared = this;
    // A quit that does not come through quitApp (the session ending, the window system asking the
    // application to quit) still cancels the transfers before the loops it ends are unwound.
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
    initAppViews();
    initSystemMenu();
    initEventHandlers();
    initMiniGui();
    settings_.setCaptchaAnswered(false);
    initEngine();
    updates_.startBackgroundUpdater();
    initMainWindow();
    wake_ = std::make_unique<WakeMonitor>([this] { didWake(); });
}

void AppDelegate::shutdown() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
    if (!engineStopped_) {
        engineStopped_ = true;
        if (container_ != nullptr) {
            container_->abandonOnAskPrompts();
            container_->stopEngineReaders();
        }
        // The updater's and the page cache's transfers are cancelled first, without waiting: they
        // end beside the engine's stop, so a Quit lasts as long as the slowest, not the sum.
        updates_.cancelBackground();
        // No engine callback may reach the delegate or a widget once they start to go.
        if (engine_.stop) engine_.stop();
        if (engine_.setDelegate) engine_.setDelegate(nullptr);
    }
    for (auto token : tokens_) machine_.removeObserver(token);
    tokens_.clear();
    wake_.reset();
    stateWindow_.reset();
    miniGui_.reset();
    systemMenu_.reset();
    if (window_) window_->setExitingApp(true);
    window_.reset();
    container_ = nullptr;
    appBar_ = nullptr;
    statusBar_ = nullptr;
}

void AppDelegate::initAppViews() {
    window_ = std::make_unique<Ui::SkyletWindow>(settings_);
    appBar_ = new Ui::AppBarViewController(machine_);
    statusBar_ = new Ui::AppStatusBarViewController(machine_);
    Ui::ScreenServices screens;
    screens.machine = &machine_;
    screens.bridge = &bridge_;
    screens.settings = &settings_;
    // Only Cancel holds the connect back: the close box stores nothing but is not a cancel.
    screens.runCredentialsDialog = [this] {
        return Ui::EditUsernamePasswordWindowController::run(window_.get(), settings_) !=
               Ui::CredentialsOutcome::Cancelled;
    };
    screens.manualSoftwareUpdate = [this] { updates_.manualSoftwareUpdate(window_.get()); };
    container_ = new Ui::MainContainerViewController(machine_, bridge_, Ui::ScreenTable(screens));
    window_->setParts(appBar_, container_, statusBar_);
    window_->onUserClosed = [this] {
        // Without a tray nothing else reaches the application: closing the window quits.
        if (!trayAvailable_) quitApp();
    };
}

void AppDelegate::initSystemMenu() {
    Ui::SystemMenuDebugHooks hooks;
    hooks.openStateMachineWindow = [this] {
        if (!stateWindow_) stateWindow_ = std::make_unique<StateMachineWindowController>(machine_, settings_);
        stateWindow_->refreshView();
        stateWindow_->show();
        stateWindow_->raise();
    };
    hooks.testCaptcha = [this](QUrl const& a, QUrl const& b) {
        tamselApplicationLayerCaptcha(bridge_, a, b, QUrl(), QUrl(), QUrl(), QUrl());
    };
    hooks.onAsk = [this](QString const& prompt, int button, int type, double timeout) {
        QString response;
        onAsk(prompt, button, type, timeout, &response);
        return response;
    };
    systemMenu_ = std::make_unique<Ui::SystemMenuController>(machine_, bridge_, settings_, std::move(hooks));
    if (trayAvailable_) systemMenu_->statusItem()->show();
}

void AppDelegate::onGui(char const* event, std::function<void(Notification const&)> handler) {
    tokens_.push_back(Ui::ObserveOnGui(machine_, event, this, std::move(handler)));
}

void AppDelegate::onAny(char const* event, std::function<void(Notification const&)> handler) {
    tokens_.push_back(machine_.addObserver(QString::fromLatin1(event), std::move(handler), this));
}

void AppDelegate::afterDelivery(std::function<void()> work) {
    // Dropped once the delegate has shut down: its windows and the engine are gone.
    QMetaObject::invokeMethod(
        this,
        [this, work = std::move(work)] {
            if (!engineStopped_) work();
        },
        Qt::QueuedConnection);
}

void AppDelegate::post(char const* event) { machine_.postEvent(QString::fromLatin1(event)); }

void AppDelegate::post(char const* event, QVariantMap const& userInfo) {
    machine_.postEvent(QString::fromLatin1(event), userInfo);
}

void AppDelegate::initEventHandlers() {
    using namespace Events;
    onGui(kAppExit, [this](Notification const&) { quitApp(); });
    onGui(kShowSkylet, [this](Notification const&) { bringAppToTop(); });
    onGui(kSearch, [](Notification const&) { Ui::OpenExternalUrl(Ui::BuiltInSearchUrl()); });
    onAny(kTamselConnectNow, [this](Notification const&) { bridge_.startConnectTamsel(); });
    onAny(kFreeConnectNow, [this](Notification const&) { bridge_.startConnectFree(); });
    onAny(kLogOut, [this](Notification const&) {
        post(kNsLoggingOff);
        bridge_.startDisconnect();
    });
    onAny(kTurnWifiOn, [this](Notification const&) { bridge_.startTurnOnWifi(); });
    onAny(kEulaAgree, [this](Notification const&) { refreshNetworkState(); });
    onGui(kEulaDisagree, [this](Notification const&) { quitApp(); });
    onAny(kCaptchaResponse, [this](Notification const& n) {
        QVariantMap const info = n.userInfo.value_or(QVariantMap());
        bridge_.captchaResponse(info.value(QStringLiteral("response")).toString(),
                                info.value(QStringLiteral("type")).toInt());
    });
    onAny(kNsCancelConnect, [this](Notification const&) {
        SKYLET_LOG(QStringLiteral("User is cancelling Connect."));
        bridge_.cancelConnect();
    });
    onAny(kFetchAcctStatus, [](Notification const&) {});
    onAny(kMenuPopupWifi, [this](Notification const&) { refreshNetworkState(); });
    // A modal window runs its loop after the state machine's delivery, never inside it: every event
    // posted meanwhile (the engine's results, the tray's Quit) would wait for the window's end.
    onGui(kAbout, [this](Notification const&) { afterDelivery([this] { runAboutBox(); }); });
    onGui(kUpdateConfigurationFile, [this](Notification const&) { afterDelivery([this] { startDirectoryUpdate(); }); });
    onAny(kBmsContinue, [this](Notification const& n) {
        QVariantMap const info = n.userInfo.value_or(QVariantMap());
        bridge_.bmsContinueWithCookie(info.value(QStringLiteral("bmsCookie")).toInt(),
                                      info.value(QStringLiteral("url")).toString(),
                                      info.value(QStringLiteral("postData")).toString());
    });
    onAny(kBmsActionLogin, [this](Notification const& n) {
        QVariantMap const info = n.userInfo.value_or(QVariantMap());
        bridge_.startLoginTamselWithBmsCookie(info.value(QStringLiteral("bmsCookie")).toInt());
    });
    onAny(kRefreshNetworkViewState, [this](Notification const&) { refreshNetworkAndViewState(); });
}

void AppDelegate::initMiniGui() {
    miniGui_ = std::make_unique<Ui::MiniGuiWindowController>(machine_, settings_);
    miniGui_->setMainGuiWindow(window_.get());
}

void AppDelegate::initEngine() {
    if (engine_.setDelegate) engine_.setDelegate(this);
    if (engine_.startInit) engine_.startInit();
    bridge_.registerCaptiveNetworks();
}

void AppDelegate::initMainWindow() {
    QRectF const frame = settings_.rectForKey(QString::fromLatin1(kMainWindowRect));
    if (frame.x() != 0 && frame.y() != 0 && frame.width() != 0 && frame.height() != 0) {
        window_->move(frame.topLeft().toPoint());
    }
    // Without a tray the window is the only way in: it shows whatever the setting says.
    if (settings_.boolForKey(QString::fromLatin1(kShowMainGuiAtLaunch), true) || !trayAvailable_) bringAppToTop();
}

void AppDelegate::bringAppToTop() {
    if (!window_) return;
    if (!window_->isVisible()) {
        window_->show();
        settings_.setBool(true, QString::fromLatin1(kShowMainGuiAtLaunch));
    }
    window_->raise();
    window_->activateWindow();
}

// Every way out of the application meets here or in eventFilter: the tray's Quit (an
// "AppEvent_AppExit"), the licence's Disagree, closing the main window without a tray, and a
// quit asked of the application from outside. The loops it ends return first; a manual update
// check's window then joins its thread, and main's shutdown stops the engine: both wait only for
// transfers already cancelled here.
void AppDelegate::quitApp() {
    if (window_) window_->setExitingApp(true);
    beginQuit();
    terminate_();
}

void AppDelegate::beginQuit() {
    if (quitBegun_) return;
    quitBegun_ = true;
    updates_.cancelBackground();
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) beginQuit();
    return QObject::eventFilter(watched, event);
}

void AppDelegate::refreshNetworkState() {
    QString const event = RefreshEvent(bridge_.getNetworkStatus());
    if (!event.isEmpty()) machine_.postEvent(event);
}

// A login can fail at the script's limit while the portal lets the user in after all. The engine
// reports a status only when it changes, so one that turned online before the failure arrived
// (or during it) comes no second time: the failure screen is left at once when the engine says
// it is online now.
void AppDelegate::postFailure(char const* event) {
    post(event);
    NetworkStatus const status = bridge_.getNetworkStatus();
    if (status == NetworkStatus::Online || status == NetworkStatus::TamselOnline) post(Events::kNsOnline);
}

void AppDelegate::refreshNetworkAndViewState() {
    machine_.changeState(AppState::Initialized, QStringLiteral("refreshNetworkAndViewState"));
    refreshNetworkState();
}

void AppDelegate::didWake() {
    SKYLET_LOG(QStringLiteral("Client is waking from sleep. Refreshing Network View State"));
    post(Events::kRefreshNetworkViewState);
}

void AppDelegate::runAboutBox() {
    if (aboutRunner_) {
        aboutRunner_();
        return;
    }
    // The tray's About while the box is up brings that box forward rather than a second one.
    if (about_) {
        about_->raise();
        about_->activateWindow();
        return;
    }
    // Modal to the main window alone: the tray icon's menu, and its Quit, stay in reach.
    Ui::AboutBoxWindowController about(bridge_, window_.get());
    about_ = &about;
    about.exec();
}

int AppDelegate::onAsk(QString const& prompt, int buttonCode, int messageType, double timeout, QString* response) {
    // The container shows the prompt on the GUI thread while this (engine) thread waits for the
    // answer; shutdown ends every prompt before it stops the engine.
    if (container_ == nullptr) {
        if (response != nullptr) response->clear();
        return 0;
    }
    return container_->freeLoginOnAskWithPrompt(prompt, buttonCode, timeout, response);
}

// The directory update started from the window runs under its progress window until the result
// alert (or Cancel) ends the window's modal loop. The window blocks the main window only: the
// tray's Quit stays in reach while the update waits on a server. Cancel, and a quit that ends
// the loop, stop the update itself (its upload too): the user asked to stop, and an upload left
// running would hold a later update for its whole time-out.
void AppDelegate::startDirectoryUpdate() {
    if (updateRunning_) return;
    updateRunning_ = true;
    if (!updateProgress_) updateProgress_ = std::make_unique<ProgressWindowController>();
    updateProgress_->setTitleAndMessage(Localized::string(QStringLiteral("UPDATE_PROGRESS_TITLE")),
                                        Localized::string(QStringLiteral("UPDATE_PROGRESS_MSG")), window_.get());
    // Shown first, so that a result delivered at once still finds someone waiting.
    updateProgress_->showWindow();
    bridge_.startUpdateWithDelegate(this);
    updateProgress_->runModal();
    updateProgress_->close();
    if (updateProgress_->userCancelled()) bridge_.cancelUpdate();
    // The screen that asked (the settings screen) shows what the update left.
    if (container_ != nullptr) {
        if (Ui::StateViewControllerBase* screen = container_->getControllerFromIdx(container_->currentIndex())) {
            screen->refreshView();
        }
    }
}

void AppDelegate::alertUpdate(QString const& messageKey) {
    // Only the update started from the window has someone waiting for its result, and only while
    // its progress window is up (after Cancel the cancelled update's end is shown to nobody).
    if (!updateRunning_) return;
    updateRunning_ = false;
    bool const waiting = updateProgress_ && updateProgress_->isVisible();
    if (!waiting) return;
    updateProgress_->close();
    alert_(Localized::string(QStringLiteral("UPDATE_RESULT_TITLE")), Localized::string(messageKey));
    updateProgress_->finish();
}

// ---- Bridge delegate ----

void AppDelegate::tamselApplicationLayerInitSuccess(EngineBridge&) {
    post(Events::kInitSuccess);
    refreshNetworkState();
}

void AppDelegate::tamselApplicationLayerInitFailure(EngineBridge&) {
    post(Events::kInitFailure);
    refreshNetworkState();
}

void AppDelegate::tamselApplicationLayerNetworkStatus(EngineBridge&, int status, int networkTypes, bool) {
    machine_.postEvent(NetworkStatusEvent(status, networkTypes));
}

void AppDelegate::tamselApplicationLayerConnectingNetwork(EngineBridge& bridge, int index, int total) {
    post(Events::kNsConnecting, QVariantMap{{QStringLiteral("index"), index},
                                            {QStringLiteral("total"), total},
                                            {QStringLiteral("ssid"), bridge.supportInfo().ssid}});
}

void AppDelegate::tamselApplicationLayerConnectTamselSuccess(EngineBridge&) {
    settings_.setCaptchaAnswered(false);
    post(Events::kLoginTamselSuccess);
}

void AppDelegate::tamselApplicationLayerConnectTamselFailure(EngineBridge&, int talError) {
    settings_.setCaptchaAnswered(false);
    if (talError == kTalErrorRefresh) {
        refreshNetworkAndViewState();
    } else {
        postFailure(Events::kLoginTamselFailure);
    }
}

void AppDelegate::tamselApplicationLayerConnectTamselProbeFailure(EngineBridge&) { post(Events::kTamselProbeFailure); }
void AppDelegate::tamselApplicationLayerConnectFreeSuccess(EngineBridge&) { post(Events::kFreeConnectSuccess); }
void AppDelegate::tamselApplicationLayerConnectFreeFailure(EngineBridge&, int) { postFailure(Events::kFreeConnectFailure); }
void AppDelegate::tamselApplicationLayerConnectFreeClickThroughUserInputRequired(EngineBridge&) {
    post(Events::kFreeClickThruInputRequired);
}
void AppDelegate::tamselApplicationLayerLoginTamselSuccess(EngineBridge&) { post(Events::kLoginTamselSuccess); }

void AppDelegate::tamselApplicationLayerLoginTamselFailure(EngineBridge&, int talError) {
    if (talError == kTalErrorRefresh) {
        refreshNetworkAndViewState();
    } else {
        postFailure(Events::kLoginTamselFailure);
    }
}

void AppDelegate::tamselApplicationLayerDisconnectComplete(EngineBridge&) {
    post(Events::kDisconnectComplete);
    refreshNetworkState();
}

// Nothing changed on the network: the screens and both Log out items follow the engine's status
// again (an online status keeps Log out on offer), and the user is told why it failed and what
// to do. Which of the script's own failures it was turns on whether the engine kept a logout
// address, asked here on the engine's thread, never on the GUI thread.
void AppDelegate::tamselApplicationLayerDisconnectFailure(EngineBridge& bridge, int talError) {
    SKYLET_LOG(QStringLiteral("Log out failed: %1").arg(talError));
    refreshNetworkState();
    bool const addressKnown = LogOutCauseTurnsOnTheAddress(talError) && bridge.logoutAddressKnown();
    QString const title = Localized::string(QStringLiteral("LOGOUT_FAILED_TITLE"));
    QString const message = LogOutFailureText(talError, addressKnown);
    afterDelivery([this, title, message] { alert_(title, message); });
}

void AppDelegate::tamselApplicationLayerAutoConnectStart(EngineBridge&) { post(Events::kNullEvent); }
void AppDelegate::tamselApplicationLayerAutoConnectSuccess(EngineBridge&) { post(Events::kNullEvent); }
void AppDelegate::tamselApplicationLayerAutoConnectFailure(EngineBridge&) { post(Events::kNullEvent); }

void AppDelegate::tamselApplicationLayerShowBms(EngineBridge&, QVariantMap const& userInfo) {
    post(Events::kBmsMessaging, userInfo);
}

void AppDelegate::tamselApplicationLayerCaptcha(EngineBridge&, QUrl const& imageUrl, QUrl const& imageRefreshUrl,
                                                QUrl const& audioUrl, QUrl const& audioRefreshUrl,
                                                QUrl const& textUrl, QUrl const& textRefreshUrl) {
    post(Events::kCaptchaPrompt, QVariantMap{{QStringLiteral("imageUrl"), imageUrl.toString()},
                                             {QStringLiteral("imageRefreshUrl"), imageRefreshUrl.toString()},
                                             {QStringLiteral("audioUrl"), audioUrl.toString()},
                                             {QStringLiteral("audioRefreshUrl"), audioRefreshUrl.toString()},
                                             {QStringLiteral("textUrl"), textUrl.toString()},
                                             {QStringLiteral("textRefreshUrl"), textRefreshUrl.toString()}});
}

QString AppDelegate::tamselApplicationLayerOnAsk(EngineBridge&, QString const& prompt, int buttonCode,
                                                 int messageType, int timeoutSeconds) {
    // A script that names no time-out gets the prompt's own (30 s), not one that ends at once.
    double const timeout = timeoutSeconds > 0 ? double(timeoutSeconds) : kOnAskDefaultTimeoutSeconds;
    QString response;
    onAsk(prompt, buttonCode, messageType, timeout, &response);
    return response;
}

void AppDelegate::tamselApplicationLayerPostBmsUrl(EngineBridge&, QUrl const& url) {
    post(Events::kPostBmsUrl);
    Ui::OpenExternalUrl(url);
}

void AppDelegate::tamselApplicationLayerPostBmsText(EngineBridge&, QString const&, double) {
    post(Events::kPostBmsText);
}

void AppDelegate::tamselApplicationLayerPostAuthUrl(EngineBridge&, QUrl const& url) {
    post(Events::kPostAuthUrl, QVariantMap{{QStringLiteral("url"), url.toString()}});
}

void AppDelegate::tamselApplicationLayerServiceStatusCompleted(EngineBridge&, bool completed, int talError,
                                                               QVariantList const& results) {
    if (completed) {
        SKYLET_LOG(QStringLiteral("Service status received:"));
        for (QVariant const& entry : results) {
            QVariantMap const m = entry.toMap();
            SKYLET_LOG(QStringLiteral("    Service Type:  %1").arg(m.value(QStringLiteral("type")).toInt()));
            SKYLET_LOG(QStringLiteral("    Service State: %1").arg(m.value(QStringLiteral("state")).toInt()));
        }
    } else {
        SKYLET_LOG(QStringLiteral("Service error status received: %1").arg(talError));
    }
    post(Events::kVpnAcctStatusReceived, QVariantMap{{QStringLiteral("statusArray"), results},
                                                     {QStringLiteral("talError"), talError},
                                                     {QStringLiteral("completed"), completed}});
}

void AppDelegate::tamselApplicationLayerUpdateSuccess(EngineBridge& bridge) {
    bridge.registerCaptiveNetworks();
    QPointer<AppDelegate> self(this);
    performBlock([self] {
        if (self) self->alertUpdate(QStringLiteral("UPDATE_RESULT_SUCCESS"));
    });
}

void AppDelegate::tamselApplicationLayerUpdateFailure(EngineBridge&) {
    QPointer<AppDelegate> self(this);
    performBlock([self] {
        if (self) self->alertUpdate(QStringLiteral("UPDATE_RESULT_FAILURE"));
    });
}

}  // namespace SkyletApp
