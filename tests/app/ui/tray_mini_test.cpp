// The tray menu and the mini notification window, offscreen.

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidgetAction>

#include <gtest/gtest-spi.h>

#include <functional>
#include <vector>

#include "controller/app_events.h"
#include "controller/localized.h"
#include "ui/mini_gui_window_controller.h"
#include "ui/system_menu_controller.h"
#include "ui_fixture.h"

using namespace SkyletApp;
using namespace SkyletApp::Ui;
using namespace SkyletAppTest;

namespace {

QString L(char const* key) { return Localized::string(QString::fromLatin1(key)); }

class AppSystemMenu : public UiTest {
protected:
    std::unique_ptr<SystemMenuController> Make() {
        return std::make_unique<SystemMenuController>(machine, bridge, settings);
    }
    // The visible entries of the menu: titles, "-" for a separator.
    static QStringList Visible(QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions()) {
            if (!a->isVisible()) continue;
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        }
        return out;
    }
};

}  // namespace

// Before the first status (and while it stays unknown) the menu offers none of the actions that
// depend on it, so it never shows "Get online", "Log out" and "Turn Wi-Fi on" together.
TEST_F(AppSystemMenu, MenuHoldsItsItemsInOrderWithTheStatusActionsHiddenUntilAStatusIsKnown) {
    auto tray = Make();
    QStringList const atStart{QStringLiteral("Wifi Status"), QStringLiteral("-"), L("SYS_MENU_OPEN_SKYLET"),
                              L("SYS_MENU_SEARCH"), QStringLiteral("-"), L("SYS_MENU_ACCOUNT"), L("SYS_MENU_ABOUT"),
                              L("SYS_MENU_CONTACT_US"), QStringLiteral("-"), L("SYS_MENU_QUIT")};
    EXPECT_EQ(Visible(tray->menu()), atStart);
    Post(Events::kNsUnknown);
    QStringList unknown = atStart;
    unknown[0] = L("SYS_MENU_STATUS_UNKNOWN");
    EXPECT_EQ(Visible(tray->menu()), unknown);
    EXPECT_EQ(tray->currentIcon(), SystemMenuController::Icon::Offline);
    EXPECT_EQ(tray->debugMenu(), nullptr);
    EXPECT_FALSE(tray->statusItem()->icon().isNull());
}

TEST_F(AppSystemMenu, StatusEventsSetTextItemsAndIcon) {
    struct Case {
        char const* event;
        NetworkStatus engine;
        char const* status;
        bool connect, logoff, wifiOn, separator;
        SystemMenuController::Icon icon;
    };
    using I = SystemMenuController::Icon;
    using namespace Events;
    std::vector<Case> const cases = {
        {kNsOnline, NetworkStatus::TamselOnline, "SYS_MENU_STATUS_ONLINE", false, true, false, true, I::Online},
        {kNsOnline, NetworkStatus::Online, "SYS_MENU_STATUS_ONLINE", false, false, false, false, I::Online},
        {kNsTamselAvailable, NetworkStatus::TamselAvailable, "SYS_MENU_STATUS_TAMSEL_AVAILABLE", true, false, false, true, I::Offline},
        {kNsFreeAvailable, NetworkStatus::Offline, "SYS_MENU_STATUS_FREE_AVAILABLE", true, false, false, true, I::Offline},
        {kNsWifiOff, NetworkStatus::WifiOff, "SYS_MENU_STATUS_WIFI_OFF", false, false, true, true, I::Offline},
        // Unknown changes only the text and the icon.
        {kNsUnknown, NetworkStatus::Unknown, "SYS_MENU_STATUS_UNKNOWN", false, false, true, true, I::Offline},
    };
    auto tray = Make();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.status);
        bridge.Set([&](RecordingBridge& b) { b.status = c.engine; });
        Post(c.event);
        EXPECT_EQ(tray->menuStatus()->text(), L(c.status));
        EXPECT_EQ(tray->menuConnectNow()->isVisible(), c.connect);
        EXPECT_EQ(tray->menuLogoff()->isVisible(), c.logoff);
        EXPECT_EQ(tray->menuTurnWifiOn()->isVisible(), c.wifiOn);
        EXPECT_EQ(tray->separator5()->isVisible(), c.separator);
        EXPECT_EQ(tray->currentIcon(), c.icon);
    }
}

TEST_F(AppSystemMenu, ConnectingFlashesOnlineFirstUntilAFixedIconStopsIt) {
    auto tray = Make();
    // Each of these ends the flash with its own fixed icon; the failures were left flashing.
    for (char const* stopper : {Events::kNsOnline, Events::kNsTamselAvailable, Events::kConnectGeneralFailure,
                                Events::kFreeConnectFailure, Events::kNsCancelConnect, Events::kNsWifiOff}) {
        SCOPED_TRACE(stopper);
        Post(Events::kNsConnecting);
        EXPECT_TRUE(tray->isFlashing());
        EXPECT_FALSE(tray->menuConnectNow()->isVisible());
        EXPECT_FALSE(tray->menuAccount()->isEnabled());
        EXPECT_FALSE(tray->menuContactUs()->isEnabled());
        std::vector<SystemMenuController::Icon> seen;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                if (seen.empty() || seen.back() != tray->currentIcon()) seen.push_back(tray->currentIcon());
                return seen.size() >= 3;
            },
            5000));
        // Starting from the offline icon: online on the first tick, then offline again.
        EXPECT_EQ(seen[1], SystemMenuController::Icon::Online);
        EXPECT_EQ(seen[2], SystemMenuController::Icon::Offline);
        Post(stopper);
        EXPECT_FALSE(tray->isFlashing());
        SystemMenuController::Icon const after = tray->currentIcon();
        QTest::qWait(3 * Timings().flashMs);
        EXPECT_EQ(tray->currentIcon(), after);
        Post(Events::kNsTamselAvailable);  // back to offline for the next round
    }
}

TEST_F(AppSystemMenu, EachItemPostsItsEvents) {
    machine.setState(AppState::Initialized);  // a state that passes these events on
    using namespace Events;
    NotificationLog log(machine, {kTamselConnectNow, kLogOut, kTurnWifiOn, kShowSkylet, kSearch, kAccount, kAbout,
                                  kContactUs, kAppExit});
    auto tray = Make();
    for (QAction* item : {tray->menuConnectNow(), tray->menuLogoff(), tray->menuTurnWifiOn(), tray->menuOpenTamsel(),
                          tray->menuSearch(), tray->menuAccount(), tray->menuAbout(), tray->menuContactUs(),
                          tray->menuQuit()}) {
        item->trigger();
    }
    EXPECT_EQ(log.names(),
              (QStringList{QStringLiteral("AppEvent_TamselConnectNow"), QStringLiteral("AppEvent_LogOut"),
                           QStringLiteral("AppEvent_TurnWifiOn"), QStringLiteral("AppEvent_ShowSkylet"),
                           QStringLiteral("AppEvent_Search"), QStringLiteral("AppEvent_ShowSkylet"),
                           QStringLiteral("AppEvent_Account"), QStringLiteral("AppEvent_About"),
                           QStringLiteral("AppEvent_ShowSkylet"), QStringLiteral("AppEvent_ContactUs"),
                           QStringLiteral("AppEvent_AppExit")}));
    // Disabled while connecting: Account and Contact post nothing.
    Post(kNsConnecting);
    tray->menuAccount()->trigger();
    tray->menuContactUs()->trigger();
    EXPECT_EQ(log.count(QStringLiteral("AppEvent_Account")), 1);
    EXPECT_EQ(log.count(QStringLiteral("AppEvent_ContactUs")), 1);
}

TEST_F(AppSystemMenu, LogOffFollowsLoginAndDisconnect) {
    auto tray = Make();
    Post(Events::kNsTamselAvailable);
    EXPECT_FALSE(tray->menuLogoff()->isVisible());
    Post(Events::kLoginTamselSuccess);
    EXPECT_TRUE(tray->menuLogoff()->isVisible());
    Post(Events::kDisconnectComplete);
    EXPECT_FALSE(tray->menuLogoff()->isVisible());
}

TEST_F(AppSystemMenu, DebugSubmenuOnlyWhenSwitchedOnAndItsItemsWork) {
    settings.setBool(true, QStringLiteral("ShowDebugMenu"));
    QUrl captcha1;
    QString asked;  // written on the asking thread before `answered`
    SystemMenuDebugHooks hooks;
    hooks.testCaptcha = [&](QUrl const& a, QUrl const&) { captcha1 = a; };
    std::atomic<bool> answered{false};
    hooks.onAsk = [&](QString const& prompt, int, int, double timeout) {
        asked = prompt;
        answered = true;
        return QString(300, QLatin1Char('x'));
    };
    SystemMenuController tray(machine, bridge, settings, hooks);
    ASSERT_NE(tray.debugMenu(), nullptr);
    NotificationLog log(machine, {Events::kNsFreeAvailable, Events::kCaptchaPrompt, "Debug_ForceShow_MiniGui"});
    auto item = [&](char const* name) { return tray.debugMenu()->findChild<QAction*>(QString::fromLatin1(name)); };
    for (char const* name : {"onDebugStateMachine", "onForceShowMiniGui", "onTestFreeAvailable", "onTestFreeTOS",
                             "onTestPost1", "onTestPost2", "onTestCaptcha", "onTestTamselAvailable", "onTestConnecting",
                             "onTestOnAsk", "onTest_OfflinePricing", "onResetCreds", "onTestTalServiceStatusRequest"}) {
        EXPECT_NE(item(name), nullptr) << name;
    }
    item("onForceShowMiniGui")->trigger();
    machine.setState(AppState::Initialized);
    item("onTestFreeAvailable")->trigger();
    item("onTestCaptcha")->trigger();
    EXPECT_EQ(machine.state(), AppState::Captcha);
    EXPECT_EQ(captcha1, SystemMenuController::DebugCaptchaSample(1));
    EXPECT_EQ(log.names().first(), QStringLiteral("Debug_ForceShow_MiniGui"));
    EXPECT_EQ(log.count(QStringLiteral("AppEvent_NetworkStatus_FreeAvailable")), 1);
    // The on-ask test asks from a background thread.
    item("onTestOnAsk")->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered.load(); }, 5000));
    EXPECT_EQ(asked, QStringLiteral("Enter your code here"));
    credentials.Store(QStringLiteral("Username"), QStringLiteral("alice"));
    credentials.Store(QStringLiteral("Password"), QStringLiteral("secret"));
    item("onResetCreds")->trigger();
    EXPECT_EQ(credentials.Count(), 0);
    item("onTestTalServiceStatusRequest")->trigger();
    EXPECT_TRUE(bridge.Calls().contains(QStringLiteral("startServiceStatusRequest")));
}

TEST_F(AppSystemMenu, OnAskAnswerIsCutTo255BytesAndTheSamplesAreResources) {
    auto const buffer = SystemMenuController::CopyOnAskAnswer(QString(300, QLatin1Char('x')));
    EXPECT_EQ(std::strlen(buffer.data()), 255u);
    EXPECT_STREQ(SystemMenuController::CopyOnAskAnswer(QStringLiteral("1234")).data(), "1234");
    for (int n : {1, 2}) {
        QUrl const url = SystemMenuController::DebugCaptchaSample(n);
        EXPECT_EQ(url.scheme(), QStringLiteral("qrc"));
        EXPECT_FALSE(QPixmap(QLatin1Char(':') + url.path()).isNull()) << url.toString().toStdString();
    }
}

// A comparison that fails says what it saw in words: the entries as text, not as characters
// printed as "2-byte object" bytes.
TEST_F(AppSystemMenu, AFailedComparisonShowsTheEntriesAsText) {
    auto tray = Make();
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(Visible(tray->menu()), QStringList{L("SYS_MENU_QUIT")}),
                            "{ \"Wifi Status\", \"-\", \"" + L("SYS_MENU_OPEN_SKYLET").toStdString() + "\"");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(tray->menu()->geometry(), QRect(1, 2, 3, 4)), "3x4 at (1, 2)");
}

// The menu was placed for the size it opened with; when it grows while open, the edge it opened
// against (the one towards the tray: right or bottom of a menu beyond the screen's middle) stays
// where it was, and a menu that would leave the screen is moved back onto it. Each case opens the
// menu where one of these rules alone decides where the grown menu lies.
TEST_F(AppSystemMenu, AMenuThatGrowsWhileOpenKeepsTheEdgeTowardsTheTrayAndStaysOnTheScreen) {
    QRect const screen = QGuiApplication::primaryScreen()->geometry();
    QPoint const middle = screen.center();
    struct Case {
        char const* what;
        std::function<QPoint(QSize menu)> at;         // where the menu opens
        std::function<QSize(QRect opened)> entry;      // the size of the entry added while open
        std::function<QRect(QRect opened, QSize grown)> expected;
    };
    // Just beyond the middle, down and right: the right and bottom edges are kept.
    auto beyond = [&](QSize m) { return middle + QPoint(20 - m.width() / 2, 20 - m.height() / 2); };
    std::vector<Case> const cases = {
        // Room to grow either way: grown up and left, its bottom right corner where it was.
        {"beyond the middle, room to grow", beyond, [](QRect o) { return QSize(o.width() + 40, 20); },
         [](QRect o, QSize g) { return QRect(QPoint(o.right() - g.width() + 1, o.bottom() - g.height() + 1), g); }},
        // Before the middle, grown 40 past the screen's right and bottom: moved back onto it.
        {"before the middle, past the far edges",
         [&](QSize m) { return middle - QPoint(20 + m.width() / 2, 20 + m.height() / 2); },
         [&](QRect o) { return QSize(screen.right() - o.left() + 40, screen.bottom() - o.bottom() + 40); },
         [&](QRect, QSize g) { return QRect(QPoint(screen.right() - g.width() + 1, screen.bottom() - g.height() + 1), g); }},
        // Beyond the middle, grown 40 past the room its kept edges leave: moved back onto the
        // screen at its left and top.
        {"beyond the middle, past the near edges", beyond,
         [&](QRect o) { return QSize(o.right() - screen.left() + 40, o.top() - screen.top() + 40); },
         [&](QRect, QSize g) { return QRect(screen.topLeft(), g); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        auto tray = Make();
        QMenu* menu = tray->menu();
        QPoint const at = c.at(menu->sizeHint());
        menu->popup(at);
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
        QRect const opened = menu->geometry();
        ASSERT_EQ(opened.topLeft(), at) << "the menu did not open where asked";
        auto* entry = new QWidgetAction(menu);
        auto* block = new QWidget;
        block->setFixedSize(c.entry(opened));
        entry->setDefaultWidget(block);
        menu->addAction(entry);
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->width() > opened.width() && menu->height() > opened.height(); }, 5000))
            << "the menu did not grow";
        QRect const expected = c.expected(opened, menu->size());
        ASSERT_TRUE(screen.contains(expected)) << "the case does not fit this screen";
        (void)QTest::qWaitFor([&] { return menu->geometry() == expected; }, 2000);
        EXPECT_EQ(menu->geometry(), expected) << "opened as " << testing::PrintToString(opened);
        menu->hide();
    }
}

// ---- Mini window ----

namespace {

class AppMiniGui : public UiTest {
protected:
    static QRect Area() { return QGuiApplication::primaryScreen()->availableGeometry(); }
    static void Mouse(QWidget* w, QEvent::Type type, QPoint local) {
        QPointF const global = w->mapToGlobal(QPointF(local));
        QMouseEvent e(type, QPointF(local), global, Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    }
};

}  // namespace

TEST_F(AppMiniGui, PlacedTopRightOfTheAvailableAreaAndStored) {
    MiniGuiWindowController mini(machine, settings);
    QRect const expected(Area().x() + Area().width() - MiniGuiWindow::kWidth - 5, Area().y(), MiniGuiWindow::kWidth,
                         MiniGuiWindow::kHeight);
    EXPECT_EQ(mini.miniGuiWindow()->geometry(), expected);
    EXPECT_EQ(settings.rectForKey(QStringLiteral("MiniGuiWindowRect")), QRectF(expected));
    // A stored frame of zero width is replaced by the same placement; a whole one is used.
    settings.setRect(QRectF(10, 20, 0, 104), QStringLiteral("MiniGuiWindowRect"));
    MiniGuiWindowController zero(machine, settings);
    EXPECT_EQ(zero.miniGuiWindow()->geometry(), expected);
    settings.setRect(QRectF(10, 20, 300, 104), QStringLiteral("MiniGuiWindowRect"));
    MiniGuiWindowController stored(machine, settings);
    EXPECT_EQ(stored.miniGuiWindow()->geometry(), QRect(10, 20, 300, 104));
}

TEST_F(AppMiniGui, ShowsOnlyWhileTheMainWindowIsHidden) {
    QWidget mainWindow;
    mainWindow.show();
    MiniGuiWindowController mini(machine, settings);
    mini.setMainGuiWindow(&mainWindow);
    Post(Events::kNsTamselAvailable);
    // The texts follow, the window stays away.
    EXPECT_EQ(mini.labelMessage()->text(), L("MINIGUI_TITLE_TAMSEL_AVAILABLE"));
    EXPECT_EQ(mini.actionButton()->text(), L("MINIGUI_ACTION_GET_ONLINE"));
    EXPECT_FALSE(mini.miniGuiWindow()->isVisible());
    mainWindow.hide();
    Post(Events::kNsTamselAvailable);
    EXPECT_TRUE(mini.miniGuiWindow()->isVisible());
    EXPECT_TRUE(mini.isFadeOutPending());
    EXPECT_TRUE(QTest::qWaitFor([&] { return mini.miniGuiWindow()->windowOpacity() == 1.0; }, 5000));
    // Left alone it fades out and is ready to show again at full opacity.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !mini.miniGuiWindow()->isVisible(); }, 5000));
    EXPECT_EQ(mini.miniGuiWindow()->windowOpacity(), 1.0);
}

TEST_F(AppMiniGui, ASecondOperatorHotspotRestartsTheFadeOut) {
    Timings().miniFadeOutMs = 2000;
    MiniGuiWindowController mini(machine, settings);
    Post(Events::kNsTamselAvailable);
    QTest::qWait(300);
    int const before = mini.fadeOutRemainingMs();
    Post(Events::kNsTamselAvailable);
    EXPECT_GT(mini.fadeOutRemainingMs(), before);
    // A press stops it; the release starts a full one.
    Mouse(mini.miniGuiWindow(), QEvent::MouseButtonPress, QPoint(100, 50));
    EXPECT_FALSE(mini.isFadeOutPending());
    Mouse(mini.miniGuiWindow(), QEvent::MouseButtonRelease, QPoint(100, 50));
    EXPECT_TRUE(mini.isFadeOutPending());
    EXPECT_GT(mini.fadeOutRemainingMs(), 1500);
}

TEST_F(AppMiniGui, DragsOnlyFromTheCaptionAndStoresTheFrame) {
    MiniGuiWindowController mini(machine, settings);
    MiniGuiWindow* w = mini.miniGuiWindow();
    w->move(Area().x() + 100, Area().y() + 200);
    w->show();
    QPoint const start = w->pos();
    // Below the caption: no move.
    Mouse(w, QEvent::MouseButtonPress, QPoint(50, MiniGuiWindow::kCaptionHeight + 10));
    EXPECT_FALSE(w->isDragging());
    Mouse(w, QEvent::MouseMove, QPoint(80, MiniGuiWindow::kCaptionHeight + 40));
    Mouse(w, QEvent::MouseButtonRelease, QPoint(80, MiniGuiWindow::kCaptionHeight + 40));
    EXPECT_EQ(w->pos(), start);
    // On the caption: follows the pointer, frame stored.
    Mouse(w, QEvent::MouseButtonPress, QPoint(50, 10));
    EXPECT_TRUE(w->isDragging());
    Mouse(w, QEvent::MouseMove, QPoint(80, 40));
    EXPECT_EQ(w->pos(), start + QPoint(30, 30));
    Mouse(w, QEvent::MouseButtonRelease, QPoint(80, 40));
    EXPECT_EQ(settings.rectForKey(QStringLiteral("MiniGuiWindowRect")), QRectF(w->geometry()));
}

TEST_F(AppMiniGui, DraggingUpStopsAtTheTopOfTheAvailableArea) {
    MiniGuiWindow w;
    QRect const area(0, 30, 1000, 700);  // a panel of 30 at the top
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(50, 10), QPointF(550, 310), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &press);
    EXPECT_EQ(w.dragTarget(QPoint(550, 5), area), QPoint(500, 30));      // up: clamped
    EXPECT_EQ(w.dragTarget(QPoint(2000, 900), area), QPoint(1950, 890));  // right and down: free
    EXPECT_EQ(w.dragTarget(QPoint(-100, 400), area), QPoint(-150, 390));  // left: free
}

TEST_F(AppMiniGui, ConnectButtonOpensTheWindowConnectsAndFades) {
    machine.setState(AppState::Initialized);
    NotificationLog log(machine, {Events::kShowSkylet, Events::kTamselConnectNow});
    MiniGuiWindowController mini(machine, settings);
    Post(Events::kNsTamselAvailable);
    ASSERT_TRUE(mini.miniGuiWindow()->isVisible());
    mini.actionButton()->click();
    EXPECT_EQ(log.names(), (QStringList{QStringLiteral("AppEvent_ShowSkylet"), QStringLiteral("AppEvent_TamselConnectNow")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !mini.miniGuiWindow()->isVisible(); }, 5000));
}

TEST_F(AppMiniGui, OpeningTheMainWindowFadesItOut) {
    MiniGuiWindowController mini(machine, settings);
    Post("Debug_ForceShow_MiniGui");
    ASSERT_TRUE(mini.miniGuiWindow()->isVisible());
    EXPECT_FALSE(mini.isFadeOutPending());  // forced: no fade-out timer
    Post(Events::kShowSkylet);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !mini.miniGuiWindow()->isVisible(); }, 5000));
}
