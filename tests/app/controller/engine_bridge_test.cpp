// The engine bridge over the real engine (tamselex) in this process: the fake operator services
// and captive portal on loopback, the demo's directory, settings and simulated Wi-Fi world, the
// user's credentials in a private secret service, and a delegate that records what it hears.
// Not in the thread-sanitizer run: the fake servers' HTTP library is not instrumented and its
// internal races are reported from its worker threads (the engine's threads are checked by the
// engine's own tests, the machine's and the settings' by theirs).

#include "controller/tamsel_application_layer.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/qt_test_printers.h"
#include "applayer/tal_api.h"
#include "applayer/tal_bms_options.h"
#include "controller/secret_credential_store.h"
#include "controller/settings.h"
#include "operator/app_service_endpoints.h"
#include "operator/fake_operator.h"
#include "portal/fake_portal.h"
#include "support/keyring_session.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace {

using QVTest::AppServiceEndpoints;
using TamselAppLayer::TamselApplicationLayer;

// Every delegate message as one line; the operator-message dictionary is kept whole.
class RecordingDelegate : public SkyletApp::EngineBridgeDelegate {
public:
    void Add(QString const& line) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            lines_ << line;
        }
        cv_.notify_all();
    }
    // Waits until a line starting with `prefix` arrived (60 s at most); that line, or "".
    QString WaitFor(QString const& prefix, int seconds = 60) {
        std::unique_lock<std::mutex> lock(mu_);
        QString found;
        cv_.wait_for(lock, std::chrono::seconds(seconds), [&] {
            for (QString const& l : lines_) {
                if (l.startsWith(prefix)) {
                    found = l;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    QStringList Lines() {
        std::lock_guard<std::mutex> lock(mu_);
        return lines_;
    }
    QVariantMap LastBms() {
        std::lock_guard<std::mutex> lock(mu_);
        return bms_;
    }

    void tamselApplicationLayerInitSuccess(SkyletApp::EngineBridge&) override { Add("initSuccess"); }
    void tamselApplicationLayerInitFailure(SkyletApp::EngineBridge&) override { Add("initFailure"); }
    void tamselApplicationLayerNetworkStatus(SkyletApp::EngineBridge&, int status, int types, bool) override {
        Add(QStringLiteral("networkStatus %1 %2").arg(status).arg(types));
        if (types & TalNetworkTamsel) Add("operatorNetworkInRange");
    }
    void tamselApplicationLayerConnectTamselSuccess(SkyletApp::EngineBridge&) override { Add("connectTamselSuccess"); }
    void tamselApplicationLayerConnectTamselFailure(SkyletApp::EngineBridge&, int code) override {
        Add(QStringLiteral("connectTamselFailure %1").arg(code));
    }
    void tamselApplicationLayerConnectTamselProbeFailure(SkyletApp::EngineBridge&) override {
        Add("connectTamselProbeFailure");
    }
    void tamselApplicationLayerConnectFreeSuccess(SkyletApp::EngineBridge&) override { Add("connectFreeSuccess"); }
    void tamselApplicationLayerConnectFreeFailure(SkyletApp::EngineBridge&, int code) override {
        Add(QStringLiteral("connectFreeFailure %1").arg(code));
    }
    void tamselApplicationLayerConnectFreeClickThroughUserInputRequired(SkyletApp::EngineBridge&) override {
        Add("connectFreeClickThrough");
    }
    void tamselApplicationLayerDisconnectComplete(SkyletApp::EngineBridge&) override { Add("disconnectComplete"); }
    void tamselApplicationLayerDisconnectFailure(SkyletApp::EngineBridge&, int code) override {
        Add(QStringLiteral("disconnectFailure %1").arg(code));
    }
    void tamselApplicationLayerLoginTamselSuccess(SkyletApp::EngineBridge&) override { Add("loginTamselSuccess"); }
    void tamselApplicationLayerLoginTamselFailure(SkyletApp::EngineBridge&, int code) override {
        Add(QStringLiteral("loginTamselFailure %1").arg(code));
    }
    void tamselApplicationLayerShowBms(SkyletApp::EngineBridge&, QVariantMap const& info) override {
        {
            std::lock_guard<std::mutex> lock(mu_);
            bms_ = info;
        }
        Add(QStringLiteral("bms %1").arg(info.value("title").toString()));
    }
    void tamselApplicationLayerCaptcha(SkyletApp::EngineBridge&, QUrl const& image, QUrl const&, QUrl const&,
                                       QUrl const&, QUrl const&, QUrl const&) override {
        Add(QStringLiteral("captcha %1").arg(image.toString()));
    }
    void tamselApplicationLayerServiceStatusCompleted(SkyletApp::EngineBridge&, bool completed, int code,
                                                      QVariantList const& results) override {
        QStringList entries;
        for (QVariant const& r : results) {
            entries << QStringLiteral("%1/%2").arg(r.toMap().value("type").toInt()).arg(r.toMap().value("state").toInt());
        }
        Add(QStringLiteral("serviceStatus %1 %2 %3").arg(completed ? 1 : 0).arg(code).arg(entries.join(',')));
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    QStringList lines_;  // guarded by mu_
    QVariantMap bms_;    // guarded by mu_
};

class AppEngineBridge : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string const root = getenv("SKYLET_TEST_ROOT");
        // One secret service for the whole program, however often the suite runs in it: the
        // credential store keeps its first connection to the session bus.
        static SkyletAppTest::KeyringSession session(root + "/bridge-keyring");
        static bool const started = session.Start();
        keyring = &session;
        keyringStarted = started;
        server = new QVTest::FakeOperator();
        serverStarted = server->Start() && server->StartPortal();
        // One simulated world and one captive-network provider serve the whole program.
        ::setenv("TAMSEL_ROUTE_PROBE_ADDRESS", "127.0.0.1", 1);
        ::setenv("TAMSEL_WIFI_BACKEND", "simulated", 1);
        std::string const world = root + "/world.txt";
        QVTest::WriteFile(world, QVTest::ReadFile(std::string(SKYLET_DEMO_DIR) + "/world.txt"));
        ::setenv("TAMSEL_WIFI_WORLD", world.c_str(), 1);
        ::setenv("TAMSEL_CAPTIVE_NETWORK_LIBRARY", FAKE_CAPTIVE_NETWORK_LIBRARY, 1);
    }
    static void TearDownTestSuite() {
        delete server;
    }

    void SetUp() override {
        ASSERT_TRUE(keyringStarted) << keyring->Error();
        ASSERT_TRUE(serverStarted);
        // The servers outlive the tests: whatever an earlier test left (a login it did not log out
        // of after a failure, a reply it did not use up) must not meet this one.
        server->Portal()->SetLoggedIn(false);
        server->Portal()->SetDelay("/login", 0);
        server->Portal()->SetDrop("/logout", false);
        server->AppServices().ClearReplies();
        server->Portal()->SetCaptcha(false);
        server->Portal()->SetCredentials("alice", QVTest::FakePortal::kDefaultPassword);
        std::string const demo = SKYLET_DEMO_DIR;
        auto fill = [&](std::string const& file, std::string const& version) {
            std::string text = QVTest::ReadFile(demo + "/" + file);
            text = QVTest::ReplaceAll(text, "@OPERATOR@", server->BaseUrl());
            text = QVTest::ReplaceAll(text, "@PORTAL@", server->PortalUrl());
            return QVTest::ReplaceAll(text, "@VERSION@", version);
        };
        ASSERT_EQ(0, mkdir(dir.File("stock").c_str(), 0700));
        ASSERT_TRUE(dir.Write("stock/def.xml", fill("directory.xml.in", "3")));
        ASSERT_TRUE(dir.Write("stock/talconfig.xml", fill("talconfig.xml.in", "0")));
        ASSERT_TRUE(dir.Write("stock/exclusion.txt", QVTest::ReadFile(demo + "/exclusion.txt")));
        server->SetFullDocument(fill("directory.xml.in", "4"));
        // Every test starts without stored credentials.
        settings.deleteKeychainKey("Username");
        settings.deleteKeychainKey("Password");
        bridge.setDelegate(&delegate);
        bridge.setDataDirectory(QString::fromStdString(dir.File("data")));
        bridge.setStockDirectory(QString::fromStdString(dir.File("stock")));
    }
    void TearDown() override { bridge.stop(); }

    void StoreCredentials(QString const& user, QString const& password) {
        ASSERT_TRUE(settings.setUsername(user));
        ASSERT_TRUE(settings.setPassword(password));
    }
    // Starts the engine and waits until it sees the operator's hotspot. The engine and the
    // simulated world live as long as the program: a later start whose status has not changed
    // since the last one hears no status callback, so the status is read then.
    void StartAndWaitForHotspot() {
        ASSERT_EQ(0, bridge.startInit());
        for (int i = 0; i < 15; ++i) {
            if (!delegate.WaitFor("operatorNetworkInRange", 2).isEmpty()) {
                hotspotSeenBefore = true;
                return;
            }
            SkyletApp::NetworkStatus const status = bridge.getNetworkStatus();
            if (status == SkyletApp::NetworkStatus::TamselAvailable ||
                (hotspotSeenBefore && status == SkyletApp::NetworkStatus::Offline)) {
                return;
            }
        }
        FAIL() << "the operator's hotspot was not seen (status " << int(bridge.getNetworkStatus())
               << "): " << delegate.Lines().join('\n').toStdString();
    }

    static inline SkyletAppTest::KeyringSession* keyring = nullptr;
    static inline bool keyringStarted = false;
    static inline QVTest::FakeOperator* server = nullptr;
    static inline bool serverStarted = false;
    static inline bool hotspotSeenBefore = false;  // by an earlier test of this program

    QVTest::TempDir dir;
    SkyletApp::SecretCredentialStore store;
    SkyletApp::Settings settings{QString::fromStdString(dir.File("settings.conf")), store};
    RecordingDelegate delegate;
    TamselApplicationLayer bridge{settings};
};

TEST_F(AppEngineBridge, SeedsTheDataFolderOnceAndKeepsTheUsersCopies) {
    ASSERT_EQ(0, bridge.startInit());
    EXPECT_EQ("initSuccess", delegate.Lines().value(0).toStdString());
    EXPECT_EQ(dir.Read("stock/def.xml"), dir.Read("data/def.xml"));
    struct stat st {};
    ASSERT_EQ(0, stat(dir.File("data").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777u);
    bridge.stop();
    // The user's copy of the seed directory (the engine reads it only while it has no working
    // directory, and never deletes it, unlike the exclusion seed it imports and removes).
    std::string const usersCopy = dir.Read("stock/def.xml") + "<!-- the user's own copy -->\n";
    ASSERT_TRUE(dir.Write("data/def.xml", usersCopy));
    ASSERT_EQ(0, bridge.startInit());
    EXPECT_EQ(usersCopy, dir.Read("data/def.xml"));
    EXPECT_EQ(2, delegate.Lines().count("initSuccess"));
}

TEST_F(AppEngineBridge, DataFolderThatIsAFileFailsTheStart) {
    ASSERT_TRUE(dir.Write("data", "not a folder"));
    EXPECT_NE(0, bridge.startInit());
    EXPECT_EQ("initFailure", delegate.Lines().value(0).toStdString());
    EXPECT_FALSE(bridge.isStarted());
}

TEST_F(AppEngineBridge, OperatorConnectWithKeyringCredentialsThenDisconnect) {
    StoreCredentials("alice", QVTest::FakePortal::kDefaultPassword);
    ASSERT_NO_FATAL_FAILURE(StartAndWaitForHotspot());
    int const loginsBefore = server->Portal()->SuccessfulLogins();
    bridge.startConnectTamsel();
    ASSERT_FALSE(delegate.WaitFor("connectTamsel").isEmpty());
    EXPECT_FALSE(delegate.WaitFor("connectTamselSuccess", 1).isEmpty()) << delegate.Lines().join('\n').toStdString();
    EXPECT_EQ(loginsBefore + 1, server->Portal()->SuccessfulLogins());
    EXPECT_TRUE(bridge.isConnected());
    SkyletApp::SupportInfo const info = bridge.supportInfo();
    EXPECT_EQ("Tamsel", info.ssid.toStdString());
    EXPECT_EQ("TSK-DEMO", info.groupId.toStdString());
    bridge.startDisconnect();
    EXPECT_FALSE(delegate.WaitFor("disconnectComplete").isEmpty());
}

// A log out whose logout page is unreachable fails and leaves the session's logout address with
// the engine (the bridge reads it back); the next, the page answering, logs out and the address
// is gone.
TEST_F(AppEngineBridge, AFailedLogOutKeepsTheLogoutAddressForTheNextOne) {
    StoreCredentials("alice", QVTest::FakePortal::kDefaultPassword);
    ASSERT_NO_FATAL_FAILURE(StartAndWaitForHotspot());
    bridge.startConnectTamsel();
    ASSERT_FALSE(delegate.WaitFor("connectTamselSuccess").isEmpty()) << delegate.Lines().join('\n').toStdString();
    EXPECT_TRUE(bridge.logoutAddressKnown());
    int const pageRequests = server->Portal()->RequestCount("/logout");

    server->Portal()->SetDrop("/logout", true);
    bridge.startDisconnect();
    EXPECT_EQ(delegate.WaitFor("disconnectFailure").toStdString(), "disconnectFailure 1");
    EXPECT_EQ(server->Portal()->RequestCount("/logout"), pageRequests + 1);
    EXPECT_TRUE(server->Portal()->LoggedIn());
    EXPECT_TRUE(bridge.logoutAddressKnown()) << "the failed log out forgot the session";

    server->Portal()->SetDrop("/logout", false);
    bridge.startDisconnect();
    EXPECT_FALSE(delegate.WaitFor("disconnectComplete").isEmpty()) << delegate.Lines().join('\n').toStdString();
    EXPECT_EQ(server->Portal()->RequestCount("/logout"), pageRequests + 2);
    EXPECT_FALSE(server->Portal()->LoggedIn());
    EXPECT_FALSE(bridge.logoutAddressKnown());
}

// The updater's report goes through the bridge into the engine's usage queue and reaches the
// operator's event service with the batch sent once the user is online.
TEST_F(AppEngineBridge, SoftwareUpdateReportReachesTheUsageBatch) {
    // Batches of one event: an automatic upload sends only whole batches, and how many events a
    // start and a connect queue depends on the engine's timing (its checks, the world's reports),
    // so with the usual ten the report could wait for a later upload.
    std::string const settings = dir.Read("stock/talconfig.xml", "");
    ASSERT_TRUE(dir.Write("stock/talconfig.xml",
                          QVTest::ReplaceAll(settings, "<root>\n", "<root>\n<UERBatchSize>1</UERBatchSize>\n")));
    StoreCredentials("alice", QVTest::FakePortal::kDefaultPassword);
    ASSERT_NO_FATAL_FAILURE(StartAndWaitForHotspot());
    QDateTime const started = QDateTime::fromSecsSinceEpoch(1765000000, Qt::UTC);
    bridge.reportUpdate("SOFTWAREUPDATE", "https://updates.invalid/check?v=1", "UPTODATE", "", started,
                        started.addSecs(86400));
    bridge.startConnectTamsel();
    ASSERT_FALSE(delegate.WaitFor("connectTamselSuccess").isEmpty()) << delegate.Lines().join('\n').toStdString();
    // The batch goes out on the engine's own schedule once online: going online asks for an
    // automatic update, whose upload holds the report, also when that request joins the start's
    // update while it uploads (the report came after that upload had moved its queue aside). The
    // same minute as every other wait here (a busy machine took longer than ten seconds).
    std::string found;
    for (int i = 0; i < 600 && found.empty(); ++i) {
        for (std::string const& batch : server->AppServices().AcceptedEventBatches()) {
            if (batch.find("\"updateservice\" : \"SOFTWAREUPDATE\"") != std::string::npos) found = batch;
        }
        if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(found.empty()) << "no usage batch held the update report";
    EXPECT_NE(found.find("\"result\" : \"UPTODATE\""), std::string::npos) << found;
    EXPECT_NE(found.find("\"url\" : \"https://updates.invalid/check?v=1\""), std::string::npos) << found;
    bridge.startDisconnect();
    EXPECT_FALSE(delegate.WaitFor("disconnectComplete").isEmpty());
}

// A password longer than the engine's 255-byte buffer is not handed over, so no login is tried
// and the engine reports missing credentials.
TEST_F(AppEngineBridge, OverlongPasswordIsRefusedBeforeAnyLogin) {
    int const attemptsBefore = server->Portal()->LoginAttempts();
    StoreCredentials("alice", QString(300, QLatin1Char('p')));
    ASSERT_NO_FATAL_FAILURE(StartAndWaitForHotspot());
    bridge.startConnectTamsel();
    EXPECT_EQ("connectTamselFailure 22", delegate.WaitFor("connectTamsel").toStdString())
        << delegate.Lines().join('\n').toStdString();
    EXPECT_EQ(attemptsBefore, server->Portal()->LoginAttempts());
}

// The demo's world ranks the operator's hotspot first, so the engine refuses a free connect as the
// wrong kind of network: the bridge reports it as a free-connect failure with that code.
TEST_F(AppEngineBridge, FreeConnectReportsItsOutcome) {
    StoreCredentials("alice", QVTest::FakePortal::kDefaultPassword);
    ASSERT_NO_FATAL_FAILURE(StartAndWaitForHotspot());
    bridge.startConnectFree();
    QString const outcome = delegate.WaitFor("connectFree");
    EXPECT_EQ("connectFreeFailure 21", outcome.toStdString()) << delegate.Lines().join('\n').toStdString();
}

// A pricing message whose text is not UTF-8: shown whole, decoded as Windows-1252.
TEST_F(AppEngineBridge, OperatorMessageInWindows1252IsShownWhole) {
    StoreCredentials("alice", QVTest::FakePortal::kDefaultPassword);
    server->AppServices().PushReply(
        AppServiceEndpoints::kPricing,
        AppServiceEndpoints::Json("{\"type\":\"msg\",\"title\":\"Day pass\",\"msg\":\"Caf\xe9 \x80" "4\","
                                  "\"option1\":\"Buy\",\"option1_action\":\"url\",\"option1_url\":\"http://127.0.0.1/buy\","
                                  "\"option1_postdata\":\"plan=day\",\"option2\":\"Not now\",\"option2_action\":\"cancel\","
                                  "\"link\":\"Terms\",\"link_url\":\"http://127.0.0.1/terms\"}"));
    ASSERT_NO_FATAL_FAILURE(StartAndWaitForHotspot());
    bridge.startConnectTamsel();
    ASSERT_FALSE(delegate.WaitFor("bms ").isEmpty()) << delegate.Lines().join('\n').toStdString();
    QVariantMap const bms = delegate.LastBms();
    EXPECT_EQ("Day pass", bms.value("title").toString().toStdString());
    EXPECT_EQ(QStringLiteral("Café €4").toStdString(), bms.value("msg").toString().toStdString());
    EXPECT_TRUE(bms.value("serverAvailable").toBool());
    EXPECT_EQ(2, bms.value("lenButtonOptions").toInt());
    QVariantMap const buy = bms.value("buttonOptions").toList().value(0).toMap();
    EXPECT_EQ("Buy", buy.value("label").toString().toStdString());
    EXPECT_EQ(TalBmsActionUrl, buy.value("bmsAction").toInt());
    EXPECT_EQ("plan=day", buy.value("urlPostData").toString().toStdString());
    EXPECT_FALSE(bms.value("buttonOptions").toList().value(1).toMap().contains("url"));
    EXPECT_EQ(1, bms.value("lenLinkOptions").toInt());
    EXPECT_EQ(bridge.bmsCookie(), bms.value("bmsCookie").toInt());
}

TEST_F(AppEngineBridge, CaptchaIsAskedAndAnsweredThroughTheBridge) {
    StoreCredentials("alice", QVTest::FakePortal::kDefaultPassword);
    server->Portal()->SetCaptcha(true, "7G4K");
    int const loginsBefore = server->Portal()->SuccessfulLogins();
    ASSERT_NO_FATAL_FAILURE(StartAndWaitForHotspot());
    bridge.startConnectTamsel();
    QString const captcha = delegate.WaitFor("captcha ");
    ASSERT_FALSE(captcha.isEmpty()) << delegate.Lines().join('\n').toStdString();
    EXPECT_TRUE(captcha.contains("captcha.png")) << captcha.toStdString();
    delegate.WaitFor("connectTamsel", 2);  // the connect ends waiting for the answer (nothing to show)
    bridge.captchaResponse("7G4K", 1);
    EXPECT_FALSE(delegate.WaitFor("connectTamselSuccess").isEmpty()) << delegate.Lines().join('\n').toStdString();
    EXPECT_EQ(loginsBefore + 1, server->Portal()->SuccessfulLogins());
}

TEST(AppEngineBridgeMapping, CaptchaKindsOutsideOneToThreeReachTheEngineAsZero) {
    struct Case {
        int kind;
        int expected;
    } const cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {-1, 0}, {1 << 30, 0}};
    for (Case const& c : cases) {
        EXPECT_EQ(c.expected, TamselApplicationLayer::CaptchaTypeToTalCaptchaType(c.kind)) << c.kind;
        EXPECT_EQ(c.expected, TamselApplicationLayer::TalCaptchaTypesToCaptchaType(c.kind)) << c.kind;
    }
    EXPECT_EQ("Radius Reject (100)", SkyletApp::LastLoginErrorText(100).toStdString());
    EXPECT_EQ("Success (150)", SkyletApp::LastLoginErrorText(150).toStdString());
    EXPECT_EQ("Unknown Error (-3)", SkyletApp::LastLoginErrorText(-3).toStdString());
}

TEST_F(AppEngineBridge, ServiceStatusArrivesAsTypeAndStatePairs) {
    StoreCredentials("alice", QVTest::FakePortal::kDefaultPassword);
    ASSERT_EQ(0, bridge.startInit());
    EXPECT_EQ(0, bridge.startServiceStatusRequest());
    QString const status = delegate.WaitFor("serviceStatus");
    EXPECT_EQ("serviceStatus 1 0 2/2,4/2", status.toStdString()) << delegate.Lines().join('\n').toStdString();
}

TEST_F(AppEngineBridge, DirectorySsidsAreDeclaredToTheCaptiveNetworkService) {
    ASSERT_EQ(0, bridge.startInit());
    QStringList const ssids = bridge.allNetworkSSIDs();
    EXPECT_TRUE(ssids.contains("Tamsel")) << ssids.join(',').toStdString();
    EXPECT_TRUE(ssids.contains("CityFree")) << ssids.join(',').toStdString();
    // A registration returns at once; the registrar's thread declares the list.
    auto registered = [&](int count) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (bridge.captiveRegistrations() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return bridge.captiveRegistrations() >= count;
    };
    int const before = bridge.captiveRegistrations();
    bridge.registerCaptiveNetworks();  // loads the provider
    ASSERT_TRUE(registered(before + 1));
    void* fake = dlopen(FAKE_CAPTIVE_NETWORK_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, fake) << "the bridge did not load the provider";
    auto reset = reinterpret_cast<void (*)()>(dlsym(fake, "fake_cn_reset"));
    auto log = reinterpret_cast<char const* (*)()>(dlsym(fake, "fake_cn_log"));
    ASSERT_TRUE(reset && log);
    reset();
    bridge.registerCaptiveNetworks();
    ASSERT_TRUE(registered(before + 2));
    EXPECT_EQ(("ssids:" + ssids.join(',')).toStdString(), std::string(log()));
    dlclose(fake);
}

// The engine takes the trace switch only while it runs: "debugMode" turns the trace on after the
// start and follows every change of the setting until the engine stops; the trace file fills.
TEST_F(AppEngineBridge, DebugModeSwitchesTheEngineTraceOnceRunningAndAtEveryChange) {
    auto tracing = [] {
        bool on = false;
        EXPECT_EQ(TalErrorSuccess, TalIsFeatureEnabled(TalFeatureTracing, &on));
        return on;
    };
    settings.setDebugEnabled(true);
    ASSERT_EQ(0, bridge.startInit());
    EXPECT_TRUE(tracing());
    // The trace file is written in blocks: it fills, whatever line is still in the buffer.
    std::string log;
    for (int i = 0; i < 600 && log.empty(); ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        log = dir.Read("data/tamsellog.txt");
    }
    EXPECT_FALSE(log.empty()) << "the engine trace stayed empty";
    settings.setDebugEnabled(false);
    EXPECT_FALSE(tracing());
    settings.setDebugEnabled(true);
    EXPECT_TRUE(tracing());
    settings.setDebugEnabled(false);
    EXPECT_FALSE(tracing());
    bridge.stop();
    settings.setDebugEnabled(true);  // no engine: nothing to switch, and no call reaches it
    settings.setDebugEnabled(false);
}

// The settings screen's reset answers what the engine did with it: refused while the engine is
// stopped, and while the start's own update and check keep it busy; done once it is idle.
TEST_F(AppEngineBridge, ResetDirectoryAnswersTheEnginesResult) {
    EXPECT_FALSE(bridge.resetDirectory());
    ASSERT_EQ(0, bridge.startInit());
    bool reset = false;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(reset = bridge.resetDirectory()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(reset);
    bridge.stop();
    EXPECT_FALSE(bridge.resetDirectory());
}

// A request the engine refuses gets no completion from it: the bridge reports the refusal as the
// request's outcome at once, so the screen that waits for it moves on.
TEST_F(AppEngineBridge, ARefusedRequestReportsItsRefusal) {
    struct Case {
        char const* what;
        bool started;
        std::function<void(TamselApplicationLayer&)> request;
        char const* heard;
    };
    std::vector<Case> const cases = {
        {"operator connect, engine stopped", false, [](TamselApplicationLayer& b) { b.startConnectTamsel(); },
         "connectTamselFailure 8"},
        {"free connect, engine stopped", false, [](TamselApplicationLayer& b) { b.startConnectFree(); },
         "connectFreeFailure 8"},
        // A log out that did not happen is no completed log out.
        {"disconnect, engine stopped", false, [](TamselApplicationLayer& b) { b.startDisconnect(); },
         "disconnectFailure 8"},
        // No message is shown: every message cookie is stale.
        {"login after a message", true, [](TamselApplicationLayer& b) { b.startLoginTamselWithBmsCookie(4711); },
         "loginTamselFailure 15"},
        {"message continued", true, [](TamselApplicationLayer& b) { b.bmsContinueWithCookie(4711, "http://x/", ""); },
         "connectTamselFailure 15"},
        {"captcha answered, engine stopped", false, [](TamselApplicationLayer& b) { b.captchaResponse("7G4K", 1); },
         "connectTamselFailure 8"},
        // A kind outside 1-3 reaches the engine as none, which it refuses as a bad argument.
        {"captcha answered without a kind", true, [](TamselApplicationLayer& b) { b.captchaResponse("7G4K", 0); },
         "connectTamselFailure 2"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.started) ASSERT_EQ(0, bridge.startInit());
        int const before = delegate.Lines().size();
        c.request(bridge);
        QStringList const lines = delegate.Lines().mid(before);
        EXPECT_TRUE(lines.contains(QString::fromLatin1(c.heard))) << lines.join("; ").toStdString();
        bridge.stop();
    }
}

// Busy is no refusal: while a connect waits on the portal, a second connect, a free connect and a
// disconnect are turned away as busy and the bridge reports nothing for them; the connect under
// way reports its own outcome, once.
TEST_F(AppEngineBridge, ABusyEngineIsNoRefusal) {
    StoreCredentials("alice", QVTest::FakePortal::kDefaultPassword);
    ASSERT_NO_FATAL_FAILURE(StartAndWaitForHotspot());
    int const loginsBefore = server->Portal()->RequestCount("/login");
    server->Portal()->SetDelay("/login", 3000);
    bridge.startConnectTamsel();
    // The login request has reached the portal: the engine is connecting until its answer.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server->Portal()->RequestCount("/login") == loginsBefore && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(server->Portal()->RequestCount("/login"), loginsBefore) << delegate.Lines().join('\n').toStdString();
    ASSERT_EQ(TalErrorBusy, TalConnect(TalNetworkTamsel, nullptr, nullptr)) << "the engine is not busy";
    int const before = delegate.Lines().size();
    bridge.startConnectTamsel();
    bridge.startConnectFree();
    bridge.startDisconnect();
    EXPECT_EQ(QStringList(), delegate.Lines().mid(before));
    EXPECT_EQ("connectTamselSuccess", delegate.WaitFor("connectTamsel").toStdString())
        << delegate.Lines().join('\n').toStdString();
    server->Portal()->SetDelay("/login", 0);
    QStringList const lines = delegate.Lines();
    EXPECT_EQ(1, lines.filter(QRegularExpression("^connect")).size()) << lines.join('\n').toStdString();
    EXPECT_FALSE(lines.contains("disconnectComplete")) << lines.join('\n').toStdString();
}

TEST_F(AppEngineBridge, FreeNetworksOffInTheEngineOrByTheServer) {
    ASSERT_EQ(0, bridge.startInit());
    EXPECT_EQ("1", bridge.appSettingForKey("/client/free-login/").value_or("<none>").toStdString());
    EXPECT_FALSE(bridge.appSettingForKey("/no/such/setting/").has_value());
    EXPECT_FALSE(bridge.isFreeDisabled());
    TalEnableFeature(TalFeatureFreeNetworks, false);
    EXPECT_TRUE(bridge.isFreeDisabled());
    TalEnableFeature(TalFeatureFreeNetworks, true);
}

// The engine is stopped while a login waits on a slow portal: stop returns, no callback reaches
// the bridge afterwards (the address sanitizer run checks the memory side).
TEST_F(AppEngineBridge, StopDuringAConnectEndsCleanly) {
    StoreCredentials("alice", QVTest::FakePortal::kDefaultPassword);
    ASSERT_NO_FATAL_FAILURE(StartAndWaitForHotspot());
    server->Portal()->SetDelay("/login", 3000);
    bridge.startConnectTamsel();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bridge.stop();
    int const seen = delegate.Lines().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(seen, delegate.Lines().size());
    server->Portal()->SetDelay("/login", 0);
}

}  // namespace
