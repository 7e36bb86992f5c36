// test-label: threads
// The satellite's request table through the agent web server on loopback, against the fake
// controller, and the ticket rules on a manual clock.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <regex>
#include <string>

#include "held_thread.h"
#include "loopback_listener.h"
#include "paced_client.h"
#include "satellite_fixture.h"
#include "testlib/device_identity.h"
#include "testlib/satellite_check.h"
#include "testlib/voip_serving.h"
#include "support/held_port.h"
#include "support/test_clocks.h"
#include "support/text_files.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/authorisation.h"
#include "testlib/controller_record.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/satellite_cache.h"
#include "testlib/satellite_relays.h"
#include "testlib/satellite_requests.h"
#include "testlib/route_server.h"
#include "testlib/route_stream.h"
#include "testlib/sockets.h"
#include "testlib/tcp_speed_server.h"
#include "testlib/satellite_services.h"
#include "testlib/satellite_threads.h"
#include "testlib/satellite_tickets.h"
#include "testlib/test_agent.h"
#include "testlib/web_pages.h"
#include "testlib/web_user_login.h"
#include "web_client.h"

using namespace Trevanta;
using TestlibTest::Curl;
using TestlibTest::TcpListens;
using TestlibTest::UdpPortTaken;

namespace {

bool Has(const std::string& text, const std::string& word) { return text.find(word) != std::string::npos; }


TEST(SatelliteRequests, TicketRules) {
    QVTest::ManualClock clock;
    QVTest::ScopedClock scoped(clock);
    ResetSatelliteTickets();
    StartRunTime();
    clock.Advance(1000);
    EXPECT_EQ(ProcessTicketRequest(""), 0);        // no grant yet: at once, next start 8 s on
    EXPECT_EQ(ProcessTicketRequest(""), 8000);     // the next waits for it
    EXPECT_EQ(ProcessTicketRequest("delaymax=0"), -1);  // a pending wait over the client's limit
    clock.Advance(301000);                          // past the maximum hold-off: forgotten
    EXPECT_EQ(ProcessTicketRequest("delaynext=299000"), 0);
    EXPECT_EQ(ProcessTicketRequest("delaynext=2000"), -1);  // 299000 wait + 2000 over 300000
    clock.Advance(301000);
    // Huge keys are clamped before any sum: no overflow into a grant.
    EXPECT_EQ(ProcessTicketRequest("delaynext=99999999999999&delaymax=99999999999999"), 0);
    EXPECT_EQ(ProcessTicketRequest("delaymax=-4"), -1);  // 300000 pending + 8000 over the maximum
    EXPECT_EQ(GetTicketCount(), 4);
    SetTestHoldoffDefault(2);
    EXPECT_EQ(SetTestHoldoffMax(10), 10000);
    ResetSatelliteTickets();
}

TEST(SatelliteRequests, UserListIsCappedAndKeyed) {
    ClearSatelliteUsers();
    // At most 64 users: of 69 added, the first five went.
    for (uint32_t i = 0; i < 69; ++i) AddLoggedInUser(0x7F000001, "key" + std::to_string(i));
    EXPECT_FALSE(FindUser(0x7F000001, "key4"));  // the oldest went
    EXPECT_TRUE(FindUser(0x7F000001, "key5"));
    EXPECT_TRUE(FindUser(0x7F000001, "key68"));
    EXPECT_FALSE(FindUser(0x7F000002, "key68"));  // the key alone is not enough
    EXPECT_FALSE(FindUser(0x7F000001, ""));
    ClearSatelliteUsers();
}

class SatelliteRequestsTest : public TestlibTest::SatelliteFixture {
protected:
    explicit SatelliteRequestsTest(int64_t clockScale = 20) : SatelliteFixture(clockScale) {}
    void SetUp() override {
        SatelliteFixture::SetUp();
        StartServer();
        base_ += "/";
    }
    std::string Code(const std::string& path) { return Curl({"-w", "%{http_code}", "-o", "/dev/null", base_ + path}).out; }
};

// On real time: a body's floor rate holds on the library clock, and a busy machine may hold a
// test's sender back longer than a scaled grace, or a controller longer than a file relay's
// scaled wait for its data.
class RealTimeRelaysTest : public SatelliteRequestsTest {
protected:
    RealTimeRelaysTest() : SatelliteRequestsTest(1) {}
    // Authorised as a satellite with the relays, whose controller takes every connection (up to
    // all the relay threads) and never answers. The listener, for the test to close; -1 when none.
    int RelayToAStuckController() {
        Authorise("runserver=yes\nlastmod=3\n");
        SetSatelliteServices(WithSatelliteRelays({}));
        int port = 0;
        int const fd = TestlibTest::ListenOnLoopback(4 * kMaxRelayThreads, &port);
        if (fd >= 0 && !HBRASetLKSServer(("127.0.0.1:" + std::to_string(port)).c_str(), "pw")) {
            close(fd);
            return -1;
        }
        return fd;
    }
};

TEST_F(SatelliteRequestsTest, GetTable) {
    Authorise("runserver=yes\nlastmod=3\n");
    // A long hold-off for the first, so the second meets a wait whatever the machine's speed.
    std::string const ticket = Curl({base_ + "velora/VeloraServer/ticket/ra?delaynext=290000"}).out;
    EXPECT_TRUE(std::regex_match(ticket, std::regex("[0-9A-F]{8},0"))) << ticket;
    EXPECT_TRUE(std::regex_match(Curl({base_ + "velora/VeloraServer/ticket/ra?delaymax=0"}).out,
                                 std::regex("[0-9A-F]{8},MAX")));
    EXPECT_EQ(Curl({base_ + "velora/VeloraServer/rtapass"}).out, std::string(40, '0'));
    EXPECT_TRUE(std::regex_match(Curl({base_ + "velora/plugin/speed/createupload"}).out,
                                 std::regex("resultset=[0-9a-f]{8}")));
    EXPECT_EQ(Code("velora/upload.bin"), "403");
    EXPECT_EQ(Code("velora/report.txt"), "404");
    EXPECT_EQ(Code("report"), "200");
    EXPECT_EQ(Curl({base_ + "report"}).out, "OK\r\n");
    EXPECT_EQ(Code("velora/VeloraServer/acmcaps"), "404");
    std::string const redirect = Curl({"-D", "-", "-o", "/dev/null", base_ + "velora/db/report?x=1"}).out;
    EXPECT_TRUE(Has(redirect, "Location: http://127.0.0.1:" + std::to_string(fake_.Port()) + "/velora/db/report?x=1\r\n"))
        << redirect;

    // The servers behind the seams get their requests; a public address probe is relayed.
    std::vector<std::string> seen;
    std::mutex seenMutex;
    SatelliteServices services;
    auto record = [&seen, &seenMutex](const std::string& path, WebSession& s) {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.push_back(path);
        HttpFileOk(s);
        return true;
    };
    services.httpDownloadTest = services.routeTrace = services.relayFile = record;
    SetSatelliteServices(services);
    EXPECT_EQ(Code("velora/data.bin"), "200");
    EXPECT_EQ(Code("velora/plugin/route/applet/trace?url=x"), "200");
    EXPECT_EQ(Code("velora/maysite?dh=127.0.0.1"), "200");
    EXPECT_EQ(Code("velora/other/plugin.jar"), "200");
    std::lock_guard<std::mutex> lock(seenMutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"velora/data.bin", "velora/plugin/route/applet/trace?url=x",
                                              "velora/maysite?dh=127.0.0.1", "velora/other/plugin.jar"}));
}

// The satellite's own services: a download results request names its download; one without
// is a bad request, logged with the time and the client's address and left to the web server.
TEST_F(SatelliteRequestsTest, BadDownloadResultsRequestIsLogged) {
    Authorise("runserver=yes\nlastmod=3\n");
    SetSatelliteServices(SatelliteServerServices());
    EXPECT_EQ(Curl({base_ + "velora/plugin/speed/getdownload?downloadid=2b"}).out, "hbss=&eof=yes");
    EXPECT_EQ(AuditLogContent().find("Bad results request"), std::string::npos);
    EXPECT_EQ(Code("velora/plugin/speed/getdownload"), "404");
    std::string const log = AuditLogContent();
    EXPECT_TRUE(std::regex_search(log, std::regex("Ms[0-9]{8}:  Bad results request from 127\\.0\\.0\\.1\n"))) << log;
}

// The route trace runs from the satellite: the client's connection streams the trace, and the
// hops' names are asked of the controller. The probe's reply counts only within the ping and
// node time-outs, here 20 s of the library clock (1 s at this pace): with 1 s (50 ms), a trace
// thread a busy machine held up that long after the probe found the first hop silent and ended
// the trace with no hop and no lookup.
TEST_F(SatelliteRequestsTest, RouteTraceStreamsFromTheSatellite) {
    Authorise("runserver=yes\nlastmod=3\n");
    SetSatelliteServices(SatelliteServerServices());
    std::string const trace =
        Curl({"-i", base_ + "velora/plugin/route/applet/trace?url=127.0.0.1&pph=1&pt=20000&nt=20000&nhr=1"}).out;
    ASSERT_EQ(trace.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << trace;
    if (Has(trace, "error=")) GTEST_SKIP() << "no ICMP socket here: " << trace;
    EXPECT_TRUE(Has(trace, "route=127.0.0.1,127.0.0.1,")) << trace;
    EXPECT_EQ(trace.substr(trace.size() - 8), "eof=OK\r\n");
    // The lookup went out; the stream waits ten quiet seconds for its answer (half a second at this
    // pace), so a controller slow on a busy machine may record it only after the stream ended.
    for (int i = 0; i < 1000 && fake_.Count("/velora/plugin/route/applet/relookup") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(fake_.Count("/velora/plugin/route/applet/relookup"), 1u);
    // The thread ends just after the stream closed.
    for (int i = 0; i < 1000 && RouteTracesRunning() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(RouteTracesRunning(), 0);
}

// A client of the web server that sent its request and reads the answer when asked; from
// 127.0.0.1 unless another loopback address is given.
class RawClient {
public:
    RawClient(int port, const std::string& request, const char* from = "127.0.0.1")
        : fd_(TestlibTest::ConnectFrom(from, port)) {
        if (fd_ >= 0) send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    }
    ~RawClient() { close(fd_); }
    // False once the connection failed.
    bool Send(const std::string& bytes) {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    // What arrives next (waiting up to 20 s), "" once the server closed.
    std::string Some() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) return "";
        char b[65536];
        ssize_t const n = recv(fd_, b, sizeof b, 0);
        return n > 0 ? std::string(b, static_cast<size_t>(n)) : "";
    }
    // Everything until the server closes (or `quietMs` pass without data).
    std::string Answer(int quietMs = 20000) {
        std::string all;
        char b[65536];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, quietMs) != 1) break;
            ssize_t const n = recv(fd_, b, sizeof b, 0);
            if (n <= 0) break;
            all.append(b, static_cast<size_t>(n));
        }
        return all;
    }

private:
    int fd_ = -1;
};

const std::string kFileRequest = "GET /velora/plugin/a.jar HTTP/1.1\r\n\r\n";
const std::string kReportRequest = "POST /velora/VeloraServer/report HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1";

// Wait (real time, up to a minute: a busy machine may start threads slowly) until `count` relays
// run; true when they do.
bool RelaysReach(int count) {
    for (int i = 0; i < 12000 && SatelliteRelaysRunning() != count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return SatelliteRelaysRunning() == count;
}

// Waits (real time, up to a minute) until at least `count` relays run; true when they do.
bool RelaysAtLeast(int count) {
    for (int i = 0; i < 12000 && SatelliteRelaysRunning() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return SatelliteRelaysRunning() >= count;
}

// The tests that fill the pool or its wait list do so on a small one: 16 places, 2 an address, a
// wait list of 8, 2 an address (the rules are the same at any size; hundreds of clients under a
// thread checker on a busy machine would test the machine).
class SmallRelayPool {
public:
    static constexpr SatelliteRelayLimits kLimits{16, 2, 8, 2};
    SmallRelayPool() { SetSatelliteRelayLimits(kLimits); }
    ~SmallRelayPool() { SetSatelliteRelayLimits({}); }
    SmallRelayPool(const SmallRelayPool&) = delete;
    SmallRelayPool& operator=(const SmallRelayPool&) = delete;
};

// The i-th client address of its own (127.0.0.10, 127.0.0.11 ... 127.0.1.0 ...), so that no
// other client's share of the relays limits it.
std::string OwnAddress(int i) {
    int const n = 10 + i;
    return "127.0." + std::to_string(n / 256) + "." + std::to_string(n % 256);
}

// Relays for `count` clients sending `request`: `perAddress` from each of the addresses
// OwnAddress(first) on, connected in batches as the relays take them (so that the web server's
// table never fills). False when the relays did not start.
bool StartRelays(std::vector<std::unique_ptr<RawClient>>* clients, int webPort, const std::string& request, int first,
                 int count, int perAddress) {
    constexpr int kBatch = kWebSessions / 2;
    int const before = SatelliteRelaysRunning();
    for (int i = 0; i < count; ++i) {
        clients->push_back(std::make_unique<RawClient>(webPort, request, OwnAddress(first + i / perAddress).c_str()));
        if ((i + 1) % kBatch == 0 && !RelaysAtLeast(before + i + 1)) return false;
    }
    return RelaysAtLeast(before + count);
}

// The CPU time (ns) of this process's thread named `name` (its first 15 characters), -1 when
// none runs.
long long ThreadCpuNs(const std::string& name) {
    DIR* const tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    long long ns = -1;
    while (dirent* entry = readdir(tasks)) {
        std::string const task = std::string("/proc/self/task/") + entry->d_name;
        std::string comm = QVTest::ReadFile(task + "/comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm.empty() || comm != name.substr(0, 15)) continue;
        ns = std::atoll(QVTest::ReadFile(task + "/schedstat").c_str());
    }
    closedir(tasks);
    return ns;
}

// A route trace served on a satellite thread to a client at the far end of a socket pair; on
// the real clock, whose waits are not re-read in 2 ms slices as a test clock's are.
class RouteServing : public TestlibTest::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    }
    void TearDown() override {
        StopSatServerThreads(&list_);
        EXPECT_TRUE(WaitForSatServerThreadList(&list_, 60000));
        if (fds_[1] >= 0) close(fds_[1]);
        EXPECT_TRUE(WaitForLibraryThreads(60000));
    }
    bool Start(const char* query, uint32_t timeLimitMs) {
        SOCK* const connection = CreateSOCK();
        if (!connection) return false;
        connection->fd = fds_[0];
        auto trace = std::make_shared<RouteTestRecord>();
        ApplyRouteQuery(DecodeRouteQuery(query), trace.get());
        return StartSatServThread(connection, 0, 0, 0, &list_, RouteServerThread, "RouteServerThread", timeLimitMs,
                                  trace) != nullptr;
    }
    // The stream so far, waiting up to 10 s for `word`.
    std::string ReadUntil(const std::string& word) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Has(stream_, word) && !Has(stream_, "error=") && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds_[1], POLLIN, 0};
            if (poll(&p, 1, 100) != 1) continue;
            char buffer[4096];
            ssize_t const n = recv(fds_[1], buffer, sizeof buffer, 0);
            if (n <= 0) break;
            stream_.append(buffer, static_cast<size_t>(n));
        }
        return stream_;
    }
    bool Ended(int seconds) {
        return WaitForSatServerThreadList(&list_, seconds * 1000);
    }

    int fds_[2] = {-1, -1};
    SatServerThreadList list_;
    std::string stream_;
};

// A trace whose only hop has answered waits out its node time-out (a minute). Meanwhile it
// sleeps on its socket rather than polling every millisecond; once its client is gone it ends
// at its next progress line.
TEST_F(RouteServing, WaitsWithoutSpinningAndEndsWithItsClient) {
    ASSERT_TRUE(Start("url=127.0.0.1&pph=1&pt=20000&nt=60000&nhr=1", kRouteServerTimeLimitMs));
    std::string const seen = ReadUntil("route=");
    if (Has(seen, "error=")) GTEST_SKIP() << "no ICMP socket here: " << seen;
    ASSERT_TRUE(Has(seen, "route=127.0.0.1,")) << seen;
    long long const before = ThreadCpuNs("RouteServerThread");
    auto const realStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long long const after = ThreadCpuNs("RouteServerThread");
    long long const realNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - realStart).count();
    ASSERT_GE(before, 0);
    EXPECT_LT(after - before, realNs / 50) << "the trace thread ran " << (after - before) / 1000 << " us of "
                                           << realNs / 1000 << " us";

    close(fds_[1]);
    fds_[1] = -1;
    EXPECT_TRUE(Ended(20)) << "the trace outlived its client";
}

// A trace ends at its thread's time limit, whatever its node time-out.
TEST_F(RouteServing, KeepsItsThreadsTimeLimit) {
    auto const start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Start("url=127.0.0.1&pph=1&pt=20000&nt=60000&nhr=1", 2000));
    EXPECT_TRUE(Ended(30)) << "the trace ran past its thread's 2 s";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(ReadUntil("eof=").rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << stream_;
}

// The satellite's stop ends what its clients started: a route trace waiting out its node
// time-out and an HTTP download whose client reads nothing.
TEST_F(SatelliteRequestsTest, StopEndsRunningTracesAndTransfers) {
    Authorise("runserver=yes\nlastmod=3\n");
    SetSatelliteServices(SatelliteServerServices());
    SetTcpSpeedServerDownloadBytes(uint64_t{1} << 30);
    RawClient trace(WebServerPort(server_),
                    "GET /velora/plugin/route/applet/trace?url=127.0.0.1&pph=1&pt=20000&nt=60000&nhr=1 HTTP/1.1\r\n\r\n");
    std::string seen;
    while (!Has(seen, "route=") && !Has(seen, "error=")) {
        std::string const more = trace.Some();
        if (more.empty()) break;
        seen += more;
    }
    if (Has(seen, "error=")) GTEST_SKIP() << "no ICMP socket here: " << seen;
    ASSERT_TRUE(Has(seen, "route=127.0.0.1,")) << seen;
    RawClient download(WebServerPort(server_), "GET /velora/data.bin HTTP/1.1\r\n\r\n");
    for (int i = 0; i < 2000 && SatServerThreadsRunning() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(SatServerThreadsRunning(), 2);
    ASSERT_EQ(RouteTracesRunning(), 1);

    StopSatelliteServer();
    EXPECT_EQ(RouteTracesRunning(), 0);
    EXPECT_EQ(SatServerThreadsRunning(), 0);
    SetTcpSpeedServerDownloadBytes(0);
}

TEST_F(SatelliteRequestsTest, ModeZeroDeclinesEverything) {
    Authorise("lastmod=3\n");
    size_t const before = fake_.Requests().size();
    for (const char* path : {"velora/VeloraServer/ticket/ra", "velora/upload.bin", "report", "velora/VeloraServer/rtapass"}) {
        EXPECT_EQ(Code(path), "404") << path;
    }
    EXPECT_EQ(fake_.Requests().size(), before);
}

TEST_F(SatelliteRequestsTest, ProtectedCachedPagesNeedAUserLogin) {
    fake_.SetSatelliteFileList("file=/index.html\ngetfrom=/velora/sat/index.html\n");
    fake_.SetSatelliteFile("/velora/sat/index.html", "<p>test page</p>");
    Authorise("runserver=yes\nlastmod=4\nactplc=no\n");
    ASSERT_TRUE(CheckUntilValid());
    std::string const jar = dir_.Path() + "/jar";
    // A style sheet is open; the page sends the client to the login with a key.
    EXPECT_EQ(Code("velora/examples.css"), "200");
    std::string const first = Curl({"-c", jar, "-b", jar, "-D", "-", base_ + "velora/index.html"}).out;
    EXPECT_TRUE(Has(first, "Location: /velora/login?url=%2Fvelora%2Findex.html\r\n")) << first;
    EXPECT_TRUE(Has(first, "Set-Cookie: uid="));
    std::string const login = Curl({"-c", jar, "-b", jar, base_ + "velora/login?url=%2Fvelora%2Findex.html"}).out;
    EXPECT_TRUE(Has(login, "value=\"/velora/index.html\"")) << login;
    std::string const posted =
        Curl({"-c", jar, "-b", jar, "-D", "-", "--data-raw", "user=u&pass=pw&url=%2Fvelora%2Findex.html", base_ + "velora/login"})
            .out;
    EXPECT_TRUE(Has(posted, "Location: /velora/index.html\r\n")) << posted;
    EXPECT_EQ(Curl({"-c", jar, "-b", jar, base_ + "velora/index.html"}).out, "<p>test page</p>");
    // Another client (no key) is still sent to the login.
    EXPECT_TRUE(Has(Curl({"-D", "-", base_ + "velora/index.html"}).out, "Location: /velora/login?url="));
}

TEST_F(SatelliteRequestsTest, CheckCadenceOpensTheListeners) {
    // The SIP, speed and video listeners share a port with a holder (SO_REUSEADDR): theirs stay
    // ours while they open and close. Datagram ports are given up just before the checks that
    // bind them.
    QVTest::HeldPort const heldSip(SOCK_STREAM), heldDown(SOCK_STREAM), heldUp(SOCK_STREAM),
        heldVideo(SOCK_STREAM);
    QVTest::HeldPort heldVoipDown(SOCK_DGRAM), heldVoipUp(SOCK_DGRAM), heldCapacity(SOCK_DGRAM);
    int const sip = heldSip.Port(), speedDown = heldDown.Port(), speedUp = heldUp.Port(),
              video = heldVideo.Port(), down = heldVoipDown.Port(), up = heldVoipUp.Port(),
              capacity = heldCapacity.Port();
    fake_.SetVlsForSatellite(HBRAGetBoardUniqueID(),
                             "vls.version=8.0\nvoip.sipport=" + std::to_string(sip) + "\nvoip.port=" +
                                 std::to_string(down) + "\nvoip.uploadport=" + std::to_string(up) +
                                 "\nvls.download.port=" + std::to_string(speedDown) + "\nvls.upload.port=" +
                                 std::to_string(speedUp) + "\nvideo.port=" + std::to_string(video) +
                                 "\ncapacity.port=" + std::to_string(capacity) + "\n");
    // Each listener by name, with the log of how it opened when one did not.
    auto expectThroughputListening = [&] {
        for (auto [name, listening] : {std::pair{"speed download", TcpListens(speedDown)},
                                       std::pair{"speed upload", TcpListens(speedUp)},
                                       std::pair{"video", TcpListens(video)},
                                       std::pair{"capacity", UdpPortTaken(capacity)}})
            EXPECT_TRUE(listening) << name << "\n" << AuditLogContent();
    };
    auto throughputClosed = [&] {
        return !TcpListens(speedDown) && !TcpListens(speedUp) && !TcpListens(video) && !UdpPortTaken(capacity);
    };
    // Mode 0 fetches nothing and opens nothing.
    for (QVTest::HeldPort* held : {&heldVoipDown, &heldVoipUp, &heldCapacity}) held->Release();
    Authorise("lastmod=1\n");
    CheckSatelliteServer();
    EXPECT_EQ(fake_.Count("/velora/VeloraServer/vls"), 0u);
    EXPECT_EQ(ServingSipPort(), 0);
    EXPECT_TRUE(throughputClosed());
    // A mode change checks at once: the document is fetched and the listeners open.
    Authorise("runserver=yes\nlastmod=1\n");
    CheckSatelliteServer();
    size_t const fetched = fake_.Count("/velora/VeloraServer/vls");
    EXPECT_GE(fetched, 1u);
    EXPECT_EQ(ServingSipPort(), sip);
    EXPECT_EQ(ServingVoipPort(false), down);
    EXPECT_EQ(ServingVoipPort(true), up);
    expectThroughputListening();
    // Within the interval under the same mode nothing happens.
    CheckSatelliteServer();
    EXPECT_EQ(fake_.Count("/velora/VeloraServer/vls"), fetched);
    // Back to mode 0: closed at once.
    Authorise("runserver=no\nlastmod=1\n");
    CheckSatelliteServer();
    EXPECT_EQ(ServingSipPort(), 0);
    EXPECT_EQ(ServingVoipPort(true), 0);
    EXPECT_TRUE(throughputClosed());
    StopSatelliteServer();
}

TEST_F(RealTimeRelaysTest, RelaysPassFilesAndReportsThroughTheController) {
    fake_.SetSatelliteFile("/velora/plugin/applet.jar", "jar bytes");
    Authorise("runserver=yes\nlastmod=3\n");
    SetSatelliteServices(WithSatelliteRelays({}));
    // A plug-in file and a public address probe come from the controller; a missing one is 404.
    EXPECT_EQ(Curl({base_ + "velora/plugin/applet.jar"}).out, "jar bytes");
    EXPECT_EQ(Code("velora/plugin/missing.jar"), "404");
    EXPECT_GE(fake_.Count("/velora/plugin/missing.jar"), 1u);
    // The report reaches the controller with the socket's peer first, whatever the client claims.
    std::string const answer = Curl({"-H", "X-Forwarded-For: 10.9.8.7", "--data-raw", "plugin=voip&ip=10.1.1.1&x=1",
                                     base_ + "velora/VeloraServer/report"})
                                   .out;
    EXPECT_TRUE(Has(answer, "vlsid=")) << answer;
    auto const reports = fake_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].raw, "&ip=127.0.0.1&plugin=voip&ip=10.1.1.1&x=1");
    EXPECT_TRUE(reports[0].lengthMatches);
    EXPECT_TRUE(StopSatelliteRelays(100000));
    EXPECT_EQ(SatelliteRelaysRunning(), 0);
}

// The controller's silence is timed on the real clock: a file whose first byte comes a real
// second late is still relayed, though that second is 20 s of this test's clock (past the relay's
// 5 s wait for the controller).
TEST_F(SatelliteRequestsTest, AControllerSlowOnTheRealClockIsNotTakenForGone) {
    Authorise("runserver=yes\nlastmod=3\n");
    SetSatelliteServices(WithSatelliteRelays({}));
    QVTest::ScriptedResponse late;
    late.body = "jar bytes";
    late.delayMs = 1000;
    fake_.AddFault("/velora/plugin/late.jar", 1, late);
    EXPECT_EQ(Curl({"-w", "\n%{http_code}", base_ + "velora/plugin/late.jar"}).out, "jar bytes\n200");
    EXPECT_TRUE(StopSatelliteRelays(100000));
}

TEST_F(SatelliteRequestsTest, RelaysWithoutAControllerAnswerNotFound) {
    Authorise("runserver=yes\nlastmod=3\n");
    SetSatelliteServices(WithSatelliteRelays({}));
    fake_.Stop();
    EXPECT_EQ(Code("velora/plugin/applet.jar"), "404");
    EXPECT_EQ(Curl({"-w", "%{http_code}", "-o", "/dev/null", "--data-raw", "a=1", base_ + "velora/VeloraServer/report"}).out,
              "404");
    EXPECT_TRUE(StopSatelliteRelays(100000));
}

// A controller's answer to a report goes back whole or not at all: up to 64 KiB it reaches the
// client as it came; one byte more, with a length or in chunks, is a 502 the client can tell from
// an answer, never a 200 with the answer cut to 64 KiB.
TEST_F(SatelliteRequestsTest, AnAnswerPastItsBoundIsABadGatewayNotACutAnswer) {
    Authorise("runserver=yes\nlastmod=3\n");
    SetSatelliteServices(WithSatelliteRelays({}));
    constexpr size_t kBound = 64 * 1024;
    struct Case {
        const char* what;
        size_t size;
        bool chunked;
        const char* code;
    };
    const Case cases[] = {
        {"at the bound", kBound, false, "200"},
        {"a byte past it", kBound + 1, false, "502"},
        {"100 KiB", 100 * 1024, false, "502"},
        {"100 KiB in chunks", 100 * 1024, true, "502"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVTest::ScriptedResponse answer;
        answer.body = std::string(c.size, 'v');
        answer.chunked = c.chunked;
        fake_.AddFault("/velora/VeloraServer/report", 1, answer);
        SkyletTest::ProgramRun const run =
            Curl({"-s", "-o", dir_.Path() + "/answer", "-w", "%{http_code}", "--data-raw", "plugin=voip&x=1",
                  base_ + "velora/VeloraServer/report"});
        EXPECT_EQ(run.out, c.code);
        std::string const got = QVTest::ReadFile(dir_.Path() + "/answer");
        if (std::string(c.code) == "200") {
            EXPECT_EQ(got, answer.body);
        } else {
            EXPECT_EQ(got.find('v'), std::string::npos) << "part of the answer went out";
        }
    }
    EXPECT_TRUE(StopSatelliteRelays(100000));
}

// A relayed file cut short after its head is never passed on as whole: with the controller's
// length the client finds the body short of it; without one (the controller's reply in chunks)
// the relay answers in chunks and ends with the last one only when the controller's reply was
// whole. curl tells a cut transfer by its exit status (18, a partial file).
TEST_F(SatelliteRequestsTest, AFileCutShortIsNeverPassedOnAsWhole) {
    Authorise("runserver=yes\nlastmod=3\n");
    SetSatelliteServices(WithSatelliteRelays({}));
    struct Case {
        const char* what;
        bool chunked;
        int closeAfter;  // bytes of the body before the controller closes, -1: all of it
        int exitCode;
    };
    const Case cases[] = {
        {"whole, with a length", false, -1, 0},
        {"whole, in chunks", true, -1, 0},
        {"cut, with a length", false, 1000, 18},
        {"cut, in chunks", true, 1000, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVTest::ScriptedResponse file;
        file.body = std::string(100000, 'f');
        file.chunked = c.chunked;
        file.pieceBytes = 16384;
        file.closeAfterBodyBytes = c.closeAfter;
        fake_.AddFault("/velora/plugin/file.jar", 1, file);
        SkyletTest::ProgramRun const run =
            Curl({"-s", "-o", dir_.Path() + "/file", "-w", "%{http_code}", base_ + "velora/plugin/file.jar"});
        EXPECT_EQ(run.out, "200");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (c.exitCode == 0) EXPECT_EQ(QVTest::ReadFile(dir_.Path() + "/file"), file.body);
    }
    EXPECT_TRUE(StopSatelliteRelays(100000));
}

// A controller that takes connections and never answers: every relay waits on it (on real time,
// for a minute, so that the pool fills however busy the machine).
TEST_F(RealTimeRelaysTest, EveryPlaceTakenRefusesAfterTheWaitAndAStopEndsThem) {
    SmallRelayPool const pool;
    constexpr int kPlaces = SmallRelayPool::kLimits.places;
    int const fd = RelayToAStuckController();
    ASSERT_GE(fd, 0);

    // Whole reports, each address with its share, take every place and wait on the controller.
    std::vector<std::unique_ptr<RawClient>> clients;
    ASSERT_TRUE(StartRelays(&clients, WebServerPort(server_), kReportRequest, 0, kPlaces,
                            SmallRelayPool::kLimits.placesPerClient));
    ASSERT_TRUE(RelaysReach(kPlaces));
    // None of them is behind: a file and a report of another address wait for a place, find none,
    // and are refused as busy once the wait ran out.
    std::string lateFile, lateReport;
    auto const start = std::chrono::steady_clock::now();
    std::thread file([&] { lateFile = RawClient(WebServerPort(server_), kFileRequest).Answer(); });
    lateReport = RawClient(WebServerPort(server_), kReportRequest).Answer();
    file.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    EXPECT_EQ(lateFile.rfind("HTTP/1.1 503", 0), 0u) << lateFile;
    EXPECT_EQ(lateReport.rfind("HTTP/1.1 503", 0), 0u) << lateReport;
    EXPECT_TRUE(RelaysReach(kPlaces));
    // The stop ends every relay; each answers its client.
    EXPECT_TRUE(StopSatelliteRelays(kReportRelayTimeoutMs + kFileRelayTimeoutMs));
    EXPECT_EQ(SatelliteRelaysRunning(), 0);
    for (auto& client : clients) EXPECT_EQ(client->Answer().rfind("HTTP/1.1 503", 0), 0u);
    close(fd);
}

// The trickling clients' test runs on real time: the body's 10 s grace is long enough for every
// place to be taken and the good requests to come while every trickler still holds its relay.
class TricklingRelaysTest : public SatelliteRequestsTest {
protected:
    TricklingRelaysTest() : SatelliteRequestsTest(1) {}
};

// Clients, two from each address, send a report's head and then one byte now and then: they
// hold every relay, yet a good plug-in file and a good report still go through, each taking the
// place of a trickler; every trickler is answered 408 once its body falls beyond the floor
// rate's allowance, and nothing of theirs reaches the controller as a report.
TEST_F(TricklingRelaysTest, TricklersHoldNoRelayFromAGoodReportOrFile) {
    SmallRelayPool const pool;
    constexpr int kPlaces = SmallRelayPool::kLimits.places;
    fake_.SetSatelliteFile("/velora/plugin/applet.jar", "jar bytes");
    Authorise("runserver=yes\nlastmod=3\n");
    SetSatelliteServices(WithSatelliteRelays({}));
    std::vector<std::unique_ptr<RawClient>> tricklers;
    ASSERT_TRUE(StartRelays(&tricklers, WebServerPort(server_),
                            "POST /velora/VeloraServer/report HTTP/1.1\r\nContent-Length: 1000\r\n\r\nt", 0, kPlaces,
                            SmallRelayPool::kLimits.placesPerClient));
    ASSERT_TRUE(RelaysReach(kPlaces));
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop.load()) {
            for (auto& t : tricklers) t->Send("t");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Let them fall over a second behind the floor rate.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Curl({base_ + "velora/plugin/applet.jar"}).out, "jar bytes");
    std::string const answer = Curl({"--data-raw", "plugin=voip&x=1", base_ + "velora/VeloraServer/report"}).out;
    EXPECT_TRUE(Has(answer, "vlsid=")) << answer;
    for (auto& t : tricklers) {
        std::string const refused = t->Answer();
        EXPECT_EQ(refused.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << refused;
    }
    stop = true;
    trickle.join();
    auto const reports = fake_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].raw, "&ip=127.0.0.1&plugin=voip&x=1");
    EXPECT_TRUE(StopSatelliteRelays(100000));
    EXPECT_EQ(SatelliteRelaysRunning(), 0);
}

// The body's floor rate counts from when the relay reads it: a controller that takes its 10 s
// connect time-out (its backlog full) does not make the client's body too slow; the body is
// drained and, with no controller, answered 404.
TEST_F(SatelliteRequestsTest, ASlowControllerDoesNotCountAgainstTheBody) {
    Authorise("runserver=yes\nlastmod=3\n");
    SetSatelliteServices(WithSatelliteRelays({}));
    int port = 0;
    int const full = TestlibTest::ListenOnLoopback(0, &port);
    ASSERT_GE(full, 0);
    int const filler = TestlibTest::ConnectToLoopback(port);  // the one place of its queue
    ASSERT_GE(filler, 0);
    ASSERT_TRUE(HBRASetLKSServer(("127.0.0.1:" + std::to_string(port)).c_str(), "pw"));
    RawClient client(WebServerPort(server_), "POST /velora/VeloraServer/report HTTP/1.1\r\nContent-Length: 3\r\n\r\n");
    ASSERT_TRUE(RelaysReach(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(client.Send("a=1"));
    std::string const answer = client.Answer();
    EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer;
    EXPECT_TRUE(Has(AuditLogContent(), "ReportRelayThread: failed to connect to server"));
    close(filler);
    close(full);
}

// A report must be relayed whole or refused: one framed by chunks (with or without a length
// beside them) is answered 411 and nothing reaches the controller.
TEST_F(SatelliteRequestsTest, ChunkedReportIsRefused) {
    Authorise("runserver=yes\nlastmod=3\n");
    SetSatelliteServices(WithSatelliteRelays({}));
    std::string const chunks = "7\r\nplugin=\r\n4\r\nvoip\r\n0\r\n\r\n";
    const std::string requests[] = {
        "POST /velora/VeloraServer/report HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks,
        "POST /velora/VeloraServer/report HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks,
    };
    for (auto const& request : requests) {
        std::string const refused = RawClient(WebServerPort(server_), request).Answer();
        EXPECT_EQ(refused.rfind("HTTP/1.1 411 Length Required\r\n", 0), 0u) << refused;
    }
    EXPECT_EQ(Curl({"-w", "%{http_code}", "-o", "/dev/null", "-H", "Transfer-Encoding: chunked", "--data-raw",
                    "plugin=voip", base_ + "velora/VeloraServer/report"})
                  .out,
              "411");
    EXPECT_EQ(fake_.Count("/velora/VeloraServer/report"), 0u);
    EXPECT_EQ(SatelliteRelaysRunning(), 0);
}

// A report's body is bounded at 16 MiB: one byte more is refused at its head (400), before any
// relay starts; one of exactly 16 MiB, sent after the relay's "100 Continue", reaches the
// controller whole.
TEST_F(RealTimeRelaysTest, ReportBoundIsSixteenMebibytes) {
    Authorise("runserver=yes\nlastmod=3\n");
    SetSatelliteServices(WithSatelliteRelays({}));
    constexpr size_t kBound = 16u * 1024 * 1024;
    std::string const over = RawClient(WebServerPort(server_), "POST /velora/VeloraServer/report HTTP/1.1\r\n"
                                                               "Content-Length: " + std::to_string(kBound + 1) +
                                                               "\r\n\r\n")
                                 .Answer();
    EXPECT_EQ(over.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << over;
    EXPECT_EQ(fake_.Count("/velora/VeloraServer/report"), 0u);

    // Made before the request: the relay's floor counts from its "100 Continue", and 16 MiB made
    // under a thread checker on a busy machine has taken 20 s.
    std::string body = "plugin=big&x=" + std::string(kBound - 13, 'b');
    ASSERT_EQ(body.size(), kBound);
    RawClient whole(WebServerPort(server_), "POST /velora/VeloraServer/report HTTP/1.1\r\nExpect: 100-continue\r\n"
                                            "Content-Length: " + std::to_string(kBound) + "\r\n\r\n");
    EXPECT_EQ(whole.Some(), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(whole.Send(body)) << whole.Answer().substr(0, 300);
    // The controller takes the whole body before it answers: under a thread checker on a busy
    // machine, 16 MiB through the relay and the fake controller has taken 16 s.
    std::string const answer = whole.Answer(120000);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 200);
    EXPECT_TRUE(Has(answer, "vlsid=")) << answer.substr(0, 200);
    auto const reports = fake_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].raw.size(), std::string("&ip=127.0.0.1&").size() + kBound);
    EXPECT_TRUE(reports[0].lengthMatches);
    EXPECT_TRUE(StopSatelliteRelays(100000));
}

// Two stops overlapping: the one that gives up first does not let relays in while the other
// still waits; once both ended relays start again. The relay's thread is held meanwhile, as a
// busy machine would hold it, until the overlap was seen (a hold of fixed length ran out on a
// loaded machine before the checks were done).
TEST_F(SatelliteRequestsTest, OverlappingStopsKeepRelaysOut) {
    Authorise("runserver=yes\nlastmod=3\n");
    SetSatelliteServices(WithSatelliteRelays({}));
    int port = 0;
    int const fd = TestlibTest::ListenOnLoopback(8, &port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(HBRASetLKSServer(("127.0.0.1:" + std::to_string(port)).c_str(), "pw"));
    RawClient held(WebServerPort(server_), kReportRequest);
    ASSERT_TRUE(RelaysReach(1));
    // The relay's thread runs (and has its name) once it connected to the controller.
    pollfd connected{fd, POLLIN, 0};
    ASSERT_EQ(poll(&connected, 1, 10000), 1);
    TestlibTest::HeldThread holder;
    ASSERT_TRUE(holder.Hold("reportrelay"));
    std::atomic<bool> longStopDone{false};
    bool longStopResult = false;
    std::thread longStop([&] {
        longStopResult = StopSatelliteRelays(kReportRelayTimeoutMs + kFileRelayTimeoutMs);
        longStopDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(StopSatelliteRelays(0)) << "the relay still runs";
    EXPECT_EQ(RawClient(WebServerPort(server_), kFileRequest).Answer().rfind("HTTP/1.1 503", 0), 0u)
        << "the first stop still waits";
    EXPECT_FALSE(longStopDone.load()) << "the relay ended too soon to show the overlap";
    holder.Release();
    longStop.join();
    EXPECT_TRUE(longStopResult);
    EXPECT_EQ(held.Answer().rfind("HTTP/1.1 503", 0), 0u);
    RawClient after(WebServerPort(server_), kFileRequest);
    EXPECT_TRUE(RelaysReach(1));
    EXPECT_TRUE(StopSatelliteRelays(kReportRelayTimeoutMs + kFileRelayTimeoutMs));
    EXPECT_EQ(after.Answer().rfind("HTTP/1.1 503", 0), 0u);
    close(fd);
}

// The agent's own tick opens the satellite once authorised for it; its teardown, with a client
// thread served on the speed listener and a relay held by a stalled controller, closes the
// listeners, ends the client thread and waits for the relay before the done flag.
TEST_F(SatelliteRequestsTest, AgentTickOpensAndTeardownStopsTheSatellite) {
    // The speed and SIP listeners share these ports with their holders (SO_REUSEADDR).
    QVTest::HeldPort const heldDown(SOCK_STREAM), heldSip(SOCK_STREAM);
    int const speedDown = heldDown.Port(), sip = heldSip.Port();
    fake_.SetVlsForSatellite(HBRAGetBoardUniqueID(), "vls.version=8.0\nvls.download.port=" +
                                                         std::to_string(speedDown) + "\nvoip.sipport=" +
                                                         std::to_string(sip) + "\n");
    fake_.SetCorvaneConfig("status=authgranted\nrunserver=yes\nlastmod=1\n");
    QVTest::ScriptedResponse stall;
    stall.stallBeforeReply = true;
    fake_.AddFault("/velora/VeloraServer/report", 1, stall);
    TestHandle agent = nullptr;
    ASSERT_EQ(StartTestTaskManager(&agent, 0, "0.0.0.0", 0, fake_.HostAndPort().c_str(), "pw"), 0);
    // Up to a minute of real time: on a busy machine the tick's requests to the controller, timed
    // on this 20 times faster clock, may run out and be asked again a check later.
    bool open = false;
    for (int i = 0; i < 6000 && !open; ++i) {
        open = ServingSipPort() == sip && TcpListens(speedDown);
        if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(open) << "the tick opened the listeners";
    // A client of the speed listener that never reads: its server thread runs until stopped.
    int const client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(speedDown));
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    for (int i = 0; i < 300 && SatServerThreadsRunning() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(SatServerThreadsRunning(), 0);
    SetSatelliteServices(WithSatelliteRelays({}));
    RawClient relayed(WebServerPort(server_), kReportRequest);
    for (int i = 0; i < 300 && fake_.Count("/velora/VeloraServer/report") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    DoneFlag done;
    ASSERT_EQ(StopTestTaskManager(agent, &done), 0);
    for (int i = 0; i < 1500 && done->load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(done->load(), 1);
    EXPECT_EQ(SatelliteRelaysRunning(), 0);
    EXPECT_EQ(relayed.Answer().rfind("HTTP/1.1 503", 0), 0u);
    EXPECT_EQ(SatServerThreadsRunning(), 0);
    EXPECT_EQ(ServingSipPort(), 0);
    EXPECT_FALSE(TcpListens(speedDown));
    close(client);
    fake_.Release();
}

using TestlibTest::PacedClient;

// A report's head announcing `length` bytes of body.
std::string ReportHead(size_t length) {
    return "POST /velora/VeloraServer/report HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Clients that never fall behind the floor, or did not yet, and still must not hold the relays
// from others: slow readers of a 1 MiB plug-in file and senders of 16 MiB reports, each a little
// above the floor (5000 B/s), and fresh tricklers. Sixteen addresses (127.0.0.10-25) each send
// as many as their share of the places and of the waits: each keeps two places, and its two
// waiting requests are refused once their wait ran out. Beside them a good report from
// 127.0.0.2 and a good file from 127.0.0.3 go through within seconds.
enum class Hostile { SlowReaders, ReportsAboveTheFloor, FreshTricklers };

struct HostileCase {
    const char* name;
    Hostile kind;
    int goodAfterMs;  // from the hostile clients' connects to the good requests
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileRelayClientsTest : public SatelliteRequestsTest, public ::testing::WithParamInterface<HostileCase> {
protected:
    HostileRelayClientsTest() : SatelliteRequestsTest(1) {}
};

TEST_P(HostileRelayClientsTest, AGoodReportAndFileFromElsewhereGoThrough) {
    HostileCase const c = GetParam();
    constexpr int kAddresses = 16;
    constexpr int kPlacesPerAddress = 2, kWaitsPerAddress = 2;
    constexpr int kPerAddress = kPlacesPerAddress + kWaitsPerAddress;
    fake_.SetSatelliteFile("/velora/plugin/applet.jar", "jar bytes");
    // Large enough to read for minutes, small enough that what the controller's kernel takes
    // ahead of 32 readers stays a few tens of MiB.
    fake_.SetSatelliteFile("/velora/plugin/big.jar", std::string(1u << 20, 'B'));
    Authorise("runserver=yes\nlastmod=3\n");
    SetSatelliteServices(WithSatelliteRelays({}));
    std::vector<std::unique_ptr<PacedClient>> hostile;
    for (int i = 0; i < kAddresses * kPerAddress; ++i) {
        PacedClient::Plan plan;
        plan.from = OwnAddress(i / kPerAddress);
        switch (c.kind) {
            case Hostile::SlowReaders:
                plan.head = "GET /velora/plugin/big.jar HTTP/1.1\r\n\r\n";
                plan.readRate = 5000;
                plan.receiveBuffer = 16384;
                break;
            case Hostile::ReportsAboveTheFloor:
                plan.head = ReportHead(16u << 20);
                plan.bodyBytes = 16u << 20;
                plan.sendRate = 5000;
                break;
            case Hostile::FreshTricklers:
                plan.head = ReportHead(100000);
                plan.bodyBytes = 100000;
                plan.sendRate = 10;
                break;
        }
        int const before = SatelliteRelaysRunning();
        hostile.push_back(std::make_unique<PacedClient>(WebServerPort(server_), plan));
        ASSERT_TRUE(hostile.back()->Connected());
        // One at a time, as the relays take them, so that the web server's table never fills (a
        // wait that ran out meanwhile leaves the count as it was: then the pause is all).
        for (int j = 0; j < 200 && SatelliteRelaysRunning() == before; ++j)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Every address holds its share of the places (its waits may have run out already).
    EXPECT_GE(SatelliteRelaysRunning(), kAddresses * kPlacesPerAddress);
    Suspend(c.goodAfterMs);

    SkyletTest::ProgramRun report, file;
    auto const start = std::chrono::steady_clock::now();
    std::thread reporter([&] {
        report = Curl({"--interface", "127.0.0.2", "-w", "\n%{http_code}", "--data-raw", "plugin=voip&x=1",
                       base_ + "velora/VeloraServer/report"});
    });
    std::thread fetcher([&] {
        file = Curl({"--interface", "127.0.0.3", "-w", "\n%{http_code}", base_ + "velora/plugin/applet.jar"});
    });
    reporter.join();
    fetcher.join();
    auto const took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(file.out, "jar bytes\n200");
    EXPECT_TRUE(Has(report.out, "vlsid=") && report.out.substr(report.out.size() - 4) == "\n200") << report.out;
    // Served within seconds (a request that found no place would have been refused 503).
    EXPECT_LT(took, std::chrono::seconds(10));
    bool reached = false;
    for (auto const& r : fake_.Reports()) reached = reached || r.raw == "&ip=127.0.0.2&plugin=voip&x=1";
    EXPECT_TRUE(reached);
    // Each address got its share; its other requests were refused once their wait ran out.
    auto busy = [&hostile] {
        int n = 0;
        for (auto const& h : hostile) n += h->Answer().rfind("HTTP/1.1 503", 0) == 0;
        return n;
    };
    for (int i = 0; i < 2000 && busy() < kAddresses * kWaitsPerAddress; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(busy(), kAddresses * kWaitsPerAddress);
    // Once the refused reports' lingers ended, only the places run.
    for (int i = 0; i < 2000 && SatelliteRelaysRunning() > kAddresses * kPlacesPerAddress; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_LE(SatelliteRelaysRunning(), kAddresses * kPlacesPerAddress);
    hostile.clear();
    EXPECT_TRUE(StopSatelliteRelays(100000));
}

INSTANTIATE_TEST_SUITE_P(
    Satellite, HostileRelayClientsTest,
    ::testing::Values(HostileCase{"SlowReadersAboveTheFloor", Hostile::SlowReaders, 1000},
                      HostileCase{"ReportsAboveTheFloor", Hostile::ReportsAboveTheFloor, 1000},
                      HostileCase{"FreshTricklers", Hostile::FreshTricklers, 500}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// Reports relayed to the controller hold a connection of it each while their bodies trickle in
// (here at 5000 B/s, a little above the floor, from sixteen addresses with their share each);
// the satellite's own requests to it (the authorisation, every minute) must still be answered,
// or after four failed ones in a row the satellite would leave its serving mode and answer every
// request 404. Eight minutes of the agent's tick (its authorisation and satellite checks every
// second) on a clock 20 times real time, counted from the first sender's start: a relay ends at
// ten minutes however fast its body comes, so the checks after them have two minutes (six real
// seconds) on a loaded machine, however long the 32 senders took to start (nine minutes counted
// from the last start left one minute for both, and a loaded machine overran it: every relay had
// ended). The bodies are the largest a report may have, 16 MiB, which take 55 minutes of that
// clock, so none runs out.
class SatelliteModeTest : public SatelliteRequestsTest {
protected:
    SatelliteModeTest() : SatelliteRequestsTest(20) {}
};

TEST_F(SatelliteModeTest, RelayedReportsLeaveTheControllerFreeToKeepTheSatelliteServing) {
    fake_.SetCorvaneConfig("status=authgranted\nrunserver=yes\nlastmod=3\n");
    CheckAuthorisation();
    ASSERT_TRUE(GetAuthorisation().granted);
    ASSERT_EQ(SatelliteMode(), 2);
    SetSatelliteServices(WithSatelliteRelays({}));
    constexpr int kAddresses = 16;
    int64_t const start = QV::CurrentClock().NowSteadyMs();
    std::vector<std::unique_ptr<PacedClient>> senders;
    for (int i = 0; i < kAddresses * 2; ++i) {  // each address with its share of 2 places
        PacedClient::Plan plan;
        plan.from = OwnAddress(i / 2);
        plan.head = ReportHead(16u << 20);
        plan.bodyBytes = 16u << 20;
        plan.sendRate = 5000;
        plan.firstBurst = 256u << 10;  // slack against a busy machine holding the sender back
        // Turns of a library second (5000 bytes a send): at the default 2 ms the 32 senders alone
        // woke 16000 times a real second.
        plan.turnMs = 50;
        senders.push_back(std::make_unique<PacedClient>(WebServerPort(server_), plan));
        ASSERT_TRUE(senders.back()->Connected());
        ASSERT_TRUE(RelaysAtLeast(i + 1));
    }
    size_t const asked = fake_.Count("/velora/rta/corvaneconfig");
    while (QV::CurrentClock().NowSteadyMs() - start < 8 * 60000) {
        CheckAuthorisation();
        CheckSatelliteServer();
        Suspend(1000);
    }
    // The senders still hold relays (a busy machine may have held one behind its floor).
    EXPECT_GT(SatelliteRelaysRunning(), 0);
    EXPECT_TRUE(GetAuthorisation().granted);
    EXPECT_EQ(SatelliteMode(), 2);
    // The authorisations, one a minute, reached the controller and were answered (a busy
    // machine may stretch a minute or two; with the controller held none is).
    EXPECT_GE(fake_.Count("/velora/rta/corvaneconfig"), asked + 5);
    EXPECT_EQ(Curl({"--interface", "127.0.0.2", "-w", "%{http_code}", "-o", "/dev/null",
                    base_ + "velora/VeloraServer/ticket/ra"})
                  .out,
              "200");
    senders.clear();
    EXPECT_TRUE(StopSatelliteRelays(100000));
}

// A report's body keeps a floor rate of 4096 bytes a second after a grace of 10 s: a silent body
// is refused at 10 s, one at half the floor when the grace is used up (10 s + t / 2 = t at 20 s),
// and one at twice the floor is relayed whole. On a clock 10 times real time.
class ReportFloorTest : public SatelliteRequestsTest {
protected:
    ReportFloorTest() : SatelliteRequestsTest(10) {}
};

TEST_F(ReportFloorTest, BodiesBehindTheFloorAreRefusedOnceTheGraceIsUsed) {
    Authorise("runserver=yes\nlastmod=3\n");
    SetSatelliteServices(WithSatelliteRelays({}));
    struct Case {
        const char* what;
        double rate;            // bytes per second of body
        size_t length;
        const char* status;     // the answer's status line
        int64_t fromMs, toMs;   // when it comes (library ms after the connect)
    };
    const Case cases[] = {
        {"silent", 0, 100000, "HTTP/1.1 408 Request Timeout", 10000, 30000},
        {"half the floor", 2048, 400000, "HTTP/1.1 408 Request Timeout", 15000, 35000},
        {"twice the floor", 8192, 160000, "HTTP/1.1 200 OK", 19000, 60000},
    };
    std::vector<std::unique_ptr<PacedClient>> clients;
    for (size_t i = 0; i < std::size(cases); ++i) {
        PacedClient::Plan plan;
        plan.from = OwnAddress(static_cast<int>(i));
        plan.head = ReportHead(cases[i].length);
        plan.bodyBytes = cases[i].length;
        plan.sendRate = cases[i].rate;
        clients.push_back(std::make_unique<PacedClient>(WebServerPort(server_), plan));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        PacedClient& client = *clients[i];
        ASSERT_TRUE(client.WaitForAnswer(30000));
        EXPECT_EQ(client.Answer().rfind(std::string(cases[i].status) + "\r\n", 0), 0u) << client.Answer();
        EXPECT_GE(client.AnsweredAfterMs(), cases[i].fromMs);
        EXPECT_LT(client.AnsweredAfterMs(), cases[i].toMs);
    }
    EXPECT_TRUE(StopSatelliteRelays(100000));
}

// Grants the satellite mode from an authorisation reply's text: no request to the controller
// runs on a fast clock. True when the text was taken.
bool GrantServingFromText() {
    std::string const grant = "status=authgranted\nrunserver=yes\nlastmod=3\n";
    return HBRADecodeAuthorisation(grant.c_str(), static_cast<int>(grant.size()));
}

// However fast its body comes, a report relay ends after 600 s: a body 2.5 times the floor rate
// is refused 408 at ten minutes. On a clock 10 times real time (a minute), authorised from the
// reply's text so that no request to the controller runs on it. The web server's waits run on
// that clock too: its 10 s for a new connection's request were a tenth of a real second at 100
// times, less than a loaded machine may hold the client between its connect and its request.
class ReportRelayCapTest : public SatelliteRequestsTest {
protected:
    ReportRelayCapTest() : SatelliteRequestsTest(10) {}
};

TEST_F(ReportRelayCapTest, ABodyAboveTheFloorEndsAtTenMinutes) {
    ASSERT_TRUE(GrantServingFromText());
    SetSatelliteServices(WithSatelliteRelays({}));
    PacedClient::Plan plan;
    plan.head = ReportHead(16u << 20);
    plan.bodyBytes = 16u << 20;
    plan.sendRate = 10240;
    plan.firstBurst = 1u << 20;  // slack against a busy machine holding the sender back
    PacedClient client(WebServerPort(server_), plan);
    ASSERT_TRUE(client.WaitForAnswer(100000)) << "no answer in 1000 s";
    EXPECT_EQ(client.Answer().rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << client.Answer();
    EXPECT_GE(client.AnsweredAfterMs(), 600000);
    EXPECT_LT(client.AnsweredAfterMs(), 800000);
    EXPECT_LT(client.BodySent(), 16u << 20);
    EXPECT_TRUE(StopSatelliteRelays(100000));
}

// Waits (real time, up to `realMs`) until no relay runs; the library ms from `since` when none
// did, -1 when one still runs.
int64_t RelaysEndedAfterMs(int64_t since, int realMs) {
    for (int i = 0; i < realMs / 5 && SatelliteRelaysRunning() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return SatelliteRelaysRunning() > 0 ? -1 : QV::CurrentClock().NowSteadyMs() - since;
}

const std::string kBigFileRequest = "GET /velora/plugin/big.jar HTTP/1.1\r\n\r\n";

// One reader of a relayed file, run until its relay ended.
struct FileRead {
    std::string answer;         // its first bytes
    int64_t endedAfterMs = -1;  // library ms from the connect to the relay's end
    size_t bytesRead = 0;       // when the relay ended
    bool ended = false;         // the reader saw the close
};

// Reads with `plan` until the relay ends (waiting up to `endWithinMs` of real time), then waits
// up to `closeWithinMs` of real time for the reader to see the close.
FileRead ReadRelayedFile(int webPort, const PacedClient::Plan& plan, int closeWithinMs, int endWithinMs = 60000) {
    FileRead read;
    int64_t const start = QV::CurrentClock().NowSteadyMs();
    PacedClient reader(webPort, plan);
    if (!reader.Connected() || !RelaysAtLeast(1)) return read;
    read.endedAfterMs = RelaysEndedAfterMs(start, endWithinMs);
    read.bytesRead = reader.BytesRead();
    for (int i = 0; i < closeWithinMs / 5 && !reader.Ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    read.ended = reader.Ended();
    read.answer = reader.Answer();
    return read;
}

// A file's reader keeps a floor rate of 4096 bytes a second once its buffers are full, after a
// grace of 10 s: a reader that stalls is cut off at 10 s, one at half the floor when the grace is
// used up (10 s + t / 2 = t at 20 s), and one at twice the floor reads the file whole (a stalled
// reader reads 64 bytes a second, enough to see the answer's head). One reader
// at a time, its relay's end timed; on a clock 10 times real time.
class FileFloorTest : public SatelliteRequestsTest {
protected:
    FileFloorTest() : SatelliteRequestsTest(10) {}
};

TEST_F(FileFloorTest, ReadersBehindTheFloorAreCutOnceTheGraceIsUsed) {
    fake_.SetSatelliteFile("/velora/plugin/big.jar", std::string(3u << 20, 'B'));
    std::string const mid(400u << 10, 'M');
    fake_.SetSatelliteFile("/velora/plugin/mid.jar", mid);
    Authorise("runserver=yes\nlastmod=3\n");
    SetSatelliteServices(WithSatelliteRelays({}));
    struct Case {
        const char* what;
        const char* path;
        double readRate;       // bytes per second
        bool whole;            // the reader gets the whole file, else it is cut off
        // When the relay ends (library ms after the connect). The end comes later on a busy
        // machine, where the controller's pieces come late (its waits are not the reader's): 51 s
        // for the reader at half the floor once. A grace ten times as long would end the two
        // readers at 100 s and 200 s.
        int64_t fromMs, toMs;
    };
    const Case cases[] = {
        {"stalled", "big.jar", 64, false, 9000, 60000},
        {"half the floor", "big.jar", 2048, false, 17000, 90000},
        {"twice the floor", "mid.jar", 8192, true, 0, 120000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PacedClient::Plan plan;
        plan.head = std::string("GET /velora/plugin/") + c.path + " HTTP/1.1\r\n\r\n";
        plan.readRate = c.readRate;
        plan.receiveBuffer = 16384;
        FileRead const read = ReadRelayedFile(WebServerPort(server_), plan, c.whole ? 30000 : 0);
        EXPECT_EQ(read.answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << read.answer;
        EXPECT_GE(read.endedAfterMs, c.fromMs);
        EXPECT_LT(read.endedAfterMs, c.toMs);
        if (c.whole) {
            EXPECT_TRUE(read.ended) << "the reader did not get the whole file";
            EXPECT_TRUE(Has(read.answer, "Content-Length: " + std::to_string(mid.size()))) << read.answer;
        } else {
            EXPECT_LT(read.bytesRead, 1u << 20);
        }
    }
    EXPECT_TRUE(StopSatelliteRelays(100000));
}

// However fast its reader, a file relay ends after 600 s: a reader a little above the floor of a
// file it would take over 1000 s to read is cut off at ten minutes. On a clock 10 times real time
// (a minute), authorised from the reply's text so that no request to the controller runs on it.
// The web server's 10 s wait for a new connection's request is a real second on it; at 25 times
// it was 0.4 s, which a loaded machine's client overran between its connect and its request.
class FileRelayCapTest : public SatelliteRequestsTest {
protected:
    FileRelayCapTest() : SatelliteRequestsTest(10) {}
};

TEST_F(FileRelayCapTest, AReaderAboveTheFloorIsCutAtTenMinutes) {
    ASSERT_TRUE(GrantServingFromText());
    size_t const size = 5u << 20;
    fake_.SetSatelliteFile("/velora/plugin/big.jar", std::string(size, 'B'));
    SetSatelliteServices(WithSatelliteRelays({}));
    PacedClient::Plan plan;
    plan.head = kBigFileRequest;
    plan.readRate = 5000;
    plan.receiveBuffer = 16384;
    FileRead const read = ReadRelayedFile(WebServerPort(server_), plan, 0, 100000);
    EXPECT_EQ(read.answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << read.answer;
    EXPECT_GE(read.endedAfterMs, 600000);
    EXPECT_LT(read.endedAfterMs, 800000);
    EXPECT_LT(read.bytesRead, size);
    EXPECT_TRUE(StopSatelliteRelays(100000));
}

// A report cut before its body was whole is answered, then what its client still sends is read
// and dropped for half a second before the close: the client's sends in that time go through and
// it reads the answer; one that goes on sending finds the connection closed within seconds. Cut
// by a stop while relayed, or refused once its wait for a place ran out (its address holds its
// share of the places, at a controller that never answers).
class CutReportTest : public RealTimeRelaysTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CutReportTest, LingersBeforeTheClose) {
    bool const byTheWait = GetParam();
    Authorise("runserver=yes\nlastmod=3\n");
    SetSatelliteServices(WithSatelliteRelays({}));
    int port = 0;
    int const stuck = TestlibTest::ListenOnLoopback(8, &port);
    ASSERT_GE(stuck, 0);
    std::vector<std::unique_ptr<RawClient>> holders;
    if (byTheWait) {
        ASSERT_TRUE(HBRASetLKSServer(("127.0.0.1:" + std::to_string(port)).c_str(), "pw"));
        for (int i = 0; i < 2; ++i)  // an address's share of the places
            holders.push_back(std::make_unique<RawClient>(WebServerPort(server_), kReportRequest));
        ASSERT_TRUE(RelaysReach(2));
    }
    int const fd = TestlibTest::ConnectFrom("127.0.0.1", WebServerPort(server_));
    ASSERT_GE(fd, 0);
    std::string const start = ReportHead(1000000) + std::string(1000, 'x');
    ASSERT_EQ(send(fd, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
    ASSERT_TRUE(RelaysReach(static_cast<int>(holders.size()) + 1));
    std::thread stop;
    if (!byTheWait) stop = std::thread([] { StopSatelliteRelays(100000); });
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1);
    auto const answered = std::chrono::steady_clock::now();
    std::string const piece(1000, 'x');
    bool failed = false;
    auto lastSend = answered;
    while (!failed && std::chrono::steady_clock::now() - answered < std::chrono::seconds(10)) {
        failed = send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0;
        if (!failed) lastSend = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (stop.joinable()) stop.join();
    EXPECT_TRUE(failed) << "the connection was never closed";
    EXPECT_GE(lastSend - answered, std::chrono::milliseconds(200)) << "closed without a linger";
    EXPECT_LT(lastSend - answered, std::chrono::seconds(3)) << "lingered too long";
    char buffer[4096];
    ssize_t const n = recv(fd, buffer, sizeof buffer, 0);
    std::string const answer = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
    close(fd);
    EXPECT_TRUE(StopSatelliteRelays(100000));
    close(stuck);
}

INSTANTIATE_TEST_SUITE_P(Satellite, CutReportTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "RefusedOnceItsWaitRanOut" : "CutByAStop");
                         });

// A request and the library ms until its answer's first byte came (-1: none in 20 s).
struct TimedAnswer {
    std::string answer;
    int64_t afterMs = -1;
};

TimedAnswer AnswerTimed(int webPort, const std::string& from) {
    int64_t const start = QV::CurrentClock().NowSteadyMs();
    RawClient client(webPort, kReportRequest, from.c_str());
    TimedAnswer timed;
    timed.answer = client.Some();
    if (!timed.answer.empty()) timed.afterMs = QV::CurrentClock().NowSteadyMs() - start;
    return timed;
}

// The wait for a place is bounded per address and in all: with a controller that never answers,
// an address that holds its places may have two requests waiting and its third is refused at
// once; once the wait list is full, a request that would wait is refused at once too, from
// whichever address. The waiting ones are refused once their wait ran out.
TEST_F(RealTimeRelaysTest, TheWaitForAPlaceIsBoundedPerAddressAndInAll) {
    SmallRelayPool const pool;
    SatelliteRelayLimits const& bound = SmallRelayPool::kLimits;
    int const stuck = RelayToAStuckController();
    ASSERT_GE(stuck, 0);
    int const web = WebServerPort(server_);
    int const addresses = bound.waiters / bound.waitsPerClient + 1;
    std::vector<std::unique_ptr<RawClient>> held, waiting;
    ASSERT_TRUE(StartRelays(&held, web, kReportRequest, 0, addresses * bound.placesPerClient, bound.placesPerClient));
    int const places = addresses * bound.placesPerClient;

    // Per address: two wait, the third is refused at once.
    auto const first = std::chrono::steady_clock::now();
    ASSERT_TRUE(StartRelays(&waiting, web, kReportRequest, 0, bound.waitsPerClient, bound.waitsPerClient));
    ASSERT_LT(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(1500))
        << "a machine too busy to show the bound before the waits run out";
    TimedAnswer const third = AnswerTimed(web, OwnAddress(0));
    EXPECT_EQ(third.answer.rfind("HTTP/1.1 503", 0), 0u) << third.answer;
    EXPECT_LT(third.afterMs, 3000) << "the third request of an address waited";
    for (auto& w : waiting) EXPECT_EQ(w->Some().rfind("HTTP/1.1 503", 0), 0u);
    auto const waited = std::chrono::steady_clock::now() - first;
    EXPECT_GE(waited, std::chrono::milliseconds(3000));
    waiting.clear();
    ASSERT_TRUE(RelaysReach(places));

    // In all: every address but the last fills its waits; the last one's next request, which
    // would wait, is refused at once. A busy machine may take so long to fill the list that its
    // first waits run out before the last request comes: then the waits are filled again.
    TimedAnswer over;
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto const filling = std::chrono::steady_clock::now();
        // (A fill so slow that the first waits ran out meanwhile never reaches the count.)
        bool const filled = StartRelays(&waiting, web, kReportRequest, 0, bound.waiters, bound.waitsPerClient);
        bool const inTime =
            filled && std::chrono::steady_clock::now() - filling < std::chrono::milliseconds(1500);
        if (inTime) over = AnswerTimed(web, OwnAddress(addresses - 1));
        for (auto& w : waiting) EXPECT_EQ(w->Some().rfind("HTTP/1.1 503", 0), 0u);
        waiting.clear();
        ASSERT_TRUE(RelaysReach(places));
        if (inTime) break;
    }
    EXPECT_EQ(over.answer.rfind("HTTP/1.1 503", 0), 0u) << over.answer;
    EXPECT_GE(over.afterMs, 0);
    EXPECT_LT(over.afterMs, 3000) << "a request past the full wait list waited";
    EXPECT_TRUE(StopSatelliteRelays(kReportRelayTimeoutMs + kFileRelayTimeoutMs));
    close(stuck);
}

// Relay threads are bounded too, by every place and every wait: a relay displaced from its place
// runs on until its thread ends. Here a pool of one place and one wait (two threads): a silent
// report holds the place and its thread is held, as a busy machine would hold it; a report of
// another address waits and takes its place once it is over a second behind its floor. With the
// displaced relay's thread still running, a third address's request is refused at once though
// the wait list is empty; it would otherwise wait for a place as a third thread.
TEST_F(RealTimeRelaysTest, ADisplacedRelayCountsAgainstTheThreadsUntilItEnds) {
    SetSatelliteRelayLimits({1, 1, 1, 1});
    struct Restore {
        ~Restore() { SetSatelliteRelayLimits({}); }
    } const restore;
    int const stuck = RelayToAStuckController();
    ASSERT_GE(stuck, 0);
    int const web = WebServerPort(server_);
    RawClient silent(web, "POST /velora/VeloraServer/report HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 1000\r\n\r\n",
                     OwnAddress(0).c_str());
    // Its body's clock runs from the "100 Continue", after the relay reached the controller.
    ASSERT_EQ(silent.Some(), "HTTP/1.1 100 Continue\r\n\r\n");
    pollfd connected{stuck, POLLIN, 0};
    ASSERT_EQ(poll(&connected, 1, 10000), 1);
    int const first = accept(stuck, nullptr, nullptr);
    ASSERT_GE(first, 0);
    TestlibTest::HeldThread held;
    ASSERT_TRUE(held.Hold("reportrelay"));
    RawClient displacing(web, kReportRequest, OwnAddress(1).c_str());
    // It reaches the controller once it took the place (the silent one a second behind).
    ASSERT_EQ(poll(&connected, 1, 10000), 1) << "the second relay never took the place";
    ASSERT_EQ(SatelliteRelaysRunning(), 2);
    TimedAnswer const third = AnswerTimed(web, OwnAddress(2));
    EXPECT_EQ(third.answer.rfind("HTTP/1.1 503", 0), 0u) << third.answer;
    EXPECT_GE(third.afterMs, 0);
    EXPECT_LT(third.afterMs, 3000) << "a request past the relay threads waited for a place";
    held.Release();
    std::string const cut = silent.Answer();
    EXPECT_EQ(cut.rfind("HTTP/1.1 408", 0), 0u) << cut;
    EXPECT_TRUE(StopSatelliteRelays(kReportRelayTimeoutMs + kFileRelayTimeoutMs));
    close(first);
    close(stuck);
}

// A file's controller that falls silent is given up after 5 s of real time: its reader has the
// head with the file's length and what came before the silence, then the connection closes, short
// of that length, so the reader can tell the file was cut.
TEST_F(RealTimeRelaysTest, AFileWhoseControllerFallsSilentIsCutAfterFiveSeconds) {
    Authorise("runserver=yes\nlastmod=3\n");
    SetSatelliteServices(WithSatelliteRelays({}));
    QVTest::ScriptedResponse silent;
    silent.body = std::string(100000, 'f');
    silent.stallAfterBodyBytes = 1000;
    fake_.AddFault("/velora/plugin/silent.jar", 1, silent);
    RawClient reader(WebServerPort(server_), "GET /velora/plugin/silent.jar HTTP/1.1\r\n\r\n");
    std::string answer;
    auto bodyBytes = [&answer] {
        size_t const head = answer.find("\r\n\r\n");
        return head == std::string::npos ? 0 : answer.size() - head - 4;
    };
    while (bodyBytes() < 1000) {
        std::string const more = reader.Some();
        if (more.empty()) break;
        answer += more;
    }
    auto const silence = std::chrono::steady_clock::now();
    answer += reader.Answer();
    auto const waited = std::chrono::steady_clock::now() - silence;
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 200);
    EXPECT_TRUE(Has(answer, "Content-Length: 100000\r\n")) << answer.substr(0, 200);
    EXPECT_EQ(bodyBytes(), 1000u);
    EXPECT_GE(waited, std::chrono::milliseconds(5000) - std::chrono::milliseconds(100));
    EXPECT_LT(waited, std::chrono::seconds(15));
    fake_.Release();
    EXPECT_TRUE(StopSatelliteRelays(100000));
}

}  // namespace
