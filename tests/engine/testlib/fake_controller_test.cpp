// test-label: threads
// The library's server, report and task-list clients against the fake test controller, and
// the fake's own rules (password digest, decoded reports, fault directives).
#include <gtest/gtest.h>

#include "library_fixture.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listener.h"

#include "support/temp_dir.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/agent_config.h"
#include "testlib/audit_log.h"
#include "testlib/controller_record.h"
#include "testlib/http_client.h"
#include "testlib/report_fields.h"
#include "testlib/satellite_relays.h"
#include "testlib/server_config.h"
#include "testlib/server_ticket.h"
#include "testlib/sha_digest.h"
#include "testlib/task_fetch.h"
#include "testlib/task_schedule.h"
#include "testlib/test_report.h"
#include "testserver/test_proxy.h"

using namespace Trevanta;

namespace {

int Keep(const char* bytes, int length, void* context, HttpSession*) {
    static_cast<std::string*>(context)->append(bytes, static_cast<size_t>(length));
    return length;
}

std::string Value(const QVTest::KeyList& keys, const std::string& key) {
    for (const auto& [k, v] : keys) {
        if (k == key) return v;
    }
    return "<absent>";
}

class FakeControllerTest : public TestlibTest::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        ASSERT_TRUE(fake_.Start());
        server_ = NewServerWithDNSName(fake_.HostAndPort().c_str());
    }
    QVTest::FakeTestController fake_;
    ServerRecord server_;
};

}  // namespace

TEST_F(FakeControllerTest, ConfigurationTicketAndFaults) {
    fake_.AddFault("/velora/VeloraServer/vls", 1, [] {
        QVTest::ScriptedResponse r;
        r.status = 503;
        return r;
    }());
    EXPECT_EQ(GetServerConfig(&server_), 0);  // the fault, not cached
    ASSERT_EQ(GetServerConfig(&server_), 1);
    EXPECT_TRUE(IsVersion8Server(server_));
    EXPECT_EQ(server_.agentPassword, std::string(40, '0'));
    EXPECT_EQ(fake_.Count("/velora/VeloraServer/vls"), 2u);
    fake_.SetTicket("busy,1500");
    EXPECT_EQ(GetServerTicketDelay(server_), 1500);
}

// A report reaches the fake whole: its Content-Length matches, its keys decode in order, and
// "vlsid=0&testid=77" leaves the report id at -1 with test id 77.
TEST_F(FakeControllerTest, ReportsDecoded) {
    fake_.SetReportIds(0, 77);
    TestHandle h = nullptr;
    ASSERT_EQ(NewTestReport(&h), 0);
    ReportQualityTestTarget(h, "a b&c");
    DataTime samples[] = {{5, 100}, {10, 200}};
    ReportDownloadSpeedResults(h, 1000000, 1200, 80, 3, 2, samples, 2);
    int id = 0;
    EXPECT_EQ(SendSpeedTestReport(h, fake_.HostAndPort().c_str(), "s1", &id), 200);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(GetTestId(), 77);
    ASSERT_EQ(fake_.Reports().size(), 1u);
    const QVTest::DecodedReport r = fake_.Reports()[0];
    EXPECT_TRUE(r.lengthMatches);
    EXPECT_EQ(r.plugin, "speed");
    EXPECT_EQ(r.keys[0].first, "plugin");
    EXPECT_EQ(Value(r.keys, "testto"), "a b&c");
    EXPECT_EQ(Value(r.keys, "sid"), "s1");
    EXPECT_EQ(Value(r.keys, "speed.dspeed"), "1000000");
    EXPECT_EQ(Value(r.keys, "speed.latlonposition"), "-");
    EXPECT_EQ(Value(r.keys, "detail.dms"), "5,10,");
    ReleaseTestReport(h);

    EXPECT_EQ(PostErrorEvent(server_, 7, 2), 200);
    ASSERT_EQ(fake_.Reports().size(), 2u);
    EXPECT_TRUE(fake_.Reports()[1].lengthMatches);
    EXPECT_EQ(Value(fake_.Reports()[1].keys, "error.desc"), "Capacity: Testing server bandwidth limit setting has been reached");
    EXPECT_EQ(Value(fake_.Reports()[1].keys, "error.code"), std::to_string(7 * 65536 + 2));
}

// The instance id needs the agent password's digest; the task list decodes into slots.
TEST_F(FakeControllerTest, InstanceIdAndTasks) {
    fake_.SetAgentPassword("agent-secret");
    std::string body;
    const std::string path = "/velora/rta/getinstanceid?pass=0123&agentname=a&instancename=b";
    EXPECT_EQ(HttpGet(fake_.HostAndPort().c_str(), path.c_str(), Keep, &body), 403);
    char digest[41];
    ComputeSha(digest, "agent-secret");
    body.clear();
    EXPECT_EQ(HttpGet(fake_.HostAndPort().c_str(),
                      ("/velora/rta/getinstanceid?pass=" + std::string(digest) + "&agentname=a%20b").c_str(), Keep, &body),
              200);
    EXPECT_EQ(body, "1001");
    EXPECT_EQ(Value(fake_.Requests().back().query, "agentname"), "a b");

    ServerRecord c;
    SetServerDNSName(&c, "127.0.0.1");
    c.versionMajor = 8;
    UpdateTargetServer(c);
    DeleteAllTests();
    fake_.SetTasks("agent,1,y,x|10|7A|2|-|cA==|60000|2|-|n|-|5|speed|y|testtime=5000,4,120");
    body.clear();
    ASSERT_EQ(HttpGet(fake_.HostAndPort().c_str(), "/velora/rta/tasks?instanceid=1001&computerid=TRV1", Keep, &body), 200);
    ASSERT_EQ(HBRADecodeTestSchedule(body.data(), static_cast<int>(body.size())), 1);
    ASSERT_NE(GetTaskSlot(0), nullptr);
    EXPECT_EQ(GetTaskSlot(0)->taskId, "7A");
    EXPECT_EQ(GetTaskSlot(0)->speed.testTime, 5000);
    EXPECT_EQ(CopyTaskTable().pollingMs, 120000u);
    DeleteAllTests();
}

// The control commands of the program: scripts change, counts are answered.
TEST_F(FakeControllerTest, ControlCommands) {
    EXPECT_EQ(fake_.Control("vls vls.version=7.3e\\nvls.download.port=9"), "ok");
    EXPECT_EQ(fake_.Control("reportids 5 6"), "ok");
    EXPECT_EQ(fake_.Control("reportids x"), "error: reportids <vlsid> <testid>");
    EXPECT_EQ(fake_.Control("bogus"), "error: unknown command bogus");
    ASSERT_EQ(GetServerConfig(&server_), 1);
    EXPECT_EQ(server_.versionMinor, 3);
    EXPECT_EQ(server_.versionSuffix, 'e');
    EXPECT_EQ(server_.plain.downloadPort, 9);
    EXPECT_EQ(fake_.Control("requests"), "3");
    EXPECT_EQ(fake_.Control("reports"), "0");
}

// A stand-alone agent's fetch: the instance id with the password digest and encoded names, the
// finished task reported, the list decoded; a refused or odd instance id fetches nothing.
TEST_F(FakeControllerTest, TaskFetch) {
    HBRASetLKSServer(fake_.HostAndPort().c_str(), "agent-secret");
    AgentConfigRecord r = HBRAGetConfig();
    HBRASetUniqueNameInConfig(&r, "unit 7");
    ASSERT_TRUE(HBRAUpdateCfg(r));
    SetUniqueId("abc");
    DeleteAllTests();
    SetTaskInstanceId("");
    fake_.SetVls("vls.version=8.1\n");

    // A wrong password: 403, nothing asked for.
    fake_.SetAgentPassword("other");
    EXPECT_EQ(HBRAGetTestTasks("field team"), 0);
    EXPECT_NE(AuditLogContent().find("Failed to get instance id (forbidden) - check server password"), std::string::npos);
    EXPECT_EQ(fake_.Count("/velora/rta/tasks"), 0u);

    // A long reply is no instance id.
    fake_.SetAgentPassword("agent-secret");
    fake_.SetInstanceId(std::string(300, 'x'));
    EXPECT_EQ(HBRAGetTestTasks("field team"), 0);
    EXPECT_EQ(fake_.Count("/velora/rta/tasks"), 0u);

    fake_.SetInstanceId("I-42");
    fake_.SetTasks("agent,1,y,x|10|7A|2|-|cA==|60000|0|-|n|-|5|speed|y|,4,120");
    ASSERT_EQ(HBRAGetTestTasks("field team"), 1);
    {
        std::vector<QVTest::ControllerRequest> requests = fake_.Requests();
        QVTest::ControllerRequest idRequest;
        for (const auto& q : requests) {
            if (q.path == "/velora/rta/getinstanceid") idRequest = q;
        }
        char digest[41];
        ComputeSha(digest, "agent-secret");
        EXPECT_EQ(Value(idRequest.query, "pass"), digest);
        EXPECT_EQ(Value(idRequest.query, "agentname"), "field team");
        EXPECT_EQ(Value(idRequest.query, "instancename"), "unit_7");
        EXPECT_EQ(Value(requests.back().query, "instanceid"), "I-42");
        EXPECT_EQ(Value(requests.back().query, "computerid"), "TRV25717850C26C9CD0D89D");
    }
    ASSERT_NE(GetTaskSlot(0), nullptr);
    EXPECT_EQ(GetTaskSlot(0)->runsLeft, 0);

    // The finished finite task is reported and deleted; the instance id is not asked again.
    fake_.SetTasks("agent,1,y,,4,120");
    ASSERT_EQ(HBRAGetTestTasks("field team"), 1);
    EXPECT_EQ(fake_.Count("/velora/rta/testcompleted"), 1u);
    EXPECT_EQ(Value(fake_.Requests()[fake_.Requests().size() - 2].query, "testid"), "7A");
    EXPECT_EQ(fake_.Count("/velora/rta/getinstanceid"), 3u);
    EXPECT_EQ(GetTaskSlot(0), nullptr);
}

// A controller announcing more bytes than it sends gives no configuration (and nothing is
// cached); one announcing fewer has its document cut where it said.
TEST_F(FakeControllerTest, LyingContentLength) {
    std::string longer = fake_.StartLyingServer("vls.version=8.0\nvls.clientip=127.0.0.1\n", 4000);
    ASSERT_FALSE(longer.empty());
    ServerRecord lying = NewServerWithDNSName(longer.c_str());
    EXPECT_EQ(GetServerConfig(&lying), 0);
    EXPECT_EQ(GetServerConfig(&lying), 0);
    EXPECT_EQ(fake_.LyingServer().Requests().size(), 2u);  // the failure was not cached
    ClearServerCache();
    fake_.StartLyingServer("vls.version=8.0\nvls.clientip=127.0.0.1\n", 16);
    ServerRecord cut = NewServerWithDNSName(longer.c_str());
    ASSERT_EQ(GetServerConfig(&cut), 1);
    EXPECT_TRUE(IsVersion8Server(cut));
    EXPECT_EQ(cut.clientAddress, 0u);  // the line after the announced length never arrived
}

// A satellite relays reports to its controller, each holding a connection of it while the body
// trickles in (up to ten minutes); the controller serves more connections at once than the
// satellite may relay, so the satellite's own requests (its authorisation every minute) are still
// answered with every relay place taken. Here every place's report sends a byte every 200 ms, and
// a request that comes after them is answered (a controller with fewer workers than the places
// never answers it while they hold on; the bound is for a loaded machine starting 257 threads).
TEST_F(FakeControllerTest, AnswersBesideEveryReportASatelliteMayRelay) {
    fake_.SetCorvaneConfig("status=authgranted\n");
    std::vector<int> relays;
    for (int i = 0; i < kMaxSatelliteRelays; ++i) {
        int const fd = TestlibTest::ConnectToLoopback(fake_.Port());
        ASSERT_GE(fd, 0) << i;
        relays.push_back(fd);
        std::string const head = "POST /velora/VeloraServer/report HTTP/1.1\r\nHost: x\r\nContent-Length: 16777216\r\n\r\nx";
        ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    }
    std::atomic<bool> done{false};
    std::thread trickle([&relays, &done] {
        while (!done.load()) {
            for (int fd : relays) send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    int const own = TestlibTest::ConnectToLoopback(fake_.Port());
    ASSERT_GE(own, 0);
    std::string const request = "GET /velora/rta/corvaneconfig HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(send(own, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string reply;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[4096];
    while (reply.find("authgranted") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{own, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        ssize_t const n = recv(own, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    close(own);
    done = true;
    trickle.join();
    for (int fd : relays) close(fd);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << "no answer beside " << kMaxSatelliteRelays << " relays: " << reply;
    EXPECT_NE(reply.find("authgranted"), std::string::npos) << reply;
}
