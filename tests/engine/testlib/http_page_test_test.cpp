// test-label: threads
// test-serial: HttpPageTest.PhasesFollowTheLink
// The page test against the test-server kit in the peer namespace, across a delay line of
// 20 ms each way; reports read back from the fake controller on the agent namespace's
// loopback. Fetch times are real (the library clock is not sped up here), so schedules are
// short: a few fetches a few hundred ms apart.
//
// PhasesFollowTheLink holds the phases against the line's own delays and rate, which only a
// client on time at each reply can measure: its stamps are taken as its reads return, so a
// client kept off the CPU when the first byte comes stamps it late (a longer find) and finds
// the body waiting (a shorter read, a rate above the link's). It runs alone (test-serial).
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "delay_line_fixture.h"
#include "scripted_reply.h"
#include "testlib/http_page_api.h"
#include "testlib/http_page_test.h"
#include "testserver/test_server.h"

namespace {

using namespace Trevanta;

using TestlibTest::kLineServerAddress;
constexpr const char* kServerAddress = kLineServerAddress;

class HttpPageTest : public TestlibTest::DelayLineFixture {
protected:
    void SetUp() override {
        SetUpLine(20);
        if (IsSkipped() || HasFatalFailure()) return;
        bool started = false;
        ASSERT_TRUE(lab_.InNamespace(peer_, [&] { started = server_.Start(kServerAddress); })) << lab_.Error();
        ASSERT_TRUE(started);
        task_.groups[0] = 1u << kTypeHttpPage;
        task_.testSpecId = 55;
        task_.web.host = std::string(kServerAddress) + ":" + std::to_string(server_.Port());
        task_.web.url = "/page";
        task_.web.count = 3;
        task_.web.interval = 400;
        task_.web.timeout = 5000;
    }

    void TearDown() override {
        server_.Stop();
        DelayLineFixture::TearDown();
    }

    int Run(const std::atomic<bool>* stop = nullptr, HttpPageRecord* out = nullptr) {
        int result = -99;
        lab_.InNamespace(agent_, [&] { result = DoHTTPTestSendResults(&task_, stop, out); });
        return result;
    }

    std::vector<QVTest::DecodedReport> Reports() { return DelayLineFixture::Reports("web"); }

    QVTest::TestServer server_;
};

// A page served after 100 ms over a 20 ms line limited to 4 Mbit/s: connect takes a round trip,
// the first byte a round trip plus the delay, and the 100 kB body about its size over the rate.
TEST_F(HttpPageTest, PhasesFollowTheLink) {
    auto page = TestlibTest::Reply(std::string(100000, 'p'));
    page.delayMs = 100;
    server_.SetRoute("/page", page);
    ASSERT_TRUE(lab_.SetRate(peer_, "dl0", 4000)) << lab_.Error();
    HttpPageRecord record;
    EXPECT_GE(Run(nullptr, &record), 200);
    ASSERT_EQ(record.fetches.size(), 3u);
    // A busy machine (builds and tests in parallel) adds scheduling time to some fetches, so
    // the link's own figures are held by the fastest of the three, and its rate by the fetch
    // whose read took longest (a late first read shortens the read and raises the rate; a late
    // last read does the opposite) and the one whose read was shortest.
    uint32_t fastestConnect = 1000, fastestFind = 1000, slowestRead = 0, fastestRead = 1000;
    uint32_t rateOfSlowestRead = 0, rateOfFastestRead = 0;
    for (const HttpFetchResult& f : record.fetches) {
        SCOPED_TRACE(testing::Message() << "connect " << f.connectMs << " find " << f.findMs << " read " << f.readMs);
        fastestConnect = std::min(fastestConnect, f.connectMs);
        fastestFind = std::min(fastestFind, f.findMs);
        if (f.readMs >= slowestRead) {
            slowestRead = f.readMs;
            rateOfSlowestRead = f.rateX10;
        }
        if (f.readMs <= fastestRead) {
            fastestRead = f.readMs;
            rateOfFastestRead = f.rateX10;
        }
        EXPECT_EQ(f.failure, 0u);
        EXPECT_EQ(f.bytes, 100000u);
        EXPECT_EQ(f.totalMs, f.connectMs + f.findMs + f.readMs);
        EXPECT_GE(f.connectMs, 39u);
        EXPECT_GE(f.findMs, 139u);
        // 800 kbit at 4 Mbit/s: 200 ms, less the part that came with the first byte. The link holds
        // when the body ends; a client late to read its first byte finds more of the body waiting,
        // so only the sum of the phases is held for every fetch.
        EXPECT_GE(f.findMs + f.readMs, 139u + 140u);
        EXPECT_LT(f.readMs, 600u);
        EXPECT_EQ(f.rateX10, static_cast<uint32_t>((uint64_t{f.bytes} * 80 + f.readMs / 2) / f.readMs));
    }
    EXPECT_LT(fastestConnect, 70u);
    EXPECT_LT(fastestFind, 200u);
    EXPECT_GE(slowestRead, 140u);
    // The link's 4 Mbit/s, above it by the part of the body that comes with the first byte.
    EXPECT_LT(rateOfSlowestRead, 60000u);
    EXPECT_GT(rateOfFastestRead, 25000u);
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    auto& r = reports[0];
    EXPECT_TRUE(r.lengthMatches);
    EXPECT_EQ(Key(r, "testto"), kServerAddress);
    EXPECT_EQ(Key(r, "testspecid"), "55");
    EXPECT_EQ(Key(r, "web.failure"), "0");
    EXPECT_EQ(Key(r, "web.url"), "/page");
    EXPECT_EQ(Key(r, "web.pagesize"), "100");
    EXPECT_EQ(Key(r, "web.latency"), std::to_string(record.summary.totalMs));
    // The summary's rate is the mean of the fetches' rates, in tenths as "kbit/s.tenth".
    uint64_t rateSum = 0;
    for (const HttpFetchResult& f : record.fetches) rateSum += f.rateX10;
    EXPECT_EQ(record.summary.rateX10, rateSum / 3);
    EXPECT_EQ(Key(r, "web.kbsec"),
              std::to_string(record.summary.rateX10 / 10) + "." + std::to_string(record.summary.rateX10 % 10));
    EXPECT_EQ(Key(r, "detail.failure"), "0,0,0,");
    EXPECT_EQ(Key(r, "detail.pagesize"), "100,100,100,");
    EXPECT_EQ(Split(Key(r, "detail.kbsec")).size(), 3u);
    EXPECT_EQ(Split(Key(r, "detail.find")).size(), 3u);
    EXPECT_NE(Key(r, "detail.console").find("HTTPTest: Seq 3 started at"), std::string::npos);
}

// Fetches that fail: a 404 counts 100 with zero times and stays out of the averages; a page
// that completes only after the time-out (three slow redirect hops) counts 100 with its times
// kept; redirects are followed and counted. The time-out holds for each hop: a slow hop that
// passed it would end the fetch with no reply and no times, so each slow hop stays far under it
// (500 ms of delay and four trips of the line against 1500 ms: room for a busy machine) while
// the three delays alone already reach it.
TEST_F(HttpPageTest, FailedAndRedirectedFetches) {
    std::atomic<int> served{0};
    server_.SetHandler([&](const QVTest::RecordedRequest& req, QVTest::ScriptedResponse& reply) {
        if (req.path != "/page") return false;
        bool second = served++ == 1;
        reply = TestlibTest::Reply(second ? "gone" : std::string(2000, 'x'), second ? 404 : 200);
        return true;
    });
    auto hop = [](const char* to, int delay) {
        auto r = TestlibTest::Reply("moved", 302);
        r.headers = {{"Location", to}};
        r.delayMs = delay;
        return r;
    };
    server_.SetRoute("/hop1", hop("/hop2", 0));
    server_.SetRoute("/hop2", hop("/final", 0));
    server_.SetRoute("/slow1", hop("/slow2", 500));
    server_.SetRoute("/slow2", hop("/slow3", 500));
    server_.SetRoute("/slow3", hop("/final", 500));
    server_.SetRoute("/final", TestlibTest::Reply("arrived"));

    HttpPageRecord mixed;
    EXPECT_GE(Run(nullptr, &mixed), 200);
    ASSERT_EQ(mixed.fetches.size(), 3u);
    const HttpFetchResult& missing = mixed.fetches[1];
    EXPECT_EQ(missing.failure, 100u);
    EXPECT_EQ(missing.totalMs + missing.connectMs + missing.findMs + missing.readMs + missing.bytes, 0u);
    EXPECT_EQ(mixed.summary.totalMs, (mixed.fetches[0].totalMs + mixed.fetches[2].totalMs) / 2);  // fraction dropped
    EXPECT_EQ(mixed.summary.bytes, 2000u);

    task_.web.url = "/hop1";
    task_.web.count = 1;
    HttpPageRecord redirected;
    EXPECT_GE(Run(nullptr, &redirected), 200);
    ASSERT_EQ(redirected.fetches.size(), 1u);
    EXPECT_EQ(redirected.fetches[0].redirects, 2u);
    EXPECT_EQ(redirected.fetches[0].failure, 0u);
    EXPECT_EQ(redirected.fetches[0].bytes, 7u);

    task_.web.url = "/slow1";
    task_.web.timeout = 1500;
    HttpPageRecord late;
    EXPECT_GE(Run(nullptr, &late), 200);
    ASSERT_EQ(late.fetches.size(), 1u);
    EXPECT_EQ(late.fetches[0].failure, 100u);
    EXPECT_GE(late.fetches[0].totalMs, 1500u);
    EXPECT_EQ(late.fetches[0].redirects, 3u);
    EXPECT_EQ(late.fetches[0].bytes, 7u);

    auto reports = Reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(Key(reports[0], "web.failure"), "33");
    EXPECT_EQ(Key(reports[0], "detail.failure"), "0,100,0,");
    EXPECT_EQ(Split(Key(reports[0], "detail.latency"))[1], "0");
    EXPECT_EQ(Key(reports[0], "detail.pagesize"), "2,0,2,");
    EXPECT_EQ(Key(reports[2], "web.failure"), "100");
    EXPECT_EQ(Key(reports[2], "web.latency"), "0");  // no good fetch: nothing averaged
    EXPECT_NE(Key(reports[2], "detail.latency"), "0,");
    EXPECT_EQ(Key(reports[0], "web.url"), "/page");
}

// Every fetch failing (nothing listens on the port) reports failure 100 and zero averages; a
// path given with two slashes, and free text with "&" and "=", come back as one "/" and the
// text itself, adding no keys.
TEST_F(HttpPageTest, AllFailedAndPathsReportedAsText) {
    task_.web.host = std::string(kServerAddress) + ":1";
    task_.web.count = 2;
    task_.web.interval = 100;
    for (const char* url : {"//x", "/a&web.failure=0"}) {
        task_.web.url = url;
        HttpPageRecord record;
        EXPECT_GE(Run(nullptr, &record), 200) << url;
        EXPECT_EQ(record.summary.failure, 100u);
    }
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(Key(reports[0], "web.url"), "/x");
    EXPECT_EQ(Key(reports[0], "detail.url"), "/x");
    EXPECT_EQ(Key(reports[1], "web.url"), "/a&web.failure=0");
    for (auto& r : reports) {
        EXPECT_EQ(Key(r, "web.failure"), "100");
        EXPECT_EQ(Key(r, "web.latency"), "0");
        EXPECT_EQ(Key(r, "web.kbsec"), "0.0");
        EXPECT_EQ(Key(r, "detail.failure"), "100,100,");
    }
}

// A stop during the run ends it with status 9 and posts nothing; a test switched off, or asked
// to stop before it starts, does nothing.
TEST_F(HttpPageTest, StopPostsNothing) {
    server_.SetRoute("/page", TestlibTest::Reply("page"));
    task_.web.count = 50;
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        stop = true;
    });
    HttpPageRecord record;
    EXPECT_EQ(Run(&stop, &record), 0);
    stopper.join();
    EXPECT_EQ(record.status, kStatusTerminated);
    EXPECT_LT(record.fetches.size(), 50u);
    EXPECT_EQ(Run(&stop), 0);
    stop = false;
    task_.groups[0] = 1u << kTypeDns;
    EXPECT_EQ(Run(&stop), 0);
    EXPECT_TRUE(controller_.Reports().empty());
}

// The per-test API on its own thread: progress from -1 to 100, the fetches by getter (-7 past
// them), the rate in tenths of kB/s, and the report with the session id given.
TEST_F(HttpPageTest, ApiRunsOnItsThread) {
    server_.SetRoute("/page", TestlibTest::Reply(std::string(20000, 'q')));
    TestHandle handle = nullptr;
    std::string host = std::string(kServerAddress) + ":" + std::to_string(server_.Port());
    EXPECT_EQ(HttpTestInit(&handle, "sid-9", "", "/page", nullptr, nullptr, nullptr, 1, 300, 5000, -1), kBadParameter);
    ASSERT_EQ(HttpTestInit(&handle, "sid-9", host.c_str(), "/page", controller_.HostAndPort().c_str(), "a", "b", 1,
                           30000, 5000, -1),
              0);
    int percent = 0, count = 0;
    EXPECT_EQ(HttpTestGetProgress(handle, &percent), 0);
    EXPECT_EQ(percent, -1);
    EXPECT_EQ(HttpTestGetState(handle), -1);
    EXPECT_EQ(HttpTestGetNumTests(handle, &count), 0);
    EXPECT_EQ(count, 2);  // one minute at 30 s intervals
    std::thread runner([&] { lab_.InNamespace(agent_, [&] { EXPECT_EQ(HttpTestStart(handle, false), 0); }); });
    runner.join();
    EXPECT_EQ(HttpTestStart(handle, false), kTestBusy);
    // Once the first request is in, its fetch is recorded whatever the stop.
    ASSERT_TRUE(server_.WaitForRequests(1));
    EXPECT_EQ(HttpTestStop(handle), 0);  // the second fetch would be 30 s away
    int status = 0;
    EXPECT_EQ(HttpTestGetStatus(handle, &status), 0);
    EXPECT_EQ(status, kStatusTerminated);
    EXPECT_EQ(HttpTestGetState(handle), kNoData);
    int total = -1, connect = -1, find = -1, read = -1, failure = -1, bytes = -1, rate = -1;
    EXPECT_EQ(HttpTestGetLatency(handle, 0, &total, &connect, &find, &read), 0);
    EXPECT_EQ(total, connect + find + read);
    EXPECT_GE(connect, 39);
    EXPECT_EQ(HttpTestGetFailure(handle, 0, &failure), 0);
    EXPECT_EQ(failure, 0);
    EXPECT_EQ(HttpTestGetReadRateX10(handle, 0, &bytes, &rate), 0);
    EXPECT_EQ(bytes, 20000);
    EXPECT_EQ(HttpTestGetLatency(handle, 1, &total, &connect, &find, &read), kNoData);
    EXPECT_EQ(HttpTestGetFailure(handle, -1, &failure), kNoData);
    EXPECT_TRUE(controller_.Reports().empty());

    // A whole run with one fetch: results, a report with the given session id.
    ASSERT_EQ(HttpTestDelete(handle), 0);
    EXPECT_EQ(HttpTestGetStatus(handle, &status), kInvalidHandle);
    ASSERT_EQ(HttpTestInit(&handle, "sid-9", host.c_str(), "/page", controller_.HostAndPort().c_str(), nullptr,
                           nullptr, 1, 0, 5000, -1),
              0);
    std::thread whole([&] { lab_.InNamespace(agent_, [&] { EXPECT_EQ(HttpTestStart(handle, true), 0); }); });
    whole.join();
    EXPECT_EQ(HttpTestGetState(handle), 0);
    EXPECT_EQ(HttpTestGetProgress(handle, &percent), 0);
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(HttpTestGetSummaryReadRateX10(handle, &bytes, &rate), 0);
    EXPECT_EQ(bytes, 20000);
    int readX10 = 0;
    EXPECT_EQ(HttpTestGetReadRateX10(handle, 0, nullptr, &readX10), 0);
    EXPECT_EQ(rate, readX10);
    EXPECT_EQ(HttpTestGetSummaryFailure(handle, &failure), 0);
    EXPECT_EQ(failure, 0);
    EXPECT_EQ(HttpTestSetLocation(handle, 1, 2, 3, 4, 5), 0);
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Key(reports[0], "sid"), "sid-9");
    EXPECT_EQ(HttpTestDelete(handle), 0);
}

}  // namespace
