/*
 * Holds the engine's settings as texts in one map and turns them into booleans, numbers and
 * strings on each call, so a setter's change is seen by the next getter. Init loads the map and
 * Uninit saves it; between the two m_initialized is what most members test before they touch the
 * map. Public members take m_lock and the private helpers rely on it being held, because the mutex
 * is not recursive. Calls to the sink are made after the lock is released.
 */
#include "core/configuration_imp.h"

#include "foundation/string_conversion_util.h"

namespace Tamsel {

namespace {

constexpr char kTraceEnabled[] = "TraceEnabled";
constexpr char kForceFlush[] = "ForceFlush";
constexpr char kTraceFileSizeLimit[] = "TraceFileSizeLimit";
constexpr char kFreeNetworksEnabled[] = "FreeNetworksEnabled";
constexpr char kEnableNur[] = "EnabeNUR";  // stored files spell it so
constexpr char kFlushNur[] = "FlushNUR";
constexpr char kShouldSendLoginUrl[] = "ShouldSendLoginUrl";
constexpr char kScriptTimeout[] = "ScriptTimeout";
constexpr char kSccCode[] = "SDKSCCCode";
constexpr char kBrand[] = "SDKBrand";
constexpr char kDefaultUserName[] = "DefaultUserName";
constexpr char kDefaultPassword[] = "DefaultPassword";
constexpr char kDefaultPrefix[] = "DefaultPrefix";
constexpr char kFullCertCheck[] = "FullCertCheck";
constexpr char kRadiusLinkage[] = "RadiusLinkage";
constexpr char kCellularDataUsage[] = "CellularDataUsageEnable";

constexpr int kDefaultTraceFileSizeLimit = 1024000;

struct UrlKeys {
    char const* serverSetting;
    char const* configKey;
};

// Indexed directly by ConfigUrl, so the rows must keep the order of that enum: kLoginSuccessUrl is
// 1 and picks the second row.
constexpr UrlKeys kUrlKeys[] = {
    {"/client/phone-home-reg/url/", "PhHomeRegInstallUrl"},
    {"/client/phone-home-login-success/url/", "PhHomeLoginSuccessUrl"},
    {"/client/phone-home-login-failure/url/", "PhHomeLoginFailureUrl"},
};

}  // namespace

ConfigurationImp::ConfigurationImp() = default;
ConfigurationImp::~ConfigurationImp() = default;

ConfigurationImp& ConfigurationImp::GetInstance() {
    static ConfigurationImp instance;
    return instance;
}

QVRESULT ConfigurationImp::Init(char const* path, ConfigurationEvents* events) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Kept even when the map fails to load; the sink is still not called then, since SetTracing
    // and GetUrl test m_initialized before they copy the pointer.
    m_events = events;
    QVRESULT const result = m_map.Init(QV::QvString(path), false);
    // The cast makes the top bit a sign: 0x80000004 turns negative and means failure, while 0 or a
    // small positive code counts as initialised.
    m_initialized = static_cast<int32_t>(result) >= 0;
    return result;
}

QVRESULT ConfigurationImp::Uninit() {
    std::lock_guard<std::mutex> lock(m_lock);
    // A map that was never read must not overwrite the file with what little it holds.
    QVRESULT const result = m_initialized ? m_map.Save() : 0;
    m_events = nullptr;
    m_initialized = false;
    // The state is dropped even when the save failed, so this result is the only sign of it, and a
    // second Uninit returns 0 without writing.
    return result;
}

bool ConfigurationImp::IsInitialized() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_initialized;
}

void ConfigurationImp::SetBool(char const* key, bool enabled) {
    // These are the exact texts that BoolKey and IsPropertyEnabled compare with, so both sides
    // must change together.
    m_map.SetAt(QV::QvString(key), QV::QvString(enabled ? "true" : "false"));
}

bool ConfigurationImp::SetTracing(bool enabled) {
    ConfigurationEvents* events = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_initialized) {
            return false;
        }
        SetBool(kTraceEnabled, enabled);
        // Copied under the lock and used after it, so that the sink may call back into this object
        // without a deadlock. Uninit does not wait for such a call, so the sink has to outlive it.
        events = m_events;
    }
    if (events != nullptr) {
        // Told on every successful call, even when the value is the same as before.
        events->OnTracingEnabledChanged(enabled);
    }
    return true;
}

bool ConfigurationImp::SetFlushNetworkUsageReports(bool enabled) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_initialized) {
        return false;
    }
    SetBool(kFlushNur, enabled);
    return true;
}

bool ConfigurationImp::SetEnableCellularDataUsage(bool enabled) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_initialized) {
        return false;
    }
    SetBool(kCellularDataUsage, enabled);
    return true;
}

void ConfigurationImp::EnableProperty(char const* key, bool enabled) {
    std::lock_guard<std::mutex> lock(m_lock);
    SetBool(key, enabled);
}

bool ConfigurationImp::IsPropertyEnabled(char const* key, bool defaultValue) const {
    std::lock_guard<std::mutex> lock(m_lock);
    QV::QvString const* value = m_map.Find(QV::QvString(key));
    // The default stands in only for a missing key. A key that holds some other text, such as "1",
    // gives false even when `defaultValue` is true.
    return value == nullptr ? defaultValue : *value == "true";
}

// Separates three cases: not initialised, key missing and key present. For kEnableNur the callers
// pass true for missing and false for uninitialised, so reporting is off before Init and on after
// it unless the file says otherwise.
bool ConfigurationImp::BoolKey(char const* key, bool absent, bool uninitialised) const {
    if (!m_initialized) {
        return uninitialised;
    }
    QV::QvString const* value = m_map.Find(QV::QvString(key));
    return value == nullptr ? absent : *value == "true";
}

QV::QvString ConfigurationImp::TextKey(char const* key) const {
    if (!m_initialized) {
        return QV::QvString();
    }
    QV::QvString const* value = m_map.Find(QV::QvString(key));
    // Find's pointer is used only while the caller holds m_lock; what leaves here is a string of
    // its own, with a missing key and an empty value looking alike.
    return value == nullptr ? QV::QvString() : *value;
}

bool ConfigurationImp::GetTracing() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return BoolKey(kTraceEnabled, false, false);
}

bool ConfigurationImp::GetForceFlush() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return BoolKey(kForceFlush, false, false);
}

int ConfigurationImp::GetTraceFileSizeLimit() const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_initialized) {
        return 0;
    }
    QV::QvString const* value = m_map.Find(QV::QvString(kTraceFileSizeLimit));
    // The default applies only to an initialised map without the key; before Init the answer is 0,
    // and a stored value is taken as parsed, with no range check.
    return value == nullptr ? kDefaultTraceFileSizeLimit : QV::StringConversionUtil::str_to_int(*value);
}

bool ConfigurationImp::GetFreeNetworksEnabled() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return BoolKey(kFreeNetworksEnabled, false, false);
}

bool ConfigurationImp::IsNetworkUsageReportingOn() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return BoolKey(kEnableNur, true, false);
}

bool ConfigurationImp::FlushNetworkUsageReports() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return BoolKey(kFlushNur, false, false);
}

bool ConfigurationImp::ShouldSendLoginUrlFromNUR() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return BoolKey(kShouldSendLoginUrl, true, false);
}

int ConfigurationImp::GetScriptTimeout() const {
    std::lock_guard<std::mutex> lock(m_lock);
    // No default is put in for a missing key: the parser gets an empty text, just as it does
    // before Init.
    return QV::StringConversionUtil::str_to_int(TextKey(kScriptTimeout));
}

QV::QvString ConfigurationImp::GetSCCCode() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return TextKey(kSccCode);
}

QV::QvString ConfigurationImp::GetBrand() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return TextKey(kBrand);
}

void ConfigurationImp::GetUserNamePassword(QV::QvString& user, QV::QvString& password) const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_initialized) {
        return;
    }
    // Both are read under one lock, so they belong to the same state of the map. Once initialised,
    // a missing key empties the caller's string instead of leaving it alone.
    user = TextKey(kDefaultUserName);
    password = TextKey(kDefaultPassword);
}

QV::QvString ConfigurationImp::GetDefaultPrefix() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return TextKey(kDefaultPrefix);
}

bool ConfigurationImp::IsFullCertCheckEnabled() const {
    std::lock_guard<std::mutex> lock(m_lock);
    // The two fallbacks differ: the full check is on before Init, but off once a map without the
    // key has been loaded.
    return BoolKey(kFullCertCheck, false, true);
}

bool ConfigurationImp::IsRadiusLinkageEnabled() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return BoolKey(kRadiusLinkage, false, true);
}

bool ConfigurationImp::GetEnableCellularDataUsage() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return BoolKey(kCellularDataUsage, false, false);
}

QV::QvString ConfigurationImp::GetUrl(int which) const {
    // Three rows let 0 to 2 through; anything else is turned away before it can index the table.
    if (which < 0 || which >= static_cast<int>(sizeof kUrlKeys / sizeof kUrlKeys[0])) {
        return QV::QvString();
    }
    ConfigurationEvents* events = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_initialized) {
            return QV::QvString();
        }
        events = m_events;
    }
    QV::QvString value;
    // The sink reads the directory store: never call it under our lock.
    if (events != nullptr) {
        events->OnGetServerSetting(QV::QvString(kUrlKeys[which].serverSetting), value);
    }
    // An empty answer from the sink and having no sink at all both lead on to the config key.
    if (value.GetLength() != 0) {
        return value;
    }
    // The lock was released for the sink, so Uninit may have run meanwhile; TextKey tests
    // m_initialized again and then returns an empty string.
    std::lock_guard<std::mutex> lock(m_lock);
    return TextKey(kUrlKeys[which].configKey);
}

}  // namespace Tamsel
