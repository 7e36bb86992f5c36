// test-label: threads
// Server records, the choice of a task's servers, the configuration cache and the start ticket,
// against the test-server kit playing the test server.
#include <gtest/gtest.h>

#include "library_fixture.h"

#include <atomic>
#include <string>
#include <thread>

#include "scripted_reply.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"
#include "testlib/audit_log.h"
#include "testlib/controller_record.h"
#include "testlib/ip_text.h"
#include "testlib/server_config.h"
#include "testlib/server_ticket.h"
#include "testlib/task_servers.h"
#include "testserver/test_proxy.h"
#include "testserver/test_server.h"

using namespace Trevanta;

namespace {

using TestlibTest::Reply;

// The tests fill in server records, run the library's choice, fetch or ticket functions on them
// and check the fields, return codes and log lines that result. Those that fetch point a record at
// a loopback HTTP server with scripted routes, whose request count shows whether a call went out
// or was answered from the cache. The controller is state the library holds between calls, so the
// fixture clears it before each test and tests that depend on one set their own. The cache and
// most ticket waits run on a replaced clock, so 60 s of ageing costs no real time.
ServerRecord Named(const std::string& name, int port = 80) {
    ServerRecord s;
    SetServerDNSName(&s, name.c_str());
    s.port = static_cast<uint16_t>(port);
    return s;
}

class ServerTest : public TestlibTest::LibraryFixture {
protected:
    // The base set-up runs first, and only then is the controller cleared, so that neither it nor
    // an earlier test leaves one behind.
    void SetUp() override {
        LibraryFixture::SetUp();
        ClearTargetServer();
    }
};

}  // namespace

TEST_F(ServerTest, SetServerIpRules) {
    struct Case {
        const char* text;
        ServerKind kind;
        const char* name;
        int port;
    } cases[] = {
        {"abc", ServerKind::None, "", 80},
        {"  -", ServerKind::None, "", 80},
        {"", ServerKind::None, "", 80},
        {"*other", ServerKind::None, "", 80},
        {"**testserver", ServerKind::TaskTestServer, "", 80},
        {"http://tests.example:8080/velora/x", ServerKind::Named, "tests.example", 8080},
        {"tests.example:0", ServerKind::Named, "tests.example", 80},
        {"10.0.0.1", ServerKind::Named, "10.0.0.1", 80},
    };
    for (const Case& c : cases) {
        ServerRecord s;
        SetServerIp(&s, c.text);
        EXPECT_EQ(s.kind, c.kind) << c.text;
        EXPECT_EQ(s.dnsName, c.name) << c.text;
        EXPECT_EQ(s.port, c.port) << c.text;
    }
    ServerRecord s;
    SetServerIp(&s, "10.0.0.1");
    // A dotted address serves as both the name, checked in the table, and the numeric address.
    EXPECT_EQ(s.address, IpAddr("10.0.0.1"));
    EXPECT_EQ(NewServerFullDNSName(NewServerWithDNSName("host.example:81")), "host.example:81");
    EXPECT_EQ(NewServerFullDNSName(NewServer()), "");
    // A copy owns its texts.
    ServerRecord copy = s;
    SetServerPassword(&copy, "x");
    EXPECT_EQ(s.password, "");
}

TEST_F(ServerTest, ConfigurationDocument) {
    ServerRecord s;
    PortBlock& b = s.plain;
    // The document below never sets this value, so the 10000 expected afterwards can only come
    // from the decoder's own reset and not from what the caller left here.
    b.voipMaxPps = 1;
    // The text mixes CRLF and LF line ends, has a blank inside the plugin list, an unknown plugin
    // name and a line without "=". None of these may stop the lines after them from being read.
    DecodeVLS(&s, &b,
              "vls.version=8.2b\r\nvls.download.port=5001\nvls.upload.port=99999\nvls.clientip=192.0.2.7\n"
              "vls.plugins=speed, voip,unknown,web\nvoip.port=5060\ncapacity.maxbw=100000\nvideo.port=554\n"
              "vls.xfer=-4\nnot a line\n");
    EXPECT_EQ(s.versionMajor, 8);
    EXPECT_EQ(s.versionMinor, 2);
    EXPECT_EQ(s.versionSuffix, 'b');
    EXPECT_TRUE(IsVersion8Server(s));
    EXPECT_EQ(b.downloadPort, 5001);
    EXPECT_EQ(b.uploadPort, 0);  // out of range: kept
    // The field is unsigned, so a stored -4 would become a huge size; the negative value is
    // dropped and the 0 stays.
    EXPECT_EQ(b.transferSize, 0u);
    EXPECT_EQ(s.clientAddress, IpAddr("192.0.2.7"));
    // Decoding also publishes the client address library-wide: this getter takes no record.
    EXPECT_EQ(GetClientAddress(), IpAddr("192.0.2.7"));
    // Three known plugins give three bits, 512 + 2048 + 262144; "unknown" adds none.
    EXPECT_EQ(b.plugins, (1u << 9) | (1u << 11) | (1u << 18));
    EXPECT_EQ(b.voipPort, 5060);
    EXPECT_EQ(b.voipMaxPps, 10000u);  // reset before decoding
    EXPECT_EQ(b.capacityMaxBandwidth, 100000u);
    EXPECT_EQ(b.videoPort, 554);
}

// The test server: the task's own when named, else its controller copy when named, else the
// controller. The report server: the test server for "**testserver", its own when named, else
// the controller. Latched choices survive later changes until deleted.
TEST_F(ServerTest, ChoiceAndLatching) {
    // This is the fallback for each row below, so a row that expects controller.example shows that
    // nothing more specific was picked.
    SetTargetServer(0, 8000, "digest", "controller.example");
    struct Case {
        const char* what;
        ServerRecord test, report, copy;
        const char* wantTest;
        const char* wantReport;
    } cases[] = {
        {"nothing named", {}, {}, {}, "controller.example", "controller.example"},
        {"own test server", Named("tests.example"), {}, {}, "tests.example", "controller.example"},
        {"controller copy", {}, {}, Named("old-controller.example"), "old-controller.example", "controller.example"},
        {"report to test server", Named("tests.example"), [] {
             ServerRecord r;
             SetServerIp(&r, "**testserver");
             return r;
         }(), {}, "tests.example", "tests.example"},
        {"own report server", {}, Named("reports.example"), {}, "controller.example", "reports.example"},
    };
    for (const Case& c : cases) {
        TaskServers t{c.test, c.report, c.copy, {}, {}};
        EXPECT_EQ(GetTestServer(&t).dnsName, c.wantTest) << c.what;
        // The controller copy affects the test choice only: its row expects old-controller.example
        // for tests but still controller.example for reports.
        EXPECT_EQ(GetReportServer(&t).dnsName, c.wantReport) << c.what;
    }
    EXPECT_EQ(GetTestServer(nullptr).dnsName, "controller.example");

    TaskServers t;
    LatchTestServer(&t);
    LatchReportServer(&t);
    // The controller changes after both latches are taken. Without a latch the two getters below
    // would already return the new name.
    SetTargetServer(0, 8000, "digest", "new-controller.example");
    EXPECT_EQ(GetLatchedTestServer(&t).dnsName, "controller.example");
    EXPECT_EQ(GetLatchedReportServer(&t).dnsName, "controller.example");
    // The two latches are independent and are dropped one by one; once its latch is gone, a getter
    // chooses again and finds the new controller.
    DeleteLatchedTestServer(&t);
    EXPECT_EQ(GetLatchedTestServer(&t).dnsName, "new-controller.example");
    DeleteLatchedReportServer(&t);
    EXPECT_EQ(GetLatchedReportServer(&t).dnsName, "new-controller.example");
}

TEST_F(ServerTest, ControllerFromConfigurationAndLks) {
    AgentConfigRecord r = HBRAGetConfig();
    ASSERT_TRUE(HBRASetTargetServerFromString(&r, "http://ctl.example:8080/velora"));
    ASSERT_TRUE(HBRAUpdateCfg(r));
    // This drops the controller held in memory, so the next call has to take it from the
    // configuration just stored.
    ClearTargetServer();
    ServerRecord c = GetTargetServer();
    EXPECT_EQ(c.dnsName, "ctl.example");
    EXPECT_EQ(c.port, 8080);
    EXPECT_EQ(c.password, DefaultTargetPasswordDigest());

    // An empty password stores the default password's digest; a null one keeps the digest.
    ASSERT_TRUE(HBRASetLKSServer("other.example", ""));
    EXPECT_EQ(GetTargetServer().password, "45A119A43A31B0D18749B5CA891772DF23A9C116");
    EXPECT_EQ(GetTargetServer().dnsName, "other.example");
    // The text names no port, so it becomes 80 and the 8080 of the previous controller does not
    // linger.
    EXPECT_EQ(GetTargetServer().port, 80);
    ASSERT_TRUE(HBRASetLKSServer("other.example:81", "abc"));
    // This is the SHA-1 of "abc" in upper-case hex: the record keeps a digest and not the
    // password's text.
    EXPECT_EQ(GetTargetServer().password, "A98DD75BD4EA27CA8DCDFD604F907E06161E6CFE");
    ASSERT_TRUE(HBRASetLKSServer("third.example", nullptr));
    EXPECT_EQ(GetTargetServer().password, "A98DD75BD4EA27CA8DCDFD604F907E06161E6CFE");
    // Port 0 is refused here, whereas SetServerIp turns it into 80.
    EXPECT_FALSE(HBRASetLKSServer("bad.example:0", "x"));
    // Not written: the file still names the first controller.
    SetDataDirectory(dir_.Path().c_str());
    EXPECT_EQ(HBRAGetTargetDNSName(), "ctl.example");
    SetTargetServerVlsVersion(7);
    // The getter returns the version with the top bit set: 0x80000000 | 7.
    EXPECT_EQ(GetTargetServerVlsVersion(), 0x80000007u);
}

// A second fetch within 60 s comes from the cache without a request; after 60 s it is fetched
// again. Failures are not cached.
TEST_F(ServerTest, ConfigurationCache) {
    QVTest::TestServer server;
    ASSERT_TRUE(server.Start());
    server.SetRoute("/velora/VeloraServer/vls", Reply("vls.version=8.1\nvls.download.port=6001\n"));
    // The body is longer than a digest; only its first 40 characters may reach agentPassword, so
    // "EXTRA" must vanish.
    server.SetRoute("/velora/VeloraServer/rtapass", Reply("0123456789012345678901234567890123456789EXTRA\n"));
    server.SetRoute("/velora/VeloraServer/acmcaps", Reply("acmver=1A\n"));
    QVTest::ManualClock clock;
    // The manual clock has to be in place before the first fetch, because the entry's age is the
    // difference between two readings of the same clock.
    QVTest::ScopedClock scoped(clock);

    ServerRecord s = Named("127.0.0.1", server.Port());
    s.password = "mine";
    ASSERT_EQ(GetServerConfig(&s), 1);
    // One full fetch is three requests, one for each route above; the later counts of 3 and 6
    // build on this.
    EXPECT_EQ(server.RequestCount(), 3u);
    EXPECT_EQ(s.plain.downloadPort, 6001);
    EXPECT_EQ(s.agentPassword, "0123456789012345678901234567890123456789");
    // "1A" is read as hexadecimal, giving 26.
    EXPECT_EQ(s.capabilityVersion, 0x1Au);
    EXPECT_TRUE(s.flags & kServerConfigFetched);

    // This is a separate record with the same name and port, so it matches the cached entry
    // although it has never fetched anything itself.
    ServerRecord again = Named("127.0.0.1", server.Port());
    again.password = "own";
    clock.Advance(59000);
    ASSERT_EQ(GetServerConfig(&again), 1);
    EXPECT_EQ(server.RequestCount(), 3u);
    EXPECT_EQ(again.plain.downloadPort, 6001);
    // A cache hit fills in the configuration but must leave the caller's own password alone;
    // "mine" from the first record would be wrong here.
    EXPECT_EQ(again.password, "own");
    EXPECT_EQ(ServerCacheEntries(), 1);

    // The entry is now 59 + 2 = 61 s old. The hit at 59 s must not have renewed it, or its age
    // would be 2 s and no request would follow.
    clock.Advance(2000);
    ASSERT_EQ(GetServerConfig(&again), 1);
    EXPECT_EQ(server.RequestCount(), 6u);
    EXPECT_EQ(ServerCacheEntries(), 1);  // one entry per name and port

    // A failed password fetch is not cached: the next call asks again.
    ClearServerCache();
    server.SetRoute("/velora/VeloraServer/rtapass", Reply("no", 403));
    ServerRecord failing = Named("127.0.0.1", server.Port());
    EXPECT_EQ(GetServerConfig(&failing), 0);
    EXPECT_FALSE(failing.flags & kServerConfigFetched);
    EXPECT_EQ(ServerCacheEntries(), 0);
    // The count restarts so that the three requests below belong to the second failing call alone.
    server.ClearRequests();
    EXPECT_EQ(GetServerConfig(&failing), 0);
    EXPECT_EQ(server.RequestCount(), 3u);
    EXPECT_NE(AuditLogContent().find("Failed to get server config. Result Code: 403.\n"), std::string::npos);
}

TEST_F(ServerTest, SatelliteAndUserPassword) {
    QVTest::TestServer server;
    ASSERT_TRUE(server.Start());
    server.SetRoute("/velora/VeloraServer/vls", Reply("vls.download.port=7001\n"));
    server.SetRoute("/velora/VeloraServer/rtapass", Reply("digest\n"));
    // Fifty characters are sent so that the cut to 40 can be seen below.
    server.SetRoute("/velora/rta/actupass", Reply(std::string(50, 'p') + "\n"));
    SetUniqueId("abc");
    ServerRecord s = Named("127.0.0.1", server.Port());
    ASSERT_EQ(GetSatServerConfig(&s), 1);
    // The same kind of document lands in the satellite block here, not in the plain one.
    EXPECT_EQ(s.satellite.downloadPort, 7001);
    EXPECT_TRUE(s.flags & kServerSatelliteFetched);
    // The id is "TRV" followed by the last 20 hex digits of the SHA-1 of "abc", the unique id set
    // above.
    EXPECT_EQ(server.Requests()[0].target, "/velora/VeloraServer/vls?satelliteid=TRV25717850C26C9CD0D89D");
    std::string password;
    EXPECT_EQ(GetUserPassword(s, "a b&c", &password), 200);
    EXPECT_EQ(password, std::string(40, 'p'));
    // The blank and the "&" must be escaped; a bare "&" would end the user parameter after "a b".
    EXPECT_EQ(server.Requests().back().target, "/velora/rta/actupass?user=a%20b%26c");
}

TEST_F(ServerTest, TicketDelayRefusalAndStop) {
    QVTest::TestServer server;
    ASSERT_TRUE(server.Start());
    ServerRecord s = Named("127.0.0.1", server.Port());
    struct Case {
        const char* body;
        int status;
        int delay;
    } cases[] = {{"ok,2500", 200, 2500}, {"queue is at its Max", 200, -1}, {"no delay", 200, 0},
                 {",99999999999999", 200, 3600000}, {",500", 503, 0}};
    // The delay is the number after the comma, capped at 3600000 ms, one hour. A text containing
    // "Max" is a refusal, -1, and a text without a comma means no delay. The 503 row gives 0
    // although its body holds 500, so the body counts only with a good status.
    for (const Case& c : cases) {
        server.SetRoute("/velora/VeloraServer/ticket/ra", Reply(c.body, c.status));
        EXPECT_EQ(GetServerTicketDelay(s), c.delay) << c.body;
    }
    EXPECT_NE(AuditLogContent().find("Tests delayed by 2500ms\n"), std::string::npos);
    EXPECT_NE(AuditLogContent().find("Failed to get server ticket.\n"), std::string::npos);

    QVTest::SteppingClock clock;
    QVTest::ScopedClock scoped(clock);
    server.SetRoute("/velora/VeloraServer/ticket/ra", Reply(",2500"));
    int delay = 0;
    uint32_t start = 0;
    clock.sleeps = 0;
    EXPECT_EQ(WaitTestStart(s, &delay, &start, nullptr), 1);
    EXPECT_EQ(delay, 2500);
    EXPECT_EQ(clock.sleeps.load(), 25);  // 100 ms steps
    server.SetRoute("/velora/VeloraServer/ticket/ra", Reply("MAX"));
    // The refusal is recognised in upper case as well as in the "Max" of the table, and makes the
    // wait return 0.
    EXPECT_EQ(WaitTestStart(s, &delay, &start, nullptr), 0);
    server.SetRoute("/velora/VeloraServer/ticket/ra", Reply(",600000"));
    // The stop is already set before the call, so a wait that would take 6000 steps must end
    // without a single sleep.
    std::atomic<int> stop{1};
    clock.sleeps = 0;
    // A stopped wait still returns 1; only the refusal above gives 0, so a caller has to look at
    // the stop flag itself.
    EXPECT_EQ(WaitTestStart(s, &delay, &start, &stop), 1);
    EXPECT_EQ(clock.sleeps.load(), 0);
}

// A stop from another thread ends a long ticket wait on the real clock's 100 ms steps.
TEST_F(ServerTest, StopEndsTicketWait) {
    QVTest::TestServer server;
    ASSERT_TRUE(server.Start());
    server.SetRoute("/velora/VeloraServer/ticket/ra", Reply(",3600000"));
    ServerRecord s = Named("127.0.0.1", server.Port());
    std::atomic<int> stop{0};
    std::thread stopper([&] {
        // Waiting for the ticket request, and then 50 ms more, lets the stop arrive during the
        // wait rather than before it.
        ASSERT_TRUE(server.WaitForRequests(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.store(1);
    });
    int delay = 0;
    uint32_t start = 0;
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitTestStart(s, &delay, &start, &stop), 1);
    // The bound is generous for a busy machine yet far below the hour the ticket asks for, so only
    // the stop can explain passing it.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    // The thread uses the server and the flag by reference, so it must finish before they go out
    // of scope.
    stopper.join();
}
