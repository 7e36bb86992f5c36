// test-label: threads
// The whole connect pipeline of the connection manager once on NetworkManager: the exported Tal
// functions, the engine core logging in through the fake captive portal with the fake operator
// services, and the Linux Wi-Fi card adapter over the NetworkManager backend talking to the
// python3-dbusmock NetworkManager and logind templates on a private bus.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "applayer/linux_tal_environment.h"
#include "applayer/tal_api.h"
#include "applayer/tal_engine.h"
#include "applayer/tal_engine_connect_host.h"
#include "applayer/tal_exports.h"
#include "engine/applayer/portal_world.h"
#include "engine/applayer/tal_test_rig.h"
#include "engine/platform/nm_mock_bus.h"
#include "platform/nm_wifi_backend.h"
#include "support/temp_dir.h"

namespace {

using QVTest::NmMockBus;
using TalTest::Recorder;
using TalTest::Tagged;

constexpr char kUser[] = "alice";  // what Recorder::OnCredentials answers
constexpr char kPassword[] = "s3cret";

// The connection manager's environment with the real engine core and the Linux adapter and
// gateway monitor over the NetworkManager backend.
class NmEnvironment final : public TalTest::LinuxWifiEnvironment<QV::NmWifiBackend> {
public:
    explicit NmEnvironment(std::unique_ptr<QV::NmWifiBackend> backend)
        : LinuxWifiEnvironment(std::move(backend), TalTest::AnsweredLiveness()) {}

    TamselAppLayer::QvCore& Core() override { return TamselAppLayer::QvExportsCore::Instance(); }
};

class NmConnectPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        bool missing = false;
        std::string const why = bus.Start(missing);
        if (missing) GTEST_SKIP() << why;
        ASSERT_EQ(why, "");
    }
    void TearDown() override {
        if (initialized) TalUninitialize();
        TamselAppLayer::GlobalTalEngine().SetEnvironment(TamselAppLayer::LinuxTalEnvironment::Instance());
        env.reset();
        operatorServer.Stop();
    }

    bool Has(std::string const& words) { return recorder.Has(words); }
    std::string Dump() { return recorder.Dump(); }

    NmMockBus bus;
    PortalWorld::SteppingClock clock;
    QVTest::ScopedClock scoped{clock};
    PortalWorld::NameAnswers names;
    QVTest::TempDir dir;
    QVTest::FakeOperator operatorServer;
    std::unique_ptr<NmEnvironment> env;
    std::string path;
    TalInit init{};
    bool initialized = false;
    Recorder recorder;
};

// The manager sees the operator network's two access points, the free network and a home network;
// a connect asks NetworkManager to join the operator network, logs in through the portal and
// reports online.
TEST_F(NmConnectPipelineTest, ConnectJoinsThroughNetworkManagerAndLogsIn) {
    std::string const device = bus.AddWifiDevice();
    std::string const portal1 = bus.AddAp(device, {"portal1", "PortalNet", "02:54:4d:00:00:01", 90});
    std::string const portal2 = bus.AddAp(device, {"portal2", "PortalNet", "02:54:4d:00:00:02", 40});
    bus.AddAp(device, {"cafe", "Cafe Free", "02:54:4d:00:00:03", 95});
    bus.AddAp(device, {"home", "Home", "02:54:4d:00:00:04", 99, 0x1, 0x100, 0x100});

    QVTest::FakePortal* portal = nullptr;
    ASSERT_NO_FATAL_FAILURE(PortalWorld::StartServers(operatorServer, kUser, kPassword, portal));
    std::string const base = operatorServer.BaseUrl();
    path = dir.Path() + "/";
    PortalWorld::WriteDataFolder(path, PortalWorld::Seed(portal->BaseUrl(), base), PortalWorld::TalSettings(base));

    auto backend = QV::NmWifiBackend::Connect();
    ASSERT_TRUE(backend);
    env = std::make_unique<NmEnvironment>(std::move(backend));
    ASSERT_TRUE(TamselAppLayer::GlobalTalEngine().SetEnvironment(*env));
    init = TalInit{path.c_str(), "1.0.0001", "linux", "Tamsel Skylet", "en", "en-US"};
    ASSERT_EQ(TalErrorSuccess, TalInitialize(&init, &Recorder::OnNetworkChange, nullptr, nullptr,
                                             &Recorder::OnCredentials, nullptr, nullptr, nullptr,
                                             &Recorder::OnCompleted, nullptr, nullptr, &recorder));
    initialized = true;

    // The machine wakes (logind): the first platform event reports the radio on, and its scan
    // reaches the engine seven seconds later.
    bus.PrepareForSleep(false);
    std::string const offer = "net " + std::to_string(TalOffline) + " " + std::to_string(TalNetworkTamsel);
    ASSERT_TRUE(PortalWorld::AdvanceUntil(clock, [&] { return Has(offer); })) << Dump();

    bus.ClearCalls(NmMockBus::kNmPath);
    Tagged connect{&recorder, "connect"};
    ASSERT_EQ(TalErrorSuccess, TalConnect(static_cast<TalNetworkType>(TalNetworkTamsel | TalNetworkTamselProbe),
                                          &Tagged::OnCompleted, &connect));
    ASSERT_TRUE(TalTest::WaitUntil([&] { return Has("connect"); }, 60000)) << Dump();
    EXPECT_TRUE(Has("connect 0")) << Dump();
    EXPECT_TRUE(portal->LoggedIn());
    EXPECT_EQ(1, portal->SuccessfulLogins());
    EXPECT_TRUE(Has("net " + std::to_string(TalTamselOnline) + " " + std::to_string(TalNetworkTamsel))) << Dump();

    auto calls = bus.Calls(NmMockBus::kNmPath, "AddAndActivateConnection");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][1].get<sdbus::ObjectPath>(), device);
    // The adapter asks for the network by its name (the list's last access point of that name).
    std::string const asked = calls[0][2].get<sdbus::ObjectPath>();
    ASSERT_TRUE(asked == portal1 || asked == portal2) << asked;
    auto settings = calls[0][0].get<std::map<std::string, std::map<std::string, sdbus::Variant>>>();
    auto ssid = settings["802-11-wireless"]["ssid"].get<std::vector<uint8_t>>();
    EXPECT_EQ(std::string(ssid.begin(), ssid.end()), "PortalNet");
    EXPECT_EQ(settings.count("802-11-wireless-security"), 0u);

    TalSupportInfo info{};
    ASSERT_EQ(TalErrorSuccess, TalGetSupportInfo(&info));
    EXPECT_STREQ("PortalNet", info.ssid);
    EXPECT_STREQ(asked == portal1 ? "02:54:4D:00:00:01" : "02:54:4D:00:00:02", info.apMacAddress);
}

}  // namespace
