// A hotspot visit through the window: the real engine (tamselex) on the demo's simulated Wi-Fi
// world, the fake operator services and captive portal (tamsel-operator --portal, started here as
// scripts/demo.sh does), the demo's directory, and a private keyring holding the demo account.
// The test clicks what a user would and checks the screen, the status strip and the tray.
// Work crosses threads through Qt's event queue, so this program is not in the thread-sanitizer
// run (Qt is not instrumented); it runs under ASan and UBSan like every test.

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <mutex>
#include <vector>
#include <thread>

#include "child_test_run.h"
#include "controller/app_events.h"
#include "controller/localized.h"
#include "controller/tamsel_application_layer.h"
#include "core/qv_api.h"
#include "operator/fake_operator.h"
#include "portal/fake_portal.h"
#include "shell/app_delegate.h"
#include "software_updater_front.h"
#include "modal_watch.h"
#include "screenshots.h"
#include "support/keyring_session.h"
#include "alert/alert_box.h"
#include "ui/app_bar_view_controller.h"
#include "ui/app_status_bar_view_controller.h"
#include "ui/captcha_view_controller.h"
#include "ui/main_container_view_controller.h"
#include "ui/menu_view_controller.h"
#include "ui/mini_gui_window_controller.h"
#include "ui/on_ask_prompt.h"
#include "ui/screen_fields.h"
#include "ui/skylet_window.h"
#include "ui/state_available_view_controller.h"
#include "ui/state_connecting_view_controller.h"
#include "ui/state_settings_view_controller.h"
#include "ui/system_menu_controller.h"
#include "ui/ui_style.h"
#include "framing_window_manager.h"
#include "tray_clicks.h"
#include "ui_fixture.h"
#include "support/silent_host.h"

using namespace SkyletApp;
using namespace SkyletAppTest;

namespace {

constexpr int kVisitWaitMs = 60000;

// tamsel-operator --portal, driven through its standard input and output.
class FakeOperator {
public:
    bool Start() {
        process_.setProgram(QStringLiteral(TAMSEL_OPERATOR_PATH));
        process_.setArguments({QStringLiteral("--portal")});
        process_.start();
        if (!process_.waitForStarted(10000)) return false;
        while (portal.isEmpty() && process_.waitForReadyRead(10000)) {
            while (process_.canReadLine()) {
                QString const line = QString::fromUtf8(process_.readLine()).trimmed();
                if (line.startsWith(QStringLiteral("url="))) url = line.mid(4);
                if (line.startsWith(QStringLiteral("portal="))) portal = line.mid(7);
            }
        }
        return !url.isEmpty() && !portal.isEmpty();
    }
    ~FakeOperator() {
        process_.closeWriteChannel();  // closing its input ends it
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    // One control command; its answer lines up to ".".
    QStringList Control(QString const& command) {
        process_.write(command.toUtf8() + '\n');
        process_.waitForBytesWritten(5000);
        QStringList lines;
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            while (process_.canReadLine()) {
                QString const line = QString::fromUtf8(process_.readLine()).trimmed();
                if (line == QLatin1String(".")) return lines;
                lines << line;
            }
            process_.waitForReadyRead(200);
        }
        return lines;
    }
    QString url, portal;

private:
    QProcess process_;
};

// The demo's template with its operator services at `url` and its captive portal at `portal`.
QString Fill(QString const& templatePath, QString const& url, QString const& portal, int version) {
    QFile file(templatePath);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QStringLiteral("@OPERATOR@"), url);
    text.replace(QStringLiteral("@PORTAL@"), portal);
    text.replace(QStringLiteral("@VERSION@"), QString::number(version));
    return text;
}

bool Write(QString const& path, QString const& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
}

// A fresh root with the demo's stock files over the given services, the simulated world, and the
// application started over the real bridge and engine.
class VisitFixture : public UiTest {
protected:
    // Lays out the root: the stock directory, settings and exclusions, the directory update the
    // operator serves (written to "directory-update.xml"), the simulated world.
    void PrepareRoot(QString const& url, QString const& portal) {
        root = QString::fromLocal8Bit(qgetenv("SKYLET_TEST_ROOT")) + QStringLiteral("/visit%1").arg(++runs);
        QDir().mkpath(root + QStringLiteral("/stock"));
        QString const demo = QStringLiteral(TAMSEL_SOURCE_DIR "/tools/skylet/demo");
        ASSERT_TRUE(Write(root + QStringLiteral("/stock/def.xml"), Fill(demo + QStringLiteral("/directory.xml.in"), url, portal, 3)));
        ASSERT_TRUE(Write(root + QStringLiteral("/stock/talconfig.xml"), Fill(demo + QStringLiteral("/talconfig.xml.in"), url, portal, 0)));
        ASSERT_TRUE(QFile::copy(demo + QStringLiteral("/exclusion.txt"), root + QStringLiteral("/stock/exclusion.txt")));
        ASSERT_TRUE(Write(root + QStringLiteral("/directory-update.xml"), Fill(demo + QStringLiteral("/directory.xml.in"), url, portal, 4)));
        ASSERT_TRUE(QFile::copy(demo + QStringLiteral("/world.txt"), root + QStringLiteral("/world.txt")));
        qputenv("TAMSEL_WIFI_WORLD", (root + QStringLiteral("/world.txt")).toLocal8Bit());
        qputenv("TAMSEL_ROUTE_PROBE_ADDRESS", "127.0.0.1");
    }

    // `recordAlerts`: the delegate's alerts are recorded in `alerts` rather than shown; false
    // shows them as the program does.
    void StartApp(QString const& password, bool recordAlerts = true) {
        static bool const keyringUp = keyring().Start();
        ASSERT_TRUE(keyringUp) << keyring().Error();
        Settings& shared = Settings::shared();
        ASSERT_TRUE(shared.setUsername(QStringLiteral("alice")));
        ASSERT_TRUE(shared.setPassword(password));
        bridge_ = std::make_unique<TamselAppLayer::TamselApplicationLayer>(shared);
        bridge_->setStockDirectory(root + QStringLiteral("/stock"));
        bridge_->setDataDirectory(root + QStringLiteral("/data"));
        EngineControl engine;
        engine.setDelegate = [this](EngineBridgeDelegate* d) { bridge_->setDelegate(d); };
        engine.startInit = [this] { return bridge_->startInit(); };
        engine.stop = [this] { bridge_->stop(); };
        delegate = std::make_unique<AppDelegate>(machine, *bridge_, engine, shared, hooks);
        delegate->setTrayAvailable(QSystemTrayIcon::isSystemTrayAvailable());
        delegate->setTerminate([] {});
        if (recordAlerts) {
            delegate->setAlertPresenter([this](QString const&, QString const& message) { alerts << message; });
        }
        delegate->start({});
    }

    void TearDown() override {
        if (delegate) delegate->shutdown();
        delegate.reset();
        bridge_.reset();
    }

    static KeyringSession& keyring() {
        static KeyringSession session(QString::fromLocal8Bit(qgetenv("SKYLET_TEST_ROOT")).toStdString() + "/keyring");
        return session;
    }

    // The main window as the user sees it now, saved as "<name>.png".
    void Shot(QString const& name) {
        QTest::qWait(100);
        SaveScreenshot(delegate->window()->grab().toImage(), name);
    }
    int Tab() { return delegate->mainContainerViewController()->currentIndex(); }
    QString Strip() { return delegate->statusBarViewController()->connectStatusLabel()->text(); }
    Ui::SystemMenuController* Tray() { return delegate->systemMenuController(); }
    bool WaitForTab(int tab) { return QTest::qWaitFor([&] { return Tab() == tab; }, kVisitWaitMs); }

    static inline int runs = 0;
    QString root;
    UrlRecorder browser;  // the portal's welcome page opens here, not in a browser
    RecordingUpdateHooks hooks;
    std::unique_ptr<TamselAppLayer::TamselApplicationLayer> bridge_;
    std::unique_ptr<AppDelegate> delegate;
    QStringList alerts;
};

// The operator's services and portal in their own process, as the demo runs them.
class AppWindowVisit : public VisitFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(op.Start());
        ASSERT_NO_FATAL_FAILURE(PrepareRoot(op.url, op.portal));
        op.Control(QStringLiteral("directory-document full ") + root + QStringLiteral("/directory-update.xml"));
    }
    FakeOperator op;
};

// The operator's services and portal in this process, where the test turns the portal's knobs.
class AppWindowPortal : public VisitFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start() && server.StartPortal());
        ASSERT_NO_FATAL_FAILURE(PrepareRoot(QString::fromStdString(server.BaseUrl()),
                                            QString::fromStdString(server.PortalUrl())));
    }
    // The application started with an events server (usage upload) that never answers, shown on
    // the settings screen; null when it did not get there.
    Ui::State_Settings_ViewController* StartOnSettingsWithAHangingUpload() {
        QVTest::AppServiceEndpoints::Reply stall;
        stall.stall = true;
        server.AppServices().SetDefault(QVTest::AppServiceEndpoints::kEvents, stall);
        StartApp(QString::fromLatin1(QVTest::FakePortal::kDefaultPassword));
        EXPECT_TRUE(WaitForTab(1)) << "tab " << Tab();
        // A network status that arrives just after (the first check ending on a busy machine)
        // takes the window back to the hotspot screen at once: what counts is that the settings
        // screen was shown, not that it is still shown when the test looks.
        bool shown = false;
        QMetaObject::Connection const watch = QObject::connect(
            delegate->mainContainerViewController()->stateViews(), &QStackedWidget::currentChanged,
            [&shown](int tab) { shown = shown || tab == 9; });
        machine.postEvent(QString::fromLatin1(Events::kAccount));
        bool const reached = QTest::qWaitFor([&] { return shown || Tab() == 9; }, kVisitWaitMs);
        QObject::disconnect(watch);
        EXPECT_TRUE(reached) << "tab " << Tab();
        if (!reached) return nullptr;
        return qobject_cast<Ui::State_Settings_ViewController*>(
            delegate->mainContainerViewController()->getControllerFromIdx(9));
    }
    QVTest::FakeOperator server;
};

// One alert as the user saw it under a framing window manager.
struct SeenAlert {
    QString name;   // the box's object name
    QString title;  // its window title
    QString text;   // its first line and the explanation under it
    QRect frame, inside;
    QImage shot;    // the framed box, title bar included
};

// While it lives, every modal message box is waited for until the window manager framed and
// painted it (bounded: one never framed is taken after 10 s), then
// recorded and closed by the button that `press` names (an empty name, or none that matches,
// rejects it).
class AlertWatch {
public:
    explicit AlertWatch(std::function<QString(QMessageBox*)> press) : press_(std::move(press)) {
        QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
        poll_.start(100);
    }
    std::vector<SeenAlert> seen;

private:
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        if (box != current_) {
            current_ = box;
            shown_.start();
        }
        bool const framed = box->frameGeometry().size() != box->geometry().size();
        if (!(framed && shown_.elapsed() > 500) && shown_.elapsed() < 10000) return;
        SeenAlert a;
        a.name = box->objectName();
        a.title = box->windowTitle();
        a.text = box->text() + QLatin1Char('\n') + box->informativeText();
        a.frame = box->frameGeometry();
        a.inside = box->geometry();
        a.shot = box->screen()->grabWindow(0, a.frame.x(), a.frame.y(), a.frame.width(), a.frame.height()).toImage();
        seen.push_back(a);
        current_ = nullptr;
        QString const button = press_(box);
        for (QAbstractButton* b : box->buttons()) {
            if (!button.isEmpty() && b->text() == button) {
                b->click();
                return;
            }
        }
        box->reject();
    }

    std::function<QString(QMessageBox*)> press_;
    QTimer poll_;
    QPointer<QMessageBox> current_;
    QElapsedTimer shown_;
};

// Title bars differ between window managers (the test's is small): a box leaves room for its
// title in a bold face a size larger than the application's, beside an icon and three buttons as
// wide as a common desktop title bar is high (32 px) or this bar, if larger. Now and then the
// test's window manager leaves a parentless box unframed (seen about once in six runs, however
// long the wait): its picture then lacks the bar, and the box is judged by the common bar alone.
void ExpectRoomForTheTitle(SeenAlert const& a) {
    if (a.frame.size() == a.inside.size()) {
        std::cerr << a.name.toStdString() << ": the window manager framed no alert; judged without its bar\n";
    }
    EXPECT_FALSE(a.title.isEmpty()) << a.name.toStdString() << " has no title";
    int const bar = std::max(32, a.inside.top() - a.frame.top());
    QFont bold = QApplication::font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    int const need = QFontMetrics(bold).horizontalAdvance(a.title) + 4 * bar;
    EXPECT_GE(a.inside.width(), need) << a.name.toStdString() << ": an alert " << a.inside.width()
                                      << " wide for a title bar of " << need;
}

// A language whose alert titles run long: each of `keys` reads as in English with a tail, so
// that a box sized by its message alone would cut its title.
class LongTitles : public QTranslator {
public:
    // Reads the English texts of `keys`; install it after.
    explicit LongTitles(QStringList const& keys) {
        for (QString const& key : keys) {
            texts_.insert(key, Localized::string(key) + QStringLiteral(" \u2014 as long as some languages say it"));
        }
    }
    bool isEmpty() const override { return false; }
    QString translate(char const* context, char const* source, char const*, int) const override {
        if (qstrcmp(context, "Localized") != 0) return QString();
        return texts_.value(QString::fromLatin1(source));
    }

private:
    QHash<QString, QString> texts_;
};

}  // namespace

// The child's part of AppWindowConnect.ConnectUpdateAndLogOutThroughTheWindow: a user's first
// connect through the window, the card not associated yet.
TEST_F(AppWindowVisit, DISABLED_ConnectUpdateAndLogOutThroughTheWindow) {
    StartApp(QStringLiteral("wonder land&1"));
    ASSERT_TRUE(WaitForTab(1)) << "tab " << Tab();
    ASSERT_EQ(bridge_->supportInfo().ssid.toStdString(), "") << "the card is associated already";
    Shot(QStringLiteral("visit-1-hotspot"));
    Tray()->menuConnectNow()->trigger();
    ASSERT_TRUE(WaitForTab(11)) << "tab " << Tab();
    EXPECT_EQ(Strip(), Localized::string(QStringLiteral("APP_STATUS_BAR_CONNECTING")));
    EXPECT_TRUE(Tray()->isFlashing());
    ASSERT_TRUE(WaitForTab(3)) << "tab " << Tab();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Tray()->menuLogoff()->isVisible(); }, 10000));
    EXPECT_EQ(Strip(), Localized::string(QStringLiteral("APP_STATUS_BAR_ONLINE")));
    EXPECT_FALSE(Tray()->isFlashing());
    Shot(QStringLiteral("visit-2-online"));

    // The settings screen's directory button: its progress window runs until the engine's result.
    machine.postEvent(QString::fromLatin1(Events::kAccount));
    ASSERT_TRUE(WaitForTab(9)) << "tab " << Tab();
    auto* settingsScreen =
        qobject_cast<Ui::State_Settings_ViewController*>(delegate->mainContainerViewController()->getControllerFromIdx(9));
    ASSERT_NE(settingsScreen, nullptr);
    settingsScreen->updateHotspotsBtn()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, kVisitWaitMs));
    EXPECT_EQ(alerts.value(0), Localized::string(QStringLiteral("UPDATE_RESULT_SUCCESS")));
    Shot(QStringLiteral("visit-3-settings-after-update"));

    // The top bar's menu button, then "Log out".
    delegate->menuViewController()->btnMenu()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->mainContainerViewController()->isMenuVisible(); }, 5000));
    Ui::MenuViewController* menu = delegate->mainContainerViewController()->menuViewController();
    ASSERT_FALSE(menu->btnLogOut()->isHidden());
    menu->btnLogOut()->click();
    ASSERT_TRUE(WaitForTab(1)) << "tab " << Tab();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Tray()->menuLogoff()->isVisible(); }, 10000));

    EXPECT_TRUE(browser.opened().join(QLatin1Char(' ')).contains(QStringLiteral("127.0.0.1")));

    QString const requests = op.Control(QStringLiteral("requests")).join(QLatin1Char('\n'));
    EXPECT_TRUE(requests.contains(QStringLiteral("directory"), Qt::CaseInsensitive)) << requests.toStdString();
    EXPECT_TRUE(requests.contains(QStringLiteral("login"), Qt::CaseInsensitive)) << requests.toStdString();
}

TEST_F(AppWindowVisit, WrongPasswordEndsOnTheFailureScreenWithTheFlashStopped) {
    StartApp(QStringLiteral("not the password"));
    ASSERT_TRUE(WaitForTab(1)) << "tab " << Tab();
    Tray()->menuConnectNow()->trigger();
    ASSERT_TRUE(WaitForTab(16)) << "tab " << Tab();
    EXPECT_NE(Strip(), Localized::string(QStringLiteral("APP_STATUS_BAR_ONLINE")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Tray()->isFlashing(); }, 10000));
}

// A login script that asks (the portal in captcha mode makes the demo script ask for the picture's
// text) reaches the prompt in the window through the bridge and the delegate. Cancel and the
// time-out answer empty, so the script ends with "captcha required" without posting an answer;
// the typed code reaches the portal and the login succeeds.
TEST_F(AppWindowPortal, TheScriptsQuestionIsAnsweredInTheWindow) {
    server.Portal()->SetCaptcha(true, "7G4K");
    StartApp(QString::fromLatin1(QVTest::FakePortal::kDefaultPassword));
    ASSERT_TRUE(WaitForTab(1)) << "tab " << Tab();
    Ui::MainContainerViewController* container = delegate->mainContainerViewController();
    struct Case {
        char const* what;
        std::function<void(Ui::State_FreeLogin_OnAsk_ViewController*)> answer;  // empty: let it time out
        QvErrors expected;
        char const* posted;  // the "captcha" field of the portal's last login post
    };
    std::vector<Case> const cases = {
        {"Cancel", [](Ui::State_FreeLogin_OnAsk_ViewController* p) {
             QTest::keyClicks(p->fieldCode(), QStringLiteral("typed, then cancelled"));
             p->btnCancel()->click();
         }, QvErrCaptchaRequired, ""},
        {"the time-out", {}, QvErrCaptchaRequired, ""},
        {"Connect with the code", [](Ui::State_FreeLogin_OnAsk_ViewController* p) {
             QTest::keyClicks(p->fieldCode(), QStringLiteral("7G4K"));
             p->btnConnect()->click();
         }, QvSuccess, "7G4K"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // The script gives 120 s; the time-out case runs its seconds fast.
        Ui::Timings().onAskSecondMs = c.answer ? 1000 : 5;
        std::atomic<int> result{-1};
        std::thread login([&] {
            // The engine runs one script at a time: a login that finds it busy (its own status
            // check) is tried again.
            QDeadlineTimer const deadline(kVisitWaitMs);
            QvErrors answer = QvErrBusy;
            while (answer == QvErrBusy && !deadline.hasExpired()) {
                answer = QvLogin("Tamsel", "alice", QVTest::FakePortal::kDefaultPassword, nullptr, nullptr,
                                 TamselAppLayer::TamselApplicationLayer::askCallback(), bridge_.get());
                if (answer == QvErrBusy) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            result = answer;
        });
        bool const shown = QTest::qWaitFor([&] { return !container->onAskPrompts().empty() || result != -1; },
                                           kVisitWaitMs) && !container->onAskPrompts().empty();
        EXPECT_TRUE(shown);
        if (shown) {
            Ui::State_FreeLogin_OnAsk_ViewController* prompt = container->onAskPrompts().front();
            EXPECT_TRUE(prompt->prompt().contains(QStringLiteral("/captcha.png"))) << prompt->prompt().toStdString();
            EXPECT_EQ(prompt->timeout(), 120.0);
            if (c.expected == QvSuccess) {
                SaveScreenshot(delegate->window()->grab().toImage(), QStringLiteral("visit-on-ask-prompt"));
            }
            if (c.answer) c.answer(prompt);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return result != -1; }, kVisitWaitMs));
        login.join();
        EXPECT_EQ(result.load(), int(c.expected));
        EXPECT_TRUE(container->onAskPrompts().empty());
        std::map<std::string, std::string> const posted = QVTest::DecodeForm(server.Portal()->LastLoginBody());
        EXPECT_EQ(posted.count("captcha") ? posted.at("captcha") : std::string(), c.posted);
    }
    EXPECT_TRUE(server.Portal()->LoggedIn());
}

// A login that failed while the portal let the user in after all (it answered past the script's
// limit): the engine's online status takes the window from "Connection failed" to the online
// screen, and the strip says online.
TEST_F(AppWindowPortal, OnlineAfterAFailedLoginShowsTheOnlineScreen) {
    // The script waits 2 s for the login's answer; the portal lets the user in at once and answers
    // after 4 s.
    QString const stock = root + QStringLiteral("/stock/def.xml");
    QFile file(stock);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString directory = QString::fromUtf8(file.readAll());
    file.close();
    directory.replace(QStringLiteral("sslerror=\"_SECURITYERR\" timeout=\"20\""),
                      QStringLiteral("sslerror=\"_SECURITYERR\" timeout=\"2\""));
    ASSERT_TRUE(Write(stock, directory));
    server.Portal()->SetDelay("/login", 4000);
    int failures = 0;
    machine.addObserver(QString::fromLatin1(Events::kConnectGeneralFailure), [&](Notification const&) { ++failures; });
    StartApp(QString::fromLatin1(QVTest::FakePortal::kDefaultPassword));
    ASSERT_TRUE(WaitForTab(1)) << "tab " << Tab();
    Tray()->menuConnectNow()->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return failures > 0; }, kVisitWaitMs)) << "the login did not fail";
    EXPECT_TRUE(server.Portal()->LoggedIn());
    ASSERT_TRUE(WaitForTab(3)) << "tab " << Tab();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Strip() == Localized::string(QStringLiteral("APP_STATUS_BAR_ONLINE")); },
                                10000))
        << Strip().toStdString();
    SaveScreenshot(delegate->window()->grab().toImage(), QStringLiteral("visit-online-after-failed-login"));
}

// A Log out whose logout page is unreachable, through the window's menu with the real engine: the
// box, framed by a window manager, says the page failed and to try again, with the information
// icon, and Log out stays on offer. The next Log out, from the tray with the page answering, logs
// out: the engine kept the session's logout address.
TEST_F(AppWindowPortal, AFailedLogOutSaysWhyAndTheNextLogOutWorks) {
    StartApp(QString::fromLatin1(QVTest::FakePortal::kDefaultPassword), false);
    ASSERT_TRUE(WaitForTab(1)) << "tab " << Tab();
    Tray()->menuConnectNow()->trigger();
    ASSERT_TRUE(WaitForTab(3)) << "tab " << Tab();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Tray()->menuLogoff()->isVisible(); }, kVisitWaitMs));
    ASSERT_TRUE(server.Portal()->LoggedIn());
    int completed = 0;
    machine.addObserver(QString::fromLatin1(Events::kDisconnectComplete), [&](Notification const&) { ++completed; });

    FramingWindowManager wm;
    ASSERT_TRUE(wm.Start()) << wm.error();
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    AlertWatch watch([&](QMessageBox* box) {
        icon = box->icon();
        return Localized::string(QStringLiteral("APPSTR_BUTTON_OK"));
    });
    server.Portal()->SetDrop("/logout", true);
    delegate->menuViewController()->btnMenu()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->mainContainerViewController()->isMenuVisible(); }, 5000));
    Ui::MenuViewController* menu = delegate->mainContainerViewController()->menuViewController();
    ASSERT_FALSE(menu->btnLogOut()->isHidden());
    menu->btnLogOut()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watch.seen.empty(); }, kVisitWaitMs)) << "no box told of the failed log out";
    SeenAlert const& box = watch.seen.front();
    SaveScreenshot(box.shot, QStringLiteral("visit-failed-log-out"));
    EXPECT_EQ(box.title, Localized::string(QStringLiteral("LOGOUT_FAILED_TITLE")));
    EXPECT_TRUE(box.text.contains(Localized::string(QStringLiteral("LOGOUT_ERROR_PAGE")))) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(Localized::string(QStringLiteral("LOGOUT_ADVICE_RETRY")))) << box.text.toStdString();
    EXPECT_EQ(icon, QMessageBox::Information);
    EXPECT_TRUE(server.Portal()->LoggedIn());
    EXPECT_EQ(completed, 0) << "a failed log out was reported as done";
    EXPECT_TRUE(QTest::qWaitFor([&] { return Tray()->menuLogoff()->isVisible(); }, 10000)) << "Log out is no longer offered";

    server.Portal()->SetDrop("/logout", false);
    Tray()->menuLogoff()->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return completed == 1; }, kVisitWaitMs)) << "the second log out did not complete";
    EXPECT_FALSE(server.Portal()->LoggedIn());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Tray()->menuLogoff()->isVisible(); }, 10000));
    EXPECT_EQ(watch.seen.size(), 1u) << watch.seen.back().text.toStdString();
    Shot(QStringLiteral("visit-logged-out-after-a-failed-log-out"));
}

// What a new user reads on the way through, with the real engine on the demo world: one name for
// the get-online action in the window (both network screens and the captcha screen), the tray,
// the mini window and the help pages; the network's name on
// the connecting screen once the card is associated; settings that say what is missing instead of
// showing blanks; the portal's captcha picture shown; the about box's legal lines once each; and
// the directory update's result alert wide enough for its whole title under a framing window
// manager. Each step saves its screenshot.
TEST_F(AppWindowPortal, TheTextsAUserReadsAreWholeAndAgree) {
    server.Portal()->SetDelay("/login", 1500);  // the connecting screen stays up a while
    StartApp(QString::fromLatin1(QVTest::FakePortal::kDefaultPassword));
    ASSERT_TRUE(WaitForTab(1)) << "tab " << Tab();
    Ui::MainContainerViewController* container = delegate->mainContainerViewController();

    // One name for the get-online action (the first hotspot screen's name for the hotspot is
    // held by AppWindowStart.TheFirstHotspotScreenNamesTheOfferedNetwork).
    auto* hotspot = qobject_cast<Ui::State_TamselAvailable_ViewController*>(container->getControllerFromIdx(1));
    ASSERT_NE(hotspot, nullptr);
    QString const getOnline = hotspot->btnGetOnline()->text();
    machine.post(QString::fromLatin1(Events::kNsTamselAvailable));
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate->miniGuiController()->actionButton()->text() == getOnline; }, 5000))
        << delegate->miniGuiController()->actionButton()->text().toStdString() << " vs " << getOnline.toStdString();
    auto* free = qobject_cast<Ui::State_FreeAvailable_ViewController*>(container->getControllerFromIdx(2));
    ASSERT_NE(free, nullptr);
    auto* captchaScreen = qobject_cast<Ui::State_Captcha_ViewController*>(container->getControllerFromIdx(8));
    ASSERT_NE(captchaScreen, nullptr);
    struct Named {
        char const* where;
        QString text;
    };
    for (Named const& n : {Named{"the free network's button", free->btnGetOnline()->text()},
                           Named{"the tray's item", Tray()->menuConnectNow()->text()},
                           Named{"the captcha screen's button", captchaScreen->btnImageConnect()->text()}}) {
        EXPECT_EQ(n.text.toStdString(), getOnline.toStdString()) << n.where;
    }
    // The tray's menu as it opens over the hotspot screen.
    QMenu* trayMenu = Tray()->menu();
    trayMenu->popup(QPoint(600, 30));
    QTest::qWait(300);
    SaveScreenshot(trayMenu->grab().toImage(), QStringLiteral("texts-1-tray-menu"));
    trayMenu->hide();
    QSet<QString> buttonTexts;
    for (QAbstractButton* b : delegate->window()->findChildren<QAbstractButton*>()) {
        buttonTexts.insert(b->text().replace(QStringLiteral("&&"), QStringLiteral("&")));
    }
    for (QString const& page : {QStringLiteral("faqs_free_true.html"), QStringLiteral("faqs_free_false.html")}) {
        QFile file(Localized::path(QStringLiteral("help"), page));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << page.toStdString();
        QString const html = QString::fromUtf8(file.readAll());
        QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("<i>([^<]+)</i>")).globalMatch(html);
        int named = 0;
        while (it.hasNext()) {
            QString const name = it.next().captured(1).simplified();
            ++named;
            EXPECT_TRUE(buttonTexts.contains(name)) << page.toStdString() << " names \"" << name.toStdString()
                                                    << "\", which no button or switch reads";
        }
        EXPECT_GT(named, 0) << page.toStdString();
        EXPECT_TRUE(html.contains(QStringLiteral("<i>") + getOnline + QStringLiteral("</i>"))) << page.toStdString();
    }
    Shot(QStringLiteral("texts-1-hotspot"));

    // The connecting screen names the network once the card is associated, the first time too.
    Tray()->menuConnectNow()->trigger();
    ASSERT_TRUE(WaitForTab(11)) << "tab " << Tab();
    auto* connecting = qobject_cast<Ui::State_Connecting_ViewController*>(container->getControllerFromIdx(11));
    ASSERT_NE(connecting, nullptr);
    QString const joining = Ui::FormatText("CONNECTING_PROGRESS_FMT", QStringLiteral("Tamsel"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Tab() != 11 || connecting->fieldHeadingDesc()->text() == joining; }, kVisitWaitMs));
    EXPECT_EQ(Tab(), 11) << "the connect ended before the screen named the network";
    EXPECT_EQ(connecting->fieldHeadingDesc()->text(), joining);
    Shot(QStringLiteral("texts-2-connecting"));
    ASSERT_TRUE(WaitForTab(3)) << "tab " << Tab();

    // Settings: the network's name, and without an account a link that says what it does.
    machine.postEvent(QString::fromLatin1(Events::kAccount));
    ASSERT_TRUE(WaitForTab(9)) << "tab " << Tab();
    auto* settingsScreen = qobject_cast<Ui::State_Settings_ViewController*>(container->getControllerFromIdx(9));
    ASSERT_NE(settingsScreen, nullptr);
    EXPECT_EQ(settingsScreen->currSSID()->text(), QStringLiteral("Tamsel"));
    ASSERT_TRUE(Settings::shared().setUsername(QString()));
    settingsScreen->refreshView();
    EXPECT_EQ(settingsScreen->changeUsername()->text(), Localized::string(QStringLiteral("SETTINGS_NO_USERNAME")));
    Shot(QStringLiteral("texts-3-settings-without-account"));

    // The result alert of the directory update, as the application shows it, under a window
    // manager that draws title bars: its frame leaves the title room beside the bar's buttons.
    {
        FramingWindowManager wm;
        ASSERT_TRUE(wm.Start()) << wm.error();
        delegate->setAlertPresenter([](QString const& title, QString const& message) { Ui::RunAlert(title, message); });
        AlertWatch watch([](QMessageBox*) { return QString(); });
        settingsScreen->updateHotspotsBtn()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !watch.seen.empty(); }, kVisitWaitMs)) << "no result alert";
        ASSERT_EQ(watch.seen.size(), 1u);
        SaveScreenshot(watch.seen[0].shot, QStringLiteral("texts-4-update-result-alert"));
        EXPECT_EQ(watch.seen[0].title, Localized::string(QStringLiteral("UPDATE_RESULT_TITLE")));
        ExpectRoomForTheTitle(watch.seen[0]);
    }

    // The about box names its rights once.
    QStringList aboutTexts;
    QImage aboutShot;
    ModalWatch aboutWatch([&](QWidget* about) {
        for (QLabel* label : about->findChildren<QLabel*>()) aboutTexts << label->text();
        aboutShot = about->grab().toImage();
        about->close();
    });
    machine.post(QString::fromLatin1(Events::kAbout));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !aboutShot.isNull(); }, 5000)) << "no about box";
    SaveScreenshot(aboutShot, QStringLiteral("texts-5-about"));
    EXPECT_EQ(aboutTexts.join(QLatin1Char('\n')).count(QStringLiteral("All rights reserved"), Qt::CaseInsensitive), 1)
        << aboutTexts.join(QLatin1Char('|')).toStdString();

    // The portal's captcha picture is a picture the screen shows.
    server.Portal()->SetCaptcha(true, "7G4K");
    machine.setState(AppState::Connecting);
    QString const image = QString::fromStdString(server.Portal()->Url("/captcha.png"));
    machine.postEvent(QString::fromLatin1(Events::kCaptchaPrompt),
                      QVariantMap{{QStringLiteral("imageUrl"), image}, {QStringLiteral("imageRefreshUrl"), image}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return container->currentIndex() == 8; }, 5000)) << "tab " << Tab();
    auto* captcha = qobject_cast<Ui::State_Captcha_ViewController*>(container->getControllerFromIdx(8));
    ASSERT_NE(captcha, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !captcha->imageViewCaptcha()->pixmap().isNull(); }, kVisitWaitMs))
        << "the screen shows: " << captcha->imageViewCaptcha()->text().toStdString();
    Shot(QStringLiteral("texts-6-captcha"));
    // A picture that cannot be shown (the portal's logo is no real PNG): the box says so.
    QString const broken = QString::fromStdString(server.Portal()->Url("/logo.png"));
    machine.setState(AppState::Connecting);
    machine.postEvent(QString::fromLatin1(Events::kCaptchaPrompt),
                      QVariantMap{{QStringLiteral("imageUrl"), broken}, {QStringLiteral("imageRefreshUrl"), broken}});
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return captcha->imageViewCaptcha()->text() == Localized::string(QStringLiteral("CAPTCHA_IMAGE_UNAVAILABLE"));
    }, kVisitWaitMs));
    EXPECT_TRUE(captcha->imageViewCaptcha()->pixmap().isNull());
    Shot(QStringLiteral("texts-7-captcha-unavailable"));
}

// Every message box of the application, in a language whose titles run long, under a window
// manager that draws title bars: the directory reset's question and its confirmation, the captcha
// screen's give-up alert, and the software updater's question and notice each carry a title and
// leave it room beside the bar's buttons. The captcha's and the updater's boxes lead their text
// with the title as well (a frame may show none). Each box saves its picture.
TEST_F(AppWindowPortal, EveryAlertLeavesRoomForItsTitle) {
    StartApp(QString::fromLatin1(QVTest::FakePortal::kDefaultPassword));
    ASSERT_TRUE(WaitForTab(1)) << "tab " << Tab();
    Ui::MainContainerViewController* container = delegate->mainContainerViewController();
    LongTitles longTitles({QStringLiteral("SETTINGS_RESET_HOTSPOT_BTN"), QStringLiteral("CAPTCHA_HEADING"),
                           QStringLiteral("SOFTWARE_UPDATE_APPLY_TITLE"), QStringLiteral("SOFTWARE_UPDATE_NONE_TITLE")});
    QCoreApplication::installTranslator(&longTitles);
    FramingWindowManager wm;
    ASSERT_TRUE(wm.Start()) << wm.error();
    QString const ok = Localized::string(QStringLiteral("APPSTR_BUTTON_OK"));
    AlertWatch watch([&](QMessageBox*) { return ok; });

    // The settings screen's reset: the question, answered OK, then its confirmation.
    machine.postEvent(QString::fromLatin1(Events::kAccount));
    ASSERT_TRUE(WaitForTab(9)) << "tab " << Tab();
    auto* settingsScreen = qobject_cast<Ui::State_Settings_ViewController*>(container->getControllerFromIdx(9));
    ASSERT_NE(settingsScreen, nullptr);
    settingsScreen->resetHotspotDirBtn()->click();
    // A captcha picture that never comes: four downloads, then the give-up alert.
    QString const missing = QString::fromStdString(server.Portal()->Url("/no-such-picture.png"));
    machine.setState(AppState::Connecting);
    machine.postEvent(QString::fromLatin1(Events::kCaptchaPrompt),
                      QVariantMap{{QStringLiteral("imageUrl"), missing}, {QStringLiteral("imageRefreshUrl"), missing}});
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.seen.size() > 2; }, kVisitWaitMs)) << "no give-up alert";
    // The software updater's question and notice, as its front shows them.
    UpdateAlerts& updater = MessageBoxAlerts();
    EXPECT_FALSE(updater.ask(Localized::string(QStringLiteral("SOFTWARE_UPDATE_APPLY_TITLE")),
                             Localized::string(QStringLiteral("SOFTWARE_UPDATE_APPLY_MESSAGE")),
                             Localized::string(QStringLiteral("SOFTWARE_UPDATE_APPLY_BUTTON")),
                             Localized::string(QStringLiteral("SOFTWARE_UPDATE_APPLY_LATER_BUTTON"))))
        << "a question closed without its install button answers no";
    updater.inform(Localized::string(QStringLiteral("SOFTWARE_UPDATE_NONE_TITLE")),
                   Localized::string(QStringLiteral("SOFTWARE_UPDATE_NONE_MESSAGE")));
    QCoreApplication::removeTranslator(&longTitles);

    struct Expected {
        char const* name;
        char const* titleKey;
        char const* messageKey;
        bool titleLeadsTheText;
    };
    std::vector<Expected> const expected = {
        {"resetAlert", "SETTINGS_RESET_HOTSPOT_BTN", "SETTINGS_RESET_QUESTION", false},
        {"resetDoneAlert", "SETTINGS_RESET_HOTSPOT_BTN", "SETTINGS_RESET_RESULT_SUCCESS", false},
        {"captchaServerErrorAlert", "CAPTCHA_HEADING", "CAPTCHA_SERVER_MESSAGE", true},
        {"softwareUpdateQuestion", "SOFTWARE_UPDATE_APPLY_TITLE", "SOFTWARE_UPDATE_APPLY_MESSAGE", true},
        {"softwareUpdateAlert", "SOFTWARE_UPDATE_NONE_TITLE", "SOFTWARE_UPDATE_NONE_MESSAGE", true},
    };
    ASSERT_EQ(watch.seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SeenAlert const& a = watch.seen[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(a.name, QString::fromLatin1(expected[i].name));
        EXPECT_TRUE(a.title.startsWith(Localized::string(QString::fromLatin1(expected[i].titleKey)) + QStringLiteral(" \u2014")))
            << a.title.toStdString();
        EXPECT_TRUE(a.text.contains(Localized::string(QString::fromLatin1(expected[i].messageKey)))) << a.text.toStdString();
        if (expected[i].titleLeadsTheText) {
            EXPECT_EQ(a.text.section(QLatin1Char('\n'), 0, 0), a.title) << "the title does not lead the box's text";
        }
        ExpectRoomForTheTitle(a);
        SaveScreenshot(a.shot, QStringLiteral("alert-%1-%2").arg(i + 1).arg(a.name));
    }
}

// At start the window goes to the hotspot screen without showing "No Wi-Fi network found" first:
// the engine's first status already names the hotspot in range.
TEST_F(AppWindowVisit, TheHotspotScreenComesFirst) {
    StartApp(QStringLiteral("wonder land&1"));
    QList<int> shown;
    QObject guard;
    QObject::connect(delegate->mainContainerViewController()->stateViews(), &QStackedWidget::currentChanged, &guard,
                     [&](int index) { shown << index; });
    ASSERT_TRUE(WaitForTab(1)) << "tab " << Tab();
    QString seen;
    for (int index : shown) seen += QString::number(index) + QLatin1Char(' ');
    EXPECT_FALSE(shown.contains(5)) << "screens shown: " << seen.toStdString();
}

// Runs the disabled test `name` alone in a child of this program (its own display, folders,
// keyring and simulated world) and checks that it passed. The simulated world is loaded once per
// process, at the engine's first start, and the card keeps what earlier tests did to it: a test
// that needs the world as its file describes it runs there, whatever ran before in this process.
void RunInAChild(QString const& name) { AppTest::RunTestInAChild(name, kVisitWaitMs * 2); }

// The connect through the window as a user's first: the card associates (the world's 300 ms)
// before the login, so the connecting screen, strip and flashing tray are there to be seen
// before online. In this process the card stays associated with the hotspot after an earlier
// run's log-out; a connect then only logs in, and on a busy machine the connecting and the
// online news reach the window in one pass of its loop, the connecting screen never shown.
TEST(AppWindowConnect, ConnectUpdateAndLogOutThroughTheWindow) {
    RunInAChild(QStringLiteral("AppWindowVisit.DISABLED_ConnectUpdateAndLogOutThroughTheWindow"));
}

// Nothing in range: the window leaves "Starting…" for the no-network screen within the first
// scan's bound (10 s), not at the end of the engine's check period (two minutes).
TEST(AppWindowStart, NothingInRangeShowsTheNoNetworkScreenWithinTheFirstScansBound) {
    RunInAChild(QStringLiteral("AppWindowVisit.DISABLED_StartWithNothingInRange"));
}

// The first hotspot screen names the hotspot in range while the card is not associated with it
// yet. After an earlier test left the card associated with that hotspot, the associated name
// would pass for the offered one; in a child the card starts unassociated.
TEST(AppWindowStart, TheFirstHotspotScreenNamesTheOfferedNetwork) {
    RunInAChild(QStringLiteral("AppWindowPortal.DISABLED_FirstHotspotScreenNamesTheOfferedNetwork"));
}

// The child's part of the test above.
TEST_F(AppWindowPortal, DISABLED_FirstHotspotScreenNamesTheOfferedNetwork) {
    StartApp(QString::fromLatin1(QVTest::FakePortal::kDefaultPassword));
    ASSERT_TRUE(WaitForTab(1)) << "tab " << Tab();
    auto* hotspot = qobject_cast<Ui::State_TamselAvailable_ViewController*>(
        delegate->mainContainerViewController()->getControllerFromIdx(1));
    ASSERT_NE(hotspot, nullptr);
    EXPECT_EQ(bridge_->supportInfo().ssid.toStdString(), "") << "the card is associated already";
    EXPECT_EQ(hotspot->fieldHeading1Desc()->text().toStdString(), "The hotspot Tamsel is in range.");
    EXPECT_TRUE(hotspot->fieldHeading1Desc()->isVisible());
    Shot(QStringLiteral("visit-first-hotspot-screen"));
}

// The child's part of NothingInRangeShowsTheNoNetworkScreenWithinTheFirstScansBound.
TEST_F(AppWindowVisit, DISABLED_StartWithNothingInRange) {
    ASSERT_TRUE(Write(root + QStringLiteral("/world.txt"), QStringLiteral("radio on\nliveness-host localhost\n")));
    QElapsedTimer started;
    started.start();
    StartApp(QStringLiteral("wonder land&1"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Tab() == 5; }, 12000))
        << "tab " << Tab() << " after " << started.elapsed() << " ms";
    Shot(QStringLiteral("visit-nothing-in-range"));
}

// The operator's services in this process; the check host (the portal's address) accepts and
// never answers, so the engine's first check waits out its script's whole request time-out, here
// made long (kSilentCheckSeconds) so that whatever waits for the check shows plainly, however
// slowly a loaded machine starts the program.
class AppWindowSilentCheck : public VisitFixture {
protected:
    static constexpr int kSilentCheckSeconds = 40;
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(silent.Start());
        ASSERT_NO_FATAL_FAILURE(PrepareRoot(QString::fromStdString(server.BaseUrl()), QString::fromStdString(silent.Url())));
        for (char const* name : {"/stock/def.xml", "/directory-update.xml"}) {
            QString const file = QString::fromLatin1(name);
            QFile in(root + file);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly));
            QString text = QString::fromUtf8(in.readAll());
            in.close();
            QString const check = QStringLiteral("obey302=\"0\" timeout=\"10\"");
            ASSERT_TRUE(text.contains(check)) << "the check's request time-out is not where it was";
            text.replace(check, QStringLiteral("obey302=\"0\" timeout=\"%1\"").arg(kSilentCheckSeconds));
            ASSERT_TRUE(Write(root + file, text));
        }
    }
    QVTest::FakeOperator server;
    QVTest::SilentHost silent;
};

// Beside a check host that never answers, the window and the tray menu are there, and Quit ends
// the program, while the check still waits: nothing the user reaches waits for the check's script
// (which holds the engine core's lock for its time-out). Measured against the check itself (the
// host sees when its connection ends), not against a clock a loaded machine can outrun.
TEST(AppWindowStart, WindowTrayAndQuitBesideASilentCheckHost) {
    RunInAChild(QStringLiteral("AppWindowSilentCheck.DISABLED_WindowTrayAndQuitWithinSeconds"));
}

// The child's part of the test above: the program's own start, loop and quit.
TEST_F(AppWindowSilentCheck, DISABLED_WindowTrayAndQuitWithinSeconds) {
    QElapsedTimer clock;
    clock.start();
    StartApp(QStringLiteral("wonder land&1"));
    delegate->setTerminate([] { QCoreApplication::quit(); });
    qint64 window = -1, menu = -1, quit = -1, accepted = -1, checkEnded = -1;
    bool windowBeforeCheckEnd = false, menuBeforeCheckEnd = false;
    int code = RunTheApplication([&] {
        // The check's state first: what shows in this step came before any end seen after it.
        if (accepted < 0 && silent.Accepted() > 0) accepted = clock.elapsed();
        if (checkEnded < 0 && silent.Closed() > 0) checkEnded = clock.elapsed();
        QWindow* handle = delegate->window()->windowHandle();
        if (window < 0 && handle != nullptr && handle->isExposed()) {
            window = clock.elapsed();
            windowBeforeCheckEnd = checkEnded < 0;
        }
        if (menu < 0 && Tray()->menu()->isVisible()) {
            menu = clock.elapsed();
            menuBeforeCheckEnd = checkEnded < 0;
            SaveScreenshot(Screen(), QStringLiteral("start-silent-check-window-and-tray-menu"));
        }
        // Quit once the check waits on the silent host (and the window is up).
        if (quit < 0 && window >= 0 && accepted >= 0 && QuitFromTheTray(Tray())) quit = clock.elapsed();
    }, kVisitWaitMs);
    delegate->shutdown();  // as the program does once its loop ended: the engine stops
    qint64 const ended = clock.elapsed();
    EXPECT_EQ(code, 0) << "the program did not quit";
    ASSERT_GE(accepted, 0) << "the check never reached the check host";
    ASSERT_GE(window, 0) << "no window";
    EXPECT_TRUE(windowBeforeCheckEnd) << "the window came at " << window << " ms, after the check ended at "
                                      << checkEnded << " ms";
    ASSERT_GE(menu, 0) << "the tray menu never opened";
    EXPECT_TRUE(menuBeforeCheckEnd) << "the tray menu opened at " << menu << " ms, after the check ended at "
                                    << checkEnded << " ms";
    ASSERT_GE(quit, 0);
    // The quit ended the check: the program was gone before the check's own time-out.
    EXPECT_LT(ended, accepted + kSilentCheckSeconds * 1000)
        << "Quit at " << quit << " ms ended the program at " << ended << " ms, the check waiting since " << accepted;
    EXPECT_EQ(silent.Closed(), silent.Accepted()) << "a check still waits on the host after the engine stopped";
}

// A directory update whose usage upload the events server never answers: Cancel in its progress
// window ends the update itself within a couple of seconds (not the upload's 30 s), shows no
// result, and a new update can start.
TEST_F(AppWindowPortal, CancelEndsADirectoryUpdateWhoseUploadHangs) {
    Ui::State_Settings_ViewController* settingsScreen = StartOnSettingsWithAHangingUpload();
    ASSERT_NE(settingsScreen, nullptr);
    QElapsedTimer cancelled;
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&] {
        QWidget* progress = QApplication::activeModalWidget();
        if (cancelled.isValid() || progress == nullptr || server.AppServices().EventBatches().empty()) return;
        SaveScreenshot(Screen(), QStringLiteral("update-upload-hangs"));
        auto* cancel = progress->findChild<QPushButton*>(QStringLiteral("cancel"));
        if (cancel == nullptr) return;
        cancelled.start();
        cancel->click();
    });
    press.start(50);
    settingsScreen->updateHotspotsBtn()->click();  // the progress window runs after the click
    EXPECT_TRUE(QTest::qWaitFor([&] { return cancelled.isValid() && QApplication::activeModalWidget() == nullptr; },
                                kVisitWaitMs));
    press.stop();
    ASSERT_TRUE(cancelled.isValid()) << "the upload never began under the progress window";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !delegate->isUpdateRunning(); }, 10000));
    EXPECT_LT(cancelled.elapsed(), 3000) << "the update ended " << cancelled.elapsed() << " ms after Cancel";
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('|')).toStdString();
}

// Quit from the tray during that update: the progress window blocks the main window only, so the
// tray menu opens, and the program ends within a couple of seconds, the hanging upload too.
TEST(AppWindowUpdate, QuitFromTheTrayEndsAnUpdateWhoseUploadHangs) {
    RunInAChild(QStringLiteral("AppWindowPortal.DISABLED_QuitFromTheTrayDuringAHangingUpdate"));
}

// The child's part of the test above.
TEST_F(AppWindowPortal, DISABLED_QuitFromTheTrayDuringAHangingUpdate) {
    Ui::State_Settings_ViewController* settingsScreen = StartOnSettingsWithAHangingUpload();
    ASSERT_NE(settingsScreen, nullptr);
    delegate->setTerminate([] { QCoreApplication::quit(); });
    QElapsedTimer clock;
    clock.start();
    qint64 hanging = -1, menu = -1, quit = -1;
    // The user's click, once the program's loop runs.
    QTimer::singleShot(0, [&] { settingsScreen->updateHotspotsBtn()->click(); });
    int const code = RunTheApplication([&] {
        if (hanging < 0) {
            if (QApplication::activeModalWidget() == nullptr || server.AppServices().EventBatches().empty()) return;
            hanging = clock.elapsed();
        }
        if (menu < 0 && Tray()->menu()->isVisible()) {
            menu = clock.elapsed();
            SaveScreenshot(Screen(), QStringLiteral("update-upload-hangs-tray-menu"));
        }
        if (quit < 0 && QuitFromTheTray(Tray())) quit = clock.elapsed();
        // A tray that never opens is given up after 10 s, so the test can end.
        if (quit < 0 && clock.elapsed() - hanging > 10000) {
            Tray()->menuQuit()->trigger();
            quit = -2;
        }
    }, kVisitWaitMs);
    delegate->shutdown();
    qint64 const ended = clock.elapsed();
    EXPECT_EQ(code, 0) << "the program did not quit";
    ASSERT_GE(hanging, 0) << "the upload never began under the progress window";
    EXPECT_GE(menu, 0) << "the tray menu did not open while the progress window was up";
    ASSERT_GE(quit, 0);
    EXPECT_LT(ended - quit, 3000) << "Quit took " << ended - quit << " ms";
}
