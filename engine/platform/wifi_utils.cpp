/*
 * Backend queries run under lock_, and those that need an interface first ask InterfaceLocked for
 * one. Changes travel the other way: OnBackendChange may run while lock_ is already held, so it
 * only sets atomic flags, which later queries apply under the lock, and then forwards the change
 * under handlerMu_. CopyWifiNetworks fills the scan cache that CopyScanList reads. Hardware and IP
 * addresses come from the kernel's interface list, with the backend's lease used only to pick the
 * interface.
 */
#include "platform/wifi_utils.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "foundation/clock.h"
#include "foundation/qvresult.h"
#include "foundation/tracer.h"
#include "platform/captive_network_manager.h"
#include "platform/wifi_backend_factory.h"

namespace QV {

namespace {
// Measured on the steady clock: a list 9999 ms old is still served, one of 10000 ms is scanned
// anew.
constexpr int64_t kScanCacheMs = 10000;

// Scan errors after which the interface object is obtained afresh.
bool InterfaceLost(int error) { return error == ENXIO || error == ENODEV || error == EINVAL || error == EMFILE; }

// The first interface the kernel lists as wireless; empty when there is none.
std::string FirstWirelessInterface() {
    std::string found;
    DIR* dir = ::opendir("/sys/class/net");
    if (dir == nullptr) return found;
    while (dirent const* entry = ::readdir(dir)) {
        std::string const name = entry->d_name;
        if (name == "." || name == "..") continue;
        // The kernel gives a wireless interface a `wireless` entry in its folder. The folder
        // listing is not sorted, so with several such interfaces the pick is simply the first one
        // listed.
        if (::access(("/sys/class/net/" + name + "/wireless").c_str(), F_OK) == 0) {
            found = name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The address of `family` on interface `name` (AF_PACKET: the hardware address), as text.
std::string InterfaceAddress(std::string const& name, int family) {
    std::string text;
    ifaddrs* list = nullptr;
    if (name.empty() || ::getifaddrs(&list) != 0) return text;
    for (ifaddrs const* a = list; a != nullptr && text.empty(); a = a->ifa_next) {
        // The list has one entry per address, and ifa_addr may be null, so that test must come
        // before sa_family is read.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != family || name != a->ifa_name) continue;
        if (family == AF_PACKET) {
            auto const* link = reinterpret_cast<sockaddr_ll const*>(a->ifa_addr);
            // sll_addr has room for 8 bytes, hence the second bound. `pair` holds exactly a colon,
            // two digits and the terminator.
            for (int i = 0; i < link->sll_halen && i < 8; ++i) {
                char pair[4];
                std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", link->sll_addr[i]);
                text += pair;
            }
        } else {
            // Every family but AF_PACKET is read as IPv4 here, so callers must pass AF_PACKET or
            // AF_INET.
            char dotted[INET_ADDRSTRLEN] = {};
            auto const* in = reinterpret_cast<sockaddr_in const*>(a->ifa_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, dotted, sizeof dotted) != nullptr) text = dotted;
        }
    }
    ::freeifaddrs(list);
    return text;
}
}  // namespace

WifiNetwork::WifiNetwork(WifiScanEntry network, std::string bssid, bool isOpen)
    : network_(std::move(network)), bssid_(std::move(bssid)), isOpen_(isOpen), securityMode_(kNoSecurityMode) {
    // Counting upwards makes the lowest mode win: a mask of 0x14 (bits 2 and 4) gives 2. A mask of
    // 0 leaves kNoSecurityMode.
    for (int m = 0; m < kWifiSecurityModeCount; ++m) {
        if (network_.securityModes & (1u << m)) {
            securityMode_ = m;
            break;
        }
    }
}

std::string WifiNetwork::description() const {
    char buf[160];
    std::snprintf(buf, sizeof(buf), "WifiNetwork: ssid:%.32s bssid:%s rssi:%d", network_.ssid.c_str(), bssid_.c_str(),
                  network_.rssi);
    return buf;
}

int ConvertRssiToSignalStrength(int rssi) {
    if (rssi <= -100) return 0;
    if (rssi >= -54) return 100;
    // For example -77 gives 23 / 0.45454547 = 50.6, so 50. Without the upper limit above, -54
    // would come out as 101.
    return static_cast<int>(static_cast<float>(rssi + 100) / 0.45454547f);
}

WifiUtils::WifiUtils(std::unique_ptr<WifiBackend> backend) : backend_(std::move(backend)) {
    hasInterface_ = backend_->AcquireInterface();
    backend_->SetChangeHandler([this](WifiBackendChange c) { OnBackendChange(c); });
}

// The handler captures `this`, so it has to be gone before the members are destroyed; the backend
// promises no further call once SetChangeHandler returns.
WifiUtils::~WifiUtils() { backend_->SetChangeHandler({}); }

WifiUtils& WifiUtils::Shared() {
    static WifiUtils* instance = new WifiUtils(MakeConfiguredWifiBackend());  // lives for the process
    return *instance;
}

std::optional<bool> WifiUtils::WifiPower() {
    std::lock_guard<std::mutex> lock(lock_);
    if (!InterfaceLocked()) return false;
    return backend_->IsPowerOn();
}

int WifiUtils::TurnOnWifi() {
    std::lock_guard<std::mutex> lock(lock_);
    return InterfaceLocked() ? backend_->SetPower(true) : ENODEV;
}

int WifiUtils::TurnOffWifi() {
    std::lock_guard<std::mutex> lock(lock_);
    return InterfaceLocked() ? backend_->SetPower(false) : ENODEV;
}

bool WifiUtils::CopySSID(std::string& ssid) {
    std::lock_guard<std::mutex> lock(lock_);
    WifiLinkInfo link;
    if (!InterfaceLocked() || !backend_->CurrentLink(link)) return false;
    ssid = link.ssid;
    return true;
}

bool WifiUtils::CopyBSSID(std::string& bssid) {
    std::lock_guard<std::mutex> lock(lock_);
    WifiLinkInfo link;
    // A link whose BSSID the backend does not know counts as a failure here, although CopySSID
    // would succeed for it.
    if (!InterfaceLocked() || !backend_->CurrentLink(link) || link.bssid.empty()) return false;
    bssid = ReformatBSSID(link.bssid);
    return true;
}

int WifiUtils::GetRSSI() {
    std::lock_guard<std::mutex> lock(lock_);
    if (!InterfaceLocked()) return -100;
    WifiLinkInfo link;
    return backend_->CurrentLink(link) ? link.rssi : 0;
}

int WifiUtils::GetSecurityType() {
    std::lock_guard<std::mutex> lock(lock_);
    WifiLinkInfo link;
    if (!InterfaceLocked() || !backend_->CurrentLink(link)) return 0;
    return link.security;
}

bool WifiUtils::IsOpen() {
    std::lock_guard<std::mutex> lock(lock_);
    WifiLinkInfo link;
    // Having no link also answers true, so true alone does not prove that an open network is
    // joined.
    if (!InterfaceLocked() || !backend_->CurrentLink(link)) return true;
    return link.security == 0;
}

std::string WifiUtils::ReformatBSSID(std::string_view bssid) {
    std::string out;
    if (bssid.empty()) return out;
    size_t start = 0;
    for (;;) {
        size_t colon = bssid.find(':', start);
        std::string part(bssid.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        unsigned int value = 0;
        // An empty part, as between two adjacent colons or after a trailing one, converts nothing
        // and becomes "00": "a:" gives "0A:00".
        if (std::sscanf(part.c_str(), "%x", &value) != 1) value = 0;
        char buf[16];
        // The width of 2 is a minimum: a part such as "1ff" stays three digits long, "1FF".
        std::snprintf(buf, sizeof(buf), "%02X", value);
        if (start > 0) out += ':';
        out += buf;
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return out;
}

// If this fails, hasInterface_ turns false and queries do without an interface until a backend
// change allows another look.
void WifiUtils::ReleaseInterface() { hasInterface_ = backend_->AcquireInterface(); }

bool WifiUtils::InterfaceLocked() {
    // A service that went away and came back reports changes: only then is a missing interface
    // worth looking for again.
    if (!hasInterface_ && retryInterface_.exchange(false)) hasInterface_ = backend_->AcquireInterface();
    // The exchange uses up the flag, so several changes before a query cost one attempt, and a
    // failed attempt waits for the next change. While an interface is held the flag is not
    // consumed and stays set for a later loss.
    return hasInterface_;
}

// WifiPower takes and releases lock_ itself, so it must be asked before this method locks; the
// radio may therefore change between the two steps.
std::optional<std::vector<WifiNetwork>> WifiUtils::CopyWifiNetworks() {
    // Only a radio known to be off empties the list; an unanswered question goes on to the scan.
    if (WifiPower() == false) {
        std::lock_guard<std::mutex> lock(lock_);
        dropCache_.store(false);
        // An empty list, unlike a reset cache, makes CopyScanList report a scan without networks
        // instead of no scan.
        cache_.emplace();
        return std::vector<WifiNetwork>();
    }
    std::lock_guard<std::mutex> lock(lock_);
    if (!InterfaceLocked()) {
        cache_.reset();
        return std::nullopt;
    }
    // Emptying the cache after a power change or sleep forces a scan below, and if that scan fails
    // the caller gets an empty list, not networks from before the change.
    if (dropCache_.exchange(false)) cache_.emplace();
    int64_t now = CurrentClock().NowSteadyMs();
    // An empty list is never served from the cache, so a scan that found nothing is repeated on
    // the next call.
    if (cacheTimeMs_ && cache_ && !cache_->empty() && now - *cacheTimeMs_ < kScanCacheMs) return cache_;

    std::vector<WifiScanEntry> entries;
    int error = backend_->Scan(entries);
    if (error != 0) {
        TracerHelper(__FILE__, __LINE__)(static_cast<int>(QV_E_FAIL), "WIFI", kTraceWarning,
                                         "copyWifiNetworks: scan failed with %d", error);
        if (InterfaceLost(error)) ReleaseInterface();
        // The previous list is returned whatever its age. Its time is left alone, so the next call
        // scans again, using the interface obtained above if the old one was lost.
        return cache_;
    }
    std::vector<WifiNetwork> list;
    list.reserve(entries.size());
    for (WifiScanEntry& e : entries) {
        if (e.adHoc || e.ssid.empty()) continue;
        // The BSSID and the open flag must be worked out before `e` is moved into the list.
        std::string bssid = ReformatBSSID(e.bssid);
        // One unsecured mode is enough: a mask of 0x5 (bits 0 and 2) is open, while an empty mask
        // is not.
        bool open = (e.securityModes & SecurityBit(WifiSecurity::None)) != 0;
        list.emplace_back(std::move(e), std::move(bssid), open);
    }
    cache_ = list;
    cacheTimeMs_ = now;
    return list;
}

bool WifiUtils::Associate(WifiNetwork const& network, char const* key) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!InterfaceLocked()) return false;
    // This runs with lock_ held, so the registration must not call back into a WifiUtils method
    // that locks.
    CaptiveNetworkManager::Shared().SetSupportedSSIDs({network.ssid()});
    return backend_->Associate(network.network(), key);
}

bool WifiUtils::Associate(WifiNetwork const* network) {
    return network != nullptr && Associate(*network, nullptr);
}

bool WifiUtils::CancelAssociation() {
    std::lock_guard<std::mutex> lock(lock_);
    if (!InterfaceLocked()) return false;
    return backend_->CancelAssociation();
}

std::optional<std::vector<ScanListEntry>> WifiUtils::CopyScanList() {
    std::lock_guard<std::mutex> lock(lock_);
    // Neither the age of the cache nor dropCache_ is looked at here; CopyWifiNetworks applies
    // both.
    if (!cache_) return std::nullopt;
    std::vector<ScanListEntry> list;
    list.reserve(cache_->size());
    for (WifiNetwork const& n : *cache_) list.push_back({n.ssid(), n.bssid(), n.rssi()});
    return list;
}

std::string WifiUtils::WifiInterfaceName(std::string const& given) {
    if (!given.empty()) return given;
    WifiDhcpLease lease;
    // CopyDhcpLease takes lock_, so this must be called without it.
    return CopyDhcpLease(lease) && !lease.interfaceName.empty() ? lease.interfaceName : FirstWirelessInterface();
}

std::string WifiUtils::CopyClientMac(std::string const& interfaceName) {
    return InterfaceAddress(WifiInterfaceName(interfaceName), AF_PACKET);
}

std::string WifiUtils::CopyIPAddress(std::string const& interfaceName) {
    return InterfaceAddress(WifiInterfaceName(interfaceName), AF_INET);
}

bool WifiUtils::CopyDhcpLease(WifiDhcpLease& lease) {
    std::lock_guard<std::mutex> lock(lock_);
    WifiDhcpLease found;
    if (!InterfaceLocked() || !backend_->DhcpLease(found)) return false;
    lease = std::move(found);
    return true;
}

std::string WifiUtils::LivenessHostHint() {
    std::lock_guard<std::mutex> lock(lock_);
    return backend_->LivenessHostHint();
}

void WifiUtils::StartNotifications(ChangeHandler handler) {
    // Because OnBackendChange holds the same mutex during the call, this waits for a running
    // handler to finish; a handler that called StartNotifications would block itself.
    std::lock_guard<std::mutex> lock(handlerMu_);
    handler_ = std::move(handler);
}

void WifiUtils::OnBackendChange(WifiBackendChange change) {
    // This may run inside a backend query made under lock_, so it only flags its work.
    if (change != WifiBackendChange::Timers) retryInterface_.store(true);
    switch (change) {
    case WifiBackendChange::Power:
        dropCache_.store(true);
        break;
    case WifiBackendChange::Sleep:
        willSleep_.store(true);
        dropCache_.store(true);
        break;
    case WifiBackendChange::Wake:
        willSleep_.store(false);
        break;
    case WifiBackendChange::Link:
    case WifiBackendChange::Scan:
    case WifiBackendChange::Timers:
        break;
    }
    std::lock_guard<std::mutex> lock(handlerMu_);
    // The reporting thread may hold lock_ as well, so a handler that ran a query such as GetRSSI
    // could deadlock.
    if (handler_) handler_(change);
}

}  // namespace QV
