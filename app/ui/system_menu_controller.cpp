/*
 * Runs the tray icon and its menu. The constructor builds the menu, then subscribes to state
 * machine events, and each handler adjusts the status text, the visible items and the icon to
 * match the reported network state. In the other direction, most menu items post an event to the
 * state machine instead of doing the work themselves. While a connection is being made, a timer
 * alternates the two icons until another network status, a failure or a cancel stops it. An event
 * filter on the menu keeps it in place when its items change while it is open.
 */
#include "ui/system_menu_controller.h"

#include <QCursor>
#include <QEvent>
#include <QScreen>

#include <algorithm>
#include <cstring>
#include <thread>

#include "controller/app_events.h"
#include "controller/app_log.h"
#include "controller/localized.h"
#include "ui/gui_observer.h"
#include "ui/screen_fields.h"
#include "ui/ui_style.h"

namespace SkyletApp::Ui {

SystemMenuController::SystemMenuController(StateMachine& machine, EngineBridge& bridge, Settings& settings,
                                           SystemMenuDebugHooks hooks)
    : machine_(machine), bridge_(bridge), settings_(settings), hooks_(std::move(hooks)) {
    imgOnline_ = QIcon(QStringLiteral(":/images/TrayIcon_Online.png"));
    imgOffline_ = QIcon(QStringLiteral(":/images/TrayIcon_Offline.png"));
    // The menu has to exist before the observers below are registered, since their handlers use
    // the actions created here.
    buildMenu();
    menu_->installEventFilter(this);
    statusItem_ = new QSystemTrayIcon(this);
    // The tray icon does not take ownership of the menu; menu_ keeps it.
    statusItem_->setContextMenu(menu_.get());
    statusItem_->setToolTip(QStringLiteral("Tamsel Skylet"));
    setIcon(Icon::Offline);
    // A left click opens the menu too.
    connect(statusItem_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
    });
    flashTimer_.setSingleShot(false);
    connect(&flashTimer_, &QTimer::timeout, this, [this] {
        SKYLET_LOG(QStringLiteral("Connecting..."));
        // networkConnecting sets flashOn_ to true, so the first tick shows the online icon, the
        // second the offline one, and so on.
        setIcon(flashOn_ ? Icon::Online : Icon::Offline);
        flashOn_ = !flashOn_;
    });

    using namespace Events;
    observe(kNsOnline, [this] {
        // The flash is stopped before the icon is set; a running timer would replace the icon at
        // its next tick.
        stopFlash();
        menuStatus_->setText(Text("SYS_MENU_STATUS_ONLINE"));
        menuConnectNow_->setVisible(false);
        // Logging out applies to the operator's own hotspots, so on any other network the item and
        // its separator are hidden.
        bool const operatorHotspot = bridge_.isAssociatedToTamselHotspot();
        menuLogoff_->setVisible(operatorHotspot);
        menuTurnWifiOn_->setVisible(false);
        separator5_->setVisible(operatorHotspot);
        setIcon(Icon::Online);
        enableSensitiveMenus(true);
    });
    // Builds the handler shared by the two "available" states, which differ only in their status
    // text. The returned lambda holds its own copy of the key pointer, so it outlives this local;
    // the keys must be string literals or live as long.
    auto available = [this](char const* statusKey) {
        return [this, statusKey] {
            stopFlash();
            menuStatus_->setText(Text(statusKey));
            menuConnectNow_->setVisible(true);
            menuLogoff_->setVisible(false);
            menuTurnWifiOn_->setVisible(false);
            separator5_->setVisible(true);
            setIcon(Icon::Offline);
            enableSensitiveMenus(true);
        };
    };
    observe(kNsTamselAvailable, available("SYS_MENU_STATUS_TAMSEL_AVAILABLE"));
    observe(kNsFreeAvailable, available("SYS_MENU_STATUS_FREE_AVAILABLE"));
    observe(kNsWifiOff, [this] {
        stopFlash();
        menuStatus_->setText(Text("SYS_MENU_STATUS_WIFI_OFF"));
        menuConnectNow_->setVisible(false);
        menuLogoff_->setVisible(false);
        menuTurnWifiOn_->setVisible(true);
        separator5_->setVisible(true);
        setIcon(Icon::Offline);
    });
    // Only the text and the icon change; the action items keep the visibility that the previous
    // status gave them.
    observe(kNsUnknown, [this] {
        stopFlash();
        menuStatus_->setText(Text("SYS_MENU_STATUS_UNKNOWN"));
        setIcon(Icon::Offline);
    });
    // A connect that fails or is cancelled ends the flash as well, with the offline icon and the
    // sensitive items back.
    for (char const* e : {kConnectGeneralFailure, kFreeConnectFailure, kNsCancelConnect}) {
        observe(e, [this] {
            stopFlash();
            setIcon(Icon::Offline);
            enableSensitiveMenus(true);
        });
    }
    observe(kNsConnecting, [this] { networkConnecting(); });
    observe(kLoginTamselSuccess, [this] { menuLogoff_->setVisible(true); });
    observe(kDisconnectComplete, [this] { menuLogoff_->setVisible(false); });

    // The hook is optional, and calling an empty std::function would throw, so it is tested along
    // with the setting.
    if (settings_.boolForKey(QStringLiteral("ShowStateMachineWindowOnStartUp")) && hooks_.openStateMachineWindow) {
        hooks_.openStateMachineWindow();
    }
}

SystemMenuController::~SystemMenuController() {
    // The handlers capture this controller, so they are unregistered before its members go. The
    // state machine must therefore outlive the controller.
    for (auto token : tokens_) machine_.removeObserver(token);
    flashTimer_.stop();
}

QAction* SystemMenuController::addItem(QMenu* menu, QString const& title, char const* objectName,
                                       std::function<void()> action) {
    QAction* item = menu->addAction(title);
    item->setObjectName(QString::fromLatin1(objectName));
    // An item without an action stays unconnected, as the status line does. Passing this as the
    // context ends the connection when the controller is destroyed.
    if (action) connect(item, &QAction::triggered, this, [action] { action(); });
    return item;
}

void SystemMenuController::post(char const* event) { machine_.postEvent(QString::fromLatin1(event)); }

void SystemMenuController::buildMenu() {
    using namespace Events;
    menu_ = std::make_unique<QMenu>(QStringLiteral("Skylet"));
    menuStatus_ = addItem(menu_.get(), QStringLiteral("Wifi Status"), "menuStatus", nullptr);
    // The status line is there to be read, not chosen; the handlers in the constructor replace its
    // placeholder text.
    menuStatus_->setEnabled(false);
    menu_->addSeparator();
    menuConnectNow_ = addItem(menu_.get(), Text("SYS_MENU_CONNECT_NOW"), "menuConnectNow",
                              [this] { post(kTamselConnectNow); });
    menuLogoff_ = addItem(menu_.get(), Text("SYS_MENU_LOG_OFF"), "menuLogoff", [this] { post(kLogOut); });
    menuTurnWifiOn_ = addItem(menu_.get(), Text("SYS_MENU_TURN_WIFI_ON"), "menuTurnWifiOn",
                              [this] { post(kTurnWifiOn); });
    separator5_ = menu_->addSeparator();
    // Until the first status the menu cannot know which of these fits: "Get online", "Log out" and
    // "Turn Wi-Fi on" side by side would offer actions that contradict each other while the first
    // check is still running. The first known status shows the one that fits.
    for (QAction* item : {menuConnectNow_, menuLogoff_, menuTurnWifiOn_, separator5_}) item->setVisible(false);
    menuOpenTamsel_ = addItem(menu_.get(), Text("SYS_MENU_OPEN_SKYLET"), "menuOpenTamsel",
                              [this] { post(kShowSkylet); });
    menuSearch_ = addItem(menu_.get(), Text("SYS_MENU_SEARCH"), "menuSearch", [this] { post(kSearch); });
    menu_->addSeparator();
    menuAccount_ = addItem(menu_.get(), Text("SYS_MENU_ACCOUNT"), "menuAccount", [this] {
        if (!menuAccount_->isEnabled()) return;
        // Two events go out in a fixed order: first the one that shows the window, then the one
        // for the screen wanted in it. The contact item does the same.
        post(kShowSkylet);
        post(kAccount);
    });
    menuAbout_ = addItem(menu_.get(), Text("SYS_MENU_ABOUT"), "menuAbout", [this] { post(kAbout); });
    menuContactUs_ = addItem(menu_.get(), Text("SYS_MENU_CONTACT_US"), "menuContactUs", [this] {
        if (!menuContactUs_->isEnabled()) return;
        post(kShowSkylet);
        post(kContactUs);
    });
    // The setting is read while the menu is built, so changing it later neither adds nor removes
    // the submenu in this controller.
    if (settings_.boolForKey(QStringLiteral("ShowDebugMenu"))) {
        menu_->addSeparator();
        buildDebugSubmenu();
    }
    menu_->addSeparator();
    menuQuit_ = addItem(menu_.get(), Text("SYS_MENU_QUIT"), "menuQuit", [this] { post(kAppExit); });
}

void SystemMenuController::buildDebugSubmenu() {
    using namespace Events;
    debugMenu_ = menu_->addMenu(QStringLiteral("Debug"));
    debugMenu_->setObjectName(QStringLiteral("debugMenu"));
    addItem(debugMenu_, QStringLiteral("State Machine"), "onDebugStateMachine", [this] {
        if (hooks_.openStateMachineWindow) {
            hooks_.openStateMachineWindow();
        } else {
            SKYLET_LOG(QStringLiteral("The state-machine window is not in this build"));
        }
    });
    debugMenu_->addSeparator();
    addItem(debugMenu_, QStringLiteral("Debug_ForceShow_MiniGui"), "onForceShowMiniGui",
            [this] { machine_.post(QStringLiteral("Debug_ForceShow_MiniGui")); });
    addItem(debugMenu_, QString::fromLatin1(kNsFreeAvailable), "onTestFreeAvailable", [this] { post(kNsFreeAvailable); });
    addItem(debugMenu_, QString::fromLatin1(kFreeTermsOfService), "onTestFreeTOS",
            [this] { post(kFreeTermsOfService); });
    // These two go straight to the notification center, past the state machine.
    addItem(debugMenu_, QString::fromLatin1(kBmsMessaging), "onTestPost1", [] {
        NotificationCenter::defaultCenter().post(Notification{QString::fromLatin1(kNsFreeAvailable), std::nullopt});
    });
    addItem(debugMenu_, QString::fromLatin1(kFreeLoginOnAsk), "onTestPost2", [] {
        NotificationCenter::defaultCenter().post(Notification{QString::fromLatin1(kFreeLoginOnAsk), std::nullopt});
    });
    addItem(debugMenu_, QStringLiteral("AppEvent_TestCaptcha"), "onTestCaptcha", [this] {
        // The machine is put into Connecting before the prompt is posted, so the test starts from
        // that state whatever the real network is doing. The hook then receives sample pictures 1
        // and 2.
        machine_.setState(AppState::Connecting);
        post(kCaptchaPrompt);
        if (hooks_.testCaptcha) hooks_.testCaptcha(DebugCaptchaSample(1), DebugCaptchaSample(2));
    });
    addItem(debugMenu_, QString::fromLatin1(kNsTamselAvailable), "onTestTamselAvailable",
            [this] { post(kNsTamselAvailable); });
    addItem(debugMenu_, QString::fromLatin1(kNsConnecting), "onTestConnecting", [this] { post(kNsConnecting); });
    addItem(debugMenu_, QString::fromLatin1(kFreeConnectFailure), "onTestConnecting2", [this] { post(kNsConnecting); });
    addItem(debugMenu_, QString::fromLatin1(kFreeLoginOnAsk), "onTestOnAsk", [this] {
        // The hook is copied out and the detached thread captures only that copy. The thread may
        // outlive this controller, so it must not use `this` or hooks_.
        auto ask = hooks_.onAsk;
        if (!ask) return;
        std::thread([ask] {
            std::array<char, 256> const answer =
                CopyOnAskAnswer(ask(QStringLiteral("Enter your code here"), 0, 0, 30));
            SKYLET_LOG(QStringLiteral("Debug on-ask answered %1 bytes").arg(std::strlen(answer.data())));
        }).detach();
    });
    debugMenu_->addSeparator();
    addItem(debugMenu_, QStringLiteral("Test: Offline Pricing Page"), "onTest_OfflinePricing", [this] {
        if (hooks_.offlinePricing) hooks_.offlinePricing();
    });
    addItem(debugMenu_, QStringLiteral("Test: Reset Username/Password"), "onResetCreds", [this] {
        settings_.deleteKeychainKey(QStringLiteral("Username"));
        settings_.deleteKeychainKey(QStringLiteral("Password"));
    });
    addItem(debugMenu_, QStringLiteral("Test: TalServiceStatusRequest"), "onTestTalServiceStatusRequest",
            [this] { bridge_.startServiceStatusRequest(); });
}

QUrl SystemMenuController::DebugCaptchaSample(int n) {
    return QUrl(QStringLiteral("qrc:/images/CaptchaSample%1.png").arg(n));
}

// Turns an answer into a fixed, zero-terminated buffer. At most 255 bytes are copied: an answer of
// 300 bytes is cut to 255 with the terminator at index 255, and an empty one gives a terminator at
// index 0.
std::array<char, 256> SystemMenuController::CopyOnAskAnswer(QString const& answer) {
    std::array<char, 256> buffer{};
    QByteArray const ascii = answer.toLatin1();
    size_t const n = std::min(size_t(ascii.size()), buffer.size() - 1);
    std::memcpy(buffer.data(), ascii.constData(), n);
    buffer[n] = '\0';
    return buffer;
}

// Keeps the token of each subscription so that the destructor can remove it; handlers added past
// this method would not be cleaned up there.
void SystemMenuController::observe(char const* event, std::function<void()> onGui) {
    tokens_.push_back(ObserveOnGui(machine_, event, this, std::move(onGui)));
}

// Records where the menu opened, then corrects the position at each resize while it is visible.
// Resizes before the first showing are ignored, as there is no recorded place yet. The base class
// result is returned, so the menu still handles these events itself.
bool SystemMenuController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == menu_.get()) {
        if (event->type() == QEvent::Show) {
            menuPlace_ = menu_->geometry();
        } else if (event->type() == QEvent::Resize && menu_->isVisible() && menuPlace_.isValid()) {
            placeResizedMenu();
        }
    }
    return QObject::eventFilter(watched, event);
}

// The menu was placed for the size it had when it opened; a change while it is open resizes it
// from its top left corner, which near the screen's right or bottom edge (a tray there) runs it
// past the edge. The edge it opened against stays where it was, and the menu stays on the screen.
void SystemMenuController::placeResizedMenu() {
    QScreen* screen = menu_->screen();
    if (screen == nullptr) return;
    QRect const area = screen->geometry();
    QRect place(menuPlace_.topLeft(), menu_->size());
    // On a screen with x 0 to 1919, a menu opened at 1700 with width 200 has its right edge at
    // 1899. Grown to 260 it keeps that edge and moves left to 1640.
    if (menuPlace_.center().x() > area.center().x()) place.moveRight(menuPlace_.right());
    if (menuPlace_.center().y() > area.center().y()) place.moveBottom(menuPlace_.bottom());
    // QRect's right edge is inclusive, hence the + 1. The outer max is applied last, so a menu
    // wider than the screen starts at the left edge and overflows on the right; the next line
    // treats the top the same way.
    place.moveLeft(std::max(area.left(), std::min(place.left(), area.right() - place.width() + 1)));
    place.moveTop(std::max(area.top(), std::min(place.top(), area.bottom() - place.height() + 1)));
    // The corrected place becomes the reference for the next resize, so several changes during one
    // opening keep the same edge fixed.
    menuPlace_ = place;
    if (menu_->pos() != place.topLeft()) menu_->move(place.topLeft());
}

void SystemMenuController::setIcon(Icon icon) {
    icon_ = icon;
    statusItem_->setIcon(icon == Icon::Online ? imgOnline_ : imgOffline_);
}

// Leaves whichever icon the last tick showed, so callers set the icon they want afterwards.
void SystemMenuController::stopFlash() { flashTimer_.stop(); }

// Starts the flash from the beginning even if one is already running, so a repeated connecting
// event does no harm. The current icon stays until the first tick. The account and contact items
// are disabled until a handler that calls enableSensitiveMenus(true) runs.
void SystemMenuController::networkConnecting() {
    flashTimer_.stop();
    flashOn_ = true;
    flashTimer_.start(Timings().flashMs);
    enableSensitiveMenus(false);
    menuConnectNow_->setVisible(false);
}

// Asks the engine again and updates only the log-off item, leaving the other items and the icon
// alone.
void SystemMenuController::updateConnectionButtons() { menuLogoff_->setVisible(bridge_.isAssociatedToTamselHotspot()); }

// These items are greyed out rather than hidden, so the menu keeps its layout while connecting.
void SystemMenuController::enableSensitiveMenus(bool enabled) {
    menuAccount_->setEnabled(enabled);
    menuContactUs_->setEnabled(enabled);
}

// Chooses the event by the current association: kTamselConnectNow on an operator hotspot,
// kFreeConnectNow otherwise. The menu's own connect item makes no such choice and posts
// kTamselConnectNow each time.
void SystemMenuController::onConnectAction() {
    post(bridge_.isAssociatedToTamselHotspot() ? Events::kTamselConnectNow : Events::kFreeConnectNow);
}

}  // namespace SkyletApp::Ui
