// What the bridge makes of the engine's operator-message, completion, ask and credentials
// callbacks, fed the raw records directly: the canned device-limit and offline-pricing messages
// (pricing only with neither a server nor a login error), fields without a NUL, null texts,
// negative counts, messages that are not UTF-8, the completion codes that report nothing, the
// on-ask answer within the engine's buffer, and credentials too long for the engine's buffers.

#include "controller/operator_message.h"

#include <gtest/gtest.h>

#include <QVariantList>

#include <cstring>
#include <vector>

#include "app/qt_test_printers.h"
#include "applayer/tal_api.h"
#include "applayer/tal_bms_options.h"
#include "controller/localized.h"
#include "controller/settings.h"
#include "controller/tamsel_application_layer.h"
#include "fakes/memory_credential_store.h"
#include "support/temp_dir.h"

namespace {

using TamselAppLayer::TamselApplicationLayer;

class MessageDelegate : public SkyletApp::EngineBridgeDelegate {
public:
    void tamselApplicationLayerShowBms(SkyletApp::EngineBridge&, QVariantMap const& info) override {
        shown.push_back(info);
    }
    QString tamselApplicationLayerOnAsk(SkyletApp::EngineBridge&, QString const& prompt, int buttonCode,
                                        int messageType, int timeoutSeconds) override {
        asked << QStringLiteral("%1|%2|%3|%4").arg(prompt).arg(buttonCode).arg(messageType).arg(timeoutSeconds);
        return answer;
    }
    // Every outcome message of a connect or login, as one word each.
    void tamselApplicationLayerConnectTamselSuccess(SkyletApp::EngineBridge&) override { outcomes << "success"; }
    void tamselApplicationLayerConnectTamselFailure(SkyletApp::EngineBridge&, int code) override {
        outcomes << QStringLiteral("failure %1").arg(code);
    }
    void tamselApplicationLayerConnectTamselProbeFailure(SkyletApp::EngineBridge&) override { outcomes << "probe"; }
    void tamselApplicationLayerLoginTamselSuccess(SkyletApp::EngineBridge&) override { outcomes << "login success"; }
    void tamselApplicationLayerLoginTamselFailure(SkyletApp::EngineBridge&, int code) override {
        outcomes << QStringLiteral("login failure %1").arg(code);
    }
    std::vector<QVariantMap> shown;
    QStringList asked;
    QString answer;
    QStringList outcomes;
};

TalBmsButtonOption Button(char const* label, int action, char const* url = "", char const* postData = "") {
    TalBmsButtonOption b;
    std::memset(&b, 0, sizeof b);
    std::strncpy(b.label, label, sizeof b.label - 1);
    b.action = action;
    std::strncpy(b.url, url, sizeof b.url - 1);
    std::strncpy(b.postData, postData, sizeof b.postData - 1);
    return b;
}

class AppEngineBridgeMessages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SkyletApp::Localized::setResourceDirectory(SKYLET_BUNDLE_SHARE);
        SkyletApp::Localized::installTranslations("en_US");
    }
    void SetUp() override {
        bridge.setDelegate(&delegate);
        bridge.setDataDirectory(QString::fromStdString(dir.File("data")));
        bridge.setAccountUrl("https://account.example/devices");
    }
    QVTest::TempDir dir;
    SkyletAppTest::MemoryCredentialStore store;
    SkyletApp::Settings settings{QString::fromStdString(dir.File("settings.conf")), store};
    MessageDelegate delegate;
    TamselApplicationLayer bridge{settings};
};

TEST_F(AppEngineBridgeMessages, DeviceLimitBecomesTheCannedMessage) {
    bridge.onOperatorMessage(true, true, nullptr, SkyletApp::kDeviceLimitMessage, nullptr, 0, nullptr, 0, 9);
    ASSERT_EQ(1u, delegate.shown.size());
    QVariantMap const& m = delegate.shown[0];
    EXPECT_EQ("Device limit reached", m.value("title").toString().toStdString());
    ASSERT_EQ(1, m.value("lenButtonOptions").toInt());
    QVariantMap const ok = m.value("buttonOptions").toList().value(0).toMap();
    EXPECT_EQ("OK", ok.value("label").toString().toStdString());
    EXPECT_EQ(TalBmsActionCancel, ok.value("bmsAction").toInt());
    EXPECT_EQ("https://account.example/devices",
              m.value("linkOptions").toList().value(0).toMap().value("url").toString().toStdString());
    EXPECT_EQ(9, bridge.bmsCookie());
}

// With neither a server nor a login error the pricing message is shown, whatever came with it.
TEST_F(AppEngineBridgeMessages, OfflineServerShowsPricingWhateverTheRecordsHold) {
    TalBmsButtonOption buttons[] = {Button("Buy", TalBmsActionUrl, "http://x/buy")};
    bridge.onOperatorMessage(false, false, "Server title", "Server text", buttons, 1, nullptr, 0, 4);
    ASSERT_EQ(1u, delegate.shown.size());
    QVariantMap const& m = delegate.shown[0];
    EXPECT_EQ("Access may be charged", m.value("title").toString().toStdString());
    EXPECT_FALSE(m.value("serverAvailable").toBool());
    EXPECT_FALSE(m.value("loginErrorResponse").toBool());
    EXPECT_EQ(4, m.value("bmsCookie").toInt());
    QVariantList const list = m.value("buttonOptions").toList();
    ASSERT_EQ(2, list.size());
    EXPECT_EQ("Cancel", list[0].toMap().value("label").toString().toStdString());
    EXPECT_EQ(TalBmsActionCancel, list[0].toMap().value("bmsAction").toInt());
    EXPECT_EQ("Confirm", list[1].toMap().value("label").toString().toStdString());
    EXPECT_EQ(TalBmsActionLogin, list[1].toMap().value("bmsAction").toInt());
    EXPECT_EQ(QUrl::fromLocalFile(QString::fromStdString(dir.File("data/web_cache/pricing.html"))).toString().toStdString(),
              m.value("linkOptions").toList().value(0).toMap().value("url").toString().toStdString());
}

// Only a message with neither a server nor a login error is the offline pricing; a login error
// with the server away shows the server's own message.
TEST_F(AppEngineBridgeMessages, PricingOnlyWithNeitherServerNorLoginError) {
    struct Case {
        bool serverAvailable;
        bool loginError;
        char const* title;
    } const cases[] = {
        {false, false, "Access may be charged"},
        {false, true, "Server title"},
        {true, false, "Server title"},
        {true, true, "Server title"},
    };
    TalBmsButtonOption buttons[] = {Button("Buy", TalBmsActionUrl, "http://x/buy")};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.serverAvailable << c.loginError);
        delegate.shown.clear();
        bridge.onOperatorMessage(c.serverAvailable, c.loginError, "Server title", "Server text", buttons, 1, nullptr,
                                 0, 4);
        ASSERT_EQ(1u, delegate.shown.size());
        EXPECT_EQ(c.title, delegate.shown[0].value("title").toString().toStdString());
        EXPECT_EQ(c.serverAvailable, delegate.shown[0].value("serverAvailable").toBool());
        EXPECT_EQ(c.loginError, delegate.shown[0].value("loginErrorResponse").toBool());
    }
}

// What each completion code of an operator connect (also a continue or a captcha answer) and of a
// login with a message cookie reports: 11, 14 and 31 (a message or captcha shown, an update of
// the connect) report nothing.
TEST_F(AppEngineBridgeMessages, CompletionCodesAndWhatTheyReport) {
    struct Case {
        int code;
        char const* connect;
        char const* login;
    } const cases[] = {
        {0, "success", "login success"}, {11, "", ""}, {14, "", ""}, {31, "", ""},
        {23, "probe", "login failure 23"}, {22, "failure 22", "login failure 22"},
        {6, "failure 6", "login failure 6"}, {12, "failure 12", "login failure 12"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.code);
        delegate.outcomes.clear();
        bridge.onConnectTamselCompleted(c.code);
        EXPECT_EQ(c.connect, delegate.outcomes.join(',').toStdString());
        delegate.outcomes.clear();
        bridge.onLoginTamselCompleted(c.code);
        EXPECT_EQ(c.login, delegate.outcomes.join(',').toStdString());
    }
}

// The engine's ask callback reaches the delegate with the question as asked and writes the
// answer back into the engine's 256-byte buffer: whole when it fits, cut to 255 bytes before a
// character that would not fit whole, empty without a delegate.
TEST_F(AppEngineBridgeMessages, AskCallbackAnswersThroughTheDelegateWithinTheBuffer) {
    struct Case {
        char const* what;
        QString answer;
        std::string expected;
    } const cases[] = {
        {"a code", QStringLiteral("7G4K"), "7G4K"},
        {"nothing", QString(), ""},
        {"too long", QString(300, QLatin1Char('a')), std::string(255, 'a')},
        {"a two-byte character at the limit", QString(254, QLatin1Char('b')) + QChar(0xE9), std::string(254, 'b')},
        {"a two-byte character that fits", QString(253, QLatin1Char('c')) + QChar(0xE9),
         std::string(253, 'c') + "\xc3\xa9"},
    };
    TalAskMsgCallback const ask = TamselApplicationLayer::askCallback();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        delegate.answer = c.answer;
        delegate.asked.clear();
        char response[TamselApplicationLayer::kAskAnswerBufferSize];
        std::memset(response, 'x', sizeof response);
        ask(-256, -170, "http://portal/captcha.png", 120, response, &bridge);
        EXPECT_EQ(c.expected, std::string(response));
        EXPECT_EQ("http://portal/captcha.png|-256|-170|120", delegate.asked.join(';').toStdString());
    }
    bridge.setDelegate(nullptr);
    char response[TamselApplicationLayer::kAskAnswerBufferSize] = "stale";
    ask(0, 0, "Code?", 30, response, &bridge);
    EXPECT_EQ("", std::string(response));
}

TEST_F(AppEngineBridgeMessages, RecordsAreReadWithinTheirFields) {
    std::vector<TalBmsButtonOption> buttons = {Button("", TalBmsActionLogin), Button("Later", TalBmsActionCancel)};
    std::memset(buttons[0].label, 'A', sizeof buttons[0].label);  // full, no NUL
    std::memset(buttons[0].url, 'u', sizeof buttons[0].url);
    TalBmsLinkOption link;
    std::memset(link.label, 'L', sizeof link.label);
    std::memset(link.url, 'h', sizeof link.url);
    bridge.onOperatorMessage(true, false, "Title", "Text", buttons.data(), 2, &link, 1, 3);
    ASSERT_EQ(1u, delegate.shown.size());
    QVariantMap const& m = delegate.shown[0];
    QVariantList const list = m.value("buttonOptions").toList();
    ASSERT_EQ(2, list.size());
    EXPECT_EQ(2048, list[0].toMap().value("label").toString().size());
    EXPECT_EQ(4096, list[0].toMap().value("url").toString().size());
    EXPECT_FALSE(list[0].toMap().contains("urlPostData"));
    EXPECT_FALSE(list[1].toMap().contains("url"));
    EXPECT_EQ(2048, m.value("linkOptions").toList().value(0).toMap().value("label").toString().size());
    EXPECT_EQ(4096, m.value("linkOptions").toList().value(0).toMap().value("url").toString().size());
}

TEST_F(AppEngineBridgeMessages, MissingTitleOrButtonsShowNothingAndNegativeCountsAreZero) {
    TalBmsButtonOption buttons[] = {Button("Go", TalBmsActionLogin)};
    bridge.onOperatorMessage(true, false, nullptr, "Text", buttons, 1, nullptr, 0, 1);
    bridge.onOperatorMessage(true, false, "Title", nullptr, buttons, -5, nullptr, -1, 1);
    bridge.onOperatorMessage(true, false, "Title", nullptr, nullptr, 3, nullptr, 2, 1);
    EXPECT_TRUE(delegate.shown.empty());
    bridge.onOperatorMessage(true, false, "Title", nullptr, buttons, 1, nullptr, -3, 1);
    ASSERT_EQ(1u, delegate.shown.size());
    EXPECT_EQ("", delegate.shown[0].value("msg").toString().toStdString());
    EXPECT_EQ(0, delegate.shown[0].value("lenLinkOptions").toInt());
    EXPECT_FALSE(delegate.shown[0].contains("linkOptions"));
}

TEST(AppEngineBridgeText, MessagesThatAreNotUtf8AreReadAsWindows1252) {
    struct Case {
        char const* bytes;
        QString text;
    } const cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", QStringLiteral("café")},
        {"caf\xe9 \x80", QStringLiteral("café €")},
        {"\x93quoted\x94", QStringLiteral("“quoted”")},
        {"\x81\x8d\x8f\x90\x9d", QString::fromLatin1("\x81\x8d\x8f\x90\x9d")},  // unassigned: kept, not dropped
        {"", ""},
    };
    for (Case const& c : cases) EXPECT_EQ(c.text.toStdString(), SkyletApp::EngineMessageText(c.bytes).toStdString());
    EXPECT_EQ("", SkyletApp::EngineMessageText(nullptr).toStdString());
}

// The engine hands two 256-byte buffers: a credential of 255 UTF-8 bytes fits, one more does not
// and nothing is handed over.
TEST_F(AppEngineBridgeMessages, CredentialsMustFitTheEnginesBuffers) {
    char user[256];
    char password[256];
    auto ask = [&] {
        std::memset(user, 'x', sizeof user);
        std::memset(password, 'x', sizeof password);
        return bridge.onCredentials(user, password);
    };
    EXPECT_FALSE(ask());  // nothing stored
    ASSERT_TRUE(settings.setUsername("alice"));
    ASSERT_TRUE(settings.setPassword(QString(254, 'p') + QStringLiteral("é")));  // 256 bytes
    EXPECT_FALSE(ask());
    EXPECT_EQ('x', user[0]);
    ASSERT_TRUE(settings.setPassword(QString(253, 'p') + QStringLiteral("é")));  // 255 bytes
    EXPECT_TRUE(ask());
    EXPECT_STREQ("alice", user);
    EXPECT_EQ(255u, std::strlen(password));
    ASSERT_TRUE(settings.setPassword(""));
    EXPECT_FALSE(ask());
}

}  // namespace

namespace {

struct UpdateRecorder : SkyletApp::EngineBridgeUpdateDelegate {
    void tamselApplicationLayerUpdateSuccess(SkyletApp::EngineBridge&) override { ++successes; }
    void tamselApplicationLayerUpdateFailure(SkyletApp::EngineBridge&) override { ++failures; }
    int successes = 0;
    int failures = 0;
};

// A directory update the engine refuses at once (not started) never completes: the caller, whose
// progress window waits for the outcome, hears the failure straight away.
TEST_F(AppEngineBridgeMessages, UpdateRefusedByTheEngineReportsFailureAtOnce) {
    UpdateRecorder recorder;
    bridge.startUpdateWithDelegate(&recorder);
    EXPECT_EQ(0, recorder.successes);
    EXPECT_EQ(1, recorder.failures);
}

}  // namespace
