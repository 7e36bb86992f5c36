// test-label: threads
// The user's Cancel through the exported Tal functions, in real time, with everything real below
// them: the connection manager's threads, the engine core running the portal's scripts against
// the fake captive portal, the fake operator services, and the Linux Wi-Fi card adapter playing a
// simulated world. Real time, because what is measured is how soon after the Cancel the connect
// ends, against servers and an association that take real seconds.

#include "applayer/tal_api.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "applayer/linux_tal_environment.h"
#include "applayer/tal_engine.h"
#include "applayer/tal_exports.h"
#include "portal_world.h"
#include "support/temp_dir.h"
#include "tal_test_rig.h"

namespace {

using PortalWorld::Environment;
using TalTest::Recorder;
using TalTest::Tagged;
using Clock = std::chrono::steady_clock;

constexpr char kUser[] = "alice";  // what Recorder::OnCredentials answers
constexpr char kPassword[] = "s3cret";

// Bytes in the file at `path`; 0 when there is none.
long FileSize(std::string const& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

struct Progress {
    static void OnProgress(TalNetworkType type, int number, int count, void* ctx) {
        static_cast<Recorder*>(ctx)->Add("progress " + std::to_string(type) + " " + std::to_string(number) + "/" +
                                         std::to_string(count));
    }
};

class TalCancelWorldTest : public ::testing::Test {
protected:
    void TearDown() override {
        TalUninitialize();
        TamselAppLayer::GlobalTalEngine().SetEnvironment(TamselAppLayer::LinuxTalEnvironment::Instance());
        env.reset();
        op.reset();
    }

    // Starts the servers and the connection manager over `world` and waits for the first status,
    // which offers the operator network.
    void Start(std::string const& world) {
        dir = std::make_unique<QVTest::TempDir>();
        op = std::make_unique<QVTest::FakeOperator>();
        ASSERT_NO_FATAL_FAILURE(PortalWorld::StartServers(*op, kUser, kPassword, portal));
        path = dir->Path() + "/";
        PortalWorld::WriteDataFolder(path, PortalWorld::Seed(portal->BaseUrl(), op->BaseUrl()),
                                     PortalWorld::TalSettings(op->BaseUrl()));
        env = std::make_unique<Environment>(world);
        ASSERT_TRUE(TamselAppLayer::GlobalTalEngine().SetEnvironment(*env));
        init = TalInit{path.c_str(), "1.0.0001", "linux", "Tamsel Skylet", "en", "en-US"};
        ASSERT_EQ(TalErrorSuccess,
                  TalInitialize(&init, &Recorder::OnNetworkChange, &Progress::OnProgress, nullptr,
                                &Recorder::OnCredentials, nullptr, nullptr, nullptr, &Recorder::OnCompleted, nullptr,
                                nullptr, &recorder));
        std::string const offered = "net " + std::to_string(TalOffline) + " " + std::to_string(TalNetworkTamsel);
        ASSERT_TRUE(WaitFor(offered)) << Dump();
    }

    bool Has(std::string const& words) { return recorder.Has(words); }
    std::string Dump() { return recorder.Dump(); }
    bool WaitFor(std::string const& prefix, int timeoutMs = 30000) {
        return TalTest::WaitUntil([&] { return Has(prefix); }, timeoutMs);
    }
    Tagged* Tag(std::string const& name) {
        tags.push_back(std::make_unique<Tagged>(Tagged{&recorder, name}));
        return tags.back().get();
    }
    // After the engine stopped: the user's Cancel is no failure of the hotspot, so no rating was
    // stored (each file holds at most its header).
    void ExpectNothingRated() {
        for (char const* file : {"bssidratings.dat", "ssidratings.dat", "probecache.dat"}) {
            EXPECT_LE(FileSize(path + file), 24) << file;
        }
    }

    PortalWorld::NameAnswers names;
    std::unique_ptr<QVTest::TempDir> dir;
    std::unique_ptr<QVTest::FakeOperator> op;
    QVTest::FakePortal* portal = nullptr;
    std::unique_ptr<Environment> env;
    std::string path;
    TalInit init{};
    Recorder recorder;
    std::vector<std::unique_ptr<Tagged>> tags;
};

constexpr char kWorld[] = R"(radio on
ap ssid=PortalNet bssid=02:54:4d:00:00:01 rssi=-50 security=open
)";

// A connect queued behind a network choice that waits for a check whose host never answers: the
// Cancel is taken while the connect is still queued and ends it at once, with 6, before any step
// of it: no attempt, no association, no login, nothing rated. The engine thread stays held by the
// check all along, so only the Cancel can have ended the connect; a Cancel refused or left for the
// connect's turn would show as 1 here, and as no completion for the check's whole wait.
TEST_F(TalCancelWorldTest, ACancelEndsAConnectStillQueuedBehindAWaitingCheck) {
    ASSERT_NO_FATAL_FAILURE(Start(kWorld));
    portal->SetDelay("/generate_204", 600000);
    int const checks = portal->RequestCount("/generate_204");
    TamselAppLayer::GlobalTalEngine().SignalCheckThreadSemaphore();
    ASSERT_TRUE(TalTest::WaitUntil([&] { return portal->RequestCount("/generate_204") > checks; }, 30000))
        << "the check never asked its host; " << Dump();
    // The network choice of a discovery waits for the running check; the connect queues behind it.
    // Whatever the engine thread runs ahead of the connect cannot end before the check: the
    // discovery waits for it, and so does an offer the adapter's first reports may have queued
    // just before (which holds the thread with the state idle, the discovery still queued).
    ASSERT_EQ(TalErrorSuccess, TalDiscoverNetworks());
    ASSERT_EQ(TalErrorSuccess, TalConnect(TalNetworkTamsel, &Tagged::OnCompleted, Tag("connect")));
    int const associations = env->backend->AssociateCount();

    Clock::time_point const cancelled = Clock::now();
    EXPECT_EQ(TalErrorSuccess, TalCancelConnect());
    ASSERT_TRUE(WaitFor("connect ", 10000)) << "no completion 10 s after the Cancel; " << Dump();
    EXPECT_LT(MsSince(cancelled), 1000) << Dump();
    EXPECT_TRUE(Has("connect 6")) << Dump();
    EXPECT_FALSE(Has("progress ")) << Dump();
    EXPECT_EQ(associations, env->backend->AssociateCount());
    EXPECT_EQ(0, portal->LoginAttempts());
    // The check still holds the engine thread: the Cancel did it no harm, and none is left over.
    EXPECT_NE(TamselAppLayer::TalEngine::EngineConnecting, TamselAppLayer::GlobalTalEngine().GetEngineState());
    EXPECT_EQ(TalErrorGeneral, TalCancelConnect());
    TearDown();
    ExpectNothingRated();
}

// A Cancel one second into an association that takes five ends the connect within a second, with
// 6: the association is withdrawn, not waited out, and the card is left associated to nothing
// (the network joined before was left when the association began; the one being joined never
// links). The portal sees no login, and the next connect associates as ever. The usage queue tells
// the operator of the user's Cancel ("CANCELLED" for that connect), never of an association of the
// hotspot's that failed: the only association event is the next connect's.
TEST_F(TalCancelWorldTest, ACancelEndsTheAssociationUnderWay) {
    ASSERT_NO_FATAL_FAILURE(Start(R"(radio on
ap ssid=PortalNet bssid=02:54:4d:00:00:01 rssi=-50 security=open delay=5s
)"));
    int const associations = env->backend->AssociateCount();
    ASSERT_EQ(TalErrorSuccess, TalConnect(TalNetworkTamsel, &Tagged::OnCompleted, Tag("connect")));
    ASSERT_TRUE(TalTest::WaitUntil([&] { return env->backend->AssociateCount() > associations; }, 30000)) << Dump();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_FALSE(Has("connect ")) << "the association ended by itself; " << Dump();

    Clock::time_point const cancelled = Clock::now();
    EXPECT_EQ(TalErrorSuccess, TalCancelConnect());
    ASSERT_TRUE(WaitFor("connect ", 10000)) << "no completion 10 s after the Cancel; " << Dump();
    EXPECT_LT(MsSince(cancelled), 1000) << Dump();
    EXPECT_TRUE(Has("connect 6")) << Dump();
    EXPECT_EQ(1, env->backend->CancelledAssociationCount());
    EXPECT_EQ("", env->ConnectedBssid());
    EXPECT_EQ(0, portal->LoginAttempts());
    // The next connect associates again: the Cancel held no later association back.
    ASSERT_EQ(TalErrorSuccess, TalConnect(TalNetworkTamsel, &Tagged::OnCompleted, Tag("again")));
    ASSERT_TRUE(WaitFor("again ", 30000)) << Dump();
    EXPECT_TRUE(Has("again 0")) << Dump();
    EXPECT_EQ("02:54:4d:00:00:01", env->ConnectedBssid());

    TearDown();
    std::vector<std::string> associationEvents, connects;
    for (std::string const& record : PortalWorld::UsageRecords(path)) {
        std::string const event = PortalWorld::UsageMember(record, "event");
        if (event == "ASSOCIATION") {
            associationEvents.push_back(PortalWorld::UsageMember(record, "associationstatus") + " " +
                                   PortalWorld::UsageMember(record, "ssid"));
        } else if (event == "PERFORMANCE" && PortalWorld::UsageMember(record, "operationtype") == "TOTALCONNECT") {
            connects.push_back(PortalWorld::UsageMember(record, "operationresult"));
        }
    }
    EXPECT_EQ(associationEvents, std::vector<std::string>{"SUCCESS PortalNet"});
    EXPECT_EQ(connects, (std::vector<std::string>{"CANCELLED", "SUCCESS"}));
}

}  // namespace
