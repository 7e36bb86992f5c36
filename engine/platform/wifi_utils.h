#pragma once
// WifiUtils is the one place that talks to the Wi-Fi backend: it serialises every backend query
// under one lock, keeps a ten-second cache of the last scan, turns scan entries into WifiNetwork
// records (dropping ad-hoc networks and networks without a name), associates, reports power, SSID,
// BSSID, signal and security of the current link, and forwards change notifications.
//
// Threads: every operation is safe from any thread. `lock_` (non-recursive) guards each backend
// query, the cache and its time, and the association request; nothing that holds it takes it again
// (IsWifiOn is asked before CopyWifiNetworks takes it).

#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wifi_backend.h"

namespace QV {

// One network of a scan; immutable after creation.
class WifiNetwork {
public:
    WifiNetwork(WifiScanEntry network, std::string bssid, bool isOpen);

    WifiScanEntry const& network() const { return network_; }
    std::string const& ssid() const { return network_.ssid; }
    std::string const& bssid() const { return bssid_; }  // as ReformatBSSID gives it
    int rssi() const { return network_.rssi; }
    bool isOpen() const { return isOpen_; }
    // The lowest WifiSecurity value the network supports, or kNoSecurityMode when none.
    long securityMode() const { return securityMode_; }
    std::string description() const;

    static constexpr long kNoSecurityMode = LONG_MAX;

private:
    WifiScanEntry network_;
    std::string bssid_;
    bool isOpen_;
    long securityMode_;
};

// One network of the cached scan as CopyScanList gives it.
struct ScanListEntry {
    std::string ssid;
    std::string bssid;
    int rssi = 0;
};

// Signal quality 0..100 from dBm: 0 at -100 and below, 100 at -54 and above, in between
// (rssi + 100) / 0.45454547 in single precision, truncated.
int ConvertRssiToSignalStrength(int rssi);

class WifiUtils {
public:
    using ChangeHandler = std::function<void(WifiBackendChange)>;

    // Takes the backend and obtains its interface.
    explicit WifiUtils(std::unique_ptr<WifiBackend> backend);
    ~WifiUtils();
    WifiUtils(WifiUtils const&) = delete;
    WifiUtils& operator=(WifiUtils const&) = delete;

    // The process-wide instance over the configured backend (wifi_backend_factory.h), created on
    // first use (thread-safe).
    static WifiUtils& Shared();

    // Whether the radio is on: false without an interface, nothing when the backend could not
    // tell. IsWifiOn is true only when it is known to be on.
    std::optional<bool> WifiPower();
    bool IsWifiOn() { return WifiPower().value_or(false); }
    // The backend's answer (WifiBackend::SetPower); ENODEV without an interface.
    int TurnOnWifi();
    int TurnOffWifi();
    // False (nothing written) without an interface or link.
    bool CopySSID(std::string& ssid);
    bool CopyBSSID(std::string& bssid);
    // dBm of the link; -100 without an interface, 0 without a link.
    int GetRSSI();
    // The WifiSecurity value of the link; 0 without an interface or link.
    int GetSecurityType();
    // True without an interface or when the link's security is 0.
    bool IsOpen();

    // "0:1b:2c:3:4:5" becomes "00:1B:2C:03:04:05"; a part that does not read as hexadecimal
    // counts as 0. Empty in, empty out.
    static std::string ReformatBSSID(std::string_view bssid);

    // The visible networks, from the cache when it is younger than ten seconds and not empty.
    // nullopt when there is no interface, when a scan gives nothing, or after a scan error with
    // no previous list. Radio off: an empty list (and the cache emptied).
    std::optional<std::vector<WifiNetwork>> CopyWifiNetworks();

    // Declares the SSID to the captive-network registration, then asks the backend to associate.
    // True when the request was accepted (the link is watched by the caller).
    bool Associate(WifiNetwork const& network, char const* key);
    // The same without a key; false for a null network.
    bool Associate(WifiNetwork const* network);
    // Withdraws the association last asked for (WifiBackend::CancelAssociation); false when the
    // backend had none to withdraw or cannot.
    bool CancelAssociation();

    // The cached scan (nothing is scanned), one entry per network; nullopt when there is no cache.
    std::optional<std::vector<ScanListEntry>> CopyScanList();
    // The hardware address of `interfaceName` (empty: the Wi-Fi interface: the one holding the
    // backend's lease, else the first wireless one) as upper-case "%02X" pairs joined by ":";
    // empty when there is no such interface.
    std::string CopyClientMac(std::string const& interfaceName = {});
    // The IPv4 address (dotted) of that interface; empty when it has none.
    std::string CopyIPAddress(std::string const& interfaceName = {});

    // The current DHCP lease when the backend knows it; `lease` is untouched otherwise.
    bool CopyDhcpLease(WifiDhcpLease& lease);
    std::string LivenessHostHint();

    // Routes every backend change to `handler` (after this object's own handling: power changes
    // and sleep empty the cache). An empty function stops the forwarding; when this returns, the
    // previous handler is not called again. The handler runs on whatever thread the backend
    // reports from, possibly while this object's lock is held: it must only record the change.
    void StartNotifications(ChangeHandler handler);

    WifiBackend& Backend() { return *backend_; }

private:
    // `given`, or the interface holding the backend's lease, else the first wireless one.
    std::string WifiInterfaceName(std::string const& given);
    void ReleaseInterface();  // called with lock_ held
    // Whether an interface exists; looks for one again after a backend change when there was
    // none. Called with lock_ held.
    bool InterfaceLocked();
    void OnBackendChange(WifiBackendChange change);

    std::unique_ptr<WifiBackend> backend_;
    std::mutex lock_;
    bool hasInterface_ = false;                       // guarded by lock_
    std::optional<std::vector<WifiNetwork>> cache_;   // guarded by lock_
    std::optional<int64_t> cacheTimeMs_;              // guarded by lock_
    std::atomic<bool> dropCache_{false};  // set by power changes and sleep, applied under lock_
    std::atomic<bool> willSleep_{false};  // set by sleep, cleared by wake; nothing reads it
    std::atomic<bool> retryInterface_{false};  // set by every backend change, used under lock_

    std::mutex handlerMu_;
    ChangeHandler handler_;  // guarded by handlerMu_
};

}  // namespace QV
