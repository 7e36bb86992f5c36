// test-label: threads
// The application test schedule against a scripted loopback server on a scaled clock: the spec
// decoder, a whole fetch and the spec id in report headers, a failed fetch, bad and foreign
// handles, a release during the fetch, and a release that leaves another schedule's spec id.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "library_fixture.h"
#include "support/test_clocks.h"
#include "testlib/app_test_schedule.h"
#include "testlib/library_threads.h"
#include "testlib/report_fields.h"
#include "testlib/test_agent.h"
#include "testserver/test_server.h"

using namespace Trevanta;

namespace {

QVTest::ScriptedResponse Text(std::string body, int status = 200) {
    QVTest::ScriptedResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

class AppTestScheduleTest : public TestlibTest::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        ASSERT_TRUE(server.Start());
        host = "127.0.0.1:" + std::to_string(server.Port());
    }
    void TearDown() override {
        server.Stop();
        EXPECT_TRUE(WaitForLibraryThreads(100000));
    }
    // Waits (real time) until the schedule's fetch has ended; its last status.
    int Settled(TestHandle h) {
        int status = 0;
        for (int i = 0; i < 5000; ++i) {
            if (AppTestScheduleGetStatus(h, &status) != 0 || status == kAppScheduleReady ||
                status == kAppScheduleFailed) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return status;
    }
    void Serve(int specId, std::string const& spec) {
        server.SetRoute("/velora/speedapp.app", Text("name=speed\ntestspecid=\"" + std::to_string(specId) + "\n"));
        server.SetRoute("/velora/VeloraServer/vls", Text("vls.id=1\r\nvls.testspec=" + spec + "\r\n"));
    }

    QVTest::ScaledClock clock{50};
    QVTest::ScopedClock scoped{clock};
    QVTest::TestServer server;
    std::string host;
};

}  // namespace

TEST(AppTestScheduleDecode, SpecValues) {
    std::vector<AppTest> tests = DecodeAppTest("lead|speed=time=10,dir=down|ping=count=5");
    ASSERT_EQ(tests.size(), 2u);
    EXPECT_EQ(tests[0], (AppTest{{"testtype", "speed"}, {"time", "10"}, {"dir", "down"}}));
    EXPECT_EQ(tests[1], (AppTest{{"testtype", "ping"}, {"count", "5"}}));
    EXPECT_TRUE(DecodeAppTest("no bar at all").empty());
    // A key without a value is empty; "testtype" cannot be overwritten; empty pairs are skipped.
    tests = DecodeAppTest("|dns=server,,testtype=x,a=b=c");
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_EQ(tests[0], (AppTest{{"testtype", "dns"}, {"server", ""}, {"a", "b=c"}}));
    // Bounded: at most kMaxAppTests tests.
    std::string many = "x";
    for (int i = 0; i < 200; ++i) many += "|ping=count=1";
    EXPECT_EQ(DecodeAppTest(many).size(), static_cast<size_t>(kMaxAppTests));

    int id = -1;
    EXPECT_TRUE(FindAppScheduleSpecId("a=b\r\ntestspecid=\"77\"\r\n", &id));
    EXPECT_EQ(id, 77);
    EXPECT_FALSE(FindAppScheduleSpecId("xtestspecid=5\n", &id));
    std::string value;
    EXPECT_TRUE(FindAppTestSpec("vls.a=1\nvls.testspec=|ping=count=2", &value));
    EXPECT_EQ(value, "|ping=count=2");
    EXPECT_FALSE(FindAppTestSpec("", &value));
}

TEST_F(AppTestScheduleTest, FetchGivesTestsAndTheSpecIdOfReports) {
    Serve(42, "lead|speed=time=10,dir=down|ping=count=5");
    TestHandle h = nullptr;
    ASSERT_EQ(AppTestGetSchedule(&h, host.c_str(), "speedapp"), 0);
    ASSERT_EQ(Settled(h), kAppScheduleReady);
    int count = 0;
    EXPECT_EQ(AppTestScheduleGetTestCount(h, &count), 0);
    EXPECT_EQ(count, 2);
    std::string value;
    EXPECT_EQ(AppTestScheduleGetValueForKey(h, 0, "dir", &value, "-"), 0);
    EXPECT_EQ(value, "down");
    EXPECT_EQ(AppTestScheduleGetValueForKey(h, 1, "testtype", &value, "-"), 0);
    EXPECT_EQ(value, "ping");
    EXPECT_EQ(AppTestScheduleGetValueForKey(h, 1, "dir", &value, "-"), 0);
    EXPECT_EQ(value, "-");
    EXPECT_EQ(AppTestScheduleGetValueForKey(h, 2, "dir", &value, "-"), -15);
    EXPECT_EQ(AppTestScheduleGetValueForKey(h, -1, "dir", &value, "-"), -15);
    EXPECT_EQ(GetAppTestSpecId(), 42);
    EXPECT_NE(FormatReportHeader("act", "x", 5, 0, "").find("&testspecid=42&"), std::string::npos);

    auto const requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/velora/VeloraServer/vls?testid=42");

    EXPECT_EQ(AppTestReleaseSchedule(h), 0);
    EXPECT_EQ(GetAppTestSpecId(), 0);
    EXPECT_NE(FormatReportHeader("act", "x", 5, 0, "").find("&testspecid=5&"), std::string::npos);
}

// The application name is URL-encoded into the path; a failed first request leaves status 8,
// no tests and no spec id.
TEST_F(AppTestScheduleTest, FailedFetch) {
    TestHandle h = nullptr;
    ASSERT_EQ(AppTestGetSchedule(&h, host.c_str(), "my app/../x"), 0);
    EXPECT_EQ(Settled(h), kAppScheduleFailed);
    int count = -1;
    EXPECT_EQ(AppTestScheduleGetTestCount(h, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(GetAppTestSpecId(), 0);
    auto const requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/velora/my%20app%2F..%2Fx.app");
    EXPECT_EQ(AppTestReleaseSchedule(h), 0);

    // A spec reply without the spec line fails too.
    server.SetRoute("/velora/speedapp.app", Text("testspecid=9\n"));
    server.SetRoute("/velora/VeloraServer/vls", Text("vls.other=1\n"));
    ASSERT_EQ(AppTestGetSchedule(&h, host.c_str(), "speedapp"), 0);
    EXPECT_EQ(Settled(h), kAppScheduleFailed);
    EXPECT_EQ(GetAppTestSpecId(), 0);
    EXPECT_EQ(AppTestReleaseSchedule(h), 0);
}

TEST_F(AppTestScheduleTest, BadAndForeignHandles) {
    int status = 0, count = 0;
    std::string value;
    int local = 0;
    for (TestHandle bad : {static_cast<TestHandle>(nullptr), static_cast<TestHandle>(&local)}) {
        EXPECT_EQ(AppTestScheduleGetStatus(bad, &status), -3);
        EXPECT_EQ(AppTestScheduleGetTestCount(bad, &count), -3);
        EXPECT_EQ(AppTestScheduleGetValueForKey(bad, 0, "k", &value, ""), -3);
        EXPECT_EQ(AppTestReleaseSchedule(bad), -3);
    }
    TestHandle h = nullptr;
    EXPECT_EQ(AppTestGetSchedule(&h, nullptr, "speedapp"), -15);
    EXPECT_EQ(AppTestGetSchedule(nullptr, host.c_str(), "speedapp"), -15);
    Serve(42, "lead|speed=time=10");
    ASSERT_EQ(AppTestGetSchedule(&h, host.c_str(), "speedapp"), 0);
    Settled(h);
    ASSERT_EQ(AppTestReleaseSchedule(h), 0);
    // Released: every call refuses it, a second release included.
    EXPECT_EQ(AppTestScheduleGetStatus(h, &status), -3);
    EXPECT_EQ(AppTestScheduleGetValueForKey(h, 0, "time", &value, ""), -3);
    EXPECT_EQ(AppTestReleaseSchedule(h), -3);
}

// A release while the spec request is held stops the fetch: nothing is published, not even
// once the reply comes.
TEST_F(AppTestScheduleTest, ReleaseDuringTheFetch) {
    Serve(42, "lead|speed=time=10");
    QVTest::ScriptedResponse held = Text("vls.testspec=lead|speed=time=10\n");
    held.stallBeforeReply = true;
    server.SetRoute("/velora/VeloraServer/vls", held);
    TestHandle h = nullptr;
    ASSERT_EQ(AppTestGetSchedule(&h, host.c_str(), "speedapp"), 0);
    ASSERT_TRUE(server.WaitForStalls(1));
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // after the schedule's release began
        server.Release();
    });
    EXPECT_EQ(AppTestReleaseSchedule(h), 0);
    release.join();
    // The release returns once the fetch has ended; the thread leaves the registry a moment
    // later, on its way out.
    EXPECT_TRUE(WaitForLibraryThreads(5000)) << LiveLibraryThreads() << " library threads left";
    EXPECT_EQ(GetAppTestSpecId(), 0);
}

// Releasing an older schedule leaves the spec id of the newer one.
TEST_F(AppTestScheduleTest, ReleaseKeepsAnotherSchedulesSpecId) {
    Serve(42, "lead|speed=time=10");
    TestHandle first = nullptr, second = nullptr;
    ASSERT_EQ(AppTestGetSchedule(&first, host.c_str(), "speedapp"), 0);
    ASSERT_EQ(Settled(first), kAppScheduleReady);
    Serve(43, "lead|ping=count=1");
    ASSERT_EQ(AppTestGetSchedule(&second, host.c_str(), "speedapp"), 0);
    ASSERT_EQ(Settled(second), kAppScheduleReady);
    EXPECT_EQ(GetAppTestSpecId(), 43);
    EXPECT_EQ(AppTestReleaseSchedule(first), 0);
    EXPECT_EQ(GetAppTestSpecId(), 43);
    EXPECT_EQ(AppTestReleaseSchedule(second), 0);
    EXPECT_EQ(GetAppTestSpecId(), 0);
}
