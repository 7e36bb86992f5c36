#pragma once
// NetworkManager's VPN connection profiles (connections of type "vpn" in
// org.freedesktop.NetworkManager.Settings): listing them, raising one's autoconnect priority
// and deleting them. Profiles are saved by NetworkManager itself.
//
// One object is used by one thread at a time; it holds its own system-bus connection, opened by
// Open. Failures are returned with the D-Bus error text.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sdbus {
class IConnection;
}

namespace QV {

struct NmVpnProfile {
    std::string path;         // the settings object
    std::string uuid;         // connection.uuid
    std::string id;           // connection.id, the profile's name
    std::string serviceType;  // vpn.service-type, the plugin's D-Bus name
    int32_t priority = 0;     // connection.autoconnect-priority
};

// Highest autoconnect priority NetworkManager accepts.
inline constexpr int32_t kNmMaxAutoconnectPriority = 999;

// The service type number of a VPN plugin: 1 PPTP, 2 L2TP, 3 any IPsec plugin, 0 others.
int NmVpnServiceTypeNumber(std::string const& serviceType);

class NmVpnProfiles {
public:
    NmVpnProfiles();
    ~NmVpnProfiles();
    NmVpnProfiles(NmVpnProfiles const&) = delete;
    NmVpnProfiles& operator=(NmVpnProfiles const&) = delete;

    bool Open(std::string* error);
    // Every VPN profile, in NetworkManager's order.
    bool List(std::vector<NmVpnProfile>& out, std::string* error);
    // Rewrites the profile's settings with a new autoconnect priority (the rest as they are).
    bool SetPriority(std::string const& path, int32_t priority, std::string* error);
    bool Delete(std::string const& path, std::string* error);

private:
    std::unique_ptr<sdbus::IConnection> bus_;
};

}  // namespace QV
