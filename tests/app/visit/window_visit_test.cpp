// A hotspot visit through the window: the real engine (tamselex) on the demo's simulated Wi-Fi
// world, the fake operator services and captive portal (tamsel-operator --portal, started here as
// scripts/demo.sh does), the demo's directory, and a private keyring holding the demo account.
// The test clicks what a user would and checks the screen, the status strip and the tray.
// Work crosses threads through Qt's event queue, so this program is not in the thread-sanitizer
// run (Qt is not instrumented); it runs under ASan and UBSan like every test.

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSystemTrayIcon>

#include "controller/app_events.h"
#include "controller/localized.h"
#include "controller/tamsel_application_layer.h"
#include "shell/app_delegate.h"
#include "screenshots.h"
#include "support/keyring_session.h"
#include "ui/app_bar_view_controller.h"
#include "ui/app_status_bar_view_controller.h"
#include "ui/main_container_view_controller.h"
#include "ui/menu_view_controller.h"
#include "ui/skylet_window.h"
#include "ui/state_settings_view_controller.h"
#include "ui/system_menu_controller.h"
#include "ui_fixture.h"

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

QString Fill(QString const& templatePath, FakeOperator const& op, int version) {
    QFile file(templatePath);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QStringLiteral("@OPERATOR@"), op.url);
    text.replace(QStringLiteral("@PORTAL@"), op.portal);
    text.replace(QStringLiteral("@VERSION@"), QString::number(version));
    return text;
}

bool Write(QString const& path, QString const& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
}

class AppWindowVisit : public UiTest {
protected:
    void SetUp() override {
        root = QString::fromLocal8Bit(qgetenv("SKYLET_TEST_ROOT")) + QStringLiteral("/visit%1").arg(++runs);
        QDir().mkpath(root + QStringLiteral("/stock"));
        ASSERT_TRUE(op.Start());
        QString const demo = QStringLiteral(TAMSEL_SOURCE_DIR "/tools/skylet/demo");
        ASSERT_TRUE(Write(root + QStringLiteral("/stock/def.xml"), Fill(demo + QStringLiteral("/directory.xml.in"), op, 3)));
        ASSERT_TRUE(Write(root + QStringLiteral("/stock/talconfig.xml"), Fill(demo + QStringLiteral("/talconfig.xml.in"), op, 0)));
        ASSERT_TRUE(QFile::copy(demo + QStringLiteral("/exclusion.txt"), root + QStringLiteral("/stock/exclusion.txt")));
        ASSERT_TRUE(Write(root + QStringLiteral("/directory-update.xml"), Fill(demo + QStringLiteral("/directory.xml.in"), op, 4)));
        op.Control(QStringLiteral("directory-document full ") + root + QStringLiteral("/directory-update.xml"));
        ASSERT_TRUE(QFile::copy(demo + QStringLiteral("/world.txt"), root + QStringLiteral("/world.txt")));
        qputenv("TAMSEL_WIFI_WORLD", (root + QStringLiteral("/world.txt")).toLocal8Bit());
        qputenv("TAMSEL_ROUTE_PROBE_ADDRESS", "127.0.0.1");
    }

    void StartApp(QString const& password) {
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
        delegate->setAlertPresenter([this](QString const&, QString const& message) { alerts << message; });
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
    FakeOperator op;
    UrlRecorder browser;  // the portal's welcome page opens here, not in a browser
    RecordingUpdateHooks hooks;
    std::unique_ptr<TamselAppLayer::TamselApplicationLayer> bridge_;
    std::unique_ptr<AppDelegate> delegate;
    QStringList alerts;
};

}  // namespace

TEST_F(AppWindowVisit, ConnectUpdateAndLogOutThroughTheWindow) {
    StartApp(QStringLiteral("wonder land&1"));
    ASSERT_TRUE(WaitForTab(1)) << "tab " << Tab();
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
