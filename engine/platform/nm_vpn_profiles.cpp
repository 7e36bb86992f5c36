#include "platform/nm_vpn_profiles.h"

#include <sdbus-c++/sdbus-c++.h>

#include <exception>
#include <map>

namespace QV {

namespace {

constexpr char kNmService[] = "org.freedesktop.NetworkManager";
constexpr char kSettingsPath[] = "/org/freedesktop/NetworkManager/Settings";
constexpr char kSettingsIface[] = "org.freedesktop.NetworkManager.Settings";
constexpr char kConnectionIface[] = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr char kPluginPrefix[] = "org.freedesktop.NetworkManager.";

using PropertyMap = std::map<std::string, sdbus::Variant>;
using ConnectionSettings = std::map<std::string, PropertyMap>;

template <typename T>
T Field(ConnectionSettings const& settings, char const* setting, char const* key, T fallback) {
    auto s = settings.find(setting);
    if (s == settings.end()) return fallback;
    auto it = s->second.find(key);
    if (it == s->second.end()) return fallback;
    try {
        return it->second.get<T>();
    } catch (sdbus::Error const&) {
        return fallback;
    }
}

void Fail(std::string* error, std::exception const& e) {
    if (!error) return;
    if (auto const* dbus = dynamic_cast<sdbus::Error const*>(&e)) {
        *error = dbus->getName() + ": " + dbus->getMessage();
    } else {
        *error = e.what();
    }
}

bool GetSettings(sdbus::IConnection& bus, std::string const& path, ConnectionSettings& settings) {
    sdbus::createProxy(bus, kNmService, path)
        ->callMethod("GetSettings")
        .onInterface(kConnectionIface)
        .storeResultsTo(settings);
    return true;
}

}  // namespace

int NmVpnServiceTypeNumber(std::string const& serviceType) {
    // Plugins name themselves "org.freedesktop.NetworkManager.<plugin>"; older profiles may
    // carry the bare plugin name.
    std::string plugin = serviceType;
    if (plugin.rfind(kPluginPrefix, 0) == 0) plugin = plugin.substr(sizeof kPluginPrefix - 1);
    if (plugin == "pptp") return 1;
    if (plugin == "l2tp") return 2;
    if (plugin == "libreswan" || plugin == "openswan" || plugin == "strongswan" || plugin == "ipsec" ||
        plugin == "vpnc") {
        return 3;
    }
    return 0;
}

NmVpnProfiles::NmVpnProfiles() = default;
NmVpnProfiles::~NmVpnProfiles() = default;

bool NmVpnProfiles::Open(std::string* error) {
    try {
        bus_ = sdbus::createSystemBusConnection();
        return true;
    } catch (std::exception const& e) {
        Fail(error, e);
        return false;
    }
}

bool NmVpnProfiles::List(std::vector<NmVpnProfile>& out, std::string* error) {
    out.clear();
    if (!bus_) return false;
    try {
        std::vector<sdbus::ObjectPath> paths;
        sdbus::createProxy(*bus_, kNmService, kSettingsPath)
            ->callMethod("ListConnections")
            .onInterface(kSettingsIface)
            .storeResultsTo(paths);
        for (auto const& path : paths) {
            ConnectionSettings settings;
            try {
                GetSettings(*bus_, path, settings);
            } catch (sdbus::Error const&) {
                // Deleted while we listed: it is no longer a profile to describe.
                continue;
            }
            if (Field<std::string>(settings, "connection", "type", "") != "vpn") continue;
            NmVpnProfile profile;
            profile.path = path;
            profile.uuid = Field<std::string>(settings, "connection", "uuid", "");
            profile.id = Field<std::string>(settings, "connection", "id", "");
            profile.serviceType = Field<std::string>(settings, "vpn", "service-type", "");
            profile.priority = Field<int32_t>(settings, "connection", "autoconnect-priority", 0);
            out.push_back(std::move(profile));
        }
        return true;
    } catch (std::exception const& e) {
        Fail(error, e);
        return false;
    }
}

bool NmVpnProfiles::SetPriority(std::string const& path, int32_t priority, std::string* error) {
    if (!bus_) return false;
    try {
        // Update replaces the whole profile, so the current settings go back with the one change.
        // Secrets are not in them; NetworkManager keeps the stored ones and asks agents for theirs.
        ConnectionSettings settings;
        GetSettings(*bus_, path, settings);
        settings["connection"]["autoconnect-priority"] = sdbus::Variant(priority);
        sdbus::createProxy(*bus_, kNmService, path)
            ->callMethod("Update")
            .onInterface(kConnectionIface)
            .withArguments(settings);
        return true;
    } catch (std::exception const& e) {
        Fail(error, e);
        return false;
    }
}

bool NmVpnProfiles::Delete(std::string const& path, std::string* error) {
    if (!bus_) return false;
    try {
        sdbus::createProxy(*bus_, kNmService, path)->callMethod("Delete").onInterface(kConnectionIface);
        return true;
    } catch (std::exception const& e) {
        Fail(error, e);
        return false;
    }
}

}  // namespace QV
