#pragma once
// The screen container: the 17 screens as pages of a stacked widget, switched as the state
// machine's events arrive, and the slide-in application menu at its left edge.
//
// Showing a screen (displayStateView): the screen already shown stays (no hook runs, the menu and
// the previous index are untouched); otherwise the current screen's leaveView runs, its index
// becomes the previous one, the new page is shown and the menu closes.
//
// Threads: construct, destroy and call on the GUI thread. Events arrive on any thread; each
// handler moves its work to the GUI thread, and the operator-message handlers wait there (they
// give up when the application quits), so their poster goes on only once the screen shows.

#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <atomic>
#include <memory>
#include <vector>

#include "controller/engine_bridge.h"
#include "controller/state_machine.h"
#include "ui/screen_table.h"
#include "ui/state_view_controller_base.h"

class QPropertyAnimation;
class QStackedWidget;
class QTimer;

namespace SkyletApp::Ui {

class MenuViewController;
class OnAskHandOver;
class State_FreeLogin_OnAsk_ViewController;

class MainContainerViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTabCount = 17;

    // `screens`: the 17 tabs in index order (tests give their own).
    MainContainerViewController(StateMachine& machine, EngineBridge& bridge,
                                std::vector<ScreenSpec> const& screens = ScreenTable(), QWidget* parent = nullptr);
    ~MainContainerViewController() override;

    QStackedWidget* stateViews() const { return stateViews_; }
    QWidget* mainContainerView() const { return mainContainerView_; }
    MenuViewController* menuViewController() const { return menu_; }
    StateViewControllerBase* getControllerFromIdx(int index) const;
    int currentIndex() const;
    int prevStateView() const { return prevStateView_; }
    bool isMenuVisible() const { return isMenuVisible_; }
    bool isMenuTimerActive() const;

    void displayStateView(int index);
    void appMenuBtnPressed();
    void closeMenu();
    void htmlViewerBack() { displayStateView(prevStateView_); }

    // The engine's on-ask prompt, safe from any thread: a new prompt covers the screens on the GUI
    // thread, and a caller on another thread waits until it ends and gets the typed code (empty
    // after Cancel, the time-out, the window closing or abandonOnAskPrompts). Called on the GUI
    // thread it shows the prompt and returns at once with an empty response. Returns 0.
    int freeLoginOnAskWithPrompt(QString const& prompt, int buttonCode, double timeoutSeconds, QString* response);
    // Ends every prompt with an empty answer, now and for asks still to come (quitting).
    void abandonOnAskPrompts();
    // Stops what the screens read from the engine on threads of their own (the connecting screen's
    // network-name watch), so that none reads it once it stops. GUI thread.
    void stopEngineReaders();
    // The prompts now showing (GUI thread).
    std::vector<State_FreeLogin_OnAsk_ViewController*> onAskPrompts() const;

    // The menu's six actions: each posts its event and closes the menu.
    void pressMenuWifi();
    void pressMenuSettings();
    void pressMenuFAQ();
    void pressMenuSearch();
    void pressMenuSecureMe();
    void pressMenuLogout();

private:
    // What a screen is given before it shows.
    enum class Hook { None, Refresh, RefreshCode, RefreshInfo, UpdateLayout, CaptchaInfo };
    struct Route {
        char const* event;
        int tab;
        Hook hook;
        int code;      // for RefreshCode
        bool waiting;  // the poster waits until the screen shows
    };
    static std::vector<Route> const& Routes();

    void initStateViews(std::vector<ScreenSpec> const& screens);
    void initEventHandlers();
    void route(Route const& r, Notification const& n);
    void displayBmsUrlView(Notification const& n);
    void selectSecureMe();
    void moveMenu(bool open);
    void showOnAskPrompt(QString const& prompt, int buttonCode, double timeoutSeconds,
                         std::shared_ptr<OnAskHandOver> const& handOver);
    void postEvent(char const* event);

    StateMachine& machine_;
    EngineBridge& bridge_;
    std::vector<NotificationCenter::Token> tokens_;
    std::vector<std::unique_ptr<StateViewControllerBase>> controllers_;  // by tab index
    QWidget* mainContainerView_ = nullptr;
    MenuViewController* menu_ = nullptr;
    QStackedWidget* stateViews_ = nullptr;
    QTimer* menuTimer_ = nullptr;
    QPropertyAnimation* slide_ = nullptr;
    int prevStateView_ = 0;
    bool isMenuVisible_ = false;
    std::vector<std::unique_ptr<State_FreeLogin_OnAsk_ViewController>> prompts_;  // showing
    std::atomic<bool> abandonAsks_{false};
};

}  // namespace SkyletApp::Ui
