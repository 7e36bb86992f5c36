// Every screen of the container with sample data on a real X display: each is shown, grabbed and
// saved as PNG (to TAMSEL_SCREENSHOT_DIR when set, else the build tree). Each picture must not be
// blank, and every English text placed on a screen must fit its field. The operator's pages and the
// captcha picture come from a loopback server.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QStackedWidget>
#include <QWebEngineView>

#include "controller/app_events.h"
#include "operatorweb/operator_web_view.h"
#include "operator_samples.h"
#include "screen_test_support.h"
#include "screenshots.h"
#include "testserver/test_server.h"
#include "ui/captcha_view_controller.h"
#include "ui/main_container_view_controller.h"
#include "ui/on_ask_prompt.h"
#include "ui/screen_table.h"
#include "ui/state_settings_view_controller.h"
#include "ui/state_view_base.h"

using namespace SkyletApp;
using namespace SkyletApp::Ui;
using namespace SkyletAppTest;

namespace {

constexpr int kOperatorPage = 7;
constexpr int kOnAskTab = 15;

QVTest::ScriptedResponse Body(std::string body, char const* type) {
    QVTest::ScriptedResponse r;
    r.body = std::move(body);
    r.contentType = type;
    return r;
}

// The texts on `page` that do not fit their fields, one line each.
QStringList Overflows(QWidget* page) {
    QStringList out;
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(page) || label->text().trimmed().isEmpty() || !label->pixmap().isNull()) continue;
        QFontMetrics const fm(label->font());
        QRect const room = label->contentsRect();
        int const flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        QRect const need = fm.boundingRect(QRect(0, 0, room.width(), 100000), flags, label->text());
        if (need.width() > room.width() || need.height() > room.height()) {
            out << QStringLiteral("%1 \"%2\" needs %3x%4 in %5x%6")
                       .arg(label->objectName(), label->text())
                       .arg(need.width())
                       .arg(need.height())
                       .arg(room.width())
                       .arg(room.height());
        }
    }
    for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(page) || button->text().trimmed().isEmpty()) continue;
        int const need = qobject_cast<QCheckBox*>(button) != nullptr
                             ? button->sizeHint().width()
                             : QFontMetrics(button->font()).horizontalAdvance(button->text()) + 8;
        if (need > button->width()) {
            out << QStringLiteral("%1 \"%2\" needs %3 in %4").arg(button->objectName(), button->text()).arg(need).arg(button->width());
        }
    }
    return out;
}

class ScreenGallery : public ScreenTest {
protected:
    ScreenGallery() {
        InstallOperatorWebView();
        bridge.Set([](RecordingBridge& b) {
            b.support.ssid = QStringLiteral("Tamsel Airport Lounge");
            b.support.sccCode = QStringLiteral("SCC-4711");
            b.support.directoryVersion = QStringLiteral("2026.12.01");
        });
        settings.setUsername(QStringLiteral("alice@tamsel.example"));
        settings.setFreeAuthEnabled(true);
        settings.setNotificationEnabled(true);
        EXPECT_TRUE(server.Start());
        server.SetRoute("/captcha.png", Body(SampleCaptchaPng(), "image/png"));
        server.SetRoute("/page", Body("<html><head><title>Operator</title></head>"
                                      "<body style='font-family: sans-serif'><h1>Day pass</h1>"
                                      "<p>24 hours of Wi-Fi at every Tamsel hotspot for 4.95.</p></body></html>",
                                      "text/html"));
    }

    // Grabs the container showing `page` on top, saves and checks the picture. `fromServer`: the X
    // server's picture, for what draws outside Qt's own painting (the browser).
    void Shoot(MainContainerViewController& container, QWidget* page, QString const& name, bool fromServer = false) {
        SCOPED_TRACE(name.toStdString());
        QTest::qWait(50);
        QImage const image = fromServer ? container.screen()->grabWindow(container.winId()).toImage()
                                        : container.grab().toImage();
        SaveScreenshot(image, name);
        EXPECT_GT(CountColours(image), 40) << "blank picture";
        QStringList const overflows = Overflows(page);
        EXPECT_TRUE(overflows.isEmpty()) << overflows.join(QLatin1Char('\n')).toStdString();
        ++shots;
    }
    int shots = 0;
    QVTest::TestServer server;
};

}  // namespace

TEST_F(ScreenGallery, EveryBuiltScreenRendersAndItsTextsFit) {
    MainContainerViewController container(machine, bridge, ScreenTable(services));
    container.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&container, 10000));
    for (int i = 0; i < MainContainerViewController::kTabCount; ++i) {
        StateViewControllerBase* screen = container.getControllerFromIdx(i);
        // The web screen and the prompt are shot below; tab 15 itself is never shown (each ask
        // makes its own prompt over the screens).
        if (screen->isPending() || i == kOperatorPage || i == kOnAskTab) continue;
        container.displayStateView(i);
        if (i == 6) {
            screen->updateLayout(SampleOperatorMessage());
        } else if (i == 8) {
            auto* captcha = qobject_cast<State_Captcha_ViewController*>(screen);
            ASSERT_NE(captcha, nullptr);
            captcha->setUserInfo({{"imageUrl", QString::fromStdString(server.Url("/captcha.png"))},
                                  {"imageRefreshUrl", QString::fromStdString(server.Url("/captcha.png"))}});
            captcha->refreshView();
            ASSERT_TRUE(QTest::qWaitFor([captcha] { return !captcha->isDownloading(); }, 15000));
            EXPECT_FALSE(captcha->captchaImage().isNull());
        } else {
            screen->refreshView();
            screen->refreshViewWithCode(0);
            screen->refreshViewWithInfo({});
        }
        if (i == 11) Post(Events::kNsConnecting, {{QStringLiteral("ssid"), QStringLiteral("Tamsel Airport Lounge")}});
        Pump();
        Shoot(container, container.stateViews()->widget(i), QStringLiteral("screen-%1-%2").arg(i, 2, 10, QLatin1Char('0')).arg(screen->className()));
    }
    EXPECT_GE(shots, 15);

    // The on-ask prompt over the screens, as an ask from the GUI thread shows it.
    QString response;
    container.freeLoginOnAskWithPrompt(QStringLiteral("Enter the code printed on your receipt."), 0, 60, &response);
    ASSERT_TRUE(QTest::qWaitFor([&container] { return !container.onAskPrompts().empty(); }, 5000));
    Pump();
    Shoot(container, container.onAskPrompts().front()->view(),
          QStringLiteral("screen-15-State_FreeLogin_OnAsk_ViewController"));
    container.onAskPrompts().front()->onCancel();
    Pump();

    // The settings screen's help panel, slid in.
    auto* settingsScreen = qobject_cast<State_Settings_ViewController*>(container.getControllerFromIdx(9));
    ASSERT_NE(settingsScreen, nullptr);
    container.displayStateView(9);
    settingsScreen->clickFreeAcceptHelp();
    Shoot(container, container.stateViews()->widget(9), QStringLiteral("screen-09-settings-help"));
    settingsScreen->slideOutHelpView();
}

TEST_F(ScreenGallery, OperatorWebPageRenders) {
#ifdef SKYLET_ASAN
    GTEST_SKIP() << "The browser engine's own code is not built with AddressSanitizer and trips it; "
                    "the web screen's picture is taken in the plain build.";
#endif
    MainContainerViewController container(machine, bridge, ScreenTable(services));
    container.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&container, 10000));
    StateViewControllerBase* screen = container.getControllerFromIdx(kOperatorPage);
    ASSERT_FALSE(screen->isPending());
    screen->loadHtml(QString::fromStdString(server.Url("/page")));
    container.displayStateView(kOperatorPage);
    Pump();
    QWebEngineView* web = container.findChild<QWebEngineView*>();
    ASSERT_NE(web, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([web] { return web->title() == QStringLiteral("Operator"); }, 30000));
    // The page is drawn by the browser's own process a little after it loaded.
    QTest::qWait(1500);
    Shoot(container, container.stateViews()->widget(kOperatorPage), QStringLiteral("screen-07-State_BMS_URL_ViewController"), true);
}
