// WifiUtils over the simulated backend with a manual clock: the scan cache, power and sleep,
// re-acquiring a lost interface, filtering and the text and signal conversions.

#include "platform/wifi_utils.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "platform/default_wifi_world.h"
#include "platform/simulated_wifi_backend.h"
#include "platform/wifi_backend_factory.h"
#include "support/test_clocks.h"

namespace {

using QV::SimulatedWifiBackend;
using QV::WifiUtils;
using QV::WifiWorldEvent;

// BSSIDs are written both short (0:1b:2c:3:4:5) and padded, so the expected text shows the
// reformatting. The unnamed entry and the ad-hoc one are there to be filtered out, which leaves
// One, Two and Odd. The link line makes Two the current network.
constexpr char kWorld[] = R"(
ap ssid=One   bssid=0:1b:2c:3:4:5 rssi=-50 security=open,wep
ap ssid=Two   bssid=02:00:00:00:00:02 rssi=-70 security=wpa2-personal,wpa2-enterprise
ap ssid=""    bssid=02:00:00:00:00:03 rssi=-70 security=open
ap ssid=Adhoc bssid=02:00:00:00:00:04 rssi=-70 security=open adhoc
ap ssid=Odd   bssid=02:00:00:00:00:05 rssi=-70 security=open
link 02:00:00:00:00:02
)";

// Member order matters here. The clock and its scope come before wifi, so manual time is in force
// before WifiUtils is built, and wifi is destroyed first. The backend pointer does not own
// anything; wifi holds the object it points to.
struct Rig {
    explicit Rig(char const* world = kWorld) {
        std::string error;
        auto b = SimulatedWifiBackend::FromText(world, error);
        EXPECT_TRUE(b) << error;
        // Take the raw pointer before the move, since b is empty afterwards and the tests still
        // need the backend for its counters and events.
        backend = b.get();
        wifi = std::make_unique<WifiUtils>(std::move(b));
    }
    // Hands the event straight to the backend, so a test changes the world without a timed line in
    // the world text or a move of the clock.
    void Apply(WifiWorldEvent::Kind kind, int error = 0) {
        WifiWorldEvent ev;
        ev.kind = kind;
        ev.error = error;
        backend->Apply(ev);
    }
    QVTest::ManualClock clock;
    QVTest::ScopedClock scoped{clock};
    SimulatedWifiBackend* backend = nullptr;
    std::unique_ptr<WifiUtils> wifi;
};

// A missing list and an empty one both come out as an empty vector, so tests that care about the
// difference check the optional itself.
std::vector<std::string> Names(std::optional<std::vector<QV::WifiNetwork>> const& list) {
    std::vector<std::string> names;
    if (list) {
        for (auto const& n : *list) names.push_back(n.ssid());
    }
    return names;
}

TEST(WifiUtilsTest, ListsNamedInfrastructureNetworksWithTheirSecurity) {
    Rig rig;
    auto list = rig.wifi->CopyWifiNetworks();
    ASSERT_TRUE(list);
    // Five access points go in and three come out, in the order of the world text.
    EXPECT_EQ(Names(list), (std::vector<std::string>{"One", "Two", "Odd"}));
    EXPECT_EQ((*list)[0].bssid(), "00:1B:2C:03:04:05");
    EXPECT_TRUE((*list)[0].isOpen());
    // One offers open and wep; the lowest supported mode is reported, here 0 for open.
    EXPECT_EQ((*list)[0].securityMode(), 0);
    EXPECT_FALSE((*list)[1].isOpen());
    EXPECT_EQ((*list)[1].securityMode(), 4);  // the lowest supported mode
}

TEST(WifiUtilsTest, ScanCacheLastsTenSecondsAndNeverHoldsAnEmptyList) {
    Rig rig;
    rig.wifi->CopyWifiNetworks();
    // 9999 ms is the last moment at which the cache still counts. One more millisecond makes it
    // 10000 and forces a scan.
    rig.clock.Advance(9999);
    rig.wifi->CopyWifiNetworks();
    EXPECT_EQ(rig.backend->ScanCount(), 1);  // the second call reuses the cache
    rig.clock.Advance(1);
    rig.wifi->CopyWifiNetworks();
    EXPECT_EQ(rig.backend->ScanCount(), 2);

    // The only access point has no name, so the filtered list is empty although the scan itself
    // worked.
    Rig empty("ap bssid=1:2:3:4:5:6 ssid=\"\"");
    empty.wifi->CopyWifiNetworks();
    empty.wifi->CopyWifiNetworks();
    EXPECT_EQ(empty.backend->ScanCount(), 2);  // nothing visible: every call scans
}

TEST(WifiUtilsTest, RadioOffGivesAnEmptyListAndEmptiesTheCache) {
    Rig rig;
    EXPECT_EQ(Names(rig.wifi->CopyWifiNetworks()).size(), 3u);
    rig.wifi->TurnOffWifi();
    EXPECT_FALSE(rig.wifi->IsWifiOn());
    auto off = rig.wifi->CopyWifiNetworks();
    // Radio off is a known state and gives a present but empty list, unlike a failed scan with
    // nothing cached, which gives no list.
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->empty());
    rig.wifi->TurnOnWifi();
    rig.wifi->CopyWifiNetworks();
    // The clock has not moved, so age cannot explain the second scan. The count also shows that
    // the call with the radio off added none.
    EXPECT_EQ(rig.backend->ScanCount(), 2);  // the old list did not survive the power cycle
}

TEST(WifiUtilsTest, PowerChangeAndSleepDropTheCache) {
    // Both passes apply the same RadioOn and Wake afterwards, which undoes either kind; only the
    // first event differs.
    for (auto kind : {WifiWorldEvent::Kind::RadioOff, WifiWorldEvent::Kind::Sleep}) {
        Rig rig;
        rig.wifi->CopyWifiNetworks();
        rig.Apply(kind);
        rig.Apply(WifiWorldEvent::Kind::RadioOn);
        rig.Apply(WifiWorldEvent::Kind::Wake);
        rig.wifi->CopyWifiNetworks();
        // Manual time stands still, so a count of 2 can only come from the dropped cache.
        EXPECT_EQ(rig.backend->ScanCount(), 2) << static_cast<int>(kind);
    }
}

TEST(WifiUtilsTest, ScanErrorsKeepThePreviousListAndLostInterfacesAreReacquired) {
    struct Case {
        int error;
        int acquires;  // including the one at construction
    };
    // Errors 22, 6 and 24 make WifiUtils acquire the interface a second time. Error 5 leaves the
    // count at 1, so not every scan error counts as a lost interface.
    for (Case c : {Case{22, 2}, Case{6, 2}, Case{24, 2}, Case{5, 1}}) {
        Rig rig;
        auto first = rig.wifi->CopyWifiNetworks();
        // Without this step the second call would be answered from the cache and never meet the
        // error.
        rig.clock.Advance(60000);  // the cache is stale now
        rig.Apply(WifiWorldEvent::Kind::ScanError, c.error);
        auto second = rig.wifi->CopyWifiNetworks();
        EXPECT_EQ(Names(second), Names(first)) << c.error;
        EXPECT_EQ(rig.backend->AcquireCount(), c.acquires) << c.error;
    }
    Rig fresh;
    fresh.Apply(WifiWorldEvent::Kind::ScanError, 22);
    EXPECT_FALSE(fresh.wifi->CopyWifiNetworks());  // no previous list
}

TEST(WifiUtilsTest, WithoutAnInterfaceEveryQueryIsNeutral) {
    // The world still has an access point and a link, so the neutral answers below come from the
    // absent interface and not from an empty world.
    Rig rig("interface absent\nap ssid=x bssid=1:2:3:4:5:6\nlink 1:2:3:4:5:6");
    std::string text = "untouched";
    EXPECT_FALSE(rig.wifi->IsWifiOn());
    EXPECT_FALSE(rig.wifi->CopySSID(text));
    EXPECT_FALSE(rig.wifi->CopyBSSID(text));
    // A failed copy must leave the caller's string as it was.
    EXPECT_EQ(text, "untouched");
    // -100 is the reading that converts to signal strength 0.
    EXPECT_EQ(rig.wifi->GetRSSI(), -100);
    EXPECT_EQ(rig.wifi->GetSecurityType(), 0);
    EXPECT_TRUE(rig.wifi->IsOpen());
    auto list = rig.wifi->CopyWifiNetworks();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
}

TEST(WifiUtilsTest, ReportsTheCurrentLink) {
    Rig rig;
    std::string ssid, bssid;
    ASSERT_TRUE(rig.wifi->CopySSID(ssid));
    ASSERT_TRUE(rig.wifi->CopyBSSID(bssid));
    EXPECT_EQ(ssid, "Two");
    EXPECT_EQ(bssid, "02:00:00:00:00:02");
    EXPECT_EQ(rig.wifi->GetRSSI(), -70);
    // Two supports both personal and enterprise WPA2; the lower mode number, 4, is reported.
    EXPECT_EQ(rig.wifi->GetSecurityType(), 4);
    EXPECT_FALSE(rig.wifi->IsOpen());
}

// The plain scan list comes from the cache only; the keyless association refuses no network.
TEST(WifiUtilsTest, ScanListFromTheCacheAndTheKeylessAssociation) {
    Rig rig;
    // Nothing has been scanned yet, and this call does not start a scan of its own.
    EXPECT_FALSE(rig.wifi->CopyScanList());
    auto list = rig.wifi->CopyWifiNetworks();
    ASSERT_TRUE(list);
    auto plain = rig.wifi->CopyScanList();
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->size(), 3u);
    EXPECT_EQ((*plain)[0].ssid, "One");
    EXPECT_EQ((*plain)[0].bssid, "00:1B:2C:03:04:05");
    EXPECT_EQ((*plain)[0].rssi, -50);
    // Still the single scan made by CopyWifiNetworks.
    EXPECT_EQ(rig.backend->ScanCount(), 1);

    EXPECT_FALSE(rig.wifi->Associate(nullptr));
    // The null network is turned down before the backend is asked.
    EXPECT_EQ(rig.backend->AssociateCount(), 0);
    EXPECT_TRUE(rig.wifi->Associate(&(*list)[0]));
    EXPECT_EQ(rig.backend->AssociateCount(), 1);
    // The simulated backend records this text when an association carries no key.
    EXPECT_EQ(rig.backend->LastAssociateKey(), "<none>");
}

// The addresses of an interface: the hardware address as upper-case pairs, the IPv4 address as
// dotted text; nothing for an interface that does not exist.
TEST(WifiUtilsTest, ClientMacAndIpAddressOfAnInterface) {
    Rig rig;
    EXPECT_EQ(rig.wifi->CopyIPAddress("lo"), "127.0.0.1");
    // The loopback interface has an all-zero hardware address, which is still reported as text; an
    // empty result is kept for an unknown interface.
    EXPECT_EQ(rig.wifi->CopyClientMac("lo"), "00:00:00:00:00:00");
    EXPECT_EQ(rig.wifi->CopyIPAddress("no-such-if0"), "");
    EXPECT_EQ(rig.wifi->CopyClientMac("no-such-if0"), "");
}

TEST(WifiUtilsTest, ReformatsBssids) {
    struct Case {
        char const* in;
        char const* out;
    };
    // Each part is read as hexadecimal and written as two upper-case digits, so 1b becomes 1B and
    // 3 becomes 03.
    Case const cases[] = {
        {"0:1b:2c:3:4:5", "00:1B:2C:03:04:05"},
        {"a:b:c:d:e:f", "0A:0B:0C:0D:0E:0F"},
        {"zz:1:2:3:4:5", "00:01:02:03:04:05"},  // a part that does not scan counts as 0
        {"", ""},
    };
    for (Case const& c : cases) EXPECT_EQ(WifiUtils::ReformatBSSID(c.in), c.out) << c.in;
}

TEST(WifiUtilsTest, ConvertsRssiToSignalStrength) {
    // The expected values follow 2.2 points for each step above -100, cut to a whole number: -99
    // gives 2, -80 gives 20 * 2.2 = 44 and -55 gives 45 * 2.2 = 99. At -54 the sum would be 101.2,
    // so the result stops at 100; below -100 it stays at 0.
    std::pair<int, int> const cases[] = {{-120, 0}, {-100, 0}, {-99, 2}, {-80, 44}, {-55, 99}, {-54, 100}, {0, 100}};
    for (auto [rssi, signal] : cases) EXPECT_EQ(QV::ConvertRssiToSignalStrength(rssi), signal) << rssi;
}

}  // namespace

namespace {

// The backend chosen at start-up: a configured world file, else the built-in world, which must
// always parse (a broken one would silently show an empty world).
TEST(WifiBackendFactoryTest, PlaysTheConfiguredWorldOrTheBuiltInOne) {
    std::string error;
    EXPECT_TRUE(SimulatedWifiBackend::FromText(QV::DefaultWifiWorldText(), error)) << error;

    // Must be a writable array, because mkstemp replaces the six X characters in place with the
    // name it created.
    char path[] = "/tmp/tamsel-world-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string const world = "ap ssid=FromFile bssid=1:2:3:4:5:6 security=open\n";
    ASSERT_EQ(write(fd, world.data(), world.size()), static_cast<ssize_t>(world.size()));
    close(fd);

    struct Case {
        char const* env;  // nullptr: unset
        std::string firstSsid;
    };
    // A configured file that cannot be opened falls back to the built-in world, just as an unset
    // variable does.
    Case const cases[] = {{path, "FromFile"}, {"/nonexistent/world.txt", "Tamsel Hotspot"}, {nullptr, "Tamsel Hotspot"}};
    // Never the machine's own network manager (the choice among backends is tested on a mock bus).
    setenv("TAMSEL_WIFI_BACKEND", "simulated", 1);
    // The variable has to be in place before the backend is made, so each case builds a new
    // WifiUtils after setting it.
    for (Case const& c : cases) {
        if (c.env != nullptr) {
            setenv("TAMSEL_WIFI_WORLD", c.env, 1);
        } else {
            unsetenv("TAMSEL_WIFI_WORLD");
        }
        WifiUtils wifi(QV::MakeConfiguredWifiBackend());
        auto list = wifi.CopyWifiNetworks();
        // Guards the index below, and prints a word for the null case instead of streaming a null
        // pointer.
        ASSERT_TRUE(list && !list->empty()) << (c.env ? c.env : "unset");
        EXPECT_EQ((*list)[0].ssid(), c.firstSsid);
    }
    // The environment belongs to the whole process, so leftover values would reach later tests.
    unsetenv("TAMSEL_WIFI_WORLD");
    unsetenv("TAMSEL_WIFI_BACKEND");
    unlink(path);
}

}  // namespace
