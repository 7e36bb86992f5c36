#pragma once
// The Wi-Fi card adapter over WifiUtils: reports the current association, scans, lists the visible
// networks, associates and waits for a usable link, switches the radio, and decides on each change
// the listener dispatches whether the power changed and what to report to the sink.
//
// Timings (engine clock): the power-on report comes 7 s after the radio is seen coming on (with
// timed scans at 15, 45, 105 and 225 s); power off is reported 1 s after the empty list; a list of unchanged size is reported at most every 10 s;
// an association waits at most 15 s for the link and a working name lookup of the liveness host.
//
// Scan reports the list to the sink on the caller's thread before it returns (the engine calls it
// from its engine thread, holding none of its locks).
//
// Threads: the WiFiCardAdapter operations are safe from any thread; SendEvent,
// ScanOnStatusChange and ReportPowerOff are called by the listener's dispatch thread. `mu_` guards the
// sink and the report state and is never held across a sink call, a sleep or a scan.
// GetAvailableNetworks is serialised process-wide (one list at a time).

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/wifi_card_adapter.h"

namespace QV {

class LinuxWifiListener;
class WifiUtils;

class LinuxWiFiCardAdapter final : public WiFiCardAdapter {
public:
    struct Settings {
        // The host whose name lookup confirms an association (TAMSEL_LIVENESS_HOST). Empty: the
        // backend's suggestion, else kDefaultLivenessHost.
        std::string livenessHost;
        // How the liveness host is looked up: true when it yields an address. Empty: the system
        // resolver (getaddrinfo). Tests put a fake here.
        std::function<bool(std::string const& host)> lookup;
        // Debug filter of the listed networks: unset lets every network through; set, only that
        // name and the entries of testOnlySsids pass (case-insensitive). Read from the
        // environment variables DBG_TestOnlySSID and DBG_TestOnlySSIDs (comma-separated) by
        // FromEnvironment.
        std::optional<std::string> testOnlySsid;
        std::vector<std::string> testOnlySsids;

        static Settings FromEnvironment();
    };
    static constexpr char const* kDefaultLivenessHost = "check.tamsel.net";
    static constexpr int64_t kAssociateLimitMs = 15000;
    static constexpr int64_t kListRepeatMs = 10000;
    static constexpr int64_t kCancelSliceMs = 50;

    // Over the process-wide WifiUtils and listener, with the settings of the environment.
    LinuxWiFiCardAdapter();
    LinuxWiFiCardAdapter(WifiUtils& wifi, LinuxWifiListener& listener, Settings settings);
    ~LinuxWiFiCardAdapter() override;  // Shutdown

    QVRESULT Init(WiFiCardAdapterEvents* events) override;
    void Shutdown() override;
    bool GetConnectedNetwork(WiFiNetwork& network) override;
    bool IsConnected() override;
    QVRESULT Scan() override;
    QVRESULT GetAvailableNetworks(QvArray<WiFiNetwork>& networks) override;
    QVRESULT Associate(WiFiNetwork const& network, int& associateMs, int& ipNegotiationMs, int& linkMs) override;
    // An association under way sees it within kCancelSliceMs of the engine clock (a name lookup
    // of the liveness host in progress is waited out) and withdraws its request.
    void SetAssociationCancelled(bool cancelled) override;
    QVRESULT Disassociate(WiFiNetwork const& network) override;
    // 0 when the radio is switched; QV_E_RADIO_LOCKED while a hardware switch holds it off;
    // QV_E_FAIL when the backend refused or failed. Modes other than on and off do nothing.
    QVRESULT SetWiFiMode(WiFiMode& mode) override;
    // QV_E_FAIL (mode unchanged) when the backend cannot tell.
    QVRESULT GetWiFiMode(WiFiMode& mode) override;

    // Listener entry points (dispatch thread).
    void SendEvent();
    void ScanOnStatusChange(bool powerChanged);
    // The second half of a power-off: OnPowerChange(false) when a sink is still set.
    void ReportPowerOff();

    // True when `ssid` passes the debug filter of `settings`.
    static bool IsDebugOnly(Settings const& settings, std::string const& ssid);

private:
    WiFiCardAdapterEvents* Sink();
    bool LivenessLookupWorks();

    WifiUtils& wifi_;
    LinuxWifiListener& listener_;
    Settings const settings_;

    std::mutex mu_;
    WiFiCardAdapterEvents* events_ = nullptr;  // guarded by mu_
    int lastMode_ = 2;                         // guarded by mu_; 2 matches neither on nor off
    std::optional<int64_t> lastReportMs_;      // guarded by mu_; unset: no report yet
    int lastCount_ = -1;                       // guarded by mu_
    bool powerOnPending_ = false;              // guarded by mu_
    std::atomic<bool> associationCancelled_{false};
};

}  // namespace QV
