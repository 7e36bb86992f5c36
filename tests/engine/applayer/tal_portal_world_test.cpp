// test-label: threads
// Connects through the exported Tal functions with everything real below them: the connection
// manager's threads, the engine core running the portal's login scripts against the fake captive
// portal, the fake operator services, and the Linux Wi-Fi card adapter playing a simulated world.

#include "applayer/tal_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "applayer/linux_tal_environment.h"
#include "applayer/tal_engine.h"
#include "applayer/tal_engine_connect_host.h"
#include "applayer/tal_exports.h"
#include "portal_world.h"
#include "support/temp_dir.h"
#include "tal_test_rig.h"

namespace {

using PortalWorld::Environment;
using TalTest::Recorder;
using TalTest::Tagged;

constexpr char kUser[] = "alice";       // what Recorder::OnCredentials answers
constexpr char kPassword[] = "s3cret";

// Two access points of the operator network, a free network and a home network.
constexpr char kWorld[] = R"(radio on
ap ssid=PortalNet bssid=02:54:4d:00:00:01 rssi=-50 security=open delay=1500ms
ap ssid=PortalNet bssid=02:54:4d:00:00:02 rssi=-75 security=open
ap ssid="Cafe Free" bssid=02:54:4d:00:00:03 rssi=-45 security=open
ap ssid=Home bssid=02:54:4d:00:00:04 rssi=-40 security=wpa2-personal
)";

bool NoCredentials(bool, char*, char*, void*) { return false; }

struct Progress {
    static void OnProgress(TalNetworkType type, int number, int count, void* ctx) {
        static_cast<Recorder*>(ctx)->Add("progress " + std::to_string(type) + " " + std::to_string(number) + "/" +
                                         std::to_string(count));
    }
};

class TalPortalWorldTest : public ::testing::Test {
protected:
    void TearDown() override {
        TalUninitialize();
        TamselAppLayer::GlobalTalEngine().SetEnvironment(TamselAppLayer::LinuxTalEnvironment::Instance());
        env.reset();
        operatorServer.reset();
    }

    // Starts the servers and the connection manager over `world`, then lets the platform report
    // the radio and the visible networks until the application is offered `offeredType` (or,
    // with `awaited`, until that entry arrives).
    void Start(std::string const& world, int freeExit = 0, std::string const& settings = "",
               TalGetCredentialsCallback credentials = &Recorder::OnCredentials,
               TalNetworkType offeredType = TalNetworkTamsel, std::string awaited = "") {
        dir = std::make_unique<QVTest::TempDir>();
        operatorServer = std::make_unique<QVTest::FakeOperator>();
        // The script logs in with the short digest of the user name.
        ASSERT_NO_FATAL_FAILURE(PortalWorld::StartServers(*operatorServer, kUser, kPassword, portal));

        std::string const base = operatorServer->BaseUrl();
        path = dir->Path() + "/";
        PortalWorld::WriteDataFolder(path, PortalWorld::Seed(portal->BaseUrl(), base, freeExit),
                                     PortalWorld::TalSettings(base, settings));

        env = std::make_unique<Environment>(world);
        ASSERT_TRUE(TamselAppLayer::GlobalTalEngine().SetEnvironment(*env));
        init = TalInit{path.c_str(), "1.0.0001", "linux", "Tamsel Skylet", "en", "en-US"};
        ASSERT_EQ(TalErrorSuccess,
                  TalInitialize(&init, &Recorder::OnNetworkChange, &Progress::OnProgress, nullptr, credentials,
                                nullptr, nullptr, nullptr, &Recorder::OnCompleted, nullptr, nullptr, &recorder));
        // No platform event is needed: the first check of a start scans and reports by itself.
        if (awaited.empty()) awaited = "net " + std::to_string(TalOffline) + " " + std::to_string(offeredType);
        ASSERT_TRUE(PortalWorld::AdvanceUntil(clock, [&] { return Has(awaited); })) << Dump();
    }

    bool Has(std::string const& words) { return IndexOf(words) >= 0; }
    // Index of the first entry that `words` begins, or -1.
    int IndexOf(std::string const& words) {
        auto const entries = recorder.Entries();
        for (size_t i = 0; i < entries.size(); ++i) {
            if (Recorder::Matches(entries[i], words)) return static_cast<int>(i);
        }
        return -1;
    }
    std::string Dump() { return recorder.Dump(); }
    bool WaitFor(std::string const& prefix, int timeoutMs = 30000) {
        return TalTest::WaitUntil([&] { return Has(prefix); }, timeoutMs);
    }
    TalErrors ConnectAndWait(int types, std::string const& tag, TalErrors& result) {
        tags.push_back(std::make_unique<Tagged>(Tagged{&recorder, tag}));
        TalErrors const queued = TalConnect(static_cast<TalNetworkType>(types), &Tagged::OnCompleted, tags.back().get());
        if (queued != TalErrorSuccess) return queued;
        if (!WaitFor(tag)) return TalErrorTimedOut;
        for (std::string const& e : recorder.Entries()) {
            if (Recorder::Matches(e, tag)) result = static_cast<TalErrors>(std::stoi(e.substr(tag.size() + 1)));
        }
        return TalErrorSuccess;
    }
    TalNetworkStatus Status() {
        TalNetworkStatus status = TalNetworkStatusUnknown;
        EXPECT_EQ(TalErrorSuccess, TalGetNetworkStatus(&status));
        return status;
    }

    PortalWorld::SteppingClock clock;
    QVTest::ScopedClock scoped{clock};
    PortalWorld::NameAnswers names;
    std::unique_ptr<QVTest::TempDir> dir;
    std::unique_ptr<QVTest::FakeOperator> operatorServer;
    QVTest::FakePortal* portal = nullptr;
    std::unique_ptr<Environment> env;
    std::string path;
    TalInit init{};
    Recorder recorder;
    std::vector<std::unique_ptr<Tagged>> tags;
};

// The first status of a start names what is in range: the operator hotspot when one is there
// (not "no network" before the first scan was looked at), and no network within the first scan's
// bound when nothing is.
TEST_F(TalPortalWorldTest, FirstStatusNamesTheHotspotInRange) {
    struct Case {
        char const* name;
        char const* world;
        TalNetworkType type;
    };
    Case const cases[] = {
        {"hotspot in range", kWorld, TalNetworkTamsel},
        {"nothing in range", "radio on\n", TalNetworkNone},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t const start = clock.NowSteadyMs();
        ASSERT_NO_FATAL_FAILURE(Start(c.world, 0, "", &Recorder::OnCredentials, c.type, "net "));
        EXPECT_LE(clock.NowSteadyMs() - start, 11000);  // the first scan's bound and a step
        EXPECT_TRUE(Recorder::Matches(recorder.Entries().front(),
                                      "net " + std::to_string(TalOffline) + " " + std::to_string(c.type)))
            << Dump();
        TearDown();  // the engine lets go of this world before the next is made
        recorder.Clear();
    }
}

// The milestone: a manual connect associates with the best directory network, logs in through
// the portal with the credentials the application gives, reports online through the network
// change and then the completion, all on the callbacks thread; a second connect finds the
// machine online; the disconnect logs out and the check then reports the operator network
// offline.
TEST_F(TalPortalWorldTest, ConnectLogsInThroughThePortalAndDisconnectLogsOut) {
    ASSERT_NO_FATAL_FAILURE(Start(kWorld));
    int const associationsBefore = env->backend->AssociateCount();

    TalErrors result = TalErrorGeneral;
    ASSERT_EQ(TalErrorSuccess, ConnectAndWait(TalNetworkTamsel | TalNetworkTamselProbe, "connect", result)) << Dump();
    EXPECT_EQ(TalErrorSuccess, result) << Dump();
    EXPECT_TRUE(portal->LoggedIn());
    EXPECT_EQ(1, portal->SuccessfulLogins());
    EXPECT_EQ(associationsBefore + 1, env->backend->AssociateCount());

    std::string const online = "net " + std::to_string(TalTamselOnline) + " " + std::to_string(TalNetworkTamsel);
    int const onlineAt = IndexOf(online);
    ASSERT_GE(onlineAt, 0) << Dump();
    EXPECT_LT(onlineAt, IndexOf("connect 0")) << Dump();
    EXPECT_GE(IndexOf("progress 1 1/3"), 0) << Dump();  // two access points of PortalNet and the free network
    EXPECT_EQ(TalTamselOnline, Status());
    auto const threads = recorder.Threads();
    for (auto const& t : threads) {
        EXPECT_EQ(threads.front(), t);
        EXPECT_NE(std::this_thread::get_id(), t);
    }

    TalSupportInfo info{};
    ASSERT_EQ(TalErrorSuccess, TalGetSupportInfo(&info));
    EXPECT_STREQ("PortalNet", info.ssid);
    EXPECT_EQ(17u, std::strlen(info.apMacAddress));
    EXPECT_EQ(150, info.lastLoginError);
    bool hasLogout = false;
    EXPECT_EQ(TalErrorSuccess, TalHasLogoutUrlInPersistedEnv(&hasLogout));
    EXPECT_TRUE(hasLogout);

    // Already online: nothing is associated and the completion says success.
    ASSERT_EQ(TalErrorSuccess, ConnectAndWait(TalNetworkTamsel, "again", result));
    EXPECT_EQ(TalErrorSuccess, result);
    EXPECT_EQ(associationsBefore + 1, env->backend->AssociateCount());
    EXPECT_EQ(1, portal->LoginAttempts());

    Tagged disconnect{&recorder, "disconnect"};
    ASSERT_EQ(TalErrorSuccess, TalDisconnect(&Tagged::OnCompleted, &disconnect));
    ASSERT_TRUE(WaitFor("disconnect 0")) << Dump();
    EXPECT_FALSE(portal->LoggedIn());
    EXPECT_EQ(TalErrorSuccess, TalHasLogoutUrlInPersistedEnv(&hasLogout));
    EXPECT_FALSE(hasLogout);
    std::string const offline = "net " + std::to_string(TalTamselOffline);
    EXPECT_TRUE(PortalWorld::AdvanceUntil(clock, [&] { return Has(offline); })) << Dump();
    EXPECT_EQ(TalTamselOffline, Status());
}

// A network that needs a probe: a positive verdict lets the login run and is kept, so the next
// connect treats the access point as a plain operator network and runs no probe.
TEST_F(TalPortalWorldTest, PositiveProbeIsCachedForTheNextConnect) {
    ASSERT_NO_FATAL_FAILURE(Start("ap ssid=ProbeNet bssid=02:54:4d:00:00:05 rssi=-50 security=open\n", 0, "",
                                  &Recorder::OnCredentials, TalNetworkTamselProbe));
    TalErrors result = TalErrorGeneral;
    ASSERT_EQ(TalErrorSuccess, ConnectAndWait(TalNetworkTamsel | TalNetworkTamselProbe, "first", result));
    EXPECT_EQ(TalErrorSuccess, result) << Dump();
    EXPECT_TRUE(Has("progress 2 1/1")) << Dump();
    EXPECT_TRUE(portal->LoggedIn());

    Tagged disconnect{&recorder, "disconnect"};
    ASSERT_EQ(TalErrorSuccess, TalDisconnect(&Tagged::OnCompleted, &disconnect));
    ASSERT_TRUE(WaitFor("disconnect 0")) << Dump();
    ASSERT_TRUE(PortalWorld::AdvanceUntil(clock, [&] { return Status() == TalTamselOffline; })) << Dump();

    ASSERT_EQ(TalErrorSuccess, ConnectAndWait(TalNetworkTamsel | TalNetworkTamselProbe, "second", result));
    EXPECT_EQ(TalErrorSuccess, result) << Dump();
    EXPECT_TRUE(Has("progress 1 1/1")) << Dump();
    EXPECT_TRUE(portal->LoggedIn());
}

// A negative probe ends the connect with 23 and no login; the verdict is kept, so the access
// point is no candidate any more.
TEST_F(TalPortalWorldTest, NegativeProbeIsCachedAndTheNetworkIsNoLongerACandidate) {
    ASSERT_NO_FATAL_FAILURE(Start("ap ssid=ProbeNet bssid=02:54:4d:00:00:05 rssi=-50 security=open\n", 0, "",
                                  &Recorder::OnCredentials, TalNetworkTamselProbe));
    portal->SetStatus("/generate_204", 500);  // not the portal the script knows
    TalErrors result = TalErrorGeneral;
    ASSERT_EQ(TalErrorSuccess, ConnectAndWait(TalNetworkTamsel | TalNetworkTamselProbe, "first", result));
    EXPECT_EQ(TalErrorProbeNegative, result) << Dump();
    EXPECT_EQ(0, portal->LoginAttempts());

    ASSERT_EQ(TalErrorSuccess, ConnectAndWait(TalNetworkTamsel | TalNetworkTamselProbe, "second", result));
    EXPECT_EQ(TalErrorWrongNetworkType, result) << Dump();
    EXPECT_EQ(0, portal->LoginAttempts());
}

// A free network: the DNS wait, then the click-through login; the network is online but not the
// operator's.
TEST_F(TalPortalWorldTest, FreeNetworkWaitsForNamesThenLogsIn) {
    ASSERT_NO_FATAL_FAILURE(Start("ap ssid=\"Cafe Free\" bssid=02:54:4d:00:00:03 rssi=-45 security=open\n", 0, "",
                                  &Recorder::OnCredentials, TalNetworkFree));
    names.mode = PortalWorld::NameAnswers::Mode::Fail;
    names.Hold();
    Tagged connect{&recorder, "connect"};
    ASSERT_EQ(TalErrorSuccess, TalConnect(static_cast<TalNetworkType>(TalNetworkFree | TalNetworkUnknown),
                                          &Tagged::OnCompleted, &connect));
    ASSERT_TRUE(names.WaitForHeldLookup()) << Dump();
    // The login waits until names resolve.
    EXPECT_EQ(0, portal->LoginAttempts());
    names.mode = PortalWorld::NameAnswers::Mode::Answer;
    names.Release();
    ASSERT_TRUE(WaitFor("connect")) << Dump();
    EXPECT_TRUE(Has("connect 0")) << Dump();
    EXPECT_GE(names.lookups.load(), 1);
    EXPECT_TRUE(portal->LoggedIn());
    EXPECT_TRUE(Has("net " + std::to_string(TalOnline) + " " + std::to_string(TalNetworkFree))) << Dump();
    EXPECT_EQ(TalOnline, Status());
}

// A cancel that arrives while the connect waits for names ends it with 6 and no login.
TEST_F(TalPortalWorldTest, CancelDuringTheDnsWait) {
    ASSERT_NO_FATAL_FAILURE(Start("ap ssid=\"Cafe Free\" bssid=02:54:4d:00:00:03 rssi=-45 security=open\n", 0, "",
                                  &Recorder::OnCredentials, TalNetworkFree));
    names.mode = PortalWorld::NameAnswers::Mode::Fail;
    names.Hold();
    Tagged connect{&recorder, "connect"};
    ASSERT_EQ(TalErrorSuccess, TalConnect(TalNetworkFree, &Tagged::OnCompleted, &connect));
    ASSERT_TRUE(names.WaitForHeldLookup()) << Dump();
    EXPECT_EQ(TalErrorSuccess, TalCancelConnect());
    names.Release();
    ASSERT_TRUE(WaitFor("connect")) << Dump();
    EXPECT_TRUE(Has("connect 6")) << Dump();
    EXPECT_EQ(0, portal->LoginAttempts());
    EXPECT_EQ(TalErrorGeneral, TalCancelConnect());  // nothing runs any more
}

// What a free login's outcome leaves behind: exclusions take effect at the next connect, which
// finds no candidate; a click-through counts as success; a login that needs the user stops.
TEST_F(TalPortalWorldTest, FreeLoginOutcomes) {
    struct Case {
        int scriptExit;
        TalErrors first;
        TalErrors second;  // of a second connect (-1: none made)
    };
    Case const cases[] = {
        {-165, TalErrorExcludedSsid, TalErrorWrongNetworkType},
        {-166, TalErrorExcludedBssid, TalErrorWrongNetworkType},
        {-163, TalErrorExcludedXml, TalErrorWrongNetworkType},
        {-164, TalErrorExcludedIpDns, TalErrorWrongNetworkType},
        {160, TalErrorSuccess, static_cast<TalErrors>(-1)},
        {-171, TalErrorUserInputRequired, static_cast<TalErrors>(-1)},
        {-160, TalErrorClickThroughFailed, TalErrorClickThroughFailed},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.scriptExit);
        ASSERT_NO_FATAL_FAILURE(Start("ap ssid=\"Cafe Free\" bssid=02:54:4d:00:00:03 rssi=-45 security=open\n",
                                      c.scriptExit, "", &Recorder::OnCredentials, TalNetworkFree));
        TalErrors result = TalErrorGeneral;
        ASSERT_EQ(TalErrorSuccess, ConnectAndWait(TalNetworkFree, "first", result));
        EXPECT_EQ(c.first, result) << Dump();
        if (static_cast<int>(c.second) >= 0) {
            ASSERT_EQ(TalErrorSuccess, ConnectAndWait(TalNetworkFree, "second", result));
            EXPECT_EQ(c.second, result) << Dump();
        }
        TearDown();
        recorder.Clear();
        tags.clear();
    }
}

// No credentials: 22 and nothing associated. A request for types the best network is not of: 21.
TEST_F(TalPortalWorldTest, NoCredentialsOrNoCandidateOfTheRequestedTypes) {
    ASSERT_NO_FATAL_FAILURE(Start(kWorld, 0, "", &NoCredentials));
    int const associations = env->backend->AssociateCount();
    TalErrors result = TalErrorGeneral;
    ASSERT_EQ(TalErrorSuccess, ConnectAndWait(TalNetworkTamsel, "operator", result));
    EXPECT_EQ(TalErrorNoCredentials, result) << Dump();
    EXPECT_EQ(associations, env->backend->AssociateCount());
    TearDown();
    recorder.Clear();

    ASSERT_NO_FATAL_FAILURE(Start(kWorld));
    ASSERT_EQ(TalErrorSuccess, ConnectAndWait(TalNetworkFree | TalNetworkUnknown, "free", result));
    EXPECT_EQ(TalErrorWrongNetworkType, result) << Dump();
    EXPECT_EQ(0, env->backend->AssociateCount());
    EXPECT_EQ(0, portal->LoginAttempts());
}

// With automatic connect switched on, a free network found by a scan is joined without a
// request; the result arrives through the auto-connect completion. (The test moves the clock
// while the connect runs, so the connect has no time budget here.)
TEST_F(TalPortalWorldTest, FreeNetworkIsJoinedAutomatically) {
    ASSERT_NO_FATAL_FAILURE(Start("ap ssid=\"Cafe Free\" bssid=02:54:4d:00:00:03 rssi=-45 security=open\n", 0,
                                  "<AutoConnect>true</AutoConnect>\n<TalConnectTimeout>0</TalConnectTimeout>\n",
                                  &Recorder::OnCredentials, TalNetworkFree, "done"));
    EXPECT_TRUE(Has("done 0")) << Dump();
    EXPECT_TRUE(portal->LoggedIn());
    EXPECT_TRUE(Has("net " + std::to_string(TalOnline) + " " + std::to_string(TalNetworkFree))) << Dump();
    EXPECT_EQ(TalOnline, Status());
}

// The radio going off is reported as Wi-Fi off once the check has run; a connect then finds no
// network to join.
TEST_F(TalPortalWorldTest, RadioOffIsReportedAndLeavesNothingToJoin) {
    ASSERT_NO_FATAL_FAILURE(Start(kWorld));
    env->Apply(QV::WifiWorldEvent::Kind::RadioOff);
    std::string const wifiOff = "net " + std::to_string(TalWifiOff);
    ASSERT_TRUE(PortalWorld::AdvanceUntil(clock, [&] { return Has(wifiOff); })) << Dump();
    EXPECT_EQ(TalWifiOff, Status());
    bool on = true;
    EXPECT_EQ(TalErrorSuccess, TalIsRadioPowerOn(&on));
    EXPECT_FALSE(on);
    TalErrors result = TalErrorGeneral;
    ASSERT_EQ(TalErrorSuccess, ConnectAndWait(TalNetworkTamsel, "connect", result));
    EXPECT_EQ(TalErrorWrongNetworkType, result) << Dump();
    EXPECT_EQ(0, env->backend->AssociateCount());
}

// Access points that accept the request but never link: each association waits out the card's
// limit, and the connect ends with the time-out once its sixty seconds are gone, before the last
// candidate.
TEST_F(TalPortalWorldTest, BudgetRunsOutOverAccessPointsThatNeverLink) {
    std::string world = "radio on\n";
    for (int i = 1; i <= 6; ++i) {
        world += "ap ssid=PortalNet bssid=02:54:4d:00:01:0" + std::to_string(i) + " rssi=-" + std::to_string(40 + i) +
                 " security=open assoc=fail\n";
    }
    ASSERT_NO_FATAL_FAILURE(Start(world));
    TalErrors result = TalErrorGeneral;
    ASSERT_EQ(TalErrorSuccess, ConnectAndWait(TalNetworkTamsel, "connect", result));
    EXPECT_EQ(TalErrorTimedOut, result) << Dump();
    EXPECT_GE(env->backend->AssociateCount(), 2);
    EXPECT_LT(env->backend->AssociateCount(), 6);
    EXPECT_EQ(0, portal->LoginAttempts());
}

// The radio goes off while the card waits for the link: the connect ends with 13 and tries no
// other network.
TEST_F(TalPortalWorldTest, RadioGoingOffDuringTheAssociationEndsTheConnect) {
    ASSERT_NO_FATAL_FAILURE(Start("radio on\n"
                                  "ap ssid=PortalNet bssid=02:54:4d:00:00:01 rssi=-50 security=open assoc=fail\n"
                                  "ap ssid=ProbeNet bssid=02:54:4d:00:00:05 rssi=-60 security=open\n"));
    clock.WhenSleptPast(3000, [this] { env->Apply(QV::WifiWorldEvent::Kind::RadioOff); });
    TalErrors result = TalErrorGeneral;
    ASSERT_EQ(TalErrorSuccess, ConnectAndWait(TalNetworkTamsel | TalNetworkTamselProbe, "connect", result));
    EXPECT_EQ(TalErrorRadioOff, result) << Dump();
    EXPECT_EQ(1, env->backend->AssociateCount());
    EXPECT_EQ(0, portal->LoginAttempts());
}

// The network the engine offers is named before the card is associated with it, and the name
// follows what is in range: the best candidate while the hotspot is there, the free network when
// only that is left, nothing once that has gone too. Reading it takes no engine lock.
TEST_F(TalPortalWorldTest, TheOfferedNetworkIsNamedBeforeAnyAssociation) {
    char name[33] = {};
    int length = sizeof name;
    EXPECT_EQ(TalErrorNotInitialized, TalGetOfferedNetworkName(name, &length));
    ASSERT_NO_FATAL_FAILURE(Start(kWorld));
    auto const offered = [] {
        char text[33] = {};
        int size = sizeof text;
        EXPECT_EQ(TalErrorSuccess, TalGetOfferedNetworkName(text, &size));
        return std::string(text);
    };
    EXPECT_EQ("PortalNet", offered());
    TalSupportInfo info{};
    ASSERT_EQ(TalErrorSuccess, TalGetSupportInfo(&info));
    EXPECT_STREQ("", info.ssid);  // not associated: the support information names nothing
    length = 4;
    EXPECT_EQ(TalErrorBufferTooSmall, TalGetOfferedNetworkName(name, &length));
    EXPECT_EQ(10, length);
    EXPECT_EQ(TalErrorBadArgument, TalGetOfferedNetworkName(name, nullptr));

    env->Apply(QV::WifiWorldEvent::Kind::ApLeave, "02:54:4d:00:00:01");
    env->Apply(QV::WifiWorldEvent::Kind::ApLeave, "02:54:4d:00:00:02");
    EXPECT_TRUE(PortalWorld::AdvanceUntil(clock, [&] { return offered() == "Cafe Free"; })) << offered();
    env->Apply(QV::WifiWorldEvent::Kind::ApLeave, "02:54:4d:00:00:03");
    EXPECT_TRUE(PortalWorld::AdvanceUntil(clock, [&] { return offered().empty(); })) << offered();
}

// A stop forgets the offered network: started again in the same process where nothing is offered
// (the radio is off, so no list is ever enumerated), the engine names no network, not the one the
// last run offered.
TEST_F(TalPortalWorldTest, TheOfferedNameDoesNotOutliveAStop) {
    auto const offered = [] {
        char text[33] = "unread";
        int size = sizeof text;
        EXPECT_EQ(TalErrorSuccess, TalGetOfferedNetworkName(text, &size));
        return std::string(text);
    };
    ASSERT_NO_FATAL_FAILURE(Start(kWorld));
    ASSERT_EQ("PortalNet", offered());
    ASSERT_EQ(TalErrorSuccess, TalUninitialize());
    ASSERT_TRUE(TamselAppLayer::GlobalTalEngine().SetEnvironment(TamselAppLayer::LinuxTalEnvironment::Instance()));
    recorder.Clear();
    std::string const radioOff = "radio off\n" + std::string(kWorld).substr(std::string("radio on\n").size());
    ASSERT_NO_FATAL_FAILURE(Start(radioOff, 0, "", &Recorder::OnCredentials, TalNetworkNone,
                                  "net " + std::to_string(TalWifiOff)));
    EXPECT_EQ("", offered());
}

}  // namespace
