/*
 * Drives Wi-Fi through NetworkManager over two system-bus connections: call_ makes blocking calls
 * under callMu_, and signals_ is polled through PollFd and ProcessPollFd under signalMu_. Calls
 * that need the device go through EnsureInterfaceLocked, which searches for it again when lost_ is
 * set or device_ is empty. Both sides set lost_: a failed call, and a signal saying that the
 * manager or its devices changed. Signals are only queued as changes, and the handler receives
 * them after signalMu_ is released. The two bus mutexes are not held together, so they need no
 * order between them.
 */
#include "platform/nm_wifi_backend.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <map>
#include <sdbus-c++/sdbus-c++.h>
#include <sstream>
#include <utility>

#include "foundation/clock.h"
#include "foundation/qvresult.h"
#include "foundation/tracer.h"
#include "platform/nm_dbus_names.h"
#include "platform/wifi_utils.h"

namespace QV {

namespace {

constexpr char kNmPath[] = "/org/freedesktop/NetworkManager";
constexpr char kNmIface[] = "org.freedesktop.NetworkManager";
constexpr char kDeviceIface[] = "org.freedesktop.NetworkManager.Device";
constexpr char kWirelessIface[] = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr char kApIface[] = "org.freedesktop.NetworkManager.AccessPoint";
constexpr char kActiveIface[] = "org.freedesktop.NetworkManager.Connection.Active";
constexpr char kDhcp4Iface[] = "org.freedesktop.NetworkManager.DHCP4Config";
constexpr char kPropsIface[] = "org.freedesktop.DBus.Properties";
constexpr char kLoginIface[] = "org.freedesktop.login1.Manager";

constexpr uint32_t kDeviceTypeWifi = 2;
// The device holds a link from configuring (associated, getting an address) up to activated.
constexpr uint32_t kDeviceStateConfig = 50;
constexpr uint32_t kDeviceStateActivated = 100;

using PropertyMap = std::map<std::string, sdbus::Variant>;
using ConnectionSettings = std::map<std::string, PropertyMap>;

// Errors that mean the service, the device or its interface is gone: the device must be found
// again. A vanished bus connection also drops the call connection.
bool IsLostError(std::string const& name) {
    // UnknownMethod is in the list because a service may also answer it for an object path it no
    // longer exports. A caller that probes for an optional method has to look at the error name
    // before it hands the error to FailedCall, as Associate does.
    static char const* const kLost[] = {
        "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
        "org.freedesktop.DBus.Error.UnknownObject",  "org.freedesktop.DBus.Error.UnknownMethod",
        "org.freedesktop.DBus.Error.UnknownInterface", "org.freedesktop.DBus.Error.NoReply",
        "org.freedesktop.DBus.Error.Disconnected",   "org.freedesktop.DBus.Error.NoServer",
    };
    return std::any_of(std::begin(kLost), std::end(kLost), [&](char const* n) { return name == n; });
}

// Both names are in the lost list too, so an error that drops call_ is also reported as Lost.
bool IsConnectionError(std::string const& name) {
    return name == "org.freedesktop.DBus.Error.Disconnected" || name == "org.freedesktop.DBus.Error.NoServer";
}

// A missing name or a value of another D-Bus type gives the fallback instead of an exception, so
// one odd property does not spoil a whole GetAll reply.
template <typename T>
T Field(PropertyMap const& props, char const* name, T fallback) {
    auto it = props.find(name);
    if (it == props.end()) return fallback;
    try {
        return it->second.get<T>();
    } catch (sdbus::Error const&) {
        return fallback;
    }
}

bool IsIPv4(std::string const& text) {
    in_addr addr{};
    return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

// The first dotted IPv4 address of a space-separated list; empty when there is none.
std::string FirstIPv4(std::string const& list) {
    std::istringstream in(list);
    std::string word;
    while (in >> word) {
        if (IsIPv4(word)) return word;
    }
    return {};
}

}  // namespace

NmWifiBackend::NmWifiBackend(Settings settings) : settings_(settings) {}

// The matches belong to the signal connection and their callbacks hold this object's pointer, so
// they are released first, then the connection, and both before the members go.
NmWifiBackend::~NmWifiBackend() {
    {
        std::lock_guard<std::mutex> lock(signalMu_);
        matches_.clear();
        signals_.reset();
    }
    std::lock_guard<std::mutex> lock(callMu_);
    call_.reset();
}

// Null means only that the system bus could not be reached. A missing Wi-Fi device or failed
// signal subscriptions still give a usable object: the device is searched for again by later
// calls, and AcquireInterface tries the subscriptions again.
std::unique_ptr<NmWifiBackend> NmWifiBackend::Connect(Settings settings) {
    std::unique_ptr<NmWifiBackend> backend(new NmWifiBackend(settings));
    {
        std::lock_guard<std::mutex> lock(backend->callMu_);
        if (!backend->EnsureConnectionLocked()) return nullptr;
        if (!backend->AcquireLocked()) QV_TRACE_INFO("WIFI", "NetworkManager: no Wi-Fi device yet");
    }
    std::lock_guard<std::mutex> lock(backend->signalMu_);
    backend->OpenSignalsLocked();
    return backend;
}

// Asks the bus daemon, not the manager, over a connection of its own, so it needs no backend
// object and no lock, and does not start the service. An unreachable bus or no answer within two
// seconds counts as not running.
bool NmWifiBackend::ServiceRunning() {
    try {
        auto connection = sdbus::createSystemBusConnection();
        auto bus = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        bool owned = false;
        bus->callMethod("NameHasOwner")
            .onInterface("org.freedesktop.DBus")
            .withTimeout(std::chrono::seconds(2))
            .withArguments(std::string(kNmService))
            .storeResultsTo(owned);
        return owned;
    } catch (std::exception const&) {
        return false;
    }
}

// Turns exceptions into a CallResult so that callers can branch on Ok, Failed and Lost. D-Bus
// errors go through FailedCall, which may reset call_ and set lost_, so callMu_ has to be held.
// Whatever the lambda had assigned before the throw stays assigned.
template <typename F>
NmWifiBackend::CallResult NmWifiBackend::Guard(char const* what, F&& call) {
    try {
        call();
        return CallResult::Ok;
    } catch (sdbus::Error const& e) {
        return FailedCall(what, e);
    } catch (std::exception const& e) {
        QV_TRACE_WARNING(QV_E_FAIL, "WIFI", "NetworkManager %s failed: %s", what, e.what());
        return CallResult::Failed;
    }
}

// Appends the arguments in order, and their C++ types form the D-Bus signature of the call. That
// is why callers wrap paths in sdbus::ObjectPath: a plain std::string would go out as "s" instead
// of "o". Needs callMu_ and a non-null call_; error replies and timeouts are thrown as
// sdbus::Error.
template <typename... Args>
sdbus::MethodReply NmWifiBackend::CallLocked(std::string const& object, char const* iface, char const* method,
                                             Args const&... args) {
    auto proxy = sdbus::createProxy(*call_, kNmService, object);
    auto call = proxy->createMethodCall(iface, method);
    ((call << args), ...);
    return proxy->callMethod(call, std::chrono::milliseconds(settings_.callTimeoutMs));
}

// Throws both when the call fails and when the property has another type than T, so each use sits
// in Guard or in a try block of its own.
template <typename T>
T NmWifiBackend::PropertyLocked(std::string const& object, char const* iface, char const* name) {
    sdbus::Variant v;
    auto reply = CallLocked(object, kPropsIface, "Get", std::string(iface), std::string(name));
    reply >> v;
    return v.get<T>();
}

// Sorts an error into Lost or Failed. Dropping call_ lets the next EnsureConnectionLocked open a
// new connection, and lost_ makes the next EnsureInterfaceLocked search for the device again.
// Other errors, such as a refused request, leave both as they are.
NmWifiBackend::CallResult NmWifiBackend::FailedCall(char const* what, sdbus::Error const& e) {
    if (IsConnectionError(e.getName())) call_.reset();
    if (IsLostError(e.getName())) {
        lost_ = true;
        QV_TRACE_WARNING(QV_E_FAIL, "WIFI", "NetworkManager %s: interface lost (%s)", what, e.getName().c_str());
        return CallResult::Lost;
    }
    QV_TRACE_WARNING(QV_E_FAIL, "WIFI", "NetworkManager %s failed: %s %s", what, e.getName().c_str(),
                     e.getMessage().c_str());
    return CallResult::Failed;
}

bool NmWifiBackend::EnsureConnectionLocked() {
    if (call_) return true;
    try {
        call_ = sdbus::createSystemBusConnection();
        return true;
    } catch (std::exception const& e) {
        QV_TRACE_WARNING(QV_E_FAIL, "WIFI", "NetworkManager: system bus not reachable: %s", e.what());
        return false;
    }
}

// The old path is cleared first, so a search that finds nothing leaves device_ empty and the next
// EnsureInterfaceLocked searches again. The first Wi-Fi device in the manager's order is taken;
// with two adapters the second is not used.
bool NmWifiBackend::AcquireLocked() {
    device_.clear();
    if (!EnsureConnectionLocked()) return false;
    std::vector<sdbus::ObjectPath> devices;
    CallResult r = Guard("GetDevices", [&] {
        auto reply = CallLocked(kNmPath, kNmIface, "GetDevices");
        reply >> devices;
    });
    if (r != CallResult::Ok) return false;
    for (auto const& path : devices) {
        uint32_t type = 0;
        r = Guard("DeviceType", [&] { type = PropertyLocked<uint32_t>(path, kDeviceIface, "DeviceType"); });
        if (r == CallResult::Ok && type == kDeviceTypeWifi) {
            device_ = path;
            lost_ = false;
            QV_TRACE_INFO("WIFI", "NetworkManager: Wi-Fi device %s", device_.c_str());
            return true;
        }
    }
    return false;
}

bool NmWifiBackend::EnsureInterfaceLocked() {
    if (!EnsureConnectionLocked()) return false;
    // The exchange stands first so that it runs every time and uses up the mark. If the search
    // then fails, the empty device_ brings the next call back here even though lost_ is now false.
    if (lost_.exchange(false) || device_.empty()) return AcquireLocked();
    return true;
}

// Searches for the device even when the known one still looks good, unlike HasInterface, which
// keeps it until it is marked lost.
bool NmWifiBackend::AcquireInterface() {
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(callMu_);
        found = AcquireLocked();
    }
    // A bus that went away and came back needs the signal subscriptions again.
    std::lock_guard<std::mutex> lock(signalMu_);
    if (!signals_) OpenSignalsLocked();
    return found;
}

bool NmWifiBackend::HasInterface() {
    std::lock_guard<std::mutex> lock(callMu_);
    return EnsureInterfaceLocked();
}

std::string NmWifiBackend::DevicePath() {
    std::lock_guard<std::mutex> lock(callMu_);
    return device_;
}

// An empty result means the manager could not be asked, which differs from a radio that is known
// to be off.
std::optional<bool> NmWifiBackend::IsPowerOn() {
    std::lock_guard<std::mutex> lock(callMu_);
    if (!EnsureConnectionLocked()) return std::nullopt;
    PropertyMap props;
    CallResult r = Guard("manager properties", [&] {
        auto reply = CallLocked(kNmPath, kPropsIface, "GetAll", std::string(kNmIface));
        reply >> props;
    });
    if (r != CallResult::Ok) return std::nullopt;
    // The software setting and the hardware switch both have to be on. Without a published
    // WirelessEnabled the radio counts as off, but without WirelessHardwareEnabled the switch is
    // taken to be on, so the setting alone decides.
    return Field<bool>(props, "WirelessEnabled", false) && Field<bool>(props, "WirelessHardwareEnabled", true);
}

// Returns 0, EIO when the manager could not be reached or refused the setting, or ERFKILL when the
// setting was taken but the hardware switch keeps the radio off. If the switch cannot be read,
// hardwareOn keeps its starting value and the result is 0.
int NmWifiBackend::SetPower(bool on) {
    std::lock_guard<std::mutex> lock(callMu_);
    if (!EnsureConnectionLocked()) return EIO;
    CallResult r = Guard("WirelessEnabled", [&] {
        CallLocked(kNmPath, kPropsIface, "Set", std::string(kNmIface), std::string("WirelessEnabled"),
                   sdbus::Variant(on));
    });
    if (r != CallResult::Ok) return EIO;
    if (!on) return 0;
    // The manager takes the setting even while the hardware switch holds the radio off.
    bool hardwareOn = true;
    Guard("WirelessHardwareEnabled", [&] {
        hardwareOn = PropertyLocked<bool>(kNmPath, kNmIface, "WirelessHardwareEnabled");
    });
    return hardwareOn ? 0 : ERFKILL;
}

// Does not use Guard, because FailedCall would treat an unknown object as a lost interface, and
// here that is only an access point that has gone. The property types have to match what the
// manager publishes: Strength is a byte, so it is read as uint8_t, and with any other type Field
// would give its fallback of 0.
NmWifiBackend::CallResult NmWifiBackend::ReadApLocked(std::string const& path, ApInfo& ap) {
    PropertyMap props;
    try {
        auto reply = CallLocked(path, kPropsIface, "GetAll", std::string(kApIface));
        reply >> props;
    } catch (sdbus::Error const& e) {
        // An access point may vanish between the list and this read; only a lost service counts.
        if (IsConnectionError(e.getName())) call_.reset();
        if (e.getName() == "org.freedesktop.DBus.Error.ServiceUnknown" || IsConnectionError(e.getName())) {
            lost_ = true;
            return CallResult::Lost;
        }
        return CallResult::Failed;
    } catch (std::exception const&) {
        return CallResult::Failed;
    }
    auto ssid = Field<std::vector<uint8_t>>(props, "Ssid", {});
    ap.path = path;
    ap.entry.ssid.assign(ssid.begin(), ssid.end());
    ap.entry.bssid = Field<std::string>(props, "HwAddress", "");
    ap.entry.rssi = NmStrengthToRssi(Field<uint8_t>(props, "Strength", 0));
    ap.flags.flags = Field<uint32_t>(props, "Flags", 0);
    ap.flags.wpaFlags = Field<uint32_t>(props, "WpaFlags", 0);
    ap.flags.rsnFlags = Field<uint32_t>(props, "RsnFlags", 0);
    ap.entry.securityModes = NmSecurityModes(ap.flags);
    ap.entry.adHoc = Field<uint32_t>(props, "Mode", kNmWifiModeInfra) == kNmWifiModeAdhoc;
    return CallResult::Ok;
}

// Appends to the list without clearing it. An access point that cannot be read is left out and the
// rest still count; only a lost service ends the loop early.
NmWifiBackend::CallResult NmWifiBackend::ListApsLocked(std::vector<ApInfo>& aps) {
    std::vector<sdbus::ObjectPath> paths;
    CallResult r = Guard("GetAllAccessPoints", [&] {
        auto reply = CallLocked(device_, kWirelessIface, "GetAllAccessPoints");
        reply >> paths;
    });
    if (r != CallResult::Ok) return r;
    for (auto const& path : paths) {
        ApInfo ap;
        r = ReadApLocked(path, ap);
        if (r == CallResult::Lost) return r;
        if (r == CallResult::Ok) aps.push_back(std::move(ap));
    }
    return CallResult::Ok;
}

// Has three outcomes: Lost, Ok with known set and a time to compare, and Ok with known false when
// the property cannot be read for another reason. Scan waits only in the second case.
NmWifiBackend::CallResult NmWifiBackend::LastScanLocked(int64_t& lastScan, bool& known) {
    known = false;
    try {
        lastScan = PropertyLocked<int64_t>(device_, kWirelessIface, "LastScan");
        known = true;
        return CallResult::Ok;
    } catch (sdbus::Error const& e) {
        if (IsConnectionError(e.getName())) call_.reset();
        if (e.getName() == "org.freedesktop.DBus.Error.ServiceUnknown" ||
            e.getName() == "org.freedesktop.DBus.Error.UnknownObject" || IsConnectionError(e.getName())) {
            lost_ = true;
            return CallResult::Lost;
        }
        return CallResult::Ok;  // a manager too old to publish LastScan: no wait
    }
}

// Holds callMu_ for the whole scan, the wait included, so other calls on this object block until
// it ends. Returns 0, ENODEV when the device or service is gone, or EIO when the list cannot be
// read; the caller's list is replaced only on success.
int NmWifiBackend::Scan(std::vector<WifiScanEntry>& out) {
    std::lock_guard<std::mutex> lock(callMu_);
    if (!EnsureInterfaceLocked()) return ENODEV;
    int64_t before = 0;
    bool known = false;
    if (LastScanLocked(before, known) == CallResult::Lost) return ENODEV;
    CallResult r = Guard("RequestScan", [&] { CallLocked(device_, kWirelessIface, "RequestScan", PropertyMap{}); });
    if (r == CallResult::Lost) return ENODEV;
    // A refused request (a scan already running, or one just finished) leaves the manager's list
    // as fresh as it gets; otherwise wait, bounded, for the scan to finish.
    if (r == CallResult::Ok && known) {
        Clock& clock = CurrentClock();
        // The steady clock keeps the limit right when the wall clock is set meanwhile. With a
        // scanWaitMs of 3000 and a scanPollMs of 500 the loop polls about six times. Running out
        // of time is no error: the list is then read as it stands.
        int64_t const deadline = clock.NowSteadyMs() + settings_.scanWaitMs;
        while (clock.NowSteadyMs() < deadline) {
            clock.SleepMs(settings_.scanPollMs);
            int64_t now = 0;
            bool stillKnown = false;
            if (LastScanLocked(now, stillKnown) == CallResult::Lost) return ENODEV;
            // Any change of LastScan means that a scan has finished since the request; the value
            // itself is not interpreted.
            if (!stillKnown || now != before) break;
        }
    }
    std::vector<ApInfo> aps;
    r = ListApsLocked(aps);
    if (r == CallResult::Lost) return ENODEV;
    if (r != CallResult::Ok) return EIO;
    out.clear();
    for (auto& ap : aps) out.push_back(ap.entry);
    return 0;
}

// Ok with an empty path means that there is no link; any other result means that the device could
// not be asked. D-Bus has no empty object path, so the manager writes "/" for none, and that is
// turned into an empty string here.
NmWifiBackend::CallResult NmWifiBackend::LinkApPathLocked(std::string& apPath) {
    apPath.clear();
    // Some managers publish no active access point; the active connection names it too.
    try {
        apPath = PropertyLocked<sdbus::ObjectPath>(device_, kWirelessIface, "ActiveAccessPoint");
    } catch (std::exception const&) {
        apPath.clear();
    }
    if (!apPath.empty() && apPath != "/") return CallResult::Ok;
    apPath.clear();
    std::string active;
    CallResult r = Guard("ActiveConnection", [&] {
        active = PropertyLocked<sdbus::ObjectPath>(device_, kDeviceIface, "ActiveConnection");
    });
    if (r != CallResult::Ok || active.empty() || active == "/") return r;
    try {
        apPath = PropertyLocked<sdbus::ObjectPath>(active, kActiveIface, "SpecificObject");
    } catch (std::exception const&) {
        apPath.clear();  // the connection went away meanwhile: no link
    }
    if (apPath == "/") apPath.clear();
    return CallResult::Ok;
}

std::string NmWifiBackend::LinkKeyManagementLocked() {
    // The key management of the connection in use, from its settings; empty when not known.
    std::string keyMgmt;
    try {
        std::string const active = PropertyLocked<sdbus::ObjectPath>(device_, kDeviceIface, "ActiveConnection");
        if (active.empty() || active == "/") return keyMgmt;
        std::string const connection = PropertyLocked<sdbus::ObjectPath>(active, kActiveIface, "Connection");
        if (connection.empty() || connection == "/") return keyMgmt;
        auto reply = CallLocked(connection, kNmSettingsConnectionIface, "GetSettings");
        std::map<std::string, std::map<std::string, sdbus::Variant>> settings;
        reply >> settings;
        auto const section = settings.find("802-11-wireless-security");
        // A profile for an open network has no security section. Associate writes "none" for
        // static WEP as well, so the answer alone does not tell the two apart; NmLinkSecurity also
        // gets the access point's flags.
        if (section == settings.end()) return "none";
        auto const found = section->second.find("key-mgmt");
        if (found != section->second.end()) keyMgmt = found->second.get<std::string>();
    } catch (std::exception const&) {
        keyMgmt.clear();
    }
    return keyMgmt;
}

bool NmWifiBackend::CurrentLink(WifiLinkInfo& link) {
    std::lock_guard<std::mutex> lock(callMu_);
    if (!EnsureInterfaceLocked()) return false;
    uint32_t state = 0;
    CallResult r = Guard("device state", [&] { state = PropertyLocked<uint32_t>(device_, kDeviceIface, "State"); });
    // Both ends of the range count as linked: 50, 70 and 100 pass, 40 and 110 do not. A link is
    // therefore reported while the address is still being fetched.
    if (r != CallResult::Ok || state < kDeviceStateConfig || state > kDeviceStateActivated) return false;
    std::string apPath;
    if (LinkApPathLocked(apPath) != CallResult::Ok || apPath.empty()) return false;
    ApInfo ap;
    // Without a network name there is nothing to report as a link. The caller's structure is
    // filled only after this last check, so a false return leaves it unchanged.
    if (ReadApLocked(apPath, ap) != CallResult::Ok || ap.entry.ssid.empty()) return false;
    link.ssid = ap.entry.ssid;
    link.bssid = ap.entry.bssid;
    link.rssi = ap.entry.rssi;
    // The key management is passed as a string_view into a temporary string, which lives until the
    // end of this statement; NmLinkSecurity returns a number, so nothing points into it
    // afterwards.
    link.security = NmLinkSecurity(ap.flags, LinkKeyManagementLocked());
    return true;
}

// True means that the manager accepted the profile and began to activate it, not that the link is
// up; CurrentLink or a later Link change tells that. Keeps the activation's path in activation_ so
// that CancelAssociation can end it.
bool NmWifiBackend::Associate(WifiScanEntry const& target, char const* key) {
    std::lock_guard<std::mutex> lock(callMu_);
    if (!EnsureInterfaceLocked()) return false;

    // The target's access point as the manager knows it now; its flags decide the key management.
    std::vector<ApInfo> aps;
    if (ListApsLocked(aps) == CallResult::Lost) return false;
    // Both addresses go through the same reformatting, so a difference in notation does not
    // prevent a match. When the target names no usable address, the first access point with its
    // network name is taken.
    std::string const wanted = WifiUtils::ReformatBSSID(target.bssid);
    ApInfo const* match = nullptr;
    for (auto const& ap : aps) {
        if (ap.entry.ssid != target.ssid) continue;
        // The first access point of the network is only a stand-by: the search goes on and an
        // exact address match replaces it. The pointer refers into aps, which must not change from
        // here on.
        if (!match) match = &ap;
        if (!wanted.empty() && WifiUtils::ReformatBSSID(ap.entry.bssid) == wanted) {
            match = &ap;
            break;
        }
    }
    // With no match, for instance when the network has dropped out of the manager's list, the
    // modes from the caller's earlier scan decide.
    WifiSecurityMask const modes = match ? match->entry.securityModes : target.securityModes;
    NmKeyManagement const keyMgmt = NmChooseKeyManagement(modes);
    if (keyMgmt == NmKeyManagement::Refused) {
        QV_TRACE_WARNING(QV_E_FAIL, "WIFI", "NetworkManager: %.32s needs 802.1X credentials; not associating",
                         target.ssid.c_str());
        return false;
    }

    ConnectionSettings settings;
    settings["connection"]["id"] = sdbus::Variant(target.ssid);
    settings["connection"]["type"] = sdbus::Variant(std::string("802-11-wireless"));
    // An SSID is a string of bytes with no fixed encoding, so the manager takes it as a byte array
    // and not as text.
    settings["802-11-wireless"]["ssid"] = sdbus::Variant(std::vector<uint8_t>(target.ssid.begin(), target.ssid.end()));
    settings["802-11-wireless"]["mode"] = sdbus::Variant(std::string("infrastructure"));
    std::string const secret = key ? key : "";
    if (keyMgmt != NmKeyManagement::None) {
        auto& security = settings["802-11-wireless-security"];
        settings["802-11-wireless"]["security"] = sdbus::Variant(std::string("802-11-wireless-security"));
        switch (keyMgmt) {
            case NmKeyManagement::Wep:
                security["key-mgmt"] = sdbus::Variant(std::string("none"));
                security["wep-key0"] = sdbus::Variant(secret);
                security["wep-key-type"] = sdbus::Variant(NmWepKeyType(secret));
                break;
            case NmKeyManagement::WpaPsk:
                security["key-mgmt"] = sdbus::Variant(std::string("wpa-psk"));
                security["psk"] = sdbus::Variant(secret);
                break;
            case NmKeyManagement::Sae:
                security["key-mgmt"] = sdbus::Variant(std::string("sae"));
                security["psk"] = sdbus::Variant(secret);
                break;
            // Neither case gets here: Refused has returned above and None is excluded by the
            // surrounding condition. They are listed so that the switch names every enumerator.
            case NmKeyManagement::None:
            case NmKeyManagement::Refused:
                break;
        }
    }
    // "/" names no particular access point and leaves the manager to find one for the SSID.
    std::string const apPath = match ? match->path : std::string("/");
    // A volatile profile lives in memory only and goes when the link ends: the pass phrase is
    // never written to the manager's disk, and repeated associations leave no pile of profiles.
    if (!noVolatileProfiles_) {
        try {
            sdbus::ObjectPath connection;
            sdbus::ObjectPath active;
            PropertyMap result;
            auto reply = CallLocked(kNmPath, kNmIface, "AddAndActivateConnection2", settings,
                                    sdbus::ObjectPath(device_), sdbus::ObjectPath(apPath),
                                    PropertyMap{{"persist", sdbus::Variant(std::string("volatile"))}});
            reply >> connection >> active >> result;
            activation_ = active;
            return true;
        } catch (sdbus::Error const& e) {
            // This has to be tested before FailedCall, which counts UnknownMethod as a lost
            // interface. Here it only says that the manager lacks this newer call, so control
            // falls through to the older one below.
            if (e.getName() != "org.freedesktop.DBus.Error.UnknownMethod") {
                FailedCall("AddAndActivateConnection2", e);
                return false;
            }
            noVolatileProfiles_ = true;  // a manager older than 1.16: saved profiles only
        } catch (std::exception const& e) {
            QV_TRACE_WARNING(QV_E_FAIL, "WIFI", "NetworkManager AddAndActivateConnection2 failed: %s", e.what());
            return false;
        }
    }
    // The older call has no options argument, so the volatile request cannot be passed on. Once
    // noVolatileProfiles_ is set, later associations come straight here.
    CallResult r = Guard("AddAndActivateConnection", [&] {
        sdbus::ObjectPath connection;
        sdbus::ObjectPath active;
        auto reply = CallLocked(kNmPath, kNmIface, "AddAndActivateConnection", settings, sdbus::ObjectPath(device_),
                                sdbus::ObjectPath(apPath));
        reply >> connection >> active;
        activation_ = active;
    });
    return r == CallResult::Ok;
}

bool NmWifiBackend::CancelAssociation() {
    std::lock_guard<std::mutex> lock(callMu_);
    // The path is used up by the first cancel, whatever its outcome, so a second call finds
    // nothing to end and returns false. The clear is needed because a moved-from string has no
    // defined content.
    std::string const activation = std::move(activation_);
    activation_.clear();
    if (activation.empty() || !EnsureInterfaceLocked()) return false;
    // Deactivating the activation ends it whether it is still being made or already up; the
    // device is left with no connection (the earlier one went when this activation began).
    CallResult const r = Guard("DeactivateConnection", [&] {
        CallLocked(kNmPath, kNmIface, "DeactivateConnection", sdbus::ObjectPath(activation));
    });
    if (r == CallResult::Ok) return true;
    // The manager knows the activation no more (it failed or ended by itself meanwhile): make
    // sure the device holds nothing it joined.
    return Guard("Disconnect", [&] { CallLocked(device_, kDeviceIface, "Disconnect"); }) == CallResult::Ok;
}

// Failed also stands for a device that has no DHCP configuration at the moment, shown by an empty
// path or "/". Addresses missing from the options stay empty and do not make the read fail.
NmWifiBackend::CallResult NmWifiBackend::DhcpLocked(WifiDhcpLease& lease) {
    sdbus::ObjectPath config;
    CallResult r =
        Guard("Dhcp4Config", [&] { config = PropertyLocked<sdbus::ObjectPath>(device_, kDeviceIface, "Dhcp4Config"); });
    if (r != CallResult::Ok) return r;
    if (config.empty() || config == "/") return CallResult::Failed;
    PropertyMap dhcp;
    try {
        dhcp = PropertyLocked<PropertyMap>(config, kDhcp4Iface, "Options");
    } catch (std::exception const&) {
        return CallResult::Failed;  // the lease ended meanwhile
    }
    lease.router = FirstIPv4(Field<std::string>(dhcp, "routers", ""));
    lease.dns = FirstIPv4(Field<std::string>(dhcp, "domain_name_servers", ""));
    lease.server = FirstIPv4(Field<std::string>(dhcp, "dhcp_server_identifier", ""));
    try {
        lease.interfaceName = PropertyLocked<std::string>(device_, kDeviceIface, "IpInterface");
    } catch (std::exception const&) {
        lease.interfaceName.clear();  // not published: the lease is not tied to an interface
    }
    return CallResult::Ok;
}

bool NmWifiBackend::DhcpLease(WifiDhcpLease& lease) {
    std::lock_guard<std::mutex> lock(callMu_);
    if (!EnsureInterfaceLocked()) return false;
    // Read into a local lease first, so that a failure halfway leaves the caller's structure as it
    // was.
    WifiDhcpLease found;
    if (DhcpLocked(found) != CallResult::Ok) return false;
    lease = std::move(found);
    return true;
}

// Notify holds the same mutex while the handler runs. This call therefore waits for a running
// handler, and once it returns the old one is not called again. A handler must not call it, or it
// would block on itself.
void NmWifiBackend::SetChangeHandler(ChangeHandler handler) {
    std::lock_guard<std::mutex> lock(handlerMu_);
    handler_ = std::move(handler);
}

bool NmWifiBackend::OpenSignalsLocked() {
    // The old matches go before the connection they were made on.
    matches_.clear();
    signals_.reset();
    try {
        auto connection = sdbus::createSystemBusConnection();
        // Each match has to be kept in matches_, since letting go of it ends the subscription. The
        // callbacks run inside processPendingRequest, so OnSignal runs with signalMu_ already held
        // and must not lock it.
        auto subscribe = [&](std::string const& rule) {
            matches_.push_back(connection->addMatch(rule, [this](sdbus::Message& msg) { OnSignal(msg); }));
        };
        subscribe(std::string("type='signal',sender='") + kNmService + "'");
        subscribe(std::string("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                              "member='NameOwnerChanged',arg0='") + kNmService + "'");
        subscribe(std::string("type='signal',sender='org.freedesktop.login1',interface='") + kLoginIface +
                  "',member='PrepareForSleep'");
        signals_ = std::move(connection);
        // Whatever arrived while subscribing describes the state we start from.
        while (signals_->processPendingRequest()) {
        }
        // Drops the changes that OnSignal queued while the connection was drained. A lost_ mark
        // set on the way stays, so the next call still searches for the device again.
        pending_.clear();
        return true;
    } catch (std::exception const& e) {
        matches_.clear();
        QV_TRACE_WARNING(QV_E_FAIL, "WIFI", "NetworkManager: no change signals: %s", e.what());
        return false;
    }
}

// Returns -1 when there is no signal connection. The descriptor belongs to signals_ and ends with
// it, so a caller has to ask again after a lost connection or an AcquireInterface.
int NmWifiBackend::PollFd() {
    std::lock_guard<std::mutex> lock(signalMu_);
    if (!signals_) return -1;
    try {
        return signals_->getEventLoopPollData().fd;
    } catch (std::exception const&) {
        return -1;
    }
}

void NmWifiBackend::ProcessPollFd() {
    std::vector<WifiBackendChange> changes;
    {
        std::lock_guard<std::mutex> lock(signalMu_);
        if (signals_) {
            try {
                while (signals_->processPendingRequest()) {
                }
            } catch (std::exception const& e) {
                // The bus itself went away: nothing more can be heard until the interface is
                // acquired again.
                QV_TRACE_WARNING(QV_E_FAIL, "WIFI", "NetworkManager: signal connection lost: %s", e.what());
                matches_.clear();
                signals_.reset();
                // The call side learns of the loss only through this mark. Power and Link are
                // queued so that the handler hears of it too, as no further signal can arrive.
                lost_ = true;
                pending_.push_back(WifiBackendChange::Power);
                pending_.push_back(WifiBackendChange::Link);
            }
        }
        // The queue is taken out under the lock and delivered after it is released. A handler may
        // therefore call PollFd or the blocking methods without waiting for a lock this thread
        // holds.
        changes.swap(pending_);
    }
    Notify(changes);
}

void NmWifiBackend::OnSignal(sdbus::Message& msg) {
    std::string const iface = msg.getInterfaceName();
    std::string const member = msg.getMemberName();
    auto add = [this](WifiBackendChange c) {
        // Each kind of change is queued at most once between two deliveries, so twenty access
        // points appearing together give a single Scan.
        if (std::find(pending_.begin(), pending_.end(), c) == pending_.end()) pending_.push_back(c);
    };
    try {
        if (member == "NameOwnerChanged") {
            // The manager left or came back: every object path we hold may be stale.
            lost_ = true;
            add(WifiBackendChange::Power);
            add(WifiBackendChange::Link);
            add(WifiBackendChange::Scan);
            return;
        }
        if (iface == kLoginIface && member == "PrepareForSleep") {
            // The login service sends true before the system sleeps and false after it has woken.
            bool sleeping = false;
            msg >> sleeping;
            add(sleeping ? WifiBackendChange::Sleep : WifiBackendChange::Wake);
            return;
        }
        if (member == "PropertiesChanged") {
            std::string changedIface = iface;
            PropertyMap changed;
            // The signal comes in two forms. The standard one, on the Properties interface,
            // carries the name of the changed interface first; the manager's own form is sent on
            // that interface itself and starts with the map. Reading the name in the second case
            // would throw and lose the change.
            if (iface == kPropsIface) msg >> changedIface;
            msg >> changed;
            for (auto const& [name, value] : changed) {
                if (changedIface == kApIface) {
                    // Strength and last-seen updates arrive every few seconds per access point.
                    if (name != "Strength" && name != "LastSeen") add(WifiBackendChange::Scan);
                } else if (changedIface == kNmIface) {
                    if (name == "WirelessEnabled" || name == "WirelessHardwareEnabled") add(WifiBackendChange::Power);
                    if (name == "ActiveConnections" || name == "PrimaryConnection" || name == "State")
                        add(WifiBackendChange::Link);
                } else if (changedIface == kDeviceIface) {
                    if (name == "State" || name == "ActiveConnection") add(WifiBackendChange::Link);
                } else if (changedIface == kWirelessIface) {
                    if (name == "AccessPoints" || name == "LastScan") add(WifiBackendChange::Scan);
                    if (name == "ActiveAccessPoint") add(WifiBackendChange::Link);
                } else if (changedIface == kActiveIface) {
                    if (name == "State" || name == "SpecificObject") add(WifiBackendChange::Link);
                }
            }
            return;
        }
        if (iface == kNmIface && (member == "DeviceAdded" || member == "DeviceRemoved")) {
            // An added or removed device may change which one is ours, so the next call searches
            // again even if the known path still works.
            lost_ = true;
            add(WifiBackendChange::Link);
        } else if (iface == kNmIface && member == "StateChanged") {
            add(WifiBackendChange::Link);
        } else if (iface == kDeviceIface && member == "StateChanged") {
            add(WifiBackendChange::Link);
        } else if (iface == kWirelessIface && (member == "AccessPointAdded" || member == "AccessPointRemoved")) {
            add(WifiBackendChange::Scan);
        }
    } catch (std::exception const&) {
        // A signal of an unexpected shape carries no change we can read.
    }
}

void NmWifiBackend::Notify(std::vector<WifiBackendChange> const& changes) {
    if (changes.empty()) return;
    // The lock is held through all the handler calls, so deliveries from two threads do not mix. A
    // handler that calls ProcessPollFd would block here on its own lock if further changes were
    // waiting.
    std::lock_guard<std::mutex> lock(handlerMu_);
    if (!handler_) return;
    for (auto change : changes) handler_(change);
}

}  // namespace QV
