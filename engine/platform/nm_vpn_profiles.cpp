/*
 * Reads and rewrites NetworkManager's saved VPN profiles over the system bus with blocking calls.
 * Open has to succeed first: while bus_ is null the other methods return false and leave the error
 * text alone. Reading flattens the nested map of settings into "<setting>.<name>" keys.
 * UpdateFlatSettings goes the other way: it merges flat changes into a freshly read copy of the
 * profile and sends the whole back. Exceptions from the helpers and from sdbus-c++ are caught in
 * the public methods and become false plus a text.
 */
#include "platform/nm_vpn_profiles.h"

#include <sdbus-c++/sdbus-c++.h>

#include <climits>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <map>

#include "platform/nm_dbus_names.h"

namespace QV {

namespace {

constexpr char kSettingsPath[] = "/org/freedesktop/NetworkManager/Settings";
constexpr char kSettingsIface[] = "org.freedesktop.NetworkManager.Settings";
constexpr char kPluginPrefix[] = "org.freedesktop.NetworkManager.";

using PropertyMap = std::map<std::string, sdbus::Variant>;
using ConnectionSettings = std::map<std::string, PropertyMap>;

// Looks a value up without inserting anything. A missing section, a missing name and a value of
// another D-Bus type all give the fallback, so T has to match the published type exactly: a
// priority sent as "i" is found with int32_t, but with int64_t the fallback would come back.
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

// The caller may pass null to do without the text. A D-Bus error is recognised by its dynamic type
// so that its error name can go in front of the message; other exceptions, such as the
// invalid_argument from UpdateFlatSettings, give what() alone.
void Fail(std::string* error, std::exception const& e) {
    if (!error) return;
    if (auto const* dbus = dynamic_cast<sdbus::Error const*>(&e)) {
        *error = dbus->getName() + ": " + dbus->getMessage();
    } else {
        *error = e.what();
    }
}

// Failure shows as a thrown sdbus::Error, not through the return value, so a call to it belongs
// inside a try block.
bool GetSettings(sdbus::IConnection& bus, std::string const& path, ConnectionSettings& settings) {
    sdbus::createProxy(bus, kNmService, path)
        ->callMethod("GetSettings")
        .onInterface(kNmSettingsConnectionIface)
        .storeResultsTo(settings);
    return true;
}

// Adds the VPN secrets in NetworkManager's own storage (never asks the user); without any, or
// without the right to read them, the settings stay as they are.
void AddStoredSecrets(sdbus::IConnection& bus, std::string const& path, ConnectionSettings& settings) {
    ConnectionSettings secrets;
    try {
        sdbus::createProxy(bus, kNmService, path)
            ->callMethod("GetSecrets")
            .onInterface(kNmSettingsConnectionIface)
            .withArguments(std::string("vpn"))
            .storeResultsTo(secrets);
    } catch (sdbus::Error const&) {
        return;
    }
    auto const vpn = secrets.find("vpn");
    if (vpn == secrets.end()) return;
    auto const stored = vpn->second.find("secrets");
    if (stored != vpn->second.end() && stored->second.peekValueType() == "a{ss}") settings["vpn"]["secrets"] = stored->second;
}

constexpr char kVpnDataPrefix[] = "vpn.data.";

// `value` as a variant of D-Bus type `type` ("" for a new value); false when it does not fit.
bool ToVariant(std::variant<std::string, int64_t> const& value, std::string const& type, sdbus::Variant& out) {
    // Text fits only a string or a name that has no type yet. The text "5" is not parsed for an
    // integer setting; the caller has to pass a number.
    if (auto const* text = std::get_if<std::string>(&value)) {
        if (!type.empty() && type != "s") return false;
        out = sdbus::Variant(*text);
        return true;
    }
    int64_t const n = std::get<int64_t>(value);
    // An existing type decides the width, and a number outside it is refused before the cast could
    // wrap it. Only a new value is sized by its magnitude: 999 becomes an "i", while 5000000000
    // misses this branch and ends as an "x" further down.
    if (type == "i" || (type.empty() && n >= INT32_MIN && n <= INT32_MAX)) {
        if (n < INT32_MIN || n > INT32_MAX) return false;
        out = sdbus::Variant(static_cast<int32_t>(n));
    } else if (type == "u") {
        if (n < 0 || n > static_cast<int64_t>(UINT32_MAX)) return false;
        out = sdbus::Variant(static_cast<uint32_t>(n));
    } else if (type == "b") {
        if (n != 0 && n != 1) return false;
        out = sdbus::Variant(n == 1);
    } else if (type == "x" || type.empty()) {
        out = sdbus::Variant(n);
    } else if (type == "t") {
        if (n < 0) return false;
        out = sdbus::Variant(static_cast<uint64_t>(n));
    } else {
        return false;
    }
    return true;
}

}  // namespace

int NmVpnServiceTypeNumber(std::string const& serviceType) {
    // Plugins name themselves "org.freedesktop.NetworkManager.<plugin>"; older profiles may
    // carry the bare plugin name.
    std::string plugin = serviceType;
    // sizeof counts the terminating zero, hence the minus one.
    // "org.freedesktop.NetworkManager.l2tp" loses its first 31 characters and leaves "l2tp", which
    // gives 2.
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
            // NetworkManager lists Wi-Fi, wired and VPN connections together and only the settings
            // tell them apart, which is why each path costs a GetSettings call.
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
    return UpdateFlatSettings(path, {{"connection.autoconnect-priority", int64_t{priority}}}, error);
}

bool NmVpnProfiles::GetFlatSettings(std::string const& path, NmFlatSettings& out, std::string* error) {
    out.clear();
    if (!bus_) return false;
    try {
        ConnectionSettings settings;
        GetSettings(*bus_, path, settings);
        for (auto const& [setting, values] : settings) {
            for (auto const& [name, value] : values) {
                std::string const key = setting + "." + name;
                std::string const type = value.peekValueType();
                // Variant::get throws on a type mismatch, so each D-Bus type has its own branch.
                // The number types and flags all end as int64_t, which loses the original type;
                // UpdateFlatSettings therefore looks it up again in the profile.
                if (type == "s") {
                    out[key] = value.get<std::string>();
                } else if (type == "i") {
                    out[key] = int64_t{value.get<int32_t>()};
                } else if (type == "u") {
                    out[key] = int64_t{value.get<uint32_t>()};
                } else if (type == "x") {
                    out[key] = value.get<int64_t>();
                } else if (type == "t") {
                    out[key] = static_cast<int64_t>(value.get<uint64_t>());
                } else if (type == "b") {
                    out[key] = int64_t{value.get<bool>() ? 1 : 0};
                } else if (key == "vpn.data" && type == "a{ss}") {
                    // Each plugin option becomes an entry of its own: the pair "mtu" and "1400" is
                    // stored as "vpn.data.mtu" with the text "1400".
                    for (auto const& [k, v] : value.get<std::map<std::string, std::string>>()) out[kVpnDataPrefix + k] = v;
                }
            }
        }
        return true;
    } catch (std::exception const& e) {
        Fail(error, e);
        return false;
    }
}

bool NmVpnProfiles::UpdateFlatSettings(std::string const& path, NmFlatSettings const& changes, std::string* error) {
    if (!bus_) return false;
    try {
        // Update replaces the whole profile: the current settings go back with the changes, and
        // the VPN secrets NetworkManager stores go back with them so none is dropped.
        ConnectionSettings settings;
        GetSettings(*bus_, path, settings);
        if (settings.count("vpn")) AddStoredSecrets(*bus_, path, settings);
        std::map<std::string, std::string> data;
        bool dataChanged = false;
        // This creates an empty section when the profile has none. The reference stays valid while
        // the loop below adds sections, because std::map does not move its elements.
        auto& vpn = settings["vpn"];
        if (vpn.count("data") && vpn["data"].peekValueType() == "a{ss}") data = vpn["data"].get<std::map<std::string, std::string>>();
        for (auto const& [key, value] : changes) {
            if (key.rfind(kVpnDataPrefix, 0) == 0 && key.size() > sizeof kVpnDataPrefix - 1) {
                auto const* text = std::get_if<std::string>(&value);
                if (!text) throw std::invalid_argument(key + ": the VPN data takes text");
                data[key.substr(sizeof kVpnDataPrefix - 1)] = *text;
                dataChanged = true;
                continue;
            }
            size_t const dot = key.find('.');
            // A key needs text on both sides of its first dot: ".id", "connection" and
            // "connection." all throw, while "connection.id" is split in two. The throw comes
            // before Update is sent, so one bad entry leaves the saved profile untouched even if
            // earlier entries were already merged into the local copy.
            if (dot == 0 || dot == std::string::npos || dot + 1 == key.size()) throw std::invalid_argument(key + ": not <setting>.<name>");
            auto& values = settings[key.substr(0, dot)];
            std::string const name = key.substr(dot + 1);
            auto it = values.find(name);
            std::string const type = it == values.end() ? std::string() : it->second.peekValueType();
            sdbus::Variant converted;
            if (!ToVariant(value, type, converted)) throw std::invalid_argument(key + ": the value does not fit its type " + type);
            values[name] = converted;
        }
        if (dataChanged) vpn["data"] = sdbus::Variant(data);
        // Takes out the section created by the lookup above, so a profile that is not a VPN is not
        // sent back with an empty "vpn" setting.
        if (vpn.empty()) settings.erase("vpn");
        sdbus::createProxy(*bus_, kNmService, path)
            ->callMethod("Update")
            .onInterface(kNmSettingsConnectionIface)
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
        // No result is asked for, so sdbus-c++ makes the call when the temporary invoker is
        // destroyed at the end of this statement. An error reply is thrown from there, still
        // inside the try.
        sdbus::createProxy(*bus_, kNmService, path)->callMethod("Delete").onInterface(kNmSettingsConnectionIface);
        return true;
    } catch (std::exception const& e) {
        Fail(error, e);
        return false;
    }
}

}  // namespace QV
