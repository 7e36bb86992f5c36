// test-label: threads
// VoIP calls over loopback against the library's own SIP responder and VoIP servers, with the
// fake test controller as test and report server: whole calls, the task runner's sessions and
// the failures (configuration, ticket, a downstream that never starts, lost pages, stop).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "library_fixture.h"
#include "support/test_clocks.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/report_fields.h"
#include "testlib/sip_server.h"
#include "testlib/library_threads.h"
#include "testlib/sockets.h"
#include "testlib/test_definition.h"
#include "testlib/test_errors.h"
#include "testlib/voip_api.h"
#include "testlib/voip_datagrams.h"
#include "testlib/voip_server.h"
#include "testlib/voip_test.h"

using namespace Trevanta;

namespace {

std::string Value(const QVTest::KeyList& keys, const std::string& key) {
    for (const auto& [k, v] : keys)
        if (k == key) return v;
    return "<absent>";
}

int CountKey(const QVTest::KeyList& keys, const std::string& key) {
    int n = 0;
    for (const auto& kv : keys) n += kv.first == key;
    return n;
}

// A bound UDP socket that never answers: a server that never starts a session.
struct SilentPort {
    SilentPort() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(a);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~SilentPort() { close(fd); }
    int fd = -1;
    int port = 0;
};

class VoipTestFixture : public TestlibTest::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        SetLocalEndpoint("127.0.0.1");
        ASSERT_TRUE(fake_.Start());
        server_ = NewServerWithDNSName(fake_.HostAndPort().c_str());
        ASSERT_EQ(SIPServerStart(&sip_, 0, -1), 0);
        ASSERT_EQ(VoIPServerStart(true, &up_, 0, -1), 0);
        ASSERT_EQ(VoIPServerStart(false, &down_, 0, -1), 0);
        Ports(VoipServerPort(*up_), VoipServerPort(*down_));
    }
    void TearDown() override {
        VoIPServerStop(&up_);
        VoIPServerStop(&down_);
        SIPServerStop(&sip_);
        // A stopped server's threads are past their work; let them finish leaving too.
        EXPECT_TRUE(WaitForLibraryThreads(10000));
        SetLocalEndpoint(nullptr);
        // Only now that no library thread reads it may the test clock go.
        QV::SetCurrentClock(nullptr);
        clock_.reset();
    }
    // Every wait of the library (the servers' too) runs `factor` times faster until the end.
    void Faster(int factor) {
        clock_ = std::make_unique<QVTest::ScaledClock>(factor);
        QV::SetCurrentClock(clock_.get());
    }
    std::unique_ptr<QVTest::ScaledClock> clock_;
    void Ports(int up, int down) {
        fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed,voip\nvoip.uploadport=" +
                     std::to_string(up) + "\nvoip.port=" + std::to_string(down) +
                     "\nvoip.sipport=" + std::to_string(SipServerPort(*sip_)) + "\n");
        ClearServerCache();
    }
    std::shared_ptr<VoipTest> Call(int seconds, int pps, bool sip, int rtt = 0) {
        return CreateVOIPTest("call", server_, &server_, 20, seconds, pps, 1000, 1, 46, sip, sip, sip, rtt, 10);
    }
    std::vector<QVTest::DecodedReport> VoipReports() {
        std::vector<QVTest::DecodedReport> out;
        for (auto& r : fake_.Reports())
            if (r.plugin == "voip") out.push_back(r);
        return out;
    }
    QVTest::FakeTestController fake_;
    ServerRecord server_;
    std::shared_ptr<SipServer> sip_;
    std::shared_ptr<VoipServer> up_, down_;
};

TEST_F(VoipTestFixture, CreationLimits) {
    struct Case {
        int bpp, seconds, pps, lines;
        int durationS, rate, packets, bytes;
    } cases[] = {
        {8, 120, 75, 1, 120, 75, 9000, 8},
        {8, 200, 75, 1, 133, 75, 9975, 8},   // capped at 10000 packets by shortening
        {8, 10, 75, 2, 10, 150, 1500, 8},    // two lines double the rate
        {2000, 1, 50, 1, 1, 50, 50, 1468},   // packet size capped
        {8, 0, 50, 1, 0, 50, 0, 8},          // nothing to send
        {8, 10, 10000, 1, 1, 10000, 10000, 8},
    };
    for (const Case& c : cases) {
        auto t = CreateVOIPTest(nullptr, server_, nullptr, c.bpp, c.seconds, c.pps, 1000, c.lines, 0, false, false,
                                false, 0, 100);
        ASSERT_TRUE(t) << c.seconds << "/" << c.pps;
        EXPECT_EQ(t->durationS, c.durationS);
        EXPECT_EQ(t->packetsPerSecond, c.rate);
        EXPECT_EQ(t->packets, c.packets);
        EXPECT_EQ(t->bytesPerPacket, c.bytes);
        EXPECT_EQ(t->up.received.size(), static_cast<size_t>(c.packets));
        EXPECT_EQ(t->registerMs, -1);
    }
    // Rates the packet cap cannot hold, or none: no session.
    for (auto [pps, lines] : {std::pair{10001, 1}, {6000, 2}, {0, 1}, {40000, 2}}) {
        int error = 0;
        EXPECT_FALSE(CreateVOIPTest(nullptr, server_, nullptr, 8, 10, pps, 1000, lines, 0, false, false, false, 0, 100,
                                    &error)) << pps;
        EXPECT_EQ(error, kBadParameter);
    }
    // Session ids differ between records.
    EXPECT_NE(Call(1, 50, false)->session, Call(1, 50, false)->session);
}

TEST_F(VoipTestFixture, WholeCallOverLoopback) {
    auto t = Call(2, 50, true, 2);
    ASSERT_TRUE(t);
    RunVoIPTest(t.get());
    EXPECT_EQ(t->status.load(), kStatusComplete);
    ASSERT_TRUE(t->upDone && t->downDone);
    EXPECT_EQ(t->up.loss, 0);
    EXPECT_EQ(t->down.loss, 0);
    EXPECT_EQ(t->up.order, 10000);
    EXPECT_EQ(t->down.order, 10000);
    EXPECT_GE(t->registerMs, 0);
    EXPECT_GE(t->inviteMs, 0);
    EXPECT_GE(t->byeMs, 0);
    EXPECT_LT(t->down.meanJitter, 50);  // tenths of a ms on loopback
    EXPECT_GE(t->mosX10, 40);
    auto reports = VoipReports();
    ASSERT_EQ(reports.size(), 1u);
    const auto& keys = reports[0].keys;
    EXPECT_TRUE(reports[0].lengthMatches);
    EXPECT_EQ(Value(keys, "sid"), "call");
    EXPECT_EQ(Value(keys, "voip.loss"), "0.00");
    EXPECT_EQ(Value(keys, "voip.dloss"), "0.00");
    EXPECT_EQ(CountKey(keys, "voip.discards"), 2);
    EXPECT_EQ(Value(keys, "voip.register"), std::to_string(t->registerMs));
    EXPECT_NE(Value(keys, "voip.rttmin"), "<absent>");
    EXPECT_EQ(Value(keys, "detail.loss").size(), 200u);  // "n," per packet
    EXPECT_EQ(t->reportId, 1);
    EXPECT_EQ(t->secondId, 1);

    // The older per-packet report: a send and an arrival per packet of each direction; the
    // reply's ids replace the record's.
    fake_.SetReportIds(5, 9);
    EXPECT_EQ(SendDetailedVoIPReport(t.get()), 200);
    reports = VoipReports();
    ASSERT_EQ(reports.size(), 2u);
    std::string text = Value(reports[1].keys, "voip");
    EXPECT_EQ(std::count(text.begin(), text.end(), ';'), 200) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '|'), 2);
    EXPECT_EQ(text.find(";-1"), std::string::npos);
    EXPECT_EQ(t->reportId, 5);
    EXPECT_EQ(t->secondId, 9);
}

TEST_F(VoipTestFixture, TaskRunnerSessionsFromAV8Entry) {
    TestDefinition task;
    ASSERT_TRUE(DecodeV8TestInfo("voip", true,
                                 "packetspersecond=40#bytesperpacket=30#simulationseconds=2#reportinterval=0#"
                                 "rttnumtests=0#siptests=rb#lossdistributionwindow=20",
                                 &task));
    task.servers.latchedTest = server_;
    task.servers.latchedReport = server_;
    task.voip.reportIntervalS = 1;  // two sessions of 1 s
    auto session = CreateVOIPTestSession(&task, 5);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->durationS, 1);  // the report interval, not the time left
    EXPECT_EQ(session->packets, 40);
    EXPECT_TRUE(session->sipRegister && !session->sipInvite && session->sipBye);
    DeleteVoIPTest(&session);
    EXPECT_FALSE(session);
    EXPECT_EQ(CreateVOIPTestSession(&task, 0)->durationS, 0);  // nothing left: DoVoIPTest stops
    DoVoIPTest(&task, nullptr);
    auto reports = VoipReports();
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& r : reports) {
        EXPECT_EQ(Value(r.keys, "voip.invite"), "-1");
        EXPECT_NE(Value(r.keys, "voip.register"), "-1");
        EXPECT_EQ(Value(r.keys, "voip.rttmin"), "<absent>");  // RTT keys only with samples
        EXPECT_EQ(Value(r.keys, "voip.loss"), "0.00");
    }
    TestDefinition off;
    DoVoIPTest(&off, nullptr);  // not enabled: nothing runs
    EXPECT_EQ(VoipReports().size(), 2u);
}

TEST_F(VoipTestFixture, ConfigurationAndTicketFailuresSendNoReport) {
    Faster(50);
    QVTest::ScriptedResponse unavailable;
    unavailable.status = 503;
    fake_.AddFault("/velora/VeloraServer/vls", 1, unavailable);
    auto t = Call(1, 50, false);
    RunVoIPTest(t.get());
    EXPECT_EQ(t->status.load(), kStatusFailed);
    EXPECT_EQ(t->lastError.load(), kServerUnreachable);

    fake_.SetTicket("max");
    auto busy = Call(1, 50, false);
    RunVoIPTest(busy.get());
    EXPECT_EQ(busy->status.load(), kStatusFailed);
    EXPECT_EQ(busy->lastError.load(), kServerBusy);
    EXPECT_TRUE(VoipReports().empty());
}

// A downstream server that never answers: three start requests, an error event, and the
// upstream and the report go on; the downstream is reported as not measured and the call, measured
// one way only, is not complete (-5).
TEST_F(VoipTestFixture, DownstreamThatNeverStarts) {
    Faster(20);
    SilentPort silent;
    Ports(VoipServerPort(*up_), silent.port);
    auto t = Call(1, 50, false);
    RunVoIPTest(t.get());
    EXPECT_EQ(t->status.load(), kStatusFailed);
    EXPECT_EQ(t->lastError.load(), kServerUnreachable);
    EXPECT_TRUE(t->upDone);
    EXPECT_FALSE(t->downDone);
    EXPECT_EQ(t->up.loss, 0);
    int starts = 0;
    uint8_t buffer[1500];
    while (recv(silent.fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) ++starts;
    EXPECT_EQ(starts, 3);
    auto reports = VoipReports();
    ASSERT_EQ(reports.size(), 1u);
    for (const char* key :
         {"voip.djitter", "voip.dmaxjitter", "voip.dloss", "voip.downdistloss", "voip.dorder", "voip.mos"})
        EXPECT_EQ(Value(reports[0].keys, key), "-1") << key;
    EXPECT_EQ(Value(reports[0].keys, "voip.loss"), "0.00");
    EXPECT_EQ(Value(reports[0].keys, "detail.dloss"), "<absent>");
    size_t errors = 0;
    for (auto& r : fake_.Reports()) errors += r.plugin == "error";
    EXPECT_EQ(errors, 1u);
}

// An upstream server that starts sessions but never answers a page: -7, no upstream analysis,
// so no complete call. It also sees the voice packets' DSCP mark.
TEST_F(VoipTestFixture, PagesLostThreeTimes) {
    Faster(20);
    SilentPort fakeUp;
    std::atomic<bool> done{false};
    int pageRequests = 0, voicePackets = 0, markedVoicePackets = 0;
    int on = 1;
    setsockopt(fakeUp.fd, IPPROTO_IP, IP_RECVTOS, &on, sizeof(on));
    std::thread answerer([&] {
        uint8_t buffer[1500];
        while (!done) {
            sockaddr_in from{};
            socklen_t n = sizeof(from);
            iovec io{buffer, sizeof(buffer)};
            alignas(cmsghdr) char control[64];
            msghdr m{};
            m.msg_name = &from;
            m.msg_namelen = n;
            m.msg_iov = &io;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof(control);
            ssize_t got = recvmsg(fakeUp.fd, &m, MSG_DONTWAIT);
            if (got <= 0) {
                usleep(1000);
                continue;
            }
            VoipDatagram d;
            if (!ReadVoipServerDatagram(buffer, static_cast<int>(got), &d)) continue;
            if (d.type == kVoipPageRequest) ++pageRequests;
            if (d.type == kVoipVoicePacket) {
                ++voicePackets;
                for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
                    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS && *CMSG_DATA(c) == 46 << 2)
                        ++markedVoicePackets;
            }
            if (d.type != kVoipStartUpload) continue;
            auto ok = WriteVoipSessionOk(kVoipUploadStarted, d.session);
            sendto(fakeUp.fd, ok.data(), ok.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
        }
    });
    Ports(fakeUp.port, VoipServerPort(*down_));
    auto t = Call(1, 50, false);
    RunVoIPTest(t.get());
    done = true;
    answerer.join();
    EXPECT_EQ(pageRequests, 3);
    EXPECT_EQ(voicePackets, 50);
    EXPECT_EQ(markedVoicePackets, 50);  // the upstream carries the session's DSCP
    EXPECT_EQ(t->lastError.load(), kNoData);
    EXPECT_FALSE(t->upDone);
    EXPECT_TRUE(t->downDone);
    EXPECT_EQ(t->status.load(), kStatusFailed);
}

// The library's VoIP servers stopped while the voice streams run: the upstream's report pages
// never come, so the upstream is reported as not measured (no loss of 0.00 %, no jitter), the
// call has no score, and it fails with -7 rather than completing.
TEST_F(VoipTestFixture, ServersStoppedMidCallFailTheCall) {
    Faster(20);
    auto t = Call(4, 50, false);
    std::thread runner([&] { RunVoIPTest(t.get()); });
    for (int i = 0; i < 2000 && t->upProgress.load() < 25 && t->status.load() < kStatusComplete; ++i) usleep(1000);
    EXPECT_GE(t->upProgress.load(), 25);
    VoIPServerStop(&up_);
    VoIPServerStop(&down_);
    runner.join();
    EXPECT_EQ(t->status.load(), kStatusFailed);
    EXPECT_EQ(t->lastError.load(), kNoData);
    EXPECT_FALSE(t->upDone);
    auto reports = VoipReports();
    ASSERT_EQ(reports.size(), 1u);
    for (const char* key : {"voip.jitter", "voip.maxjitter", "voip.loss", "voip.updistloss", "voip.order", "voip.mos"})
        EXPECT_EQ(Value(reports[0].keys, key), "-1") << key;
    EXPECT_EQ(Value(reports[0].keys, "detail.loss"), "<absent>");
    int mos = 0;
    {
        std::lock_guard<std::mutex> lock(t->resultsMutex);
        mos = VoipCallMosX10(*t);
    }
    EXPECT_EQ(mos, -1);
}

TEST_F(VoipTestFixture, StopEndsTheSession) {
    auto t = Call(30, 50, false);
    std::thread runner([&] { RunVoIPTest(t.get()); });
    for (int i = 0; i < 500 && t->upProgress.load() == 0; ++i) usleep(10000);
    t->stop = 1;
    runner.join();
    EXPECT_EQ(t->status.load(), kStatusTerminated);
    EXPECT_EQ(t->lastError.load(), kTestStopped);
    EXPECT_TRUE(VoipReports().empty());
}

}  // namespace

namespace {

TEST_F(VoipTestFixture, PerTestApi) {
    TestHandle h = nullptr;
    EXPECT_EQ(VoIPTestInit(&h, "api", "", nullptr, 8, 1, 50, 1000, 1, 0, false, false, false, -1), kServerUnreachable);
    EXPECT_EQ(VoIPTestInit(&h, "api", fake_.HostAndPort().c_str(), nullptr, 8, 1, 0, 1000, 1, 0, false, false, false,
                           -1),
              kBadParameter);
    ASSERT_EQ(VoIPTestInit(&h, "api", fake_.HostAndPort().c_str(), nullptr, 8, 1, 50, 1000, 1, 0, true, false, false,
                           -1),
              0);
    int mean = 0, max = 0, order = 0, loss = 0, discards = 0, status = 0, progress = 0;
    EXPECT_EQ(VoIPTestGetUpstreamJitter(h, &mean, &max), kNoData);  // not done yet
    ASSERT_EQ(VoIPTestStart(h, true), 0);
    ASSERT_EQ(VoIPTestGetStatus(h, &status), 0);
    EXPECT_EQ(status, kStatusComplete);
    ASSERT_EQ(VoIPTestGetProgress(h, &progress), 0);
    EXPECT_EQ(progress, 100);
    ASSERT_EQ(VoIPTestGetDownstreamPacketInfo(h, &order, &loss, &discards), 0);
    EXPECT_EQ(order, 10000);
    EXPECT_EQ(loss, 0);
    ASSERT_EQ(VoIPTestGetUpstreamJitter(h, &mean, &max), 0);
    EXPECT_GE(mean, 0);
    int reg = 0, inv = 0, bye = 0, mos = 0;
    ASSERT_EQ(VoIPTestGetSIPTiming(h, &reg, &inv, &bye), 0);
    EXPECT_GE(reg, 0);
    EXPECT_EQ(inv, -1);
    ASSERT_EQ(VoIPTestGetMosScore(h, &mos), 0);
    EXPECT_GE(mos, 40);
    int lossDetail[3] = {};
    ASSERT_EQ(VoIPTestGetUpstreamLossDetail(h, lossDetail, 48, 3), 0);
    EXPECT_EQ(lossDetail[0], 0);
    EXPECT_EQ(lossDetail[2], -1);
    EXPECT_EQ(VoIPTestGetDownstreamJitterDetail(h, lossDetail, 50, 1), kNoData);
    EXPECT_EQ(VoIPTestStop(h), 0);  // not running: at once
    EXPECT_EQ(VoIPTestDelete(h), 0);
    EXPECT_EQ(VoIPTestGetStatus(h, &status), kInvalidHandle);
    EXPECT_TRUE(VoipReports().empty());  // no report server
}

}  // namespace
