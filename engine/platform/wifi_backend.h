#pragma once
// The seam between WifiUtils and the system's Wi-Fi service. A backend answers the few questions
// WifiUtils asks (interface, power, current link, scan, associate) and reports changes; every rule
// on top of those answers (locking, scan cache, filtering, BSSID text, signal conversion,
// re-acquiring a lost interface) lives in WifiUtils, so each backend stays small.
//
// Backends: SimulatedWifiBackend (plays a world file) and NmWifiBackend (NetworkManager on D-Bus,
// whose signal connection is read through PollFd/ProcessPollFd); wifi_backend_factory.h chooses.
//
// Threads: WifiUtils serialises every query under its own lock, but the listener's loop thread
// calls PollFd/ProcessPollFd/NextDueMs/RunDue concurrently with those queries, so a backend guards
// its state with a lock of its own. A backend never calls the change handler while holding that
// lock.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace QV {

// Security modes, numbered as the engine's conversion tables expect them.
enum class WifiSecurity : int {
    None = 0,
    Wep = 1,
    WpaPersonal = 2,
    WpaPersonalMixed = 3,
    Wpa2Personal = 4,
    Personal = 5,
    DynamicWep = 6,
    WpaEnterprise = 7,
    WpaEnterpriseMixed = 8,
    Wpa2Enterprise = 9,
    Enterprise = 10,
};
inline constexpr int kWifiSecurityModeCount = 11;
// Bit n set: the network supports WifiSecurity n.
using WifiSecurityMask = uint32_t;
inline constexpr WifiSecurityMask SecurityBit(WifiSecurity s) { return 1u << static_cast<int>(s); }

// One network of a scan, as the backend sees it.
struct WifiScanEntry {
    std::string ssid;   // raw bytes; empty when the network does not broadcast a name
    std::string bssid;  // hexadecimal pairs joined by ":" in any case or width; may be empty
    int rssi = -100;    // dBm
    WifiSecurityMask securityModes = 0;
    bool adHoc = false;
};

// The current association.
struct WifiLinkInfo {
    std::string ssid;
    std::string bssid;
    int rssi = -100;
    int security = 0;  // the WifiSecurity value in use
};

// What the Wi-Fi service knows of the current DHCP lease; empty texts when absent. Addresses are
// dotted IPv4 texts.
struct WifiDhcpLease {
    std::string interfaceName;  // the network interface holding the lease; empty: not known
    std::string router;         // the first router offered
    std::string dns;            // the first domain name server offered
    std::string server;         // the server's identifier
};

enum class WifiBackendChange {
    Link,   // association, roam or loss of link
    Power,  // the radio went on or off
    Scan,   // the visible networks changed
    Sleep,  // the machine is about to sleep
    Wake,   // the machine woke up
    Timers, // NextDueMs changed (not a change of state: the listener only re-reads its deadline)
};

class WifiBackend {
public:
    using ChangeHandler = std::function<void(WifiBackendChange)>;

    virtual ~WifiBackend() = default;

    // (Re)obtains the Wi-Fi interface, dropping any previous one; true when one exists now.
    virtual bool AcquireInterface() = 0;
    virtual bool HasInterface() = 0;
    // Whether the radio is on; nothing when the backend could not tell (a failed query is not
    // "off").
    virtual std::optional<bool> IsPowerOn() = 0;
    // Switches the radio: 0 when done (or it already was so), ERFKILL when a hardware switch
    // keeps it off, ENODEV without an interface, another errno value when the request failed.
    virtual int SetPower(bool on) = 0;
    // True with the link filled when associated; false otherwise.
    virtual bool CurrentLink(WifiLinkInfo& link) = 0;
    // 0 with the visible networks in `out`, or an errno value. ENXIO, ENODEV, EINVAL and EMFILE
    // mean the interface object is no longer usable and make WifiUtils re-acquire it.
    virtual int Scan(std::vector<WifiScanEntry>& out) = 0;
    // Asks to associate with `target` (an entry of a previous scan) using `key` (nullptr: none).
    // True when the request was accepted; the link itself comes later and is reported as a change.
    virtual bool Associate(WifiScanEntry const& target, char const* key) = 0;
    // Withdraws the association last asked for, whether it is still being made or already up:
    // the interface is then associated to no network. False when there was none to withdraw or
    // the backend cannot.
    virtual bool CancelAssociation() { return false; }
    // The current DHCP lease, when the backend knows it.
    virtual bool DhcpLease(WifiDhcpLease& lease) { return false; }
    // A host name suited to confirm that an association works, when the backend has one (the
    // simulated world names a loopback host); empty otherwise.
    virtual std::string LivenessHostHint() { return {}; }

    // The one change handler (an empty function removes it). Called from any thread, including
    // from inside ProcessPollFd and RunDue; the handler only records the change and returns.
    // After SetChangeHandler returns, the previous handler is not called again.
    virtual void SetChangeHandler(ChangeHandler handler) = 0;

    // A descriptor the listener's loop polls for reading (-1: none), and what to do when it is
    // readable.
    virtual int PollFd() { return -1; }
    virtual void ProcessPollFd() {}
    // Timed work on the engine's clock: the steady time in milliseconds of the next due change
    // (-1: none), and running every change due at `nowMs`.
    virtual int64_t NextDueMs() { return -1; }
    virtual void RunDue(int64_t nowMs) {}
};

}  // namespace QV
