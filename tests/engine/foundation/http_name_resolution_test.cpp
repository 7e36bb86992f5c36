// Name-resolution failures of the HTTP client and the retrying wrapper. The lookups run inside
// a private network namespace that the test creates (only a loopback interface, down), so no
// query can leave it and the machine's resolver is never asked.
// test-label: threads

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/foundation/http_test_helpers.h"
#include "engine/foundation/recording_clock.h"
#include "foundation/http_request_wrapper.h"
#include "foundation/linux_http_request.h"
#include "support/private_netns.h"
#include "support/test_clocks.h"
#include "testserver/test_proxy.h"

namespace {

using QVTest::NameServiceIsConfinable;
using QVTest::RunInPrivateNetns;

class HttpNameResolutionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QVTest::ClearProxyEnvironment(); }
    void SetUp() override {
        std::string why;
        if (!NameServiceIsConfinable(why)) GTEST_SKIP() << why;
    }
    // Runs `fn` in a private namespace or skips the test.
    void InNetns(const std::function<void()>& fn) {
        std::string why;
        if (!RunInPrivateNetns(fn, why)) GTEST_SKIP() << why;
    }
};

// An unresolvable host or proxy name gives 0xD0020005 and leaves the response alone.
TEST_F(HttpNameResolutionTest, UnresolvableHostAndProxy) {
    QVRESULT host = 0, proxy = 0;
    QV::HttpResponse hostResponse, proxyResponse;
    InNetns([&] {
        QV::LinuxHttpRequest byName(QVTest::ParamsFor("http://no-such-host.invalid/page"));
        host = byName.Send(hostResponse, nullptr, false);
        QV::LinuxHttpRequest viaProxy(QVTest::ParamsFor("http://127.0.0.1:9/page"));
        viaProxy.params.proxyType = 2;
        viaProxy.params.proxy = "no-such-proxy.invalid:3128";
        proxy = viaProxy.Send(proxyResponse, nullptr, false);
    });
    if (IsSkipped()) return;
    EXPECT_EQ(QV::QV_HTTP_E_NAME_NOT_RESOLVED, host);
    EXPECT_EQ(-1, hostResponse.status.code);
    EXPECT_EQ(QV::QV_HTTP_E_NAME_NOT_RESOLVED, proxy);
    EXPECT_EQ(-1, proxyResponse.status.code);
}

// The wrapper retries an unresolved name: three attempts with time-outs 10, 20 and 40 s, two
// one-second pauses, and the record ends at 80 s.
TEST_F(HttpNameResolutionTest, WrapperRetriesUnresolvedName) {
    QVTest::RecordingClock clock;
    QVTest::ScopedClock useClock(clock);
    QVTest::TraceRecorder trace;
    QVRESULT result = 0;
    QV::HttpRequestParams record = QVTest::ParamsFor("http://no-such-host.invalid/status", 10);
    InNetns([&] {
        QV::HttpRequestWrapper wrapper;
        QV::HttpResponse response;
        wrapper.SetRequestParams(record);
        result = wrapper.MakeHTTPRequestInternal(3, 60, record, response);
    });
    if (IsSkipped()) return;
    EXPECT_EQ(QV::QV_HTTP_E_NAME_NOT_RESOLVED, result);
    EXPECT_EQ(3, trace.CountContaining("HttpRequestWrapper::MakeHTTPRequest( "));
    EXPECT_EQ(3, trace.CountContaining("failed with HttpErrorNameNotResolved"));
    EXPECT_EQ((std::vector<int64_t>{1000, 1000}), clock.Sleeps());
    EXPECT_EQ(80, record.timeoutSeconds);
}

}  // namespace
