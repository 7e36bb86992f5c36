// test-label: threads
// The management pages through the agent web server on loopback, with curl (cookies, redirects,
// form posts): protection, login, the cookie rule, posts, escaping, bounded pages and the user
// login against the fake controller. The server runs on real time, as its curl clients do (on a
// scaled clock a busy machine's pause between two curl runs could outlast a login); the login's
// idle limit is passed by skipping the clock ahead.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "library_fixture.h"
#include "support/test_clocks.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/agent_config.h"
#include "testlib/agent_hooks.h"
#include "testlib/audit_log.h"
#include "testlib/controller_record.h"
#include "testlib/library_threads.h"
#include "testlib/page_text.h"
#include "testlib/run_clock.h"
#include "testlib/session_summary.h"
#include "testlib/sha_digest.h"
#include "testlib/task_schedule.h"
#include "testlib/web_login.h"
#include "testlib/web_pages.h"
#include "testlib/web_user_login.h"
#include "web_client.h"

using namespace Trevanta;
using TestlibTest::Curl;

namespace {

std::string Digest(const char* text) {
    char out[41];
    ComputeSha(out, text);
    return out;
}

bool Has(const std::string& text, const std::string& word) { return text.find(word) != std::string::npos; }

class WebPagesTest : public TestlibTest::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        WebLogOut();
        SetWebTrustedProxy(0);
        jar_ = dir_.Path() + "/cookies";
    }
    void TearDown() override {
        StopWebServer(server_);
        SetUserLoginHook({});
        SetWebHandlers({});
        WebLogOut();
        EXPECT_TRUE(WaitForLibraryThreads(100000));
    }
    void Start(WebPagesSatellite satellite = {}, const char* address = nullptr) {
        InstallWebPages(std::move(satellite));
        server_ = StartWebServer(0, address);
        ASSERT_TRUE(server_);
        ASSERT_TRUE(WaitForWebServerActive(server_, 200000));
        base_ = std::string("http://") + (address ? address : "127.0.0.1") + ":" + std::to_string(WebServerPort(server_));
    }
    void SetPassword(const char* clear) {
        AgentConfigRecord r = HBRAGetConfig();
        r.SetText(cfg::kMgmtPassword, cfg::kPasswordWidth, Digest(clear));
        ASSERT_TRUE(HBRAWriteCfg(r));
    }
    // GET with this client's cookie jar.
    std::string Get(const std::string& path, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"-b", jar_, "-c", jar_, "-D", "-"};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(base_ + path);
        return Curl(args).out;
    }
    std::string Post(const std::string& path, const std::string& body, bool withCookie = true) {
        std::vector<std::string> args = {"-D", "-", "--data-raw", body};
        if (withCookie) args.insert(args.begin(), {"-b", jar_, "-c", jar_});
        args.push_back(base_ + path);
        return Curl(args).out;
    }
    void LogIn(const char* clear) {
        std::string const reply = Post("/velora/admin", std::string("enterpasswrd=") + clear);
        ASSERT_TRUE(Has(reply, "HTTP/1.1 302 Found")) << reply;
        ASSERT_TRUE(Has(reply, "Set-Cookie: uid=")) << reply;
    }

    QVTest::SkippingClock clock_{false};  // real time; the idle login is passed with Skip
    QVTest::ScopedClock scoped_{clock_};
    WebServer* server_ = nullptr;
    std::string base_;
    std::string jar_;
};

constexpr const char* kPasswordForm = "name=\"enterpasswrd\"";

TEST_F(WebPagesTest, EachPageAfterLoginAndVeloraRedirects) {
    SetPassword("secret");
    Start();
    std::string const root = Get("/velora");
    EXPECT_TRUE(Has(root, "HTTP/1.1 302 Found\r\n")) << root;
    EXPECT_TRUE(Has(root, "Location: /velora/admin\r\n")) << root;
    EXPECT_TRUE(Has(Get("/"), "Location: /velora/admin\r\n"));

    struct Page {
        const char* path;
        const char* marker;
    } const pages[] = {{"/velora/admin", "Trevanta - System Information"},
                       {"/velora/config/server", "Trevanta - Server Configuration"},
                       {"/velora/config/testopts", "Trevanta - Test Configuration"},
                       {"/velora/config/security", "Trevanta - Security"},
                       {"/velora/help", "Trevanta - Help"},
                       {"/velora/audit.txt", "Content-Type: text/plain"}};
    for (auto const& p : pages) {
        std::string const before = Get(p.path);
        EXPECT_TRUE(Has(before, kPasswordForm)) << p.path;
        EXPECT_FALSE(Has(before, p.marker)) << p.path;
    }
    LogIn("secret");
    for (auto const& p : pages) {
        std::string const after = Get(p.path);
        EXPECT_TRUE(Has(after, p.marker)) << p.path << after.substr(0, 300);
        EXPECT_FALSE(Has(after, kPasswordForm)) << p.path;
    }
    // The login page is open.
    EXPECT_TRUE(Has(Curl({base_ + "/velora/login"}).out, "name=\"user\""));
    EXPECT_GE(WebPagesServed(), 13);
}

TEST_F(WebPagesTest, BypassAttemptsGetThePasswordPage) {
    SetPassword("secret");
    Start();
    const char* const attempts[] = {
        "/velora/config/security?x=.css", "/velora/config/security?login",  "/velora/config/security;login",
        "/velora/config/security&.gif",   "/velora/CONFIG/Security",        "/velora/config/security?uid=x",
        "/velora/admin?favicon.ico",      "/velora/audit.txt?styles_act.css",
    };
    for (const char* path : attempts) {
        std::string const reply = Get(path, {"-H", "X-Forwarded-For: 127.0.0.1", "-H", "Cookie: uid=00000000"});
        EXPECT_TRUE(Has(reply, kPasswordForm)) << path;
        EXPECT_FALSE(Has(reply, "Current Password")) << path;
        EXPECT_FALSE(Has(reply, "Content-Type: text/plain")) << path;
    }
}

TEST_F(WebPagesTest, PasswordCases) {
    SetPassword("secret");
    Start();
    struct Case {
        const char* typed;
        bool accepted;
    } const cases[] = {{"wrong", false}, {"", false}, {"secret", true}};
    for (auto const& c : cases) {
        std::string const reply = Post("/velora/admin", std::string("enterpasswrd=") + c.typed, false);
        EXPECT_EQ(Has(reply, "Set-Cookie: uid="), c.accepted) << c.typed;
        EXPECT_EQ(Has(reply, "Incorrect Password"), !c.accepted) << c.typed;
    }
    // The stored digest typed in is no password.
    std::string const digest = Post("/velora/admin", "enterpasswrd=" + Digest("secret"), false);
    EXPECT_TRUE(Has(digest, "Incorrect Password"));
    EXPECT_FALSE(Has(digest, "Set-Cookie"));
}

TEST_F(WebPagesTest, EmptyPasswordLogsEveryClientIn) {
    Start();
    std::string const reply = Get("/velora/config/security");
    EXPECT_TRUE(Has(reply, "Trevanta - Security"));
    EXPECT_TRUE(Has(reply, "Set-Cookie: uid=")) << reply.substr(0, 400);
    // The key came from this page; a post with it works.
    EXPECT_TRUE(Has(Post("/velora/config/testopts", "simtesting=y"), "Configuration successfully changed."));
    EXPECT_EQ(HBRAGetSimTesting(), 1);
}

TEST_F(WebPagesTest, KeyAndAddressBothNeeded) {
    SetPassword("secret");
    Start();
    LogIn("secret");
    EXPECT_TRUE(Has(Get("/velora/admin"), "System Information"));
    // The same address without the key: the password page, and a post changes nothing.
    EXPECT_TRUE(Has(Curl({base_ + "/velora/admin"}).out, kPasswordForm));
    int const port = HBRAGetTargetHTTPPort();
    std::string const crossSite = Post("/velora/config/server", "serverport=8123", false);
    EXPECT_TRUE(Has(crossSite, kPasswordForm));
    EXPECT_EQ(HBRAGetTargetHTTPPort(), port);
}

TEST_F(WebPagesTest, IdleLoginExpires) {
    SetPassword("secret");
    Start();
    LogIn("secret");
    EXPECT_TRUE(Has(Get("/velora/admin"), "System Information"));
    clock_.Skip(kWebLoginIdleMs + 1000);
    EXPECT_TRUE(Has(Get("/velora/admin"), kPasswordForm));
}

TEST_F(WebPagesTest, PostCases) {
    SetPassword("secret");
    AgentConfigRecord r = HBRAGetConfig();
    r.SetText(cfg::kTargetPassword, cfg::kPasswordWidth, Digest("controllerpw"));
    ASSERT_TRUE(HBRAWriteCfg(r));
    Start();
    LogIn("secret");

    // A refused value shows the red line and writes nothing.
    AgentConfigRecord const before = HBRAGetConfig();
    std::string const mtu = Post("/velora/config/server", "serverport=8080&tcpmtu=1500");
    EXPECT_TRUE(Has(mtu, "Tcp MTU - an invalid value was submitted. All changes discarded.")) << mtu;
    EXPECT_EQ(HBRAGetTargetHTTPPort(), before.U16(cfg::kTargetPort) ? before.U16(cfg::kTargetPort) : 80);

    // Good values are written; the same again writes nothing but still marks the task list due.
    TakeTaskListDue();
    EXPECT_TRUE(Has(Post("/velora/config/server", "serverport=8080&tcpmtu=1400&agentid=Lab+One"),
                    "Configuration successfully changed."));
    EXPECT_EQ(HBRAGetTargetHTTPPort(), 8080);
    EXPECT_EQ(HBRAGetTcpMTU(), 1400);
    EXPECT_EQ(HBRAGetUniqueName(), "Lab_One");
    EXPECT_TRUE(TakeTaskListDue());
    std::string const again = Post("/velora/config/server", "serverport=8080&tcpmtu=1400&agentid=Lab+One");
    EXPECT_FALSE(Has(again, "Configuration successfully changed."));
    EXPECT_TRUE(TakeTaskListDue());

    // The server form never shows the stored digest; empty password fields keep it.
    std::string const form = Get("/velora/config/server");
    EXPECT_FALSE(Has(form, Digest("controllerpw")));
    Post("/velora/config/server", "serverpword=&servercfmpword=&serverport=8081");
    EXPECT_EQ(HBRAGetTargetPassword(), Digest("controllerpw"));
    EXPECT_TRUE(Has(Post("/velora/config/server", "serverpword=a&servercfmpword=b"), "Confirm Password - an invalid"));
    Post("/velora/config/server", "serverpword=newpw&servercfmpword=newpw");
    EXPECT_EQ(HBRAGetTargetPassword(), Digest("newpw"));

    // The management password: the current one is needed, and the confirmation.
    EXPECT_TRUE(Has(Post("/velora/config/security", "currentpasswrd=bad&newpasswrd=n1&confpasswrd=n1"),
                    "Current Password - an invalid"));
    EXPECT_TRUE(Has(Post("/velora/config/security", "currentpasswrd=secret&newpasswrd=n1&confpasswrd=n2"),
                    "Confirm Password - an invalid"));
    Post("/velora/config/security", "currentpasswrd=secret&newpasswrd=n1&confpasswrd=n1");
    EXPECT_EQ(HBRAGetPassword(), Digest("n1"));
}

TEST_F(WebPagesTest, ValuesAreEscapedAndAddressesAreTheSessions) {
    AgentConfigRecord r = HBRAGetConfig();
    HBRASetUniqueNameInConfig(&r, "<script>\"x\"&");
    ASSERT_TRUE(HBRAWriteCfg(r));
    Start({}, "127.0.0.2");
    std::string const page = Get("/velora/admin");
    EXPECT_FALSE(Has(page, "<script>"));
    EXPECT_TRUE(Has(page, "&lt;script&gt;&quot;x&quot;&amp;")) << page;
    EXPECT_TRUE(Has(page, "127.0.0.2"));  // the server's address on this connection
    EXPECT_TRUE(Has(page, "127.0.0.1"));  // the client's
}

// The value cell of a System Information row, "" when the row is missing.
std::string RowValue(const std::string& page, const std::string& label) {
    std::smatch match;
    std::regex const row(label + " :&nbsp;&nbsp;</p></td><td[^>]*><p>([^<]*)</p>");
    return std::regex_search(page, match, row) ? match[1].str() : "";
}

// The system information shows the last session's summary as the speed run left it (no hooks):
// TCP speeds (bit/s) in kbps, line speeds as they stand (already kbps), both directions'
// quality, and "-" for a figure that was not measured (a quality without its speed).
TEST_F(WebPagesTest, SystemInformationShowsTheLastSummary) {
    SummaryResults summary;
    summary.down = {2000000, 50000, 875, 0, 10, 0};
    summary.up = {0, 900, 640, 0, 10, 0};
    HBRAUpdateSummaryResults(summary);
    Start();
    std::string const page = Get("/velora/admin");
    ClearSummaryResults();
    struct Row {
        const char* label;
        const char* shown;
    } const rows[] = {
        {"Tcp Download Speed", "2000 Kbps"}, {"Download Line Speed", "50000 Kbps"}, {"Tcp Download QOS", "87 %"},
        {"Tcp Upload Speed", "-"},           {"Upload Line Speed", "900 Kbps"},    {"Tcp Upload QOS", "-"},
    };
    for (auto const& r : rows) EXPECT_EQ(RowValue(page, r.label), r.shown) << r.label << "\n" << page;
    EXPECT_LT(page.find("Currently Managed by"), page.find("Tcp Upload QOS"));
    // The other direction: the upload's quality shows once it has a speed.
    summary.up.speed = 700000;
    HBRAUpdateSummaryResults(summary);
    std::string const second = Get("/velora/admin");
    ClearSummaryResults();
    EXPECT_EQ(RowValue(second, "Tcp Upload Speed"), "700 Kbps");
    EXPECT_EQ(RowValue(second, "Tcp Upload QOS"), "64 %");
    // A multi-gigabit link shows whole, far beyond 2^31 bit/s.
    summary.down.speed = 44450351000ll;
    HBRAUpdateSummaryResults(summary);
    std::string const third = Get("/velora/admin");
    ClearSummaryResults();
    EXPECT_EQ(RowValue(third, "Tcp Download Speed"), "44450351 Kbps");
    EXPECT_EQ(RowValue(third, "Tcp Download QOS"), "87 %");
}

// "See results on the server" needs a logged-in client and a controller DNS name; each missing
// condition is asked with the other one met. (Every page that offers links is protected, so a
// client not logged in gets the password page, which offers none.)
TEST_F(WebPagesTest, ServerResultsLinkNeedsALoginAndADnsName) {
    constexpr const char* kLink = ">See results on the server<";
    SetPassword("secret");
    Start();
    ASSERT_TRUE(HBRASetLKSServer("controller.test.invalid:8123", "pw"));
    for (const char* path : {"/velora/admin", "/velora/help", "/velora/config/server"}) {
        std::string const before = Get(path);
        EXPECT_TRUE(Has(before, kPasswordForm)) << path;
        EXPECT_FALSE(Has(before, kLink)) << path;
    }
    LogIn("secret");
    // Logged in, the controller known by its address only: no link.
    SetTargetServer(0x7F000001, 8123, "", "");
    std::string const noName = Get("/velora/admin");
    EXPECT_TRUE(Has(noName, "Trevanta - System Information")) << noName;
    EXPECT_FALSE(Has(noName, kLink)) << noName;
    // With its DNS name: the link to the controller's pages.
    ASSERT_TRUE(HBRASetLKSServer("controller.test.invalid:8123", "pw"));
    std::string const named = Get("/velora/admin");
    EXPECT_TRUE(Has(named, "href=\"http://controller.test.invalid:8123/velora/admin\"")) << named;
    EXPECT_TRUE(Has(named, kLink)) << named;
    ClearTargetServer();
}

TEST_F(WebPagesTest, HelpListsManyCachedFilesWithinTheBound) {
    WebPagesSatellite satellite;
    satellite.cachedFileNames = [] {
        std::vector<std::string> names;
        for (int i = 0; i < 2000; ++i) {
            names.push_back("test" + std::to_string(i) + (i % 2 ? ".jar" : "_<b>" + std::string(120, 'n') + ".html"));
        }
        return names;
    };
    Start(satellite);
    std::string const page = Get("/velora/help");
    EXPECT_TRUE(Has(page, "Tests available"));
    EXPECT_TRUE(Has(page, "test0_&lt;b&gt;"));
    EXPECT_FALSE(Has(page, "<b>"));
    EXPECT_FALSE(Has(page, ".jar"));
    EXPECT_LE(page.size(), 256u * 1024 + 1024);  // a page grows to 256 KiB at most
    EXPECT_TRUE(Has(page, "</html>"));
    EXPECT_TRUE(Has(AuditLogContent(), "Content length exceeds HTML buffer"));
}

TEST_F(WebPagesTest, UserLoginAgainstTheController) {
    QVTest::FakeTestController controller;
    ASSERT_TRUE(controller.Start());
    controller.SetAgentPassword("userpw");
    SetTargetServer(0x7F000001, controller.Port(), "", "127.0.0.1");
    std::vector<std::pair<std::string, uint32_t>> users;
    std::mutex usersMutex;
    SetUserLoginHook([&](const std::string& user, uint32_t address, const std::string&) {
        std::lock_guard<std::mutex> lock(usersMutex);
        users.emplace_back(user, address);
    });
    Start();
    struct Case {
        const char* body;
        const char* expected;
    } const cases[] = {
        {"user=ann+b&pass=userpw&url=%2Fvelora%2Fspeed.html", "Location: /velora/speed.html\r\n"},
        {"user=ann&pass=wrong&url=/velora/x", "HTTP/1.1 403 Forbidden"},
        {"user=ann&pass=userpw&url=//elsewhere.invalid/x", "HTTP/1.1 403 Forbidden"},
        {"user=ann&pass=userpw&url=http://elsewhere.invalid/", "HTTP/1.1 403 Forbidden"},
        {"user=ann&pass=userpw", "HTTP/1.1 403 Forbidden"},
    };
    for (auto const& c : cases) {
        std::string const reply = Post("/velora/login", c.body, false);
        EXPECT_TRUE(Has(reply, c.expected)) << c.body << "\n" << reply;
    }
    std::lock_guard<std::mutex> lock(usersMutex);
    ASSERT_GE(users.size(), 1u);
    EXPECT_EQ(users[0].first, "ann b");
    EXPECT_EQ(users[0].second, 0x7F000001u);
    bool encoded = false;
    for (auto const& r : controller.Requests()) {
        if (r.path == "/velora/rta/actupass" && !r.query.empty() && r.query[0].second == "ann b") encoded = true;
    }
    EXPECT_TRUE(encoded);
    ClearTargetServer();
}

}  // namespace
