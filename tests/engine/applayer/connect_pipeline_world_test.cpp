// test-label: threads
// The connect pipeline over the Linux Wi-Fi card adapter playing a simulated Wi-Fi world: real
// scans, associations that link, fail or are refused, the radio going off, and the time budget
// on virtual time. Logins and messages come from the fake host (tal_portal_world_test.cpp runs
// them through the engine core and the fake portal).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "applayer/connect_pipeline.h"
#include "engine/applayer/fake_connect_host.h"
#include "engine/applayer/fake_directory_core.h"
#include "engine/applayer/linux_wifi_environment.h"
#include "foundation/ip_config.h"
#include "platform/linux_wifi_card_adapter.h"
#include "platform/linux_wifi_listener.h"
#include "platform/simulated_wifi_backend.h"
#include "platform/wifi_utils.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"

using TamselAppLayer::ConnectPipeline;
using TamselAppLayer::NetworkSelection;

namespace {

using QVTest::SteppingClock;

// The constructor installs this object as the process-wide provider and the destructor puts back
// nullptr, so one instance should exist at a time and it must outlive whatever resolves names
// through it. DnsResolve gives every host the same address, so a lookup succeeds without a
// network, while GetConfigParameters reports failure to any caller.
class AnswerAll final : public QV::IPConfig::Provider {
public:
    AnswerAll() { QV::IPConfig::SetProvider(this); }
    ~AnswerAll() override { QV::IPConfig::SetProvider(nullptr); }
    QVRESULT GetConfigParameters(QV::IPConfig::IPConfigParams&) override { return QV::QV_E_FAIL; }
    QVRESULT SetIP(QV::IPConfig::IPConfigParams&, int) override { return 0; }
    QVRESULT DnsResolve(QV::QvString const&, int, QV::QvString& out) override {
        out = "192.0.2.1";
        return 0;
    }
};

// Each test calls Start with its world text before touching any other member, because the pointers
// below stay null until then. Start builds from the radio upwards: backend, card adapter,
// configuration and caches, then selection, host and pipeline, each taking references to the ones
// before it.
class WorldTest : public ::testing::Test {
protected:
    void Start(std::string const& world) {
        std::string error;
        auto b = QV::SimulatedWifiBackend::FromText(world, error);
        ASSERT_TRUE(b) << error;
        // The raw pointer has to be taken before the move on the next line empties b. WifiUtils
        // then owns the backend, so this pointer is good only as long as wifi is.
        backend = b.get();
        wifi = std::make_unique<QV::WifiUtils>(std::move(b));
        listener = std::make_unique<QV::LinuxWifiListener>(*wifi);
        adapter = std::make_unique<QV::LinuxWiFiCardAdapter>(*wifi, *listener, TalTest::AnsweredLiveness());

        // The configuration is read from disk, so the file has to exist before Initialize runs.
        ASSERT_TRUE(dir.Write("talconfig.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n"
                                               "<FreeNetworksSupport>true</FreeNetworksSupport>\n</root>"));
        ASSERT_FALSE(QV::Failed(configuration.Initialize(dir.File("talconfig.xml").c_str())));
        // The trailing slash makes this a directory prefix; the caches and the exclusion list both
        // keep their data under the temporary directory, so no state carries over between tests.
        QV::QvString const data((dir.Path() + "/").c_str());
        ASSERT_TRUE(caches.Open(data));
        ASSERT_FALSE(QV::Failed(exclusions.Initialize(data, "nwkexclusion.dat")));
        selection = std::make_unique<NetworkSelection>(core, configuration, caches, exclusions);
        host = std::make_unique<Host>(*selection, *adapter);
        pipeline = std::make_unique<ConnectPipeline>(*host, core, configuration, caches, exclusions, *selection);
        pipeline->SetAdapter(adapter.get());
    }
    void TearDown() override {
        // Users go before what they use: the pipeline holds the adapter, and the adapter refers to
        // the listener. The host still refers to the adapter afterwards, so nothing may enumerate
        // once this has run.
        pipeline.reset();
        adapter.reset();
        listener.reset();
        configuration.Uninitialize();
    }

    // The fake host enumerates the adapter's real scan list.
    struct Host : QVTest::FakeConnectHost {
        // dummy_ is not constructed yet when the base receives it, which works because the base
        // constructor only stores the reference. The override below replaces the one base method
        // that reads that adapter.
        Host(NetworkSelection& s, QV::WiFiCardAdapter& a) : FakeConnectHost(s, dummy_), selection_(s), adapter_(a) {}
        // The scan has to come first, since the list read afterwards is what the selection ranks.
        // The selection keeps the candidates, and only the best type goes back to the caller.
        TalNetworkType Enumerate(bool connectedOnly) override {
            adapter_.Scan();
            QV::QvArray<QV::WiFiNetwork> list;
            adapter_.GetAvailableNetworks(list);
            return selection_.EnumerateNetworks(&adapter_, list, false, connectedOnly).bestType;
        }
        QVTest::FakeWifiAdapter dummy_;
        NetworkSelection& selection_;
        QV::WiFiCardAdapter& adapter_;
    };

    // Gives an empty string when nothing is connected. The SSID is a byte array with its own
    // length, so the string is built from ssidLength and does not count on a terminator.
    std::string ConnectedSsid() {
        QV::WiFiNetwork n;
        if (!adapter->GetConnectedNetwork(n)) return "";
        return std::string(reinterpret_cast<char const*>(n.ssid), n.ssidLength);
    }

    // The association's polling and the DNS wait pass at once; the budget sees every second of them.
    SteppingClock clock;
    // Declared after clock so that it is destroyed first and the installed clock never dangles.
    QVTest::ScopedClock scoped{clock};
    AnswerAll dns;
    QVTest::TempDir dir;
    QVTest::FakeDirectoryCore core;
    // Not owned; wifi holds the backend.
    QV::SimulatedWifiBackend* backend = nullptr;
    std::unique_ptr<QV::WifiUtils> wifi;
    std::unique_ptr<QV::LinuxWifiListener> listener;
    std::unique_ptr<QV::LinuxWiFiCardAdapter> adapter;
    TamselAppLayer::TalConfiguration configuration;
    TamselAppLayer::NetworkCaches caches;
    TamselAppLayer::FreeNetworksExclusionList exclusions;
    std::unique_ptr<NetworkSelection> selection;
    std::unique_ptr<Host> host;
    std::unique_ptr<ConnectPipeline> pipeline;
};

// The stronger access point, at -40, fails to associate, so the pipeline has to move on to the one
// at -70, which links after two virtual seconds. Only the second may reach a login.
TEST_F(WorldTest, OperatorConnectWalksPastAnAccessPointThatNeverLinks) {
    Start(R"(
ap ssid=OpNet bssid=02:00:00:00:00:01 rssi=-40 security=open assoc=fail
ap ssid=OpNet2 bssid=02:00:00:00:00:02 rssi=-70 security=open assoc=ok delay=2s
)");
    core.AddNetwork("OpNet");
    core.AddNetwork("OpNet2");
    EXPECT_EQ(TalErrorSuccess, pipeline->ConnectNetwork(TalNetworkTamsel, nullptr, nullptr, true));
    EXPECT_EQ(std::vector<std::string>{"OpNet2"}, host->logins);
    EXPECT_EQ("OpNet2", ConnectedSsid());
    EXPECT_EQ(2, backend->AssociateCount());
    // These bytes are the two BSSIDs from the world text. One failure leaves a rating of -1 and
    // one success a rating of 1.
    unsigned char const failed[6] = {2, 0, 0, 0, 0, 1}, good[6] = {2, 0, 0, 0, 0, 2};
    EXPECT_EQ(-1, caches.bssidRatings.GetCurrentBssidRating(failed));
    EXPECT_EQ(1, caches.bssidRatings.GetCurrentBssidRating(good));
    // An ASSERT, because the next lines index both entries. Element 3 of each is the success flag,
    // after the three times.
    ASSERT_EQ(2u, host->associationTimes.size());
    EXPECT_EQ(0, host->associationTimes[0][3]);
    EXPECT_EQ(1, host->associationTimes[1][3]);
}

TEST_F(WorldTest, FreeConnectThroughTheWorld) {
    // The one-second link delay passes on the virtual clock, so it costs no real time.
    Start("ap ssid=Cafe bssid=02:00:00:00:00:03 rssi=-50 security=open delay=1s\n");
    core.AddNetwork("Cafe", "free");
    EXPECT_EQ(TalErrorSuccess, pipeline->ConnectNetwork(TalNetworkFree | TalNetworkUnknown, nullptr, nullptr, true));
    EXPECT_EQ("Cafe", ConnectedSsid());
    EXPECT_TRUE(host->Logged("post-auth url"));
}

TEST_F(WorldTest, RadioTurnedOffEndsTheConnect) {
    Start(R"(
ap ssid=OpNet bssid=02:00:00:00:00:01 rssi=-40 security=open
ap ssid=OpNet2 bssid=02:00:00:00:00:02 rssi=-70 security=open
)");
    core.AddNetwork("OpNet");
    core.AddNetwork("OpNet2");
    // The candidates are listed while the radio is still on, so the walk below starts from
    // networks that were really found and meets the dead radio only when it tries to use them.
    host->Enumerate(false);
    ASSERT_EQ(2, selection->Candidates().Size());
    QV::WifiWorldEvent off;
    off.kind = QV::WifiWorldEvent::Kind::RadioOff;
    backend->Apply(off);
    QV::QvString report;
    bool loginFailed = false;
    TalNetworkType type = TalNetworkNone;
    EXPECT_EQ(TalErrorRadioOff, pipeline->ConnectNetworkMain(selection->Candidates(), true, TalNetworkTamsel, report,
                                                             loginFailed, type));
    // One attempt is tolerated, since the radio's state may come to light only through an
    // association; a second would mean the walk went on regardless.
    EXPECT_LE(backend->AssociateCount(), 1);
    EXPECT_TRUE(host->logins.empty());
}

TEST_F(WorldTest, BudgetOfSixtySecondsEndsAWalkOfSlowFailures) {
    std::string world;
    // The six access points share one SSID and differ in BSSID and signal: i = 1 gives ...:01 at
    // -41 and i = 6 gives ...:06 at -46. The BSSID is built with a single digit, so the loop must
    // stay below 10.
    for (int i = 1; i <= 6; ++i) {
        world += "ap ssid=OpNet bssid=02:00:00:00:00:0" + std::to_string(i) + " rssi=-" + std::to_string(40 + i) +
                 " security=open assoc=fail\n";
    }
    Start(world);
    core.AddNetwork("OpNet");
    EXPECT_EQ(TalErrorTimedOut, pipeline->ConnectNetwork(TalNetworkTamsel, nullptr, nullptr, true));
    // Each failed association waits out the card's link limit (15 s and a little): the walk ends
    // after four or five of the six, with more than 60 s of virtual time gone.
    EXPECT_GE(backend->AssociateCount(), 4);
    // At a little over 15 s each, four failures already pass 60 s and a fifth passes 75 s, so the
    // sixth access point must stay untried.
    EXPECT_LE(backend->AssociateCount(), 5);
    EXPECT_GT(clock.NowSteadyMs(), 60000);
    EXPECT_TRUE(host->logins.empty());
}

}  // namespace
