// The operator's web screen with a real browser engine on an X server (run under xvfb-run by the
// ctest entry OperatorPageView.UnderXvfb), and the pictures of this part's windows.
// The browser engine's sandbox needs namespaces CI's root user lacks: the test turns it off for
// itself; the application never does.

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QScreen>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstdlib>

#include "controller/app_events.h"
#include "controller/app_log.h"
#include "operatorweb/operator_web_view.h"
#include "testserver/test_server.h"
#include "ui/bms_url_view_controller.h"
#include "ui/bms_view_controller.h"
#include "ui/captcha_view_controller.h"
#include "ui/credentials_dialog.h"
#include "ui/on_ask_prompt.h"
#include "operator_samples.h"
#include "ui/state_view_base.h"
#include "ui_fixture.h"

using namespace SkyletApp;
using namespace SkyletApp::Ui;
using namespace SkyletAppTest;

namespace {

// SKYLET_SCREENSHOT_DIR decides where the pictures go; when it is unset or empty they land in
// SKYLET_TEST_ROOT. The directory is created with its parents, because saving an image does not
// create one.
QString ScreenshotDir() {
    QByteArray const dir = qgetenv("SKYLET_SCREENSHOT_DIR");
    QString const path = QString::fromLocal8Bit(dir.isEmpty() ? qgetenv("SKYLET_TEST_ROOT") : dir);
    QDir().mkpath(path);
    return path;
}

// True when the picture has more than one colour (a blank or failed grab has one).
bool HasContent(QImage const& image) {
    // A null image has no pixel at (0, 0) to compare with, so a failed grab ends here.
    if (image.isNull()) return false;
    QRgb const first = image.pixel(0, 0);
    // Samples every third pixel in both directions against the top left one: a 200x60 picture
    // takes 67 x 20 = 1340 reads instead of 12000. Detail thinner than three pixels can be missed.
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            if (image.pixel(x, y) != first) return true;
        }
    }
    return false;
}

// Shows that the window really drew something and keeps the picture. The checks are EXPECTs, so a
// bad picture fails the test without stopping it, and the name tells which one.
void SavePicture(QWidget* w, char const* name) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w->window(), 10000)) << name;
    // Exposed means the window is on screen, not that its content is painted; the extra wait gives
    // painting time to finish.
    QTest::qWait(300);
    // From the X server: the browser draws outside Qt's own painting.
    w->window()->raise();
    // Lets the raise take effect before the grab, so that another window does not cover this one
    // in the picture.
    QApplication::processEvents(QEventLoop::AllEvents, 200);
    QImage const image = w->screen()->grabWindow(w->winId()).toImage();
    EXPECT_TRUE(HasContent(image)) << name;
    EXPECT_TRUE(image.save(ScreenshotDir() + "/" + name + ".png")) << name;
}

// Collects the application's log lines.
class LogLines {
public:
    // The sink captures this object, so the destructor must remove it. Tests declare the collector
    // before the screen, which is destroyed first and can still log into it.
    LogLines() {
        SetAppTraceSink([this](QString const& line) {
            std::lock_guard<std::mutex> lock(mu_);
            lines_ << line;
        });
    }
    ~LogLines() { SetAppTraceSink(nullptr); }
    bool Has(QString const& part) {
        // The same lock as in the sink, so a line may arrive from another thread while a test
        // polls.
        std::lock_guard<std::mutex> lock(mu_);
        for (QString const& l : lines_) {
            if (l.contains(part)) return true;
        }
        return false;
    }

private:
    std::mutex mu_;
    QStringList lines_;  // guarded by mu_
};

QVTest::ScriptedResponse Html(std::string body) {
    QVTest::ScriptedResponse r;
    r.body = std::move(body);
    r.contentType = "text/html";
    return r;
}

// Gives each test a local HTTP server and a cache directory. The screen is a local of the test
// body, so it is gone before the server and the cache path.
class OperatorPageView : public UiTest {
protected:
    void SetUp() override {
#ifdef SKYLET_ASAN
        GTEST_SKIP() << "The browser engine's own code is not built with AddressSanitizer and trips it "
                        "(mismatched sized delete, leaks at exit); the web screen is tested in the plain build.";
#endif
    }
    // The web view is installed before any test builds a screen. Failures are EXPECTs because
    // gtest's fatal assertions return from the function, which a constructor does not allow.
    OperatorPageView() {
        InstallOperatorWebView();
        EXPECT_TRUE(server.Start());
        cache = QString::fromLocal8Bit(qgetenv("SKYLET_TEST_ROOT")) + "/web_cache";
        QDir().mkpath(cache);
        // The title is what the tests wait for; the ids f and d let a script click the file link
        // and the download link.
        server.SetRoute("/page", Html("<html><head><title>Operator</title></head><body><h1>Pricing</h1>"
                                      "<a id='f' href='file:///etc/hostname'>local</a> "
                                      "<a id='d' href='/dl'>get</a></body></html>"));
        // The attachment header makes the browser start a download instead of showing the data.
        QVTest::ScriptedResponse dl;
        dl.body = "data";
        dl.contentType = "application/octet-stream";
        dl.headers = {{"Content-Disposition", "attachment; filename=x.bin"}};
        server.SetRoute("/dl", dl);
    }
    // Its title differs from the operator page's, so WaitForTitle cannot mistake one for the
    // other.
    void WritePleaseWait() {
        QFile f(cache + "/pleasewait.html");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<html><head><title>Please wait</title></head><body>Please wait...</body></html>");
    }
    // Null while the screen has no browser view yet, so call it after show().
    QWebEngineView* Web(State_BMS_URL_ViewController& screen) { return qobject_cast<QWebEngineView*>(screen.webView()); }
    // Runs the event loop while waiting and returns as soon as the title matches, or false after
    // 20 seconds.
    bool WaitForTitle(QWebEngineView* web, QString const& title) {
        return QTest::qWaitFor([&] { return web->title() == title; }, 20000);
    }

    QVTest::TestServer server;
    QString cache;
};

}  // namespace

TEST_F(OperatorPageView, BrowserStartsOnlyWhenShownThenPleaseWaitThenThePage) {
    WritePleaseWait();
    State_BMS_URL_ViewController screen(machine, cache);
    screen.loadHtml(QString::fromStdString(server.Url("/page")));
    EXPECT_EQ(screen.webView(), nullptr);  // no browser process yet
    screen.view()->show();
    QWebEngineView* web = Web(screen);
    ASSERT_NE(web, nullptr);
    QStringList loaded;
    // Notes the scheme at the end of each load: file for the waiting page on disk, then http for
    // the operator's page.
    QObject::connect(web, &QWebEngineView::loadFinished, [&](bool) { loaded << web->url().scheme(); });
    ASSERT_TRUE(WaitForTitle(web, "Operator"));
    // The title can arrive before the load finishes, so the http entry needs its own wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.contains("http"); }, 10000));
    EXPECT_EQ(loaded.value(0), QStringLiteral("file"));
    EXPECT_EQ(loaded.last(), QStringLiteral("http"));
    EXPECT_TRUE(web->page()->profile()->isOffTheRecord());
    QTest::qWait(1500);  // the page is drawn a moment after its title arrives
    SavePicture(screen.view(), "operator_page_view");
}

TEST_F(OperatorPageView, MissingPleaseWaitPageIsLoggedAndThePageStillLoads) {
    // The cache directory is shared by the tests, so an earlier one may have left the file there.
    QFile::remove(cache + "/pleasewait.html");
    LogLines log;
    State_BMS_URL_ViewController screen(machine, cache);
    screen.view()->show();
    screen.loadHtml(QString::fromStdString(server.Url("/page")));
    EXPECT_TRUE(log.Has("Error - file not found in WebCache (" + cache + "/pleasewait.html)"));
    ASSERT_TRUE(WaitForTitle(Web(screen), "Operator"));
}

TEST_F(OperatorPageView, RefusesOtherSchemesFileLinksAndDownloads) {
    LogLines log;
    State_BMS_URL_ViewController screen(machine, cache);
    screen.view()->show();
    // Refused on entry: url() stays empty after both calls.
    screen.loadHtml("file:///etc/hostname");
    screen.loadHtml("javascript:alert(1)");
    EXPECT_TRUE(screen.url().isEmpty());
    screen.loadHtml(QString::fromStdString(server.Url("/page")));
    QWebEngineView* web = Web(screen);
    ASSERT_TRUE(WaitForTitle(web, "Operator"));
    QUrl const page = web->url();

    // A file link in the page goes nowhere; nor does a file address loaded directly.
    web->page()->runJavaScript("document.getElementById('f').click()");
    // A click that leads nowhere gives nothing to wait for, hence a fixed pause before comparing
    // addresses.
    QTest::qWait(500);
    EXPECT_EQ(web->url(), page);
    // Goes past loadHtml and its check straight to the view, so the refusal has to come from the
    // page's own navigation handling.
    web->load(QUrl("file:///etc/hostname"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.Has("not following an address that is not http or https: file:"); }, 10000));
    QTest::qWait(200);
    EXPECT_EQ(web->url(), page);

    // Only observes: the slot neither accepts nor cancels, so it does not itself cause the
    // cancelled state checked below.
    QWebEngineDownloadRequest* seen = nullptr;
    QObject::connect(web->page()->profile(), &QWebEngineProfile::downloadRequested,
                     [&](QWebEngineDownloadRequest* d) { seen = d; });
    web->page()->runJavaScript("document.getElementById('d').click()");
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen != nullptr; }, 10000));
    EXPECT_TRUE(log.Has("a download was refused"));
    EXPECT_EQ(seen->state(), QWebEngineDownloadRequest::DownloadCancelled);
    EXPECT_FALSE(QFile::exists(seen->downloadDirectory() + "/" + seen->downloadFileName()));
}

TEST_F(OperatorPageView, BackLinkPostsBack) {
    QStringList posted;
    State_BMS_URL_ViewController screen(machine, cache,
                                        [&](QString const& event, std::optional<QVariantMap> const& info) {
                                            posted << event;
                                            EXPECT_FALSE(info.has_value());
                                        });
    screen.view()->show();
    EXPECT_EQ(screen.linkBack()->textFormat(), Qt::PlainText);
    QTest::mouseClick(screen.linkBack(), Qt::LeftButton);
    // Comparing the whole list also proves that one click posts the event just once.
    EXPECT_EQ(posted, QStringList{Events::kBmsBack});
}

// The pictures of the other windows of this part, with sample data.
TEST(OperatorScreensPictures, MessageCaptchaOnAskAndCredentials) {
    // Built by hand because this test does not use the fixture; it needs no browser, so the
    // AddressSanitizer skip does not apply to it.
    NotificationCenter center;
    StateMachine machine(center, [] { return false; });
    RecordingBridge bridge;
    MemoryCredentialStore credentials;
    Settings settings(QString::fromLocal8Bit(qgetenv("SKYLET_TEST_ROOT")) + "/pictures.conf", credentials);

    State_BMS_ViewController bms(machine);
    bms.updateLayout(SampleOperatorMessage());
    bms.view()->show();
    SavePicture(bms.view(), "operator_message_screen");

    ScreenServices services{&machine, &bridge, &settings, {}, {}};
    State_Captcha_ViewController captcha(services);
    QVTest::TestServer server;
    ASSERT_TRUE(server.Start());
    QVTest::ScriptedResponse r;
    r.body = SampleCaptchaPng();
    r.contentType = "image/png";
    server.SetRoute("/c.png", r);
    settings.setCaptchaAnswered(true);
    captcha.setUserInfo({{"imageUrl", QString::fromStdString(server.Url("/c.png"))}});
    captcha.refreshView();
    // Waits for the download to end before showing the screen, so the picture is not taken halfway
    // through.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !captcha.isDownloading(); }, 10000));
    captcha.view()->show();
    SavePicture(captcha.view(), "captcha_screen");

    State_FreeLogin_OnAsk_ViewController prompt;
    QWidget host;
    host.resize(StateViewBase::kWidth, StateViewBase::kHeight);
    host.show();
    auto handOver = std::make_shared<OnAskHandOver>();
    prompt.showOnAskView(&host, handOver);
    SavePicture(&host, "on_ask_prompt");
    // Ends the prompt while its host still exists; host is declared later and therefore destroyed
    // before prompt.
    prompt.onCancel();

    settings.setUsername("me@example.org");
    settings.setPassword("secret");
    EditUsernamePasswordWindowController dialog(settings);
    // show() returns at once, whereas exec() would block before the picture could be taken.
    dialog.show();
    SavePicture(&dialog, "credentials_dialog");
    dialog.close();
}
