/*
 * Answers each setting by combining the engine core's server setting, the loaded settings file and
 * a built-in value. File reads go through LookupFileValue, which takes the lock and copies the
 * value out; server reads go through GetServerSetting, which takes no lock. The named getters
 * differ in which source wins, so their order of checks matters. Initialize must succeed before
 * file values are visible; switches set earlier wait in a pending map until then.
 */
#include "applayer/tal_configuration.h"

#include "applayer/qv_core.h"
#include "foundation/string_conversion_util.h"

namespace TamselAppLayer {

namespace {

// Takes its own copy, so lowering leaves the caller's text alone. Only `value` is lowered, so
// `word` must be given in lower case.
bool EqualsLowered(QV::QvString value, char const* word) {
    value.ToLower();
    return value == word;
}

}  // namespace

TalConfiguration::TalConfiguration() = default;
TalConfiguration::~TalConfiguration() = default;

TalConfiguration& TalConfiguration::GetInstance() {
    static TalConfiguration instance;
    return instance;
}

QVRESULT TalConfiguration::Initialize(char const* path) {
    std::lock_guard<std::mutex> lock(mu_);
    QV::FileMap loaded;
    // Loads into a local map first, so a failed load leaves `map_` as it was. The pending switches
    // also survive a failure and are applied by the next Initialize that succeeds.
    QVRESULT const r = loaded.Init(QV::QvString(path ? path : ""), false);
    if (QV::Failed(r)) {
        initialized_ = false;
        return r;
    }
    map_ = loaded;
    initialized_ = true;
    if (!pendingSwitches_.empty()) {
        // Runs after the file's values are in place, so a switch set early wins over the file.
        // With AutoConnect "false" in the file and EnableAutoConnect(true) called before start-up,
        // the map ends up holding "true".
        for (auto const& [key, on] : pendingSwitches_) map_.SetAt(QV::QvString(key.c_str()), on ? "true" : "false");
        pendingSwitches_.clear();
        map_.Save();
    }
    return r;
}

void TalConfiguration::Uninitialize() {
    std::lock_guard<std::mutex> lock(mu_);
    if (initialized_) map_.Save();
    initialized_ = false;
}

bool TalConfiguration::IsInitialized() const {
    std::lock_guard<std::mutex> lock(mu_);
    return initialized_;
}

// Copies the value while the lock is held, because `found` points into the map and another
// thread's EnableFeature could change it. `value` is left untouched when the result is false.
bool TalConfiguration::LookupFileValue(char const* key, QV::QvString& value) const {
    std::lock_guard<std::mutex> lock(mu_);
    if (!initialized_) return false;
    QV::QvString const* found = map_.Find(QV::QvString(key));
    if (!found) return false;
    value = *found;
    return true;
}

QV::QvString TalConfiguration::GetFileValue(char const* key) const {
    QV::QvString value;
    LookupFileValue(key, value);
    return value;
}

bool TalConfiguration::IsFeatureEnabled(char const* key, bool defaultValue) const {
    if (!IsInitialized()) return false;
    QV::QvString value;
    if (!LookupFileValue(key, value)) return defaultValue;
    return value == "true";
}

bool TalConfiguration::EnableFeature(char const* key, bool value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!initialized_) {
        // Keyed by name, so the last of several early calls for one switch wins. This path is also
        // taken after Uninitialize, and the value then waits for the next Initialize.
        pendingSwitches_[key] = value;
        return true;
    }
    map_.SetAt(QV::QvString(key), value ? "true" : "false");
    map_.Save();  // a failed save keeps the switch in memory
    return true;
}

QV::QvString TalConfiguration::GetServerSetting(char const* key) const {
    // The acquire load pairs with the release store in SetCore. The pointer is read once, so the
    // null check and the call use the same core.
    QvCore* core = core_.load(std::memory_order_acquire);
    if (!core) return QV::QvString();
    return ReadCoreText([&](char* buffer, int* size) { return core->GetServerSetting(key, buffer, size); });
}

int TalConfiguration::GetSettingInt(char const* key, int defaultValue) const {
    QV::QvString value;
    if (!LookupFileValue(key, value) || value.GetLength() == 0) return defaultValue;
    return QV::StringConversionUtil::str_to_int(value);
}

// Unlike GetSettingInt, a key that is present but empty does not give `defaultValue` here; its
// text goes to the conversion.
int TalConfiguration::GetInitialisedInt(char const* key, int defaultValue) const {
    QV::QvString value;
    if (!LookupFileValue(key, value)) return defaultValue;
    return QV::StringConversionUtil::str_to_int(value);
}

int TalConfiguration::GetServerInt(char const* serverKey, int defaultValue) const {
    QV::QvString const value = GetServerSetting(serverKey);
    if (value.GetLength() == 0) return defaultValue;
    return QV::StringConversionUtil::str_to_int(value);
}

bool TalConfiguration::AreFreeNetworksEnabled() const {
    QV::QvString const server = GetServerSetting("/client/free-login/");
    // Only "disable", in any letter case, forbids free networks; another server text leaves the
    // choice to the file.
    if (server.GetLength() != 0 && EqualsLowered(server, "disable")) return false;
    return IsFeatureEnabled("FreeNetworksSupport", true);
}

bool TalConfiguration::IsAutoConnectEnabled() const {
    // A server value can only forbid automatic connect, never switch it on by itself.
    QV::QvString const server = GetServerSetting("/client/free-login/auto/");
    // Stricter than the free network check: a server text other than "enable" forbids it. Even
    // "enable" only passes the question on to the file, where a missing key means off.
    if (server.GetLength() != 0 && !EqualsLowered(server, "enable")) return false;
    return IsFeatureEnabled("AutoConnect", false);
}

bool TalConfiguration::IsUerEnabled(int kind) const {
    // Indexed by UEREventTypes, so the order must follow that enum. Kind 1 (UERLogin) asks for
    // "/event-reporting/net-status/login/".
    static char const* const kWords[] = {"association/", "login/", "check/", "probe/",
                                         "ui/", "performance/", "update/"};
    bool defaultValue = true;
    if (kind >= 0 && kind <= 6) {
        QV::QvString key("/event-reporting/net-status/");
        key += kWords[kind];
        // The server changes only the default, so a UEREnabled key in the file still decides. A
        // kind outside 0 to 6 skips the server and defaults to on.
        if (EqualsLowered(GetServerSetting(key), "disable")) defaultValue = false;
    }
    return IsFeatureEnabled("UEREnabled", defaultValue);
}

int TalConfiguration::GetNetworkTypeWeight(int type, QV::QvString const& serviceType) const {
    if (!IsInitialized()) return 0;
    char const* key = nullptr;
    char const* fallback = nullptr;
    // The service type is checked before the network type, so an "inflight" network of type
    // TalNetworkFree weighs 16 by default, not 8.
    if (serviceType == "inflight") {
        key = "TalNetworkInflightWeight";
        fallback = "16";
    } else {
        switch (type) {
            case TalNetworkTamsel: key = "TalNetworkTamselWeight"; fallback = "8"; break;
            case TalNetworkTamselProbe: key = "TalNetworkTamselProbeWeight"; fallback = "4"; break;
            case TalNetworkFree: key = "TalNetworkFreeWeight"; fallback = "8"; break;
            case TalNetworkUnknown: key = "TalNetworkUnknownWeight"; fallback = "16"; break;
            default: return 0;
        }
    }
    QV::QvString value;
    if (!LookupFileValue(key, value)) value = fallback;
    return QV::StringConversionUtil::str_to_int(value);
}

QV::QvString TalConfiguration::GetBrand() const {
    if (!IsInitialized()) return QV::QvString();
    QvCore* core = core_.load(std::memory_order_acquire);
    if (!core) return QV::QvString();
    return ReadCoreText([&](char* buffer, int* size) { return core->GetBrand(buffer, size); });
}

int TalConfiguration::GetUERRecordLimit() const {
    if (!IsInitialized()) return 1000;
    QV::QvString const server = GetServerSetting("/event-reporting/net-status/maxrollovercount/");
    // Server first, then file, then 1000. The early return above means the server is not asked
    // before the settings are loaded.
    if (server.GetLength() != 0) return QV::StringConversionUtil::str_to_int(server);
    return GetInitialisedInt("UERRecordLimit", 1000);
}

// A non-empty server value wins, then the file's value, then `builtIn`. A file key that is present
// counts even when its text is empty.
QV::QvString TalConfiguration::GetEndpoint(char const* serverKey, char const* fileKey, char const* builtIn) const {
    if (!IsInitialized()) return QV::QvString(builtIn);
    QV::QvString const server = GetServerSetting(serverKey);
    if (server.GetLength() != 0) return server;
    QV::QvString value;
    if (LookupFileValue(fileKey, value)) return value;
    return QV::QvString(builtIn);
}

QV::QvString TalConfiguration::GetNetworksExclusionListUrl() const {
    return GetEndpoint("/client/free-exclusions/url/", "NetworkExclusionListUrl", kDefaultExclusionListUrl);
}

QV::QvString TalConfiguration::GetUserEventReportingUrl() const {
    QV::QvString serverKey("/event-reporting/net-status/url2/");
    QV::QvString control;
    // The file value replaces the server key to ask for, not the address itself; the answer still
    // goes through the usual order of GetEndpoint.
    if (LookupFileValue("UserEventReportingFunctionControl", control)) serverKey = control;
    return GetEndpoint(serverKey, "UserEventReportingUrl", kDefaultUserEventReportingUrl);
}

QV::QvString TalConfiguration::GetTamselServiceStatusUrl() const {
    return GetEndpoint("/client/account/services/", "AccountServicesUrl", kDefaultServiceStatusUrl);
}

QV::QvString TalConfiguration::GetBmsUrl() const { return GetEndpoint("/BMS/URL2", "BmsUrl", kDefaultBmsUrl); }

QV::QvString TalConfiguration::GetBmsV3Url() const {
    return GetEndpoint("/BMS/URL3", "BmsV3Url", kDefaultBmsV3Url);
}

}  // namespace TamselAppLayer
