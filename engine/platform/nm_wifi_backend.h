#pragma once
// A Wi-Fi backend over the system's network manager on D-Bus (org.freedesktop.NetworkManager),
// with sleep and wake from the login manager (org.freedesktop.login1 PrepareForSleep).
//
// - interface: the first device whose DeviceType is Wi-Fi;
// - power: the manager's WirelessEnabled (and WirelessHardwareEnabled, which only the hardware
//   switch changes);
// - scan: RequestScan, then a bounded wait on the engine's clock for the device's LastScan to move,
//   then every access point and its properties (raw SSID bytes, BSSID, strength as dBm, security
//   modes from the flag words, ad-hoc mode);
// - link: the device's active access point, or the specific object of its active connection,
//   while the device is between configuring and activated;
// - association: AddAndActivateConnection2 with a volatile profile (AddAndActivateConnection on
//   managers without it) holding the network's SSID and, by its security modes, no security, a
//   WEP key or a WPA/WPA3 pass phrase;
// - DHCP: the options of the device's DHCP4Config.
// A call that finds the service, the device or its methods gone marks the interface lost: Scan
// answers ENODEV (so WifiUtils re-acquires) and the other queries re-acquire on their next use.
// Signals (the network manager's property and state changes, access points added and removed, the
// service leaving or returning, sleep and wake) become changes; the per-access-point strength
// updates are dropped, since they would turn every few seconds of radio noise into a report.
//
// Threads: sd-bus connections are not thread-safe, so there are two. The call connection is used
// only under `callMu_` (every query; safe from any thread). The signal connection is read only by
// the listener's loop thread through PollFd/ProcessPollFd, under `signalMu_`. The change handler is
// called outside both, under `handlerMu_`.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/nm_access_point.h"
#include "platform/wifi_backend.h"

namespace sdbus {
class Error;
class IConnection;
class Message;
class MethodReply;
}  // namespace sdbus

namespace QV {

class NmWifiBackend final : public WifiBackend {
public:
    struct Settings {
        // How long a scan waits for the device to report a finished scan (engine clock).
        int64_t scanWaitMs = 10000;
        // How often the wait asks (engine clock).
        int64_t scanPollMs = 250;
        // Limit of one D-Bus call (real time; the call connection's own time-out).
        int64_t callTimeoutMs = 5000;
    };

    // Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS when set) and looks for the Wi-Fi
    // device. nullptr when the bus cannot be reached; a missing service or device is not an error
    // (HasInterface answers false until one appears).
    static std::unique_ptr<NmWifiBackend> Connect(Settings settings);
    static std::unique_ptr<NmWifiBackend> Connect() { return Connect(Settings{}); }

    // True when the network manager owns its name on the system bus now.
    static bool ServiceRunning();

    ~NmWifiBackend() override;
    NmWifiBackend(NmWifiBackend const&) = delete;
    NmWifiBackend& operator=(NmWifiBackend const&) = delete;

    bool AcquireInterface() override;
    bool HasInterface() override;
    std::optional<bool> IsPowerOn() override;
    // ERFKILL when switched on while WirelessHardwareEnabled is false; EIO when the manager
    // refused or did not answer.
    int SetPower(bool on) override;
    bool CurrentLink(WifiLinkInfo& link) override;
    int Scan(std::vector<WifiScanEntry>& out) override;
    bool Associate(WifiScanEntry const& target, char const* key) override;
    // Deactivates the activation the last Associate began (DeactivateConnection); when the
    // manager no longer knows it, disconnects the device instead.
    bool CancelAssociation() override;
    // From the device's DHCP4 options: the first of "routers", the first of
    // "domain_name_servers", "dhcp_server_identifier"; words that are not IPv4 addresses are
    // skipped. The interface is the device's IP interface.
    bool DhcpLease(WifiDhcpLease& lease) override;
    void SetChangeHandler(ChangeHandler handler) override;
    int PollFd() override;
    void ProcessPollFd() override;

    // The device's object path; empty without one. For tests and traces.
    std::string DevicePath();

private:
    struct ApInfo {
        std::string path;
        WifiScanEntry entry;
        NmApFlags flags;
    };
    enum class CallResult { Ok, Failed, Lost };

    explicit NmWifiBackend(Settings settings);

    // All *Locked members run with callMu_ held.
    bool EnsureConnectionLocked();
    bool AcquireLocked();
    bool EnsureInterfaceLocked();
    CallResult ReadApLocked(std::string const& path, ApInfo& ap);
    CallResult ListApsLocked(std::vector<ApInfo>& aps);
    CallResult LinkApPathLocked(std::string& apPath);
    CallResult LastScanLocked(int64_t& lastScan, bool& known);
    CallResult DhcpLocked(WifiDhcpLease& lease);
    // Calls `method` of `iface` on the manager's `object`, bounded by the call time-out. Throws what
    // the bus throws; the reply is the caller's to read.
    template <typename... Args>
    sdbus::MethodReply CallLocked(std::string const& object, char const* iface, char const* method,
                                  Args const&... args);
    // Property `name` of `iface` on `object`; throws on a failed call or a value of another type.
    template <typename T>
    T PropertyLocked(std::string const& object, char const* iface, char const* name);
    // Runs `call`; maps a D-Bus error to Failed or Lost (and marks the interface lost).
    template <typename F>
    CallResult Guard(char const* what, F&& call);
    // The key management ("wpa-psk", "ieee8021x", ...) of the active connection's settings; "none"
    // for a connection without a security section, empty when not known. Call mutex held.
    std::string LinkKeyManagementLocked();
    CallResult FailedCall(char const* what, sdbus::Error const& e);  // traces and classifies

    bool OpenSignalsLocked();  // with signalMu_ held
    void OnSignal(sdbus::Message& msg);  // inside ProcessPollFd, signalMu_ held
    void Notify(std::vector<WifiBackendChange> const& changes);

    Settings const settings_;

    std::mutex callMu_;
    std::unique_ptr<sdbus::IConnection> call_;  // guarded by callMu_
    std::string device_;                        // guarded by callMu_: empty without an interface
    std::string activation_;                    // guarded by callMu_: the last activation Associate began
    bool noVolatileProfiles_ = false;           // guarded by callMu_: the manager lacks AddAndActivateConnection2
    std::atomic<bool> lost_{false};  // set by failed calls and by the service leaving or returning

    std::mutex signalMu_;
    std::unique_ptr<sdbus::IConnection> signals_;       // guarded by signalMu_
    std::vector<std::shared_ptr<void>> matches_;        // guarded by signalMu_: the signal subscriptions
    std::vector<WifiBackendChange> pending_;             // guarded by signalMu_

    std::mutex handlerMu_;
    ChangeHandler handler_;  // guarded by handlerMu_
};

}  // namespace QV
