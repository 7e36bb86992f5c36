// The libcurl HTTP client against loopback HTTPS servers with certificates from a test CA:
// what each certificateFlags value accepts.
// test-label: threads

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/http_test_helpers.h"
#include "foundation/linux_http_request.h"
#include "testserver/test_proxy.h"
#include "testserver/test_server.h"

namespace {

using QVTest::TlsCert;

class HttpClientTlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QVTest::ClearProxyEnvironment();
        ASSERT_TRUE(QVTest::SharedTestPki().Ok());
    }
    void SetUp() override { QV::LinuxHttpRequest::SetExtraCaFile(QVTest::SharedTestPki().CaFile().c_str()); }
    void TearDown() override { QV::LinuxHttpRequest::SetExtraCaFile(nullptr); }

    static QVRESULT Fetch(TlsCert cert, int flags, QV::HttpResponse& response) {
        QVTest::TestServer server(cert);
        EXPECT_TRUE(server.Start());
        QVTest::ScriptedResponse r;
        r.body = "secure";
        server.SetRoute("/s", r);
        QV::LinuxHttpRequest req(QVTest::ParamsFor(server.Url("/s")));
        req.params.certificateFlags = flags;
        return req.Send(response, nullptr, false);
    }
};

// Checks are on unless the flags turn them off: 0xFFFF turns off both, bit 0 only the name check.
TEST_F(HttpClientTlsTest, CertificateFlags) {
    struct Case {
        TlsCert cert;
        int flags;
        QVRESULT want;
    };
    const Case cases[] = {
        {TlsCert::Good, 0, 0u},
        {TlsCert::Good, 4, 0u},  // other bits are not read
        {TlsCert::SelfSigned, 0, QV::QV_HTTP_E_CERT_CA},
        {TlsCert::SelfSigned, 1, QV::QV_HTTP_E_CERT_CA},
        {TlsCert::SelfSigned, 0xFFFF, 0u},
        {TlsCert::WrongName, 0, QV::QV_HTTP_E_CERT_CA},
        {TlsCert::WrongName, 4, QV::QV_HTTP_E_CERT_CA},
        {TlsCert::WrongName, 1, 0u},
        {TlsCert::WrongName, 0xFFFF, 0u},
        {TlsCert::Expired, 0, QV::QV_HTTP_E_CERT_CA},
        {TlsCert::Expired, 1, QV::QV_HTTP_E_CERT_CA},
        {TlsCert::Expired, 0xFFFF, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("cert " + std::to_string(static_cast<int>(c.cert)) + " flags " + std::to_string(c.flags));
        QV::HttpResponse response;
        EXPECT_EQ(c.want, Fetch(c.cert, c.flags, response));
        if (c.want == 0u) {
            EXPECT_EQ(200, response.status.code);
            EXPECT_EQ("secure", QVTest::Text(response.body));
        } else {
            EXPECT_EQ(-1, response.status.code);
        }
    }
}

// The test CA is trusted only because the test named it; an unreadable CA file is reported.
TEST_F(HttpClientTlsTest, ExtraCaFile) {
    QV::HttpResponse response;
    QV::LinuxHttpRequest::SetExtraCaFile(nullptr);
    EXPECT_EQ(QV::QV_HTTP_E_CERT_CA, Fetch(TlsCert::Good, 0, response));
    QV::LinuxHttpRequest::SetExtraCaFile("/nonexistent/ca.pem");
    EXPECT_EQ(QV::QV_HTTP_E_CERT_GENERAL, Fetch(TlsCert::Good, 0, response));
}

}  // namespace
