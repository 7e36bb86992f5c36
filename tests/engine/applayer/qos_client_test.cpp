// test-label: threads
// The QoS client over HTTPS against the fake operator's QoS controller, with the test library's
// agent fetching from the fake test controller, on a scaled engine clock: the work-order reply
// table, a whole run and its done report, the done-report replies, an execution that fails, a
// busy start, a stop mid-run, a teardown that outlasts the client's wait, and the engine's side
// (8 before initialisation, busy through the engine, the settings request, uninitialise mid-run).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "applayer/qos_worker.h"
#include "applayer/tal_api.h"
#include "applayer/tal_engine.h"
#include "engine/applayer/qos_status_log.h"
#include "engine/applayer/tal_test_rig.h"
#include "foundation/linux_http_request.h"
#include "operator/fake_operator.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/library_threads.h"
#include "testlib/test_library.h"
#include "testserver/test_pki.h"
#include "testserver/test_proxy.h"

using QVTest::QosServiceEndpoints;
using Service = QVTest::QosServiceEndpoints::Service;
using Status = std::pair<int, int>;
using Statuses = std::vector<Status>;
using StatusLog = TalTest::QosStatusLog;

namespace {

constexpr char const* kToken = "Basic QmVlcy1hbmQtaG9uZXk6V2F4V29ya3MzMQ==";
// A task that always has work: the work order never completes by itself.
constexpr char const* kEndlessTask = "agent,1,y,x|10|7A|1|-|cA==|60000|0|-|n|-|5|speed|y|,4,120";

std::string QueryOf(std::string const& target, std::string const& key) {
    return QVTest::QueryValue(QVTest::ParseQuery(target), key, "<absent>");
}


class QosClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QVTest::ClearProxyEnvironment(); }
    void SetUp() override {
        QV::LinuxHttpRequest::SetExtraCaFile(QVTest::SharedTestPki().CaFile().c_str());
        ASSERT_TRUE(dir.Ok());
        ASSERT_TRUE(op.Start());
        ASSERT_TRUE(controller.Start());
        controller.SetAgentPassword("pw");
        controller.SetTasks("");
    }
    void TearDown() override {
        worker.Stop();
        controller.Release();
        op.Release();
        EXPECT_TRUE(Trevanta::WaitForLibraryThreads(300000));
        QV::LinuxHttpRequest::SetExtraCaFile(nullptr);
    }

    TamselAppLayer::QosRunInfo Info() {
        TamselAppLayer::QosRunInfo info;
        info.server = "127.0.0.1:" + std::to_string(op.Server().Port());
        info.ssid = "Tamsel Cafe";
        info.bssid = "00:1A:2B:3C:4D:5E";
        info.signal = -61;
        info.registration = "4711";
        info.dataPath = dir.Path();
        info.loginSequence = 6;
        return info;
    }
    Statuses Run(TamselAppLayer::QosRunInfo info, TamselAppLayer::QosWaits waits = {}) {
        log.Clear();
        EXPECT_EQ(worker.Start(std::move(info), waits, &StatusLog::OnStatus, &log), TalErrorSuccess);
        EXPECT_TRUE(log.WaitFor(12));
        for (int i = 0; i < 5000 && worker.IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return log.Seen();
    }
    Statuses Run() { return Run(Info()); }
    std::string OrderToController(std::string const& name = "wo-1") {
        return QosServiceEndpoints::WorkOrder(name, controller.HostAndPort(), "pw");
    }
    std::vector<QVTest::RecordedRequest> QosRequests(std::string const& method) {
        std::vector<QVTest::RecordedRequest> out;
        for (auto const& r : op.Requests()) {
            if (r.method == method && r.path.rfind("/2/", 0) == 0) out.push_back(r);
        }
        return out;
    }

    QVTest::ScaledClock clock{50};
    QVTest::ScopedClock scoped{clock};
    QVTest::TempDir dir;
    QVTest::FakeOperator op{QVTest::TlsCert::Good};
    QVTest::FakeTestController controller;
    StatusLog log;
    TamselAppLayer::QosWorker worker;
};

}  // namespace

// Every work-order reply that is no work order ends the run with its code, starts no agent and
// sends no done report; only a 2xx reply is ever read.
TEST_F(QosClientTest, WorkOrderRepliesWithoutAWorkOrder) {
    struct Case {
        int status;
        std::string body;
        int code;
    };
    std::string const order = OrderToController();
    Case const cases[] = {
        {200, "", 1},                 // empty
        {204, "", 7},                 // don't test
        {400, "", 2},  {401, "", 4},  {404, "", 3},  {405, "", 5},
        {500, "", 6},  {510, "", 6},  {511, "", 10},
        {302, order, 10},             // a redirect is not followed, nor read
        {403, order, 10},             // a refusal with a work order in it is not one
        {200, "no json", 10},         {200, "{\"workorder\":\"wo\"", 10},  // cut short
        {200, "{\"other\":\"x\"}", 10},  // none of the fields
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        op.QosServices().Push(Service::WorkOrder, QVTest::AppServiceEndpoints::Json(c.body, c.status));
        EXPECT_EQ(Run(), (Statuses{{2, 0}, {3, 0}, {5, c.code}, {12, c.code}}));
    }
    EXPECT_TRUE(QosRequests("POST").empty());
    EXPECT_EQ(controller.Requests().size(), 0u);
    EXPECT_EQ(Trevanta::GetTestTaskManagerState(), 0);

    TamselAppLayer::QosRunInfo info = Info();
    QVTest::RefusingPort const refusing;
    info.server = "127.0.0.1:" + std::to_string(refusing.Port());
    EXPECT_EQ(Run(info), (Statuses{{2, 0}, {3, 0}, {5, 11}, {12, 11}}));
    info.server.clear();  // no controller configured: nothing is sent
    EXPECT_EQ(Run(info), (Statuses{{2, 0}, {3, 0}, {5, 11}, {12, 11}}));
}

// A whole run: the request names the network (BSSID lower case with hyphens) and carries the
// exact Authorization header; the agent gets the work order's name, controller and password,
// fetches its (empty) list, is stopped, and the done report gives the lock back with status 0.
TEST_F(QosClientTest, WholeRunReportsTheWorkOrderDone) {
    op.QosServices().Push(Service::WorkOrder,
                          QVTest::AppServiceEndpoints::Json(
                              "{\"workorder\":\"\\\"wo-1\\\"\", \"host\":\"" + controller.HostAndPort() +
                              "\",\"password\":\"pw\",\"lockid\":\"L-17\",\"lockdatetime\":\"2026-12-12 23:00\"}"));
    TamselAppLayer::QosRunInfo info = Info();
    info.tracing = true;
    EXPECT_EQ(Run(info), (Statuses{{2, 0}, {3, 0}, {6, 0}, {9, 0}, {12, 0}}));

    auto const gets = QosRequests("GET");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].path, "/2/workorders/00-1a-2b-3c-4d-5e");
    EXPECT_EQ(QueryOf(gets[0].target, "ssid"), "Tamsel Cafe");
    EXPECT_EQ(QueryOf(gets[0].target, "latitude"), "<absent>");  // no position on this desktop
    EXPECT_EQ(gets[0].Header("Authorization"), kToken);
    auto const posts = QosRequests("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, "/2/workorders/00-1a-2b-3c-4d-5e");
    EXPECT_EQ(QueryOf(posts[0].target, "lockid"), "L-17");
    EXPECT_EQ(QueryOf(posts[0].target, "lockdatetime"), "2026-12-12 23:00");
    EXPECT_EQ(QueryOf(posts[0].target, "status"), "0");
    EXPECT_EQ(posts[0].body, " ");
    EXPECT_EQ(posts[0].Header("Authorization"), kToken);

    EXPECT_GE(controller.Count("/velora/rta/tasks"), 1u);
    std::string name, unique;
    Trevanta::GetTestTaskManagerAgentName(nullptr, &name);
    Trevanta::GetTestTaskManagerUniqueName(nullptr, &unique);
    EXPECT_EQ(name, "wo-1");  // the embedded quotes are gone
    // The library stores blanks of the name as underscores.
    EXPECT_NE(unique.find("/Tamsel_Cafe/00-1A-2B-3C-4D-5E/-61/4711/6"), std::string::npos) << unique;
    EXPECT_NE(dir.Read("qosauditlog.txt", "").find("Trevanta Remote Agent"), std::string::npos);
}

// The done report's replies: only a readable 2xx one is a success; otherwise (11, 9), (12, 9).
TEST_F(QosClientTest, DoneReportReplies) {
    struct Case {
        int status;
        std::string body;
        bool ok;
    };
    Case const cases[] = {
        {200, "{\"code\":\"0\",\"message\":\"unlocked\"}", true},
        {201, "{\"code\":7}", true},
        {200, "", false},
        {401, "", false},
        {500, "{\"code\":\"0\",\"message\":\"unlocked\"}", false},
        {302, "{\"code\":\"0\",\"message\":\"unlocked\"}", false},
        {200, "{\"code\":\"0\"}", false},  // neither a code nor a message
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        op.QosServices().Push(Service::WorkOrder, QVTest::AppServiceEndpoints::Json(OrderToController()));
        op.QosServices().Push(Service::Done, QVTest::AppServiceEndpoints::Json(c.body, c.status));
        Statuses const expected = c.ok ? Statuses{{2, 0}, {3, 0}, {6, 0}, {9, 0}, {12, 0}}
                                       : Statuses{{2, 0}, {3, 0}, {6, 0}, {9, 0}, {11, 9}, {12, 9}};
        EXPECT_EQ(Run(), expected);
    }
}

// An agent that never reaches its controller is stopped at the wait limit: the done report says
// why (-10) and the run ends (12, 8).
TEST_F(QosClientTest, AgentThatNeverFetchesIsStoppedAtTheLimit) {
    QVTest::RefusingPort const refusing;
    op.QosServices().Push(Service::WorkOrder,
                          QVTest::AppServiceEndpoints::Json(QosServiceEndpoints::WorkOrder(
                              "wo-1", "127.0.0.1:" + std::to_string(refusing.Port()), "pw")));
    TamselAppLayer::QosWaits waits;
    waits.limitMs = 20000;
    EXPECT_EQ(Run(Info(), waits), (Statuses{{2, 0}, {3, 0}, {6, 0}, {12, 8}}));
    auto const posts = QosRequests("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(QueryOf(posts[0].target, "status"), "-10");
}

// A second start while a run is under way is refused and leaves the run alone.
TEST_F(QosClientTest, BusyStartIsRefused) {
    op.QosServices().Push(Service::WorkOrder, [] {
        auto r = QVTest::AppServiceEndpoints::StatusOnly(204);
        r.stall = true;
        return r;
    }());
    ASSERT_EQ(worker.Start(Info(), {}, &StatusLog::OnStatus, &log), TalErrorSuccess);
    ASSERT_TRUE(op.Server().WaitForStalls(1));
    StatusLog other;
    EXPECT_EQ(worker.Start(Info(), {}, &StatusLog::OnStatus, &other), TalErrorBusy);
    op.Release();
    ASSERT_TRUE(log.WaitFor(12));
    EXPECT_EQ(log.Seen(), (Statuses{{2, 0}, {3, 0}, {5, 7}, {12, 7}}));
    EXPECT_TRUE(other.Seen().empty());
}

// A stop while the agent works ends the waits at once, stops the agent, sends nothing more and
// posts nothing more.
TEST_F(QosClientTest, StopMidRunStopsTheAgentAndPostsNothingMore) {
    controller.SetTasks(kEndlessTask);
    op.QosServices().Push(Service::WorkOrder, QVTest::AppServiceEndpoints::Json(OrderToController()));
    ASSERT_EQ(worker.Start(Info(), {}, &StatusLog::OnStatus, &log), TalErrorSuccess);
    ASSERT_TRUE(log.WaitFor(6));
    ASSERT_TRUE(TalTest::WaitUntil([&] { return controller.Count("/velora/rta/tasks") >= 1; }, 20000));
    auto const before = std::chrono::steady_clock::now();
    worker.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_EQ(log.Seen(), (Statuses{{2, 0}, {3, 0}, {6, 0}}));
    EXPECT_TRUE(QosRequests("POST").empty());
    EXPECT_NE(Trevanta::GetTestTaskManagerState(), 1);  // being deleted or gone
}

// The agent held in a task-list reply that trickles in outlasts the client's 30 s wait: the
// client gives up and reports failure, a run started meanwhile cannot start an agent (-1) and
// ends (12, 8), and the teardown finishes later on the library's own done flag. The clock runs
// slower here (10x) so that the second run starts well inside the old agent's 60 s request
// limit (first tick 3 s, one 10 s poll, the 30 s wait) however slow the build's HTTPS exchanges.
TEST_F(QosClientTest, TeardownOutlastingTheWait) {
    QVTest::ScaledClock slower(10);
    QV::SetCurrentClock(&slower);
    QVTest::ScriptedResponse trickle;
    trickle.body = std::string(200, ' ');
    trickle.pieceBytes = 1;
    trickle.pieceDelayMs = 200;  // 2 s of the slower clock: never the 30 s without data
    controller.AddFault("/velora/rta/tasks", 1, trickle);
    op.QosServices().Push(Service::WorkOrder, QVTest::AppServiceEndpoints::Json(OrderToController()));
    op.QosServices().Push(Service::WorkOrder, QVTest::AppServiceEndpoints::Json(OrderToController()));
    TamselAppLayer::QosWaits waits;
    waits.limitMs = 1000;  // one poll for completion, then the stop and its 30 s wait
    EXPECT_EQ(Run(Info(), waits), (Statuses{{2, 0}, {3, 0}, {6, 0}, {12, 8}}));
    EXPECT_EQ(controller.Count("/velora/rta/tasks"), 1u);
    EXPECT_EQ(Run(Info(), waits), (Statuses{{2, 0}, {3, 0}, {6, 0}, {12, 8}}));
    auto const posts = QosRequests("POST");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(QueryOf(posts[0].target, "status"), "-10");
    EXPECT_EQ(QueryOf(posts[1].target, "status"), "-1");
    EXPECT_TRUE(Trevanta::WaitForLibraryThreads(300000));
    EXPECT_EQ(Trevanta::GetTestTaskManagerState(), 0);
    QV::SetCurrentClock(&clock);
}

// ---- Through the connection manager ----

namespace {

class QosEngine final : public TamselAppLayer::TalEngine {
public:
    using TalEngine::TalEngine;
    ~QosEngine() override { Uninitialize(); }
};

class QosEngineTest : public QosClientTest {
protected:
    void SetUp() override {
        QosClientTest::SetUp();
        ASSERT_TRUE(dir.Write("talconfig.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n"
                                               "<CSUpdate>false</CSUpdate>\n<QosAPIServerAddr>127.0.0.1:" +
                                                   std::to_string(op.Server().Port()) +
                                                   "</QosAPIServerAddr>\n</root>\n"));
        dataPath = dir.Path() + "/";
        init = TalInit{dataPath.c_str(), "1.0.0001", "linux", "Tamsel Skylet", "en", "en-US"};
    }
    void TearDown() override {
        engine.Uninitialize();
        QosClientTest::TearDown();
    }
    TalErrors Start() {
        return engine.Initialize(&init, nullptr, nullptr, nullptr, &TalTest::Recorder::OnCredentials, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    TalTest::SimEnvironment env{"radio on\n"};
    QosEngine engine{env};
    std::string dataPath;
    TalInit init{};
};

}  // namespace

TEST_F(QosEngineTest, NotInitialisedAnswers8AndPostsNothing) {
    EXPECT_EQ(engine.RunQosEx(&log, &StatusLog::OnStatus, "Tamsel Cafe", "00:1a:2b:3c:4d:5e", -50), 8);
    EXPECT_EQ(engine.RunQOS(&log, &StatusLog::OnStatus), 8);
    EXPECT_EQ(TalTestQOS(&log, &StatusLog::OnStatus), 8);
    EXPECT_EQ(TalTestQosEx(&log, &StatusLog::OnStatus, "Tamsel Cafe", "00:1a:2b:3c:4d:5e", -50), 8);
    EXPECT_TRUE(log.Seen().empty());
    EXPECT_TRUE(QosRequests("GET").empty());
}

// (1, 0) goes to every caller first, the busy one included, which then gets 5.
TEST_F(QosEngineTest, BusyStartThroughTheEngine) {
    ASSERT_EQ(Start(), TalErrorSuccess);
    auto held = QVTest::AppServiceEndpoints::StatusOnly(204);
    held.stall = true;
    op.QosServices().Push(Service::WorkOrder, held);
    ASSERT_EQ(engine.RunQosEx(&log, &StatusLog::OnStatus, "Tamsel Cafe", "00:1A:2B:3C:4D:5E", -50), 0);
    ASSERT_TRUE(op.Server().WaitForStalls(1));
    StatusLog other;
    EXPECT_EQ(engine.RunQosEx(&other, &StatusLog::OnStatus, "Tamsel Cafe", "00:1A:2B:3C:4D:5E", -50), 5);
    EXPECT_EQ(other.Seen(), (Statuses{{1, 0}}));
    op.Release();
    ASSERT_TRUE(log.WaitFor(12));
    EXPECT_EQ(log.Seen(), (Statuses{{1, 0}, {2, 0}, {3, 0}, {5, 7}, {12, 7}}));
}

// Uninitialise while the agent works: it returns promptly, the agent is stopped, and nothing is
// posted after it.
TEST_F(QosEngineTest, UninitialiseMidRun) {
    ASSERT_EQ(Start(), TalErrorSuccess);
    controller.SetTasks(kEndlessTask);
    op.QosServices().Push(Service::WorkOrder, QVTest::AppServiceEndpoints::Json(OrderToController()));
    ASSERT_EQ(engine.RunQosEx(&log, &StatusLog::OnStatus, "Tamsel Cafe", "00:1A:2B:3C:4D:5E", -50), 0);
    ASSERT_TRUE(log.WaitFor(6));
    ASSERT_TRUE(TalTest::WaitUntil([&] { return controller.Count("/velora/rta/tasks") >= 1; }, 20000));
    engine.Uninitialize();
    Statuses const at = log.Seen();
    EXPECT_EQ(at, (Statuses{{1, 0}, {2, 0}, {3, 0}, {6, 0}}));
    EXPECT_NE(Trevanta::GetTestTaskManagerState(), 1);
    EXPECT_TRUE(Trevanta::WaitForLibraryThreads(300000));
    EXPECT_EQ(log.Seen(), at);
    EXPECT_TRUE(QosRequests("POST").empty());
}

// The settings request: the reply's values land in the outputs (quoted or not); a failed request
// leaves them; the export presets both to 10 and always answers 1.
TEST_F(QosEngineTest, QosParameters) {
    ASSERT_EQ(Start(), TalErrorSuccess);
    int interval = -1, locks = -1;
    EXPECT_EQ(engine.GetQosParameters("Tamsel Cafe", "00:1A:2B:3C:4D:5E", interval, locks), 0);
    EXPECT_EQ(interval, 45);
    EXPECT_EQ(locks, 3);
    op.QosServices().Push(Service::Settings, QVTest::AppServiceEndpoints::Json("{\"testinterval\":90}"));
    EXPECT_EQ(engine.GetQosParameters("Tamsel Cafe", "00:1A:2B:3C:4D:5E", interval, locks), 0);
    EXPECT_EQ(interval, 90);
    EXPECT_EQ(locks, 3);  // missing: kept
    op.QosServices().Push(Service::Settings, QVTest::AppServiceEndpoints::Json("{\"testinterval\":1}", 500));
    EXPECT_EQ(engine.GetQosParameters("Tamsel Cafe", "00:1A:2B:3C:4D:5E", interval, locks), 1);
    EXPECT_EQ(interval, 90);
    auto const gets = QosRequests("GET");
    ASSERT_EQ(gets.size(), 3u);
    EXPECT_EQ(gets[0].path, "/2/settings/00-1a-2b-3c-4d-5e");
    EXPECT_EQ(QueryOf(gets[0].target, "ssid"), "Tamsel Cafe");
    EXPECT_EQ(gets[0].Header("Authorization"), kToken);

    // The process-wide engine is not initialised here: its request fails, the presets stay.
    int a = 0, b = 0;
    int* pa = &a;
    int* pb = &b;
    EXPECT_EQ(TalQosParameters("Tamsel Cafe", "00:1A:2B:3C:4D:5E", &pa, &pb), 1);
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, 10);
}

// "QosWorkOrderTotalWaitLimit" in the settings replaces the built-in 30 minutes: an agent that
// never reaches its controller is given up after one poll, and the run reports the failure.
TEST_F(QosEngineTest, WaitLimitFromTheSettings) {
    ASSERT_TRUE(dir.Write("talconfig.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n"
                                           "<CSUpdate>false</CSUpdate>\n<QosAPIServerAddr>127.0.0.1:" +
                                               std::to_string(op.Server().Port()) +
                                               "</QosAPIServerAddr>\n<QosWorkOrderTotalWaitLimit>1000"
                                               "</QosWorkOrderTotalWaitLimit>\n</root>\n"));
    ASSERT_EQ(Start(), TalErrorSuccess);
    QVTest::RefusingPort const refusing;
    op.QosServices().Push(Service::WorkOrder,
                          QVTest::AppServiceEndpoints::Json(QosServiceEndpoints::WorkOrder(
                              "wo-1", "127.0.0.1:" + std::to_string(refusing.Port()), "pw")));
    ASSERT_EQ(engine.RunQosEx(&log, &StatusLog::OnStatus, "Tamsel Cafe", "00:1A:2B:3C:4D:5E", -50), 0);
    ASSERT_TRUE(log.WaitFor(12, 20000));
    EXPECT_EQ(log.Seen(), (Statuses{{1, 0}, {2, 0}, {3, 0}, {6, 0}, {12, 8}}));
}
