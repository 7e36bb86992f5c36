// test-label: threads
// Operator messages and captchas around a login, through the exported Tal functions with
// everything real below them: the engine core running the portal's login script against the fake
// captive portal, the fake operator's message server, and the simulated Wi-Fi world.

#include "applayer/tal_api.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "applayer/linux_tal_environment.h"
#include "applayer/qv_core.h"
#include "applayer/qv_exports_core.h"
#include "applayer/tal_bms_options.h"
#include "applayer/tal_engine_connect_host.h"
#include "applayer/tal_exports.h"
#include "foundation/trace_listener.h"
#include "foundation/tracer.h"
#include "portal_world.h"
#include "support/temp_dir.h"
#include "tal_test_rig.h"

namespace {

using PortalWorld::Environment;
using QVTest::AppServiceEndpoints;
using TalTest::Recorder;
using TalTest::Tagged;

constexpr char kWorld[] = R"(radio on
ap ssid=PortalNet bssid=02:54:4d:00:00:01 rssi=-50 security=open
ap ssid=Other bssid=02:54:4d:00:00:09 rssi=-60 security=open
)";

// The application's side: every callback becomes an entry; the last cookie is kept.
struct App {
    static inline std::atomic<int> cookie{-1};
    static inline std::atomic<bool> noCredentials{false};
    static bool OnCredentials(bool required, char* user, char* password, void* ctx) {
        return !noCredentials.load() && Recorder::OnCredentials(required, user, password, ctx);
    }
    static void OnBms(bool available, bool loginError, char const* title, char const* message,
                      TalBmsButtonOption* buttons, int buttonCount, TalBmsLinkOption*, int, int c, void* ctx) {
        cookie = c;
        std::string s = std::string("bms ") + (available ? "up" : "down") + (loginError ? " error" : "") + " [" +
                        (title ? title : "") + "] [" + (message ? message : "") + "]";
        for (int i = 0; i < buttonCount; ++i) s += std::string(" ") + buttons[i].label + "=" + buttons[i].url;
        static_cast<Recorder*>(ctx)->Add(s);
    }
    static void OnCaptcha(char const* image, char const*, char const*, char const*, char const*, char const*, int c,
                          void* ctx) {
        cookie = c;
        static_cast<Recorder*>(ctx)->Add(std::string("captcha ") + (image && *image ? "image" : "none"));
    }
    static void OnPostAuth(char const* app, char const*, char const*, int time, char const*, char const* text,
                           char const* url, void* ctx) {
        static_cast<Recorder*>(ctx)->Add(std::string("postauth ") + (app ? app : "-") + " " + std::to_string(time) +
                                         " " + (text ? text : "-") + " " + (url ? url : "-"));
    }
};

// Bytes in the file at `path`; 0 when there is none.
long FileSize(std::string const& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

class TalMessageWorldTest : public ::testing::Test {
protected:
    void TearDown() override {
        TalUninitialize();
        TamselAppLayer::GlobalTalEngine().SetEnvironment(TamselAppLayer::LinuxTalEnvironment::Instance());
        env.reset();
        op.reset();
    }

    // `serviceType` of the operator network; with `updates` the directory names the fake
    // operator's directory endpoint for its updates.
    // With `rejectReply` the portal's script leaves that reply message when the login is refused.
    void Start(std::string const& serviceType = "operator", bool updates = false, std::string const& rejectReply = "") {
        App::noCredentials = false;
        dir = std::make_unique<QVTest::TempDir>();
        op = std::make_unique<QVTest::FakeOperator>();
        ASSERT_NO_FATAL_FAILURE(PortalWorld::StartServers(*op, "alice", "s3cret", portal));
        std::string const base = op->BaseUrl();
        std::string seed = PortalWorld::Seed(portal->BaseUrl(), base);
        if (!checkPath.empty()) {
            // The network check (the default script's) asks its own address, which no login asks.
            size_t const at = seed.find("name=\"_Default\"");
            seed = seed.substr(0, at) + PortalWorld::ReplaceAll(seed.substr(at), portal->BaseUrl() + "/generate_204",
                                                                portal->BaseUrl() + checkPath);
        }
        seed = PortalWorld::ReplaceAll(seed, "<SERVICETYPE>operator</SERVICETYPE>",
                                       "<SERVICETYPE>" + serviceType + "</SERVICETYPE>");
        if (!rejectReply.empty()) {
            seed = PortalWorld::ReplaceAll(seed, "<EXIT code=\"100\" msg=\"Login rejected\"/>",
                                           "<SETENV var=\"_REPLY_MESSAGE\" val=\"" + rejectReply +
                                               "\"/>\n<EXIT code=\"100\" msg=\"Login rejected\"/>");
        }
        // The hotspot searches go to the fake operator too, unless the test names another server.
        std::string const search = searchBase.empty() ? base : searchBase;
        seed = PortalWorld::ReplaceAll(seed, "<Functions>\n",
                                       "<Functions>\n<Function id=\"/client/closest-hotspots/url/\" mode=\"" + search +
                                           "/closest?svc=1\"/>\n<Function id=\"/client/map-search/url/\" mode=\"" +
                                           search + "/geocode?svc=2\"/>\n");
        if (updates) {
            // An interval of 0: the update is due once a second has passed.
            seed = PortalWorld::ReplaceAll(seed, "<Functions>\n", "<AutoUpdate interval=\"0\" url=\"" + base +
                                                                      "/directory?\"/>\n<Functions>\n");
        }
        // In-flight networks weigh apart from unknown ones, so that they stay candidates.
        std::string settings = PortalWorld::TalSettings(base, "<BmsV3Url>" + base + "/bms/v3</BmsV3Url>\n<BmsUrl>" +
                                                                  base + "/bms/postauth</BmsUrl>\n"
                                                                  "<TalNetworkInflightWeight>32</TalNetworkInflightWeight>\n"
                                                                  "<AccountServicesUrl>" + base +
                                                                  AppServiceEndpoints::kAccountServices +
                                                                  "</AccountServicesUrl>\n");
        settings = PortalWorld::ReplaceAll(settings, "<BmsSupport>false</BmsSupport>", "<BmsSupport>true</BmsSupport>");
        // The fixed keys come first in the file; the later values of the same key win.
        path = dir->Path() + "/";
        PortalWorld::WriteDataFolder(path, seed, settings);

        env = std::make_unique<Environment>(world);
        env->core = core;
        ASSERT_TRUE(TamselAppLayer::GlobalTalEngine().SetEnvironment(*env));
        init = TalInit{path.c_str(), "1.0.0001", "linux", "Tamsel Skylet", "en", "en-US"};
        ASSERT_EQ(TalErrorSuccess, TalInitialize(&init, &Recorder::OnNetworkChange, nullptr, &App::OnBms,
                                                 &App::OnCredentials, &App::OnPostAuth, nullptr, nullptr,
                                                 &Recorder::OnCompleted, &App::OnCaptcha, nullptr, &recorder));
        ASSERT_TRUE(PortalWorld::AdvanceUntil(clock, [&] { return Has(offered); })) << Dump();
    }
    bool Has(std::string const& words) { return recorder.Has(words); }
    std::string Dump() { return recorder.Dump(); }
    bool WaitFor(std::string const& prefix) { return TalTest::WaitUntil([&] { return Has(prefix); }, 30000); }
    Tagged* Tag(std::string const& name) {
        tags.push_back(std::make_unique<Tagged>(Tagged{&recorder, name}));
        return tags.back().get();
    }

    PortalWorld::SteppingClock clock;
    QVTest::ScopedClock scoped{clock};
    PortalWorld::NameAnswers names;
    std::unique_ptr<QVTest::TempDir> dir;
    std::unique_ptr<QVTest::FakeOperator> op;
    QVTest::FakePortal* portal = nullptr;
    std::unique_ptr<Environment> env;
    std::string path;
    TalInit init{};
    Recorder recorder;
    std::vector<std::unique_ptr<Tagged>> tags;
    std::string checkPath;  // set before Start: the address the network check asks (404 there)
    std::string searchBase;  // set before Start: the hotspot searches' server (the operator's when empty)
    std::string world = kWorld;  // set before Start
    TamselAppLayer::QvCore* core = nullptr;  // set before Start: the engine core (the real one when null)
    // set before Start: the first network status Start waits for
    std::string offered = "net " + std::to_string(TalOffline) + " " + std::to_string(TalNetworkTamsel);
};

// A pricing message stops the connect; a button's URL is asked through TalBmsContinue; TalLogin
// then logs in, and the post-auth message follows.
TEST_F(TalMessageWorldTest, PricingMessageThenContinueThenLogin) {
    ASSERT_NO_FATAL_FAILURE(Start());
    std::string const buy = op->Url("/bms/v3/pricing") + "?plan=day";
    op->AppServices().PushReply(AppServiceEndpoints::kPricing,
                                AppServiceEndpoints::Json("{\"type\":\"msg\",\"title\":\"Day pass\",\"msg\":\"4 EUR\","
                                                          "\"option1\":\"Buy\",\"option1_action\":\"url\","
                                                          "\"option1_url\":\"" + buy + "\"}"));
    ASSERT_EQ(TalErrorSuccess, TalConnect(TalNetworkTamsel, &Tagged::OnCompleted, Tag("connect")));
    ASSERT_TRUE(WaitFor("connect ")) << Dump();
    EXPECT_TRUE(Has("connect 14")) << Dump();
    EXPECT_TRUE(Has("bms up [Day pass] [4 EUR] Buy=" + buy)) << Dump();
    EXPECT_EQ(0, portal->LoginAttempts());
    int const cookie = App::cookie.load();

    EXPECT_EQ(TalErrorBmsCookie, TalBmsContinue(cookie + 1, buy.c_str(), "", &Tagged::OnCompleted, Tag("stale")));
    ASSERT_EQ(TalErrorSuccess, TalBmsContinue(cookie, buy.c_str(), "plan=day", &Tagged::OnCompleted, Tag("cont")));
    ASSERT_TRUE(WaitFor("cont ")) << Dump();
    EXPECT_TRUE(Has("cont 0")) << Dump();  // the server had no further message
    auto const asked = op->RequestsTo(AppServiceEndpoints::kPricing);
    ASSERT_EQ(2u, asked.size());
    EXPECT_EQ("POST", asked[1].method);
    EXPECT_EQ("plan=day", asked[1].body);

    // Without credentials the continuation still completes.
    App::noCredentials = true;
    ASSERT_EQ(TalErrorSuccess, TalBmsContinue(cookie, buy.c_str(), "", &Tagged::OnCompleted, Tag("nocred")));
    ASSERT_TRUE(WaitFor("nocred ")) << Dump();
    EXPECT_TRUE(Has("nocred 22")) << Dump();
    App::noCredentials = false;

    ASSERT_EQ(TalErrorSuccess, TalLogin(cookie, &Tagged::OnCompleted, Tag("login")));
    ASSERT_TRUE(WaitFor("login ")) << Dump();
    EXPECT_TRUE(Has("login 0")) << Dump();
    EXPECT_TRUE(portal->LoggedIn());
    ASSERT_TRUE(WaitFor("postauth ")) << Dump();
    EXPECT_TRUE(Has("postauth Skylet 30 Welcome http://127.0.0.1/welcome")) << Dump();
    EXPECT_EQ(2u, op->RequestsTo(AppServiceEndpoints::kPricing).size());  // TalLogin asks no pricing
}

// On an in-flight network a message server that cannot answer is reported (11); elsewhere the
// login goes on without it.
TEST_F(TalMessageWorldTest, InflightServerDownIsReported) {
    ASSERT_NO_FATAL_FAILURE(Start("inflight"));
    op->AppServices().SetDefault(AppServiceEndpoints::kPricing, AppServiceEndpoints::StatusOnly(503));
    ASSERT_EQ(TalErrorSuccess, TalConnect(TalNetworkTamsel, &Tagged::OnCompleted, Tag("connect")));
    ASSERT_TRUE(WaitFor("connect ")) << Dump();
    EXPECT_TRUE(Has("connect 11")) << Dump();
    EXPECT_TRUE(Has("bms down [] []")) << Dump();
    EXPECT_EQ(0, portal->LoginAttempts());
    ASSERT_EQ(TalErrorSuccess, TalLogin(App::cookie.load(), &Tagged::OnCompleted, Tag("login")));
    ASSERT_TRUE(WaitFor("login ")) << Dump();
    EXPECT_TRUE(Has("login 0")) << Dump();
}

TEST_F(TalMessageWorldTest, MessageServerDownDoesNotBlockAnOperatorLogin) {
    ASSERT_NO_FATAL_FAILURE(Start());
    op->AppServices().SetDefault(AppServiceEndpoints::kPricing, AppServiceEndpoints::StatusOnly(503));
    ASSERT_EQ(TalErrorSuccess, TalConnect(TalNetworkTamsel, &Tagged::OnCompleted, Tag("connect")));
    ASSERT_TRUE(WaitFor("connect ")) << Dump();
    EXPECT_TRUE(Has("connect 0")) << Dump();
    EXPECT_FALSE(Has("bms ")) << Dump();
}

// A captcha stops the login (31); the answer comes back with the cookie: a stale cookie is
// refused at once (33), the right one logs in.
TEST_F(TalMessageWorldTest, CaptchaAnswerWithTheCookieLogsIn) {
    ASSERT_NO_FATAL_FAILURE(Start());
    portal->SetCaptcha(true, "7G4K");
    ASSERT_EQ(TalErrorSuccess, TalConnect(TalNetworkTamsel, &Tagged::OnCompleted, Tag("connect")));
    ASSERT_TRUE(WaitFor("connect ")) << Dump();
    EXPECT_TRUE(Has("connect 31")) << Dump();
    EXPECT_TRUE(Has("captcha ")) << Dump();
    int const cookie = App::cookie.load();
    EXPECT_EQ(TalErrorCaptchaCookie,
              TalCaptchaResponse(cookie + 1, TalCaptchaGraphic, "7G4K", &Tagged::OnCompleted, Tag("stale")));
    ASSERT_EQ(TalErrorSuccess, TalCaptchaResponse(cookie, TalCaptchaGraphic, "7G4K", &Tagged::OnCompleted, Tag("answer")));
    ASSERT_TRUE(WaitFor("answer ")) << Dump();
    EXPECT_TRUE(Has("answer 0")) << Dump();
    EXPECT_TRUE(portal->LoggedIn());
    EXPECT_FALSE(Has("stale ")) << Dump();
}

// A login continuation on a machine that moved to another network runs no script.
TEST_F(TalMessageWorldTest, ContinuationOnAnotherNetworkIsRefused) {
    ASSERT_NO_FATAL_FAILURE(Start());
    op->AppServices().PushReply(AppServiceEndpoints::kPricing,
                                AppServiceEndpoints::Json("{\"type\":\"msg\",\"msg\":\"Pay\",\"option1\":\"OK\"}"));
    ASSERT_EQ(TalErrorSuccess, TalConnect(TalNetworkTamsel, &Tagged::OnCompleted, Tag("connect")));
    ASSERT_TRUE(WaitFor("connect 14")) << Dump();
    env->Apply(QV::WifiWorldEvent::Kind::Link, "02:54:4d:00:00:09");
    ASSERT_TRUE(PortalWorld::AdvanceUntil(clock, [&] { return env->ConnectedBssid() == "02:54:4d:00:00:09"; }));
    ASSERT_EQ(TalErrorSuccess, TalLogin(App::cookie.load(), &Tagged::OnCompleted, Tag("login")));
    ASSERT_TRUE(WaitFor("login ")) << Dump();
    EXPECT_TRUE(Has("login 15")) << Dump();
    EXPECT_EQ(0, portal->LoginAttempts());
}

// A login refused because the account has too many devices shows that message at once, without
// asking the message server.
TEST_F(TalMessageWorldTest, DeviceLimitReplyIsShownWithoutARequest) {
    ASSERT_NO_FATAL_FAILURE(Start("operator", false, "Maximum number of devices has been reached for this account"));
    portal->SetCredentials("someone-else", "other");
    ASSERT_EQ(TalErrorSuccess, TalConnect(TalNetworkTamsel, &Tagged::OnCompleted, Tag("connect")));
    ASSERT_TRUE(WaitFor("connect ")) << Dump();
    EXPECT_TRUE(Has("connect 14")) << Dump();
    EXPECT_TRUE(Has("bms up error [] [Maximum number of devices has been reached for this account]")) << Dump();
    EXPECT_TRUE(op->RequestsTo(AppServiceEndpoints::kLoginError).empty());
}

// Any other refusal asks the message server: a message is shown (14), none leaves the refusal (9).
// Each failure leaves the card associated, so each asks for a check at once (the portal may have
// let the user in after all): within seconds of the engine clock, far from the check period.
TEST_F(TalMessageWorldTest, LoginErrorMessageFromTheServer) {
    checkPath = "/network-check";
    ASSERT_NO_FATAL_FAILURE(Start());
    auto checks = [&] { return portal->RequestCount(checkPath); };
    // Waits up to 10 s of real time for a check past `count`, moving the engine clock at most 5 s.
    auto checkAfter = [&](int count) {
        int64_t moved = 0;
        return TalTest::WaitUntil([&] {
            if (checks() > count) return true;
            if (moved < 5000) {
                clock.Advance(10);
                moved += 10;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return false;
        }, 10000);
    };
    int const atStart = checks();
    portal->SetCredentials("someone-else", "other");
    op->AppServices().PushReply(AppServiceEndpoints::kLoginError,
                                AppServiceEndpoints::Json("{\"type\":\"msg\",\"title\":\"Sorry\",\"msg\":\"Check your "
                                                          "password\",\"option1\":\"Retry\",\"option1_action\":\"login\"}"));
    ASSERT_EQ(TalErrorSuccess, TalConnect(TalNetworkTamsel, &Tagged::OnCompleted, Tag("first")));
    ASSERT_TRUE(WaitFor("first ")) << Dump();
    EXPECT_TRUE(Has("first 14")) << Dump();
    EXPECT_TRUE(Has("bms up error [Sorry] [Check your password] Retry=")) << Dump();
    ASSERT_TRUE(checkAfter(atStart)) << "no check after the connect";
    // Whatever else the connect asked for (the association's own signals) is checked too before
    // the login: the clock moves on until no check has come for half a second of it.
    int quiet = 0;
    for (int step = 0; step < 3000 && quiet < 50; ++step) {
        int const before = checks();
        clock.Advance(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        quiet = checks() == before ? quiet + 1 : 0;
    }
    int const afterConnect = checks();
    ASSERT_EQ(TalErrorSuccess, TalLogin(App::cookie.load(), &Tagged::OnCompleted, Tag("again")));
    ASSERT_TRUE(WaitFor("again ")) << Dump();
    EXPECT_TRUE(Has("again 9")) << Dump();  // the server has no further message
    EXPECT_EQ(2u, op->RequestsTo(AppServiceEndpoints::kLoginError).size());
    EXPECT_TRUE(checkAfter(afterConnect)) << "no check after the login";
}

struct Search {
    Recorder* recorder;
    static void Closest(TalErrors r, HotspotLocation* l, int n, void* ctx) {
        std::string s = "closest " + std::to_string(r) + " " + std::to_string(n);
        for (int i = 0; i < n; ++i) s += std::string(" ") + l[i].DisplayName;
        static_cast<Search*>(ctx)->recorder->Add(s);
    }
    static void Geo(TalErrors r, double lat, double lon, void* ctx) {
        char text[80];
        std::snprintf(text, sizeof text, "geo %d %.4f %.4f", static_cast<int>(r), lat, lon);
        static_cast<Search*>(ctx)->recorder->Add(text);
    }
};

// The map searches through the engine core against the fake operator's hotspot services.
TEST_F(TalMessageWorldTest, MapSearchesThroughTheEngineCore) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Search search{&recorder};
    EXPECT_EQ(TalErrorBadArgument, TalFindClosestHotspotLocations(91, 0, 5, &Search::Closest, &search));
    ASSERT_EQ(TalErrorSuccess, TalFindClosestHotspotLocations(48.1371, 11.5754, 5, &Search::Closest, &search));
    ASSERT_TRUE(WaitFor("closest ")) << Dump();
    EXPECT_TRUE(Has("closest 0 ")) << Dump();
    ASSERT_EQ(1u, op->RequestsTo("/closest").size());
    EXPECT_NE(std::string::npos, op->RequestsTo("/closest")[0].target.find("limit=5")) << op->RequestsTo("/closest")[0].target;
    ASSERT_TRUE(TalTest::WaitUntil([&] {
        return TalFindGeoLocation(48, 11, "Marienplatz 1", &Search::Geo, &search) == TalErrorSuccess;
    }));
    ASSERT_TRUE(WaitFor("geo ")) << Dump();
    EXPECT_TRUE(Has("geo 0 48.1371 11.5754")) << Dump();
}

// A manual update through the engine core: the directory from the fake operator, then the
// exclusion list, then the queued usage events with both update events among them.
TEST_F(TalMessageWorldTest, UpdateFetchesTheDirectoryExclusionsAndUploadsEvents) {
    ASSERT_NO_FATAL_FAILURE(Start("operator", true));
    clock.Advance(2000);  // the directory is due once a second has passed since the start
    ASSERT_EQ(TalErrorSuccess, TalReportUiReason("before \"update\"", false));
    ASSERT_EQ(TalErrorSuccess, TalUpdate(&Tagged::OnCompleted, Tag("update")));
    ASSERT_TRUE(WaitFor("update ")) << Dump();
    EXPECT_TRUE(Has("update 0")) << Dump();
    EXPECT_EQ(1u, op->RequestsTo("/directory").size());
    EXPECT_EQ(1u, op->RequestsTo(AppServiceEndpoints::kExclusions).size());
    TalSupportInfo info{};
    ASSERT_EQ(TalErrorSuccess, TalGetSupportInfo(&info));
    EXPECT_STREQ("13", info.configVersion);
    std::string all;
    for (auto const& batch : op->AppServices().AcceptedEventBatches()) all += batch;
    EXPECT_NE(std::string::npos, all.find("\"updateservice\" : \"CONFIG\"")) << all;
    EXPECT_NE(std::string::npos, all.find("\"newversion\" : \"13\"")) << all;
    EXPECT_NE(std::string::npos, all.find("\"updateservice\" : \"STATIC_EXCLUSIONS\"")) << all;
    EXPECT_NE(std::string::npos, all.find("\"ui_reason\" : \"before \\\"update\\\"\"")) << all;  // escaped once
    EXPECT_EQ(std::string::npos, all.find("@@@@")) << all;
}

// A loopback server that accepts every connection and never reads nor answers: a host that
// takes a request and goes silent.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                int const peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (peer < 0) continue;
                peers_.push_back(peer);
                ++accepted_;
            }
        });
    }
    ~SilentListener() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int peer : peers_) ::close(peer);
        if (fd_ >= 0) ::close(fd_);
    }
    SilentListener(SilentListener const&) = delete;
    SilentListener& operator=(SilentListener const&) = delete;

    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int Accepted() const { return accepted_.load(); }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> peers_;  // the listener thread's
    std::thread thread_;
};

void OnServiceStatus(TalErrors, TalServiceStatus*, int, void*) {}

// Every request of the engine that a user can wait on ends at a stop, whatever its server does:
// each case has a server accept the request and never answer, and stops the engine while the
// request waits. The stop ends within seconds, where waiting the request out takes its time-out
// (15 to 60 s).
TEST_F(TalMessageWorldTest, AStopEndsEachRequestWhoseServerNeverAnswers) {
    auto const stall = [this](char const* path) {
        return [this, path]() {
            AppServiceEndpoints::Reply reply;
            reply.stall = true;
            op->AppServices().PushReply(path, reply);
        };
    };
    auto const connect = [this]() { ASSERT_EQ(TalErrorSuccess, TalConnect(TalNetworkTamsel, &Tagged::OnCompleted, Tag("connect"))); };
    auto const update = [this]() {
        clock.Advance(2000);  // the directory is due once a second has passed since the start
        ASSERT_EQ(TalErrorSuccess, TalUpdate(&Tagged::OnCompleted, Tag("update")));
    };
    auto const operatorAsked = [this](char const* path) { return [this, path]() { return !op->RequestsTo(path).empty(); }; };
    auto const portalAsked = [this](char const* path) { return [this, path]() { return portal->RequestCount(path) > 0; }; };
    auto const loggedIn = [this]() {
        ASSERT_EQ(TalErrorSuccess, TalConnect(TalNetworkTamsel, &Tagged::OnCompleted, Tag("first")));
        ASSERT_TRUE(WaitFor("first 0")) << Dump();
    };
    SilentListener silent;
    ASSERT_FALSE(silent.BaseUrl().empty());
    Search search{&recorder};  // outlives the engine that may answer it
    struct Case {
        char const* what;
        bool updates;                         // the directory names its update service
        bool silentSearch;                    // the hotspot searches go to the silent listener
        std::function<void()> before;    // what must have happened first (a login)
        std::function<void()> silence;   // makes the request's server silent
        std::function<void()> ask;       // has the engine send the request
        std::function<bool()> asked;     // the request reached its server
    } const cases[] = {
        {"pricing message", false, false, nullptr, stall(AppServiceEndpoints::kPricing), connect,
         operatorAsked(AppServiceEndpoints::kPricing)},
        {"login-error message", false, false, nullptr,
         [&]() {
             portal->SetCredentials("someone-else", "other");
             stall(AppServiceEndpoints::kLoginError)();
         },
         connect, operatorAsked(AppServiceEndpoints::kLoginError)},
        {"post-auth message", false, false, nullptr, stall(AppServiceEndpoints::kPostAuth), connect,
         operatorAsked(AppServiceEndpoints::kPostAuth)},
        {"login script", false, false, nullptr, [this]() { portal->SetDelay("/login", 600000); }, connect,
         portalAsked("/login")},
        {"logout script", false, false, loggedIn, [this]() { portal->SetDelay("/logout", 600000); },
         [this]() { ASSERT_EQ(TalErrorSuccess, TalDisconnect(&Tagged::OnCompleted, Tag("disconnect"))); },
         portalAsked("/logout")},
        {"directory update", true, false, nullptr, [this]() { op->SetDirectoryStall(true); }, update,
         operatorAsked("/directory")},
        {"free-network exclusion list", false, false, nullptr, stall(AppServiceEndpoints::kExclusions), update,
         operatorAsked(AppServiceEndpoints::kExclusions)},
        {"account service status", false, false, nullptr, stall(AppServiceEndpoints::kAccountServices),
         []() { ASSERT_EQ(TalErrorSuccess, TalFetchServiceStatus(&OnServiceStatus, nullptr)); },
         operatorAsked(AppServiceEndpoints::kAccountServices)},
        {"hotspot search", false, true, nullptr, nullptr,
         [&]() {
             ASSERT_EQ(TalErrorSuccess, TalFindClosestHotspotLocations(48.1, 11.5, 5, &Search::Closest, &search));
         },
         [&]() { return silent.Accepted() > 0; }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        searchBase = c.silentSearch ? silent.BaseUrl() : "";
        recorder.Clear();
        ASSERT_NO_FATAL_FAILURE(Start("operator", c.updates));
        if (c.before) ASSERT_NO_FATAL_FAILURE(c.before());
        if (c.silence) c.silence();
        ASSERT_NO_FATAL_FAILURE(c.ask());
        ASSERT_TRUE(TalTest::WaitUntil([&] { return c.asked(); }, 30000)) << "never asked; " << Dump();
        auto const stopStart = std::chrono::steady_clock::now();
        TalUninitialize();
        auto const stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  stopStart).count();
        EXPECT_LT(stopMs, 3000) << "the stop waited for the silent server";
        TearDown();
    }
}

// The real engine core, with a hook that a thread can arm for its own next call into the core: it
// runs just before that call, outside the trace lock (the cancel takes the core's own lock, which
// the core holds while it traces).
class HookedCore final : public TamselAppLayer::QvCore {
public:
    void ArmForThisThread(std::function<void()> hook) {
        std::lock_guard<std::mutex> lock(mu_);
        hook_ = std::move(hook);
        thread_ = std::this_thread::get_id();
    }

    QvErrors Initialize(QvInit const* i) override { return Run([&] { return core_.Initialize(i); }); }
    QvErrors Uninitialize() override { return Run([&] { return core_.Uninitialize(); }); }
    QvErrors Cancel() override { return Run([&] { return core_.Cancel(); }); }
    QvErrors SuspendOperations() override { return Run([&] { return core_.SuspendOperations(); }); }
    QvErrors ResumeOperations() override { return Run([&] { return core_.ResumeOperations(); }); }
    QvErrors CloseServiceCalls() override { return Run([&] { return core_.CloseServiceCalls(); }); }
    QvErrors IsConnectedToInternet() override { return Run([&] { return core_.IsConnectedToInternet(); }); }
    void SetVUdodaReporting(QvLoginReportCallback c, bool e, void* x) override {
        Run([&] { core_.SetVUdodaReporting(c, e, x); });
    }
    QvErrors LoginEx(char const* s, char const* r, char const* u, char const* p, int a, int g,
                     QvLoginExDiagnostics* d) override {
        return Run([&] { return core_.LoginEx(s, r, u, p, a, g, d); });
    }
    QvErrors CaptchaContinueEx(QvCaptchaType t, char const* n, char const* s, char const* r, char const* u,
                               char const* p, int a, int g, void* x, QvLoginExDiagnostics* d) override {
        return Run([&] { return core_.CaptchaContinueEx(t, n, s, r, u, p, a, g, x, d); });
    }
    QvErrors Logout(char const* s) override { return Run([&] { return core_.Logout(s); }); }
    QvErrors ProbeNetworkEx(char const* s, QvProbeResult* r, int* c) override {
        return Run([&] { return core_.ProbeNetworkEx(s, r, c); });
    }
    QvErrors GetVersion(QvVersion* v) override { return Run([&] { return core_.GetVersion(v); }); }
    QvErrors GetNetwork(char const* s, QvNetwork* n) override { return Run([&] { return core_.GetNetwork(s, n); }); }
    QvErrors GetPostAuthUrl(char* b, int* n) override { return Run([&] { return core_.GetPostAuthUrl(b, n); }); }
    QvErrors GetServerSetting(char const* k, char* b, int* n) override {
        return Run([&] { return core_.GetServerSetting(k, b, n); });
    }
    bool HasLogoutUrlInPersistedEnv() override { return Run([&] { return core_.HasLogoutUrlInPersistedEnv(); }); }
    QvErrors EnableTracing(bool e) override { return Run([&] { return core_.EnableTracing(e); }); }
    bool GetEnableTracing() override { return Run([&] { return core_.GetEnableTracing(); }); }
    QvErrors Trace(char const* t) override { return Run([&] { return core_.Trace(t); }); }
    QvErrors ToggleTrace() override { return Run([&] { return core_.ToggleTrace(); }); }
    void SetTraceFilter(char const* t, char const* r) override { Run([&] { core_.SetTraceFilter(t, r); }); }
    void SetTraceFilterByThreadModule(int t, char const* m) override {
        Run([&] { core_.SetTraceFilterByThreadModule(t, m); });
    }
    QvErrors GetGroupId(char* b, int* n) override { return Run([&] { return core_.GetGroupId(b, n); }); }
    QvErrors GetRegistrationNumber(char* b, int* n) override {
        return Run([&] { return core_.GetRegistrationNumber(b, n); });
    }
    QvErrors GetSCCCode(char* b, int* n) override { return Run([&] { return core_.GetSCCCode(b, n); }); }
    QvErrors GetBrand(char* b, int* n) override { return Run([&] { return core_.GetBrand(b, n); }); }
    QvErrors GetReplyMessage(char* b, int* n) override { return Run([&] { return core_.GetReplyMessage(b, n); }); }
    QvErrors GetCaptchaChallenge(QvCaptchaType t, char* b, int* n) override {
        return Run([&] { return core_.GetCaptchaChallenge(t, b, n); });
    }
    QvErrors GetCaptchaChallengeRefresh(QvCaptchaType t, char* b, int* n) override {
        return Run([&] { return core_.GetCaptchaChallengeRefresh(t, b, n); });
    }
    QvErrors GetMacAddress(char* b, unsigned n) override { return Run([&] { return core_.GetMacAddress(b, n); }); }
    void IncrementUerConnectSequence() override { Run([&] { core_.IncrementUerConnectSequence(); }); }
    QvErrors GetBMSExtendedParams(char* b, int* n) override {
        return Run([&] { return core_.GetBMSExtendedParams(b, n); });
    }
    int GetUerConnectSequence() override { return Run([&] { return core_.GetUerConnectSequence(); }); }
    int GetAndIncrementUerCounter() override { return Run([&] { return core_.GetAndIncrementUerCounter(); }); }
    QvErrors GetLoginSequence(int* n) override { return Run([&] { return core_.GetLoginSequence(n); }); }
    QvErrors UpdateEx(char const* r, char const* u, char const* p, QvProgressCallback c, QvUpdateExDiagnostics* d,
                      void* x) override {
        return Run([&] { return core_.UpdateEx(r, u, p, c, d, x); });
    }
    QvErrors CancelUpdate() override { return Run([&] { return core_.CancelUpdate(); }); }
    QvErrors RestoreDefaults() override { return Run([&] { return core_.RestoreDefaults(); }); }
    QvErrors FindClosestHotspotLocations(HotspotLocation* o, int* n, double a, double b) override {
        return Run([&] { return core_.FindClosestHotspotLocations(o, n, a, b); });
    }
    QvErrors FindGeoLocation(double* a, double* b, char const* s) override {
        return Run([&] { return core_.FindGeoLocation(a, b, s); });
    }

private:
    template <typename Call>
    std::invoke_result_t<Call const&> Run(Call const& call) {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (hook_ && thread_ == std::this_thread::get_id()) hook.swap(hook_);
        }
        if (hook) hook();
        return call();
    }

    TamselAppLayer::QvCore& core_ = TamselAppLayer::QvExportsCore::Instance();
    std::mutex mu_;
    std::function<void()> hook_;  // guarded by mu_
    std::thread::id thread_;      // guarded by mu_
};

// Cancels the connect once, where the first trace line holding `text` stands between two steps:
// the line arms the core's hook on the thread that traced it, and the Cancel comes just before
// that thread's next call into the core (the next step's first, with nothing between them that
// could notice a cancel).
class CancelAtTrace final : public QV::TraceListener {
public:
    CancelAtTrace(HookedCore& core, std::string text) : core_(core), text_(std::move(text)) {
        QV::Tracer::GetInstance()->AddTraceListener(this);
    }
    ~CancelAtTrace() { QV::Tracer::GetInstance()->RemoveTraceListener(this); }
    CancelAtTrace(CancelAtTrace const&) = delete;
    CancelAtTrace& operator=(CancelAtTrace const&) = delete;

    void OnTrace(int, QV::QvString, QV::TraceEventTypes, char const*, int, char const* message) override {
        if (armed_ || std::strstr(message, text_.c_str()) == nullptr) return;
        armed_ = true;  // under the trace lock, as every OnTrace
        core_.ArmForThisThread([this] {
            at_ = std::chrono::steady_clock::now();
            result_ = TalCancelConnect();
            fired_.store(true);
        });
    }
    void SetFilter(char const*, char const*) override {}

    bool Fired() const { return fired_.load(); }
    std::chrono::steady_clock::time_point At() const { return at_; }
    TalErrors Result() const { return result_; }

private:
    HookedCore& core_;
    std::string const text_;
    bool armed_ = false;                          // guarded by the trace lock
    std::chrono::steady_clock::time_point at_{};  // written before fired_
    TalErrors result_ = TalErrorGeneral;          // written before fired_
    std::atomic<bool> fired_{false};
};

// A connect's Cancel holds for every step and request of that connect (or of a continuation),
// wherever it lands: at each boundary between two steps (after the names wait, before each
// operator-message request and each script), with the next step's server accepting and never
// answering, the action ends within a second of the Cancel. A Cancel that the next step forgot
// would wait out that step's time-out (15 s and more), or the server for ever.
TEST_F(TalMessageWorldTest, ACancelAtEachStepBoundaryEndsTheConnectAtOnce) {
    constexpr char kLinkedWorld[] = R"(radio on
ap ssid=PortalNet bssid=02:54:4d:00:00:01 rssi=-50 security=open
link 02:54:4d:00:00:01
)";
    constexpr char kProbeWorld[] = R"(radio on
ap ssid=ProbeNet bssid=02:54:4d:00:00:05 rssi=-50 security=open
)";
    std::string const operatorOffered = "net " + std::to_string(TalOffline) + " " + std::to_string(TalNetworkTamsel);
    std::string const probeOffered = "net " + std::to_string(TalOffline) + " " + std::to_string(TalNetworkTamselProbe);
    auto const stall = [this](char const* path) {
        return [this, path]() {
            AppServiceEndpoints::Reply reply;
            reply.stall = true;
            op->AppServices().PushReply(path, reply);
        };
    };
    auto const connect = [this](int types) {
        return [this, types]() { ASSERT_EQ(TalErrorSuccess, TalConnect(static_cast<TalNetworkType>(types), &Tagged::OnCompleted, Tag("act"))); };
    };
    // A first connect that ends at a pricing message, which the continuation answers.
    auto const messageShown = [this]() {
        op->AppServices().PushReply(AppServiceEndpoints::kPricing,
                                    AppServiceEndpoints::Json("{\"type\":\"msg\",\"msg\":\"Pay\",\"option1\":\"OK\"}"));
        ASSERT_EQ(TalErrorSuccess, TalConnect(TalNetworkTamsel, &Tagged::OnCompleted, Tag("first")));
        ASSERT_TRUE(WaitFor("first 14")) << Dump();
    };
    struct Case {
        char const* where;
        char const* world;               // the simulated world (linked: the names wait runs first)
        std::string offered;             // the first status the start waits for
        std::function<void()> before;    // what happens before the Cancel is armed
        char const* line;                // the trace line the Cancel lands at; none: once `asked`
        std::function<void()> silence;   // makes the next step's server silent
        std::function<void()> act;       // starts the action, its completion tagged "act"
        std::function<bool()> asked;     // without a line: the silent server holds the request
        int result;                      // the action's result; -1 any
        bool beforeRates = false;        // what happens before rates the network itself
    } const cases[] = {
        {"after the names wait", kLinkedWorld, "net ", nullptr, "TalEngine::WaitForDNS DnsResolve(",
         stall(AppServiceEndpoints::kPricing), connect(TalNetworkTamsel), nullptr, TalErrorCancelled},
        {"before the pricing request", kWorld, operatorOffered, nullptr, "BmsClient::MakeBmsRequest( pricing",
         stall(AppServiceEndpoints::kPricing), connect(TalNetworkTamsel), nullptr, TalErrorCancelled},
        {"during the pricing request", kWorld, operatorOffered, nullptr, nullptr,
         stall(AppServiceEndpoints::kPricing), connect(TalNetworkTamsel),
         [this]() { return !op->RequestsTo(AppServiceEndpoints::kPricing).empty(); }, TalErrorCancelled},
        {"during a probe network's association", kProbeWorld, probeOffered, nullptr,
         "TalEngine::ConnectNetworkMain Associating to", [this]() { portal->SetDelay("/generate_204", 600000); },
         connect(TalNetworkTamsel | TalNetworkTamselProbe), nullptr, TalErrorCancelled},
        {"before the probe script", kProbeWorld, probeOffered, nullptr, "TalEngine::Run_ProbeScript",
         [this]() { portal->SetDelay("/generate_204", 600000); }, connect(TalNetworkTamsel | TalNetworkTamselProbe),
         nullptr, TalErrorCancelled},
        {"before the login script", kWorld, operatorOffered, nullptr, "TalEngine::Run_LoginScript",
         [this]() { portal->SetDelay("/login", 600000); }, connect(TalNetworkTamsel), nullptr, TalErrorCancelled},
        {"before the post-auth request", kWorld, operatorOffered, nullptr, "BmsClient::MakeBmsRequest( postauth",
         stall(AppServiceEndpoints::kPostAuth), connect(TalNetworkTamsel), nullptr, -1},
        {"before the login-error request", kWorld, operatorOffered, nullptr,
         "BmsClient::MakeBmsRequest( loginerror",
         [&]() {
             portal->SetCredentials("someone-else", "other");
             stall(AppServiceEndpoints::kLoginError)();
         },
         connect(TalNetworkTamsel), nullptr, -1},
        {"before a continuation's pricing request", kWorld, operatorOffered, messageShown,
         "BmsClient::MakeBmsRequest( pricing", stall(AppServiceEndpoints::kPricing),
         [this]() {
             std::string const url = op->Url(AppServiceEndpoints::kPricing) + "?plan=day";
             ASSERT_EQ(TalErrorSuccess, TalBmsContinue(App::cookie.load(), url.c_str(), "plan=day",
                                                       &Tagged::OnCompleted, Tag("act")));
         },
         nullptr, TalErrorCancelled},
        {"before a continuation's login script", kWorld, operatorOffered, messageShown,
         "TalEngine::Run_LoginScript", [this]() { portal->SetDelay("/login", 600000); },
         [this]() { ASSERT_EQ(TalErrorSuccess, TalLogin(App::cookie.load(), &Tagged::OnCompleted, Tag("act"))); },
         nullptr, TalErrorCancelled},
        // A first connect that ends at a captcha (rated as the attempt's failure), which the
        // answer's login script would answer.
        {"before a captcha answer's login script", kWorld, operatorOffered,
         [this]() {
             portal->SetCaptcha(true, "7G4K");
             ASSERT_EQ(TalErrorSuccess, TalConnect(TalNetworkTamsel, &Tagged::OnCompleted, Tag("first")));
             ASSERT_TRUE(WaitFor("first 31")) << Dump();
         },
         "TalEngine::Run_LoginScript", [this]() { portal->SetDelay("/login", 600000); },
         [this]() {
             ASSERT_EQ(TalErrorSuccess, TalCaptchaResponse(App::cookie.load(), TalCaptchaGraphic, "7G4K",
                                                           &Tagged::OnCompleted, Tag("act")));
         },
         nullptr, TalErrorCancelled, true},
        // The refused login's message request, cancelled, fails like a server that cannot be
        // reached: the continuation must still end cancelled, not refused with the hotspot rated.
        {"during a continuation's login-error request", kWorld, operatorOffered,
         [&]() {
             messageShown();
             portal->SetCredentials("someone-else", "other");
         },
         nullptr, stall(AppServiceEndpoints::kLoginError),
         [this]() { ASSERT_EQ(TalErrorSuccess, TalLogin(App::cookie.load(), &Tagged::OnCompleted, Tag("act"))); },
         [this]() { return !op->RequestsTo(AppServiceEndpoints::kLoginError).empty(); }, TalErrorCancelled},
    };
    static HookedCore hooked;  // outlives every engine that calls it, whatever ends the test
    core = &hooked;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.where);
        recorder.Clear();
        world = c.world;
        offered = c.offered;
        ASSERT_NO_FATAL_FAILURE(Start());
        if (c.before) ASSERT_NO_FATAL_FAILURE(c.before());
        c.silence();
        std::chrono::steady_clock::time_point cancelled{};
        bool ended = false;
        {
            std::unique_ptr<CancelAtTrace> trigger;
            if (c.line) trigger = std::make_unique<CancelAtTrace>(hooked, c.line);
            ASSERT_NO_FATAL_FAILURE(c.act());
            if (trigger) {
                ASSERT_TRUE(TalTest::WaitUntil([&] { return trigger->Fired(); }, 30000)) << "never reached; " << Dump();
                EXPECT_EQ(TalErrorSuccess, trigger->Result());
                cancelled = trigger->At();
            } else {
                ASSERT_TRUE(TalTest::WaitUntil(c.asked, 30000)) << "never asked; " << Dump();
                cancelled = std::chrono::steady_clock::now();
                EXPECT_EQ(TalErrorSuccess, TalCancelConnect());
            }
            // Ten seconds at most, so that a forgotten Cancel fails here rather than hangs.
            ended = TalTest::WaitUntil([&] { return Has("act "); }, 10000);
        }
        EXPECT_TRUE(ended) << "the action outlasted its Cancel by ten seconds; " << Dump();
        auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                              cancelled).count();
        // A request already in flight ends at the HTTP client's next progress call, which libcurl
        // makes at most about a second apart while it waits; one not yet begun ends at once.
        int const boundMs = c.line ? 1000 : 2000;
        EXPECT_LT(ms, boundMs) << "the action went on " << ms << " ms after the Cancel; " << Dump();
        if (c.result >= 0) EXPECT_TRUE(Has("act " + std::to_string(c.result))) << Dump();
        int const portalLogins = portal->LoginAttempts();
        TearDown();
        // Nor does the usage queue blame the hotspot or the message server for the Cancel: no
        // association or message request reported failed, no probe event (no probe here ends by
        // itself), and a login event only for a login the portal answered.
        int logins = 0;
        for (std::string const& record : PortalWorld::UsageRecords(path)) {
            std::string const event = PortalWorld::UsageMember(record, "event");
            EXPECT_NE("FAILURE", PortalWorld::UsageMember(record, "associationstatus")) << record;
            EXPECT_NE("FAILURE", PortalWorld::UsageMember(record, "operationresult")) << record;
            EXPECT_NE("PROBE", event) << record;
            if (event == "LOGIN") ++logins;
        }
        EXPECT_EQ(portalLogins, logins);
        if (c.result == TalErrorCancelled && !c.beforeRates) {
            // The user's Cancel is no failure of the hotspot: no rating and no probe verdict was
            // stored (each file holds at most its header).
            for (char const* file : {"bssidratings.dat", "ssidratings.dat", "probecache.dat"}) {
                EXPECT_LE(FileSize(path + file), 24) << file;
            }
        }
    }
}

}  // namespace
