#pragma once
// The IP configuration of this machine, for IPConfig (foundation/ip_config.h):
// - local address: the source address the kernel picks for a UDP socket "connected" to the route
//   probe address (a connect on a UDP socket sends nothing);
// - mask: of the interface holding that address (getifaddrs);
// - gateway: of the IPv4 default route (rtnetlink), or the peer of a point-to-point link; never a
//   broadcast address;
// - DNS: the first IPv4 "nameserver" of the resolver configuration file;
// - DHCP server: from the Wi-Fi backend when it knows the lease, else left empty;
// - when the Wi-Fi lease is known to belong to the interface holding the local address, its
//   router and name server replace the gateway and the DNS server;
// - SSID and BSSID: from WifiUtils.
// Setting an address is not supported: SetIP does nothing and returns 0.
//
// Threads: no mutable state; safe from any thread. The queries run in the caller's network
// namespace.

#include <string>

#include "foundation/ip_config.h"
#include "foundation/qv_string.h"

namespace QV {

class WifiUtils;

class LinuxIPConfig final : public IPConfig::Provider {
public:
    struct Settings {
        // Where the route probe points; any address outside the local networks selects the
        // default route. Read from TAMSEL_ROUTE_PROBE_ADDRESS by FromEnvironment.
        std::string probeAddress = kDefaultProbeAddress;
        std::string resolverConfPath = "/etc/resolv.conf";

        static Settings FromEnvironment();
    };
    static constexpr char const* kDefaultProbeAddress = "192.0.2.1";

    LinuxIPConfig(WifiUtils& wifi, Settings settings);

    // Installs a process-lived LinuxIPConfig over WifiUtils::Shared() as IPConfig's provider.
    static void Install();

    QVRESULT GetConfigParameters(IPConfig::IPConfigParams& params) override;
    QVRESULT SetIP(IPConfig::IPConfigParams& params, int value) override;
    QVRESULT DnsResolve(QvString const& host, int timeout, QvString& out) override;

private:
    WifiUtils& wifi_;
    Settings const settings_;
};

// The current link's SSID / BSSID (upper-case pairs joined by ":") from WifiUtils::Shared(); the
// argument is left as it was when there is none.
void GetSSID(QvString& ssid);
void GetBSSID(QvString& bssid);

}  // namespace QV
