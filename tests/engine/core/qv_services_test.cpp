// The directory update, the factory restore and the hotspot search through the exported
// functions, against the fake operator: an update only once it is due, its diagnostics, a
// restore, the searches, and QvUninitialize stopping an update or a search that another thread
// is running before the engine goes away.
// test-label: threads

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "core/engine_sync.h"
#include "core/qv_api.h"
#include "engine/foundation/bounded_run.h"
#include "foundation/trace_listener.h"
#include "foundation/tracer.h"
#include "operator_test_env.h"
#include "qv_test_env.h"
#include "support/test_clocks.h"
#include "testserver/test_server.h"

namespace {

using QVTest::FakeOperator;

constexpr int64_t kHourMs = 3600 * 1000;
constexpr char kPassword[] = "pw-Upd4te#secret";

class QvServicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QVTest::ClearProxyEnvironment(); }
    void SetUp() override { ASSERT_TRUE(server.Start()); }
    void TearDown() override { QvUninitialize(); }

    // Initialises the engine on a seed of version 12 whose update URL is the fake's and whose
    // search services are `closestUrl` (the fake's by default) and the fake's geocoder.
    void Start(std::string closestUrl = "") {
        if (closestUrl.empty()) closestUrl = server.Url("/closest?svc=1");
        std::string const functions =
            "<Functions>\n"
            "<Function id=\"/client/closest-hotspots/url/\" mode=\"" + Escaped(closestUrl) + "\"/>\n"
            "<Function id=\"/client/map-search/url/\" mode=\"" + Escaped(server.Url("/geocode?svc=2")) + "\"/>\n"
            "</Functions>\n<Add>\n";
        std::string seed = FakeOperator::SampleDirectory(12, "TSK-EU", "Tamsel", server.Url("/directory?"));
        seed.replace(seed.find("<Add>\n"), 6, functions);
        StartWithSeed(seed);
    }

    void StartWithSeed(std::string const& seed) {
        WriteDataFolder(seed);
        path = dir.Dir();
        QvInit init{path.c_str(), "5.6.409", "device-1", "Skylet", "en"};
        ASSERT_EQ(QvSuccess, QvInitialize(&init));
    }

    // With `flushReports` a successful login sends the queued login reports at once.
    void WriteDataFolder(std::string const& seed, bool flushReports = false) {
        CoreTest::WriteFile(dir.File("def.xml"), seed);
        CoreTest::WriteFile(dir.File("config.xml"),
                            OperatorTest::ConfigXml({{"PhHomeRegInstallUrl", server.Url("/register?svc=reg")},
                                                     {"PhHomeLoginSuccessUrl", server.Url("/report?kind=ok")},
                                                     {"PhHomeLoginFailureUrl", server.Url("/report?kind=fail")},
                                                     {"SDKSCCCode", "SCC7"},
                                                     {"SDKBrand", "Skylet"},
                                                     {"TraceEnabled", "true"},
                                                     {"ForceFlush", "true"},
                                                     {"FlushNUR", flushReports ? "true" : "false"}}));
    }

    static std::string Escaped(std::string const& url) { return CoreTest::ReplaceAll(url, "&", "&amp;"); }

    static std::string ConfigVersion() {
        QvVersion version{};
        return QvGetVersion(&version) == QvSuccess ? version.configVersion : "<none>";
    }

    QVTest::ManualClock clock;
    QVTest::ScopedClock useClock{clock};
    CoreTest::TempDir dir;
    std::string path;
    FakeOperator server;
    OperatorTest::ScopedServiceTimeout timeout{5};
};

// The update asks the server only once the directory is due, applies the reply and fills the
// diagnostics; the restores bring the seed back; the searches reach the configured services.
TEST_F(QvServicesTest, UpdateWhenDueRestoreAndSearch) {
    ASSERT_NO_FATAL_FAILURE(Start());
    QvUpdateExDiagnostics diagnostics{};
    EXPECT_EQ(QvSuccess, QvUpdateEx("ann", "ann-2", "pw", nullptr, &diagnostics, nullptr));
    EXPECT_TRUE(server.RequestsTo("/directory").empty());
    EXPECT_EQ("12", ConfigVersion());

    clock.Advance(kHourMs + 1000);
    server.SetDirectoryCredentials("ann-2", kPassword);
    std::vector<int> progress;
    diagnostics = QvUpdateExDiagnostics{};
    EXPECT_EQ(QvSuccess, QvUpdateEx(
                             "ann", "ann-2", kPassword,
                             [](int percent, void* context) { static_cast<std::vector<int>*>(context)->push_back(percent); },
                             &diagnostics, &progress));
    ASSERT_FALSE(server.RequestsTo("/directory").empty());
    EXPECT_EQ("Basic " + QVTest::Base64(std::string("ann-2:") + kPassword),
              server.RequestsTo("/directory").back().Header("Authorization"));
    EXPECT_EQ("13", ConfigVersion());
    std::string const url = server.Url("/directory?");
    EXPECT_EQ(0, std::strncmp(diagnostics.requestUrl, url.c_str(), url.size()));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(100, progress.back());
    // The password reached no file of the data folder, the trace log included.
    ASSERT_TRUE(CoreTest::Exists(dir.File("tamsellog.txt")));
    for (std::string const& name : QvTest::FilesIn(path)) {
        EXPECT_EQ(std::string::npos, CoreTest::ReadFile(dir.File(name)).find(kPassword)) << name;
    }

    EXPECT_EQ(QvSuccess, QvRestoreDefaultsFromFile());
    EXPECT_EQ("12", ConfigVersion());
    EXPECT_EQ(QvSuccess, QvCancelUpdate());

    HotspotLocation locations[4];
    int count = 4;
    ASSERT_EQ(QvSuccess, QvFindClosestHotspotLocations(locations, &count, 39.8, -89.6));
    ASSERT_EQ(2, count);
    EXPECT_STREQ("Tamsel", locations[0].SSID);
    HotspotCluster clusters[4];
    count = 4;
    ASSERT_EQ(QvSuccess, QvGetHotspotClusters(clusters, &count, 52.6, 13.3, 52.4, 13.5, 1.0, QvLocationQualityAny, 0, ""));
    EXPECT_EQ(2, count);
    double latitude = 48.0, longitude = 11.0;
    ASSERT_EQ(QvSuccess, QvFindGeoLocation(&latitude, &longitude, "Marienplatz"));
    EXPECT_NEAR(48.1371079, latitude, 1e-6);
    EXPECT_EQ(1u, server.RequestsTo("/geocode").size());
    count = 4;
    EXPECT_EQ(QvErrBadArgument, QvFindClosestHotspotLocationsQK(nullptr, &count, "QK", QvLocationQualityAny, 0, ""));
}

// The realistic seed, its services at the fake operator: the update registers the installation
// and the searches reach the seed's service addresses.
TEST_F(QvServicesTest, RealisticSeedWorksWithTheOperator) {
    std::string const hostPort = server.BaseUrl().substr(std::string("http://").size());
    ASSERT_NO_FATAL_FAILURE(StartWithSeed(CoreTest::SeedText(hostPort)));
    EXPECT_EQ("12", ConfigVersion());
    clock.Advance(24 * kHourMs + 1000);
    QvUpdateExDiagnostics diagnostics{};
    ASSERT_EQ(QvSuccess, QvUpdateEx("ann", "ann-2", kPassword, nullptr, &diagnostics, nullptr));
    EXPECT_EQ("13", ConfigVersion());
    EXPECT_EQ(0, server.RejectedDirectoryRequests());
    auto const registrations = OperatorTest::Targets(server, "/register");
    ASSERT_EQ(1u, registrations.size());
    EXPECT_EQ(0u, registrations[0].find("/register?client=skylet&")) << registrations[0];
    EXPECT_EQ(std::string::npos, registrations[0].find("&&")) << registrations[0];
    char number[32];
    int size = sizeof number;
    ASSERT_EQ(QvSuccess, QvGetRegistrationNumber(number, &size));
    EXPECT_STREQ("4711", number);

    // The factory copy the seed carries brings its version back; the searches go to the
    // service address the seed names.
    EXPECT_EQ(QvSuccess, QvRestoreDefaults());
    EXPECT_EQ("12", ConfigVersion());
    HotspotLocation locations[3];
    int count = 3;
    ASSERT_EQ(QvSuccess, QvFindClosestHotspotLocations(locations, &count, 39.8, -89.6));
    auto const searches = OperatorTest::Targets(server, "/closest");
    ASSERT_EQ(1u, searches.size());
    EXPECT_EQ(0u, searches[0].find("/closest?client=skylet&brand=Skylet")) << searches[0];
}

// QvUninitialize during a download that the server holds cancels it and waits for it: the
// update reports 6 and the engine is gone afterwards.
TEST_F(QvServicesTest, UninitializeStopsARunningUpdate) {
    ASSERT_NO_FATAL_FAILURE(Start());
    clock.Advance(kHourMs + 1000);
    server.SetDirectoryStall(true);
    OperatorTest::ScopedServiceTimeout patient{60};
    // A download the stop missed waits on the held reply: the server lets it go.
    auto const release = [this] { server.Release(); };
    QVTest::BoundedRun<QvErrors> update(
        "the held update",
        [] {
            QvUpdateExDiagnostics diagnostics{};
            return QvUpdateEx("ann", "ann-2", "pw", nullptr, &diagnostics, nullptr);
        },
        release);
    ASSERT_TRUE(server.Server().WaitForStalls(1));
    QVTest::BoundedRun<QvErrors> uninit("the uninitialize", [] { return QvUninitialize(); }, release);
    bool const stopped = uninit.ReturnsWithin(std::chrono::seconds(20));
    if (!stopped) server.Release();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(QvSuccess, uninit.Get());
    EXPECT_EQ(QvErrCancelled, update.Get());
    EXPECT_EQ(QvErrNotInitialized, QvUpdate("ann", "pw", nullptr, nullptr));
}

// The same for a hotspot search whose server does not answer.
TEST_F(QvServicesTest, UninitializeStopsARunningSearch) {
    QVTest::TestServer silent;
    QVTest::ScriptedResponse held;
    held.stallBeforeReply = true;
    silent.SetRoute("/closest", held);
    ASSERT_TRUE(silent.Start());
    ASSERT_NO_FATAL_FAILURE(Start(silent.Url("/closest?svc=1")));
    OperatorTest::ScopedServiceTimeout patient{60};
    auto const release = [&silent] { silent.Release(); };
    QVTest::BoundedRun<QvErrors> search(
        "the held search",
        [] {
            HotspotLocation locations[2];
            int count = 2;
            return QvFindClosestHotspotLocations(locations, &count, 1.0, 2.0);
        },
        release);
    ASSERT_TRUE(silent.WaitForStalls(1));
    QVTest::BoundedRun<QvErrors> uninit("the uninitialize", [] { return QvUninitialize(); }, release);
    bool const stopped = uninit.ReturnsWithin(std::chrono::seconds(20));
    if (!stopped) silent.Release();
    ASSERT_TRUE(stopped);
    EXPECT_NE(QvSuccess, search.Get());
}

// Cancels `engine`'s running operation once, at the first trace line holding `text`, on the thread
// that traces it (the engine's own Cancel takes no lock that is held while tracing).
class CancelAtTrace final : public QV::TraceListener {
public:
    CancelAtTrace(Tamsel::EngineSync& engine, std::string text) : engine_(engine), text_(std::move(text)) {
        QV::Tracer::GetInstance()->AddTraceListener(this);
    }
    ~CancelAtTrace() { QV::Tracer::GetInstance()->RemoveTraceListener(this); }
    CancelAtTrace(CancelAtTrace const&) = delete;
    CancelAtTrace& operator=(CancelAtTrace const&) = delete;
    void OnTrace(int, QV::QvString, QV::TraceEventTypes, char const*, int, char const* message) override {
        if (fired_.load() || std::strstr(message, text_.c_str()) == nullptr) return;
        fired_.store(true);
        engine_.Cancel();
    }
    void SetFilter(char const*, char const*) override {}
    bool Fired() const { return fired_.load(); }

private:
    Tamsel::EngineSync& engine_;
    std::string const text_;
    std::atomic<bool> fired_{false};
};

// A cancel that lands after a login's script succeeded, as its report is about to be sent, holds
// for that send: nothing reaches the report server and the login returns at once, the report
// still queued. A cancel forgotten as the request is built would wait out the service time-out
// on a report server that never answers.
TEST_F(QvServicesTest, ACancelBeforeTheLoginReportIsSentHoldsForIt) {
    std::string seed = CoreTest::ReplaceAll(QvTest::SeedText(), "http://127.0.0.1:9/nur/register?",
                                            server.Url("/register?svc=reg"));
    seed = CoreTest::ReplaceAll(seed, "http://127.0.0.1:9/nur/login?", server.Url("/report?kind=ok"));
    WriteDataFolder(seed, true);
    path = dir.Dir();
    Tamsel::EngineSync engine;
    QvInit init{path.c_str(), "5.6.409", "device-1", "Skylet", "en"};
    ASSERT_EQ(QvSuccess, engine.Initialize(&init));
    server.SetReportStall(true);
    OperatorTest::ScopedServiceTimeout patient{60};
    {
        CancelAtTrace cancel(engine, "EngineCommonImp::SendNURPendingItems...");
        auto login = std::async(std::launch::async, [&engine] {
            QvLoginExDiagnostics diagnostics{};
            return engine.Login("Local", "r", "s", QvTest::kPassword, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                &diagnostics, nullptr);
        });
        bool const ended = login.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!ended) server.Release();
        ASSERT_TRUE(ended) << "the login waited on the report server";
        login.get();
        EXPECT_TRUE(cancel.Fired());
    }
    EXPECT_EQ(OperatorTest::Targets(server, "/register").size(), 1u);  // the number came first
    EXPECT_TRUE(server.RequestsTo("/report").empty());
    EXPECT_NE(CoreTest::ReadFile(dir.File("nur.xml")).find("SSID=Local&"), std::string::npos);
    engine.Uninitialize();
    server.Release();
}

}  // namespace
