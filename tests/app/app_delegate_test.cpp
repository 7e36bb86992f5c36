// The application delegate between the state machine and a recording bridge: start-up order, the
// engine status as events, the user's events as exactly one engine request each, cancelled
// connects that refresh instead of failing, and outside addresses opened only when http(s).

#include "app_delegate.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include "controller/app_events.h"
#include "controller/settings.h"
#include "controller/state_machine.h"
#include "fakes/memory_credential_store.h"
#include "fakes/recording_bridge.h"
#include "support/temp_dir.h"

namespace {

using namespace SkyletApp;

// Writes every hook call into one list, so a test can compare the order across different hooks as
// well as their arguments.
class RecordingHooks : public AppUiHooks {
public:
    void install() override { calls << "install"; }
    void initViews() override { calls << "initViews"; }
    void showMainWindowAtLaunch() override { calls << "showMainWindow"; }
    void openUrl(QString const& url) override { calls << "openUrl " + url; }
    void alertUpdate(bool success) override { calls << QStringLiteral("alertUpdate %1").arg(success); }
    // Public so that a test can add its own marks between the hooks' entries, as the start-up test
    // does with "startEngine".
    QStringList calls;
};

// Wires a real state machine, notification center and settings to the recording bridge and hooks.
// The order of the members matters: each is built from those declared above it, with the delegate
// taking the machine, bridge, settings and hooks.
class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Subscribes to every event name before the test body runs, so `seen` also holds events a
        // test did not expect.
        for (char const* name : Events::AllEventNames()) {
            center.addObserver(name, [this](Notification const& n) { seen << n.name; });
        }
    }
    // Filters by substring, so an event whose name contains `name` is counted as well.
    QStringList Seen(char const* name) const { return seen.filter(QString::fromLatin1(name)); }

    QVTest::TempDir dir;
    SkyletAppTest::MemoryCredentialStore store;
    Settings settings{QString::fromStdString(dir.File("settings.conf")), store};
    NotificationCenter center;
    StateMachine machine{center, [] { return false; }};
    SkyletAppTest::RecordingBridge bridge;
    RecordingHooks hooks;
    AppDelegate delegate{machine, bridge, settings, &hooks};
    QStringList seen;
};

// Statuses 3 and 4 are the ones whose event depends on the types. Types 5 combines 4, which alone
// gives the free event, with 1, which gives the Tamsel event, and the Tamsel event wins. An
// unlisted status such as 9 stays unknown even with types 1.
TEST(AppDelegateStatus, EngineStatusAndTypesGiveTheNetworkEvent) {
    struct Case {
        int status, types;
        char const* event;
    } const cases[] = {
        {1, 0, Events::kNsOnline},          {2, 1, Events::kNsOnline},
        {3, 16, Events::kNsNoWifiAvailable}, {4, 8, Events::kNsFreeAvailable},
        {3, 1, Events::kNsTamselAvailable}, {4, 2, Events::kNsTamselAvailable},
        {3, 5, Events::kNsTamselAvailable}, {3, 4, Events::kNsFreeAvailable},
        {5, 0, Events::kNsWifiOff},         {0, 0, Events::kNsUnknown},
        {9, 1, Events::kNsUnknown},
    };
    for (Case const& c : cases) {
        // Compares the text of the names, not their addresses; the streamed numbers tell which row
        // failed.
        EXPECT_STREQ(c.event, NetworkStatusEvent(c.status, c.types)) << c.status << " " << c.types;
    }
}

TEST_F(AppDelegateTest, StartUpRunsInOrderAndEndsInTheNetworksState) {
    bridge.Set([](auto& b) { b.status = NetworkStatus::TamselAvailable; });
    // Set to true beforehand so that the later check proves the launch clears it.
    settings.setCaptchaAnswered(true);
    // The callback takes the place of the engine start and reports success before it returns, so
    // the state is already settled when the main window is shown. The "-install" argument is what
    // brings in the install hook; the failure test below leaves it out and expects no such call.
    delegate.applicationDidFinishLaunching({"tamsel-skylet", "-install"}, [&] {
        hooks.calls << "startEngine";
        delegate.tamselApplicationLayerInitSuccess(bridge);
    });
    EXPECT_EQ("install,initViews,startEngine,showMainWindow", hooks.calls.join(',').toStdString());
    EXPECT_FALSE(settings.isCaptchaAnswered());
    EXPECT_EQ(AppState::TamselWifiAvailable, machine.state());
}

TEST_F(AppDelegateTest, EngineStartFailureEndsInStartupFailed) {
    delegate.applicationDidFinishLaunching({"tamsel-skylet"}, [&] { delegate.tamselApplicationLayerInitFailure(bridge); });
    EXPECT_EQ(AppState::StartupFailed, machine.state());
    EXPECT_FALSE(hooks.calls.contains("install"));
}

// The operator-available state re-posts the connect event and the connecting state posts it
// again on entry: the engine still gets one connect.
TEST_F(AppDelegateTest, EachUserEventIsOneEngineRequest) {
    // These steps bypass the launch, so the event handlers are registered by hand.
    delegate.initEventHandlers();
    machine.setState(AppState::TamselWifiAvailable);
    machine.postEvent(Events::kTamselConnectNow);
    EXPECT_EQ(AppState::Connecting, machine.state());
    // Comparing the whole joined list makes a second connect request fail the test, not just a
    // missing one.
    EXPECT_EQ("startConnectTamsel", bridge.Calls().join(',').toStdString());
    // Cleared after each stage so that the next comparison holds that stage's requests alone.
    bridge.ClearCalls();

    machine.setState(AppState::Connected);
    machine.postEvent(Events::kLogOut);
    EXPECT_EQ(1, Seen(Events::kNsLoggingOff).size());
    EXPECT_EQ("startDisconnect", bridge.Calls().join(',').toStdString());
    bridge.ClearCalls();

    // The machine is put straight into each screen's state. The list is not cleared between the
    // four events, so the comparison also fixes their order, and the different cookies, 5 and 6,
    // show that each request carries its own event's value.
    machine.setState(AppState::Captcha);
    machine.postEvent(Events::kCaptchaResponse, {{"response", "7G4K"}, {"type", 3}});
    machine.setState(AppState::BMS);  // the operator-message screen's answers
    machine.postEvent(Events::kBmsContinue, {{"bmsCookie", 5}, {"url", "http://x/buy"}, {"postData", "a=1"}});
    machine.postEvent(Events::kBmsActionLogin, {{"bmsCookie", 6}});
    machine.postEvent(Events::kNsCancelConnect);
    EXPECT_EQ("captchaResponse 7G4K 3,bmsContinueWithCookie 5 http://x/buy a=1,startLoginTamselWithBmsCookie 6,"
              "cancelConnect",
              bridge.Calls().join(',').toStdString());
}

// A cancelled connect is no failure: the screen for the current network comes back.
TEST_F(AppDelegateTest, CancelledConnectRefreshesInsteadOfFailing) {
    delegate.initEventHandlers();
    bridge.Set([](auto& b) { b.status = NetworkStatus::TamselAvailable; });
    machine.setState(AppState::Connecting);
    // The code decides the outcome: 6 counts as a cancel and leads to the state for the bridge's
    // current network, while 9 leads to the failure state.
    delegate.tamselApplicationLayerConnectTamselFailure(bridge, 6);
    EXPECT_EQ(AppState::TamselWifiAvailable, machine.state());
    EXPECT_TRUE(Seen(Events::kLoginTamselFailure).isEmpty());
    // The refresh has left the connecting state, so it is set again to give the second code the
    // same starting point.
    machine.setState(AppState::Connecting);
    delegate.tamselApplicationLayerConnectTamselFailure(bridge, 9);
    EXPECT_EQ(AppState::ConnectFailure, machine.state());
}

TEST_F(AppDelegateTest, ConnectingProgressCarriesIndexTotalAndSsid) {
    bridge.Set([](auto& b) { b.support.ssid = "Tamsel"; });
    QVariantMap info;
    // Each connecting event overwrites `info`, so the checks below see the last one posted, and
    // one without user info leaves the map empty.
    center.addObserver(Events::kNsConnecting, [&](Notification const& n) { info = n.userInfo.value_or(QVariantMap()); });
    machine.setState(AppState::Connecting);
    // Index and total come from the callback's arguments, but the network name has to be fetched
    // from the bridge.
    delegate.tamselApplicationLayerConnectingNetwork(bridge, 2, 3);
    EXPECT_EQ(2, info.value("index").toInt());
    EXPECT_EQ(3, info.value("total").toInt());
    EXPECT_EQ("Tamsel", info.value("ssid").toString().toStdString());
}

TEST_F(AppDelegateTest, OnlyHttpAddressesFromOutsideAreOpened) {
    machine.setState(AppState::Connected);
    delegate.tamselApplicationLayerPostBmsUrl(bridge, QUrl("file:///etc/passwd"));
    delegate.tamselApplicationLayerPostBmsUrl(bridge, QUrl("javascript:alert(1)"));
    delegate.tamselApplicationLayerPostBmsUrl(bridge, QUrl("https://portal.example/welcome"));
    EXPECT_EQ("openUrl https://portal.example/welcome", hooks.calls.join(',').toStdString());
    // The scheme limits what is opened, not what is announced: all three addresses post the event,
    // including the two that were not opened.
    EXPECT_EQ(3, Seen(Events::kPostBmsUrl).size());
}

TEST_F(AppDelegateTest, DirectoryUpdateRegistersTheNetworksAndAlerts) {
    // Success both registers the networks and alerts; failure only alerts. The single bridge call
    // expected below shows that the failure did not register them a second time.
    delegate.tamselApplicationLayerUpdateSuccess(bridge);
    delegate.tamselApplicationLayerUpdateFailure(bridge);
    EXPECT_EQ("registerCaptiveNetworks", bridge.Calls().join(',').toStdString());
    EXPECT_EQ("alertUpdate 1,alertUpdate 0", hooks.calls.join(',').toStdString());
}

}  // namespace
