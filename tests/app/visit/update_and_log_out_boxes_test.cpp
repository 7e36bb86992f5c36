// The software update and the log out as a user meets them on a real X display with a tray
// panel, over the program's own update hooks (the real updater, its page cache and its boxes):
// - Quit from the tray while a manual update check waits on a silent update server, with the
//   page cache's refresh waiting on another: the application is gone within one cancellation,
//   because both transfers were told to end before the check's thread was waited for, and that
//   thread is waited for only after the engine's stop was asked;
// - "Check for updates" pressed while the start's automatic check waits on the server: the
//   progress window stays until that check is answered and its answer is shown, not a failure;
// - a log out that failed: its box names the cause and what to do, and the tray still offers Log off.
// Screenshots show the progress window with the tray menu open, the answer, and the log out box.

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "controller/app_events.h"
#include "controller/app_log.h"
#include "controller/localized.h"
#include "screenshots.h"
#include "shell/app_delegate.h"
#include "shell/software_update_hooks.h"
#include "support/silent_host.h"
#include "support/temp_dir.h"
#include "testserver/test_server.h"
#include "tray_clicks.h"
#include "ui/main_container_view_controller.h"
#include "ui/skylet_window.h"
#include "ui/state_settings_view_controller.h"
#include "ui/system_menu_controller.h"
#include "ui_fixture.h"

using namespace SkyletApp;
using namespace SkyletAppTest;

namespace {

constexpr char kUpToDate[] = "<?xml version=\"1.0\"?>\n<update>\n  <uptodate/>\n</update>\n";
constexpr int kLoopLimitMs = 60000;
constexpr int kSettingsTab = 9;

// The program's hooks, watched: whether the manual road had returned when the transfers were first
// told to end.
class WatchedHooks : public SoftwareUpdateHooks {
public:
    using SoftwareUpdateHooks::SoftwareUpdateHooks;
    void manualSoftwareUpdate(QWidget* owner) override {
        ++manualRuns;
        SoftwareUpdateHooks::manualSoftwareUpdate(owner);
        ++manualReturns;
    }
    void cancelBackground() override {
        if (firstCancelAfterManualReturns < 0) firstCancelAfterManualReturns = manualReturns;
        SoftwareUpdateHooks::cancelBackground();
    }
    int manualRuns = 0;
    int manualReturns = 0;
    int firstCancelAfterManualReturns = -1;
};

// Holds the thread of a cancelled update check at its log line ("Software update check
// cancelled", written on the check's thread once its cancelled transfer ended), so that thread
// stays unfinished until the engine's stop was asked (or kHold passed). A quit that waits for that
// thread before it stops the engine is then seen, whatever the machine's speed: the line is let go
// by the bound. Every line is kept for the test to read.
class HeldCancelledCheck {
public:
    static constexpr std::chrono::seconds kHold{15};

    HeldCancelledCheck() {
        SetAppTraceSink([this](QString const& line) {
            std::unique_lock<std::mutex> lock(mu_);
            lines_ << line;
            if (!line.contains(QStringLiteral("Software update check cancelled"))) return;
            ++held_;
            if (!gate_.wait_for(lock, kHold, [this] { return stopAsked_; })) ++releasedByBound_;
        });
    }
    ~HeldCancelledCheck() { SetAppTraceSink({}); }
    HeldCancelledCheck(HeldCancelledCheck const&) = delete;
    HeldCancelledCheck& operator=(HeldCancelledCheck const&) = delete;

    void engineStopAsked() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stopAsked_ = true;
        }
        gate_.notify_all();
    }
    int held() {
        std::lock_guard<std::mutex> lock(mu_);
        return held_;
    }
    int releasedByBound() {
        std::lock_guard<std::mutex> lock(mu_);
        return releasedByBound_;
    }
    QStringList lines(QString const& containing) {
        std::lock_guard<std::mutex> lock(mu_);
        return lines_.filter(containing);
    }

private:
    std::mutex mu_;
    std::condition_variable gate_;
    bool stopAsked_ = false;
    int held_ = 0;
    int releasedByBound_ = 0;
    QStringList lines_;
};

QWidget* ModalTitled(QString const& title) {
    QWidget* modal = QApplication::activeModalWidget();
    return modal != nullptr && modal->isVisible() && modal->windowTitle() == title ? modal : nullptr;
}

QString T(char const* key) { return Localized::string(QString::fromLatin1(key)); }

class UpdateAndLogOutBoxes : public UiTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.Ok());
        ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "no tray panel on the test's display";
    }
    void TearDown() override {
        if (delegate) delegate->shutdown();
        delegate.reset();
        hooks.reset();
    }

    // The program's hooks with the update check at `checkUrl` and one operator page at `pageUrl`.
    void MakeHooks(std::string const& checkUrl, std::string const& pageUrl) {
        bridge.Set([&](RecordingBridge& b) { b.serverSettings["/SoftwareUpdate/URL"] = QString::fromStdString(checkUrl); });
        SoftwareUpdateHooks::Config c = SoftwareUpdateHooks::DefaultConfig(QStringLiteral("/nonexistent/Tamsel Skylet.app"));
        c.updater.tempRoot = tmp_.Path();
        c.cache.cacheDir = tmp_.File("web_cache");
        c.cache.seedDirs.clear();
        c.cache.pages = {{"contact.html", "/test/no-such-setting/", pageUrl, false}};
        hooks = std::make_unique<WatchedHooks>(c, bridge, settings);
    }

    // The application started with its automatic check held at `check` (an up-to-date answer that
    // waits for Release) and the operator page at the silent `page`.
    void StartAppWithTheAutomaticCheckHeld(QVTest::TestServer& check, QVTest::SilentHost& page) {
        ASSERT_TRUE(check.Start() && page.Start());
        QVTest::ScriptedResponse held;
        held.contentType = "text/xml";
        held.body = kUpToDate;
        held.stallBeforeReply = true;
        check.SetRoute("/check", held);
        MakeHooks(check.Url("/check"), page.Url("/contact"));
        ASSERT_NO_FATAL_FAILURE(StartApp(NetworkStatus::TamselAvailable, *hooks));
        ASSERT_TRUE(check.WaitForStalls(1, 10000)) << "the automatic check did not reach the server";
    }

    // The delegate as the program makes it (its own quit and alerts), the main window shown.
    void StartApp(NetworkStatus status, UpdateHooks& updates) {
        bridge.Set([status](RecordingBridge& b) { b.status = status; });
        engine.startInit = [this] {
            delegate->tamselApplicationLayerInitSuccess(bridge);
            return 0;
        };
        settings.setBool(true, QStringLiteral("ShowMainGuiAtLaunch"));
        delegate = std::make_unique<AppDelegate>(machine, bridge, engine, settings, updates);
        delegate->setTrayAvailable(true);
        delegate->start({});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->window(), 10000));
    }

    Ui::State_Settings_ViewController* SettingsScreen() {
        machine.postEvent(QString::fromLatin1(Events::kAccount));
        if (!QTest::qWaitFor([&] { return delegate->mainContainerViewController()->currentIndex() == kSettingsTab; },
                             10000)) {
            return nullptr;
        }
        return qobject_cast<Ui::State_Settings_ViewController*>(
            delegate->mainContainerViewController()->getControllerFromIdx(kSettingsTab));
    }

    Ui::SystemMenuController* Tray() { return delegate->systemMenuController(); }

    // The software update results reported to the engine, in order.
    QStringList UpdateResults() {
        QStringList out;
        for (QString const& call : bridge.Calls()) {
            if (call.startsWith(QStringLiteral("reportUpdate SOFTWAREUPDATE"))) out << call.section(QLatin1Char(' '), 3, 3);
        }
        return out;
    }

    QVTest::TempDir tmp_;
    EngineControl engine;
    std::unique_ptr<WatchedHooks> hooks;
    RecordingUpdateHooks recordingHooks;  // for the delegate that runs no updater
    std::unique_ptr<AppDelegate> delegate;
};

}  // namespace

// Quit from the tray while the manual check waits on a silent server and the page refresh on
// another: each transfer ends within about a second of its cancel (libcurl looks at the flag at
// least once a second while a server is silent); told to end together, the quit lasts one
// cancellation, where one after the other they took up to two.
TEST_F(UpdateAndLogOutBoxes, QuitDuringAManualCheckBesideSilentServersLastsOneCancellation) {
    constexpr qint64 kOneCancellationMs = 1000;
    constexpr qint64 kSchedulingMs = 500;
    QVTest::TestServer check;
    QVTest::SilentHost page;
    ASSERT_TRUE(check.Start() && page.Start());
    QVTest::ScriptedResponse answered;
    answered.contentType = "text/xml";
    answered.body = kUpToDate;
    check.SetRoute("/check", answered);
    MakeHooks(check.Url("/check"), page.Url("/contact"));
    ASSERT_NO_FATAL_FAILURE(StartApp(NetworkStatus::TamselAvailable, *hooks));
    // The start's automatic check is answered; the page refresh waits on its silent server.
    ASSERT_TRUE(check.WaitForRequests(1, 10000));
    ASSERT_NE(hooks->front(), nullptr);
    hooks->front()->waitForAutomatic();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Accepted() == 1; }, 10000));
    QVTest::ScriptedResponse silent = answered;
    silent.stallBeforeReply = true;
    check.SetRoute("/check", silent);

    Ui::State_Settings_ViewController* screen = SettingsScreen();
    ASSERT_NE(screen, nullptr);
    QElapsedTimer clock;
    clock.start();
    qint64 quitAt = -1;
    bool shot = false;
    QTimer::singleShot(0, [screen] { screen->clickUpdateSoftware(); });
    int const code = RunTheApplication(
        [&] {
            if (quitAt >= 0) return;
            QWidget* progress = ModalTitled(T("SOFTWARE_UPDATE_CHECK_TITLE"));
            if (progress == nullptr || !check.WaitForStalls(1, 0)) return;
            if (Tray()->menu()->isVisible() && !shot) {
                shot = true;
                QTest::qWait(200);  // painted
                SaveScreenshot(Screen(), QStringLiteral("quit-during-manual-update-check"));
            }
            if (shot && QuitFromTheTray(Tray())) {
                quitAt = clock.elapsed();
            } else if (!shot) {
                QuitFromTheTray(Tray());  // opens the menu
            }
        },
        kLoopLimitMs);
    ASSERT_EQ(code, 0) << "the application's loop did not end";
    ASSERT_GE(quitAt, 0) << "Quit was not reached through the tray";
    // What main does after its loop: the delegate's shutdown, then the hooks go.
    delegate->shutdown();
    delegate.reset();
    int const manualReturnsAtCancel = hooks->firstCancelAfterManualReturns;
    int const manualRuns = hooks->manualRuns;
    hooks.reset();
    qint64 const took = clock.elapsed() - quitAt;
    check.Release();
    EXPECT_EQ(manualRuns, 1);
    EXPECT_EQ(manualReturnsAtCancel, 0) << "the transfers were told to end only after the manual check was waited for";
    EXPECT_LT(took, kOneCancellationMs + kSchedulingMs) << "the quit took " << took << " ms";
    EXPECT_EQ(page.Closed(), 1);
}

// Quit from the tray while the manual check waits on a silent server: the check's thread, whose
// window the quit closed, is waited for only after the engine's stop was asked, so the two waits
// overlap. Its transfer's end is held (HeldCancelledCheck) until that stop: a quit that joins the
// thread first, before it lets the engine stop, holds it until the bound lets it go. A check the
// quit ended is no failure: nothing is reported, nothing logged as unanswered.
TEST_F(UpdateAndLogOutBoxes, QuitDuringAManualCheckAsksTheEngineToStopBeforeWaitingForTheCheck) {
    QVTest::TestServer check;
    QVTest::SilentHost page;
    ASSERT_TRUE(check.Start() && page.Start());
    QVTest::ScriptedResponse answered;
    answered.contentType = "text/xml";
    answered.body = kUpToDate;
    check.SetRoute("/check", answered);
    HeldCancelledCheck held;
    MakeHooks(check.Url("/check"), page.Url("/contact"));
    int stops = 0;
    int manualReturnsAtStop = -1;
    engine.stop = [&] {
        ++stops;
        manualReturnsAtStop = hooks->manualReturns;
        held.engineStopAsked();
    };
    ASSERT_NO_FATAL_FAILURE(StartApp(NetworkStatus::TamselAvailable, *hooks));
    // The start's automatic check is answered (no failure to hold); the manual one will wait.
    ASSERT_TRUE(check.WaitForRequests(1, 10000));
    ASSERT_NE(hooks->front(), nullptr);
    hooks->front()->waitForAutomatic();
    QVTest::ScriptedResponse silent = answered;
    silent.stallBeforeReply = true;
    check.SetRoute("/check", silent);

    Ui::State_Settings_ViewController* screen = SettingsScreen();
    ASSERT_NE(screen, nullptr);
    bool quit = false;
    QTimer::singleShot(0, [screen] { screen->clickUpdateSoftware(); });
    int const code = RunTheApplication(
        [&] {
            if (quit || ModalTitled(T("SOFTWARE_UPDATE_CHECK_TITLE")) == nullptr || !check.WaitForStalls(1, 0)) return;
            quit = QuitFromTheTray(Tray());  // the first call opens the menu
        },
        kLoopLimitMs);
    ASSERT_EQ(code, 0) << "the application's loop did not end";
    ASSERT_TRUE(quit) << "Quit was not reached through the tray";
    // What main does after its loop: the delegate's shutdown, then the hooks go.
    delegate->shutdown();
    delegate.reset();
    int const manualRuns = hooks->manualRuns;
    hooks.reset();
    check.Release();
    EXPECT_EQ(manualRuns, 1);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(manualReturnsAtStop, 1) << "the engine was stopped before the manual road returned";
    EXPECT_EQ(held.held(), 1) << "the manual check's end was not logged as cancelled";
    EXPECT_EQ(held.releasedByBound(), 0)
        << "the manual check's thread was waited for before the engine's stop was asked";
    EXPECT_EQ(UpdateResults(), QStringList{"UPTODATE"}) << "only the automatic check's answer is reported";
    EXPECT_EQ(held.lines(QStringLiteral("got no answer")), QStringList{});
}

// The start's automatic check waits on the server when the user presses "Check for updates": the
// progress window stays up, and once the server answers, that answer is shown.
TEST_F(UpdateAndLogOutBoxes, ACheckPressedDuringTheAutomaticOneShowsItsAnswer) {
    QVTest::TestServer check;
    QVTest::SilentHost page;
    ASSERT_NO_FATAL_FAILURE(StartAppWithTheAutomaticCheckHeld(check, page));
    Ui::State_Settings_ViewController* screen = SettingsScreen();
    ASSERT_NE(screen, nullptr);

    QElapsedTimer clock;
    clock.start();
    qint64 progressUp = -1;
    qint64 released = -1;
    QString answerTitle;
    QString answerText;
    QTimer::singleShot(0, [screen] { screen->clickUpdateSoftware(); });
    int const code = RunTheApplication(
        [&] {
            if (!answerTitle.isEmpty()) return;
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && box->isVisible()) {
                answerTitle = box->windowTitle();
                answerText = box->text() + QLatin1Char('\n') + box->informativeText();
                QTest::qWait(200);  // painted
                SaveScreenshot(Screen(), QStringLiteral("manual-check-during-automatic-answer"));
                box->close();
                QTimer::singleShot(100, [this] { machine.postEvent(QString::fromLatin1(Events::kAppExit)); });
                return;
            }
            if (progressUp < 0 && ModalTitled(T("SOFTWARE_UPDATE_CHECK_TITLE")) != nullptr) {
                progressUp = clock.elapsed();
                QTest::qWait(200);  // painted
                SaveScreenshot(Screen(), QStringLiteral("manual-check-during-automatic-waiting"));
            }
            // The user waits a moment under the progress window; then the server answers.
            if (progressUp >= 0 && released < 0 && clock.elapsed() - progressUp > 500) {
                released = clock.elapsed();
                check.Release();
            }
        },
        kLoopLimitMs);
    EXPECT_EQ(code, 0) << "the application's loop did not end";
    ASSERT_GE(progressUp, 0) << "the progress window never came up";
    EXPECT_NE(answerTitle, T("SOFTWARE_UPDATE_FAIL_TITLE")) << "a check that is under way was shown as failed";
    EXPECT_EQ(answerTitle, T("SOFTWARE_UPDATE_NONE_TITLE")) << answerText.toStdString();
    EXPECT_GE(released, 0) << "the answer came before the server gave one";
    EXPECT_EQ(check.RequestCount(), 1u) << "the manual check asked the server a second time";
}

// The start's automatic check waits on the server when the user presses "Check for updates" and
// then Cancel in its progress window: the window goes and nothing else is shown; the automatic
// check goes on to the server's answer, which is reported as that check's ("UPTODATE"): no
// failure, nothing logged as unanswered or cancelled, one request.
TEST_F(UpdateAndLogOutBoxes, CancelDuringTheAutomaticCheckEndsTheUsersWaitAlone) {
    QVTest::TestServer check;
    QVTest::SilentHost page;
    HeldCancelledCheck log;
    log.engineStopAsked();  // holds nothing: only its lines are read
    ASSERT_NO_FATAL_FAILURE(StartAppWithTheAutomaticCheckHeld(check, page));
    Ui::State_Settings_ViewController* screen = SettingsScreen();
    ASSERT_NE(screen, nullptr);

    bool cancelled = false;
    bool released = false;
    int boxes = 0;
    QTimer::singleShot(0, [screen] { screen->clickUpdateSoftware(); });
    int const code = RunTheApplication(
        [&] {
            if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr) {
                ++boxes;
                QApplication::activeModalWidget()->close();
                return;
            }
            if (!cancelled) {
                QWidget* progress = ModalTitled(T("SOFTWARE_UPDATE_CHECK_TITLE"));
                auto* cancel = progress ? progress->findChild<QAbstractButton*>(QStringLiteral("cancel")) : nullptr;
                if (cancel == nullptr) return;
                cancelled = true;  // before the wait below, in which this step runs again
                QTest::qWait(200);  // painted
                SaveScreenshot(Screen(), QStringLiteral("cancel-during-automatic-check-waiting"));
                QTest::mouseClick(cancel, Qt::LeftButton);
                return;
            }
            // The manual road returned: the user is back at the settings screen.
            if (hooks->manualReturns == 0 || released) return;
            released = true;
            QTest::qWait(200);  // painted
            SaveScreenshot(Screen(), QStringLiteral("cancel-during-automatic-check-after"));
            check.Release();
            hooks->front()->waitForAutomatic();
            QTimer::singleShot(300, [this] { machine.postEvent(QString::fromLatin1(Events::kAppExit)); });
        },
        kLoopLimitMs);
    EXPECT_EQ(code, 0) << "the application's loop did not end";
    ASSERT_TRUE(cancelled) << "the progress window's Cancel was not reached";
    ASSERT_TRUE(released) << "the manual road did not return after Cancel";
    EXPECT_EQ(boxes, 0) << "a box was shown after the user's Cancel";
    EXPECT_EQ(UpdateResults(), QStringList{"UPTODATE"}) << "the automatic check's answer was not reported as its own";
    EXPECT_EQ(log.lines(QStringLiteral("got no answer")), QStringList{});
    EXPECT_EQ(log.lines(QStringLiteral("check cancelled")), QStringList{}) << "the automatic check was cancelled";
    EXPECT_EQ(check.RequestCount(), 1u);
}

// A log out that failed (the engine's completion with an error) is shown over the main window with
// the error's text; the tray still offers Log off while the network is online.
TEST_F(UpdateAndLogOutBoxes, AFailedLogOutIsShownAndTheTrayStillOffersLogOff) {
    ASSERT_NO_FATAL_FAILURE(StartApp(NetworkStatus::TamselOnline, recordingHooks));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Tray()->menuLogoff()->isVisible(); }, 10000));
    machine.postEvent(QString::fromLatin1(Events::kLogOut));
    // The engine's completion, from a thread of its own as the engine's callbacks thread sends it.
    std::thread([this] { delegate->tamselApplicationLayerDisconnectFailure(bridge, 1); }).join();
    QString title, shown;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* owner = nullptr;
    bool logOffBesideTheBox = false;
    bool quit = false;
    QPointer<QMessageBox> box;
    // The box runs its own loop: the test looks from the application's loop, as a user would.
    int const code = RunTheApplication(
        [&] {
            if (quit) return;
            if (!box) {
                box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box || !box->isVisible()) return;
                title = box->windowTitle();
                shown = box->text() + QLatin1Char(' ') + box->informativeText();
                icon = box->icon();
                owner = box->parentWidget() ? box->parentWidget()->window() : nullptr;
            }
            if (!Tray()->menu()->isVisible()) {
                if (QWidget* icon = TrayIconWindow()) ClickThroughTheWindowSystem(icon, Qt::RightButton, icon->rect().center());
                return;
            }
            QTest::qWait(200);  // painted
            SaveScreenshot(Screen(), QStringLiteral("failed-log-out"));
            logOffBesideTheBox = Tray()->menuLogoff()->isVisible();
            quit = true;
            Tray()->menu()->close();
            box->close();
            QTimer::singleShot(100, [this] { machine.postEvent(QString::fromLatin1(Events::kAppExit)); });
        },
        kLoopLimitMs);
    EXPECT_EQ(code, 0) << "the application's loop did not end";
    ASSERT_FALSE(title.isEmpty()) << "no box told of the failed log out";
    EXPECT_EQ(title, T("LOGOUT_FAILED_TITLE"));
    // The engine kept the session's logout address: the logout page failed, and trying again helps.
    EXPECT_TRUE(shown.contains(T("LOGOUT_ERROR_PAGE"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(T("LOGOUT_ADVICE_RETRY"))) << shown.toStdString();
    EXPECT_EQ(icon, QMessageBox::Information) << "the box does not show the information icon the application's alerts carry";
    EXPECT_EQ(owner, delegate->window()) << "the box has no owner window";
    EXPECT_TRUE(quit) << "the tray menu did not open beside the box";
    EXPECT_TRUE(logOffBesideTheBox) << "the tray no longer offers Log off";
}
