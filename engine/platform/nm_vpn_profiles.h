#pragma once
// NetworkManager's VPN connection profiles (connections of type "vpn" in
// org.freedesktop.NetworkManager.Settings): listing them, raising one's autoconnect priority
// and deleting them. Profiles are saved by NetworkManager itself.
//
// One object is used by one thread at a time; it holds its own system-bus connection, opened by
// Open. Failures are returned with the D-Bus error text.

#include <cstdint>
#include <memory>
#include <map>
#include <string>
#include <variant>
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

// A profile's settings as "<setting>.<name>" -> text or number: strings, integers and flags
// (flags as 0 or 1), and the VPN plugin's data entries as "vpn.data.<name>". Values of other
// kinds (addresses, byte strings, lists) are left out.
using NmFlatSettings = std::map<std::string, std::variant<std::string, int64_t>>;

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
    bool GetFlatSettings(std::string const& path, NmFlatSettings& out, std::string* error);
    // Changes the named values and saves the profile; the rest stays as it is. A value keeps the
    // D-Bus type it has (a number out of its range, or text for a number, fails and changes
    // nothing); a new one becomes a string or a 32-bit integer.
    bool UpdateFlatSettings(std::string const& path, NmFlatSettings const& changes, std::string* error);
    bool Delete(std::string const& path, std::string* error);

private:
    std::unique_ptr<sdbus::IConnection> bus_;
};

}  // namespace QV
