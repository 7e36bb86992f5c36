// The captcha screen against a loopback server: retries, the give-up alert, new prompts and new
// puzzles overtaking a running download, the invalid-code line, and answers that are no image.

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <atomic>

#include "controller/app_events.h"
#include "controller/gui_dispatch.h"
#include "controller/localized.h"
#include "ui/state_view_base.h"
#include "testserver/test_server.h"
#include "ui/captcha_view_controller.h"
#include "ui_fixture.h"

using namespace SkyletApp;
using namespace SkyletApp::Ui;
using namespace SkyletAppTest;

namespace {

// Looks the text up when called, so the expected wording comes from the same string table and
// language as the rest of the program.
QString L(char const* key) { return Localized::string(QString::fromLatin1(key)); }

// Encodes a one-colour picture in memory. The tests give each picture its own size and recognise
// it by that size after decoding, so two pictures in one test must not share dimensions.
std::string Png(int w, int h, QColor color) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Sets the status alone; the body and content type keep the defaults of the scripted response.
QVTest::ScriptedResponse Status(int status) {
    QVTest::ScriptedResponse r;
    r.status = status;
    return r;
}

// The status stays at its default and the body is not checked, so text, nothing at all or an
// oversized run of bytes can also be served under the image/png label.
QVTest::ScriptedResponse Image(std::string const& body) {
    QVTest::ScriptedResponse r;
    r.body = body;
    r.contentType = "image/png";
    return r;
}

// Order matters among the members: the screen is built from `services` and its callback writes to
// `posted` and `infos`, so these and the server stand before it and are destroyed after it.
class CaptchaScreen : public UiTest {
protected:
    CaptchaScreen() {
        // A fatal assertion cannot be used in a constructor, so a server that fails to start is
        // recorded here and the test body still runs.
        EXPECT_TRUE(server.Start());
        resetGuiDispatch();
        // Every alert is answered with OK and counted.
        alertWatch.setInterval(10);
        // A modal box runs its own event loop, in which this timer keeps firing; that is how the
        // box gets closed while the code that opened it is still waiting.
        QObject::connect(&alertWatch, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                ++alerts;
                box->accept();
            }
        });
        alertWatch.start();
    }

    void Prompt(std::string const& imagePath, std::string const& refreshPath = "/refresh.png") {
        Prompt(QVariantMap{{"imageUrl", QString::fromStdString(server.Url(imagePath))},
                           {"imageRefreshUrl", QString::fromStdString(server.Url(refreshPath))}});
    }
    void Prompt(QVariantMap const& info) {
        screen.setUserInfo(info);
        screen.refreshView();
    }
    // Keeps the event loop turning while it waits, so the alert timer also runs. It returns at
    // once when no download is running, and false after 15 seconds.
    bool WaitIdle() {
        return QTest::qWaitFor([this] { return !screen.isDownloading(); }, 15000);
    }

    QVTest::TestServer server;
    ScreenServices services{&machine, &bridge, &settings, {}, {}};
    QStringList posted;
    std::vector<QVariantMap> infos;
    // Each event is recorded, but only those that carry info add to `infos`, so the indexes of the
    // two lists need not match.
    State_Captcha_ViewController screen{services, [this](QString const& event, std::optional<QVariantMap> const& info) {
                                            posted << event;
                                            if (info) infos.push_back(*info);
                                        }};
    QTimer alertWatch;
    int alerts = 0;
};

}  // namespace

TEST_F(CaptchaScreen, ThreeFailuresThenSuccessShowTheImageWithoutAlert) {
    std::atomic<int> calls{0};
    std::string const png = Png(120, 40, Qt::blue);
    server.SetHandler([&](QVTest::RecordedRequest const& req, QVTest::ScriptedResponse& r) {
        if (req.path != "/img.png") return false;
        // The count is raised before the comparison: requests 1, 2 and 3 get a 500 and the fourth
        // gets the picture, hence four calls and three errors below.
        r = ++calls <= 3 ? Status(500) : Image(png);
        return true;
    });
    Prompt("/img.png");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(calls.load(), 4);
    EXPECT_EQ(screen.errorCount(), 3u);
    EXPECT_FALSE(screen.downloadFailed());
    EXPECT_EQ(screen.captchaImage().size(), QSize(120, 40));
    EXPECT_EQ(alerts, 0);
    EXPECT_EQ(posted.count(Events::kCaptchaServerError), 0);
}

TEST_F(CaptchaScreen, FailedDownloadsAreRetriedThreeTimesThenOneAlertAndOneServerError) {
    struct Case {
        char const* what;
        QVTest::ScriptedResponse reply;
    };
    // One byte more than the cap, under a PNG label, so it is the length that makes this download
    // fail.
    QVTest::ScriptedResponse oversized = Image(std::string(CaptchaImageFetcher::kMaxBodyBytes + 1, 'x'));
    std::vector<Case> const cases = {
        {"404", Status(404)},
        {"server error", Status(503)},
        {"body over the cap", oversized},
    };
    // The cases share one screen, so the records are emptied each time. Four requests in each case
    // also show that a new prompt starts with a fresh failure count.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        server.ClearRequests();
        server.SetRoute("/bad.png", c.reply);
        alerts = 0;
        bridge.ClearCalls();
        posted.clear();
        Prompt("/bad.png");
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(QTest::qWaitFor([&] { return posted.contains(Events::kCaptchaServerError); }, 5000));
        // Leaves time for a surplus alert, request or event to turn up before the exact counts are
        // checked.
        QTest::qWait(100);
        // One first attempt and three retries make four requests.
        EXPECT_EQ(server.RequestCount(), 4u);
        EXPECT_TRUE(screen.downloadFailed());
        EXPECT_EQ(alerts, 1);
        EXPECT_EQ(posted, QStringList{Events::kCaptchaServerError});
        EXPECT_EQ(bridge.Calls(), QStringList{"reportUiReason CAPTCHA_IMAGE_FAILURE 0"});
        EXPECT_TRUE(screen.captchaImage().isNull());
        EXPECT_EQ(screen.imageViewCaptcha()->text(), L("CAPTCHA_IMAGE_UNAVAILABLE"));
    }
}

TEST_F(CaptchaScreen, AnAnswerThatIsNoImageSaysSoWithoutRetry) {
    // A body that arrives whole but cannot be decoded is not a failed download: one request, no
    // alert. The empty body must take the same path.
    for (char const* body : {"plain text, no picture", ""}) {
        server.ClearRequests();
        server.SetRoute("/text.png", Image(body));
        Prompt("/text.png");
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(server.RequestCount(), 1u);
        EXPECT_TRUE(screen.captchaImage().isNull());
        EXPECT_TRUE(screen.imageViewCaptcha()->pixmap().isNull());
        EXPECT_EQ(screen.imageViewCaptcha()->text(), L("CAPTCHA_IMAGE_UNAVAILABLE"));  // not an empty box
        EXPECT_EQ(alerts, 0);
    }
}

TEST_F(CaptchaScreen, ANewPromptOrPuzzleOvertakesAStalledDownload) {
    QVTest::ScriptedResponse stalled = Image(Png(10, 10, Qt::red));
    stalled.stallBeforeReply = true;
    server.SetRoute("/stall.png", stalled);
    server.SetRoute("/fresh.png", Image(Png(30, 20, Qt::green)));
    server.SetRoute("/refresh.png", Image(Png(50, 20, Qt::yellow)));

    // A new prompt while the first download hangs.
    Prompt("/stall.png");
    // The request must have reached the server first; otherwise the next prompt might not overtake
    // a running download.
    ASSERT_TRUE(server.WaitForRequests(1));
    Prompt("/fresh.png");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(screen.captchaImage().size(), QSize(30, 20));
    // The stalled reply arriving late changes neither image nor failure count.
    server.Release();
    // Nothing visible is expected to happen, so there is no condition to wait for; the late reply
    // just gets time to do harm.
    QTest::qWait(300);
    EXPECT_EQ(screen.captchaImage().size(), QSize(30, 20));
    EXPECT_EQ(screen.errorCount(), 0u);

    // A new puzzle while a download hangs: the refresh address, a fresh failure count.
    server.ClearRequests();
    Prompt("/stall.png");
    ASSERT_TRUE(server.WaitForRequests(1));
    screen.btnDisplayNewPuzzle()->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(screen.captchaImage().size(), QSize(50, 20));
    EXPECT_EQ(screen.errorCount(), 0u);
    server.Release();
    EXPECT_EQ(alerts, 0);
}

TEST_F(CaptchaScreen, InvalidCodeLineFollowsTheLastConnect) {
    server.SetRoute("/img.png", Image(Png(20, 20, Qt::blue)));
    Prompt("/img.png");
    ASSERT_TRUE(WaitIdle());
    // isVisibleTo tells whether the line would show along with its view, so the check works
    // without the view being on screen.
    EXPECT_FALSE(screen.textFieldImageError()->isVisibleTo(screen.view()));
    // Connect with an empty answer posts it with type 1 and marks the answer sent.
    screen.btnImageConnect()->click();
    EXPECT_TRUE(settings.isCaptchaAnswered());
    // The answered mark left by Connect makes this prompt show the line and is cleared by it, so
    // the next prompt, with no Connect between, hides the line again.
    Prompt("/img.png");
    EXPECT_TRUE(screen.textFieldImageError()->isVisibleTo(screen.view()));
    EXPECT_FALSE(settings.isCaptchaAnswered());
    ASSERT_TRUE(WaitIdle());
    Prompt("/img.png");
    EXPECT_FALSE(screen.textFieldImageError()->isVisibleTo(screen.view()));
    ASSERT_TRUE(WaitIdle());
    screen.btnImageCancel()->click();
    EXPECT_EQ(posted, (QStringList{Events::kCaptchaResponse, Events::kCaptchaCancel}));
    // Two events but one info, because Cancel carries none.
    EXPECT_EQ(infos, (std::vector<QVariantMap>{{{"response", ""}, {"type", 1}}}));
}

TEST_F(CaptchaScreen, ConnectPostsTheTypedAnswerAndItsType) {
    // Markup and an ampersand must reach the engine exactly as typed.
    screen.textFieldImageResponse()->setText("<b>AB&1</b>");
    screen.btnImageConnect()->click();
    // Called directly to cover the other kind of answer: Text posts type 3, while the image button
    // posts type 1.
    screen.onConnectNow("t", State_Captcha_ViewController::Text);
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0], (QVariantMap{{"response", "<b>AB&1</b>"}, {"type", 1}}));
    EXPECT_EQ(infos[1], (QVariantMap{{"response", "t"}, {"type", 3}}));
}

TEST_F(CaptchaScreen, AddressesThatAreNotWebAreNeverFetched) {
    Prompt(QVariantMap{{"imageUrl", "file:///etc/passwd"}});
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_TRUE(screen.downloadFailed());
    // The alert is the telling check: a file that had been read and found to be no image would
    // have ended without one.
    EXPECT_EQ(alerts, 1);
}
