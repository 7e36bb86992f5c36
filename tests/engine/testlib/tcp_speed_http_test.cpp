// test-label: threads
// test-serial: TcpSpeedOverHttpShaped.*
// The HTTP form of the TCP speed server behind the test front, which routes the speed paths to
// it and everything else to the fake test controller: the request classifier, a download, an
// upload and its report, the refusals, and the relay of other paths.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "best_of_runs.h"
#include "log_lines.h"
#include "http_speed_front.h"
#include "library_fixture.h"
#include "loopback_listener.h"
#include "metrics_server.h"
#include "support/http_front.h"
#include "support/net_lab.h"
#include "testcontroller/fake_test_controller.h"
#include "testserver/test_proxy.h"
#include "testlib/library_threads.h"
#include "testlib/satellite_threads.h"
#include "testlib/sockets.h"
#include "testlib/tcp_speed_http.h"
#include "testlib/tcp_speed_http_start.h"
#include "testlib/tcp_speed_server.h"
#include "testlib/tcp_speed_test.h"
#include "testlib/audit_log.h"
#include "testlib/server_config.h"
#include "testlib/test_errors.h"

using namespace Trevanta;

namespace {

// A client connection to the front.
class FrontClient {
public:
    explicit FrontClient(int port) : fd_(TestlibTest::ConnectToLoopback(port)) {}
    ~FrontClient() { close(fd_); }
    bool Send(const std::string& text) {
        return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // Everything until the peer closes (or 10 s pass without data).
    std::string ReadAll(size_t limit = 1 << 24) {
        std::string all;
        char b[65536];
        while (all.size() < limit) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 10000) != 1) break;
            const ssize_t n = recv(fd_, b, sizeof b, 0);
            if (n <= 0) break;
            all.append(b, static_cast<size_t>(n));
        }
        return all;
    }

private:
    int fd_ = -1;
};

std::string Body(const std::string& reply) {
    const size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
}

class HttpSpeedServer : public TestlibTest::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        ASSERT_TRUE(fake_.Start());
        ASSERT_TRUE(front_.Start("127.0.0.1", fake_.Port()));
    }
    void TearDown() override {
        front_.Stop();
        StopHttpSpeedServing();
        SetTcpSpeedServerDownloadBytes(0);
        EXPECT_EQ(SatServerThreadsRunning(), 0);
        EXPECT_TRUE(WaitForLibraryThreads(10000));
    }
    std::string Get(const std::string& target) {
        FrontClient c(front_.Port());
        c.Send("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        return c.ReadAll();
    }
    QVTest::FakeTestController fake_;
    QVTest::HttpFront front_{TestlibTest::IsHttpSpeedRequest, TestlibTest::HandToHttpSpeedServer};
};

TEST_F(HttpSpeedServer, DownloadSendsTheAmountAndASixteenth) {
    SetTcpSpeedServerDownloadBytes(160000);
    const std::string reply = Get("/velora/data.bin");
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(reply.find("Content-Length: 170000\r\n"), std::string::npos);
    EXPECT_EQ(Body(reply).size(), 170000u);
    EXPECT_EQ(Body(Get("/velora/plugin/speed/getdownload?downloadid=1f")), "hbss=&eof=yes");
}

TEST_F(HttpSpeedServer, UploadCountsTheBodyAndReportsIt) {
    const std::string id = Body(Get("/velora/plugin/speed/createupload"));
    ASSERT_EQ(id.size(), 18u) << id;
    ASSERT_EQ(id.rfind("resultset=", 0), 0u);
    const std::string hex = id.substr(10);
    EXPECT_NE(Body(Get("/velora/plugin/speed/createupload")), id);  // a fresh id each time

    {
        FrontClient up(front_.Port());
        ASSERT_TRUE(up.Send("POST /velora/llplugin/speed/uploadtest?uploadid=" + hex +
                            "&to=500 HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'u')));
        for (int i = 0; i < 99; ++i) ASSERT_TRUE(up.Send(std::string(1000, 'u')));
        EXPECT_EQ(up.ReadAll().rfind("HTTP/1.1 200 OK", 0), 0u);
    }
    const std::string report = Body(Get("/velora/plugin/speed/getupload?uploadid=" + hex));
    ASSERT_EQ(report.rfind("len=", 0), 0u) << report;
    const int lines = std::atoi(report.c_str() + 4);
    long long total = 0;
    int seen = 0;
    size_t at = report.find("\r\n") + 2;
    while (at < report.size()) {
        const size_t comma = report.find(',', at);
        const size_t end = report.find("\r\n", at);
        ASSERT_NE(comma, std::string::npos);
        const int ms = std::atoi(report.c_str() + at);
        EXPECT_GE(ms, 0);
        EXPECT_LT(ms, 500 + kUploadGraceMs);
        total += std::atoll(report.c_str() + comma + 1);
        ++seen;
        at = end + 2;
    }
    EXPECT_EQ(seen, lines);
    EXPECT_EQ(total, 100000);
    // Fetched once: the upload is gone afterwards.
    EXPECT_EQ(Get("/velora/plugin/speed/getupload?uploadid=" + hex).rfind("HTTP/1.1 404", 0), 0u);
}

// With every thread slot held by an upload waiting for its results, each upload's results can
// still be fetched: they are answered on the upload's own thread.
TEST_F(HttpSpeedServer, ResultsComeBackWithEverySlotHeldByUploads) {
    std::vector<std::unique_ptr<FrontClient>> uploads;
    for (int i = 1; i <= kMaxSatServerThreads; ++i) {
        uploads.push_back(std::make_unique<FrontClient>(front_.Port()));
        char id[16];
        snprintf(id, sizeof id, "%x", i);
        ASSERT_TRUE(uploads.back()->Send(std::string("POST /velora/llplugin/speed/uploadtest?uploadid=") + id +
                                         "&to=100 HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789"));
    }
    for (auto& upload : uploads) EXPECT_EQ(upload->ReadAll().rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_EQ(SatServerThreadsRunning(), kMaxSatServerThreads);
    int answered = 0;
    for (int i = 1; i <= kMaxSatServerThreads; ++i) {
        char id[16];
        snprintf(id, sizeof id, "%x", i);
        std::string const report = Body(Get(std::string("/velora/plugin/speed/getupload?uploadid=") + id));
        answered += report.rfind("len=1\r\n", 0) == 0 && report.find(",10\r\n") != std::string::npos;
    }
    EXPECT_EQ(answered, kMaxSatServerThreads);
    for (int i = 0; i < 400 && SatServerThreadsRunning() > 0; ++i) usleep(10000);
    EXPECT_EQ(SatServerThreadsRunning(), 0);
}

TEST_F(HttpSpeedServer, RefusalsAndTheRelay) {
    const std::string post = " HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
    struct Case {
        std::string request;
        const char* status;
    } cases[] = {
        {"POST /velora/llplugin/speed/uploadtest?uploadid=5&to=120001" + post, "HTTP/1.1 400"},
        {"POST /velora/llplugin/speed/uploadtest?to=100" + post, "HTTP/1.1 400"},  // no id
        {"POST /velora/llplugin/speed/uploadtest?uploadid=zz&to=100" + post, "HTTP/1.1 400"},
        {"GET /velora/plugin/speed/getupload?uploadid=77 HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
        // Two lengths: which one the body keeps is unknowable.
        {"POST /velora/llplugin/speed/uploadtest?uploadid=6&to=100 HTTP/1.1\r\nContent-Length: 10\r\n"
         "Content-Length: 3\r\n\r\n",
         "HTTP/1.1 400"},
    };
    for (const Case& c : cases) {
        FrontClient client(front_.Port());
        client.Send(c.request);
        EXPECT_EQ(client.ReadAll().rfind(c.status, 0), 0u) << c.request;
    }
    // A second upload under a running one's id is refused.
    FrontClient first(front_.Port());
    first.Send("POST /velora/llplugin/speed/uploadtest?uploadid=abc&to=2000 HTTP/1.1\r\nContent-Length: 999999\r\n\r\n");
    // The id is taken once the upload is handed over: it holds a thread slot by then.
    for (int i = 0; i < 1000 && SatServerThreadsRunning() == 0; ++i) usleep(10000);
    ASSERT_EQ(SatServerThreadsRunning(), 1);
    FrontClient second(front_.Port());
    second.Send("POST /velora/llplugin/speed/uploadtest?uploadid=abc&to=100 HTTP/1.1\r\nContent-Length: 9\r\n\r\n");
    EXPECT_EQ(second.ReadAll().rfind("HTTP/1.1 400", 0), 0u);
    // Anything else goes to the controller behind the front.
    const int handed = front_.HandedOver();
    fake_.SetVls("vls.version=8.0\nvideo.port=4242\n");
    const std::string vls = Get("/velora/VeloraServer/vls?x=1");
    EXPECT_NE(vls.find("video.port=4242"), std::string::npos) << vls;
    EXPECT_EQ(front_.HandedOver(), handed);
    EXPECT_GE(front_.Relayed(), 1);
}

// Two uploads under one id that arrive together: exactly one is taken, whichever thread's check
// comes first; the other is refused, never both counting under the id. Released together, many
// times over, with the server's own threads starting meanwhile.
TEST_F(HttpSpeedServer, TwoUploadsUnderOneIdArrivingTogetherOneIsTaken) {
    constexpr int kTrials = 40;
    int doubled = 0, none = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        char id[16];
        snprintf(id, sizeof id, "%x", 0x100 + trial);
        const std::string head = std::string("POST /velora/llplugin/speed/uploadtest?uploadid=") + id +
                                 "&to=100 HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
        int pairs[2][2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pairs[0]), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pairs[1]), 0);
        std::atomic<int> ready{0};
        int results[2] = {1, 1};
        std::vector<std::thread> uploads;
        for (int i = 0; i < 2; ++i)
            uploads.emplace_back([&, i] {
                SOCK* sock = CreateSOCK();
                sock->fd = pairs[i][0];
                ++ready;
                while (ready.load() < 2) {
                }
                results[i] = ServeHttpSpeedRequest(sock, head, "0123456789");
            });
        for (std::thread& t : uploads) t.join();
        doubled += results[0] == 0 && results[1] == 0;
        none += results[0] != 0 && results[1] != 0;
        StopHttpSpeedServing();
        for (auto& pair : pairs) close(pair[1]);
    }
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(none, 0);
}

TEST(HttpSpeedRequests, Classifier) {
    struct Case {
        const char* head;
        HttpSpeedKind kind;
        uint64_t id;
        int lengthMs;
        long long contentLength;
    } cases[] = {
        {"GET /velora/data.bin HTTP/1.1\r\n\r\n", HttpSpeedKind::kDownload, 0, 0, -1},
        {"GET /velora/data.bin?downloadid=FF HTTP/1.1\r\n\r\n", HttpSpeedKind::kDownload, 255, 0, -1},
        {"GET /velora/plugin/speed/createdownload HTTP/1.1\r\n\r\n", HttpSpeedKind::kCreateId, 0, 0, -1},
        {"POST /velora/llplugin/speed/uploadtest?uploadid=10&to=0 HTTP/1.1\r\ncontent-length: 42\r\n\r\n",
         HttpSpeedKind::kUpload, 16, kDefaultUploadTestLengthMs, 42},
        {"POST /velora/llplugin/speed/uploadtest?uploadid=10 HTTP/1.1\r\n\r\n", HttpSpeedKind::kUpload, 16, 8000, -1},
        {"POST /velora/llplugin/speed/uploadtest?uploadid=1&to=99999999999 HTTP/1.1\r\n\r\n", HttpSpeedKind::kUpload,
         1, kBadParameter, -1},
        {"POST /velora/llplugin/speed/uploadtest?uploadid=1 HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         HttpSpeedKind::kUpload, 1, 8000, -1},
        {"GET /velora/llplugin/speed/uploadtest?uploadid=1 HTTP/1.1\r\n\r\n", HttpSpeedKind::kNone, 0, 0, -1},
        {"POST /velora/data.bin HTTP/1.1\r\n\r\n", HttpSpeedKind::kNone, 0, 0, -1},
        {"GET /velora/VeloraServer/vls HTTP/1.1\r\n\r\n", HttpSpeedKind::kNone, 0, 0, -1},
        {"garbage", HttpSpeedKind::kNone, 0, 0, -1},
    };
    for (const Case& c : cases) {
        const HttpSpeedRequest r = ParseHttpSpeedRequest(c.head);
        EXPECT_EQ(r.kind, c.kind) << c.head;
        EXPECT_EQ(r.id, c.id) << c.head;
        if (c.kind == HttpSpeedKind::kUpload) EXPECT_EQ(r.lengthMs, c.lengthMs) << c.head;
        EXPECT_EQ(r.contentLength, c.contentLength) << c.head;
    }
}

}  // namespace

namespace {

// The TCP speed test over HTTP: the test server is the front, so the configuration and the
// round trips reach the fake controller through it and the data the HTTP speed server.
class TcpSpeedOverHttp : public HttpSpeedServer {
protected:
    void SetUp() override {
        HttpSpeedServer::SetUp();
        OpenAuditLog(1 << 22);
        SetLocalEndpoint("127.0.0.1");
        Ports(0, 0);
    }
    void TearDown() override {
        if (h_) TcpSpeedTestDelete(h_);
        HttpSpeedServer::TearDown();
        SetLocalEndpoint(nullptr);
        ClearServerCache();
    }
    void Ports(int down, int up, uint64_t xfer = 0) {
        fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.download.port=" +
                     std::to_string(down) + "\nvls.upload.port=" + std::to_string(up) + "\n" +
                     (xfer ? "vls.xfer=" + std::to_string(xfer) + "\n" : std::string()));
        fake_.SetAcmCaps("");
        ClearServerCache();
    }
    int Run(int direction, int sessions, int mode, int lengthMs = 1000) {
        const std::string server = "127.0.0.1:" + std::to_string(front_.Port());
        EXPECT_EQ(TcpSpeedTestInit(direction, &h_, server.c_str(), lengthMs, 0), kTestOk);
        EXPECT_EQ(TcpSpeedTestSetNumRttTests(h_, 1, 0), kTestOk);
        EXPECT_EQ(TcpSpeedTestSetTestType(h_, 1, sessions), kTestOk);
        EXPECT_EQ(TcpSpeedTestSetHttpTest(h_, mode), kTestOk);
        EXPECT_EQ(TcpSpeedTestStart(h_, true), kTestOk);
        int status = 0;
        TcpSpeedTestGetStatus(h_, &status);
        return status;
    }
    TestHandle h_ = nullptr;
};

TEST_F(TcpSpeedOverHttp, BothWaysOneAndFourSessions) {
    SetTcpSpeedServerDownloadBytes(400000000);
    struct Case {
        int direction, sessions, mode;
    } cases[] = {{kSpeedDownload, 1, 0}, {kSpeedUpload, 1, 2}, {kSpeedDownload, 4, 2}, {kSpeedUpload, 4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "direction " << c.direction << " sessions " << c.sessions);
        const int handed = front_.HandedOver();
        ASSERT_EQ(Run(c.direction, c.sessions, c.mode), kStatusComplete);
        int kbps = 0;
        ASSERT_EQ(TcpSpeedTestGetLastResult(h_, &kbps, nullptr), kTestOk);
        EXPECT_GT(kbps, 1000);
        int http = 0;
        ASSERT_EQ(TcpSpeedTestGetTestType(h_, &http), kTestOk);
        EXPECT_EQ(http, 1);
        int count = 0;
        ASSERT_EQ(TcpSpeedTestGetDataTimes(h_, &count, nullptr), kTestOk);
        EXPECT_GT(count, 10);
        // Each session's data connection (and, uploading, its result set and report) went to the
        // speed server.
        EXPECT_GE(front_.HandedOver() - handed, c.sessions * (c.direction == kSpeedUpload ? 3 : 1));
        ASSERT_EQ(TcpSpeedTestDelete(h_), kTestOk);
        h_ = nullptr;
    }
    const std::string log = AuditLogContent();
    EXPECT_NE(log.find("Starting Upload Speed Test (Http)"), std::string::npos);
    EXPECT_NE(log.find("Starting Download Speed Test (Http)"), std::string::npos);
    // Once per report: the run logs the outcome, not the reader too.
    EXPECT_NE(log.find("Upload report complete"), std::string::npos);
    EXPECT_EQ(TestlibTest::CountOf(log, "Upload report complete"), TestlibTest::CountOf(log, "Awaiting upload report."));
}

// An HTTP upload carries the body it announced and no more: when the server's data limit lies
// beyond it, the server's close after the whole body ends the test as complete, not as a server
// gone away mid-test.
TEST_F(TcpSpeedOverHttp, AnUploadEndsWithItsWholeBodyBelowAHigherDataLimit) {
    Ports(0, 0, 2ull * kHttpSpeedUploadContentLength);
    ASSERT_EQ(Run(kSpeedUpload, 1, 2, 60000), kStatusComplete) << AuditLogContent();
    int kbps = 0;
    ASSERT_EQ(TcpSpeedTestGetLastResult(h_, &kbps, nullptr), kTestOk);
    EXPECT_GT(kbps, 1000);
    EXPECT_EQ(AuditLogContent().find("connection closed after"), std::string::npos);
}

// A socket port that refuses connections: mode 1 falls back to HTTP, mode 0 fails (-5). The port
// stays bound for the test's life, never listening: a port merely closed again could be taken
// meanwhile by another test's server, which would then serve the sessions meant to fail over.
TEST_F(TcpSpeedOverHttp, SocketFailureFallsBackInModeOne) {
    QVTest::RefusingPort const refusing;
    const int closed = refusing.Port();
    ASSERT_GT(closed, 0);
    Ports(closed, closed);
    ASSERT_EQ(Run(kSpeedDownload, 1, 1), kStatusComplete);
    EXPECT_NE(AuditLogContent().find("Switching to HTTP"), std::string::npos);
    ASSERT_EQ(TcpSpeedTestDelete(h_), kTestOk);
    h_ = nullptr;
    ASSERT_EQ(Run(kSpeedDownload, 1, 0), kStatusFailed);
    int kbps = 0;
    EXPECT_EQ(TcpSpeedTestGetLastResult(h_, &kbps, nullptr), kServerUnreachable);
}

// A test server that reports TCP metrics sends them after "**STOP**" over HTTP as well: an HTTP
// download reads them as a socket download does.
TEST_F(TcpSpeedOverHttp, HttpDownloadReadsTheServersMetricsAfterTheMarker) {
    QVTest::HttpFront metrics([](const std::string& head) { return head.find("/velora/data.bin") != std::string::npos; },
                              [](int fd, const std::string&, const std::string&) {
                                  TestlibTest::MetricsServer::Stream(
                                      fd, false, "HTTP/1.1 200 OK\r\nContent-Length: 400000000\r\n\r\n");
                              });
    ASSERT_TRUE(metrics.Start("127.0.0.1", fake_.Port()));
    fake_.SetAcmCaps("acmver=1\n");
    ClearServerCache();
    const std::string server = "127.0.0.1:" + std::to_string(metrics.Port());
    ASSERT_EQ(TcpSpeedTestInit(kSpeedDownload, &h_, server.c_str(), 1000, 0), kTestOk);
    ASSERT_EQ(TcpSpeedTestSetNumRttTests(h_, 1, 0), kTestOk);
    ASSERT_EQ(TcpSpeedTestSetHttpTest(h_, 2), kTestOk);
    ASSERT_EQ(TcpSpeedTestStart(h_, true), kTestOk);
    int status = 0, http = 0, mtu = 0, timeouts = 0;
    TcpSpeedTestGetStatus(h_, &status);
    ASSERT_EQ(status, kStatusComplete) << AuditLogContent();
    ASSERT_EQ(TcpSpeedTestGetTestType(h_, &http), kTestOk);
    EXPECT_EQ(http, 1);
    EXPECT_NE(AuditLogContent().find("Found ACM metrics"), std::string::npos);
    EXPECT_EQ(TcpSpeedTestGetTcpMtu(h_, &mtu), kTestOk);
    EXPECT_EQ(TcpSpeedTestGetRetransmitTimeouts(h_, &timeouts), kTestOk);
    EXPECT_EQ(mtu, 1400);
    EXPECT_EQ(timeouts, 5);
}

}  // namespace

namespace {

// Over HTTP on a rate-limited link: a lab namespace's loopback (MTU 1500) behind a token bucket,
// with the front, the fake controller, the speed server and the client all inside it.
class TcpSpeedOverHttpShaped : public TestlibTest::LibraryFixture {
protected:
    static constexpr int kRateKbit = 20000;
    void SetUp() override {
        std::string why;
        if (!QVTest::NetLab::Usable(why)) GTEST_SKIP() << why;
        LibraryFixture::SetUp();
        ns_ = lab_.AddNamespace();
        ASSERT_GE(ns_, 0) << lab_.Error();
        ASSERT_EQ(lab_.Run(ns_, {"ip", "link", "set", "lo", "mtu", "1500"}), 0);
        ASSERT_TRUE(lab_.SetRate(ns_, "lo", kRateKbit)) << lab_.Error();
        bool started = false;
        ASSERT_TRUE(lab_.InNamespace(ns_, [&] { started = fake_.Start() && front_.Start("127.0.0.1", fake_.Port()); }));
        ASSERT_TRUE(started);
        fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.download.port=0\n"
                     "vls.upload.port=0\n");
        fake_.SetAcmCaps("");
        ClearServerCache();
    }
    void TearDown() override {
        front_.Stop();
        StopHttpSpeedServing();
        EXPECT_TRUE(WaitForLibraryThreads(10000));
        ClearServerCache();
    }
    int Measure(int direction) {
        int kbps = -1;
        lab_.InNamespace(ns_, [&] {
            TestHandle h = nullptr;
            const std::string server = "127.0.0.1:" + std::to_string(front_.Port());
            if (TcpSpeedTestInit(direction, &h, server.c_str(), 2000, 0) != kTestOk) return;
            TcpSpeedTestSetNumRttTests(h, 0, 0);
            TcpSpeedTestSetHttpTest(h, 2);
            TcpSpeedTestStart(h, true);
            TcpSpeedTestGetLastResult(h, &kbps, nullptr);
            TcpSpeedTestDelete(h);
        });
        return kbps;
    }
    QVTest::NetLab lab_;
    int ns_ = -1;
    QVTest::FakeTestController fake_;
    QVTest::HttpFront front_{TestlibTest::IsHttpSpeedRequest, TestlibTest::HandToHttpSpeedServer};
};

TEST_F(TcpSpeedOverHttpShaped, BandwidthIsTheLinksPayloadRate) {
    // Each 1448-byte segment costs 1514 bytes in the bucket (headers, timestamps, link header).
    const double payload = kRateKbit * 1448.0 / 1514.0;
    for (int direction : {kSpeedDownload, kSpeedUpload}) {
        int const best =
            TestlibTest::BestOfUpToThreeRuns(payload, payload * 0.05, [&] { return Measure(direction); });
        EXPECT_NEAR(best, payload, payload * 0.05) << "direction " << direction;
    }
}

}  // namespace
