// The "networks" command: the directory's networks with their rank, then the networks a scan
// sees, classified and ordered the way the directory ranks them.
//
// The Tal functions expose no scan list, so the driver scans through its own instance of the
// configured Wi-Fi backend (the same simulated world, or the same system service) and looks each
// name up in the engine's directory with QvGetNetwork.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/qv_api.h"
#include "platform/wifi_backend_factory.h"
#include "platform/wifi_utils.h"
#include "skylet/printable_text.h"
#include "skylet/session.h"

namespace Skylet {

namespace {

struct Visible {
    std::string ssid;
    std::string bssid;
    int rssi = -100;
    bool open = false;
    bool known = false;
    QvNetwork record{};
    int order = 0;  // 0 operator, 1 probe, 2 free, 3 unknown open, 4 not usable
};

char const* OrderText(int order) {
    switch (order) {
        case 0: return "operator";
        case 1: return "operator (probe)";
        case 2: return "free";
        case 3: return "unknown, open";
        default: return "not usable";
    }
}

}  // namespace

ExitCode Session::Networks() {
    int count = 0;
    QvErrors r = QvGetAllNetworks(nullptr, &count);
    std::vector<QvNetwork> directory;
    if (r == QvErrBufferTooSmall && count > 0) {
        directory.resize(static_cast<size_t>(count));
        r = QvGetAllNetworks(directory.data(), &count);
        directory.resize(r == QvSuccess ? static_cast<size_t>(std::max(0, count)) : 0);
    }
    // A higher rank is preferred.
    std::stable_sort(directory.begin(), directory.end(),
                     [](QvNetwork const& a, QvNetwork const& b) { return a.rank > b.rank; });
    Report("Directory networks (%zu), preferred first:", directory.size());
    for (QvNetwork const& n : directory) {
        std::string const name = PrintableField(n.matchedName, sizeof n.matchedName).empty()
                                     ? PrintableField(n.ssid, sizeof n.ssid)
                                     : PrintableField(n.matchedName, sizeof n.matchedName);
        Report("  rank %-3d %-24s %-10s %s%s", n.rank, ("\"" + name + "\"").c_str(),
               PrintableField(n.serviceType, sizeof n.serviceType).c_str(),
               PrintableField(n.displayName, sizeof n.displayName).c_str(), n.hasProbe ? " (probe first)" : "");
    }

    QV::WifiUtils wifi(QV::MakeConfiguredWifiBackend());
    if (!wifi.IsWifiOn()) {
        Report("Visible networks: none, the Wi-Fi radio is off.");
        return kExitOk;
    }
    std::optional<std::vector<QV::WifiNetwork>> scan = wifi.CopyWifiNetworks();
    std::vector<Visible> visible;
    for (QV::WifiNetwork const& n : scan.value_or(std::vector<QV::WifiNetwork>{})) {
        Visible v;
        v.ssid = n.ssid();
        v.bssid = n.bssid();
        v.rssi = n.rssi();
        v.open = n.isOpen();
        v.known = QvGetNetwork(v.ssid.c_str(), &v.record) == QvSuccess;
        if (v.known) {
            std::string const service = PrintableField(v.record.serviceType, sizeof v.record.serviceType);
            v.order = service == "free" ? 2 : (v.record.hasProbe ? 1 : 0);
        } else {
            v.order = v.open ? 3 : 4;
        }
        visible.push_back(std::move(v));
    }
    // The directory's rank first (higher preferred; networks it does not know have none), then
    // operator before free before unknown, then the stronger signal.
    std::stable_sort(visible.begin(), visible.end(), [](Visible const& a, Visible const& b) {
        int const ra = a.known ? a.record.rank : 0, rb = b.known ? b.record.rank : 0;
        if (ra != rb) return ra > rb;
        if (a.order != b.order) return a.order < b.order;
        return a.rssi > b.rssi;
    });
    Report("Visible networks (%zu), in the order the directory prefers them:", visible.size());
    int index = 0;
    for (Visible const& v : visible) {
        std::string rank = v.known ? "rank " + std::to_string(v.record.rank) : "";
        Report("  %2d. %-24s %-17s %4d dBm  %-6s %-17s %s", ++index, ("\"" + Printable(v.ssid) + "\"").c_str(),
               v.bssid.c_str(), v.rssi, v.open ? "open" : "secure", OrderText(v.order), rank.c_str());
    }
    if (visible.empty()) Report("  (nothing in range)");
    return kExitOk;
}

}  // namespace Skylet
