// The read-only side of EngineCommonImp: versions, directory networks as public records,
// server settings, values the scripts left in "env.xml", configuration switches and the trace
// controls. None takes the engine lock.

#include <cstdio>
#include <cstring>

#include "core/configuration_imp.h"
#include "core/engine_common_imp.h"
#include "core/safe_buffer_copy.h"
#include "foundation/date_time.h"
#include "foundation/debug_trace_listener.h"
#include "foundation/engine_version.h"
#include "foundation/file_trace_listener.h"
#include "foundation/ip_config.h"
#include "foundation/tracer.h"
#include "foundation/uas_util.h"

namespace Tamsel {

namespace {

// The script runner traces under the same tag, so a filter on this module name covers both.
constexpr char kEngineQueriesModule[] = "ENGC";

// The configuration setters answer with a bool; a refusal reaches the caller as QvErrGeneral, with
// no further detail.
QvErrors StoreResult(bool accepted) {
    return accepted ? QvSuccess : QvErrGeneral;
}

// Only 0 to 3 pass through; anything else, such as 7 or -1, becomes 0.
int32_t PublicEncryptionType(int encryption) {
    return encryption >= 0 && encryption <= 3 ? encryption : 0;
}

}  // namespace

// An unreadable directory does not fail the call: the engine version is still filled in and
// configVersion reads "0".
QvErrors EngineCommonImp::GetVersions(QvVersion* version) {
    if (version == nullptr) {
        return QvErrBadArgument;
    }
    std::memset(version, 0, sizeof *version);
    // snprintf bounds the copy to the field and always terminates it, so an overlong version is
    // cut short rather than overrunning.
    std::snprintf(version->engineVersion, sizeof version->engineVersion, "%s", QV::kEngineVersion);
    QV::Configuration directory;
    int configVersion = 0;
    if (QV::Succeeded(dataStore_.GetConfigurationData(directory))) {
        configVersion = directory.ver;
    }
    std::snprintf(version->configVersion, sizeof version->configVersion, "%d", configVersion);
    return QvSuccess;
}

// Joins two directory entries: the network gives the SSID, key, rank and security values, its
// profile the display name, service type and connect ordinal. Without the profile the call fails.
QvErrors EngineCommonImp::InternalNetworkToPublicNetwork(QV::Network const& network, QvNetwork* record) {
    if (record == nullptr) {
        return QvErrBadArgument;
    }
    // Cleared before the profile lookup, so a failure leaves an all-zero record. GetAllNetworks
    // relies on this for the entries it cannot convert.
    std::memset(record, 0, sizeof *record);
    QV::Profile profile;
    if (QV::Failed(dataStore_.FindProfileById(network.profileid, profile))) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kEngineQueriesModule,
                       "EngineCommonImp::InternalNetworkToPublicNetwork DataStore::FindProfileById( %ld ) failed",
                       static_cast<long>(network.profileid));
        return QvErrGeneral;
    }
    CopyToField(record->ssid, network.name);
    CopyToField(record->matchedName, network.wildcard);
    CopyToField(record->displayName, profile._DISPLAYNAME);
    CopyToField(record->serviceType, profile.SERVICETYPE);
    record->connectOrdinal = profile._CONNORDINAL;
    record->rank = network.rank;
    CopyToField(record->keyValue, network.keyvalue);
    record->keyIndex = network.keyindex;
    record->associationType = network.assoctype;
    record->encryptionType = PublicEncryptionType(network.enctype);
    // Tested on the raw value, not the mapped one: an enctype of 7 gives encryptionType 0 but
    // securityEnabled 1.
    record->securityEnabled = network.enctype > 0 ? 1 : 0;
    // The first question about a script parses its XML; later ones are answered from the cache
    // until ClearProbeFunctionCache runs. The lookup takes probeCacheLock_, so do not call this
    // with that lock held unless it is recursive.
    record->hasProbe = NetworkHasProbeFunction(network.scriptid) ? 1 : 0;
    return QvSuccess;
}

// A null ssid is looked up as an empty one. The record stays untouched when no network is found,
// but is zeroed when only the profile is missing.
QvErrors EngineCommonImp::GetNetwork(char const* ssid, QvNetwork* record) {
    if (record == nullptr) {
        return QvErrBadArgument;
    }
    QV::Network network;
    if (QV::Failed(dataStore_.FindNetworkBySsid(QV::QvString(ssid != nullptr ? ssid : ""), network))) {
        return QvErrGeneral;
    }
    return InternalNetworkToPublicNetwork(network, record);
}

// On entry *count is the capacity of records, on return the number of networks. A caller can pass
// null records to learn the size, then call again with enough room.
QvErrors EngineCommonImp::GetAllNetworks(QvNetwork* records, int* count) {
    if (count == nullptr) {
        return QvErrBadArgument;
    }
    QV::QvArray<QV::Network> networks;
    if (QV::Failed(dataStore_.GetNetworks(networks))) {
        return QvErrGeneral;
    }
    int const total = networks.Size();
    // Checked before records, so an empty directory succeeds even with a null array.
    if (total == 0) {
        *count = 0;
        return QvSuccess;
    }
    // Nothing is written on a short array: with 12 networks and *count at 5, *count becomes 12 and
    // the caller gets QvErrBufferTooSmall.
    if (records == nullptr || *count < total) {
        *count = total;
        return QvErrBufferTooSmall;
    }
    *count = total;
    for (int i = 0; i < total; ++i) {
        // A network that cannot be converted leaves its record zeroed; the others still count.
        InternalNetworkToPublicNetwork(networks[i], &records[i]);
    }
    return QvSuccess;
}

QvErrors EngineCommonImp::GetServerSetting(char const* key, char* buffer, int* size) {
    if (key == nullptr || key[0] == '\0') {
        return QvErrBadArgument;
    }
    QV::QvString value;
    if (QV::Failed(dataStore_.GetFunction(QV::QvString(key), value))) {
        return QvErrGeneral;
    }
    return SafeBufferCopy(value, buffer, size);
}

// Falls back to "0" when the directory cannot be read; the failure shows only in the trace, not in
// the result.
QvErrors EngineCommonImp::GetGroupId(char* buffer, int* size) {
    QV::Configuration directory;
    QV::QvString value("0");
    if (QV::Failed(dataStore_.GetConfigurationData(directory))) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kEngineQueriesModule, "EngineCommonImp::GetGroupId _dataStore.GetConfigurationData failed");
    } else {
        value = directory.groupid;
    }
    return SafeBufferCopy(value, buffer, size);
}

QvErrors EngineCommonImp::GetRegistrationNumber(char* buffer, int* size) {
    QV::Configuration directory;
    QV::QvString value("0");
    if (QV::Succeeded(dataStore_.GetConfigurationData(directory))) {
        value = directory.registrationNumber;
    }
    return SafeBufferCopy(value, buffer, size);
}

QvErrors EngineCommonImp::GetSCCCode(char* buffer, int* size) {
    return SafeBufferCopy(configuration_->GetSCCCode(), buffer, size);
}

QvErrors EngineCommonImp::GetBrand(char* buffer, int* size) {
    return SafeBufferCopy(configuration_->GetBrand(), buffer, size);
}

QvErrors EngineCommonImp::GetUAS(char* buffer, int* size) {
    return SafeBufferCopy(QV::UasUtil::GetUAS(), buffer, size);
}

// Answers only while the device is still on the network the probe ran on. It can therefore change
// state: a mismatch, or an unreadable current network, discards location_.
QvErrors EngineCommonImp::GetBMSExtendedParams(char* buffer, int* size) {
    QV::IPConfig::IPConfigParams params;
    // Held through the comparison and the copy, so the parameters returned belong to the SSID and
    // access point just compared.
    std::lock_guard<std::mutex> lock(locationLock_);
    if (QV::Failed(QV::IPConfig::GetConfigParameters(params))) {
        location_.Reset();
        return QvErrGeneral;
    }
    // Both must match: moving to another access point under the same SSID also discards the
    // result.
    if (params.Ssid != location_.ssid || params.APMac != location_.bssid) {
        // The network changed since the probe: what it learnt no longer applies.
        location_.Reset();
        return QvErrGeneral;
    }
    return SafeBufferCopy(location_.bmsExtendedParams, buffer, size);
}

// Reads "env.xml" afresh on each call. The message of a failed login can be found here too,
// because its environment is saved; a successful logout empties the file, after which this gives
// QvErrGeneral.
QvErrors EngineCommonImp::GetReplyMessage(char* buffer, int* size) {
    QV::QvString value;
    QvErrors const result = ReadPersistedValue("_REPLY_MESSAGE", QvErrGeneral, value);
    return result == QvSuccess ? SafeBufferCopy(value, buffer, size) : result;
}

namespace {

// Returns null for an unknown type, which both callers report as a missing captcha value without
// opening the file.
char const* CaptchaKey(int type, bool refresh) {
    switch (type) {
        case QvCaptchaImage:
            return refresh ? "_CAPTCHA_REFRESH_GRAPHIC" : "_CAPTCHA_GRAPHIC";
        case QvCaptchaAudio:
            return refresh ? "_CAPTCHA_REFRESH_AUDIO" : "_CAPTCHA_AUDIO";
        case QvCaptchaText:
            return refresh ? "_CAPTCHA_REFRESH_TEXT" : "_CAPTCHA_TEXT";
        default:
            return nullptr;
    }
}

}  // namespace

// An absent variable and an unknown type give the same code, while a missing data path still comes
// back as QvErrNotInitialized.
QvErrors EngineCommonImp::GetCaptchaChallenge(int type, char* buffer, int* size) {
    char const* key = CaptchaKey(type, false);
    if (key == nullptr) {
        return QvErrCaptchaValueMissing;
    }
    QV::QvString value;
    QvErrors const result = ReadPersistedValue(key, QvErrCaptchaValueMissing, value);
    return result == QvSuccess ? SafeBufferCopy(value, buffer, size) : result;
}

// The refreshed challenge has its own variables; there is no fallback to the first challenge when
// they are absent.
QvErrors EngineCommonImp::GetCaptchaChallengeRefresh(int type, char* buffer, int* size) {
    char const* key = CaptchaKey(type, true);
    if (key == nullptr) {
        return QvErrCaptchaValueMissing;
    }
    QV::QvString value;
    QvErrors const result = ReadPersistedValue(key, QvErrCaptchaValueMissing, value);
    return result == QvSuccess ? SafeBufferCopy(value, buffer, size) : result;
}

QvErrors EngineCommonImp::GetCaptchaProxyDelay(char* buffer, int* size) {
    QV::QvString value;
    QvErrors const result = ReadPersistedValue("_CAPTCHA_DELAY", QvErrGeneral, value);
    return result == QvSuccess ? SafeBufferCopy(value, buffer, size) : result;
}

QvErrors EngineCommonImp::GetLogoutURL(char* buffer, int* size) {
    QV::QvString value;
    QvErrors const result = ReadPersistedValue("_LOGOUTURL", QvErrGeneral, value);
    return result == QvSuccess ? SafeBufferCopy(value, buffer, size) : result;
}

// Tests that the variable exists, not that it holds text: an empty value counts as present. Any
// read failure, a missing data path included, gives false.
bool EngineCommonImp::HasLogoutUrlInPersistedEnvironment() {
    QV::QvString value;
    return ReadPersistedValue("_LOGOUTURL", QvErrGeneral, value) == QvSuccess;
}

// Unlike the other getters it takes the size by value, so a caller with too small a buffer is not
// told the length needed. With no stored "_RMAC" the text is the default address from
// GetMacAddress.
QvErrors EngineCommonImp::GetMacAddressText(char* buffer, unsigned size) {
    if (buffer == nullptr) {
        return QvErrBadArgument;
    }
    QV::QvString mac;
    QvErrors const result = GetMacAddress(mac);
    if (result != QvSuccess) {
        return result;
    }
    if (mac.GetLength() == 0) {
        return QvSuccess;
    }
    // Supplies the terminator for the memcpy below, which copies none, and leaves an empty string
    // when the buffer proves too small.
    if (size > 0) {
        std::memset(buffer, 0, size);
    }
    // The extra one is for the terminator: a 17-character address needs 18 bytes.
    if (mac.GetLength() + 1 > size) {
        return QvErrBufferTooSmall;
    }
    std::memcpy(buffer, static_cast<char const*>(mac), mac.GetLength());
    return QvSuccess;
}

// Without a data path the reporter is not touched and -1 stands for "no value";
// GetAndIncrementUerCounter follows the same rule.
int EngineCommonImp::GetUerConnectSequence() {
    if (DataPath().GetLength() == 0) {
        return -1;
    }
    return loginReports_.Reporter().GetUerConnectSequence();
}

void EngineCommonImp::IncrementUerConnectSequence() {
    if (DataPath().GetLength() == 0) {
        return;
    }
    loginReports_.Reporter().IncrementUerConnectSequence();
}

int EngineCommonImp::GetAndIncrementUerCounter() {
    if (DataPath().GetLength() == 0) {
        return -1;
    }
    return loginReports_.Reporter().GetAndIncrementUerCounter();
}

bool EngineCommonImp::GetFreeNetworksEnabled() {
    return configuration_->GetFreeNetworksEnabled();
}

bool EngineCommonImp::GetTracing() {
    return configuration_->GetTracing();
}

bool EngineCommonImp::GetEnableCellularDataUsage() {
    return configuration_->GetEnableCellularDataUsage();
}

QvErrors EngineCommonImp::SetTracing(bool enabled) {
    return StoreResult(configuration_->SetTracing(enabled));
}

QvErrors EngineCommonImp::SetEnableCellularDataUsage(bool enabled) {
    return StoreResult(configuration_->SetEnableCellularDataUsage(enabled));
}

QvErrors EngineCommonImp::SetFlushNetworkUsageReports(bool enabled) {
    return StoreResult(configuration_->SetFlushNetworkUsageReports(enabled));
}

// ---- Trace control ----

QvErrors EngineCommonImp::Trace(char const* text) {
    // The text goes in as an argument, not as the format, so percent signs in it are printed as
    // they are.
    QV_TRACE_INFO("CLI", "%s", text != nullptr ? text : "");
    return QvSuccess;
}

// The stored tracing setting decides the direction. False means either that there is no data path,
// with nothing changed, or that the finished log could not be moved, with tracing already off.
bool EngineCommonImp::ToggleTrace() {
    QV::QvString const dataPath = DataPath();
    if (dataPath.GetLength() == 0) {
        return false;
    }
    if (configuration_->GetTracing()) {
        configuration_->SetTracing(false);
        // The listeners go before the file is closed, and the file is closed before it is moved,
        // so no trace is sent to a closed log.
        RemoveTraceListeners();
        FileListener().Close();
        // "2026-12-08 01:45:00 -05:00" becomes "20261208-014500".
        QV::QvString date = QV::DateTime::GetUERFormattedSystemDate();
        // Dashes must go before spaces become dashes, or the separator between date and time would
        // be lost. The example passes through "20261208 01:45:00 05:00" and "20261208 014500 0500"
        // to "20261208-014500-0500".
        date.Replace("-", "");
        date.Replace(":", "");
        date.Replace(" ", "-");
        // Drops the offset, here the five characters "-0500" of 20, leaving 15. The length test
        // keeps a shorter text from giving a negative count.
        date = date.Left(date.GetLength() >= 5 ? date.GetLength() - 5 : 0);
        return FileListener().Move(dataPath + "tamsellog-" + date + ".txt");
    }
    configuration_->SetTracing(true);
    // Clears listeners that are already registered, so that adding them below does not register
    // them twice.
    RemoveTraceListeners();
    FileListener().Init(dataPath + "tamsellog.txt", configuration_->GetTraceFileSizeLimit());
    FileListener().SetTracingEventType(QV::kTraceAll);
    // Added only after the file listener has its path, size limit and event types, so it receives
    // no trace half configured.
    QV::Tracer::GetInstance()->AddTraceListener(&DebugListener());
    QV::Tracer::GetInstance()->AddTraceListener(&FileListener());
    traceListenersInitialized_.store(true);
    return true;
}

// Reaches the file listener alone, whereas the two thread filters below are set on the debug
// listener as well.
void EngineCommonImp::SetTraceFilter(char const* text, char const* replacement) {
    FileListener().SetFilter(text, replacement);
}

void EngineCommonImp::SetTraceFilterByThread(int thread) {
    FileListener().SetThreadIdFilter(thread);
    DebugListener().SetThreadIdFilter(thread);
}

void EngineCommonImp::SetTraceFilterByThreadAndModule(int thread, char const* module) {
    FileListener().SetThreadIdAndModuleFilter(thread, module);
    DebugListener().SetThreadIdAndModuleFilter(thread, module);
}

}  // namespace Tamsel
