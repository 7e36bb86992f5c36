// test-label: threads
// The NetworkManager backend against python3-dbusmock's NetworkManager and logind templates on a
// private bus the test starts: device discovery, scan results of every security kind, power, the
// bounded scan wait, association settings, the current link, DHCP options, change signals (strength
// updates filtered), sleep and wake, the service killed and restarted, the listener and adapter
// fed by its signals, and the choice of backend.

#include "platform/nm_wifi_backend.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/platform/nm_mock_bus.h"
#include "platform/nm_access_point.h"
#include "platform/linux_gateway_monitor.h"
#include "platform/linux_ip_config.h"
#include "platform/linux_wifi_card_adapter.h"
#include "platform/linux_wifi_listener.h"
#include "platform/simulated_wifi_backend.h"
#include "platform/wifi_backend_factory.h"
#include "platform/wifi_utils.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"

namespace {

using QV::NmWifiBackend;
using QV::SecurityBit;
using QV::WifiBackendChange;
using QV::WifiScanEntry;
using QV::WifiSecurity;
using QV::WifiUtils;
using QVTest::NmMockBus;
using Settings = std::map<std::string, std::map<std::string, sdbus::Variant>>;

constexpr uint32_t kPrivacy = 0x1;
constexpr uint32_t kPsk = 0x100;
constexpr uint32_t kEap = 0x200;
constexpr uint32_t kSae = 0x400;
constexpr uint32_t kOwe = 0x800;
constexpr uint32_t kSuiteB = 0x2000;

using QVTest::SteppingClock;

// Records the backend's changes; Pump reads its signal connection the way the listener's loop
// does.
class ChangeLog {
public:
    explicit ChangeLog(QV::WifiBackend& backend) : backend_(backend) {
        backend_.SetChangeHandler([this](WifiBackendChange c) {
            std::lock_guard<std::mutex> lock(mu_);
            changes_.push_back(c);
        });
    }
    ~ChangeLog() { backend_.SetChangeHandler({}); }

    // Reads signals until `change` has been seen (true) or five seconds passed (false).
    bool PumpUntil(WifiBackendChange change) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Has(change)) return true;
            int const fd = backend_.PollFd();
            if (fd >= 0) {
                pollfd p{fd, POLLIN, 0};
                poll(&p, 1, 50);
            }
            backend_.ProcessPollFd();
        }
        return Has(change);
    }
    bool Has(WifiBackendChange change) {
        std::lock_guard<std::mutex> lock(mu_);
        return std::find(changes_.begin(), changes_.end(), change) != changes_.end();
    }
    std::vector<WifiBackendChange> Take() {
        std::lock_guard<std::mutex> lock(mu_);
        return std::exchange(changes_, {});
    }

private:
    QV::WifiBackend& backend_;
    std::mutex mu_;
    std::vector<WifiBackendChange> changes_;
};

class NmWifiBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        bool missing = false;
        std::string const why = bus_.Start(missing);
        if (missing) GTEST_SKIP() << why;
        ASSERT_EQ(why, "");
    }

    // A Wi-Fi device (after a wired one, which discovery must pass over) with one access point of
    // each kind.
    void AddNetworks() {
        bus_.AddEthernetDevice();
        device_ = bus_.AddWifiDevice();
        open_ = bus_.AddAp(device_, {"open", "Open Cafe", "02:54:4d:00:00:01", 100});
        wep_ = bus_.AddAp(device_, {"wep", "Old Router", "02:54:4d:00:00:02", 45, kPrivacy});
        wpa_ = bus_.AddAp(device_, {"wpa", "Home", "02:54:4d:00:00:03", 70, kPrivacy, kPsk, kPsk});
        sae_ = bus_.AddAp(device_, {"sae", "Modern", "02:54:4d:00:00:04", 1, kPrivacy, 0, kSae});
        eap_ = bus_.AddAp(device_, {"eap", "Campus", "2:54:4d:0:0:5", 0, kPrivacy, kEap, kEap});
    }

    NmMockBus bus_;
    std::string device_, open_, wep_, wpa_, sae_, eap_;
};

WifiScanEntry const* Find(std::vector<WifiScanEntry> const& list, std::string const& ssid) {
    for (auto const& e : list) {
        if (e.ssid == ssid) return &e;
    }
    return nullptr;
}

// Discovery passes over other devices; a scan gives every access point with its raw SSID bytes,
// BSSID, a dBm value the engine's conversion turns back into the manager's percentage, its security
// modes and its mode; WifiUtils then drops ad-hoc and nameless networks.
TEST_F(NmWifiBackendTest, ScanGivesEveryAccessPointAsTheEngineSeesIt) {
    AddNetworks();
    std::string const rawSsid("\xff\x00net\x80", 6);
    bus_.AddAp(device_, {"raw", rawSsid, "02:54:4d:00:00:06", 55});
    bus_.AddAp(device_, {"mixed", "Mixed", "02:54:4d:00:00:07", 60, kPrivacy, kPsk | kEap, kPsk | kEap});
    bus_.AddAp(device_, {"owe", "Enhanced Open", "02:54:4d:00:00:08", 60, 0, 0, kOwe});
    bus_.AddAp(device_, {"suiteb", "Secret Lab", "02:54:4d:00:00:09", 60, kPrivacy, 0, kSuiteB});
    bus_.AddAp(device_, {"adhoc", "Party", "02:54:4d:00:00:0a", 60, 0, 0, 0, NmMockBus::kModeAdhoc});
    bus_.AddAp(device_, {"hidden", "", "02:54:4d:00:00:0b", 60});

    auto backend = NmWifiBackend::Connect();
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->DevicePath(), device_);
    std::vector<WifiScanEntry> list;
    ASSERT_EQ(backend->Scan(list), 0);
    EXPECT_EQ(list.size(), 11u);

    struct Case {
        std::string ssid;
        char const* bssid;
        int percent;
        QV::WifiSecurityMask modes;
        bool adHoc;
    };
    auto bits = [](std::initializer_list<WifiSecurity> s) {
        QV::WifiSecurityMask m = 0;
        for (auto x : s) m |= SecurityBit(x);
        return m;
    };
    Case const cases[] = {
        {"Open Cafe", "02:54:4d:00:00:01", 100, bits({WifiSecurity::None}), false},
        {"Old Router", "02:54:4d:00:00:02", 45, bits({WifiSecurity::Wep}), false},
        {"Home", "02:54:4d:00:00:03", 70,
         bits({WifiSecurity::WpaPersonal, WifiSecurity::Wpa2Personal, WifiSecurity::WpaPersonalMixed}), false},
        {"Modern", "02:54:4d:00:00:04", 1, bits({WifiSecurity::Personal}), false},
        {"Campus", "2:54:4d:0:0:5", 0,
         bits({WifiSecurity::WpaEnterprise, WifiSecurity::Wpa2Enterprise, WifiSecurity::WpaEnterpriseMixed}), false},
        {rawSsid, "02:54:4d:00:00:06", 55, bits({WifiSecurity::None}), false},
        {"Mixed", "02:54:4d:00:00:07", 60,
         bits({WifiSecurity::WpaPersonal, WifiSecurity::Wpa2Personal, WifiSecurity::WpaPersonalMixed,
               WifiSecurity::WpaEnterprise, WifiSecurity::Wpa2Enterprise, WifiSecurity::WpaEnterpriseMixed}),
         false},
        {"Enhanced Open", "02:54:4d:00:00:08", 60, bits({WifiSecurity::None}), false},
        {"Secret Lab", "02:54:4d:00:00:09", 60, bits({WifiSecurity::Enterprise}), false},
        {"Party", "02:54:4d:00:00:0a", 60, bits({WifiSecurity::None}), true},
    };
    for (Case const& c : cases) {
        WifiScanEntry const* e = Find(list, c.ssid);
        ASSERT_NE(e, nullptr) << c.ssid;
        EXPECT_EQ(e->bssid, c.bssid) << c.ssid;
        EXPECT_NEAR(QV::ConvertRssiToSignalStrength(e->rssi), c.percent, 1) << c.ssid << " " << e->rssi;
        EXPECT_EQ(e->securityModes, c.modes) << c.ssid;
        EXPECT_EQ(e->adHoc, c.adHoc) << c.ssid;
    }

    WifiUtils wifi(std::move(backend));
    auto networks = wifi.CopyWifiNetworks();
    ASSERT_TRUE(networks);
    EXPECT_EQ(networks->size(), 9u);  // no ad-hoc network, no hidden name
    for (auto const& n : *networks) {
        EXPECT_NE(n.ssid(), "Party");
        if (n.ssid() == "Campus") {
            EXPECT_EQ(n.bssid(), "02:54:4D:00:00:05");
            EXPECT_FALSE(n.isOpen());
            EXPECT_EQ(n.securityMode(), static_cast<long>(WifiSecurity::WpaEnterprise));
        }
    }
}

// Every percentage comes back through the engine's conversion, exactly where a whole dBm value
// reaches it and otherwise within one.
TEST(NmStrengthTest, TheEnginesConversionGivesThePercentageBack) {
    int exact = 0;
    for (int percent = 0; percent <= 100; ++percent) {
        int const back = QV::ConvertRssiToSignalStrength(QV::NmStrengthToRssi(percent));
        EXPECT_LE(std::abs(back - percent), 1) << percent;
        exact += back == percent;
    }
    EXPECT_GE(exact, 45);
    EXPECT_EQ(QV::NmStrengthToRssi(255), QV::NmStrengthToRssi(100));
    EXPECT_EQ(QV::NmStrengthToRssi(0), -100);
}

// Power is the manager's WirelessEnabled, and off while the hardware switch is off.
TEST_F(NmWifiBackendTest, PowerFollowsWirelessEnabled) {
    AddNetworks();
    auto backend = NmWifiBackend::Connect();
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->IsPowerOn(), std::optional<bool>(true));
    EXPECT_EQ(backend->SetPower(false), 0);
    EXPECT_FALSE(bus_.Get<bool>(NmMockBus::kNmService, NmMockBus::kNmPath, NmMockBus::kNmService, "WirelessEnabled"));
    EXPECT_EQ(backend->IsPowerOn(), std::optional<bool>(false));
    EXPECT_EQ(backend->SetPower(true), 0);
    EXPECT_TRUE(bus_.Get<bool>(NmMockBus::kNmService, NmMockBus::kNmPath, NmMockBus::kNmService, "WirelessEnabled"));
    EXPECT_EQ(backend->IsPowerOn(), std::optional<bool>(true));
    bus_.SetProperty(NmMockBus::kNmPath, NmMockBus::kNmService, "WirelessHardwareEnabled", sdbus::Variant(false));
    EXPECT_EQ(backend->IsPowerOn(), std::optional<bool>(false));

    // Through WifiUtils: radio off gives an empty list.
    WifiUtils wifi(std::move(backend));
    auto list = wifi.CopyWifiNetworks();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
}

// The adapter reports what the switch did: the hardware switch holding the radio off is "cannot
// change now", a manager that refuses the setting is a failure (and nothing changed), and a power
// question the manager does not answer is no answer rather than "off".
TEST_F(NmWifiBackendTest, SwitchResultsAreTheManagersAnswer) {
    AddNetworks();
    auto backend = NmWifiBackend::Connect();
    ASSERT_TRUE(backend);
    WifiUtils wifi(std::move(backend));
    QV::LinuxWifiListener listener(wifi);
    QV::LinuxWiFiCardAdapter adapter(wifi, listener, QV::LinuxWiFiCardAdapter::Settings{});
    auto wirelessEnabled = [&] {
        return bus_.Get<bool>(NmMockBus::kNmService, NmMockBus::kNmPath, NmMockBus::kNmService, "WirelessEnabled");
    };
    QV::WiFiMode mode = QV::WiFiModeOff;
    EXPECT_EQ(adapter.SetWiFiMode(mode), QV::QV_OK);
    EXPECT_FALSE(wirelessEnabled());

    bus_.SetProperty(NmMockBus::kNmPath, NmMockBus::kNmService, "WirelessHardwareEnabled", sdbus::Variant(false));
    mode = QV::WiFiModeOn;
    EXPECT_EQ(adapter.SetWiFiMode(mode), QV::QV_E_RADIO_LOCKED);
    ASSERT_EQ(adapter.GetWiFiMode(mode), QV::QV_OK);
    EXPECT_EQ(mode, QV::WiFiModeOff);
    bus_.SetProperty(NmMockBus::kNmPath, NmMockBus::kNmService, "WirelessHardwareEnabled", sdbus::Variant(true));

    bus_.AddMethod(NmMockBus::kNmPath, "org.freedesktop.DBus.Properties", "Set", "ssv", "",
                   "raise dbus.exceptions.DBusException('not allowed', "
                   "name='org.freedesktop.NetworkManager.PermissionDenied')");
    for (QV::WiFiMode asked : {QV::WiFiModeOff, QV::WiFiModeOn}) {
        mode = asked;
        EXPECT_EQ(adapter.SetWiFiMode(mode), QV::QV_E_FAIL) << asked;
    }
    EXPECT_TRUE(wirelessEnabled());

    bus_.AddMethod(NmMockBus::kNmPath, "org.freedesktop.DBus.Properties", "GetAll", "s", "a{sv}",
                   "raise dbus.exceptions.DBusException('busy', name='org.freedesktop.DBus.Error.Failed')");
    EXPECT_EQ(wifi.WifiPower(), std::nullopt);
    mode = QV::WiFiModeOn;
    EXPECT_EQ(adapter.GetWiFiMode(mode), QV::QV_E_FAIL);
    EXPECT_EQ(mode, QV::WiFiModeOn);
}

// A scan waits, on the engine's clock and bounded, for the device's LastScan to move; a refused
// request does not wait; a manager without LastScan is not waited for.
TEST_F(NmWifiBackendTest, ScanWaitsBoundedForTheScanToFinish) {
    AddNetworks();
    SteppingClock clock{0};
    QVTest::ScopedClock scoped(clock);
    NmWifiBackend::Settings settings;
    settings.scanWaitMs = 10000;
    settings.scanPollMs = 250;
    auto backend = NmWifiBackend::Connect(settings);
    ASSERT_TRUE(backend);
    std::vector<WifiScanEntry> list;

    ASSERT_EQ(backend->Scan(list), 0);  // no LastScan published: no wait
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_EQ(bus_.Calls(device_, "RequestScan").size(), 1u);

    bus_.AddProperty(device_, NmMockBus::kWirelessIface, "LastScan", sdbus::Variant(int64_t{1000}));
    clock.sleeps = 0;
    list.clear();
    ASSERT_EQ(backend->Scan(list), 0);  // LastScan never moves: the whole wait, then the list
    EXPECT_EQ(clock.sleeps, 40);
    EXPECT_EQ(list.size(), 5u);

    bus_.AddMethod(device_, NmMockBus::kWirelessIface, "RequestScan", "a{sv}", "",
                   "self.Set('org.freedesktop.NetworkManager.Device.Wireless', 'LastScan', dbus.Int64(2000))");
    clock.sleeps = 0;
    ASSERT_EQ(backend->Scan(list), 0);  // the scan finishes at once
    EXPECT_EQ(clock.sleeps, 1);

    bus_.AddMethod(device_, NmMockBus::kWirelessIface, "RequestScan", "a{sv}", "",
                   "raise dbus.exceptions.DBusException('scanning', "
                   "name='org.freedesktop.NetworkManager.Device.NotAllowed')");
    clock.sleeps = 0;
    list.clear();
    ASSERT_EQ(backend->Scan(list), 0);  // refused: the manager's list as it stands
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_EQ(list.size(), 5u);
}

// AddAndActivateConnection (the template's manager has no AddAndActivateConnection2) carries the
// SSID bytes, the device, the access point and the security the access point asks for; an access
// point that only takes 802.1X gets no request.
TEST_F(NmWifiBackendTest, AssociationRequestsCarryTheRightSettings) {
    AddNetworks();
    auto backend = NmWifiBackend::Connect();
    ASSERT_TRUE(backend);
    std::vector<WifiScanEntry> list;
    ASSERT_EQ(backend->Scan(list), 0);

    struct Case {
        char const* ssid;
        char const* key;
        std::string ap;
        char const* keyMgmt;  // nullptr: no security section
        char const* secretName;
        uint32_t wepKeyType;  // 0: none
    };
    Case const cases[] = {
        {"Open Cafe", nullptr, open_, nullptr, nullptr, 0},
        {"Home", "correct horse", wpa_, "wpa-psk", "psk", 0},
        {"Modern", "battery staple", sae_, "sae", "psk", 0},
        {"Old Router", "abcde", wep_, "none", "wep-key0", 1},
        {"Old Router", "0123456789", wep_, "none", "wep-key0", 1},
        {"Old Router", "a longer pass phrase", wep_, "none", "wep-key0", 2},
    };
    for (Case const& c : cases) {
        bus_.ClearCalls(NmMockBus::kNmPath);
        WifiScanEntry const* target = Find(list, c.ssid);
        ASSERT_NE(target, nullptr);
        EXPECT_TRUE(backend->Associate(*target, c.key)) << c.ssid;
        auto calls = bus_.Calls(NmMockBus::kNmPath, "AddAndActivateConnection");
        ASSERT_EQ(calls.size(), 1u) << c.ssid;
        ASSERT_EQ(calls[0].size(), 3u);
        auto settings = calls[0][0].get<Settings>();
        EXPECT_EQ(calls[0][1].get<sdbus::ObjectPath>(), device_);
        EXPECT_EQ(calls[0][2].get<sdbus::ObjectPath>(), c.ap) << c.ssid;
        auto ssid = settings["802-11-wireless"]["ssid"].get<std::vector<uint8_t>>();
        EXPECT_EQ(std::string(ssid.begin(), ssid.end()), c.ssid);
        EXPECT_EQ(settings["802-11-wireless"]["mode"].get<std::string>(), "infrastructure");
        EXPECT_EQ(settings["connection"]["type"].get<std::string>(), "802-11-wireless");
        if (c.keyMgmt == nullptr) {
            EXPECT_EQ(settings.count("802-11-wireless-security"), 0u) << c.ssid;
            continue;
        }
        auto& security = settings["802-11-wireless-security"];
        EXPECT_EQ(security["key-mgmt"].get<std::string>(), c.keyMgmt) << c.ssid;
        EXPECT_EQ(security[c.secretName].get<std::string>(), c.key) << c.ssid;
        if (c.wepKeyType != 0) {
            EXPECT_EQ(security["wep-key-type"].get<uint32_t>(), c.wepKeyType) << c.key;
        }
        EXPECT_EQ(settings["802-11-wireless"]["security"].get<std::string>(), "802-11-wireless-security");
    }

    bus_.ClearCalls(NmMockBus::kNmPath);
    EXPECT_FALSE(backend->Associate(*Find(list, "Campus"), "secret"));
    EXPECT_TRUE(bus_.Calls(NmMockBus::kNmPath, "AddAndActivateConnection").empty());
}

// A Cancel during an association through NetworkManager withdraws it: the activation the
// association began is deactivated (the device then holds no connection), and the adapter's wait
// for the link ends within a second of the Cancel, not at its 15 s limit. The name lookup that
// confirms a link never succeeds here, so nothing but the Cancel can end the wait. While the
// Cancel holds, the next association fails before it asks the manager anything.
TEST_F(NmWifiBackendTest, ACancelledAssociationIsDeactivated) {
    AddNetworks();
    auto backend = NmWifiBackend::Connect();
    ASSERT_TRUE(backend);
    WifiUtils wifi(std::move(backend));
    QV::LinuxWifiListener listener(wifi);
    QV::LinuxWiFiCardAdapter::Settings settings;
    settings.livenessHost = "liveness.test";
    settings.lookup = [](std::string const&) { return false; };
    QV::LinuxWiFiCardAdapter adapter(wifi, listener, settings);
    QV::WiFiNetwork target;
    std::string const name = "Open Cafe";
    std::memcpy(target.ssid, name.data(), name.size());
    target.ssidLength = static_cast<uint32_t>(name.size());

    bus_.ClearCalls(NmMockBus::kNmPath);
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> done{false};
    QVRESULT result = QV::QV_OK;
    Clock::time_point ended;
    std::thread associating([&] {
        int associateMs = 0, ipMs = 0, linkMs = 0;
        result = adapter.Associate(target, associateMs, ipMs, linkMs);
        ended = Clock::now();
        done = true;
    });
    auto const asked = [&] { return !bus_.Calls(NmMockBus::kNmPath, "AddAndActivateConnection").empty(); };
    for (auto const until = Clock::now() + std::chrono::seconds(10); !asked() && Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool const wasAsked = asked();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    bool const endedEarly = done.load();
    Clock::time_point const cancelled = Clock::now();
    adapter.SetAssociationCancelled(true);
    associating.join();  // the association's own limit (15 s) bounds this
    ASSERT_TRUE(wasAsked) << "no activation was asked for";
    ASSERT_FALSE(endedEarly) << "the association ended before the Cancel";
    EXPECT_TRUE(QV::Failed(result));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - cancelled).count(), 1000);
    auto const deactivated = bus_.Calls(NmMockBus::kNmPath, "DeactivateConnection");
    ASSERT_EQ(deactivated.size(), 1u);
    std::string const activation = deactivated[0][0].get<sdbus::ObjectPath>();
    EXPECT_EQ(0u, activation.find("/org/freedesktop/NetworkManager/ActiveConnection/")) << activation;
    QV::WiFiNetwork connected;
    EXPECT_FALSE(adapter.GetConnectedNetwork(connected));

    bus_.ClearCalls(NmMockBus::kNmPath);
    int associateMs = 0, ipMs = 0, linkMs = 0;
    EXPECT_TRUE(QV::Failed(adapter.Associate(target, associateMs, ipMs, linkMs)));
    EXPECT_TRUE(bus_.Calls(NmMockBus::kNmPath, "AddAndActivateConnection").empty());
    adapter.SetAssociationCancelled(false);
    adapter.Shutdown();
}

// A Cancel deactivates the activation the association began; when the manager will not (it no
// longer knows the activation: it failed or ended by itself meanwhile), the device is told to
// Disconnect, so that it holds nothing the association joined. CancelAssociation answers whether
// one of the two went through; with no association asked for it asks the manager nothing.
TEST_F(NmWifiBackendTest, ACancelFallsBackToTheDevicesDisconnect) {
    AddNetworks();
    std::string const nmIface = NmMockBus::kNmService;
    std::string const refuse =
        "raise dbus.exceptions.DBusException('gone', name='org.freedesktop.NetworkManager.ConnectionNotActive')";
    struct Case {
        char const* what;
        bool associate;
        bool deactivateRefused, disconnectRefused;
        bool withdrawn;
        size_t deactivations, disconnects;
    } const cases[] = {
        {"the activation is deactivated", true, false, false, true, 1, 0},
        {"the manager no longer knows the activation", true, true, false, true, 1, 1},
        {"the device will not disconnect either", true, true, true, false, 1, 1},
        {"no association asked for", false, false, false, false, 0, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        bus_.AddMethod(NmMockBus::kNmPath, nmIface, "DeactivateConnection", "o", "",
                       c.deactivateRefused ? refuse : "self.deactivate_connection(self, args[0])");
        bus_.AddMethod(device_, NmMockBus::kDeviceIface, "Disconnect", "", "", c.disconnectRefused ? refuse : "");
        auto backend = NmWifiBackend::Connect();
        ASSERT_TRUE(backend);
        if (c.associate) {
            std::vector<WifiScanEntry> list;
            ASSERT_EQ(backend->Scan(list), 0);
            ASSERT_TRUE(backend->Associate(*Find(list, "Open Cafe"), nullptr));
        }
        bus_.ClearCalls(NmMockBus::kNmPath);
        bus_.ClearCalls(device_);
        EXPECT_EQ(c.withdrawn, backend->CancelAssociation());
        EXPECT_EQ(c.deactivations, bus_.Calls(NmMockBus::kNmPath, "DeactivateConnection").size());
        EXPECT_EQ(c.disconnects, bus_.Calls(device_, "Disconnect").size());
        // The activation is forgotten once withdrawn: a second Cancel asks nothing more.
        bus_.ClearCalls(NmMockBus::kNmPath);
        bus_.ClearCalls(device_);
        EXPECT_FALSE(backend->CancelAssociation());
        EXPECT_TRUE(bus_.Calls(NmMockBus::kNmPath, "DeactivateConnection").empty());
        EXPECT_TRUE(bus_.Calls(device_, "Disconnect").empty());
        EXPECT_TRUE(backend->HasInterface());  // a refusal is not a lost interface
    }
}

// A manager that has AddAndActivateConnection2 gets a volatile profile (nothing on its disk, gone
// with the link); its refusal is a failure, not a reason to save a profile instead.
TEST_F(NmWifiBackendTest, AssociationAsksForAVolatileProfileWhereTheManagerHasOne) {
    AddNetworks();
    std::string const iface = NmMockBus::kNmService;
    bus_.AddMethod(NmMockBus::kNmPath, iface, "AddAndActivateConnection2", "a{sa{sv}}ooa{sv}", "ooa{sv}",
                   "ret = (dbus.ObjectPath('/org/freedesktop/NetworkManager/Settings/v'), "
                   "dbus.ObjectPath('/org/freedesktop/NetworkManager/ActiveConnection/v'), "
                   "dbus.Dictionary({}, signature='sv'))");
    auto backend = NmWifiBackend::Connect();
    ASSERT_TRUE(backend);
    std::vector<WifiScanEntry> list;
    ASSERT_EQ(backend->Scan(list), 0);
    ASSERT_TRUE(backend->Associate(*Find(list, "Home"), "correct horse"));
    auto calls = bus_.Calls(NmMockBus::kNmPath, "AddAndActivateConnection2");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 4u);
    auto settings = calls[0][0].get<Settings>();
    EXPECT_EQ(settings["802-11-wireless-security"]["psk"].get<std::string>(), "correct horse");
    EXPECT_EQ(calls[0][2].get<sdbus::ObjectPath>(), wpa_);
    auto options = calls[0][3].get<std::map<std::string, sdbus::Variant>>();
    EXPECT_EQ(options["persist"].get<std::string>(), "volatile");
    EXPECT_TRUE(bus_.Calls(NmMockBus::kNmPath, "AddAndActivateConnection").empty());

    bus_.AddMethod(NmMockBus::kNmPath, iface, "AddAndActivateConnection2", "a{sa{sv}}ooa{sv}", "ooa{sv}",
                   "raise dbus.exceptions.DBusException('no', name='org.freedesktop.NetworkManager.PermissionDenied')");
    EXPECT_FALSE(backend->Associate(*Find(list, "Home"), "correct horse"));
    EXPECT_TRUE(bus_.Calls(NmMockBus::kNmPath, "AddAndActivateConnection").empty());
    EXPECT_TRUE(backend->HasInterface());  // a refusal is not a lost interface
}

// The security a link uses: the connection's key management where the access point offers it,
// WPA2 over WPA, dynamic WEP for 802.1X without WPA; the access point's strongest offer when the
// connection's is not known or does not fit.
TEST(NmLinkSecurityTest, WhatTheLinkUses) {
    struct Case {
        char const* what;
        QV::NmApFlags ap;
        char const* keyMgmt;
        WifiSecurity expected;
    } const cases[] = {
        {"WPA/WPA2 with a key", {kPrivacy, kPsk, kPsk}, "wpa-psk", WifiSecurity::Wpa2Personal},
        {"WPA only with a key", {kPrivacy, kPsk, 0}, "wpa-psk", WifiSecurity::WpaPersonal},
        {"WPA/WPA2 not known", {kPrivacy, kPsk, kPsk}, "", WifiSecurity::Wpa2Personal},
        {"SAE", {kPrivacy, 0, kSae}, "sae", WifiSecurity::Personal},
        {"WPA2 enterprise", {kPrivacy, kEap, kEap}, "wpa-eap", WifiSecurity::Wpa2Enterprise},
        {"WPA enterprise", {kPrivacy, kEap, 0}, "wpa-eap", WifiSecurity::WpaEnterprise},
        {"dynamic WEP", {kPrivacy, 0, 0}, "ieee8021x", WifiSecurity::DynamicWep},
        {"static WEP", {kPrivacy, 0, 0}, "none", WifiSecurity::Wep},
        {"WEP not known", {kPrivacy, 0, 0}, "", WifiSecurity::Wep},
        {"open", {0, 0, 0}, "", WifiSecurity::None},
        {"opportunistic encryption", {0, 0, kOwe}, "owe", WifiSecurity::None},
        {"settings of another network", {kPrivacy, 0, 0}, "wpa-psk", WifiSecurity::Wep},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(QV::NmLinkSecurity(c.ap, c.keyMgmt), static_cast<int>(c.expected)) << c.what;
    }
}

// The link is the device's active access point, or the specific object of its active connection;
// none while the device is disconnected.
TEST_F(NmWifiBackendTest, CurrentLinkFollowsTheActiveConnection) {
    AddNetworks();
    auto backend = NmWifiBackend::Connect();
    ASSERT_TRUE(backend);
    QV::WifiLinkInfo link;
    EXPECT_FALSE(backend->CurrentLink(link));

    std::vector<WifiScanEntry> list;
    ASSERT_EQ(backend->Scan(list), 0);
    ASSERT_TRUE(backend->Associate(*Find(list, "Home"), "correct horse"));
    ASSERT_TRUE(backend->CurrentLink(link));  // the template publishes no ActiveAccessPoint
    EXPECT_EQ(link.ssid, "Home");
    EXPECT_EQ(link.bssid, "02:54:4d:00:00:03");
    EXPECT_EQ(QV::ConvertRssiToSignalStrength(link.rssi), 70);
    // A WPA/WPA2 access point joined with a pre-shared key: the link uses WPA2.
    EXPECT_EQ(link.security, static_cast<int>(WifiSecurity::Wpa2Personal));

    bus_.AddProperty(device_, NmMockBus::kWirelessIface, "ActiveAccessPoint", sdbus::Variant(sdbus::ObjectPath(wep_)));
    ASSERT_TRUE(backend->CurrentLink(link));
    EXPECT_EQ(link.ssid, "Old Router");
    EXPECT_EQ(link.security, static_cast<int>(WifiSecurity::Wep));

    bus_.SetProperty(device_, NmMockBus::kDeviceIface, "State", sdbus::Variant(uint32_t{30}));
    EXPECT_FALSE(backend->CurrentLink(link));

    WifiUtils wifi(std::move(backend));
    std::string ssid = "unchanged";
    EXPECT_FALSE(wifi.CopySSID(ssid));
    EXPECT_EQ(ssid, "unchanged");
}

// The router, first DNS server and server identifier come from the device's DHCP4 options (words
// that are not IPv4 addresses are skipped), and the IP configuration uses them for the interface
// they belong to.
TEST_F(NmWifiBackendTest, DhcpOptionsReachTheIpConfiguration) {
    bus_.AddWifiDevice("lo");  // the lease's interface is the one the route probe below uses
    std::string const device = "/org/freedesktop/NetworkManager/Devices/lo";
    auto backend = NmWifiBackend::Connect();
    ASSERT_TRUE(backend);
    QV::WifiDhcpLease lease;
    EXPECT_FALSE(backend->DhcpLease(lease));  // no DHCP4Config published

    std::string const config = "/org/freedesktop/NetworkManager/DHCP4Config/1";
    bus_.AddObject(config, "org.freedesktop.NetworkManager.DHCP4Config",
                   {{"Options", sdbus::Variant(std::map<std::string, sdbus::Variant>{
                                    {"routers", sdbus::Variant(std::string("10.9.0.1 10.9.0.2"))},
                                    {"domain_name_servers", sdbus::Variant(std::string("fe80::1 10.9.0.53 10.9.0.54"))},
                                    {"dhcp_server_identifier", sdbus::Variant(std::string("10.9.0.254"))},
                                })}});
    bus_.AddProperty(device, NmMockBus::kDeviceIface, "Dhcp4Config", sdbus::Variant(sdbus::ObjectPath(config)));
    ASSERT_TRUE(backend->DhcpLease(lease));
    EXPECT_EQ(lease.interfaceName, "lo");
    EXPECT_EQ(lease.router, "10.9.0.1");
    EXPECT_EQ(lease.dns, "10.9.0.53");
    EXPECT_EQ(lease.server, "10.9.0.254");

    WifiUtils wifi(std::move(backend));
    QVTest::TempDir dir;
    ASSERT_TRUE(dir.Write("resolv.conf", "nameserver 127.0.0.53\n"));
    QV::LinuxIPConfig ip(wifi, QV::LinuxIPConfig::Settings{"127.0.0.1", dir.File("resolv.conf")});
    QV::IPConfig::IPConfigParams params;
    ASSERT_EQ(ip.GetConfigParameters(params), QV::QV_OK);
    EXPECT_STREQ(static_cast<char const*>(params.IPAddress), "127.0.0.1");
    EXPECT_STREQ(static_cast<char const*>(params.GatewayIPAddress), "10.9.0.1");
    EXPECT_STREQ(static_cast<char const*>(params.DNSIPAddress), "10.9.0.53");
    EXPECT_STREQ(static_cast<char const*>(params.DHCPIPAddress), "10.9.0.254");

    // A lease of another interface says nothing about the default route's.
    bus_.SetProperty(device, NmMockBus::kDeviceIface, "IpInterface", sdbus::Variant(std::string("wlan0")));
    QV::IPConfig::IPConfigParams other;
    ASSERT_EQ(ip.GetConfigParameters(other), QV::QV_OK);
    EXPECT_STREQ(static_cast<char const*>(other.DNSIPAddress), "127.0.0.53");
    EXPECT_STREQ(static_cast<char const*>(other.DHCPIPAddress), "");
    EXPECT_STRNE(static_cast<char const*>(other.GatewayIPAddress), "10.9.0.1");

    // Nothing usable in the options: no server.
    bus_.SetProperty(config, "org.freedesktop.NetworkManager.DHCP4Config", "Options",
                     sdbus::Variant(std::map<std::string, sdbus::Variant>{
                         {"dhcp_server_identifier", sdbus::Variant(std::string("; rm -rf /"))}}));
    lease.server = "kept";
    ASSERT_TRUE(wifi.CopyDhcpLease(lease));
    EXPECT_EQ(lease.server, "");
    EXPECT_EQ(lease.router, "");
}

// Signals become changes: power, access points, the link, sleep and wake; the per-access-point
// strength and last-seen updates do not.
TEST_F(NmWifiBackendTest, SignalsBecomeChangesWithoutStrengthUpdates) {
    AddNetworks();
    auto backend = NmWifiBackend::Connect();
    ASSERT_TRUE(backend);
    ChangeLog log(*backend);

    // Strength updates, in both signal styles, then a power change from the same sender: only the
    // power change is heard.
    bus_.SetProperty(wpa_, NmMockBus::kApIface, "Strength", sdbus::Variant(uint8_t{20}));
    bus_.SetStandard(wpa_, NmMockBus::kApIface, "Strength", sdbus::Variant(uint8_t{25}));
    bus_.SetStandard(wpa_, NmMockBus::kApIface, "LastSeen", sdbus::Variant(int32_t{99}));
    bus_.SetStandard(NmMockBus::kNmPath, NmMockBus::kNmService, "WirelessEnabled", sdbus::Variant(false));
    ASSERT_TRUE(log.PumpUntil(WifiBackendChange::Power));
    EXPECT_EQ(log.Take(), std::vector<WifiBackendChange>{WifiBackendChange::Power});

    bus_.AddAp(device_, {"new", "Newcomer", "02:54:4d:00:00:10", 50});
    EXPECT_TRUE(log.PumpUntil(WifiBackendChange::Scan));
    log.Take();
    bus_.RemoveAp(device_, open_);
    EXPECT_TRUE(log.PumpUntil(WifiBackendChange::Scan));
    log.Take();
    bus_.SetProperty(sae_, NmMockBus::kApIface, "RsnFlags", sdbus::Variant(kPsk));  // an access point changed
    EXPECT_TRUE(log.PumpUntil(WifiBackendChange::Scan));

    std::vector<WifiScanEntry> list;
    ASSERT_EQ(backend->Scan(list), 0);
    ASSERT_TRUE(backend->Associate(*Find(list, "Home"), "correct horse"));
    EXPECT_TRUE(log.PumpUntil(WifiBackendChange::Link));

    log.Take();
    bus_.PrepareForSleep(true);
    EXPECT_TRUE(log.PumpUntil(WifiBackendChange::Sleep));
    bus_.PrepareForSleep(false);
    EXPECT_TRUE(log.PumpUntil(WifiBackendChange::Wake));
    EXPECT_EQ(log.Take(), (std::vector<WifiBackendChange>{WifiBackendChange::Sleep, WifiBackendChange::Wake}));
}

// The manager killed: queries fail as a lost interface and WifiUtils re-acquires; once it is back
// with its device, scans, power, association and signals work again.
TEST_F(NmWifiBackendTest, ReacquiresWhenTheManagerComesBack) {
    AddNetworks();
    auto owned = NmWifiBackend::Connect();
    ASSERT_TRUE(owned);
    NmWifiBackend* backend = owned.get();
    WifiUtils wifi(std::move(owned));
    std::vector<WifiBackendChange> changes;
    std::mutex mu;
    wifi.StartNotifications([&](WifiBackendChange c) {
        std::lock_guard<std::mutex> lock(mu);
        changes.push_back(c);
    });
    auto pumpUntilLink = [&] {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(mu);
                if (std::find(changes.begin(), changes.end(), WifiBackendChange::Link) != changes.end()) {
                    changes.clear();
                    return true;
                }
            }
            pollfd p{backend->PollFd(), POLLIN, 0};
            if (p.fd >= 0) poll(&p, 1, 50);
            backend->ProcessPollFd();
        }
        return false;
    };
    auto first = wifi.CopyWifiNetworks();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 5u);

    ASSERT_TRUE(bus_.KillNetworkManager());
    EXPECT_TRUE(pumpUntilLink());  // the name left: every path held is stale
    std::vector<WifiScanEntry> entries;
    EXPECT_EQ(backend->Scan(entries), ENODEV);
    EXPECT_FALSE(wifi.IsWifiOn());

    // Back, but without its Wi-Fi device yet: the scan finds the interface gone and WifiUtils
    // drops it until the manager reports a change.
    ASSERT_TRUE(bus_.StartNetworkManager());
    EXPECT_TRUE(pumpUntilLink());
    auto none = wifi.CopyWifiNetworks();
    EXPECT_TRUE(!none || none->empty());
    EXPECT_FALSE(wifi.IsWifiOn());

    std::string const device = bus_.AddWifiDevice("wlan1");
    bus_.AddAp(device, {"back", "Back Again", "02:54:4d:00:01:01", 80});
    EXPECT_TRUE(pumpUntilLink());
    EXPECT_TRUE(wifi.IsWifiOn());
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::optional<std::vector<QV::WifiNetwork>> again;
    do {
        // The ten-second cache ends with a power change; the earlier list may still be served
        // until the restart has been heard.
        again = wifi.CopyWifiNetworks();
    } while ((!again || again->size() != 1u) && std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 1u);
    EXPECT_EQ((*again)[0].ssid(), "Back Again");
    EXPECT_EQ(backend->DevicePath(), device);
    EXPECT_TRUE(wifi.Associate((*again)[0], nullptr));
    std::string ssid;
    EXPECT_TRUE(wifi.CopySSID(ssid));
    EXPECT_EQ(ssid, "Back Again");
    EXPECT_TRUE(pumpUntilLink());  // the new manager's signals are heard too
}

// Records the adapter's reports.
class Sink : public QV::WiFiCardAdapterEvents, public QV::DefaultGatewayEvents {
public:
    void OnAssociateStatus(Status) override {}
    void OnPowerChange(bool on) override { Add(on ? "power on" : "power off"); }
    void OnAvailableNetworks(QV::QvArray<QV::WiFiNetwork>& networks) override {
        Add("list " + std::to_string(networks.Size()));
    }
    void OnStatusChanged() override {}
    bool WaitFor(std::string const& what) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(10),
                            [&] { return std::find(log_.begin(), log_.end(), what) != log_.end(); });
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mu_);
        return std::exchange(log_, {});
    }

private:
    void Add(std::string what) {
        std::lock_guard<std::mutex> lock(mu_);
        log_.push_back(std::move(what));
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> log_;
};

// "[power on][list 5]": a sink's log for a failure message.
std::string Joined(std::vector<std::string> const& log) {
    std::string text;
    for (std::string const& entry : log) text += "[" + entry + "]";
    return text;
}

// The listener's loop reads the backend's signals: the radio switched off in the manager reaches the
// adapter's sink as an empty list and then power off; switched on, as power on and the list.
TEST_F(NmWifiBackendTest, SignalsDriveTheListenerAndTheAdapter) {
    AddNetworks();
    QVTest::ScaledClock fast(100);  // the 7 s and 1 s waits pass in 70 and 10 ms
    QVTest::ScopedClock scoped(fast);
    auto backend = NmWifiBackend::Connect();
    ASSERT_TRUE(backend);
    WifiUtils wifi(std::move(backend));
    QV::LinuxWifiListener listener(wifi);
    QV::LinuxGatewayMonitor monitor(listener);
    QV::LinuxWiFiCardAdapter::Settings settings;
    settings.livenessHost = "localhost";
    QV::LinuxWiFiCardAdapter adapter(wifi, listener, settings);
    Sink sink;
    monitor.Initialize(&sink);
    adapter.Init(&sink);

    listener.NotifyChange();  // the first event: the radio is on
    ASSERT_TRUE(sink.WaitFor("power on"));
    ASSERT_TRUE(sink.WaitFor("list 5"));
    sink.Take();

    bus_.SetStandard(NmMockBus::kNmPath, NmMockBus::kNmService, "WirelessEnabled", sdbus::Variant(false));
    ASSERT_TRUE(sink.WaitFor("power off"));
    {
        // A timed scan repeats the list each time the repeat interval (100 ms at this pace) has
        // passed: a busy machine lets repeats in before the switch is heard (the full list) and
        // between the empty list and power off (the empty one again).
        auto log = sink.Take();
        std::string const seen = Joined(log);
        auto off = std::find(log.begin(), log.end(), "list 0");
        EXPECT_TRUE(std::all_of(log.begin(), off, [](std::string const& e) { return e == "list 5"; })) << seen;
        ASSERT_NE(off, log.end()) << seen;
        EXPECT_EQ(log.back(), "power off") << seen;
        EXPECT_TRUE(std::all_of(off, log.end() - 1, [](std::string const& e) { return e == "list 0"; })) << seen;
    }

    bus_.SetStandard(NmMockBus::kNmPath, NmMockBus::kNmService, "WirelessEnabled", sdbus::Variant(true));
    ASSERT_TRUE(sink.WaitFor("list 5"));
    auto log = sink.Take();
    std::string const seen = Joined(log);
    ASSERT_GE(log.size(), 2u) << seen;
    EXPECT_EQ(log[0], "power on") << seen;

    adapter.Shutdown();
    monitor.Uninitialize();
}

// Without a choice, NetworkManager on the system bus is used unless a world file is named; the
// setting forces either backend.
TEST_F(NmWifiBackendTest, TheBackendIsChosenBySettingOrByTheBus) {
    AddNetworks();
    struct Case {
        char const* backend;  // TAMSEL_WIFI_BACKEND, nullptr: unset
        char const* world;    // TAMSEL_WIFI_WORLD, nullptr: unset
        bool managerRuns;
        bool expectManager;
    };
    Case const cases[] = {
        {nullptr, nullptr, true, true},          {"auto", nullptr, true, true},
        {nullptr, "/nonexistent/world.txt", true, false},
        {"simulated", nullptr, true, false},     {"networkmanager", "/nonexistent/world.txt", true, true},
        {nullptr, nullptr, false, false},        {"networkmanager", nullptr, false, true},
    };
    for (Case const& c : cases) {
        if (!c.managerRuns) bus_.KillNetworkManager();
        auto set = [](char const* name, char const* value) {
            if (value) {
                setenv(name, value, 1);
            } else {
                unsetenv(name);
            }
        };
        set("TAMSEL_WIFI_BACKEND", c.backend);
        set("TAMSEL_WIFI_WORLD", c.world);
        auto backend = QV::MakeConfiguredWifiBackend();
        ASSERT_TRUE(backend);
        EXPECT_EQ(dynamic_cast<NmWifiBackend*>(backend.get()) != nullptr, c.expectManager)
            << (c.backend ? c.backend : "-") << " " << (c.world ? c.world : "-") << " " << c.managerRuns;
    }
    unsetenv("TAMSEL_WIFI_BACKEND");
    unsetenv("TAMSEL_WIFI_WORLD");
}

}  // namespace
