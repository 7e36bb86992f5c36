// The application delegate: start-up order, engine results into events, user events into bridge
// requests, the main window's rules, the wake signal from a mock logind on a private bus, the
// update hooks, and quitting while an engine thread is in the middle of a connect.
// Work crosses threads through Qt's event queue, so this program is not in the thread-sanitizer
// run (Qt is not instrumented); it runs under ASan and UBSan like every test.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "controller/app_events.h"
#include "controller/gui_dispatch.h"
#include "controller/localized.h"
#include "mock_logind.h"
#include "shell/app_delegate.h"
#include "ui/state_settings_view_controller.h"
#include "shell/single_instance.h"
#include "ui/credentials_dialog.h"
#include "ui/main_container_view_controller.h"
#include "ui/menu_view_controller.h"
#include "ui/tamsel_button.h"
#include "ui/on_ask_prompt.h"
#include "ui/state_available_view_controller.h"
#include "ui/skylet_window.h"
#include "ui/system_menu_controller.h"
#include "ui_fixture.h"

using namespace SkyletApp;
using namespace SkyletAppTest;

namespace {

class AppDelegateTest : public UiTest {
protected:
    // One mock logind for the whole program, ended with the application: Qt keeps its system-bus
    // connection for the life of the process, so a bus started for a later run of the suite
    // (--gtest_repeat) would never be reached.
    static void SetUpTestSuite() {
        if (logind != nullptr) return;
        logind = new MockLogind();
        logindUp = logind->start(QString::fromLocal8Bit(qgetenv("SKYLET_TEST_ROOT")));
        qAddPostRoutine([] {
            delete logind;
            logind = nullptr;
        });
    }

    AppDelegateTest() {
        resetGuiDispatch();
        engine.setDelegate = [this](EngineBridgeDelegate* d) {
            journal << (d ? QStringLiteral("setDelegate") : QStringLiteral("clearDelegate"));
        };
        // Like the real bridge: the start result arrives before startInit returns.
        engine.startInit = [this] {
            journal << QStringLiteral("startInit");
            if (initFails) {
                delegate->tamselApplicationLayerInitFailure(bridge);
            } else {
                delegate->tamselApplicationLayerInitSuccess(bridge);
            }
            return 0;
        };
        engine.stop = [this] { journal << QStringLiteral("stop"); };
    }
    ~AppDelegateTest() override {
        delegate.reset();
        resetGuiDispatch();
    }

    void Start(QStringList const& args = {}) {
        delegate = std::make_unique<AppDelegate>(machine, bridge, engine, settings, hooks);
        delegate->setTrayAvailable(trayAvailable);
        delegate->setTerminate([this] { ++terminations; });
        delegate->setAlertPresenter([this](QString const& title, QString const& message) {
            alerts << title + QStringLiteral(": ") + message;
        });
        delegate->start(args);
    }
    int Tab() { return delegate->mainContainerViewController()->currentIndex(); }

    static inline MockLogind* logind = nullptr;
    static inline bool logindUp = false;
    EngineControl engine;
    RecordingUpdateHooks hooks;
    std::unique_ptr<AppDelegate> delegate;
    QStringList journal;
    QStringList alerts;
    int terminations = 0;
    bool initFails = false;
    bool trayAvailable = true;
};

}  // namespace

TEST_F(AppDelegateTest, StartUpEndsInTheEngineNetworkState) {
    bridge.Set([](RecordingBridge& b) { b.status = NetworkStatus::TamselAvailable; });
    settings.setCaptchaAnswered(true);
    Start();
    EXPECT_EQ(AppDelegate::shared(), delegate.get());
    EXPECT_EQ(journal, (QStringList{QStringLiteral("setDelegate"), QStringLiteral("startInit")}));
    EXPECT_EQ(machine.state(), AppState::TamselWifiAvailable);
    EXPECT_EQ(Tab(), 1);
    EXPECT_TRUE(bridge.Calls().contains(QStringLiteral("registerCaptiveNetworks")));
    EXPECT_FALSE(settings.isCaptchaAnswered());
    EXPECT_EQ(hooks.updaters, 1);
    EXPECT_EQ(hooks.installs, 0);
    EXPECT_TRUE(delegate->window()->isVisible());
    // Quitting stops the engine first and lets no callback reach the delegate afterwards.
    delegate->shutdown();
    EXPECT_EQ(journal.mid(2), (QStringList{QStringLiteral("stop"), QStringLiteral("clearDelegate")}));
}

TEST_F(AppDelegateTest, EngineStartFailureEndsInStartupFailed) {
    initFails = true;
    Start();
    EXPECT_EQ(machine.state(), AppState::StartupFailed);
}

TEST_F(AppDelegateTest, InstallFlagRunsTheInstallHookAndTheStartGoesOn) {
    Start({QStringLiteral("tamsel-skylet"), QStringLiteral("-install")});
    EXPECT_EQ(hooks.installs, 1);
    EXPECT_TRUE(journal.contains(QStringLiteral("startInit")));
}

TEST_F(AppDelegateTest, NetworkStatusCallbacksMapToEvents) {
    struct Case {
        int status, types;
        char const* event;
    };
    using namespace Events;
    for (Case const& c : std::vector<Case>{{1, 0, kNsOnline}, {2, 16, kNsOnline}, {3, 1, kNsTamselAvailable},
                                           {4, 2, kNsTamselAvailable}, {3, 4, kNsFreeAvailable}, {4, 8, kNsFreeAvailable},
                                           {3, 16, kNsNoWifiAvailable}, {4, 0, kNsNoWifiAvailable},
                                           {5, 1, kNsWifiOff}, {0, 1, kNsUnknown}, {9, 1, kNsUnknown}}) {
        EXPECT_EQ(NetworkStatusEvent(c.status, c.types), QString::fromLatin1(c.event)) << c.status << " " << c.types;
    }
    EXPECT_EQ(RefreshEvent(NetworkStatus::Offline), QString::fromLatin1(kNsNoWifiAvailable));
    EXPECT_EQ(RefreshEvent(NetworkStatus::TamselOnline), QString::fromLatin1(kNsOnline));
}

TEST_F(AppDelegateTest, ConnectFailureCodeSixRefreshesInsteadOfFailing) {
    bridge.Set([](RecordingBridge& b) { b.status = NetworkStatus::TamselAvailable; });
    Start();
    NotificationLog log(machine, {Events::kLoginTamselFailure, Events::kNsTamselAvailable, Events::kStateDidChange});
    machine.setState(AppState::Connecting);
    delegate->tamselApplicationLayerConnectTamselFailure(bridge, 6);
    EXPECT_EQ(log.count(QStringLiteral("TalEvent_LoginTamselFailure")), 0);
    EXPECT_EQ(machine.state(), AppState::TamselWifiAvailable);
    delegate->tamselApplicationLayerLoginTamselFailure(bridge, 6);
    EXPECT_EQ(log.count(QStringLiteral("TalEvent_LoginTamselFailure")), 0);
    machine.setState(AppState::Connecting);
    delegate->tamselApplicationLayerConnectTamselFailure(bridge, 3);
    EXPECT_EQ(machine.state(), AppState::ConnectFailure);
}

// The engine reports a status only when it changes: a failure that arrives while it is online
// already (the portal let the user in past the script's limit) leaves for the online screen at
// once, after the failure screen; offline, the failure screen stays.
TEST_F(AppDelegateTest, AFailureWhileTheEngineIsOnlineEndsOnTheOnlineScreen) {
    struct Case {
        char const* what;
        std::function<void(AppDelegate&, RecordingBridge&)> fail;
    };
    std::vector<Case> const cases = {
        {"operator connect", [](AppDelegate& d, RecordingBridge& b) { d.tamselApplicationLayerConnectTamselFailure(b, 10); }},
        {"operator login", [](AppDelegate& d, RecordingBridge& b) { d.tamselApplicationLayerLoginTamselFailure(b, 9); }},
        {"free connect", [](AppDelegate& d, RecordingBridge& b) { d.tamselApplicationLayerConnectFreeFailure(b, 10); }},
    };
    Start();
    QString const failed = QString::fromLatin1(Events::kConnectGeneralFailure);
    NotificationLog log(machine, {Events::kConnectGeneralFailure});
    for (Case const& c : cases) {
        for (NetworkStatus const status : {NetworkStatus::TamselOnline, NetworkStatus::Online, NetworkStatus::TamselAvailable}) {
            SCOPED_TRACE(std::string(c.what) + ", status " + std::to_string(int(status)));
            bridge.Set([status](RecordingBridge& b) { b.status = status; });
            machine.setState(AppState::Connecting);
            int const failures = log.count(failed);
            c.fail(*delegate, bridge);
            EXPECT_EQ(log.count(failed), failures + 1);  // the failure was shown
            bool const online = status != NetworkStatus::TamselAvailable;
            EXPECT_EQ(machine.state(), online ? AppState::Connected : AppState::ConnectFailure);
        }
    }
}

TEST_F(AppDelegateTest, OneLogOutGivesOneLoggingOffAndOneDisconnect) {
    Start();
    machine.setState(AppState::Initialized);
    NotificationLog log(machine, {Events::kNsLoggingOff});
    bridge.ClearCalls();
    machine.postEvent(QString::fromLatin1(Events::kLogOut));
    EXPECT_EQ(log.count(QString::fromLatin1(Events::kNsLoggingOff)), 1);
    EXPECT_EQ(bridge.Calls().count(QStringLiteral("startDisconnect")), 1);
}

TEST_F(AppDelegateTest, UserEventsBecomeBridgeRequests) {
    Start();
    machine.setState(AppState::Initialized);
    bridge.ClearCalls();
    auto post = [&](char const* e, QVariantMap const& info = {}) {
        if (info.isEmpty()) {
            machine.postEvent(QString::fromLatin1(e));
        } else {
            machine.post(QString::fromLatin1(e), info);
        }
    };
    post(Events::kTurnWifiOn);
    post(Events::kNsCancelConnect);
    post(Events::kCaptchaResponse, {{QStringLiteral("response"), QStringLiteral("abc")}, {QStringLiteral("type"), 2}});
    post(Events::kBmsContinue, {{QStringLiteral("bmsCookie"), 7}, {QStringLiteral("url"), QStringLiteral("u")},
                                {QStringLiteral("postData"), QStringLiteral("p")}});
    post(Events::kBmsActionLogin, {{QStringLiteral("bmsCookie"), 9}});
    machine.setState(AppState::TamselWifiAvailable);
    post(Events::kTamselConnectNow);
    EXPECT_EQ(bridge.Calls(), (QStringList{QStringLiteral("startTurnOnWifi"), QStringLiteral("cancelConnect"),
                                           QStringLiteral("captchaResponse abc 2"), QStringLiteral("bmsContinueWithCookie 7 u p"),
                                           QStringLiteral("startLoginTamselWithBmsCookie 9"),
                                           QStringLiteral("startConnectTamsel")}));
}

TEST_F(AppDelegateTest, MainWindowFrameAndLaunchRules) {
    // One zero value: the stored frame is ignored.
    settings.setRect(QRectF(0, 140, 392, 566), QStringLiteral("MainWindowRect"));
    settings.setBool(false, QStringLiteral("ShowMainGuiAtLaunch"));
    Start();
    EXPECT_NE(delegate->window()->pos(), QPoint(0, 140));
    EXPECT_FALSE(delegate->window()->isVisible());
    // Showing it turns the setting on again.
    machine.post(QString::fromLatin1(Events::kShowSkylet));
    EXPECT_TRUE(delegate->window()->isVisible());
    EXPECT_TRUE(settings.boolForKey(QStringLiteral("ShowMainGuiAtLaunch")));
    // A close by the user keeps it hidden next time; a close while quitting does not.
    delegate->window()->close();
    EXPECT_FALSE(settings.boolForKey(QStringLiteral("ShowMainGuiAtLaunch")));
    EXPECT_EQ(terminations, 0);  // the tray still reaches the application
    settings.setBool(true, QStringLiteral("ShowMainGuiAtLaunch"));
    delegate->window()->show();
    delegate->window()->setExitingApp(true);
    delegate->window()->close();
    EXPECT_TRUE(settings.boolForKey(QStringLiteral("ShowMainGuiAtLaunch")));
}

TEST_F(AppDelegateTest, StoredFrameIsUsedWhenWhole) {
    settings.setRect(QRectF(30, 40, 392, 566), QStringLiteral("MainWindowRect"));
    Start();
    EXPECT_EQ(delegate->window()->pos(), QPoint(30, 40));
}

TEST_F(AppDelegateTest, WithoutATrayTheWindowAlwaysShowsAndClosingItQuits) {
    trayAvailable = false;
    settings.setBool(false, QStringLiteral("ShowMainGuiAtLaunch"));
    Start();
    EXPECT_TRUE(delegate->window()->isVisible());
    EXPECT_FALSE(delegate->systemMenuController()->statusItem()->isVisible());
    delegate->window()->close();
    EXPECT_EQ(terminations, 1);
}

TEST_F(AppDelegateTest, QuitAndDisagreeTerminate) {
    Start();
    machine.setState(AppState::Eula);
    machine.postEvent(QString::fromLatin1(Events::kEulaDisagree));
    machine.postEvent(QString::fromLatin1(Events::kAppExit));
    EXPECT_EQ(terminations, 2);
    EXPECT_TRUE(delegate->window()->exitingApp());
}

TEST_F(AppDelegateTest, WakeFromTheMockLogindRefreshesTheView) {
    ASSERT_TRUE(logindUp) << logind->error().toStdString();
    bridge.Set([](RecordingBridge& b) { b.status = NetworkStatus::WifiOff; });
    Start();
    ASSERT_EQ(Tab(), 4);
    NotificationLog log(machine, {Events::kRefreshNetworkViewState});
    bridge.Set([](RecordingBridge& b) { b.status = NetworkStatus::TamselAvailable; });
    ASSERT_TRUE(logind->emitPrepareForSleep(true));
    QTest::qWait(100);
    EXPECT_EQ(log.count(QString::fromLatin1(Events::kRefreshNetworkViewState)), 0);  // going to sleep: nothing
    ASSERT_TRUE(logind->emitPrepareForSleep(false));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Tab() == 1; }, 5000));
    EXPECT_EQ(log.count(QString::fromLatin1(Events::kRefreshNetworkViewState)), 1);
}

// The update runs under its progress window; the first result closes it and is shown, a later one
// is dropped.
TEST_F(AppDelegateTest, DirectoryUpdateReportsItsResultOnce) {
    Start();
    machine.setState(AppState::Initialized);
    bool sawWindow = false;
    EngineBridgeUpdateDelegate* target = nullptr;
    QTimer::singleShot(50, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        sawWindow = modal != nullptr &&
                    modal->windowTitle() == Localized::string(QStringLiteral("UPDATE_PROGRESS_TITLE"));
        EXPECT_TRUE(delegate->isUpdateRunning());
        bridge.Set([&](RecordingBridge& b) { target = b.updateDelegate; });
        EXPECT_EQ(target, delegate.get());
        if (target == nullptr) {
            if (modal) modal->close();
            return;
        }
        bridge.ClearCalls();
        std::thread updater([&] {
            target->tamselApplicationLayerUpdateSuccess(bridge);
            target->tamselApplicationLayerUpdateFailure(bridge);  // nobody waits any more: dropped
        });
        updater.join();
    });
    // The progress window runs after the event's delivery, until the result alert ends it.
    machine.postEvent(QString::fromLatin1(Events::kUpdateConfigurationFile));
    EXPECT_TRUE(QTest::qWaitFor([&] { return sawWindow && !delegate->isUpdateRunning(); }, 5000));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    QTest::qWait(50);
    EXPECT_EQ(alerts, QStringList{Localized::string(QStringLiteral("UPDATE_RESULT_TITLE")) + QStringLiteral(": ") +
                                  Localized::string(QStringLiteral("UPDATE_RESULT_SUCCESS"))});
    EXPECT_EQ(bridge.Calls(), QStringList{QStringLiteral("registerCaptiveNetworks")});
}

// Cancel closes the progress window at once and cancels the update; the result that comes later
// shows nothing.
TEST_F(AppDelegateTest, CancelledDirectoryUpdateShowsNoResult) {
    Start();
    machine.setState(AppState::Initialized);
    bool pressed = false;
    QTimer::singleShot(50, [&] {
        pressed = true;
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        auto* cancel = modal->findChild<QAbstractButton*>(QStringLiteral("cancel"));
        EXPECT_NE(cancel, nullptr);
        if (cancel) cancel->click();
        else modal->close();
    });
    machine.postEvent(QString::fromLatin1(Events::kUpdateConfigurationFile));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pressed && QApplication::activeModalWidget() == nullptr; }, 5000));
    EXPECT_TRUE(bridge.Calls().contains(QStringLiteral("cancelUpdate"))) << bridge.Calls().join(',').toStdString();
    EXPECT_TRUE(delegate->isUpdateRunning());
    EngineBridgeUpdateDelegate* target = nullptr;
    bridge.Set([&](RecordingBridge& b) { target = b.updateDelegate; });
    ASSERT_NE(target, nullptr);
    target->tamselApplicationLayerUpdateFailure(bridge);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !delegate->isUpdateRunning(); }, 5000));
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(AppDelegateTest, AboutRunsModallyUntilClosed) {
    Start();
    machine.setState(AppState::Initialized);
    bool sawModal = false;
    QTimer::singleShot(50, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        sawModal = modal != nullptr && modal->objectName() == QStringLiteral("AboutBoxWindowController");
        if (modal) modal->close();
    });
    machine.postEvent(QString::fromLatin1(Events::kAbout));
    EXPECT_TRUE(QTest::qWaitFor([&] { return sawModal; }, 5000));
}

// The About box and the update's progress window run their loops after the state machine has
// delivered the event that opened them: a Quit from the tray while one is open ends the
// application at once, not when the window closes.
TEST_F(AppDelegateTest, AQuitWhileAWindowOpenedByAnEventIsUpIsDeliveredAtOnce) {
    Start();
    for (char const* event : {Events::kAbout, Events::kUpdateConfigurationFile}) {
        SCOPED_TRACE(event);
        machine.setState(AppState::Initialized);
        int const before = terminations;
        bool open = false;
        int quitsWhileOpen = -1;
        QTimer::singleShot(50, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            open = modal != nullptr;
            machine.postEvent(QString::fromLatin1(Events::kAppExit));
            quitsWhileOpen = terminations - before;
            if (modal) modal->close();
        });
        machine.postEvent(QString::fromLatin1(event));
        EXPECT_TRUE(QTest::qWaitFor([&] { return open && QApplication::activeModalWidget() == nullptr; }, 5000));
        EXPECT_EQ(quitsWhileOpen, 1);
    }
}

// The update's progress window belongs to the main window: while it is up, a click on the main
// window reaches nothing there.
TEST_F(AppDelegateTest, TheProgressWindowBlocksTheMainWindow) {
    Start();
    machine.setState(AppState::Initialized);
    QWidget* main = delegate->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main, 5000));
    auto* probe = new QPushButton(main);
    probe->setGeometry(0, 0, 60, 30);
    probe->show();
    probe->raise();
    int clicks = 0;
    QObject::connect(probe, &QPushButton::clicked, [&] { ++clicks; });
    auto click = [&] { QTest::mouseClick(main->windowHandle(), Qt::LeftButton, {}, probe->mapTo(main, QPoint(30, 15))); };
    click();
    ASSERT_EQ(clicks, 1) << "a click on the main window does not reach it";
    bool open = false;
    int clicksWhileOpen = -1;
    QTimer::singleShot(50, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        open = modal != nullptr && modal->windowTitle() == Localized::string(QStringLiteral("UPDATE_PROGRESS_TITLE"));
        click();
        clicksWhileOpen = clicks;
        if (modal) modal->close();
    });
    machine.postEvent(QString::fromLatin1(Events::kUpdateConfigurationFile));
    EXPECT_TRUE(QTest::qWaitFor([&] { return open && QApplication::activeModalWidget() == nullptr; }, 5000));
    EXPECT_EQ(clicksWhileOpen, 1);
}

TEST_F(AppDelegateTest, OutsideAddressesOpenOnlyWhenHttp) {
    UrlRecorder browser;
    Start();
    machine.setState(AppState::Initialized);
    machine.postEvent(QString::fromLatin1(Events::kSearch));
    delegate->tamselApplicationLayerPostBmsUrl(bridge, QUrl(QStringLiteral("javascript:alert(1)")));
    delegate->tamselApplicationLayerPostBmsUrl(bridge, QUrl(QStringLiteral("file:///etc/passwd")));
    delegate->tamselApplicationLayerPostBmsUrl(bridge, QUrl(QStringLiteral("https://welcome.example/hi")));
    UiTest::Pump();
    EXPECT_EQ(browser.opened(), (QStringList{QStringLiteral("http://www.tamsel.example/wireless-internet-hotspots/"),
                                             QStringLiteral("https://welcome.example/hi")}));
}

TEST_F(AppDelegateTest, QuitInTheMiddleOfAConnectLeavesNoEngineThreadBehind) {
    std::atomic<bool> stopEngine{false};
    std::thread engineThread;
    engine.stop = [&] {
        // What the real bridge does: free the GUI waiters, then join the engine's threads.
        stopEngine = true;
        releaseGuiWaiters();
        if (engineThread.joinable()) engineThread.join();
    };
    Start();
    machine.setState(AppState::TamselWifiAvailable);
    machine.postEvent(QString::fromLatin1(Events::kTamselConnectNow));
    std::atomic<int> rounds{0};
    engineThread = std::thread([&] {
        while (!stopEngine.load()) {
            delegate->tamselApplicationLayerConnectingNetwork(bridge, 1, 2);
            // Waits for the GUI thread to show the message screen (released at quit).
            delegate->tamselApplicationLayerShowBms(bridge, {{QStringLiteral("title"), QStringLiteral("t")}});
            ++rounds;
        }
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return rounds.load() > 3; }, 5000));
    delegate->shutdown();
    EXPECT_FALSE(engineThread.joinable());
    delegate.reset();  // the windows go; no engine callback is left to reach them
    UiTest::Pump();
}

TEST_F(AppDelegateTest, ASecondStartAsksTheFirstToShowItself) {
    QString const folder = QString::fromLocal8Bit(qgetenv("SKYLET_TEST_ROOT")) + QStringLiteral("/instance");
    QDir().mkpath(folder);
    int shows = 0;
    SingleInstance first(folder);
    ASSERT_EQ(first.acquire(0, [&] { ++shows; }), SingleInstance::Outcome::First);
    SingleInstance second(folder);
    EXPECT_EQ(second.acquire(0, [] {}), SingleInstance::Outcome::OtherAsked);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows == 1; }, 5000));
    // An installing start waits for the lock, for a bounded time, before it asks.
    QElapsedTimer waited;
    waited.start();
    SingleInstance installing(folder);
    EXPECT_EQ(installing.acquire(300, [] {}), SingleInstance::Outcome::OtherAsked);
    EXPECT_GE(waited.elapsed(), 250);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows == 2; }, 5000));
}

// No tab is pending, and the settings screen's update button reaches the update hooks.
TEST_F(AppDelegateTest, ScreensAreBuiltAndTheUpdateButtonRunsTheManualUpdate) {
    Start();
    Ui::MainContainerViewController* container = delegate->mainContainerViewController();
    for (int tab = 0; tab < Ui::MainContainerViewController::kTabCount; ++tab) {
        EXPECT_FALSE(container->getControllerFromIdx(tab)->isPending()) << tab;
    }
    auto* settingsScreen = qobject_cast<Ui::State_Settings_ViewController*>(container->getControllerFromIdx(9));
    ASSERT_NE(settingsScreen, nullptr);
    settingsScreen->updateSoftwareBtn()->click();
    EXPECT_EQ(hooks.manualUpdates, 1);
}

// The operator screen's connect button without stored credentials runs the real dialog; every
// answer but Cancel goes on to connect.
TEST_F(AppDelegateTest, MissingCredentialsAreAskedForByTheDialogAndOnlyCancelHoldsTheConnect) {
    struct Case {
        char const* what;
        std::function<void(Ui::EditUsernamePasswordWindowController*)> answer;
        QString storedName;
        QStringList calls;
    };
    std::vector<Case> const cases = {
        {"OK with both fields",
         [](Ui::EditUsernamePasswordWindowController* d) {
             d->username()->setText(QStringLiteral("alice@tamsel.example"));
             d->password()->setText(QStringLiteral("secret"));
             d->pressOk();
         },
         QStringLiteral("alice@tamsel.example"), QStringList{QStringLiteral("startConnectTamsel")}},
        {"Cancel", [](Ui::EditUsernamePasswordWindowController* d) { d->pressCancel(); }, QString(), QStringList{}},
        // the close box stores nothing but is no cancel: the connect goes ahead (and the engine
        // reports the missing account)
        {"the close box", [](Ui::EditUsernamePasswordWindowController* d) { d->close(); }, QString(),
         QStringList{QStringLiteral("startConnectTamsel")}},
    };
    Start();
    auto* screen = qobject_cast<Ui::State_TamselAvailable_ViewController*>(
        delegate->mainContainerViewController()->getControllerFromIdx(1));
    ASSERT_NE(screen, nullptr);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        settings.setUsername(QString());
        settings.setPassword(QString());
        machine.setState(AppState::TamselWifiAvailable);
        bridge.ClearCalls();
        bool answered = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<Ui::EditUsernamePasswordWindowController*>(QApplication::activeModalWidget());
            if (dialog == nullptr || answered) return;
            answered = true;
            c.answer(dialog);
        });
        poll.start(20);
        screen->btnGetOnline()->click();
        poll.stop();
        EXPECT_TRUE(answered);
        EXPECT_EQ(settings.copyUsername().value_or(QString()), c.storedName);
        EXPECT_EQ(bridge.Calls(), c.calls);
    }
}

// The bridge's on-ask message, on an engine thread, becomes the prompt over the screens and waits
// for it: the script's time-out is the prompt's, a script without one gets 30 s (not a prompt
// that ends at once), and the typed code comes back.
TEST_F(AppDelegateTest, OnAskFromTheEngineWaitsForThePromptsAnswer) {
    Start();
    Ui::MainContainerViewController* container = delegate->mainContainerViewController();
    struct Case {
        int scriptTimeout;
        double promptTimeout;
    } const cases[] = {{45, 45.0}, {0, 30.0}, {-1, 30.0}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.scriptTimeout);
        std::atomic<bool> answered{false};
        QString answer;
        std::thread engineThread([&] {
            answer = delegate->tamselApplicationLayerOnAsk(bridge, QStringLiteral("Code?"), -256, 3, c.scriptTimeout);
            answered = true;
        });
        bool const shown = QTest::qWaitFor([&] { return !container->onAskPrompts().empty(); }, 5000);
        EXPECT_TRUE(shown);
        if (shown) {
            Ui::State_FreeLogin_OnAsk_ViewController* prompt = container->onAskPrompts().front();
            EXPECT_EQ(prompt->timeout(), c.promptTimeout);
            EXPECT_EQ(prompt->prompt(), QStringLiteral("Code?"));
            EXPECT_EQ(prompt->buttonType(), -256);
            EXPECT_FALSE(answered.load());
            prompt->fieldCode()->setText(QStringLiteral("4711"));
            prompt->btnConnect()->click();
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered.load(); }, 5000));
        engineThread.join();
        EXPECT_EQ(answer, shown ? QStringLiteral("4711") : QString());
    }
}

// Every way the delegate quits tells the background transfers to end before it ends the loops,
// so that the waits of the quit (a manual check's thread joined as its window closes, the
// engine's stop) overlap. Here the quit is the test's; the transfers' cancel is counted when the
// quit happens.
TEST_F(AppDelegateTest, EveryQuitCancelsTheTransfersBeforeItEndsTheLoops) {
    struct Path {
        char const* name;
        bool tray;
        std::function<void(AppDelegate&, StateMachine&)> quit;
    };
    std::vector<Path> const paths = {
        {"the tray's Quit", true, [](AppDelegate& d, StateMachine&) { d.systemMenuController()->menuQuit()->trigger(); }},
        {"the licence's Disagree", true,
         [](AppDelegate&, StateMachine& m) {
             m.setState(AppState::Eula);
             m.postEvent(QString::fromLatin1(Events::kEulaDisagree));
         }},
        {"closing the window without a tray", false, [](AppDelegate& d, StateMachine&) { d.window()->close(); }},
    };
    for (Path const& path : paths) {
        SCOPED_TRACE(path.name);
        hooks.cancels = 0;
        trayAvailable = path.tray;
        Start();
        int cancelsAtQuit = -1;
        delegate->setTerminate([&] { cancelsAtQuit = hooks.cancels; });
        path.quit(*delegate, machine);
        EXPECT_EQ(cancelsAtQuit, 1) << "the quit came before the transfers were cancelled, or never";
        delegate.reset();
    }
}

// The program's own quit (the delegate's default, which every other test replaces): on each path
// it ends the application's loop, and a quit asked of the application from outside (the session
// ending) cancels the transfers as well.
TEST_F(AppDelegateTest, TheProgramsOwnQuitEndsTheApplicationsLoop) {
    struct Path {
        char const* name;
        bool tray;
        std::function<void(AppDelegate&, StateMachine&)> quit;
    };
    std::vector<Path> const paths = {
        {"the tray's Quit", true, [](AppDelegate& d, StateMachine&) { d.systemMenuController()->menuQuit()->trigger(); }},
        {"the licence's Disagree", true,
         [](AppDelegate&, StateMachine& m) {
             m.setState(AppState::Eula);
             m.postEvent(QString::fromLatin1(Events::kEulaDisagree));
         }},
        {"closing the window without a tray", false, [](AppDelegate& d, StateMachine&) { d.window()->close(); }},
        {"a quit from outside", true, [](AppDelegate&, StateMachine&) { QCoreApplication::quit(); }},
    };
    for (Path const& path : paths) {
        SCOPED_TRACE(path.name);
        hooks.cancels = 0;
        settings.setBool(true, QStringLiteral("ShowMainGuiAtLaunch"));  // the window path before closed it
        delegate = std::make_unique<AppDelegate>(machine, bridge, engine, settings, hooks);
        delegate->setTrayAvailable(path.tray);
        delegate->start({});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->window(), 5000));
        AppDelegate& d = *delegate;
        QTimer::singleShot(0, [&] { path.quit(d, machine); });
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(2); });
        limit.start(10000);
        EXPECT_EQ(QApplication::exec(), 0) << "the application's loop did not end";
        EXPECT_EQ(hooks.cancels, 1) << "the transfers were not cancelled when the quit came";
        delegate.reset();
    }
}

// The tray's About while the box is up brings that box forward: one box, not one per choice.
TEST_F(AppDelegateTest, AboutChosenTwiceGivesOneBox) {
    Start();
    machine.setState(AppState::Initialized);
    auto boxes = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QStringLiteral("AboutBoxWindowController") && w->isVisible()) ++n;
        }
        return n;
    };
    int first = -1, afterSecond = -1;
    QTimer::singleShot(50, [&] {
        first = boxes();
        machine.postEvent(QString::fromLatin1(Events::kAbout));
        // The second choice's box (if any) runs after this delivery: look once it had its turn.
        QTimer::singleShot(200, [&] {
            afterSecond = boxes();
            for (int i = 0; i < 3 && QApplication::activeModalWidget() != nullptr; ++i) {
                QApplication::activeModalWidget()->close();
            }
        });
    });
    machine.postEvent(QString::fromLatin1(Events::kAbout));
    EXPECT_TRUE(QTest::qWaitFor([&] { return afterSecond >= 0 && QApplication::activeModalWidget() == nullptr; }, 5000));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(afterSecond, 1) << "About chosen twice opened a second box";
}

// The directory update's result alert belongs to the main window, as its progress window does:
// while the alert is up, a click on the main window reaches nothing there. Its title leads the
// box's text too (a frame may show no title), the result under it.
TEST_F(AppDelegateTest, TheResultAlertBlocksTheMainWindow) {
    delegate = std::make_unique<AppDelegate>(machine, bridge, engine, settings, hooks);
    delegate->setTrayAvailable(trayAvailable);
    delegate->setTerminate([this] { ++terminations; });
    delegate->start({});  // the program's own alert
    machine.setState(AppState::Initialized);
    QWidget* main = delegate->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main, 5000));
    auto* probe = new QPushButton(main);
    probe->setGeometry(0, 0, 60, 30);
    probe->show();
    probe->raise();
    int clicks = 0;
    QObject::connect(probe, &QPushButton::clicked, [&] { ++clicks; });
    auto click = [&] { QTest::mouseClick(main->windowHandle(), Qt::LeftButton, {}, probe->mapTo(main, QPoint(30, 15))); };
    click();
    ASSERT_EQ(clicks, 1) << "a click on the main window does not reach it";
    bool alertUp = false;
    int clicksUnderAlert = -1;
    QWidget* owner = nullptr;
    QString firstLine, body;
    std::function<void()> lookForTheAlert = [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->inherits("QMessageBox")) {
            QTimer::singleShot(20, lookForTheAlert);
            return;
        }
        alertUp = true;
        owner = modal->parentWidget() ? modal->parentWidget()->window() : nullptr;
        auto* box = qobject_cast<QMessageBox*>(modal);
        firstLine = box->text();
        body = box->informativeText();
        click();
        clicksUnderAlert = clicks;
        modal->close();
    };
    QTimer::singleShot(50, [&] {
        EngineBridgeUpdateDelegate* target = nullptr;
        bridge.Set([&](RecordingBridge& b) { target = b.updateDelegate; });
        if (target == nullptr) {
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
            return;
        }
        std::thread([&] { target->tamselApplicationLayerUpdateFailure(bridge); }).join();
        lookForTheAlert();
    });
    machine.postEvent(QString::fromLatin1(Events::kUpdateConfigurationFile));
    EXPECT_TRUE(QTest::qWaitFor([&] { return alertUp && !delegate->isUpdateRunning() && QApplication::activeModalWidget() == nullptr; }, 5000));
    EXPECT_EQ(owner, main) << "the result alert has no owner window";
    EXPECT_EQ(clicksUnderAlert, 1) << "the main window took a click under the result alert";
    EXPECT_EQ(firstLine, Localized::string(QStringLiteral("UPDATE_RESULT_TITLE")));
    EXPECT_EQ(body, Localized::string(QStringLiteral("UPDATE_RESULT_FAILURE")));
}

// The shutdown main runs after the application's loop cancels the updater's and the page cache's
// transfers before it stops the engine, also when no quit came through the delegate (the loop
// ended otherwise): their cancellations then run beside the engine's stop.
TEST_F(AppDelegateTest, ShutdownCancelsTheTransfersBeforeTheEnginesStop) {
    int cancelsAtStop = -1;
    engine.stop = [&] { cancelsAtStop = hooks.cancels; };
    Start();
    ASSERT_EQ(hooks.cancels, 0);
    delegate->shutdown();
    EXPECT_EQ(cancelsAtStop, 1) << "the engine was stopped before the transfers were cancelled, or they never were";
    EXPECT_EQ(hooks.cancels, 1);
}

// A log out that failed says what went wrong, as precisely as the engine tells it, and what to do,
// and leaves the network's status (online on an operator hotspot) with Log out still on offer in
// the tray and the window's menu. The engine gives one code (1) for a logout page that failed and
// for a session without a logout address: whether the engine kept an address tells them apart.
TEST_F(AppDelegateTest, AFailedLogOutIsShownAndLogOutStaysOnOffer) {
    bridge.Set([](RecordingBridge& b) { b.status = NetworkStatus::TamselOnline; });
    Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return machine.state() == AppState::Connected; }, 5000));
    QAction* trayLogOut = delegate->systemMenuController()->menuLogoff();
    QWidget* menuLogOut = delegate->mainContainerViewController()->menuViewController()->btnLogOut();
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayLogOut->isVisible() && !menuLogOut->isHidden(); }, 5000));
    NotificationLog log(machine, {Events::kDisconnectComplete, Events::kNsOnline});
    machine.postEvent(QString::fromLatin1(Events::kLogOut));
    struct Case {
        int code;
        bool addressKept;     // what the engine answers about its logout address
        char const* cause;    // the text of what went wrong
        char const* advice;   // what to do; null: no advice
    };
    Case const cases[] = {
        {1, true, "LOGOUT_ERROR_PAGE", "LOGOUT_ADVICE_RETRY"},
        {1, false, "LOGOUT_ERROR_NO_ADDRESS", "LOGOUT_ADVICE_NO_ADDRESS"},
        {5, true, "TAL_ERROR_BUSY", "LOGOUT_ADVICE_BUSY"},
        {8, false, "TAL_ERROR_NOT_INITIALIZED", nullptr},
        {27, true, "TAL_ERROR_OTHER", nullptr},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + (c.addressKept ? " address kept" : " no address"));
        alerts.clear();
        bridge.Set([&](RecordingBridge& b) { b.logoutAddress = c.addressKept; });
        // From an engine thread, as the completion arrives.
        std::thread([&] { delegate->tamselApplicationLayerDisconnectFailure(bridge, c.code); }).join();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 5000)) << "the failed log out was not shown";
        QString expected = Localized::string(QStringLiteral("LOGOUT_FAILED_TITLE")) + QStringLiteral(": ") +
                           Localized::string(QStringLiteral("LOGOUT_FAILED_FMT"))
                               .arg(Localized::string(QString::fromLatin1(c.cause)))
                               .arg(c.code);
        if (c.advice != nullptr) expected += QStringLiteral("\n\n") + Localized::string(QString::fromLatin1(c.advice));
        EXPECT_EQ(alerts, QStringList{expected});
        QTest::qWait(50);  // the tray's and the menu's GUI-thread work
        EXPECT_EQ(machine.state(), AppState::Connected);
        EXPECT_TRUE(trayLogOut->isVisible()) << "the tray's Log out went";
        EXPECT_FALSE(menuLogOut->isHidden()) << "the window menu's Log out went";
    }
    EXPECT_EQ(log.count(QString::fromLatin1(Events::kDisconnectComplete)), 0);
    EXPECT_GE(log.count(QString::fromLatin1(Events::kNsOnline)), 1) << "the status was not refreshed";
}
