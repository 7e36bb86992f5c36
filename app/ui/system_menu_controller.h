#pragma once
// The tray icon and its menu: the network status, connect, log off, turn Wi-Fi on, open the
// window, search, account, about, contact and quit, plus a debug submenu when "ShowDebugMenu" is
// set. While a connection is being made the icon flashes; every status that sets a fixed icon
// (online, available, Wi-Fi off, unknown, a failed or cancelled connect) stops the flash. A status
// that changes the open menu's size (a longer line, an item shown) keeps the menu whole on the
// screen, beside the icon it opened at.
//
// Threads: construct and use on the GUI thread. Events arrive on any thread; every menu, icon and
// timer change runs on the GUI thread (the flash timer lives there, so it ticks whichever thread
// posted the connecting event).

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QRect>
#include <QSystemTrayIcon>
#include <QTimer>

#include <QUrl>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "controller/engine_bridge.h"
#include "controller/settings.h"
#include "controller/state_machine.h"

namespace SkyletApp::Ui {

// What the debug submenu asks of the application; unset hooks are logged and skipped.
struct SystemMenuDebugHooks {
    std::function<void()> openStateMachineWindow;
    std::function<void(QUrl const& image1, QUrl const& image2)> testCaptcha;
    // Asks the on-ask prompt on the calling (background) thread; returns the answer.
    std::function<QString(QString const& prompt, int buttonCode, int messageType, double timeout)> onAsk;
    std::function<void()> offlinePricing;
    std::function<void()> serviceStatusRequest;
};

class SystemMenuController : public QObject {
    Q_OBJECT
public:
    enum class Icon { Offline, Online };

    SystemMenuController(StateMachine& machine, EngineBridge& bridge, Settings& settings,
                         SystemMenuDebugHooks hooks = {});
    ~SystemMenuController() override;

    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* statusItem() const { return statusItem_; }
    QAction* menuStatus() const { return menuStatus_; }
    QAction* menuConnectNow() const { return menuConnectNow_; }
    QAction* menuLogoff() const { return menuLogoff_; }
    QAction* menuTurnWifiOn() const { return menuTurnWifiOn_; }
    QAction* separator5() const { return separator5_; }
    QAction* menuOpenTamsel() const { return menuOpenTamsel_; }
    QAction* menuSearch() const { return menuSearch_; }
    QAction* menuAccount() const { return menuAccount_; }
    QAction* menuAbout() const { return menuAbout_; }
    QAction* menuContactUs() const { return menuContactUs_; }
    QAction* menuQuit() const { return menuQuit_; }
    QMenu* debugMenu() const { return debugMenu_; }

    Icon currentIcon() const { return icon_; }
    bool isFlashing() const { return flashTimer_.isActive(); }

    // Shows Log Off only on an operator hotspot.
    void updateConnectionButtons();
    void enableSensitiveMenus(bool enabled);
    // Posts the operator connect on an operator hotspot, else the free one.
    void onConnectAction();

    // The sample captcha pictures of the debug submenu (in the application's resources).
    static QUrl DebugCaptchaSample(int n);
    // The debug on-ask answer as the engine's buffers hold it: at most 255 bytes and the NUL.
    static std::array<char, 256> CopyOnAskAnswer(QString const& answer);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenu();
    void placeResizedMenu();
    void buildDebugSubmenu();
    QAction* addItem(QMenu* menu, QString const& title, char const* objectName, std::function<void()> action);
    void observe(char const* event, std::function<void()> onGui);
    void post(char const* event);
    void setIcon(Icon icon);
    void stopFlash();
    void networkConnecting();

    StateMachine& machine_;
    EngineBridge& bridge_;
    Settings& settings_;
    SystemMenuDebugHooks hooks_;
    std::vector<NotificationCenter::Token> tokens_;
    std::unique_ptr<QMenu> menu_;
    QRect menuPlace_;  // where the open menu lies, as opened or last placed
    QSystemTrayIcon* statusItem_ = nullptr;
    QIcon imgOnline_;
    QIcon imgOffline_;
    Icon icon_ = Icon::Offline;
    QTimer flashTimer_;
    bool flashOn_ = true;
    QAction* menuStatus_ = nullptr;
    QAction* menuConnectNow_ = nullptr;
    QAction* menuLogoff_ = nullptr;
    QAction* menuTurnWifiOn_ = nullptr;
    QAction* separator5_ = nullptr;
    QAction* menuOpenTamsel_ = nullptr;
    QAction* menuSearch_ = nullptr;
    QAction* menuAccount_ = nullptr;
    QAction* menuAbout_ = nullptr;
    QAction* menuContactUs_ = nullptr;
    QAction* menuQuit_ = nullptr;
    QMenu* debugMenu_ = nullptr;
};

}  // namespace SkyletApp::Ui
