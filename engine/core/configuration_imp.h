#pragma once
// Tamsel::ConfigurationImp: the engine configuration, "config.xml" in the data directory
// (a plain FileMap). The process-wide instance is read by the engine's operations and by
// the HTTP requests of several threads; every member takes the instance's mutex, so it is
// safe from any thread. Setters change memory only; Uninit writes the file.
//
// Keys (a boolean is true only for the exact text "true"): "TraceEnabled",
// "ForceFlush", "TraceFileSizeLimit", "FreeNetworksEnabled", "EnabeNUR" (spelt as stored
// files spell it), "FlushNUR", "ShouldSendLoginUrl", "ScriptTimeout", "SDKSCCCode",
// "SDKBrand", "DefaultUserName", "DefaultPassword", "DefaultPrefix", "FullCertCheck",
// "RadiusLinkage", "CellularDataUsageEnable", "PhHomeRegInstallUrl",
// "PhHomeLoginSuccessUrl", "PhHomeLoginFailureUrl". Before Init every getter answers its
// "not initialised" value (FullCertCheck and RadiusLinkage true, the rest false, 0 or "").

#include <mutex>

#include "core/configuration_events.h"
#include "core/file_map.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace Tamsel {

class ConfigurationImp {
public:
    enum ConfigUrl {
        kInstallationUrl = 0,   // installation registration
        kLoginSuccessUrl = 1,   // login report, success
        kLoginFailureUrl = 2,   // login report, failure
    };

    ConfigurationImp();
    virtual ~ConfigurationImp();
    ConfigurationImp(ConfigurationImp const&) = delete;
    ConfigurationImp& operator=(ConfigurationImp const&) = delete;

    // The process-wide instance (constructed on first use, thread-safe).
    static ConfigurationImp& GetInstance();

    // Reads `path` as a plain map; `events` (not owned, may be null) receives the events.
    // Initialised when the result is not negative; returns the FileMap's result.
    QVRESULT Init(char const* path, ConfigurationEvents* events);
    // Saves the map (only when Init succeeded), then forgets the sink and the initialised
    // state. The save's result (0 when there was nothing to save).
    QVRESULT Uninit();
    bool IsInitialized() const;

    // Not initialised: nothing changes, false. Otherwise the key and true; SetTracing then
    // tells the sink.
    bool SetTracing(bool enabled);
    bool SetFlushNetworkUsageReports(bool enabled);
    bool SetEnableCellularDataUsage(bool enabled);
    // key = "true"/"false", initialised or not.
    void EnableProperty(char const* key, bool enabled);
    // The key's value equals "true"; `defaultValue` when absent.
    bool IsPropertyEnabled(char const* key, bool defaultValue) const;

    bool GetTracing() const;
    bool GetForceFlush() const;
    int GetTraceFileSizeLimit() const;
    bool GetFreeNetworksEnabled() const;
    bool IsNetworkUsageReportingOn() const;
    bool FlushNetworkUsageReports() const;
    bool ShouldSendLoginUrlFromNUR() const;
    int GetScriptTimeout() const;
    QV::QvString GetSCCCode() const;
    QV::QvString GetBrand() const;
    // Both untouched before Init.
    void GetUserNamePassword(QV::QvString& user, QV::QvString& password) const;
    QV::QvString GetDefaultPrefix() const;
    bool IsFullCertCheckEnabled() const;
    bool IsRadiusLinkageEnabled() const;
    bool GetEnableCellularDataUsage() const;
    // The server setting of the directory first, else the config key; "" for another
    // value of `which` or before Init (the caller then uses its built-in endpoint).
    QV::QvString GetUrl(int which) const;

private:
    // Callers hold m_lock.
    bool BoolKey(char const* key, bool absent, bool uninitialised) const;
    QV::QvString TextKey(char const* key) const;
    void SetBool(char const* key, bool enabled);

    mutable std::mutex m_lock;             // guards every member below
    QV::FileMap m_map;
    ConfigurationEvents* m_events = nullptr;
    bool m_initialized = false;
};

}  // namespace Tamsel
