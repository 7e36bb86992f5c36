#include "platform/linux_wifi_card_adapter.h"

#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/clock.h"
#include "foundation/qvresult.h"
#include "foundation/tracer.h"
#include "platform/linux_wifi_listener.h"
#include "platform/wifi_security.h"
#include "platform/wifi_utils.h"

namespace QV {

namespace {

std::mutex g_listLock;  // one GetAvailableNetworks at a time, process-wide

int HexPair(char const* p) {
    auto v = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;
    };
    return v(p[0]) * 16 + v(p[1]);
}

// The record the engine sees: at most 32 name bytes, the BSSID when its text has the full
// "XX:XX:XX:XX:XX:XX" form, signal, security and the infrastructure network kind.
void FillNetwork(WiFiNetwork& n, std::string const& ssid, std::string const& bssid, int rssi, long mode, bool isOpen) {
    size_t len = std::min<size_t>(ssid.size(), WiFiNetwork::kSsidBytes);
    std::memset(n.ssid, 0, sizeof(n.ssid));
    std::memcpy(n.ssid, ssid.data(), len);
    n.ssidLength = static_cast<uint32_t>(len);
    if (bssid.size() == 17) {
        for (int i = 0; i < 6; ++i) n.bssid[i] = static_cast<uint8_t>(HexPair(bssid.c_str() + 3 * i));
    }
    n.rssi = rssi;
    n.signalStrength = ConvertRssiToSignalStrength(rssi);
    n.authType = ConvertSecurity(mode);
    n.encryptionType = ConvertEncryption(mode, isOpen);
    n.networkType = WirelessNetworkInfrastructure;
}

int64_t Now() { return CurrentClock().NowSteadyMs(); }

std::vector<std::string> SplitCommas(char const* text) {
    std::vector<std::string> out;
    std::string cur;
    for (char const* p = text; *p != '\0'; ++p) {
        if (*p == ',') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

}  // namespace

LinuxWiFiCardAdapter::Settings LinuxWiFiCardAdapter::Settings::FromEnvironment() {
    Settings s;
    if (char const* host = std::getenv("TAMSEL_LIVENESS_HOST")) s.livenessHost = host;
    if (char const* one = std::getenv("DBG_TestOnlySSID")) s.testOnlySsid = one;
    if (char const* many = std::getenv("DBG_TestOnlySSIDs")) s.testOnlySsids = SplitCommas(many);
    return s;
}

LinuxWiFiCardAdapter::LinuxWiFiCardAdapter()
    : LinuxWiFiCardAdapter(WifiUtils::Shared(), LinuxWifiListener::Shared(), Settings::FromEnvironment()) {}

LinuxWiFiCardAdapter::LinuxWiFiCardAdapter(WifiUtils& wifi, LinuxWifiListener& listener, Settings settings)
    : wifi_(wifi), listener_(listener), settings_(std::move(settings)) {}

LinuxWiFiCardAdapter::~LinuxWiFiCardAdapter() { Shutdown(); }

bool LinuxWiFiCardAdapter::IsDebugOnly(Settings const& settings, std::string const& ssid) {
    for (std::string const& s : settings.testOnlySsids) {
        if (strcasecmp(s.c_str(), ssid.c_str()) == 0) return true;
    }
    return !settings.testOnlySsid || strcasecmp(settings.testOnlySsid->c_str(), ssid.c_str()) == 0;
}

WiFiCardAdapterEvents* LinuxWiFiCardAdapter::Sink() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
}

QVRESULT LinuxWiFiCardAdapter::Init(WiFiCardAdapterEvents* events) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        events_ = events;
    }
    listener_.SetWifiCardAdapter(this);
    return QV_OK;
}

void LinuxWiFiCardAdapter::Shutdown() {
    listener_.SetWifiCardAdapter(nullptr);  // waits for a dispatch in flight
    std::lock_guard<std::mutex> lock(mu_);
    events_ = nullptr;
}

bool LinuxWiFiCardAdapter::GetConnectedNetwork(WiFiNetwork& network) {
    std::string ssid;
    if (!wifi_.CopySSID(ssid) || ssid.empty()) return false;
    std::string bssid;
    wifi_.CopyBSSID(bssid);
    FillNetwork(network, ssid, bssid, wifi_.GetRSSI(), wifi_.GetSecurityType(), wifi_.IsOpen());
    return true;
}

bool LinuxWiFiCardAdapter::IsConnected() {
    std::string ssid;
    return wifi_.CopySSID(ssid) && !ssid.empty();
}

// The backend answers a scan with the networks in range at once (a system service keeps its own
// results fresh), and that list goes to the sink before Scan returns: the engine's discovery then
// enumerates what is in range now, before any operation queued after it, instead of the list of
// the last report, which right after start-up (before the power-on report) is none.
QVRESULT LinuxWiFiCardAdapter::Scan() {
    if (!wifi_.IsWifiOn()) return QV_OK;
    QvArray<WiFiNetwork> networks;
    GetAvailableNetworks(networks);
    if (WiFiCardAdapterEvents* sink = Sink()) sink->OnAvailableNetworks(networks);
    return QV_OK;
}

QVRESULT LinuxWiFiCardAdapter::GetAvailableNetworks(QvArray<WiFiNetwork>& networks) {
    std::lock_guard<std::mutex> lock(g_listLock);
    TracerHelper(__FILE__, __LINE__)(0, "WIFI", kTraceInformation, "LinuxWiFiCardAdapter::GetAvailableNetworks()");
    auto list = wifi_.CopyWifiNetworks();
    int count = list ? static_cast<int>(list->size()) : 0;
    TracerHelper(__FILE__, __LINE__)(0, "WIFI", kTraceInformation, "GetAvailableNetworks: Got %d networks", count);
    if (!list) return QV_OK;
    for (WifiNetwork const& w : *list) {
        if (!IsDebugOnly(settings_, w.ssid())) continue;
        WiFiNetwork record;
        FillNetwork(record, w.ssid(), w.bssid(), w.rssi(), w.securityMode(), w.isOpen());
        networks.Append(record);
    }
    return QV_OK;
}

bool LinuxWiFiCardAdapter::LivenessLookupWorks() {
    std::string host = settings_.livenessHost;
    if (host.empty()) host = wifi_.LivenessHostHint();
    if (host.empty()) host = kDefaultLivenessHost;
    if (settings_.lookup) return settings_.lookup(host);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) return false;
    bool ok = result != nullptr;
    ::freeaddrinfo(result);
    return ok;
}

QVRESULT LinuxWiFiCardAdapter::Associate(WiFiNetwork const& network, int& associateMs, int& ipNegotiationMs,
                                         int& linkMs) {
    associateMs = 0;
    ipNegotiationMs = 0;
    linkMs = 0;
    if (associationCancelled_.load()) {
        TracerHelper(__FILE__, __LINE__)(static_cast<int>(QV_E_FAIL), "WIFI", kTraceInformation,
                                         "Associate: cancelled before it began");
        return QV_E_FAIL;
    }
    int64_t start = Now();
    auto list = wifi_.CopyWifiNetworks();

    // The name: as many bytes as the length gives, at most 32, and no further than a NUL.
    size_t len = std::min<size_t>(network.ssidLength, WiFiNetwork::kSsidBytes);
    char const* raw = reinterpret_cast<char const*>(network.ssid);
    len = strnlen(raw, len);
    std::string target(raw, len);

    std::string key;
    bool haveKey = network.encryptionType != EncryptionNone;
    if (haveKey) {
        WepKey const& k = network.GetWepKey();
        key.assign(k.key, strnlen(k.key, sizeof(k.key)));
    }

    WifiNetwork const* found = nullptr;
    if (list) {
        for (WifiNetwork const& w : *list) {
            if (w.ssid() == target) found = &w;  // the last match wins
        }
    }
    if (found != nullptr && !wifi_.Associate(*found, haveKey ? key.c_str() : nullptr)) {
        associateMs = static_cast<int>(std::llabs(Now() - start));
        TracerHelper(__FILE__, __LINE__)(static_cast<int>(QV_E_FAIL), "WIFI", kTraceError,
                                         "Associate: failed to start associate");
        return QV_E_FAIL;
    }
    // Without a match no request is made: the system may join the network by itself.
    associateMs = static_cast<int>(Now() - start);
    start = Now();

    // Joining usually takes a fraction of a second: until the network is joined, look again
    // soon and then less and less often (10 ms doubling up to once a second), so a quick join
    // is seen when it happens. A failed liveness lookup is retried once a second.
    int64_t pauseMs = 10;
    for (;;) {
        if (associationCancelled_.load()) {
            // Withdrawn, not merely abandoned: a join left to finish would link the card to a
            // network the user turned away from.
            wifi_.CancelAssociation();
            linkMs = static_cast<int>(Now() - start);
            TracerHelper(__FILE__, __LINE__)(static_cast<int>(QV_E_FAIL), "WIFI", kTraceInformation,
                                             "Associate: cancelled, association withdrawn");
            return QV_E_FAIL;
        }
        if (wifi_.WifiPower() == false) {
            linkMs = static_cast<int>(Now() - start);
            return QV_E_FAIL;
        }
        if (Now() - start > kAssociateLimitMs) {
            linkMs = static_cast<int>(Now() - start);
            TracerHelper(__FILE__, __LINE__)(static_cast<int>(QV_E_FAIL), "WIFI", kTraceError, "Associate: timeout");
            return QV_E_FAIL;
        }
        std::string current;
        if (wifi_.CopySSID(current) && current == target) {
            if (LivenessLookupWorks()) break;
            TracerHelper(__FILE__, __LINE__)(0, "WIFI", kTraceWarning, "Associate: resolution failed, retry...");
            pauseMs = 1000;
        }
        // In short slices, so a Cancel is seen within one of them, not after a whole pause.
        for (int64_t left = pauseMs; left > 0 && !associationCancelled_.load(); left -= kCancelSliceMs) {
            CurrentClock().SleepMs(std::min(left, kCancelSliceMs));
        }
        pauseMs = std::min<int64_t>(pauseMs * 2, 1000);
    }
    linkMs = static_cast<int>(Now() - start);
    TracerHelper(__FILE__, __LINE__)(0, "WIFI", kTraceInformation, "Associate: success");
    return QV_OK;
}

void LinuxWiFiCardAdapter::SetAssociationCancelled(bool cancelled) { associationCancelled_.store(cancelled); }

QVRESULT LinuxWiFiCardAdapter::Disassociate(WiFiNetwork const&) { return QV_OK; }

QVRESULT LinuxWiFiCardAdapter::SetWiFiMode(WiFiMode& mode) {
    int error = 0;
    if (mode == WiFiModeOn) {
        error = wifi_.TurnOnWifi();
    } else if (mode == WiFiModeOff) {
        error = wifi_.TurnOffWifi();
    }
    if (error == 0) return QV_OK;
    TracerHelper(__FILE__, __LINE__)(error, "WIFI", kTraceError, "SetWiFiMode: the radio was not switched");
    return error == ERFKILL ? QV_E_RADIO_LOCKED : QV_E_FAIL;
}

QVRESULT LinuxWiFiCardAdapter::GetWiFiMode(WiFiMode& mode) {
    std::optional<bool> const on = wifi_.WifiPower();
    if (!on) return QV_E_FAIL;
    mode = *on ? WiFiModeOn : WiFiModeOff;
    return QV_OK;
}

void LinuxWiFiCardAdapter::ReportPowerOff() {
    if (WiFiCardAdapterEvents* sink = Sink()) sink->OnPowerChange(false);
}

void LinuxWiFiCardAdapter::SendEvent() {
    if (Sink() == nullptr) return;
    WiFiMode mode;
    // A power state the backend could not tell is no change of state.
    if (Failed(GetWiFiMode(mode))) return;
    bool pending;
    {
        std::unique_lock<std::mutex> lock(mu_);
        if (mode != lastMode_) {
            lastMode_ = mode;
            if (mode == WiFiModeOn && !powerOnPending_) {
                powerOnPending_ = true;
                lock.unlock();
                listener_.StartTimedScan();
                listener_.StartDelayedPowerChange();
                return;
            }
            if (mode == WiFiModeOff) {
                lastReportMs_.reset();
                lastCount_ = 0;
                lock.unlock();
                TracerHelper(__FILE__, __LINE__)(0, "WIFI", kTraceInformation, "SendEvent: Power Off...");
                if (WiFiCardAdapterEvents* sink = Sink()) {
                    QvArray<WiFiNetwork> empty;
                    sink->OnAvailableNetworks(empty);
                }
                // The power-off report follows a second later, from the listener's timer queue,
                // so that no dispatch (and no Shutdown waiting for one) sits in a pause.
                listener_.StartPowerOffReport();
                return;
            }
        }
        pending = powerOnPending_;
    }
    if (!pending) ScanOnStatusChange(false);
}

void LinuxWiFiCardAdapter::ScanOnStatusChange(bool powerChanged) {
    if (powerChanged) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            powerOnPending_ = false;
        }
        std::optional<bool> const on = wifi_.WifiPower();
        WiFiCardAdapterEvents* sink = Sink();
        if (sink && on) sink->OnPowerChange(*on);
    }
    if (!wifi_.IsWifiOn()) return;
    QvArray<WiFiNetwork> networks;
    GetAvailableNetworks(networks);
    int64_t now = Now();
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (lastReportMs_ && networks.Size() == lastCount_ && now - *lastReportMs_ < kListRepeatMs) return;
        lastCount_ = networks.Size();
        lastReportMs_ = now;
    }
    if (WiFiCardAdapterEvents* sink = Sink()) sink->OnAvailableNetworks(networks);
}


}  // namespace QV
