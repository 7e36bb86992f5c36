// The retrying HTTP request: which failures are retried, the attempt and time limits, the
// pauses and the doubled time-out, against loopback servers and a refusing port.
// test-label: threads

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/foundation/http_test_helpers.h"
#include "engine/foundation/recording_clock.h"
#include "foundation/http_request_wrapper.h"
#include "foundation/uas_util.h"
#include "support/test_clocks.h"
#include "testserver/test_proxy.h"
#include "testserver/test_server.h"

namespace {

using QV::HttpRequestWrapper;
using QV::HttpResponse;

constexpr char kAttemptTrace[] = "HttpRequestWrapper::MakeHTTPRequest( ";

class HttpRequestWrapperTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QVTest::ClearProxyEnvironment(); }
    void SetUp() override { ASSERT_TRUE(server.Start()); }

    // Pauses are recorded, not waited; the clock's time moves by what was slept.
    QVTest::RecordingClock clock;
    QVTest::ScopedClock useClock{clock};
    QVTest::TestServer server;
    HttpRequestWrapper wrapper;
    HttpResponse response;
};

// Unreachable: every attempt made, a one-second pause between attempts, the time-out doubled
// after each failure; limited by attempts or by elapsed seconds, whichever comes first.
TEST_F(HttpRequestWrapperTest, RetriesConnectFailuresWithinLimits) {
    struct Case {
        int maxAttempts, maxSeconds;
        int wantAttempts;
        std::vector<int64_t> wantPauses;
        int wantTimeout;
    };
    const Case cases[] = {
        {3, 60, 3, {1000, 1000}, 80},
        {1, 60, 1, {}, 20},
        {5, 1, 2, {1000, 1000}, 40},  // the third attempt would start 2 s after the first
        {2, 0, 1, {1000}, 20},        // only the first attempt starts within 0 s
    };
    QVTest::RefusingPort refusing;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxAttempts) + " attempts, " + std::to_string(c.maxSeconds) + " s");
        clock.Clear();
        QVTest::TraceRecorder attempts;
        QV::HttpRequestParams record = QVTest::ParamsFor(refusing.Url("/"), 10);
        wrapper.SetRequestParams(record);
        EXPECT_EQ(QV::QV_HTTP_E_TIMEOUT, wrapper.MakeHTTPRequestInternal(c.maxAttempts, c.maxSeconds, record, response));
        EXPECT_EQ(c.wantAttempts, attempts.CountContaining(kAttemptTrace));
        EXPECT_EQ(c.wantPauses, clock.Sleeps());
        EXPECT_EQ(c.wantTimeout, record.timeoutSeconds);
        EXPECT_EQ(c.wantTimeout, wrapper.params.timeoutSeconds);
    }
}

// A stalled server: two attempts, the second with the doubled time-out (1 s, then 2 s).
TEST_F(HttpRequestWrapperTest, StalledServerGetsDoubledTimeout) {
    QVTest::ScriptedResponse stall;
    stall.stallBeforeReply = true;
    server.SetRoute("/stall", stall);
    QV::HttpRequestParams record = QVTest::ParamsFor(server.Url("/stall"), 1);
    wrapper.SetRequestParams(record);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QV::QV_HTTP_E_TIMEOUT, wrapper.MakeHTTPRequestInternal(2, 60, record, response));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(2u, server.RequestCount());
    EXPECT_EQ(std::vector<int64_t>{1000}, clock.Sleeps());
    EXPECT_GE(took, std::chrono::milliseconds(2900));
    EXPECT_EQ(4, record.timeoutSeconds);
    server.Release();
}

// Everything but a connect failure, time-out or unresolved name ends the loop at once.
TEST_F(HttpRequestWrapperTest, OtherResultsAreNotRetried) {
    QVTest::ScriptedResponse ok;
    ok.body = "fine";
    server.SetRoute("/ok", ok);
    QVTest::ScriptedResponse missing;
    missing.status = 404;
    server.SetRoute("/missing", missing);
    struct Case {
        std::string url;
        QVRESULT want;
        const char* wantTrace;
    };
    const Case cases[] = {
        {server.Url("/ok"), 0u, "HTTP send Succeeded"},
        {server.Url("/missing"), QV::QV_HTTP_S_STATUS, "HTTP send Succeeded"},
        {"ftp://127.0.0.1:1/", QV::QV_HTTP_E_INVALID_URL, "HTTP send failed with Status: -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        QVTest::TraceRecorder trace;
        HttpResponse resp;
        EXPECT_EQ(c.want, wrapper.MakeHTTPRequest(10, 3, 60, c.url.c_str(), "", QV::HttpContentTypeNone, resp));
        EXPECT_EQ(1, trace.CountContaining(kAttemptTrace));
        EXPECT_TRUE(trace.AnyContains(c.wantTrace));
    }
    EXPECT_TRUE(clock.Sleeps().empty());
    EXPECT_EQ(2u, server.RequestCount());
}

// Limits that allow no attempt are refused, and nothing is sent.
TEST_F(HttpRequestWrapperTest, InvalidLimitsFail) {
    const std::pair<int, int> cases[] = {{0, 60}, {-1, 60}, {3, -1}};
    for (auto [attempts, seconds] : cases) {
        SCOPED_TRACE(std::to_string(attempts) + " / " + std::to_string(seconds));
        EXPECT_EQ(QV::QV_E_INVALIDARG,
                  wrapper.MakeHTTPRequest(10, attempts, seconds, server.Url("/").c_str(), "", QV::HttpContentTypeNone, response));
    }
    EXPECT_EQ(0u, server.RequestCount());
}

// GET without a body, POST with one (never a Content-Type, whatever the type asked), the
// engine's User-Agent, redirects not followed, earlier headers dropped.
TEST_F(HttpRequestWrapperTest, BuildsTheRequest) {
    QV::UasUtil::BuildUAS("7", "en", "1");
    QVTest::ScriptedResponse redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", "/elsewhere"}};
    server.SetRoute("/r", redirect);

    QV::QvArray<QV::HttpRequestWrapperHeader> extra;
    extra.Append({"X-One", "1"});
    extra.Append({"X-Empty", ""});
    extra.Append({"", "nameless"});
    EXPECT_EQ(0u, wrapper.MakeHTTPRequestEx(10, 1, 60, "Custom/2", server.Url("/r").c_str(), "", QV::HttpContentTypeTextXml,
                                            extra, response));
    EXPECT_EQ(302, response.status.code);
    EXPECT_EQ(0u, wrapper.MakeHTTPRequest(10, 1, 60, server.Url("/r").c_str(), "a=b", QV::HttpContentTypeTextXml, response));

    auto got = server.Requests();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("GET", got[0].method);
    EXPECT_EQ("Custom/2", got[0].Header("User-Agent"));
    EXPECT_EQ("1", got[0].Header("X-One"));
    EXPECT_FALSE(got[0].HasHeader("X-Empty"));
    EXPECT_FALSE(got[0].HasHeader("Content-Type"));
    EXPECT_EQ("POST", got[1].method);
    EXPECT_EQ("a=b", got[1].body);
    EXPECT_FALSE(got[1].HasHeader("Content-Type"));
    EXPECT_FALSE(got[1].HasHeader("X-One"));
    EXPECT_EQ(QVTest::Text(QV::UasUtil::GetUAS()), got[1].Header("User-Agent"));
    EXPECT_NE("", got[1].Header("User-Agent"));
}

}  // namespace
