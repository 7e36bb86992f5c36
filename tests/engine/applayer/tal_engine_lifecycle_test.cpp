// test-label: threads
// The connection manager's initialisation and shutdown over the simulated Wi-Fi world and a fake
// engine core: argument checks, double initialisation, rollback of a failure part-way, joins,
// the not-initialised answers and the simple queries.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <unistd.h>

#include "engine/applayer/fake_wifi_adapter.h"
#include "tal_test_rig.h"

namespace {

using TalTest::EngineRig;
using TalTest::Recorder;

// A null record has no field to clear, so it cannot be a row of the table and is tried at the end
// by a direct call, with the callbacks null too.
TEST(TalEngineLifecycleTest, NullRecordOrFieldGivesBadArgument) {
    // Each case nulls one field (or the whole record); every one must answer 2 and start nothing.
    struct Case {
        char const* name;
        // A lambda without captures converts to a plain function pointer, so a row carries no
        // state of its own and edits whichever record it is handed.
        void (*clear)(TalInit&);
    };
    Case const cases[] = {
        {"DataPath", [](TalInit& i) { i.DataPath = nullptr; }},
        {"ClientSoftwareVersion", [](TalInit& i) { i.ClientSoftwareVersion = nullptr; }},
        {"DeviceName", [](TalInit& i) { i.DeviceName = nullptr; }},
        {"AppName", [](TalInit& i) { i.AppName = nullptr; }},
        {"LangCode", [](TalInit& i) { i.LangCode = nullptr; }},
        {"Locale", [](TalInit& i) { i.Locale = nullptr; }},
    };
    for (Case const& c : cases) {
        // A fresh rig for each row keeps a field cleared by one case from causing the failure seen
        // in the next.
        EngineRig rig;
        c.clear(rig.init);
        EXPECT_EQ(rig.Start(), TalErrorBadArgument) << c.name;
        EXPECT_FALSE(rig.engine.IsInitialized()) << c.name;
        EXPECT_EQ(rig.env.core.initCount, 0) << c.name;
    }
    EngineRig rig;
    EXPECT_EQ(rig.engine.Initialize(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr),
              TalErrorBadArgument);
}

TEST(TalEngineLifecycleTest, EmptyDataPathFailsWithoutWritingAnything) {
    EngineRig rig;
    rig.init.DataPath = "";
    // Presence is taken before the start and compared afterwards, so a file already lying in the
    // working directory does not fail the test.
    bool const existed = access("talconfig.xml", F_OK) == 0;
    // The pointer itself is set here, so the expected answer differs from the null DataPath case:
    // TalErrorGeneral, not TalErrorBadArgument.
    EXPECT_EQ(rig.Start(), TalErrorGeneral);
    EXPECT_EQ(rig.env.core.initCount, 0);
    EXPECT_FALSE(rig.env.config.IsInitialized());
    EXPECT_EQ(access("talconfig.xml", F_OK) == 0, existed);  // no settings file in the working directory
}

TEST(TalEngineLifecycleTest, SecondInitializeChangesNothingAndUninitializeStopsTheCore) {
    EngineRig rig;
    ASSERT_EQ(rig.Start(), TalErrorSuccess);
    EXPECT_TRUE(rig.engine.IsInitialized());
    // A repeated start is answered as success, so the return value alone cannot tell it from a
    // real one; the core's count staying at 1 does.
    EXPECT_EQ(rig.Start(), TalErrorSuccess);
    EXPECT_EQ(rig.env.core.initCount, 1);
    EXPECT_EQ(rig.engine.Uninitialize(), TalErrorSuccess);
    EXPECT_FALSE(rig.engine.IsInitialized());
    EXPECT_EQ(rig.env.core.uninitCount, 1);
    EXPECT_EQ(rig.engine.Uninitialize(), TalErrorSuccess);  // a second stop is harmless
    EXPECT_EQ(rig.env.core.uninitCount, 1);
}

TEST(TalEngineLifecycleTest, RestartAfterUninitializeWorks) {
    EngineRig rig;
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(rig.Start(), TalErrorSuccess) << round;
        // A completed connect shows that the restarted engine really carries out actions, which
        // the success answer of Start alone would not prove.
        EXPECT_EQ(rig.engine.Connect(TalNetworkTamsel, &Recorder::OnCompleted, &rig.recorder), TalErrorSuccess);
        // The recorder is not cleared between rounds, so the count to wait for grows: 1 in round
        // 0, 2 in round 1, 3 in round 2. A fixed 1 would be met at once by the first round's
        // entry.
        ASSERT_TRUE(rig.recorder.WaitForCount(static_cast<size_t>(round + 1)));
        ASSERT_EQ(rig.engine.Uninitialize(), TalErrorSuccess);
    }
    EXPECT_EQ(rig.env.core.initCount, 3);
    EXPECT_EQ(rig.env.core.uninitCount, 3);
}

TEST(TalEngineLifecycleTest, FailurePartWayIsUndoneSoARetryWorks) {
    // Each case makes one stage fail; the engine must answer 1, be stopped (core uninitialised
    // whenever it was started) and start normally on the next try.
    struct Case {
        char const* name;
        void (*breakIt)(EngineRig&);
        // Undoes the break on the same rig, so the retry runs on the very engine that failed and
        // would trip over anything the rollback left behind.
        void (*fixIt)(EngineRig&);
        // Expected uninitCount after the failed start. It is 1 for "core" even though the core's
        // own initialisation reported the error, and 0 for "settings", where the start fails
        // before the core is brought up.
        int coreStops;
    };
    // The settings row changes dataPath and then sets init.DataPath again, in that order:
    // assigning to the string may move its buffer, and the old c_str() pointer would then dangle.
    Case const cases[] = {
        {"core", [](EngineRig& r) { r.env.core.initResult = QvErrBadArgument; },
         [](EngineRig& r) { r.env.core.initResult = QvSuccess; }, 1},
        {"caches", [](EngineRig& r) { r.engine.failCaches = true; }, [](EngineRig& r) { r.engine.failCaches = false; },
         1},
        {"settings", [](EngineRig& r) { r.dataPath = r.dir.Path() + "/missing/folder/"; r.init.DataPath = r.dataPath.c_str(); },
         [](EngineRig& r) { r.dataPath = r.dir.Path() + "/"; r.init.DataPath = r.dataPath.c_str(); }, 0},
    };
    for (Case const& c : cases) {
        EngineRig rig;
        c.breakIt(rig);
        EXPECT_EQ(rig.Start(), TalErrorGeneral) << c.name;
        EXPECT_FALSE(rig.engine.IsInitialized()) << c.name;
        // Read before the retry, so the count belongs to the rollback alone.
        EXPECT_EQ(rig.env.core.uninitCount, c.coreStops) << c.name;
        EXPECT_FALSE(rig.env.config.IsInitialized()) << c.name;
        c.fixIt(rig);
        EXPECT_EQ(rig.Start(), TalErrorSuccess) << c.name;
        EXPECT_EQ(rig.engine.Connect(TalNetworkTamsel, &Recorder::OnCompleted, &rig.recorder), TalErrorSuccess);
        EXPECT_TRUE(rig.recorder.WaitForCount(1)) << c.name;
    }
}

TEST(TalEngineLifecycleTest, DestructorOfAnInitialisedEngineStopsIt) {
    TalTest::SimEnvironment env("radio on\n");
    QVTest::TempDir dir;
    std::string const path = dir.Path() + "/";
    TalInit init{path.c_str(), "1.0.0001", "linux", "Tamsel Skylet", "en", "en-US"};
    {
        // The inner scope ends the engine's life with no call to Uninitialize, while env lives on
        // so that its counters can still be read.
        TamselAppLayer::TalEngine engine(env);
        ASSERT_EQ(engine.Initialize(&init, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr),
                  TalErrorSuccess);
    }
    EXPECT_EQ(env.core.uninitCount, 1);
    EXPECT_FALSE(env.config.IsInitialized());
}

TEST(TalEngineLifecycleTest, EveryOperationAnswersNotInitializedBeforeInitialize) {
    EngineRig rig;
    auto& e = rig.engine;
    // Real output variables are passed to these queries, so a null-argument answer cannot stand in
    // for the not-initialised one.
    bool flag = false;
    TalNetworkStatus status{};
    TalSupportInfo info{};
    struct Case {
        char const* name;
        TalErrors result;
    };
    // The calls are made while this array is being built, in row order, on one engine that is not
    // started in between; the loop below merely compares the stored answers.
    Case const cases[] = {
        {"DiscoverNetworks", e.DiscoverNetworks()},
        {"Connect", e.Connect(TalNetworkTamsel, nullptr, nullptr)},
        {"LoginNoPreBms", e.LoginNoPreBms(1, nullptr, nullptr)},
        {"BmsContinue", e.BmsContinue(1, "", "", nullptr, nullptr)},
        {"CaptchaContinue", e.CaptchaContinue(1, TalCaptchaText, "x", nullptr, nullptr)},
        {"Disconnect", e.Disconnect(nullptr, nullptr)},
        {"CancelConnect", e.CancelConnect()},
        {"Update", e.Update(nullptr, nullptr)},
        {"RestoreDefaults", e.RestoreDefaults()},
        {"ReportUiReason", e.ReportUiReason("r", true)},
        {"ReportUpdate", e.ReportUpdate("a", "b", "c", "d", 0, 0)},
        {"GetSupportInfo", e.GetSupportInfo(&info)},
        {"GetNetworkStatus", e.GetNetworkStatus(&status)},
        {"HasLogoutUrlInPersistedEnv", e.HasLogoutUrlInPersistedEnv(&flag)},
        {"SetRadioPowerOn", e.SetRadioPowerOn(true)},
        {"IsRadioPowerOn", e.IsRadioPowerOn(&flag)},
        {"IsFeatureEnabled", e.IsFeatureEnabled(TalFeatureAutoConnect, &flag)},
        {"GetServerSetting", e.GetServerSetting("k", nullptr, nullptr)},  // the core answers 8
    };
    for (Case const& c : cases) EXPECT_EQ(c.result, TalErrorNotInitialized) << c.name;
}

TEST(TalEngineLifecycleTest, FeatureSwitchesSetBeforeInitializeAreAppliedAndSaved) {
    EngineRig rig;
    EXPECT_EQ(rig.engine.EnableFeature(TalFeatureAutoConnect, true), TalErrorSuccess);
    EXPECT_EQ(rig.engine.EnableFeature(TalFeatureFreeNetworks, false), TalErrorSuccess);
    // A feature number outside the named ones used here is accepted with success; the read after
    // the start shows that it has no value to give.
    EXPECT_EQ(rig.engine.EnableFeature(static_cast<TalFeature>(7), true), TalErrorSuccess);
    // Tracing goes to the core at once, which keeps it for its start (so start-up is traced).
    EXPECT_EQ(rig.engine.EnableFeature(TalFeatureTracing, true), TalErrorSuccess);
    EXPECT_TRUE(rig.env.core.GetEnableTracing());
    EXPECT_EQ(rig.dir.Read("talconfig.xml"), "<missing>");  // nothing written before the file is loaded
    ASSERT_EQ(rig.Start(), TalErrorSuccess);
    // The starting value is the opposite of the first expected answer, and the true it then holds
    // is the opposite of the second, so both reads must really write their output.
    bool on = false;
    EXPECT_EQ(rig.engine.IsFeatureEnabled(TalFeatureAutoConnect, &on), TalErrorSuccess);
    EXPECT_TRUE(on);
    EXPECT_EQ(rig.engine.IsFeatureEnabled(TalFeatureFreeNetworks, &on), TalErrorSuccess);
    EXPECT_FALSE(on);
    // Starts as true so that a query which wrote false for the unknown feature would be noticed.
    bool untouched = true;
    EXPECT_EQ(rig.engine.IsFeatureEnabled(static_cast<TalFeature>(7), &untouched), TalErrorSuccess);
    EXPECT_TRUE(untouched);
    // The file holds them too: a fresh settings object reads them back.
    TamselAppLayer::TalConfiguration reread;
    // The engine is still running here, so the switches must have reached the file without waiting
    // for Uninitialize.
    ASSERT_EQ(reread.Initialize(rig.dir.File("talconfig.xml").c_str()), 0u);
    // The defaults passed are the reverse of the expected values, so a key absent from the file
    // fails the check instead of passing through its default.
    EXPECT_TRUE(reread.IsFeatureEnabled("AutoConnect", false));
    EXPECT_FALSE(reread.IsFeatureEnabled("FreeNetworksSupport", true));
}

TEST(TalEngineLifecycleTest, SupportInfoFillsWhatTheCoreAndSettingsGive) {
    EngineRig rig;
    ASSERT_EQ(rig.Start(), TalErrorSuccess);
    EXPECT_EQ(rig.engine.GetSupportInfo(nullptr), TalErrorBadArgument);
    TalSupportInfo info;
    // Filling the record with a non-zero byte first means that the zero lastLoginError and the
    // empty ssid below must have been written by the call, not left over.
    std::memset(&info, 'x', sizeof(info));
    ASSERT_EQ(rig.engine.GetSupportInfo(&info), TalErrorSuccess);
    EXPECT_STREQ(info.clientMacAddress, "02-00-00-00-00-00");
    EXPECT_STREQ(info.engineVersion, "5.6.409.0");
    EXPECT_STREQ(info.configVersion, "42");
    EXPECT_STREQ(info.sccCode, "SCC1");
    EXPECT_STREQ(info.registrationNumber, "REG-123");
    EXPECT_STREQ(info.brand, "Tamsel");
    EXPECT_STREQ(info.groupId, "group-7");
    EXPECT_EQ(info.lastLoginError, 0);
    EXPECT_STREQ(info.ssid, "");  // not associated in this world
}

TEST(TalEngineLifecycleTest, RadioPowerFollowsTheWorld) {
    EngineRig rig("radio on\n", true);
    ASSERT_EQ(rig.Start(), TalErrorSuccess);
    bool on = false;
    EXPECT_EQ(rig.engine.IsRadioPowerOn(nullptr), TalErrorBadArgument);
    ASSERT_EQ(rig.engine.IsRadioPowerOn(&on), TalErrorSuccess);
    EXPECT_TRUE(on);
    EXPECT_EQ(rig.engine.SetRadioPowerOn(false), TalErrorSuccess);
    // The variable still holds true from the read before, so a false here can only come from this
    // query.
    ASSERT_EQ(rig.engine.IsRadioPowerOn(&on), TalErrorSuccess);
    EXPECT_FALSE(on);
}

// The radio switch reports the card's answer: success 0, a refused radio state (0x80000004) 4,
// any other failure 1.
TEST(TalEngineLifecycleTest, RadioSwitchReportsTheCardsAnswer) {
    struct Card final : QVTest::FakeWifiAdapter {
        QVRESULT answer = 0;
        // Ignores the requested mode and gives back the scripted answer, so the test checks the
        // translation of results and not a change of radio state.
        QVRESULT SetWiFiMode(QV::WiFiMode&) override { return answer; }
    };
    // The simulated world's environment with this card in place of its adapter.
    struct CardEnvironment final : TamselAppLayer::TalEnvironment {
        TalTest::SimEnvironment sim{"radio on\n"};
        Card* card = nullptr;  // owned by the engine while it runs
        TamselAppLayer::QvCore& Core() override { return sim.Core(); }
        TamselAppLayer::TalConfiguration& Configuration() override { return sim.Configuration(); }
        std::unique_ptr<QV::WiFiCardAdapter> MakeWiFiCardAdapter() override {
            auto made = std::make_unique<Card>();
            // The raw pointer is taken before ownership passes to the caller. It stays valid only
            // as long as the adapter exists, so the test uses it while the engine is running.
            card = made.get();
            return made;
        }
        std::unique_ptr<QV::DefaultGatewayMonitor> MakeGatewayMonitor() override { return sim.MakeGatewayMonitor(); }
    };
    QVTest::ManualClock clock{0};
    QVTest::ScopedClock scoped{clock};
    QVTest::TempDir dir;
    std::string const dataPath = dir.Path() + "/";
    TalInit init{dataPath.c_str(), "1.0.0001", "linux", "Tamsel Skylet", "en", "en-US"};
    CardEnvironment env;
    // Declared last, so it is destroyed first: the environment, the data folder and the clock all
    // outlive the engine.
    TalTest::TestEngine engine{env};
    ASSERT_EQ(engine.Initialize(&init, nullptr, nullptr, nullptr, &Recorder::OnCredentials, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr),
              TalErrorSuccess);
    // Proves that the start asked this environment for its adapter; the loop below writes through
    // the pointer.
    ASSERT_NE(env.card, nullptr);
    // The value 1 counts as success although it is not zero, while the rows with the top bit set
    // are failures. The neighbours 0x80000000 and 0x80000005 show that the refused answer belongs
    // to 0x80000004 and not to failures in general.
    struct Case {
        QVRESULT card;
        TalErrors expected;
    } const cases[] = {{0, TalErrorSuccess}, {1, TalErrorSuccess}, {0x80000004u, TalErrorRadioStateRefused},
                       {0x80000000u, TalErrorGeneral}, {0x80000005u, TalErrorGeneral}};
    for (Case const& c : cases) {
        // The same card serves all rows, so its answer is changed under the running engine, and
        // both switch directions must then report it alike.
        env.card->answer = c.card;
        EXPECT_EQ(engine.SetRadioPowerOn(true), c.expected) << std::hex << c.card;
        EXPECT_EQ(engine.SetRadioPowerOn(false), c.expected) << std::hex << c.card;
    }
}

TEST(TalEngineLifecycleTest, CredentialsRegisterThePasswordAsTraceFilter) {
    EngineRig rig;
    ASSERT_EQ(rig.Start(), TalErrorSuccess);
    QV::QvString user, password;
    EXPECT_EQ(rig.engine.FetchCredentials(true, user, password), 0);
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(password, "s3cret");
    auto const filters = rig.env.core.TraceFilters();
    // Must stop the test when the list is empty, because back() on an empty container is
    // undefined.
    ASSERT_FALSE(filters.empty());
    // The entry joins the text to hide and its replacement with an arrow. Looking at the last one
    // leaves room for filters registered earlier.
    EXPECT_EQ(filters.back(), "s3cret->[PASSWORD]");
}

}  // namespace
