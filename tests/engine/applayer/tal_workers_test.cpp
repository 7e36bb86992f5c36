// test-label: threads
// The connection manager's workers through a running engine: the updater (directory update
// through the core, exclusion list and usage events from the fake operator on loopback, merged
// callers, cancel, the probe cache), the map search and the account service status.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "applayer/account_status_client.h"
#include "applayer/qos_manager.h"
#include "applayer/tal_engine.h"
#include "applayer/tal_engine_parts.h"
#include "applayer/tal_environment.h"
#include "engine/applayer/app_services_rig.h"
#include "engine/applayer/tal_test_rig.h"

using QVTest::AppServiceEndpoints;
using TamselAppLayer::TamselServiceStatus;

namespace {

// A gate a core operation waits at until the test opens it (or the update is cancelled).
class Hold {
public:
    void Arm() {
        std::lock_guard<std::mutex> l(mu_);
        armed_ = true;
        open_ = false;
    }
    void Wait() {
        std::unique_lock<std::mutex> l(mu_);
        if (!armed_) return;
        waiting_ = true;
        cv_.notify_all();
        if (!cv_.wait_for(l, TalTest::kHoldLimit, [&] { return open_; })) ADD_FAILURE() << "a core call was held 30 s";
        waiting_ = false;
        armed_ = false;
    }
    bool WaitForWaiter() {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, std::chrono::seconds(10), [&] { return waiting_; });
    }
    void Open() {
        std::lock_guard<std::mutex> l(mu_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool armed_ = false, open_ = false, waiting_ = false;
};

// The core with a scripted directory update and hotspot search.
class WorkerCore final : public AppTest::ServiceCore {
public:
    std::atomic<int> version{42};
    std::atomic<int> nextVersion{43};
    std::atomic<QvErrors> updateResult{QvSuccess};
    std::atomic<bool> expired{true};
    std::atomic<int> updates{0};
    std::atomic<int> searchCapacity{0};
    std::atomic<QvErrors> restoreResult{QvSuccess};
    Hold hold;

    QvErrors Initialize(QvInit const*) override { return QvSuccess; }
    // Never online: no network change starts an automatic update behind the test.
    QvErrors IsConnectedToInternet() override { return QvErrGeneral; }
    QvErrors GetVersion(QvVersion* v) override {
        std::snprintf(v->engineVersion, sizeof v->engineVersion, "%s", "5.6.409.0");
        std::snprintf(v->configVersion, sizeof v->configVersion, "%d", version.load());
        return QvSuccess;
    }
    QvErrors UpdateEx(char const*, char const*, char const*, QvProgressCallback, QvUpdateExDiagnostics* d,
                      void*) override {
        ++updates;
        cancelled = false;  // as the core: a cancel stops the update it finds, not a later one
        hold.Wait();
        std::snprintf(d->requestUrl, sizeof d->requestUrl, "%s", "http://127.0.0.1/directory?x=1");
        d->expired = expired.load();
        d->dueTime = 1700000000;
        d->requestTime = 1700000100;
        QvErrors const r = cancelled.exchange(false) ? QvErrCancelled : updateResult.load();
        if (r == QvSuccess) version = nextVersion.load();
        return r;
    }
    QvErrors CancelUpdate() override {
        cancelled = true;
        hold.Open();
        return QvSuccess;
    }
    QvErrors RestoreDefaults() override { return restoreResult.load(); }
    QvErrors FindClosestHotspotLocations(HotspotLocation* out, int* count, double, double) override {
        searchCapacity = *count;
        hold.Wait();
        std::snprintf(out[0].DisplayName, sizeof out[0].DisplayName, "%s", "Station");
        out[0].Latitude = 48.1;
        *count = 1;
        return QvSuccess;
    }
    QvErrors FindGeoLocation(double* latitude, double* longitude, char const* search) override {
        if (std::string(search) != "Marienplatz") return QvErrSearchNotFound;
        *latitude = 48.137;
        *longitude = 11.575;
        return QvSuccess;
    }

private:
    std::atomic<bool> cancelled{false};
};

class WorkerEnvironment final : public TamselAppLayer::TalEnvironment {
public:
    WorkerEnvironment() : sim("radio on\n") {}
    TamselAppLayer::QvCore& Core() override { return core; }
    TamselAppLayer::TalConfiguration& Configuration() override { return config; }
    std::unique_ptr<QV::WiFiCardAdapter> MakeWiFiCardAdapter() override { return sim.MakeWiFiCardAdapter(); }
    std::unique_ptr<QV::DefaultGatewayMonitor> MakeGatewayMonitor() override { return sim.MakeGatewayMonitor(); }

    WorkerCore core;
    TamselAppLayer::TalConfiguration config;
    TalTest::SimEnvironment sim;
};

// The engine, with the automatic update reachable for the test.
class WorkerEngine final : public TamselAppLayer::TalEngine {
public:
    using TalEngine::TalEngine;
    ~WorkerEngine() override { Uninitialize(); }
    TalErrors AutoUpdate() { return PerformUpdate(nullptr, nullptr, true); }
};

struct Completions {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> seen;  // guarded by mu
    void Add(std::string s) {
        std::lock_guard<std::mutex> l(mu);
        seen.push_back(std::move(s));
        cv.notify_all();
    }
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, std::chrono::seconds(10), [&] { return seen.size() >= n; });
    }
    std::vector<std::string> Seen() {
        std::lock_guard<std::mutex> l(mu);
        return seen;
    }
};

struct Caller {
    Completions* completions;
    std::string name;
    static void Done(TalErrors r, void* ctx) {
        auto* c = static_cast<Caller*>(ctx);
        c->completions->Add(c->name + " " + std::to_string(r));
    }
};

// A first caller that asks for another update from its own completion (as "again").
struct RetryFromTheCompletion {
    WorkerEngine* engine;
    Completions* completions;
    Caller again;
    static void Done(TalErrors r, void* ctx) {
        auto* q = static_cast<RetryFromTheCompletion*>(ctx);
        q->completions->Add("first " + std::to_string(r));
        EXPECT_EQ(q->engine->Update(&Caller::Done, &q->again), TalErrorSuccess);
    }
};

class TalWorkersTest : public ::testing::Test {
protected:
    TalWorkersTest() {
        WriteSettings(10);
        dataPath = services.dir.Path() + "/";
        init = TalInit{dataPath.c_str(), "1.0.0001", "linux", "Tamsel Skylet", "en", "en-US"};
    }
    // The settings file, before Start: directory updates off, usage events sent in batches of
    // `batchSize`, every endpoint on the fake operator.
    void WriteSettings(int batchSize) {
        std::string const base = services.op.BaseUrl();
        services.dir.Write("talconfig.xml",
                           "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n<CSUpdate>false</CSUpdate>\n"
                           "<UERBatchSize>" + std::to_string(batchSize) + "</UERBatchSize>\n<UserEventReportingUrl>" + base +
                               "/events</UserEventReportingUrl>\n<NetworkExclusionListUrl>" + base +
                               "/exclusions</NetworkExclusionListUrl>\n<AccountServicesUrl>" + base +
                               "/account/services</AccountServicesUrl>\n</root>\n");
    }
    // Switches automatic directory updates on (after Start).
    bool EnableAutomaticUpdates() {
        engine.EnableFeature(TalFeatureServerMessages, true);  // any save keeps the file as is
        return env.config.EnableFeature("CSUpdate", true);
    }
    // Holds the next usage-event upload until the server is released, then answers `status`.
    void StallNextUpload(int status = 200) {
        AppServiceEndpoints::Reply stall = AppServiceEndpoints::StatusOnly(status);
        stall.stall = true;
        services.op.AppServices().PushReply(AppServiceEndpoints::kEvents, stall);
    }
    bool UpdaterEnded() {
        return TalTest::WaitUntil([&] { return !engine.Parts().services.updater->IsRunning(); }, 10000);
    }
    TalErrors Start() {
        return engine.Initialize(&init, nullptr, nullptr, nullptr, &TalTest::Recorder::OnCredentials, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    // Starts and waits for the usage event that the start's first check queues (the status changed
    // from unknown), so that a test counts queued events from a known queue of one.
    TalErrors StartWithTheChecksEvent() {
        TalErrors const started = Start();
        if (started != TalErrorSuccess) return started;
        return TalTest::WaitUntil([&] { return engine.Parts().services.usage->GetCurrentNoOfRecords() == 1; })
                   ? TalErrorSuccess
                   : TalErrorTimedOut;
    }
    size_t EventsWith(std::string const& text) {
        size_t n = 0;
        for (auto const& b : services.op.AppServices().AcceptedEventBatches()) {
            for (size_t at = b.find(text); at != std::string::npos; at = b.find(text, at + 1)) ++n;
        }
        return n;
    }

    AppTest::ServicesRig services;  // the fake operator; its clock is the engine's
    WorkerEnvironment env;
    WorkerEngine engine{env};
    std::string dataPath;
    TalInit init{};
    Completions completions;
};

TEST_F(TalWorkersTest, UpdateRunsDirectoryExclusionsAndUploadThenReports) {
    ASSERT_EQ(Start(), TalErrorSuccess);
    unsigned char const bssid[6] = {1, 2, 3, 4, 5, 6};
    engine.Parts().caches.probe.SetBssidProbeCacheResult(bssid, TamselAppLayer::ProbeCache::ProbeCachePositive);
    Caller first{&completions, "first"};
    ASSERT_EQ(engine.Update(&Caller::Done, &first), TalErrorSuccess);
    ASSERT_TRUE(completions.WaitFor(1));
    EXPECT_EQ(completions.Seen(), std::vector<std::string>{"first 0"});
    // The version rose: the probe verdicts are gone.
    EXPECT_EQ(engine.Parts().caches.probe.GetBssidProbeCacheResult(bssid), TamselAppLayer::ProbeCache::ProbeCacheNone);
    auto const lists = services.To(AppServiceEndpoints::kExclusions);
    ASSERT_EQ(lists.size(), 1u);
    QVTest::QueryList const q = QVTest::ParseQuery(lists[0].target);
    EXPECT_EQ(QVTest::QueryValue(q, "reg"), "4711");
    EXPECT_EQ(QVTest::QueryValue(q, "SCC"), "SCC9");
    EXPECT_EQ(QVTest::QueryValue(q, "groupid"), "G-1");
    // A manual update uploads even a short queue: both update events went out.
    EXPECT_EQ(EventsWith("\"updateservice\" : \"CONFIG\""), 1u);
    EXPECT_EQ(EventsWith("\"updateservice\" : \"STATIC_EXCLUSIONS\""), 1u);
    EXPECT_EQ(EventsWith("\"newversion\" : \"43\""), 1u);
}

// The exclusion list's update is reported whenever the server answered, a refusal included.
TEST_F(TalWorkersTest, RefusedExclusionListUpdateIsReportedAsAFailure) {
    services.op.AppServices().SetDefault(AppServiceEndpoints::kExclusions, AppServiceEndpoints::StatusOnly(500));
    ASSERT_EQ(Start(), TalErrorSuccess);
    Caller c{&completions, "c"};
    ASSERT_EQ(engine.Update(&Caller::Done, &c), TalErrorSuccess);
    ASSERT_TRUE(completions.WaitFor(1));
    ASSERT_EQ(services.To(AppServiceEndpoints::kExclusions).size(), 1u);
    EXPECT_EQ(EventsWith("\"updateservice\" : \"STATIC_EXCLUSIONS\""), 1u);
    EXPECT_EQ(EventsWith("\"result\" : \"FAILURE\""), 1u);
}

TEST_F(TalWorkersTest, VersionThatDidNotRiseKeepsTheProbeCacheAndReportsUpToDate) {
    env.core.nextVersion = 42;
    env.core.expired = false;
    ASSERT_EQ(Start(), TalErrorSuccess);
    unsigned char const bssid[6] = {1, 2, 3, 4, 5, 6};
    engine.Parts().caches.probe.SetBssidProbeCacheResult(bssid, TamselAppLayer::ProbeCache::ProbeCacheNegative);
    Caller c{&completions, "c"};
    ASSERT_EQ(engine.Update(&Caller::Done, &c), TalErrorSuccess);
    ASSERT_TRUE(completions.WaitFor(1));
    EXPECT_EQ(engine.Parts().caches.probe.GetBssidProbeCacheResult(bssid),
              TamselAppLayer::ProbeCache::ProbeCacheNegative);
    EXPECT_EQ(EventsWith("\"result\" : \"UPTODATE\""), 1u);
}

// Callers joining a running update share its one run, and each hears back once, in order.
TEST_F(TalWorkersTest, CallersJoiningTheRunningUpdateEachHearBack) {
    ASSERT_EQ(Start(), TalErrorSuccess);
    env.core.hold.Arm();
    Caller first{&completions, "first"}, second{&completions, "second"}, third{&completions, "third"};
    ASSERT_EQ(engine.Update(&Caller::Done, &first), TalErrorSuccess);
    ASSERT_TRUE(env.core.hold.WaitForWaiter());
    ASSERT_EQ(engine.Update(&Caller::Done, &second), TalErrorSuccess);
    ASSERT_EQ(engine.Update(&Caller::Done, &third), TalErrorSuccess);
    env.core.hold.Open();
    ASSERT_TRUE(completions.WaitFor(3));
    engine.Parts().services.updater->Stop();
    EXPECT_EQ(completions.Seen(), (std::vector<std::string>{"first 0", "second 0", "third 0"}));
    EXPECT_EQ(env.core.updates.load(), 1);
}

// Callers whose requests arrive while the run is already reporting get one more run, and each
// of them hears back.
TEST_F(TalWorkersTest, RequestsDuringTheCompletionStartAnotherRunThatTellsEachCaller) {
    ASSERT_EQ(Start(), TalErrorSuccess);
    struct Again {
        WorkerEngine* engine;
        Completions* completions;
        Caller next;
        Caller other;
        static void Done(TalErrors r, void* ctx) {
            auto* a = static_cast<Again*>(ctx);
            a->completions->Add("first " + std::to_string(r));
            EXPECT_EQ(a->engine->Update(&Caller::Done, &a->next), TalErrorSuccess);
            EXPECT_EQ(a->engine->Update(&Caller::Done, &a->other), TalErrorSuccess);
        }
    } again{&engine, &completions, Caller{&completions, "next"}, Caller{&completions, "other"}};
    ASSERT_EQ(engine.Update(&Again::Done, &again), TalErrorSuccess);
    ASSERT_TRUE(completions.WaitFor(3));
    ASSERT_TRUE(UpdaterEnded());
    EXPECT_EQ(completions.Seen(), (std::vector<std::string>{"first 0", "next 0", "other 0"}));
    EXPECT_EQ(env.core.updates.load(), 2);
}

// A cancelled update skips the rest; its caller hears that it was cancelled.
TEST_F(TalWorkersTest, CancelledUpdateSkipsTheRestAndTellsItsCaller) {
    ASSERT_EQ(Start(), TalErrorSuccess);
    env.core.hold.Arm();
    Caller c{&completions, "c"};
    ASSERT_EQ(engine.Update(&Caller::Done, &c), TalErrorSuccess);
    ASSERT_TRUE(env.core.hold.WaitForWaiter());
    EXPECT_EQ(engine.CancelUpdate(), TalErrorSuccess);
    engine.Parts().services.updater->Stop();
    EXPECT_EQ(completions.Seen(), std::vector<std::string>{"c 6"});
    EXPECT_TRUE(services.To(AppServiceEndpoints::kExclusions).empty());
    EXPECT_TRUE(services.To(AppServiceEndpoints::kEvents).empty());
}

TEST_F(TalWorkersTest, AutomaticUpdateFollowsTheSwitchAndUploadsOnlyWholeBatches) {
    ASSERT_EQ(Start(), TalErrorSuccess);
    // The start's first check queues its usage event (the status changed from unknown).
    ASSERT_TRUE(TalTest::WaitUntil([&] { return engine.Parts().services.usage->GetCurrentNoOfRecords() == 1; }));
    EXPECT_EQ(engine.AutoUpdate(), TalErrorSuccess);  // switched off in the settings: nothing runs
    EXPECT_FALSE(engine.Parts().services.updater->IsRunning());
    EXPECT_EQ(env.core.updates.load(), 0);
    engine.EnableFeature(TalFeatureServerMessages, true);  // any save keeps the file as is
    ASSERT_TRUE(env.config.EnableFeature("CSUpdate", true));
    ASSERT_EQ(engine.AutoUpdate(), TalErrorSuccess);
    ASSERT_TRUE(TalTest::WaitUntil([&] { return !engine.Parts().services.updater->IsRunning(); }, 10000));
    EXPECT_EQ(env.core.updates.load(), 1);
    // Two update events are queued beside the check's, fewer than a batch: an automatic run keeps them.
    EXPECT_TRUE(services.To(AppServiceEndpoints::kEvents).empty());
    EXPECT_EQ(engine.Parts().services.usage->GetCurrentNoOfRecords(), 3);
}

// A manual update that joins an automatic run still going makes that run a manual one: its upload
// is forced, short queue and all.
TEST_F(TalWorkersTest, ManualCallerJoiningAnAutomaticRunForcesTheUpload) {
    ASSERT_EQ(Start(), TalErrorSuccess);
    ASSERT_TRUE(EnableAutomaticUpdates());
    env.core.hold.Arm();
    ASSERT_EQ(engine.AutoUpdate(), TalErrorSuccess);
    ASSERT_TRUE(env.core.hold.WaitForWaiter());
    Caller manual{&completions, "manual"};
    ASSERT_EQ(engine.Update(&Caller::Done, &manual), TalErrorSuccess);
    env.core.hold.Open();
    ASSERT_TRUE(completions.WaitFor(1));
    EXPECT_EQ(completions.Seen(), std::vector<std::string>{"manual 0"});
    EXPECT_EQ(env.core.updates.load(), 1);
    EXPECT_EQ(EventsWith("\"updateservice\" : \"CONFIG\""), 1u);
    EXPECT_EQ(EventsWith("\"updateservice\" : \"STATIC_EXCLUSIONS\""), 1u);
}

// A manual caller joining during the unforced upload of an automatic run gets an upload of its
// own, forced. Here the unforced upload ends at the backup that an earlier refused send left: the
// automatic run's own two events, fewer than a batch, go out only with the forced upload.
TEST_F(TalWorkersTest, ManualCallerJoiningDuringTheUploadGetsAForcedOne) {
    WriteSettings(3);
    ASSERT_EQ(StartWithTheChecksEvent(), TalErrorSuccess);
    services.op.AppServices().PushReply(AppServiceEndpoints::kEvents, AppServiceEndpoints::StatusOnly(500));
    Caller first{&completions, "first"};
    ASSERT_EQ(engine.Update(&Caller::Done, &first), TalErrorSuccess);
    ASSERT_TRUE(completions.WaitFor(1));
    ASSERT_TRUE(UpdaterEnded());
    ASSERT_EQ(engine.Parts().services.usage->GetCurrentNoOfRecords(), 3);

    ASSERT_TRUE(EnableAutomaticUpdates());
    StallNextUpload(500);
    ASSERT_EQ(engine.AutoUpdate(), TalErrorSuccess);
    ASSERT_TRUE(services.op.Server().WaitForStalls(1));
    Caller manual{&completions, "manual"};
    ASSERT_EQ(engine.Update(&Caller::Done, &manual), TalErrorSuccess);
    services.op.Release();
    ASSERT_TRUE(completions.WaitFor(2));
    EXPECT_EQ(completions.Seen(), (std::vector<std::string>{"first 0", "manual 0"}));
    // Both runs' events were delivered, the automatic run's short queue included.
    EXPECT_EQ(EventsWith("\"updateservice\" : \"CONFIG\""), 2u);
    EXPECT_EQ(engine.Parts().services.usage->GetCurrentNoOfRecords(), 0);
    EXPECT_EQ(env.core.updates.load(), 2);
}

// An automatic request that joins a run during its upload (the check saw the network come
// online) is for the events queued since the run moved its queue aside: the run uploads once more
// for them rather than leaving them to whatever run comes next.
TEST_F(TalWorkersTest, AutomaticRequestJoiningDuringTheUploadUploadsWhatCameSince) {
    WriteSettings(1);
    ASSERT_EQ(StartWithTheChecksEvent(), TalErrorSuccess);
    ASSERT_TRUE(EnableAutomaticUpdates());
    StallNextUpload();
    ASSERT_EQ(engine.AutoUpdate(), TalErrorSuccess);
    ASSERT_TRUE(services.op.Server().WaitForStalls(1));
    ASSERT_EQ(engine.ReportUpdate("SOFTWAREUPDATE", "https://updates.invalid/check", "UPTODATE", "", 1765000000,
                                  1765086400),
              TalErrorSuccess);
    ASSERT_EQ(engine.AutoUpdate(), TalErrorSuccess);
    services.op.Release();
    ASSERT_TRUE(UpdaterEnded());
    EXPECT_EQ(EventsWith("\"updateservice\" : \"SOFTWAREUPDATE\""), 1u);
    EXPECT_EQ(engine.Parts().services.usage->GetCurrentNoOfRecords(), 0);
    EXPECT_EQ(env.core.updates.load(), 1);
}

// A cancel during the unforced upload, after a manual caller joined, ends the run there: the
// upload stops, no forced one follows, the caller hears it was cancelled, and the events stay
// queued.
TEST_F(TalWorkersTest, CancelDuringTheUploadAfterAManualCallerJoinedEndsTheRun) {
    WriteSettings(2);
    ASSERT_EQ(StartWithTheChecksEvent(), TalErrorSuccess);
    ASSERT_TRUE(EnableAutomaticUpdates());
    StallNextUpload();
    ASSERT_EQ(engine.AutoUpdate(), TalErrorSuccess);
    ASSERT_TRUE(services.op.Server().WaitForStalls(1));
    Caller manual{&completions, "manual"};
    ASSERT_EQ(engine.Update(&Caller::Done, &manual), TalErrorSuccess);
    EXPECT_EQ(engine.CancelUpdate(), TalErrorSuccess);
    ASSERT_TRUE(UpdaterEnded());
    services.op.Release();
    EXPECT_EQ(completions.Seen(), std::vector<std::string>{"manual 6"});
    EXPECT_EQ(services.To(AppServiceEndpoints::kEvents).size(), 1u);
    EXPECT_TRUE(services.op.AppServices().AcceptedEventBatches().empty());
    EXPECT_EQ(engine.Parts().services.usage->GetCurrentNoOfRecords(), 3);
}

// A cancel during a manual update's upload: the caller hears it was cancelled.
TEST_F(TalWorkersTest, CancelDuringAManualUpdatesUploadEndsTheRun) {
    ASSERT_EQ(StartWithTheChecksEvent(), TalErrorSuccess);
    StallNextUpload();
    Caller manual{&completions, "manual"};
    ASSERT_EQ(engine.Update(&Caller::Done, &manual), TalErrorSuccess);
    ASSERT_TRUE(services.op.Server().WaitForStalls(1));
    EXPECT_EQ(engine.CancelUpdate(), TalErrorSuccess);
    ASSERT_TRUE(UpdaterEnded());
    services.op.Release();
    EXPECT_EQ(completions.Seen(), std::vector<std::string>{"manual 6"});
    EXPECT_EQ(engine.Parts().services.usage->GetCurrentNoOfRecords(), 3);
}

// The same for a cancel during the forced upload that follows: it stops, and the caller hears it
// was cancelled.
TEST_F(TalWorkersTest, CancelDuringTheForcedUploadEndsTheRun) {
    WriteSettings(2);
    ASSERT_EQ(StartWithTheChecksEvent(), TalErrorSuccess);
    ASSERT_TRUE(EnableAutomaticUpdates());
    StallNextUpload(500);  // the unforced upload fails: its events stay for the forced one
    StallNextUpload();
    ASSERT_EQ(engine.AutoUpdate(), TalErrorSuccess);
    ASSERT_TRUE(services.op.Server().WaitForStalls(1));
    Caller manual{&completions, "manual"};
    ASSERT_EQ(engine.Update(&Caller::Done, &manual), TalErrorSuccess);
    services.op.Release();
    ASSERT_TRUE(TalTest::WaitUntil([&] { return services.To(AppServiceEndpoints::kEvents).size() == 2; }, 10000));
    ASSERT_TRUE(services.op.Server().WaitForStalls(1));
    EXPECT_EQ(engine.CancelUpdate(), TalErrorSuccess);
    ASSERT_TRUE(UpdaterEnded());
    services.op.Release();
    EXPECT_EQ(completions.Seen(), std::vector<std::string>{"manual 6"});
    EXPECT_EQ(services.To(AppServiceEndpoints::kEvents).size(), 2u);
    EXPECT_EQ(engine.Parts().services.usage->GetCurrentNoOfRecords(), 3);
}

// A cancel that comes while the run reports ends the run queued behind it: that run does nothing,
// and its caller, told its request was accepted, hears that it was cancelled.
TEST_F(TalWorkersTest, ACancelWhileTheRunReportsTellsTheCallerQueuedBehindIt) {
    ASSERT_EQ(Start(), TalErrorSuccess);
    struct QueueThenCancel {
        WorkerEngine* engine;
        Completions* completions;
        Caller queued;
        static void Done(TalErrors r, void* ctx) {
            auto* q = static_cast<QueueThenCancel*>(ctx);
            q->completions->Add("first " + std::to_string(r));
            EXPECT_EQ(q->engine->Update(&Caller::Done, &q->queued), TalErrorSuccess);
            EXPECT_EQ(q->engine->CancelUpdate(), TalErrorSuccess);
        }
    } first{&engine, &completions, Caller{&completions, "queued"}};
    ASSERT_EQ(engine.Update(&QueueThenCancel::Done, &first), TalErrorSuccess);
    ASSERT_TRUE(completions.WaitFor(2));
    ASSERT_TRUE(UpdaterEnded());
    EXPECT_EQ(completions.Seen(), (std::vector<std::string>{"first 0", "queued 6"}));
    EXPECT_EQ(env.core.updates.load(), 1);
}

// A cancel ends one run, its upload included; the usage reporter's cancel does not outlive it. A
// run asked for after it, here from the cancelled run's own completion, and a run started afresh
// later, each update and upload as usual.
TEST_F(TalWorkersTest, RunsAfterACancelledUploadUploadAgain) {
    ASSERT_EQ(StartWithTheChecksEvent(), TalErrorSuccess);
    StallNextUpload();
    RetryFromTheCompletion first{&engine, &completions, Caller{&completions, "again"}};
    ASSERT_EQ(engine.Update(&RetryFromTheCompletion::Done, &first), TalErrorSuccess);
    ASSERT_TRUE(services.op.Server().WaitForStalls(1));
    EXPECT_EQ(engine.CancelUpdate(), TalErrorSuccess);
    ASSERT_TRUE(completions.WaitFor(2));
    ASSERT_TRUE(UpdaterEnded());
    services.op.Release();
    EXPECT_EQ(completions.Seen(), (std::vector<std::string>{"first 6", "again 0"}));
    EXPECT_EQ(env.core.updates.load(), 2);
    // The first run's events and the second's went out with the second run.
    EXPECT_EQ(EventsWith("\"updateservice\" : \"CONFIG\""), 2u);
    EXPECT_EQ(engine.Parts().services.usage->GetCurrentNoOfRecords(), 0);

    StallNextUpload();
    Caller third{&completions, "third"}, fourth{&completions, "fourth"};
    size_t const before = services.To(AppServiceEndpoints::kEvents).size();
    ASSERT_EQ(engine.Update(&Caller::Done, &third), TalErrorSuccess);
    // The third run's upload is the next request to the events server (the first one's stall may
    // be ending still).
    ASSERT_TRUE(TalTest::WaitUntil([&] { return services.To(AppServiceEndpoints::kEvents).size() == before + 1; }, 10000));
    ASSERT_TRUE(services.op.Server().WaitForStalls(1));
    EXPECT_EQ(engine.CancelUpdate(), TalErrorSuccess);
    ASSERT_TRUE(UpdaterEnded());
    services.op.Release();
    ASSERT_EQ(engine.Update(&Caller::Done, &fourth), TalErrorSuccess);
    ASSERT_TRUE(completions.WaitFor(4));
    ASSERT_TRUE(UpdaterEnded());
    EXPECT_EQ(completions.Seen(), (std::vector<std::string>{"first 6", "again 0", "third 6", "fourth 0"}));
    EXPECT_EQ(EventsWith("\"updateservice\" : \"CONFIG\""), 4u);
    EXPECT_EQ(engine.Parts().services.usage->GetCurrentNoOfRecords(), 0);
}

// A stop (the engine's uninitialise) ends every run still to come at once: a caller that asks
// again from its cancelled completion hears back cancelled too, and no new run holds the stop.
TEST_F(TalWorkersTest, AStopEndsTheRunsAskedForDuringIt) {
    ASSERT_EQ(StartWithTheChecksEvent(), TalErrorSuccess);
    StallNextUpload();
    RetryFromTheCompletion first{&engine, &completions, Caller{&completions, "again"}};
    ASSERT_EQ(engine.Update(&RetryFromTheCompletion::Done, &first), TalErrorSuccess);
    ASSERT_TRUE(services.op.Server().WaitForStalls(1));
    engine.Parts().services.updater->Stop();
    services.op.Release();
    EXPECT_EQ(completions.Seen(), (std::vector<std::string>{"first 6", "again 6"}));
    EXPECT_EQ(env.core.updates.load(), 1);
    EXPECT_FALSE(engine.Parts().services.updater->IsRunning());
}

// Callers queued behind a run that is already reporting share the next run: one manual among them
// makes it manual (its upload forced) though automatic requests came before and after it, and
// those, which have no completion, leave the manual caller's in place.
TEST_F(TalWorkersTest, OneManualCallerAmongTheQueuedMakesTheNextRunManual) {
    ASSERT_EQ(Start(), TalErrorSuccess);
    ASSERT_TRUE(EnableAutomaticUpdates());
    struct Queue {
        WorkerEngine* engine;
        Completions* completions;
        Caller manual;
        static void Done(TalErrors r, void* ctx) {
            auto* q = static_cast<Queue*>(ctx);
            q->completions->Add("first " + std::to_string(r));
            EXPECT_EQ(q->engine->AutoUpdate(), TalErrorSuccess);
            EXPECT_EQ(q->engine->Update(&Caller::Done, &q->manual), TalErrorSuccess);
            EXPECT_EQ(q->engine->AutoUpdate(), TalErrorSuccess);
        }
    } queue{&engine, &completions, Caller{&completions, "manual"}};
    ASSERT_EQ(engine.Update(&Queue::Done, &queue), TalErrorSuccess);
    ASSERT_TRUE(completions.WaitFor(2));
    ASSERT_TRUE(UpdaterEnded());
    EXPECT_EQ(completions.Seen(), (std::vector<std::string>{"first 0", "manual 0"}));
    EXPECT_EQ(env.core.updates.load(), 2);
    // Both runs uploaded their two events, the short queue of the second one too.
    EXPECT_EQ(EventsWith("\"updateservice\" : \"CONFIG\""), 2u);
    EXPECT_EQ(engine.Parts().services.usage->GetCurrentNoOfRecords(), 0);
}

// An automatic request joining a manual update while it runs leaves the completion with the
// manual caller.
TEST_F(TalWorkersTest, AutomaticRequestJoiningKeepsTheCallersCompletion) {
    ASSERT_EQ(Start(), TalErrorSuccess);
    ASSERT_TRUE(EnableAutomaticUpdates());
    env.core.hold.Arm();
    Caller manual{&completions, "manual"};
    ASSERT_EQ(engine.Update(&Caller::Done, &manual), TalErrorSuccess);
    ASSERT_TRUE(env.core.hold.WaitForWaiter());
    ASSERT_EQ(engine.AutoUpdate(), TalErrorSuccess);
    env.core.hold.Open();
    ASSERT_TRUE(completions.WaitFor(1));
    EXPECT_EQ(completions.Seen(), std::vector<std::string>{"manual 0"});
    EXPECT_EQ(env.core.updates.load(), 1);
}

TEST_F(TalWorkersTest, RestoreDefaultsIsRefusedWhileAnUpdateRuns) {
    ASSERT_EQ(Start(), TalErrorSuccess);
    EXPECT_EQ(engine.RestoreDefaults(), TalErrorSuccess);
    env.core.restoreResult = QvErrGeneral;
    EXPECT_EQ(engine.RestoreDefaults(), TalErrorGeneral);
    env.core.hold.Arm();
    ASSERT_EQ(engine.Update(nullptr, nullptr), TalErrorSuccess);
    ASSERT_TRUE(env.core.hold.WaitForWaiter());
    EXPECT_EQ(engine.RestoreDefaults(), TalErrorBusy);
    env.core.hold.Open();
}

// The settings screen resets from the GUI thread. A connect holds the connect lock for its whole
// walk (up to a minute on a silent portal), so a reset that finds it held answers busy at once
// instead of waiting for it; once the connect let go, the reset runs.
TEST_F(TalWorkersTest, RestoreDefaultsAnswersBusyWhileAConnectHoldsItsLock) {
    ASSERT_EQ(Start(), TalErrorSuccess);
    ASSERT_NE(engine.Parts().pipeline, nullptr);
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, release = false;
    std::thread connect([&] {
        std::lock_guard<std::recursive_mutex> walk(engine.Parts().pipeline->ConnectLock());
        std::unique_lock<std::mutex> lock(mu);
        held = true;
        cv.notify_all();
        if (!cv.wait_for(lock, TalTest::kHoldLimit, [&] { return release; })) ADD_FAILURE() << "the connect lock was held 30 s";
    });
    bool tookTheLock;
    {
        std::unique_lock<std::mutex> lock(mu);
        tookTheLock = cv.wait_for(lock, TalTest::kHoldLimit, [&] { return held; });
    }
    if (!tookTheLock) {
        connect.detach();  // still waits for the connect lock: the engine's stop lets it go
        FAIL() << "the connect lock could not be taken in 30 s";
    }
    auto reset = std::async(std::launch::async, [&] { return engine.RestoreDefaults(); });
    bool const answered = reset.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> lock(mu);
        release = true;
    }
    cv.notify_all();
    connect.join();
    EXPECT_TRUE(answered) << "the reset waited for the connect's lock";
    EXPECT_EQ(reset.get(), TalErrorBusy);
    EXPECT_EQ(engine.RestoreDefaults(), TalErrorSuccess);
}

struct Found {
    Completions* completions;
    static void Closest(TalErrors r, HotspotLocation* l, int n, void* ctx) {
        static_cast<Found*>(ctx)->completions->Add("closest " + std::to_string(r) + " " + std::to_string(n) + " " +
                                                   (n ? l[0].DisplayName : ""));
    }
    static void Geo(TalErrors r, double lat, double lon, void* ctx) {
        char text[64];
        std::snprintf(text, sizeof text, "geo %d %.3f %.3f", static_cast<int>(r), lat, lon);
        static_cast<Found*>(ctx)->completions->Add(text);
    }
};

TEST_F(TalWorkersTest, MapSearchValidatesCapsAndAnswersOnItsThread) {
    Found f{&completions};
    EXPECT_EQ(engine.FindClosestHotspotLocations(1, 1, 5, &Found::Closest, &f), TalErrorNotInitialized);
    ASSERT_EQ(Start(), TalErrorSuccess);
    struct Bad {
        double lat, lon;
        int max;
        bool callback;
    } const bad[] = {{90.0001, 0, 5, true}, {0, -180.5, 5, true}, {0, 0, 0, true}, {0, 0, 5, false}};
    for (Bad const& b : bad) {
        EXPECT_EQ(engine.FindClosestHotspotLocations(b.lat, b.lon, b.max, b.callback ? &Found::Closest : nullptr, &f),
                  TalErrorBadArgument)
            << b.lat << " " << b.lon << " " << b.max;
    }
    EXPECT_EQ(engine.FindGeoLocation(0, 0, "", &Found::Geo, &f), TalErrorBadArgument);
    EXPECT_EQ(engine.FindGeoLocation(0, 0, nullptr, &Found::Geo, &f), TalErrorBadArgument);

    env.core.hold.Arm();
    ASSERT_EQ(engine.FindClosestHotspotLocations(90, -180, 1 << 30, &Found::Closest, &f), TalErrorSuccess);
    ASSERT_TRUE(env.core.hold.WaitForWaiter());
    EXPECT_EQ(engine.FindGeoLocation(48, 11, "Marienplatz", &Found::Geo, &f), TalErrorBusy);
    env.core.hold.Open();
    ASSERT_TRUE(completions.WaitFor(1));
    EXPECT_EQ(env.core.searchCapacity.load(), TamselAppLayer::MapSearchWorker::kMaxLocations);
    ASSERT_TRUE(TalTest::WaitUntil([&] { return !engine.Parts().services.mapSearch->IsRunning(); }));
    ASSERT_EQ(engine.FindGeoLocation(48, 11, "Marienplatz", &Found::Geo, &f), TalErrorSuccess);
    ASSERT_TRUE(completions.WaitFor(2));
    ASSERT_TRUE(TalTest::WaitUntil([&] { return !engine.Parts().services.mapSearch->IsRunning(); }));
    ASSERT_EQ(engine.FindGeoLocation(48, 11, "Nowhere", &Found::Geo, &f), TalErrorSuccess);
    ASSERT_TRUE(completions.WaitFor(3));
    EXPECT_EQ(completions.Seen(), (std::vector<std::string>{"closest 0 1 Station", "geo 0 48.137 11.575",
                                                            "geo 30 48.000 11.000"}));  // not found, through the fixed table
}

// Each case: the reply; the error, the count, the first entry.
TEST(AccountStatusReply, Table) {
    struct Case {
        char const* json;
        bool ok;
        TalErrors error;
        int count;
        int type, state;
    } const cases[] = {
        {"{\"services\":{\"tamsel\":\"ACTIVE\",\"tamselmobile\":\"INACTIVE\"}}", true, TalErrorSuccess, 2, 2, 2},
        {"{\"services\":{\"roam\":\"PENDING\"}}", true, TalErrorSuccess, 1, 1, 1},
        {"{\"services\":{}}", true, TalErrorSuccess, 0, 0, 0},
        {"{\"error\":{\"Code\":\"600\"}}", false, TalErrorAccessRejected, 0, 0, 0},
        {"{\"error\":{\"code\":\"601\"}}", false, TalErrorGeneral, 0, 0, 0},
        {"{\"status\":{\"a\":\"b\"}}", false, TalErrorSuccess, 0, 0, 0},
        {"not json", false, TalErrorGeneral, 0, 0, 0},
    };
    for (Case const& c : cases) {
        int count = -1;
        TalErrors error = TalErrorTimedOut;
        TalServiceStatus entries[4] = {};
        EXPECT_EQ(TamselServiceStatus::FetchNoOfServices(c.json, entries, count, error), c.ok) << c.json;
        EXPECT_EQ(error, c.error) << c.json;
        EXPECT_EQ(count, c.count) << c.json;
        EXPECT_EQ(entries[0].type, c.type) << c.json;
        EXPECT_EQ(entries[0].state, c.state) << c.json;
    }
    int count = 0;
    TalErrors error = TalErrorSuccess;
    TalServiceStatus two[2] = {};
    TamselServiceStatus::FetchNoOfServices("{\"services\":{\"tamsel\":\"ACTIVE\",\"tamselmobile\":\"INACTIVE\"}}",
                                           two, count, error);
    EXPECT_EQ(two[1].type, 4);
    EXPECT_EQ(two[1].state, 4);
}

struct Status {
    Completions* completions;
    static void Done(TalErrors r, TalServiceStatus* e, int n, void* ctx) {
        std::string s = "status " + std::to_string(r) + " " + std::to_string(n);
        for (int i = 0; i < n; ++i) s += " " + std::to_string(e[i].type) + "/" + std::to_string(e[i].state);
        static_cast<Status*>(ctx)->completions->Add(s);
    }
};

TEST_F(TalWorkersTest, ServiceStatusThroughTheEngine) {
    Status s{&completions};
    EXPECT_EQ(engine.FetchServiceStatus(&Status::Done, &s), TalErrorNotInitialized);
    ASSERT_EQ(Start(), TalErrorSuccess);
    AppServiceEndpoints::Reply stall =
        AppServiceEndpoints::Json("{\"services\":{\"tamsel\":\"ACTIVE\",\"tamselmobile\":\"INACTIVE\"}}");
    stall.stall = true;
    services.op.AppServices().PushReply(AppServiceEndpoints::kAccountServices, stall);
    ASSERT_EQ(engine.FetchServiceStatus(&Status::Done, &s), TalErrorSuccess);
    ASSERT_TRUE(services.op.Server().WaitForStalls(1));
    EXPECT_EQ(engine.FetchServiceStatus(&Status::Done, &s), TalErrorBusy);
    services.op.Release();
    ASSERT_TRUE(completions.WaitFor(1));
    ASSERT_TRUE(TalTest::WaitUntil([&] { return !engine.Parts().services.serviceStatus->IsInProgress(); }));
    services.op.AppServices().PushReply(AppServiceEndpoints::kAccountServices, AppServiceEndpoints::StatusOnly(500));
    ASSERT_EQ(engine.FetchServiceStatus(&Status::Done, &s), TalErrorSuccess);
    ASSERT_TRUE(completions.WaitFor(2));
    EXPECT_EQ(completions.Seen(), (std::vector<std::string>{"status 0 2 2/2 4/4", "status 11 0"}));
    auto const seen = services.To(AppServiceEndpoints::kAccountServices);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, "{ \"username\" : \"alice\", \"password\": \"s3cret\"}");
}

// The stops of the account-status client and of a QoS run hold for every request after them: a
// worker that starts its request only after the stop (it read "not stopped" just before) sends
// nothing and fails at once, where a plain cancel would be forgotten as the request is built and
// wait out the 30 s time-out against a server that never answers. Initialize lets the
// account-status requests through again.
TEST(AccountStatusClient, AStopHoldsForTheRequestsAfterIt) {
    AppTest::ServicesRig rig;
    AppServiceEndpoints::Reply stall = AppServiceEndpoints::Json("{\"services\":{}}");
    stall.stall = true;
    rig.op.AppServices().SetDefault(AppServiceEndpoints::kAccountServices, stall);
    QV::QvString const url(rig.op.Url(AppServiceEndpoints::kAccountServices).c_str());
    auto const asked = [&] { return rig.To(AppServiceEndpoints::kAccountServices).size(); };
    {
        Completions completions;
        Status s{&completions};
        TamselServiceStatus client;
        client.Uninitialize();
        ASSERT_EQ(client.FetchServiceStatus("alice", "s3cret", url, &Status::Done, &s), 0u);
        ASSERT_TRUE(completions.WaitFor(1));
        EXPECT_EQ(completions.Seen(), (std::vector<std::string>{"status 11 0"}));
        EXPECT_EQ(asked(), 0u);
        client.Initialize();
        ASSERT_TRUE(TalTest::WaitUntil([&] { return !client.IsInProgress(); }));
        ASSERT_EQ(client.FetchServiceStatus("alice", "s3cret", url, &Status::Done, &s), 0u);
        EXPECT_TRUE(TalTest::WaitUntil([&] { return asked() == 1u; }));
        client.Uninitialize();  // ends the request the server holds
        ASSERT_TRUE(completions.WaitFor(2));
    }
    {
        TamselAppLayer::QosRunControl control;
        control.Stop();
        auto later = std::async(std::launch::async, [&] {
            QV::HttpResponse response;
            return control.Http().MakeHTTPRequest(30, 1, 30, url, "", QV::HttpContentTypeNone, response);
        });
        ASSERT_EQ(later.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the stop was forgotten";
        EXPECT_EQ(later.get(), QV::QV_HTTP_E_ABORTED);
        EXPECT_EQ(asked(), 1u);
    }
    rig.op.Release();
}

TEST(AccountStatusClient, TheBodyEscapesTheCredentials) {
    AppTest::ServicesRig rig;
    Completions completions;
    Status s{&completions};
    TamselServiceStatus client;
    QV::QvString const url(rig.op.Url(AppServiceEndpoints::kAccountServices).c_str());
    ASSERT_EQ(client.FetchServiceStatus("bo\"b", "p\\w\n", url, &Status::Done, &s), 0u);
    ASSERT_TRUE(completions.WaitFor(1));
    client.Uninitialize();
    auto const seen = rig.To(AppServiceEndpoints::kAccountServices);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, "{ \"username\" : \"bo\\\"b\", \"password\": \"p\\\\w\\n\"}");
}

}  // namespace
