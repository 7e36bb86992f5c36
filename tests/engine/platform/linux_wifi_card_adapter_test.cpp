// test-label: threads
// The card adapter, the listener and the gateway monitor over the simulated backend with a manual
// clock: the power-on delay, the timed scans, list suppression, power off, event order,
// coalescing, association and shutdown while events are in flight.

#include "platform/linux_wifi_card_adapter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/linux_gateway_monitor.h"
#include "platform/linux_wifi_listener.h"
#include "platform/simulated_wifi_backend.h"
#include "platform/wifi_utils.h"
#include "support/test_clocks.h"

namespace {

using QV::LinuxGatewayMonitor;
using QV::LinuxWiFiCardAdapter;
using QV::LinuxWifiListener;
using QV::SimulatedWifiBackend;
using QV::WiFiNetwork;
using QV::WifiUtils;
using QV::WifiWorldEvent;

// Records every sink call as "<clock ms> <what>".
class RecordingSink : public QV::WiFiCardAdapterEvents, public QV::DefaultGatewayEvents {
public:
    void OnAssociateStatus(Status) override { Add("status"); }
    void OnPowerChange(bool on) override { Add(on ? "power on" : "power off"); }
    void OnAvailableNetworks(QV::QvArray<WiFiNetwork>& networks) override {
        std::string names;
        for (int i = 0; i < networks.Size(); ++i) {
            // The length is passed explicitly, so the name does not depend on a terminator. An
            // empty array gives "list[]".
            names += (i ? "," : "") + std::string(reinterpret_cast<char const*>(networks[i].ssid), networks[i].ssidLength);
        }
        Add("list[" + names + "]");
    }
    void OnStatusChanged() override {
        std::lock_guard<std::mutex> lock(mu_);
        // The count rises on each call, while the log line is optional, so tests that compare
        // exact logs see the adapter's reports alone unless they ask for more.
        ++statusCount_;
        if (logStatus_) log_.push_back(std::to_string(QV::CurrentClock().NowSteadyMs()) + " gateway");
        cv_.notify_all();
    }

    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mu_);
        // Taking the log also empties it, so each expectation covers just what happened since the
        // previous Take.
        return std::exchange(log_, {});
    }
    bool WaitForStatusCount(int n) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return statusCount_ >= n; });
    }
    bool WaitForEntries(size_t n) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return log_.size() >= n; });
    }
    int StatusCount() {
        std::lock_guard<std::mutex> lock(mu_);
        return statusCount_;
    }
    void LogStatus(bool on) {
        std::lock_guard<std::mutex> lock(mu_);
        logStatus_ = on;
    }

private:
    void Add(std::string what) {
        std::lock_guard<std::mutex> lock(mu_);
        // The clock is read with the lock held, so the order of entries agrees with their time
        // stamps.
        log_.push_back(std::to_string(QV::CurrentClock().NowSteadyMs()) + " " + what);
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> log_;
    int statusCount_ = 0;
    bool logStatus_ = false;
};

using Log = std::vector<std::string>;

using QVTest::SteppingClock;

// Builds the whole chain for one test: the backend inside WifiUtils, the listener on top, then the
// gateway monitor and the adapter on the listener. The sink and clocks are declared before the
// objects that use them and so outlive them.
struct Rig {
    // `init` false: the adapter and the monitor stay unregistered, and time steps forward with
    // each pause (SteppingClock) instead of waiting for the test.
    explicit Rig(std::string const& world, LinuxWiFiCardAdapter::Settings settings = {}, bool init = true)
        : scoped(init ? static_cast<QV::Clock&>(clock) : stepping) {
        std::string error;
        auto b = SimulatedWifiBackend::FromText(world, error);
        EXPECT_TRUE(b) << error;
        // Taken before ownership moves into WifiUtils; the pointer stays valid as long as wifi
        // holds the backend.
        backend = b.get();
        wifi = std::make_unique<WifiUtils>(std::move(b));
        listener = std::make_unique<LinuxWifiListener>(*wifi);
        monitor = std::make_unique<LinuxGatewayMonitor>(*listener);
        // Resolves on the machine itself, so the liveness lookup after a join does not need a name
        // server.
        if (settings.livenessHost.empty()) settings.livenessHost = "localhost";
        adapter = std::make_unique<LinuxWiFiCardAdapter>(*wifi, *listener, settings);
        if (init) {
            monitor->Initialize(&sink);
            adapter->Init(&sink);
        }
    }
    // The adapter and the monitor refer to the listener, and the listener to wifi, so the users go
    // first. wifi follows with the members.
    ~Rig() {
        adapter.reset();
        monitor.reset();
        listener.reset();
    }
    // Moves the clock to `ms` from the start and lets every due dispatch finish.
    void AdvanceTo(int64_t ms) {
        // The argument is an absolute time, since the clock starts at 0: AdvanceTo(7000) after
        // AdvanceTo(6999) moves it by 1 ms. Times must not go backwards from one call to the next.
        clock.Advance(ms - clock.NowSteadyMs());
        EXPECT_TRUE(listener->Flush());
    }
    void Change() {
        // The notification is handled by the listener's dispatch, not in this call. The flush
        // waits for it, so a Take right afterwards sees the result.
        listener->NotifyChange();
        EXPECT_TRUE(listener->Flush());
    }
    void Apply(WifiWorldEvent::Kind kind, std::string bssid = {}) {
        WifiWorldEvent ev;
        ev.kind = kind;
        ev.bssid = std::move(bssid);
        backend->Apply(ev);
        // Handled at this instant: a change still in flight when the clock moves would be seen
        // partly before and partly after the step.
        EXPECT_TRUE(listener->Flush());
    }

    QVTest::ManualClock clock{0};
    SteppingClock stepping{0};
    // Must stay below both clocks: members are initialized in the order of declaration, and the
    // constructor binds this one to clock or stepping.
    QVTest::ScopedClock scoped;
    RecordingSink sink;
    SimulatedWifiBackend* backend = nullptr;
    std::unique_ptr<WifiUtils> wifi;
    std::unique_ptr<LinuxWifiListener> listener;
    std::unique_ptr<LinuxGatewayMonitor> monitor;
    std::unique_ptr<LinuxWiFiCardAdapter> adapter;
};

constexpr char kTwoAps[] = R"(
ap ssid=Alpha bssid=02:00:00:00:00:01 rssi=-50 security=open
ap ssid=Beta  bssid=02:00:00:00:00:02 rssi=-60 security=wpa2-personal
)";

TEST(LinuxWiFiCardAdapterTest, RadioOnIsReportedSevenSecondsLater) {
    Rig rig(kTwoAps);
    rig.Change();  // the first event after Init counts as a power change
    rig.Change();  // silent while the power-on report is pending
    // One millisecond before the delay ends, counted from the first change at 0. The second change
    // must neither bring the report forward nor add another one.
    rig.AdvanceTo(6999);
    EXPECT_EQ(rig.sink.Take(), Log{});
    rig.AdvanceTo(7000);
    EXPECT_EQ(rig.sink.Take(), (Log{"7000 power on", "7000 list[Alpha,Beta]"}));
}

TEST(LinuxWiFiCardAdapterTest, TimedScansFireAt15_45_105_225Seconds) {
    // Nothing visible: the scan cache never holds, so every firing scans once.
    Rig rig("radio on");
    rig.Change();
    rig.AdvanceTo(7000);
    // The baseline is taken after the scan for the power-on list, so just the timed scans are
    // counted below.
    int base = rig.backend->ScanCount();
    std::vector<int64_t> firings;
    for (int64_t t = 7000; t <= 400000; t += 1000) {
        rig.AdvanceTo(t);
        if (rig.backend->ScanCount() != base) {
            firings.push_back(t);
            base = rig.backend->ScanCount();
        }
    }
    // Counted from the change at 0, the gaps double: 30, 60 and 120 seconds after the first firing
    // at 15. Nothing more fires up to 400 seconds.
    EXPECT_EQ(firings, (std::vector<int64_t>{15000, 45000, 105000, 225000}));
}

TEST(LinuxWiFiCardAdapterTest, TimedScansStopAtTheFirstFiringThatFindsALink) {
    struct Case {
        bool link;
        Log reports;
    };
    // The firing at 15 s is silent, because the list is still empty and was reported 8 s earlier.
    // The access point appearing at 20 s changes the size from 0 to 1 and is reported at once.
    // Without a link the firings at 45, 105 and 225 s repeat the list, each more than ten seconds
    // after the last report; with a link the firing at 45 s ends the series.
    Case const cases[] = {
        {false, {"20000 list[Alpha]", "45000 list[Alpha]", "105000 list[Alpha]", "225000 list[Alpha]"}},
        {true, {"20000 list[Alpha]"}},
    };
    for (Case const& c : cases) {
        std::string world = "radio on\nat 20s ap ssid=Alpha bssid=02:00:00:00:00:01 security=open\n";
        if (c.link) world += "at 20s link 02:00:00:00:00:01\n";
        Rig rig(world);
        rig.Change();
        rig.AdvanceTo(7000);
        EXPECT_EQ(rig.sink.Take(), (Log{"7000 power on", "7000 list[]"}));
        for (int64_t t = 8000; t <= 400000; t += 1000) rig.AdvanceTo(t);
        EXPECT_EQ(rig.sink.Take(), c.reports) << c.link;
    }
}

TEST(LinuxWiFiCardAdapterTest, AListOfTheSameSizeIsRepeatedAtMostEveryTenSeconds) {
    Rig rig(kTwoAps);
    rig.Change();
    rig.AdvanceTo(7000);
    rig.sink.Take();
    rig.AdvanceTo(8000);
    rig.Change();
    // 9999 ms after the report at 7000, so still suppressed. The report at 17000 shows that the
    // suppressed changes at 8000 and 16999 did not restart the interval.
    rig.AdvanceTo(16999);
    rig.Change();
    EXPECT_EQ(rig.sink.Take(), Log{});  // two changes within ten seconds, same count: no report
    rig.AdvanceTo(17000);
    rig.Change();
    EXPECT_EQ(rig.sink.Take(), Log{"17000 list[Alpha,Beta]"});
    // A different count is reported at once (the scan cache expired at 27 s).
    rig.Apply(WifiWorldEvent::Kind::ApLeave, "02:00:00:00:00:02");
    // The access point left at 17 s, but the scan made at that moment is still cached and names
    // both networks, so the loss shows up after this step.
    rig.AdvanceTo(27000);
    rig.Change();
    EXPECT_EQ(rig.sink.Take(), Log{"27000 list[Alpha]"});
}

// A requested scan (the engine's discovery) hands the networks in range to the sink before it
// returns: before the power-on report, and again at once (no repeat limit); with the radio off
// there is nothing to report.
TEST(LinuxWiFiCardAdapterTest, ScanReportsTheNetworksInRangeBeforeItReturns) {
    Rig rig(kTwoAps);
    EXPECT_EQ(rig.adapter->Scan(), QV::QV_OK);
    EXPECT_EQ(rig.sink.Take(), Log{"0 list[Alpha,Beta]"});
    EXPECT_EQ(rig.adapter->Scan(), QV::QV_OK);
    EXPECT_EQ(rig.sink.Take(), Log{"0 list[Alpha,Beta]"});
    rig.Apply(WifiWorldEvent::Kind::RadioOff);
    rig.AdvanceTo(1000);
    // Drops the reports that switching the radio off produced, so the empty log below speaks for
    // the scan alone.
    rig.sink.Take();
    EXPECT_EQ(rig.adapter->Scan(), QV::QV_OK);
    EXPECT_EQ(rig.sink.Take(), Log{});
}

TEST(LinuxWiFiCardAdapterTest, RadioOffReportsAnEmptyListThenPowerOffOneSecondLater) {
    Rig rig(kTwoAps);
    rig.Change();
    rig.AdvanceTo(7000);
    rig.sink.Take();
    rig.AdvanceTo(8000);
    rig.Apply(WifiWorldEvent::Kind::RadioOff);  // the backend reports the power change itself
    rig.AdvanceTo(8999);
    // The empty list comes one second after the last report, inside the ten-second limit, because
    // the size went from 2 to 0.
    EXPECT_EQ(rig.sink.Take(), Log{"8000 list[]"});
    rig.AdvanceTo(9000);
    EXPECT_EQ(rig.sink.Take(), Log{"9000 power off"});
    // Back on: the first list is reported although its size did not change.
    rig.Apply(WifiWorldEvent::Kind::RadioOn);
    rig.AdvanceTo(9500);
    // Entries carry the clock reading at delivery. The clock goes from 9500 to 16500 in one step,
    // so a report falling due in between is stamped 16500.
    rig.AdvanceTo(16500);
    EXPECT_EQ(rig.sink.Take(), (Log{"16500 power on", "16500 list[Alpha,Beta]"}));
}

TEST(LinuxWiFiCardAdapterTest, TheGatewaySinkHearsOfAChangeBeforeTheAdapterReports) {
    Rig rig(kTwoAps);
    rig.sink.LogStatus(true);
    rig.Change();
    rig.AdvanceTo(7000);
    rig.AdvanceTo(15000);  // the timed scan finds the same two networks: no report
    rig.AdvanceTo(20000);
    // The timed work at 7000 and 15000 adds no gateway line: the gateway sink hears of changes,
    // not of the adapter's own timers.
    EXPECT_EQ(rig.sink.Take(), (Log{"0 gateway", "7000 power on", "7000 list[Alpha,Beta]"}));
    rig.Apply(WifiWorldEvent::Kind::ApLeave, "02:00:00:00:00:01");
    EXPECT_EQ(rig.sink.Take(), (Log{"20000 gateway", "20000 list[Beta]"}));
}

TEST(LinuxWiFiCardAdapterTest, AStormOfChangesIsCoalesced) {
    Rig rig(kTwoAps);
    for (int i = 0; i < 2000; ++i) rig.listener->NotifyChange();
    ASSERT_TRUE(rig.listener->Flush());
    int dispatched = rig.sink.StatusCount();
    // How many notifications merge depends on thread timing, so just the bounds are fixed: at
    // least one dispatch, and fewer than one for each notification.
    EXPECT_GE(dispatched, 1);
    EXPECT_LT(dispatched, 2000);
}

TEST(LinuxWiFiCardAdapterTest, ALinkComingUpLaterIsReportedWithoutAnyQuery) {
    Rig rig("ap ssid=Alpha bssid=02:00:00:00:00:01 security=open delay=3s");
    auto list = rig.wifi->CopyWifiNetworks();
    ASSERT_TRUE(list && list->size() == 1);
    int before = rig.sink.StatusCount();
    // Goes straight to WifiUtils and not through the adapter, so no adapter code is waiting for
    // this link.
    ASSERT_TRUE(rig.wifi->Associate((*list)[0], nullptr));
    rig.clock.Advance(3000);  // the loop alone must notice the link at its due time
    // Waits in real time for the listener's thread instead of flushing, so nothing in the test
    // prompts the loop.
    EXPECT_TRUE(rig.sink.WaitForStatusCount(before + 1));
    EXPECT_TRUE(rig.adapter->IsConnected());
}

TEST(LinuxWiFiCardAdapterTest, FillsRecordsAndAppliesTheDebugFilter) {
    std::string world = R"(
ap ssid=Open  bssid=0:1b:2c:3:4:5 rssi=-99 security=open,wep
ap ssid=Wep   bssid=02:00:00:00:00:02 rssi=-55 security=wep
ap ssid=Psk   bssid=02:00:00:00:00:03 rssi=-80 security=wpa2-personal
ap ssid=Mixed bssid=02:00:00:00:00:04 rssi=-80 security=personal
ap ssid=Ent   bssid=02:00:00:00:00:05 rssi=-80 security=enterprise
ap ssid=Dyn   bssid=02:00:00:00:00:06 rssi=-80 security=dynamic-wep
ap ssid=0123456789012345678901234567890123456789 bssid=02:00:00:00:00:07 security=wpa-enterprise
)";
    struct Expect {
        char const* ssid;
        int auth;
        int enc;
    };
    // Personal and Enterprise (modes 5 and 10) are secured: encryption 3, authentication kept at 0.
    Expect const expected[] = {{"Open", 0, 0}, {"Wep", 0, 1},   {"Psk", 5, 3}, {"Mixed", 0, 3},
                               {"Ent", 0, 3},  {"Dyn", 1, 1}, {"01234567890123456789012345678901", 2, 3}};
    Rig rig(world);
    QV::QvArray<WiFiNetwork> list;
    rig.adapter->GetAvailableNetworks(list);
    ASSERT_EQ(list.Size(), 7);
    for (int i = 0; i < 7; ++i) {
        WiFiNetwork const& n = list[i];
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(n.ssid), n.ssidLength), expected[i].ssid);
        EXPECT_EQ(n.authType, expected[i].auth) << expected[i].ssid;
        EXPECT_EQ(n.encryptionType, expected[i].enc) << expected[i].ssid;
        EXPECT_EQ(n.networkType, 1);
    }
    uint8_t const bssid[6] = {0x00, 0x1B, 0x2C, 0x03, 0x04, 0x05};
    EXPECT_EQ(std::memcmp(list[0].bssid, bssid, 6), 0);
    // The signal value rises with rssi and is nearly full well before 0 dBm: -99 gives 2 and -55
    // already gives 99.
    EXPECT_EQ(list[0].signalStrength, 2);
    EXPECT_EQ(list[1].signalStrength, 99);
    EXPECT_EQ(list[6].ssidLength, 32u);

    LinuxWiFiCardAdapter::Settings filter;
    filter.testOnlySsid = "psk";
    filter.testOnlySsids = {"WEP"};
    // Empty settings let any name pass. Once a filter is set, the single name and the list both
    // count, and case is ignored: "psk" admits Psk and "WEP" admits Wep.
    EXPECT_TRUE(LinuxWiFiCardAdapter::IsDebugOnly({}, "anything"));
    EXPECT_TRUE(LinuxWiFiCardAdapter::IsDebugOnly(filter, "Psk"));
    EXPECT_TRUE(LinuxWiFiCardAdapter::IsDebugOnly(filter, "wep"));
    EXPECT_FALSE(LinuxWiFiCardAdapter::IsDebugOnly(filter, "Open"));
    // A second rig while the first still lives: its clock is installed on top and, being destroyed
    // first, goes away first.
    Rig filtered(world, filter);
    QV::QvArray<WiFiNetwork> few;
    filtered.adapter->GetAvailableNetworks(few);
    EXPECT_EQ(few.Size(), 2);
}

TEST(LinuxWiFiCardAdapterTest, ConnectedNetworkAndRadioMode) {
    Rig rig(std::string(kTwoAps) + "link 02:00:00:00:00:02\n");
    WiFiNetwork n;
    ASSERT_TRUE(rig.adapter->GetConnectedNetwork(n));
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(n.ssid), n.ssidLength), "Beta");
    EXPECT_EQ(n.rssi, -60);
    EXPECT_EQ(n.authType, 5);
    EXPECT_EQ(n.encryptionType, 3);
    EXPECT_TRUE(rig.adapter->IsConnected());

    QV::WiFiMode mode = QV::WiFiModeOff;
    rig.adapter->SetWiFiMode(mode);
    rig.adapter->GetWiFiMode(mode);
    EXPECT_EQ(mode, QV::WiFiModeOff);
    WiFiNetwork untouched;
    // A marker value: with the radio off there is no connected network, and the call must return
    // false without writing to the record.
    untouched.rssi = 7;
    EXPECT_FALSE(rig.adapter->GetConnectedNetwork(untouched));
    EXPECT_EQ(untouched.rssi, 7);
    // A mode other than off or on is answered with success but changes nothing, so the radio is
    // still off afterwards.
    QV::WiFiMode other = static_cast<QV::WiFiMode>(2);
    EXPECT_EQ(rig.adapter->SetWiFiMode(other), QV::QV_OK);
    rig.adapter->GetWiFiMode(mode);
    EXPECT_EQ(mode, QV::WiFiModeOff);
}

WiFiNetwork Target(char const* ssid, char const* key = nullptr) {
    WiFiNetwork n;
    // The length leaves out the terminator, and the copy takes exactly that many bytes, so the
    // name has to fit into the ssid field.
    n.ssidLength = static_cast<uint32_t>(std::strlen(ssid));
    std::memcpy(n.ssid, ssid, n.ssidLength);
    if (key != nullptr) {
        n.encryptionType = QV::EncryptionWpa;
        QV::WepKey k;
        std::strncpy(k.key, key, sizeof(k.key) - 1);
        n.SetWepInfo(k);
    }
    return n;
}

QVRESULT RunAssociate(Rig& rig, WiFiNetwork const& target, int& assocMs, int& ipMs, int& linkMs) {
    return rig.adapter->Associate(target, assocMs, ipMs, linkMs);
}

TEST(LinuxWiFiCardAdapterTest, AssociateWaitsForTheLinkAndTheLivenessLookup) {
    std::string world = R"(
ap ssid=Good    bssid=02:00:00:00:00:01 security=open assoc=ok delay=3s
ap ssid=Never   bssid=02:00:00:00:00:02 security=open assoc=fail
ap ssid=Refused bssid=02:00:00:00:00:03 security=open assoc=refuse
ap ssid=Keyed   bssid=02:00:00:00:00:04 security=wpa2-personal key=secret delay=1s
ap ssid=Quick   bssid=02:00:00:00:00:05 security=open assoc=ok delay=300ms
)";
    struct Case {
        char const* ssid;
        char const* key;
        QVRESULT result;
        int minLinkMs, maxLinkMs;
        int requests;
    };
    // 15001 means that the wait has to run past 15 seconds before it gives up. A refused request
    // fails without any waiting, whereas a wrong key is sent, counts as one request and then waits
    // in vain. The upper bounds leave room for the pause between two looks at the link.
    Case const cases[] = {
        {"Good", nullptr, QV::QV_OK, 3000, 4000, 1},
        {"Never", nullptr, QV::QV_E_FAIL, 15001, 16000, 1},
        {"Refused", nullptr, QV::QV_E_FAIL, 0, 0, 1},
        {"Absent", nullptr, QV::QV_E_FAIL, 15001, 16000, 0},  // no request, the wait still runs
        {"Keyed", "secret", QV::QV_OK, 1000, 2000, 1},
        {"Keyed", "wrong", QV::QV_E_FAIL, 15001, 16000, 1},
        {"Quick", nullptr, QV::QV_OK, 300, 650, 1},  // a quick join is seen soon after, not a second later
    };
    for (Case const& c : cases) {
        // Unregistered, with the stepping clock: each pause of the adapter moves time itself, so a
        // wait of 15 seconds needs no second thread to advance the clock.
        Rig rig(world, {}, false);
        // Starting at -1 shows that the results are written, since 0 is a valid time and is
        // expected for ipMs.
        int assocMs = -1, ipMs = -1, linkMs = -1;
        QVRESULT r = RunAssociate(rig, Target(c.ssid, c.key), assocMs, ipMs, linkMs);
        EXPECT_EQ(r, c.result) << c.ssid;
        EXPECT_GE(linkMs, c.minLinkMs) << c.ssid;
        EXPECT_LE(linkMs, c.maxLinkMs) << c.ssid;
        EXPECT_EQ(ipMs, 0);
        EXPECT_EQ(rig.backend->AssociateCount(), c.requests) << c.ssid;
        if (c.key != nullptr) {
            EXPECT_EQ(rig.backend->LastAssociateKey(), c.key);
        }
    }
    // An open target sends no key; the radio going off ends the wait at once.
    Rig rig(world + "at 5s radio off\n", {}, false);
    int assocMs, ipMs, linkMs;
    EXPECT_EQ(RunAssociate(rig, Target("Never"), assocMs, ipMs, linkMs), QV::QV_E_FAIL);
    EXPECT_EQ(rig.backend->LastAssociateKey(), "<none>");
    EXPECT_LE(linkMs, 6000);
}

TEST(LinuxWiFiCardAdapterTest, AssociateRetriesTheLivenessLookupUntilTheLimit) {
    struct Case {
        int failures;  // lookups that fail before one succeeds
        QVRESULT result;
    };
    for (Case c : {Case{3, QV::QV_OK}, Case{1000, QV::QV_E_FAIL}}) {
        LinuxWiFiCardAdapter::Settings settings;
        settings.livenessHost = "probe.example";
        std::vector<std::string> asked;
        // Captures asked and c by reference; both are declared outside the rig and outlive the
        // adapter that calls this.
        settings.lookup = [&](std::string const& host) {
            asked.push_back(host);
            // With three failures the sizes 1, 2 and 3 answer false and the fourth lookup answers
            // true. With 1000 failures the time limit comes first.
            return static_cast<int>(asked.size()) > c.failures;
        };
        // The link is up without delay, so the measured link time consists of the pauses between
        // lookups.
        Rig rig("ap ssid=Good bssid=02:00:00:00:00:01 security=open delay=0ms", settings, false);
        int assocMs, ipMs, linkMs;
        EXPECT_EQ(RunAssociate(rig, Target("Good"), assocMs, ipMs, linkMs), c.result) << c.failures;
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked[0], "probe.example");
        if (c.result == QV::QV_OK) {
            EXPECT_EQ(asked.size(), 4u);
            EXPECT_EQ(linkMs, 3000);  // one second per failed lookup
        } else {
            EXPECT_GT(linkMs, 15000);
        }
    }
}

// A sink that is slow to return: Shutdown and Uninitialize must wait for it, and nothing may be
// called once they have returned.
class SlowSink : public QV::WiFiCardAdapterEvents, public QV::DefaultGatewayEvents {
public:
    void OnAssociateStatus(Status) override {}
    void OnPowerChange(bool) override { Enter(); }
    void OnAvailableNetworks(QV::QvArray<WiFiNetwork>&) override { Enter(); }
    void OnStatusChanged() override { Enter(); }
    // Atomic because the sink is called from the listener's side while the test thread reads the
    // counters and sets the flag.
    std::atomic<bool> closed{false};
    std::atomic<int> calls{0};
    std::atomic<int> lateCalls{0};

private:
    void Enter() {
        ++calls;
        if (closed) ++lateCalls;
        // Lets other threads run in the middle of a callback, which makes it likelier that a
        // shutdown overlaps with one.
        std::this_thread::yield();
    }
};

TEST(LinuxWiFiCardAdapterTest, ShutdownWhileEventsAreInFlight) {
    QVTest::ScaledClock fast(1000);  // the 7 s and 1 s waits pass in milliseconds
    QVTest::ScopedClock scoped(fast);
    for (int round = 0; round < 20; ++round) {
        std::string error;
        auto b = SimulatedWifiBackend::FromText(kTwoAps, error);
        SimulatedWifiBackend* backend = b.get();
        WifiUtils wifi(std::move(b));
        LinuxWifiListener listener(wifi);
        LinuxGatewayMonitor monitor(listener);
        LinuxWiFiCardAdapter::Settings settings;
        settings.livenessHost = "localhost";
        LinuxWiFiCardAdapter adapter(wifi, listener, settings);
        // Destroyed before the adapter and the monitor, as it is declared after them, so both must
        // have let go of it by the time Shutdown and Uninitialize return.
        SlowSink sink;
        monitor.Initialize(&sink);
        adapter.Init(&sink);
        std::atomic<bool> stop{false};
        std::thread storm([&] {
            WifiWorldEvent ev;
            for (int i = 0; !stop; ++i) {
                // Even steps switch the radio off and odd steps switch it on, so power reports and
                // lists keep coming for as long as the thread runs.
                ev.kind = (i % 2) ? WifiWorldEvent::Kind::RadioOn : WifiWorldEvent::Kind::RadioOff;
                backend->Apply(ev);
                listener.NotifyChange();
            }
        });
        // Measured with the real clock, because the installed one runs a thousand times faster and
        // would cut the limit to milliseconds.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sink.calls < 3 + round && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        // The threshold grows from 3 to 22 calls over the rounds, so the shutdown meets a
        // different point of the event stream each time.
        EXPECT_GE(sink.calls, 3 + round) << "no events reached the sink";
        // The storm thread is still running here, so the shutdown has to cope with new changes
        // arriving during the call.
        adapter.Shutdown();
        monitor.Uninitialize();
        // Set after both calls have returned: until then a callback is allowed, and from here on
        // it counts as late.
        sink.closed = true;
        // Gives a late call every chance to show itself: the notifications are dispatched and
        // flushed before the counter is checked.
        for (int i = 0; i < 200; ++i) listener.NotifyChange();
        ASSERT_TRUE(listener.Flush());
        stop = true;
        // The thread uses backend and listener, so it must end before they go out of scope at the
        // end of the round.
        storm.join();
        EXPECT_EQ(sink.lateCalls, 0) << round;
    }
}

}  // namespace
