#pragma once
// TalConfiguration: the connection manager's switches, weights, limits, time-outs and server
// endpoints. Each named setting combines up to three sources with a fixed precedence: a server
// setting delivered with the hotspot directory (a path key such as "/client/free-login/", read
// from the engine core), a key of the settings file "talconfig.xml" (a QV::FileMap with plain
// values), and a built-in default.
//
// Value conventions of the file: a boolean is the exact text "true" (anything else is false);
// an integer is decimal text; a URL is taken as it stands.
//
// Feature switches (EnableFreeNetworks, EnableBms, EnableAutoConnect) set before Initialize are
// kept in memory, applied over the file's values and saved when Initialize loads the file.
//
// Threads: every operation is safe from any thread. `mu_` guards the file map, the pending
// switches and the initialised flag; it is never held while the engine core is asked for a
// server setting. The server-setting source is an atomic pointer.

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "applayer/tal_api.h"
#include "core/file_map.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace TamselAppLayer {

class QvCore;

class TalConfiguration {
public:
    // Usage-event kinds.
    enum UEREventTypes {
        UERAssociation = 0,
        UERLogin = 1,
        UERCheck = 2,
        UERProbe = 3,
        UERUi = 4,
        UERPerformance = 5,
        UERUpdate = 6,
    };

    // Built-in endpoints (secure web addresses of the operator's servers).
    static constexpr char const* kDefaultExclusionListUrl = "https://services.tamsel.net/shared/exclusions/index.php";
    static constexpr char const* kDefaultUserEventReportingUrl = "https://events.tamsel.net/event-recorder/net/status";
    static constexpr char const* kDefaultServiceStatusUrl =
        "https://services.tamsel.net/bom/tamsel-object-model/account/services";
    static constexpr char const* kDefaultBmsUrl = "https://services.tamsel.net/bms/bms.htm";
    static constexpr char const* kDefaultBmsV3Url = "https://services.tamsel.net/clientsvcs/bms/v3";
    static constexpr char const* kFileName = "talconfig.xml";

    TalConfiguration();
    virtual ~TalConfiguration();
    TalConfiguration(TalConfiguration const&) = delete;
    TalConfiguration& operator=(TalConfiguration const&) = delete;

    // The process-wide instance, built on first use.
    static TalConfiguration& GetInstance();

    // Where server settings, the brand and the engine's answers come from (not owned; null: no
    // server settings). Set by the connection manager before Initialize.
    void SetCore(QvCore* core) { core_.store(core, std::memory_order_release); }

    // Loads the file map from `path` (created empty when missing), then applies and saves the
    // pending feature switches. A negative result leaves the object uninitialised and is
    // returned unchanged.
    QVRESULT Initialize(char const* path);
    // Saves the file map (result ignored) and marks the object uninitialised.
    void Uninitialize();
    bool IsInitialized() const;

    // Generic operations.
    // False while uninitialised; else whether the file's value is exactly "true", or
    // `defaultValue` when the file has no such key.
    bool IsFeatureEnabled(char const* key, bool defaultValue) const;
    // Stores "true" or "false" under the key and saves the file. Before Initialize the switch is
    // kept and applied by Initialize. Returns true.
    bool EnableFeature(char const* key, bool value);
    // The engine core's server setting, or an empty text when it has none (or no engine runs).
    QV::QvString GetServerSetting(char const* key) const;
    // The file's value as an integer when present and not empty, else `defaultValue`.
    int GetSettingInt(char const* key, int defaultValue) const;

    // Named settings.
    bool IsCSUpdateEnabled() const { return IsFeatureEnabled("CSUpdate", true); }
    bool IsBmsEnabled() const { return IsFeatureEnabled("BmsSupport", true); }
    bool IsQosMeasureEnabled() const { return IsFeatureEnabled("QosMeasureSupport", false); }
    bool TraceCheckScript() const { return IsFeatureEnabled("TraceCheckScript", true); }
    bool UseSHA256HashedUsername() const { return IsFeatureEnabled("UseSHA256HashedUsername", true); }
    bool CanQueueUERWhenUncredentialed() const { return IsFeatureEnabled("QueueUERWhenUncredentialed", false); }
    bool IsAutoConnectEnabled() const;
    bool AreFreeNetworksEnabled() const;
    bool IsUerEnabled(int kind) const;
    QV::QvString GetDebugNetworks() const { return GetFileValue("DebugNetworks"); }
    QV::QvString GetQosAPIServerAddr() const { return GetFileValue("QosAPIServerAddr"); }
    // The QoS agent's reachability probe: a resolver ("a.b.c.d[:port]") and the name it is asked
    // for. No default: without both, a controller request with no answer counts as down time.
    QV::QvString GetQosNetProbeResolver() const { return GetFileValue("QosNetProbeResolver"); }
    QV::QvString GetQosNetProbeName() const { return GetFileValue("QosNetProbeName"); }
    // The name looked up to see that name service works after an association; empty: a fresh
    // name under the operator's domain each time. Tests and the demo name a local host here.
    QV::QvString GetDnsCheckHost() const { return GetFileValue("DnsCheckHost"); }
    int GetNetworkTypeWeight(int type, QV::QvString const& serviceType) const;
    QV::QvString GetBrand() const;
    int GetTalConnectTimeout() const { return GetInitialisedInt("TalConnectTimeout", 60); }
    int GetUERBatchSize() const { return GetInitialisedInt("UERBatchSize", 10); }
    int GetUERRecordLimit() const;
    QV::QvString GetNetworksExclusionListUrl() const;
    QV::QvString GetUserEventReportingUrl() const;
    QV::QvString GetTamselServiceStatusUrl() const;
    QV::QvString GetBmsUrl() const;
    QV::QvString GetBmsV3Url() const;
    int GetSignalStrengthThreshold() const { return GetServerInt("/signal/threshold/minimum/percent/", 30); }
    int GetInflightPreBmsTimeout() const { return GetServerInt("/inflight/pricing/timeout/", 15); }

    // Feature switches: write the file key only.
    bool EnableFreeNetworks(bool on) { return EnableFeature("FreeNetworksSupport", on); }
    bool EnableBms(bool on) { return EnableFeature("BmsSupport", on); }
    bool EnableAutoConnect(bool on) { return EnableFeature("AutoConnect", on); }

private:
    // The file's value, empty when missing.
    QV::QvString GetFileValue(char const* key) const;
    // True (with `value`) when the object is initialised and the file holds the key.
    bool LookupFileValue(char const* key, QV::QvString& value) const;
    int GetInitialisedInt(char const* key, int defaultValue) const;
    int GetServerInt(char const* serverKey, int defaultValue) const;
    QV::QvString GetEndpoint(char const* serverKey, char const* fileKey, char const* builtIn) const;

    std::atomic<QvCore*> core_{nullptr};
    mutable std::mutex mu_;
    QV::FileMap map_;                              // guarded by mu_
    std::map<std::string, bool> pendingSwitches_;  // guarded by mu_: switches set before Initialize
    bool initialized_ = false;                     // guarded by mu_
};

}  // namespace TamselAppLayer
