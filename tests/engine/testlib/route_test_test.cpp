// test-label: threads
// The route test over a lab line of three routers (hops 1-3 the routers, hop 4 the target),
// reports read back from the fake controller on the agent namespace's loopback. The schedule
// clock runs 10 times fast: the 8 s node time-out passes in 0.8 s. Every wait of a trace is on
// that clock (a probe's 4 s to be answered, the lookups' 10 s, the 30 s for the report's
// answer), and a busy machine keeps a thread, a router or a peer from running for longer
// than a hundredth of them: replies then came in after their time-out and counted as lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "lab_fixture.h"
#include "loopback_listener.h"
#include "support/icmp_injector.h"
#include "support/net_lab.h"
#include "support/scripted_peer.h"
#include "support/test_clocks.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/library_threads.h"
#include "testlib/ping_test.h"
#include "testlib/route_api.h"
#include "testlib/route_stream.h"
#include "testlib/route_test.h"
#include "testlib/test_errors.h"

namespace {

using namespace Trevanta;

// The receiving end of a stream connection: what DoRtTest sent, read once it is done.
struct StreamPair {
    int fds[2] = {-1, -1};
    SOCK sock;
    StreamPair() {
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        sock.fd = fds[0];
    }
    ~StreamPair() {
        close(fds[0]);
        close(fds[1]);
    }
    std::string Received() {
        std::string out;
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) out.append(buffer, static_cast<size_t>(n));
        return out;
    }
};

class RouteTest : public TestlibTest::LabFixture {
protected:
    RouteTest() : LabFixture(10) {}

    void SetUp() override {
        SetUpLab(3);
        if (IsSkipped() || HasFatalFailure()) return;
        task_.groups[0] = 1u << kTypeRoute;
        task_.testSpecId = 41;
        task_.route.traceTo = line_.targetAddress;
        task_.route.pingsPerHop = 3;
    }

    int Run(bool datagram = false, const std::atomic<bool>* stop = nullptr) {
        int result = -99;
        lab_.InNamespace(line_.agent, [&] {
            if (datagram) QVTest::DropRawSocketCapability();
            result = DoRouteTest(&task_, stop);
        });
        return result;
    }

    // Echo requests that reached the target since the counting rule was added.
    bool CountRequestsAtTarget() {
        return lab_.Run(line_.target, {"iptables", "-A", "INPUT", "-p", "icmp", "--icmp-type", "echo-request"}) == 0;
    }
    long RequestsAtTarget() {
        std::string out;
        lab_.Run(line_.target, {"iptables", "-L", "INPUT", "-v", "-x", "-n"}, &out);
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            long packets = -1;
            if (line.find("icmp") != std::string::npos && words >> packets) return packets;
        }
        return -1;
    }

    std::string Hops(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += line_.hops[static_cast<size_t>(i)] + ",";
        return s;
    }

};

// Hops 1-4 in order, both socket kinds; the target answers every probe and nothing is sent
// past it once it has answered.
TEST_F(RouteTest, FourHopsToTheTarget) {
    for (bool datagram : {false, true}) {
        SCOPED_TRACE(datagram ? "datagram" : "raw");
        if (datagram) ASSERT_TRUE(lab_.AllowPingGroup(line_.agent));
        lab_.Run(line_.target, {"iptables", "-F", "INPUT"});
        ASSERT_TRUE(CountRequestsAtTarget()) << lab_.Error();
        size_t before = Reports("route").size();
        EXPECT_GE(Run(datagram), 200);
        auto reports = Reports("route");
        ASSERT_EQ(reports.size(), before + 1);
        auto& r = reports.back();
        EXPECT_TRUE(r.lengthMatches);
        EXPECT_EQ(Key(r, "testto"), line_.targetAddress);
        EXPECT_EQ(Key(r, "testspecid"), "41");
        EXPECT_EQ(Key(r, "route.ipto"), line_.targetAddress);
        EXPECT_EQ(Key(r, "route.hops"), "4");
        EXPECT_EQ(Key(r, "route.endloss"), "0");
        EXPECT_EQ(Key(r, "route.maxloss"), "0");
        EXPECT_EQ(Key(r, "detail.ips"), Hops(4));
        EXPECT_EQ(Key(r, "detail.hops"), "1,2,3,4,");
        EXPECT_EQ(Key(r, "detail.loss"), "0,0,0,0,");
        EXPECT_GE(std::stoi(Key(r, "route.endms")), 0);
        EXPECT_NE(Key(r, "detail.console").find("04: " + line_.targetAddress + " sent:3 received:3 "),
                  std::string::npos);
        // Only hop 4's probes reach the target, plus at most the first pass's single probes
        // sent beyond it before its answer came in.
        long atTarget = RequestsAtTarget();
        EXPECT_GE(atTarget, 3);
        EXPECT_LE(atTarget, 3 + 6);
    }
    EXPECT_TRUE(Reports("error").empty());
}

// Silence from router 2 on (a blackhole route drops before the time-to-live is looked at):
// the hop after the last one heard is 999, the one after it the target with 1000. An unreachable route ends the trace at that router.
TEST_F(RouteTest, BlackholeAndUnreachableRoutes) {
    struct Case {
        const char* kind;
        std::string hops, ips, endLoss;
    } cases[] = {
        {"blackhole", "1,999,1000,", Hops(1) + "?," + line_.targetAddress + ",", "100"},
        {"unreachable", "1,2,", Hops(2), "100"},
    };
    size_t seen = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.kind);
        lab_.Run(line_.routers[1], {"ip", "route", "del", line_.targetAddress + "/32"});
        ASSERT_TRUE(lab_.AddRoute(line_.routers[1], {c.kind, line_.targetAddress + "/32"})) << lab_.Error();
        Run();
        auto reports = Reports("route");
        ASSERT_EQ(reports.size(), seen + 1);
        auto& r = reports.back();
        EXPECT_EQ(Key(r, "detail.hops"), c.hops);
        EXPECT_EQ(Key(r, "detail.ips"), c.ips);
        EXPECT_EQ(Key(r, "route.endloss"), c.endLoss);
        EXPECT_EQ(Key(r, "route.endms"), "-1");
        ++seen;
    }
}

// A router that limits its ICMP errors shows loss on its own hop and nowhere else.
TEST_F(RouteTest, RouterRateLimitShowsOnItsHopOnly) {
    ASSERT_TRUE(lab_.SetIcmpRateLimit(line_.routers[1], 1000));
    task_.route.pingsPerHop = 12;
    Run();
    auto reports = Reports("route");
    ASSERT_EQ(reports.size(), 1u);
    auto& r = reports[0];
    EXPECT_EQ(Key(r, "detail.hops"), "1,2,3,4,");
    std::string loss = Key(r, "detail.loss");
    std::vector<int> values;
    std::istringstream in(loss);
    std::string item;
    while (std::getline(in, item, ',')) values.push_back(std::stoi(item));
    ASSERT_EQ(values.size(), 4u) << loss;
    EXPECT_EQ(values[0], 0);
    EXPECT_GT(values[1], 0);
    EXPECT_EQ(values[2], 0);
    EXPECT_EQ(values[3], 0);
}

// Failures post the error event for the route area: 2 for a target that does not resolve, 3
// without an ICMP socket; no report.
TEST_F(RouteTest, FailuresPostErrorEvents) {
    struct Case {
        const char* what;
        std::string target;
        bool noSocket;
        uint32_t code;
    } cases[] = {
        {"unresolvable", "", false, 3u * 65536 + 2},
        {"no socket", line_.targetAddress, true, 3u * 65536 + 3},
    };
    size_t seen = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        task_.route.traceTo = c.target;
        Run(c.noSocket);
        auto errors = Reports("error");
        ASSERT_EQ(errors.size(), seen + 1);
        EXPECT_EQ(Key(errors.back(), "error.code"), std::to_string(c.code));
        EXPECT_EQ(Key(errors.back(), "error.id"), "route");
        ++seen;
    }
    EXPECT_TRUE(Reports("route").empty());
}

// Stopped during the trace (a silent path keeps it busy): no report, no error event.
TEST_F(RouteTest, StopSendsNoReport) {
    ASSERT_TRUE(lab_.AddRoute(line_.routers[0], {"blackhole", line_.targetAddress + "/32"}));
    task_.route.nodeTimeout = 600000;
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
    });
    EXPECT_EQ(Run(false, &stop), 0);
    stopper.join();
    EXPECT_TRUE(Reports("route").empty());
    EXPECT_TRUE(Reports("error").empty());
}

// The per-test API: defaults for out-of-range values, a run on its own thread, getters, a
// second report on request, a stop, and -3 once deleted.
TEST_F(RouteTest, ApiRunGettersStopAndDelete) {
    lab_.InNamespace(line_.agent, [&] {
        TestHandle h = nullptr;
        ASSERT_EQ(RouteTestInit(&h, "sid1", line_.targetAddress.c_str(), controller_.HostAndPort().c_str(), 0, 4000,
                                0, 0, -1),
                  0);
        auto record = FindHandleOf<RouteTestRecord>(h, kRouteMagic);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->pingsPerHop, 4);
        EXPECT_EQ(record->nodeTimeout, 2000);
        EXPECT_EQ(record->nullHopLimit, 4);
        EXPECT_EQ(RouteTestGetState(h), kTestBusy);  // created, not yet run
        ASSERT_EQ(RouteTestStart(h, true), 0);
        int status = 0, value = -99;
        EXPECT_EQ(RouteTestGetStatus(h, &status), 0);
        EXPECT_EQ(status, kStatusComplete);
        EXPECT_EQ(RouteTestGetState(h), 0);  // a finished run has results
        EXPECT_EQ(RouteTestGetRouteHops(h, &value), 0);
        EXPECT_EQ(value, 4);
        EXPECT_EQ(RouteTestGetLossToEndX10(h, &value), 0);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(RouteTestGetResponseToEnd(h, &value), 0);
        EXPECT_GE(value, 0);
        EXPECT_EQ(RouteTestGetProgress(h, &value), 0);
        EXPECT_LE(value, 100);
        std::string text;
        EXPECT_EQ(RouteTestGetTraceToIP(h, &text), 0);
        EXPECT_EQ(text, line_.targetAddress);
        EXPECT_EQ(RouteTestGetEnteredName(h, &text), 0);
        EXPECT_EQ(text, line_.targetAddress);
        int reportId = -99;
        EXPECT_EQ(RouteTestReportResults(h, nullptr, "sid2", &reportId), 0);
        auto reports = Reports("route");
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(Key(reports[0], "sid"), "sid1");
        EXPECT_EQ(Key(reports[1], "sid"), "sid2");
        EXPECT_EQ(Key(reports[1], "route.hops"), "4");

        // Stopped on a silent path: status 9, no results, no report.
        ASSERT_TRUE(lab_.AddRoute(line_.routers[0], {"blackhole", line_.targetAddress + "/32"}));
        record->nodeTimeout = 600000;
        ASSERT_EQ(RouteTestStart(h, false), 0);
        EXPECT_EQ(RouteTestStart(h, false), kTestBusy);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(RouteTestStop(h), 0);
        EXPECT_EQ(RouteTestGetStatus(h, &status), 0);
        EXPECT_EQ(status, kStatusTerminated);
        EXPECT_EQ(RouteTestGetState(h), kNoData);
        EXPECT_EQ(Reports("route").size(), 2u);

        EXPECT_EQ(RouteTestDelete(h), 0);
        status = 5;
        EXPECT_EQ(RouteTestGetStatus(h, &status), kInvalidHandle);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(RouteTestGetRouteHops(h, &value), kInvalidHandle);
    });
    // The test thread clears its running flag just before it ends.
    EXPECT_TRUE(WaitForLibraryThreads(60000));
}

// The server-driven mode over the lab: the stream carries progress, the hop lines with the
// names, owners and locations a scripted test server sends back (an overlong line cut, not
// overflowing), and ends with "eof=OK".
TEST_F(RouteTest, StreamWithLookups) {
    const std::string hop1 = line_.hops[0];
    QVTest::ScriptedPeer peer;
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text\r\n\r\n" + hop1 + ",name=router-one\r\n" + hop1 +
                        ",nwho=Lab, Net\r\n" + hop1 + ",geo=Here;x\r\n" + hop1 + ",name=" + std::string(5000, 'z') +
                        "\r\nEOF\r\n";
    StreamPair stream;
    RouteTestRecord record;
    int result = -99;
    lab_.InNamespace(line_.agent, [&] {
        ASSERT_TRUE(peer.Start({QVTest::PeerExpect(), QVTest::PeerSend(reply)}));
        ApplyRouteQuery(DecodeRouteQuery(("url=" + line_.targetAddress + "&pph=2&pt=4000&nt=8000&nhr=4&nh=9&omni=1")
                                             .c_str()),
                        &record);
        record.whois.server = NewServerWithDNSName(("127.0.0.1:" + std::to_string(peer.Port())).c_str());
        result = DoRtTest(&stream.sock, &record);
    });
    EXPECT_EQ(result, 0);
    std::string text = stream.Received();
    EXPECT_EQ(text.rfind(HTTPWriteTextStreamHeader(), 0), 0u) << text;
    EXPECT_NE(text.find("percent=0\r\n"), std::string::npos);
    EXPECT_NE(text.find("dnstime="), std::string::npos);
    EXPECT_NE(text.find("route=" + line_.targetAddress + "," + line_.targetAddress + ",127.0.0.1,4,1;" + hop1),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(";Lab  Net;Here,"), std::string::npos) << text;
    const size_t kept = kRouteWhoisLineBytes - (hop1 + ",name=").size();
    EXPECT_NE(text.find(";" + std::string(kept, 'z') + ";"), std::string::npos) << "an overlong name is cut";
    EXPECT_NE(text.find("locations=Here;x\t\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 8), "eof=OK\r\n");
    auto messages = peer.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].rfind("GET /velora/plugin/route/applet/relookup?&detail.ips=" + hop1 + ",", 0), 0u)
        << messages[0];
    EXPECT_EQ(record.whois.outstanding, messages.size() - 1);
    EXPECT_EQ(record.progress.load(), 99 - record.whois.outstanding);
}

// A request without "pph" sends no probe at all, and its progress divides by nothing.
TEST_F(RouteTest, StreamWithoutPingsPerHop) {
    StreamPair stream;
    RouteTestRecord record;
    int result = -99;
    ASSERT_TRUE(CountRequestsAtTarget()) << lab_.Error();
    lab_.InNamespace(line_.agent, [&] {
        ApplyRouteQuery(DecodeRouteQuery(("url=" + line_.targetAddress + "&nt=8000&nhr=4").c_str()), &record);
        result = DoRtTest(&stream.sock, &record);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(RequestsAtTarget(), 0);
    std::string text = stream.Received();
    EXPECT_EQ(text.substr(text.size() - 8), "eof=OK\r\n");
    // Nothing answered: only the two marker hops.
    ASSERT_EQ(record.hops, 2);
    EXPECT_EQ(record.hopList[0].ttl, kRouteUnansweredTtl);
    EXPECT_EQ(record.hopList[1].ttl, kRouteTargetTtl);
}

// A ping run with every 4th request dropped, while crafted ICMP comes from the target (see
// IcmpInjector) and a route test runs to the same target on another thread: still exactly
// 25.0 lost in exactly those places, and the route test's hops as clean as ever.
TEST_F(RouteTest, CraftedIcmpAndConcurrentRouteLeavePingUnchanged) {
    // Counts only the ping run's requests (20 + 12 + 105 bytes), not the route test's.
    ASSERT_TRUE(lab_.DropEveryNth(line_.routers[0], "FORWARD", 4,
                                  {"-p", "icmp", "--icmp-type", "echo-request", "-m", "length", "--length", "137"}))
        << lab_.Error();
    QVTest::IcmpInjector injector;
    ASSERT_TRUE(injector.Start(lab_.Fd(line_.target)));
    task_.groups[0] = (1u << kTypePing) | (1u << kTypeRoute);
    task_.ping.host = line_.targetAddress;
    task_.ping.interval = 1000;
    task_.ping.duration = 1;
    task_.ping.size = 105;
    task_.route.nodeTimeout = 30000;
    TestDefinition routeTask = task_;
    lab_.InNamespace(line_.agent, [&] {
        std::thread route([&] { DoRouteTest(&routeTask, nullptr); });
        DoPingTestSendResults(&task_, nullptr);
        route.join();
    });
    injector.Stop();
    EXPECT_GT(injector.Sent(), 0);
    // Neither run's result is checked: a report whose answer is late is still taken in.
    auto pings = ReportsOnceThere("ping", 1);
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(Key(pings[0], "ping.loss"), "25.0");
    std::string loss = Key(pings[0], "detail.loss");
    std::string expected;
    for (int i = 0; i < 60; ++i) expected += i % 4 == 3 ? "100," : "0,";
    EXPECT_EQ(loss, expected);
    auto routes = ReportsOnceThere("route", 1);
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(Key(routes[0], "detail.hops"), "1,2,3,4,");
    EXPECT_EQ(Key(routes[0], "detail.loss"), "0,0,0,0,");
}

// Query decoding: the keys taken, the rest ignored, a missing key 0 (no probe is sent then), as is
// a value beyond its bound.
TEST(RouteStream, QueryDecoding) {
    struct Case {
        const char* query;
        std::string url;
        int pph, pt, nt, nhr;
    } cases[] = {
        {"proto=1&url=198.18.9.1&pph=3&pt=4000&nh=2&nhr=5&ppn=4&nt=800&al=1&omni=y&tspec=x", "198.18.9.1", 3, 4000,
         800, 5},
        {"?url=a%2Eb&pph=", "a.b", 0, 0, 0, 0},
        {"url=caf%C3%A9.example+x", "caf\xC3\xA9.example x", 0, 0, 0, 0},  // form encoding
        {"", "", 0, 0, 0, 0},
        {"url&pph=7x&&=", "", 7, 0, 0, 0},
        // A client's values are bounded; one beyond its bound counts as absent.
        {"url=127.0.0.1&pph=256&pt=60000&nt=60000&nhr=255", "127.0.0.1", 256, 60000, 60000, 255},
        {"url=127.0.0.1&pph=257&pt=60001&nt=2147483647&nhr=256", "127.0.0.1", 0, 0, 0, 0},
        {"url=127.0.0.1&pph=-1&pt=-4000&nt=99999999999999999999&nhr=-2", "127.0.0.1", 0, 0, 0, 0},
    };
    for (auto& c : cases) {
        RouteQuery q = DecodeRouteQuery(c.query);
        EXPECT_EQ(q.url, c.url) << c.query;
        EXPECT_EQ(q.pingsPerHop, c.pph) << c.query;
        EXPECT_EQ(q.pingTimeout, c.pt) << c.query;
        EXPECT_EQ(q.nodeTimeout, c.nt) << c.query;
        EXPECT_EQ(q.nullHopLimit, c.nhr) << c.query;
    }
}

// Lookup lines in any pieces, overlong lines cut; the update line stays in pieces of at most
// 1024 bytes whatever the texts; a trace failing on its target streams "error=ERRSEC".
TEST(RouteStream, BoundedLookupAndUpdateLines) {
    RouteTestRecord record;
    record.targetText = "198.18.9.1";
    record.enteredName = std::string(3000, 'n');
    for (int i = 0; i < 40; ++i) {
        record.hopList.push_back(NewRouteHop(i * 3, 3, i + 1));
        record.hopList.back().address = htonl(0xC6120900u + static_cast<uint32_t>(i) + 1);
    }
    record.hops = 40;
    std::string answer = "198.18.9.1,name=first\r\n198.18.9.2,nwho=" + std::string(300, 'o') +
                         "\n198.18.9.3,geo=-none\nbogus\n10.0.0.1,name=unknown\n198.18.9.4,geo=Place;1;2\n";
    for (char c : answer) FeedWhoIsBytes(&record, &c, 1);
    EXPECT_EQ(record.hopList[0].name, "first");
    EXPECT_EQ(record.hopList[1].owner.size(), kRouteWhoisLineBytes - std::string("198.18.9.2,nwho=").size());
    EXPECT_EQ(record.hopList[2].location, "");
    EXPECT_EQ(record.hopList[3].location, "Place");
    ASSERT_EQ(record.locations.size(), 1u);
    EXPECT_EQ(record.locations[0], "Place;1;2");
    for (auto& hop : record.hopList) hop.name = std::string(5000, 'x');
    auto pieces = FormatRouteUpdate(record, "198.18.0.2");
    ASSERT_GT(pieces.size(), 1u);
    for (auto& p : pieces) EXPECT_LE(p.size(), 1024u);
    EXPECT_EQ(pieces.back().substr(pieces.back().size() - 2), "\r\n");
    EXPECT_EQ(pieces[0].rfind("route=198.18.9.1,nnn", 0), 0u);

    StreamPair stream;
    RouteTestRecord failing;
    failing.enteredName = "";
    EXPECT_EQ(DoRtTest(&stream.sock, &failing), -1);
    std::string text = stream.Received();
    EXPECT_EQ(text, HTTPWriteTextStreamHeader() + "percent=0\r\nerror=ERRSEC\r\n");
}

// After the trace, the lookups wait for their answers only while the client still reads: with
// the client gone, the stream ends at once instead of waiting out a silent lookup server (10 s
// for one request in flight). The clock moves only by the stream's own pauses.
TEST(RouteStream, LookupsStopWhenTheClientIsGone) {
    QVTest::SteppingClock clock;
    QVTest::ScopedClock scoped(clock);
    int port = 0;
    int const silent = TestlibTest::ListenOnLoopback(4, &port);  // takes connections, never answers
    ASSERT_GE(silent, 0);
    RouteTestRecord record;
    record.targetText = "198.18.9.1";
    record.hopList.push_back(NewRouteHop(0, 3, 1));
    record.hopList.back().address = htonl(0xC6120901u);
    record.hops = 1;
    record.updatePending = true;
    record.whois.server = NewServerWithDNSName(("127.0.0.1:" + std::to_string(port)).c_str());
    StreamPair stream;
    close(stream.fds[1]);
    stream.fds[1] = -1;
    FinishRouteStream(&record, &stream.sock);
    EXPECT_EQ(record.whois.outstanding, 1) << "the lookup went out";
    EXPECT_LT(clock.NowSteadyMs(), 1000) << "the stream waited for lookups nobody reads";
    CloseSocket(record.whois.connection);
    close(silent);
}

// Losses of 45 tenths: 5 whole percent (rounded) in the summary, 4 (truncated) in the detail.
TEST(RouteReport, LossRoundingAndHopHelpers) {
    RouteTestRecord record;
    record.hops = 1;
    record.endLossX10 = record.maxLossX10 = 45;
    RouteHop hop = NewRouteHop(0, 200, 1);
    hop.sent = 200;
    hop.received = 191;
    for (int i = 0; i < 191; ++i) {
        hop.slots[static_cast<size_t>(i)].type = 11;
        hop.slots[static_cast<size_t>(i)].sentUs = 1000;
        hop.slots[static_cast<size_t>(i)].receivedUs = 1000 + 1000 * (i % 3 + 1);
    }
    record.hopList.push_back(hop);
    EXPECT_EQ(GetHopLossX10(hop), 45);
    EXPECT_EQ(GetMinHopTime(hop), 1);
    EXPECT_EQ(GetMaxHopTime(hop), 3);
    EXPECT_EQ(GetHopTime(hop), 2);
    std::string summary = FormatRouteSummaryReport(record);
    EXPECT_NE(summary.find("&route.endloss=5&route.maxloss=5"), std::string::npos) << summary;
    EXPECT_NE(FormatRouteDetailReport(record).find("&detail.loss=4,"), std::string::npos);
    // No probes sent: no loss and no division.
    EXPECT_EQ(GetHopLossX10(NewRouteHop(0, 0, 1)), 0);
    // Tenths of a percent rounded to the nearest: 2 of 3 lost is 66.7 %, 1 of 6 is 16.7 %.
    struct LossCase {
        int sent, received, lossX10;
    } losses[] = {{3, 1, 667}, {3, 2, 333}, {6, 5, 167}, {7, 6, 143}, {8, 7, 125}, {3, 0, 1000}};
    for (const LossCase& c : losses) {
        RouteHop h = NewRouteHop(0, c.sent, 1);
        h.sent = c.sent;
        h.received = c.received;
        EXPECT_EQ(GetHopLossX10(h), c.lossX10) << c.sent << " sent, " << c.received << " received";
    }
    EXPECT_EQ(GetHopTime(NewRouteHop(0, 3, 1)), -1);
}

}  // namespace
