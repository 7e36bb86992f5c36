// test-label: threads
// The QoS work order end to end through the exported functions: the process-wide connection
// manager on a simulated world fetches a work order from the fake operator's QoS controller over
// HTTPS, the test library's agent fetches its task list from the fake test controller and runs
// one task per test kind against loopback servers, every report reaches the controller, the agent
// logs out and shuts itself down, and the done report says 0. Then: two runs in a row, a run
// started while the last agent's teardown still goes on, and the start after a portal login with
// QoS measurement switched on.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "applayer/linux_tal_environment.h"
#include "applayer/tal_api.h"
#include "applayer/tal_exports.h"
#include "fakedns/fake_dns_server.h"
#include "fakeftp/fake_ftp_server.h"
#include "fakeplc/fake_plc_server.h"
#include "foundation/linux_http_request.h"
#include "operator/fake_operator.h"
#include "portal_world.h"
#include "qos_status_log.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"
#include "tal_test_rig.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/library_threads.h"
#include "testlib/server_config.h"
#include "testlib/sockets.h"
#include "testlib/sip_server.h"
#include "testlib/tcp_speed_server.h"
#include "testlib/test_errors.h"
#include "testlib/test_library.h"
#include "testlib/udp_capacity_server.h"
#include "testlib/video_server.h"
#include "testlib/voip_server.h"
#include "testserver/test_pki.h"
#include "testserver/test_proxy.h"

using QVTest::QosServiceEndpoints;
using Service = QVTest::QosServiceEndpoints::Service;
using QosStatus = std::pair<int, int>;
using QosStatuses = std::vector<QosStatus>;
using TalTest::QosStatusLog;

namespace {

// A controller task entry: kind (2: runs `runs` times; 3: log out once the work order is done),
// its server ("-": the controller) and tests ("plugin|y|spec" each).
std::string QosTaskEntry(std::string const& id, int kind, int runs, std::string const& tests) {
    return "x|10|" + id + "|" + std::to_string(kind) + "|-|cA==|60000|" + std::to_string(runs) + "|-|n|-|5|" + tests;
}

// Polled once an hour: the fake serves the same list again, and a new fetch within the run would
// add the finished tasks afresh.
std::string QosTaskList(std::vector<std::string> const& tasks) {
    std::string list;
    for (auto const& t : tasks) list += (list.empty() ? "" : ";") + t;
    return "agent,1,y," + list + ",4,3600";
}

// Whether this process may open an unprivileged ICMP socket (the ping and route kinds need one).
bool IcmpSocketAllowed() {
    int const fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// How much faster than real time the library clock runs where no server must keep pace with it:
// the portal-login case once its login is done.
constexpr int64_t kClockSpeed = 50;
// The slower clock of the tests whose runs must not outpace their servers.
constexpr int64_t kSlowerClockSpeed = 10;

// A clock that runs `speed` times real time, a speed the test may change while threads read and
// sleep on it: the time goes on from where it was (no jump), and a sleeper wakes by the time the
// clock shows, re-read at least every 20 real ms. Safe from any thread.
class ShiftingClock final : public QV::Clock {
public:
    explicit ShiftingClock(int64_t speed) : speed_(speed) {}
    int64_t NowSteadyMs() override {
        std::lock_guard<std::mutex> lock(mu_);
        return NowLocked();
    }
    int64_t NowWallMs() override { return wall0_ + (NowSteadyMs() - steady0_); }
    void SleepMs(int64_t ms) override {
        if (ms <= 0) return;
        int64_t const until = NowSteadyMs() + ms;
        for (;;) {
            int64_t left = 0, speed = 1;
            {
                std::lock_guard<std::mutex> lock(mu_);
                left = until - NowLocked();
                speed = speed_;
            }
            if (left <= 0) return;
            QV::SystemClock().SleepMs(std::clamp<int64_t>((left + speed - 1) / speed, 1, 20));
        }
    }
    int64_t MsFromRealNs(int64_t realNs) override {
        std::lock_guard<std::mutex> lock(mu_);
        return realNs * speed_ / 1000000;
    }
    void SetSpeed(int64_t speed) {
        std::lock_guard<std::mutex> lock(mu_);
        base_ = NowLocked();
        realBase_ = Real();
        speed_ = speed > 0 ? speed : 1;
    }

private:
    static int64_t Real() { return QV::SystemClock().NowSteadyMs(); }
    int64_t NowLocked() const { return base_ + (Real() - realBase_) * speed_; }

    std::mutex mu_;
    int64_t speed_;                  // guarded by mu_
    int64_t realBase_ = Real();      // guarded by mu_
    int64_t base_ = realBase_;       // guarded by mu_
    int64_t const steady0_ = base_;
    int64_t const wall0_ = QV::SystemClock().NowWallMs();
};

// A speed task whose test lasts 200 real ms a direction on a clock `clockSpeed` times real time:
// as long as the agent waits for a video or VoIP server's answer on the fast clock. The speed
// servers run on real time and a test that measures nothing sends no report: a test of 1 s on the
// fast clock gave a server 20 real ms to send its first bytes, which a loaded machine passed.
std::string SpeedTask(std::string const& id, int64_t clockSpeed, int sessions) {
    return QosTaskEntry(id, 2, 1, "speed|y|testtime=" + std::to_string(200 * clockSpeed) +
                                      "#numsockets=" + std::to_string(sessions));
}

// The library's own test servers in child processes: the agent's satellite check stops this
// process's servers (it serves none in mode 0), as it should. Forked before the suite starts any
// thread; a child ends when the parent closes its pipe (or dies).
class QosTestServerProcess {
public:
    enum Port { kSpeedDown, kSpeedUp, kVoipUp, kVoipDown, kSip, kVideo, kCapacity, kPorts };
    // The servers a child starts; it writes their ports into `found`.
    using Serve = void (*)(int* found);

    bool Start(Serve serve) {
        int portPipe[2], control[2];
        if (pipe(portPipe) != 0) return false;
        if (pipe(control) != 0) return false;
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            close(portPipe[0]);
            close(control[1]);
            for (int fd : ParentEnds()) close(fd);
            int found[kPorts] = {};
            serve(found);
            (void)!write(portPipe[1], found, sizeof found);
            char byte;
            while (read(control[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        close(portPipe[1]);
        close(control[0]);
        control_ = control[1];
        ParentEnds().push_back(control_);
        bool const ok = read(portPipe[0], ports, sizeof ports) == static_cast<ssize_t>(sizeof ports);
        close(portPipe[0]);
        return ok;
    }
    void Stop() {
        std::erase(ParentEnds(), control_);
        if (control_ >= 0) close(control_);
        control_ = -1;
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    int ports[kPorts] = {};

    // TCP speed both ways, on real time: they send as fast as they can and time nothing. The
    // servers' objects live until the child exits.
    static void ServeSpeed(int* found) {
        Trevanta::SetLocalEndpoint("127.0.0.1");
        Trevanta::SetTcpSpeedServerDownloadBytes(0);
        Trevanta::TestHandle down = nullptr, up = nullptr;
        if (Trevanta::TcpSpeedServerStart(Trevanta::kSpeedServerDownload, &down, 0, 0) == Trevanta::kTestOk &&
            Trevanta::TcpSpeedServerStart(Trevanta::kSpeedServerUpload, &up, 0, 0) == Trevanta::kTestOk) {
            Trevanta::TcpSpeedServerGetPort(down, &found[kSpeedDown]);
            Trevanta::TcpSpeedServerGetPort(up, &found[kSpeedUp]);
        }
    }

    // The servers that pace or time what they send on the library clock, for the work order's
    // tests, in a child that runs that test's clock: UDP capacity, VoIP with its SIP server, and
    // video. On real time against the agent's faster clock, a video stream of one second lasted
    // ten of the client's, a capacity stream outlasted the client's windows tenfold and, on a busy
    // machine, the search found no rate. Capacity at low rates, as the fast clock multiplies the
    // packets a real second carries: at most 320 kbit/s, which the search from 200 kbit/s reaches
    // in a few streams.
    static void ServeOnTheSlowerClock(int* found) {
        static QVTest::ScaledClock clock{kSlowerClockSpeed};
        QV::SetCurrentClock(&clock);
        Trevanta::SetLocalEndpoint("127.0.0.1");
        Trevanta::UdpCapSetLimits(1000, 0, 40000);
        Trevanta::TestHandle capacity = nullptr, video = nullptr;
        if (Trevanta::UdpCapServerStart(&capacity, 0, 0) == Trevanta::kTestOk) {
            Trevanta::UdpCapServerGetPort(capacity, &found[kCapacity]);
        }
        static std::shared_ptr<Trevanta::SipServer> sip;
        static std::shared_ptr<Trevanta::VoipServer> voipUp, voipDown;
        if (!sip) Trevanta::SIPServerStart(&sip, 0, -1);
        if (!voipUp) Trevanta::VoIPServerStart(true, &voipUp, 0, -1);
        if (!voipDown) Trevanta::VoIPServerStart(false, &voipDown, 0, -1);
        if (sip && voipUp && voipDown) {
            found[kSip] = Trevanta::SipServerPort(*sip);
            found[kVoipUp] = Trevanta::VoipServerPort(*voipUp);
            found[kVoipDown] = Trevanta::VoipServerPort(*voipDown);
        }
        if (Trevanta::VideoTestServerStart(&video, 0, 0) == Trevanta::kTestOk) {
            Trevanta::VideoTestServerGetPort(video, &found[kVideo]);
        }
    }

private:
    // The parent's ends of the children's control pipes. A child closes those of the children
    // forked before it: a copy left open would keep an earlier child from ever seeing its pipe
    // close, and the parent from reaping it.
    static std::vector<int>& ParentEnds() {
        static std::vector<int> ends;
        return ends;
    }

    pid_t pid_ = -1;
    int control_ = -1;
};

QosTestServerProcess& SpeedServers() {
    static QosTestServerProcess servers;
    return servers;
}

QosTestServerProcess& SlowerClockServers() {
    static QosTestServerProcess servers;
    return servers;
}

// The controller's server configuration naming the library's servers.
std::string LibraryServersVls() {
    using P = QosTestServerProcess;
    auto text = [](P& process, P::Port p) { return std::to_string(process.ports[p]); };
    P& speed = SpeedServers();
    P& slower = SlowerClockServers();
    return "vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed,capacity,voip,route,ping,video\n"
           "vls.download.port=" + text(speed, P::kSpeedDown) + "\nvls.upload.port=" + text(speed, P::kSpeedUp) +
           "\nvoip.uploadport=" + text(slower, P::kVoipUp) + "\nvoip.port=" + text(slower, P::kVoipDown) +
           "\nvoip.sipport=" + text(slower, P::kSip) + "\nvideo.port=" + text(slower, P::kVideo) +
           "\ncapacity.port=" + text(slower, P::kCapacity) + "\n";
}

std::string QosQueryOf(std::string const& target, std::string const& key) {
    return QVTest::QueryValue(QVTest::ParseQuery(target), key, "<absent>");
}

// The servers the work order's tasks test against: the controller (which also plays the speed
// test's server with the library's own download and upload servers), a page server and a PLC
// responder, all on loopback.
class QosLoopbackServers {
public:
    void Start() {
        ASSERT_TRUE(controller.Start());
        controller.SetAgentPassword("pw");
        for (int p : {QosTestServerProcess::kSpeedDown, QosTestServerProcess::kSpeedUp}) {
            ASSERT_GT(SpeedServers().ports[p], 0) << "the speed servers did not start";
        }
        for (int p = QosTestServerProcess::kVoipUp; p < QosTestServerProcess::kPorts; ++p) {
            ASSERT_GT(SlowerClockServers().ports[p], 0) << "the servers on the slower clock did not start";
        }
        controller.SetVls(LibraryServersVls());
        controller.SetAcmCaps("");
        QVTest::ScriptedResponse page;
        page.body = std::string(2000, 'p');
        page.contentType = "text/html";
        pages.SetRoute("/page", page);
        ASSERT_TRUE(pages.Start());
        ASSERT_TRUE(ftp.Start("127.0.0.1"));
    }
    // The PLC responder and the name server take fixed ports, so only the test that needs them
    // starts them (each case runs in a process of its own, in parallel with the others).
    void StartFixedPortServers() {
        plcReady = plc.Start("127.0.0.1", 20020);
        dnsReady = dns.Start("127.0.0.1", 53);
    }
    void Stop() {
        plc.Stop();
        dns.Stop();
        ftp.Stop();
        pages.Stop();
        controller.Release();
        Trevanta::ClearServerCache();
    }

    // One task per kind this machine can run, and the report plugins they send.
    std::vector<std::string> Tasks(std::vector<std::string>& plugins) {
        std::string const pagesAt = "127.0.0.1:" + std::to_string(pages.Port());
        std::vector<std::string> tasks = {
            SpeedTask("7A", kSlowerClockSpeed, 2),
            QosTaskEntry("7B", 2, 1, "web|y|host=" + pagesAt + "#url=/page#count=2#interval=200#timeout=5000"),
            QosTaskEntry("7C", 2, 1, "ping|y|host=127.0.0.1#protocol=tcp#port=" + std::to_string(pages.Port()) +
                                         "#interval=20000#duration=1#timeout=1000"),
        };
        tasks.push_back(QosTaskEntry("7G", 2, 1,
                                     "voip|y|packetspersecond=40#bytesperpacket=30#simulationseconds=2#"
                                     "reportinterval=1#rttnumtests=0#siptests=rb#lossdistributionwindow=20"));
        tasks.push_back(QosTaskEntry("7J", 2, 1,
                                     "ftp|y|host=127.0.0.1#port=" + std::to_string(ftp.Port()) +
                                         "#usercode=tester#password=ftp-secret#getfile=known.bin#count=1#timeout=8000"));
        tasks.push_back(QosTaskEntry("7H", 2, 1, "video|y|videopps=20#videobpp=300#audiopps=10#audiobpp=100#numsecs=1"));
        tasks.push_back(QosTaskEntry("7K", 2, 1,
                                     "capacity|y|dodownload=y#doupload=y#udppacketsize=1000#udpinitialbandwidth=25#"
                                     "udpinitialubandwidth=25#testtime=1000#losswait=500#uploadwait=1000"));
        plugins = {"act", "web", "ping", "voip", "ftp", "video", "capacity"};
        if (plcReady) {
            tasks.push_back(QosTaskEntry("7D", 2, 1, "plc|y|target=127.0.0.1#totalpackets=20#consolidationinterval=20#packetrate=50"));
            plugins.push_back("plc");
        } else {
            std::printf("PLC task left out: port 20020 on loopback is taken\n");
        }
        if (dnsReady) {
            tasks.push_back(QosTaskEntry("7F", 2, 1, "dnsns|y|name=host.lab.test#host=127.0.0.1#interval=20000#duration=1#timeout=1000"));
            plugins.push_back("dnsns");
        } else {
            std::printf("DNS task left out: the name server port 53 cannot be bound here\n");
        }
        if (IcmpSocketAllowed()) {
            tasks.push_back(QosTaskEntry("7E", 2, 1, "ping|y|host=127.0.0.1#interval=20000#duration=1#timeout=1000"));
            tasks.push_back(QosTaskEntry("7I", 2, 1, "route|y|rtatraceto=127.0.0.1#pingsperhop=1#pingtimeout=1000"));
            plugins.push_back("ping");
            plugins.push_back("route");
        } else {
            std::printf("ICMP ping and route tasks left out: this process may not open an ICMP socket\n");
        }
        tasks.push_back(QosTaskEntry("7Z", 3, 0, "ping|y|"));
        return tasks;
    }

    QVTest::FakeTestController controller;
    QVTest::TestServer pages;
    QVTest::FakePlcServer plc;
    QVTest::FakeDnsServer dns{QVTest::FakeDnsScript{}};
    QVTest::FakeFtpServer ftp{[] {
        QVTest::FakeFtpScript script;
        script.files["known.bin"] = 5000;
        return script;
    }()};
    bool plcReady = false;
    bool dnsReady = false;
};

class QosEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QVTest::ClearProxyEnvironment();
        SpeedServers().Start(QosTestServerProcess::ServeSpeed);
        SlowerClockServers().Start(QosTestServerProcess::ServeOnTheSlowerClock);
    }
    static void TearDownTestSuite() {
        SpeedServers().Stop();
        SlowerClockServers().Stop();
    }
    void SetUp() override {
        QV::LinuxHttpRequest::SetExtraCaFile(QVTest::SharedTestPki().CaFile().c_str());
        ASSERT_TRUE(dir.Ok());
        ASSERT_TRUE(op.Start());
        ASSERT_NO_FATAL_FAILURE(servers.Start());
    }
    void TearDown() override {
        if (HasFailure()) {
            std::printf("---- agent audit log ----\n%s\n", dir.Read("qosauditlog.txt", "").c_str());
        }
        TalUninitialize();
        TamselAppLayer::GlobalTalEngine().SetEnvironment(TamselAppLayer::LinuxTalEnvironment::Instance());
        servers.Stop();
        op.Release();
        if (portalOperator) portalOperator->Release();
        EXPECT_TRUE(Trevanta::WaitForLibraryThreads(300000));
        QV::LinuxHttpRequest::SetExtraCaFile(nullptr);
        QV::SetCurrentClock(&clock);  // no thread reads the other clocks any more
    }

    void Initialise(std::string const& extraSettings = "") {
        ASSERT_TRUE(dir.Write("talconfig.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n"
                                               "<CSUpdate>false</CSUpdate>\n<QosAPIServerAddr>127.0.0.1:" +
                                                   std::to_string(op.Server().Port()) + "</QosAPIServerAddr>\n" +
                                                   extraSettings + "</root>\n"));
        dataPath = dir.Path() + "/";
        init = TalInit{dataPath.c_str(), "1.0.0001", "linux", "Tamsel Skylet", "en", "en-US"};
        ASSERT_TRUE(TamselAppLayer::GlobalTalEngine().SetEnvironment(env));
        ASSERT_EQ(TalErrorSuccess, TalInitialize(&init, nullptr, nullptr, nullptr, &TalTest::Recorder::OnCredentials,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        // Tracing on: the agent's log goes to the data folder, where a failure shows it.
        TalEnableFeature(TalFeatureTracing, true);
    }
    QosStatuses RunQos() {
        log.Clear();
        EXPECT_EQ(TalTestQosEx(&log, &QosStatusLog::OnStatus, "Tamsel Cafe", "00:1A:2B:3C:4D:5E", -58), 0);
        // A whole work order takes about 17 s on the slower clock; a run that hangs fails here.
        EXPECT_TRUE(log.WaitFor(12, 60000));
        return log.Seen();
    }
    std::vector<QVTest::RecordedRequest> DoneReports() {
        std::vector<QVTest::RecordedRequest> out;
        for (auto const& r : op.Requests()) {
            if (r.method == "POST" && r.path.rfind(QosServiceEndpoints::kWorkOrdersPrefix, 0) == 0) out.push_back(r);
        }
        return out;
    }
    void PushWorkOrder() {
        op.QosServices().Push(Service::WorkOrder, QVTest::AppServiceEndpoints::Json(QosServiceEndpoints::WorkOrder(
                                                      "wo-1", servers.controller.HostAndPort(), "pw")));
    }
    // The plugins of the reports the controller received, each once per report.
    std::multiset<std::string> ReportPlugins() {
        std::multiset<std::string> plugins;
        for (auto const& r : servers.controller.Reports()) {
            EXPECT_TRUE(r.lengthMatches) << r.plugin;
            plugins.insert(r.plugin);
        }
        return plugins;
    }
    void ExpectNoAuthorisationNorSatelliteRequest() {
        for (auto const& r : servers.controller.Requests()) {
            EXPECT_NE(r.path, "/velora/rta/corvaneconfig");
            EXPECT_EQ(r.path.rfind("/velora/satellite/", 0), std::string::npos) << r.path;
        }
    }

    QVTest::ScaledClock clock{kClockSpeed};
    QVTest::ScaledClock slower{kSlowerClockSpeed};
    ShiftingClock shifting{kSlowerClockSpeed};
    PortalWorld::SteppingClock stepping;
    QVTest::ScopedClock scoped{clock};
    QVTest::TempDir dir;
    QVTest::FakeOperator op{QVTest::TlsCert::Good};
    QosLoopbackServers servers;
    TalTest::SimEnvironment env{"radio on\n"};
    // The portal login's world, its name answers and its operator services: kept until the
    // engine has let go of them.
    std::unique_ptr<PortalWorld::NameAnswers> names;
    std::unique_ptr<QVTest::FakeOperator> portalOperator;
    std::unique_ptr<PortalWorld::Environment> world;
    TalTest::Recorder recorder;
    std::string dataPath;
    TalInit init{};
    QosStatusLog log;
};

}  // namespace

// The whole sequence: every task runs once against its server, each report arrives with its
// plugin, the disconnect entry logs the agent out and it shuts itself down, and the done report
// gives the lock back with status 0. On the slower clock: the capacity task asks its real-time
// server for its details three times, 4 s of the library clock each, which on the fastest clock
// was 80 real ms a try, and a loaded machine let all three pass unanswered.
TEST_F(QosEndToEndTest, WorkOrderRunsEveryKindAndReportsDone) {
    QV::SetCurrentClock(&slower);
    ASSERT_NO_FATAL_FAILURE(Initialise());
    servers.StartFixedPortServers();
    std::vector<std::string> plugins;
    servers.controller.SetTasks(QosTaskList(servers.Tasks(plugins)));
    PushWorkOrder();
    EXPECT_EQ(RunQos(), (QosStatuses{{1, 0}, {2, 0}, {3, 0}, {6, 0}, {9, 0}, {12, 0}}));

    EXPECT_EQ(ReportPlugins(), std::multiset<std::string>(plugins.begin(), plugins.end()));
    EXPECT_GE(servers.pages.RequestCount(), 2u);
    if (servers.plcReady) {
        EXPECT_GE(servers.plc.Finds(), 1);
    }
    EXPECT_EQ(servers.ftp.Sessions(), 1);
    // The capacity task streamed both ways with the library's capacity server and reported both
    // directions. Whether a figure came out is not checked: at 10 times real time, the 1 s the
    // client waits for a stream's next packet is 100 real ms, which a busy machine can pass (the
    // capacity tests measure on real time).
    for (auto const& r : servers.controller.Reports()) {
        if (r.plugin != "capacity") continue;
        for (char const* key : {"capacity.dcapacity", "capacity.ucapacity"}) {
            bool found = false;
            for (auto const& [k, v] : r.keys) found = found || k == key;
            EXPECT_TRUE(found) << key;
        }
    }
    std::string const audit = dir.Read("qosauditlog.txt", "");
    EXPECT_NE(audit.find("Downstream test: started ok"), std::string::npos);
    EXPECT_NE(audit.find("SendBeginUpstreamPacket: OK"), std::string::npos);
    EXPECT_NE(audit.find("Starting test(s)"), std::string::npos);
    EXPECT_EQ(audit.find("ftp-secret"), std::string::npos);  // the FTP password is never logged
    ExpectNoAuthorisationNorSatelliteRequest();
    EXPECT_EQ(servers.controller.LoggedOut(), 1);
    auto const posts = DoneReports();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(QosQueryOf(posts[0].target, "status"), "0");
    EXPECT_TRUE(Trevanta::WaitForLibraryThreads(300000));
    EXPECT_EQ(Trevanta::GetTestTaskManagerState(), 0);
}

// Two work orders one after the other: the second agent starts afresh and finishes as well.
// Each run's report needs its speed test to measure a direction, which on the fastest clock a
// loaded machine can starve (a speed test that measures nothing sends no report); this test is
// about the runs, not the figure, so it runs on the slower clock.
TEST_F(QosEndToEndTest, TwoRunsInARow) {
    QV::SetCurrentClock(&slower);
    ASSERT_NO_FATAL_FAILURE(Initialise());
    servers.controller.SetTasks(
        QosTaskList({SpeedTask("7A", kSlowerClockSpeed, 1), QosTaskEntry("7Z", 3, 0, "ping|y|")}));
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        PushWorkOrder();
        EXPECT_EQ(RunQos(), (QosStatuses{{1, 0}, {2, 0}, {3, 0}, {6, 0}, {9, 0}, {12, 0}}));
        EXPECT_EQ(servers.controller.Reports().size(), static_cast<size_t>(run));
        EXPECT_EQ(servers.controller.LoggedOut(), run);
        EXPECT_TRUE(Trevanta::WaitForLibraryThreads(300000));
        // The next agent starts the audit log afresh.
        if (HasFailure()) std::printf("---- agent audit log of run %d ----\n%s\n", run, dir.Read("qosauditlog.txt", "").c_str());
    }
    auto const posts = DoneReports();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(QosQueryOf(posts[1].target, "status"), "0");
}

// An agent held in a task-list reply that trickles in outlasts the client's wait; a run started
// while its teardown goes on cannot start an agent: the done report says -1 and the run ends
// (12, 8). The teardown still ends on its own. The held fetch ends only at its own bound (a
// minute of the library clock), half a minute after the first run gave up on the agent: the
// clock runs on real time from the first run's end until the second run's, so that the second
// run meets the teardown however long a loaded machine takes to get there (on the faster clock
// it had three real seconds).
TEST_F(QosEndToEndTest, RunDuringATeardownEndsWithoutAnAgent) {
    QV::SetCurrentClock(&shifting);
    ASSERT_NO_FATAL_FAILURE(Initialise("<QosWorkOrderTotalWaitLimit>1000</QosWorkOrderTotalWaitLimit>\n"));
    QVTest::ScriptedResponse trickle;
    trickle.body = std::string(200, ' ');
    trickle.pieceBytes = 1;
    trickle.pieceDelayMs = 200;
    servers.controller.AddFault("/velora/rta/tasks", 1, trickle);
    PushWorkOrder();
    PushWorkOrder();
    EXPECT_EQ(RunQos(), (QosStatuses{{1, 0}, {2, 0}, {3, 0}, {6, 0}, {12, 8}}));
    shifting.SetSpeed(1);
    EXPECT_EQ(RunQos(), (QosStatuses{{1, 0}, {2, 0}, {3, 0}, {6, 0}, {12, 8}}));
    shifting.SetSpeed(kSlowerClockSpeed);
    auto const posts = DoneReports();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(QosQueryOf(posts[0].target, "status"), "-10");
    EXPECT_EQ(QosQueryOf(posts[1].target, "status"), "-1");
    EXPECT_TRUE(Trevanta::WaitForLibraryThreads(300000));
    EXPECT_EQ(Trevanta::GetTestTaskManagerState(), 0);
}

// With QoS measurement switched on, a connect that logs in through the portal starts the QoS
// client for the network it joined: the work order names its BSSID, the agent runs the task
// list, and the done report follows. The login runs on the world's stepping clock; the work order
// is held until the engine clock runs on its own again.
TEST_F(QosEndToEndTest, PortalLoginStartsTheQosClient) {
    names = std::make_unique<PortalWorld::NameAnswers>();
    QV::SetCurrentClock(&stepping);
    portalOperator = std::make_unique<QVTest::FakeOperator>();
    QVTest::FakePortal* portal = nullptr;
    ASSERT_NO_FATAL_FAILURE(PortalWorld::StartServers(*portalOperator, "alice", "s3cret", portal));
    std::string const base = portalOperator->BaseUrl();
    dataPath = dir.Path() + "/";
    PortalWorld::WriteDataFolder(
        dataPath, PortalWorld::Seed(portal->BaseUrl(), base),
        PortalWorld::TalSettings(base, "<QosMeasureSupport>true</QosMeasureSupport>\n<QosAPIServerAddr>127.0.0.1:" +
                                           std::to_string(op.Server().Port()) + "</QosAPIServerAddr>\n"));
    world = std::make_unique<PortalWorld::Environment>(
        "radio on\nap ssid=PortalNet bssid=02:54:4d:00:00:01 rssi=-50 security=open\n");
    ASSERT_TRUE(TamselAppLayer::GlobalTalEngine().SetEnvironment(*world));
    init = TalInit{dataPath.c_str(), "1.0.0001", "linux", "Tamsel Skylet", "en", "en-US"};
    ASSERT_EQ(TalErrorSuccess,
              TalInitialize(&init, &TalTest::Recorder::OnNetworkChange, nullptr, nullptr,
                            &TalTest::Recorder::OnCredentials, nullptr, nullptr, nullptr,
                            &TalTest::Recorder::OnCompleted, nullptr, nullptr, &recorder));
    auto has = [&](std::string const& words) { return recorder.Has(words); };
    std::string const offered = "net " + std::to_string(TalOffline) + " " + std::to_string(TalNetworkTamsel);
    ASSERT_TRUE(PortalWorld::AdvanceUntil(stepping, [&] { return has(offered); })) << recorder.Dump();

    servers.controller.SetTasks(QosTaskList({SpeedTask("7A", kClockSpeed, 1),
                                             QosTaskEntry("7Z", 3, 0, "ping|y|")}));
    auto held = QVTest::AppServiceEndpoints::Json(
        QosServiceEndpoints::WorkOrder("wo-1", servers.controller.HostAndPort(), "pw"));
    held.stall = true;
    op.QosServices().Push(Service::WorkOrder, held);

    TalTest::Tagged connect{&recorder, "connect"};
    ASSERT_EQ(TalErrorSuccess, TalConnect(TalNetworkTamsel, &TalTest::Tagged::OnCompleted, &connect));
    ASSERT_TRUE(TalTest::WaitUntil([&] { return has("connect"); }, 30000)) << recorder.Dump();
    EXPECT_TRUE(has("connect 0")) << recorder.Dump();
    EXPECT_TRUE(portal->LoggedIn());
    ASSERT_TRUE(op.Server().WaitForStalls(1, 20000));
    QV::SetCurrentClock(&clock);
    op.Release();

    ASSERT_TRUE(TalTest::WaitUntil([&] { return DoneReports().size() == 1; }, 25000));
    auto const gets = op.Requests();
    bool sawOrder = false;
    for (auto const& r : gets) {
        if (r.method == "GET" && r.path == "/2/workorders/02-54-4d-00-00-01") sawOrder = true;
    }
    EXPECT_TRUE(sawOrder);
    EXPECT_EQ(QosQueryOf(DoneReports()[0].target, "status"), "0");
    EXPECT_EQ(ReportPlugins(), (std::multiset<std::string>{"act"}));
    EXPECT_EQ(servers.controller.LoggedOut(), 1);
}
