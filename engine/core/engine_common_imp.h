#pragma once
// Tamsel::EngineCommonImp: the engine behind the Qv functions, without its operation guard
// (EngineSync adds that). It owns every engine component (configuration, hotspot directory
// store, script interpreter, geocoder), runs a network's login-script functions, answers the
// interpreter's callbacks and the store's and configuration's events, and serves the queries
// and trace switches of the Qv interface.
//
// Threads: the engine starts no thread; it runs on its callers' threads. The script runner
// (ExecuteFunctionForSsid) and everything it calls run under EngineSync's engine lock; the
// interpreter callbacks arrive on that same thread during the run. Queries take no engine
// lock: they read the store, the configuration and the files under those components' own
// locks, and the few fields shared with the operations sit under the locks named beside them.
// CancelLogin may be called from any thread.
//
// Files in the data folder: "env.xml" (persisted script environment, rewritten by the runner
// as the operation's rules say), "engdata.xml" (the RADIUS-reported MAC address),
// "tamsellog.txt" (the trace log; the password of a running login never reaches it).
//
// Results are QvErrors values; nothing throws.

#include <atomic>
#include <mutex>

#include "core/configuration_events.h"
#include "core/data_store.h"
#include "core/engine_updater.h"
#include "core/hotspot_records.h"
#include "core/hotspot_search.h"
#include "core/interpreter_configuration_imp.h"
#include "core/login_reports.h"
#include "core/qv_api.h"
#include "core/running_operation.h"
#include "core/service_call_gate.h"
#include "core/update_events.h"
#include "core/vudoda_env_on_disk.h"
#include "foundation/linux_critical_section.h"
#include "foundation/qv_map.h"
#include "foundation/qv_string.h"
#include "interpreter/interpreter_callback.h"
#include "interpreter/vudoda_interpreter.h"
#include "platform/linux_geocode_finder.h"

namespace QV {
class FileTraceListener;
class DebugTraceListener;
class ConnectTraceListener;
}  // namespace QV

namespace Tamsel {

class ConfigurationImp;

class EngineCommonImp : public QV::UpdateEvents,
                        public QV::VUdOdaInterpreterCallback,
                        public ConfigurationEvents {
public:
    // What the engine is doing; the script runner also uses it to choose how the persisted
    // environment is loaded and saved.
    enum EngineOperation : int {
        kOperationNone = 0,
        kOperationInitialize = 1,
        kOperationLogin = 2,
        kOperationLogout = 3,
        kOperationProbeNetwork = 4,
        kOperationIsConnectedToInternet = 5,
        kOperationRadiusMac = 6,
    };

    // The caller's callbacks of one operation; handed to the interpreter as the context of
    // every callback. Any of them may be null.
    struct CallbacksContext {
        QvAskCallback ask = nullptr;
        QvTellCallback tell = nullptr;
        QvStatusCallback status = nullptr;
        void* userContext = nullptr;
    };

    // What the last probe learnt about the network it ran on, for the operator-message client.
    struct LocationContext {
        QV::QvString bmsExtendedParams;
        QV::QvString ssid;
        QV::QvString bssid;
        void Reset() {
            bmsExtendedParams.Empty();
            ssid.Empty();
            bssid.Empty();
        }
    };

    // What a login hands to the login report.
    struct LoginReportFields {
        QV::QvString ssid;
        QV::QvString reportUser;
        QV::QvString loginUrl;
        int associationTime = 0;
        int signalStrength = 0;
        int runTimeMs = 0;
        QV::QvString scriptName;
        int scriptResult = 0;
        bool failed = false;
    };

    // Names of the functions and scripts the engine runs.
    static constexpr char kLoginFunction[] = "_Connect";
    static constexpr char kLogoutFunction[] = "_Disconnect";
    static constexpr char kProbeFunction[] = "_Probe";
    static constexpr char kCheckFunction[] = "_Check";
    static constexpr char kDefaultScript[] = "_Default";
    static constexpr char kFreeDefaultScript[] = "_FreeDefault";
    static constexpr char kRadiusMacFunction[] = "TamselReservedRMac";
    static constexpr char kDefaultMacAddress[] = "02-00-00-00-00-00";

    EngineCommonImp();
    ~EngineCommonImp() override;
    EngineCommonImp(EngineCommonImp const&) = delete;
    EngineCommonImp& operator=(EngineCommonImp const&) = delete;

    // ---- Data store and configuration events ----
    void OnStatus(QV::DataStoreStatus status) override;
    void OnProgressPercent(int percent) override;
    void OnTracingEnabledChanged(bool enabled) override;
    void OnGetServerSetting(QV::QvString const& key, QV::QvString& value) override;

    // ---- Interpreter callbacks (context: the operation's CallbacksContext) ----
    QVRESULT OnAsk(int code, QV::QvString const& message, int timeout, QV::QvString& answer,
                   void* context) override;
    QVRESULT OnTell(int code, QV::QvString const& message, int timeout, QV::QvString& answer,
                    void* context) override;
    QVRESULT OnStatus(int code, QV::QvString const& message, void* context) override;
    QVRESULT OnResolveScript(QV::QvString const& scriptName, QV::QvString& scriptText,
                             void* context) override;
    QVRESULT OnGetCredentials(QV::SecurityToken& credential, void* context) override;

    // ---- Queries (any thread; no engine lock) ----
    QvErrors GetVersions(QvVersion* version);
    QvErrors GetNetwork(char const* ssid, QvNetwork* network);
    // Array rule of QvGetAllNetworks; the caller holds the engine lock.
    QvErrors GetAllNetworks(QvNetwork* networks, int* count);
    QvErrors GetServerSetting(char const* key, char* buffer, int* size);
    QvErrors GetGroupId(char* buffer, int* size);
    QvErrors GetRegistrationNumber(char* buffer, int* size);
    QvErrors GetSCCCode(char* buffer, int* size);
    QvErrors GetBrand(char* buffer, int* size);
    QvErrors GetUAS(char* buffer, int* size);
    QvErrors GetBMSExtendedParams(char* buffer, int* size);
    QvErrors GetReplyMessage(char* buffer, int* size);
    QvErrors GetCaptchaChallenge(int type, char* buffer, int* size);
    QvErrors GetCaptchaChallengeRefresh(int type, char* buffer, int* size);
    QvErrors GetCaptchaProxyDelay(char* buffer, int* size);
    QvErrors GetLogoutURL(char* buffer, int* size);
    // The caller holds the engine lock.
    bool HasLogoutUrlInPersistedEnvironment();
    QvErrors GetMacAddressText(char* buffer, unsigned size);

    // Counters of the application layer's usage events, kept by the login reporter: -1 (or
    // nothing) without a data folder or when "nur.xml" cannot be read.
    int GetUerConnectSequence();
    void IncrementUerConnectSequence();
    int GetAndIncrementUerCounter();

    bool GetFreeNetworksEnabled();
    bool GetTracing();
    bool GetEnableCellularDataUsage();
    QvErrors SetTracing(bool enabled);
    // Has the next Initialize set the tracing switch (saved as SetTracing saves it) before it
    // opens the trace log, so that everything start-up does, a damaged settings file's recovery
    // included, is traced. Any thread.
    void TraceFromStart(bool enabled) { tracingAtStart_.store(enabled ? 1 : 0); }
    QvErrors SetEnableCellularDataUsage(bool enabled);
    QvErrors SetFlushNetworkUsageReports(bool enabled);

    // ---- Trace control (any thread) ----
    QvErrors Trace(char const* text);
    // True when the toggle succeeded.
    bool ToggleTrace();
    void SetTraceFilter(char const* text, char const* replacement);
    void SetTraceFilterByThread(int thread);
    void SetTraceFilterByThreadAndModule(int thread, char const* module);

    // Cancels the running operation for the rest of its course: its script stops at the next
    // command, a script run it has not started yet stops at its first, and the login reporter's
    // request in flight is cut short. Nothing when no operation runs. Any thread, no lock.
    void CancelLogin();
    // Cancels the running operation as CancelLogin does and refuses every login, logout, probe
    // and check that tries to begin (QvErrCancelled) until the matching ReleaseOperations; holds
    // are counted. A cancel alone cannot reach an operation whose caller has not reached the
    // engine yet; a hold does. Any thread, no lock.
    void HoldOperations();
    void ReleaseOperations();

    // ---- Directory update and hotspot search (any thread; QvErrNotInitialized while the
    // engine is not initialised). They take no engine lock: the updater has its own busy state
    // and the searches their own lock, so a login never waits behind them. ----
    // `reportUser` names the member in the login reports sent after the update; an empty `user`
    // takes the configured default credentials. Results: EngineUpdater::Update.
    QvErrors Update(char const* reportUser, char const* user, char const* password, bool force,
                    QvProgressCallback progress, QvUpdateExDiagnostics* diagnostics, void* context);
    QvErrors RestoreDefaults(bool reloadDefaultFile);
    // Stops a running update's request; returns at once. QvSuccess.
    QvErrors CancelUpdate();
    QvErrors FindClosestHotspotLocations(HotspotLocation* out, int* count, double latitude, double longitude);
    QvErrors FindClosestHotspotLocationsQK(HotspotLocation* out, int* count, char const* quickKey,
                                           QvLocationQuality quality, int category, char const* search);
    QvErrors GetHotspotClusters(HotspotCluster* out, int* count, double north, double west, double south,
                                double east, double clusterRadius, QvLocationQuality quality, int category,
                                char const* search);
    QvErrors FindGeoLocation(double* latitude, double* longitude, char const* search);

    // The data folder given at initialisation ("" before, and after Uninitialize).
    QV::QvString DataPath() const;

protected:
    // Initialisation steps in their fixed order; the caller holds the engine lock. A failure
    // leaves the earlier steps in place; a later call runs every step again.
    QvErrors Initialize(QvInit const* init);
    // Refuses further updates, restores and hotspot queries until the next Initialize, cancels
    // the running ones and waits for them to end. Any thread; call it without the engine lock,
    // since a progress callback of a running update may itself call into the engine.
    void StopServiceCalls();
    // Stops the service calls (as StopServiceCalls), then unregisters from the store, closes
    // the configuration and the trace log. The caller holds the engine lock.
    void Uninitialize();

    // Runs `function` of the network script for `ssid` with "_Default" beside it. See
    // engine_script_runner.cpp for the choice of scripts and the environment rules.
    QvErrors ExecuteFunctionForSsid(QV::QvString const& ssid, QV::QvString const& function,
                                    QV::QvString const& scriptUser, QV::QvString const& password,
                                    int& runTimeMs, QV::QvString& scriptName, int& scriptResult,
                                    int& replyCode, EngineOperation operation,
                                    CallbacksContext& callbacks, QV::VUdodaEnvOnDisk& env,
                                    QV::QvStringMap* captchaVariables);
    QvErrors FindScriptBySsid(QV::QvString const& ssid, QV::Script& script);
    void SetInterpreterEnvCaptchaVars(QV::QvStringMap* captchaVariables, bool after);

    // Whether the script with this id has a "_Probe" function (cached per id).
    bool NetworkHasProbeFunction(int scriptId);
    void ClearProbeFunctionCache();
    // Learns the MAC address the operator's RADIUS side sees, once, for the networks that
    // report it. The caller holds the engine lock.
    QvErrors FetchMacAddressViaRadius(QV::QvString const& ssid);
    QvErrors GetMacAddress(QV::QvString& mac);

    // Fills a public record from a directory network (zeroed first): 2 for a null record, 1
    // when the network's profile is missing.
    QvErrors InternalNetworkToPublicNetwork(QV::Network const& network, QvNetwork* record);

    // Called on the operation's thread just before each script run starts (after the previous
    // run of the same operation ended); nothing here. A test overrides it to act at that instant.
    virtual void BeforeScriptRun(EngineOperation operation) { (void)operation; }

    // Cuts the running script and the login reporter's request short (the cancel mark is the
    // caller's). Any thread.
    void StopRunningRequests();

    // Queues the login report of a finished login (and flushes the queue when configured).
    void ReportLogin(LoginReportFields const& fields);

    // Reads `key` from "env.xml": 0 with the value, QvErrGeneral when the file cannot be
    // read, `missing` when the key is absent.
    QvErrors ReadPersistedValue(char const* key, QvErrors missing, QV::QvString& value);
    // The installation's registration number ("" when none) and the login reporter's next
    // login sequence number.
    QV::QvString RegistrationNumber();
    int NextLoginSequence();

    void InitTraceListeners();
    void RemoveTraceListeners();
    // Hides the password of the running operation in the trace log and the system log.
    void MaskPassword(QV::QvString const& password);

    ConfigurationImp* configuration_;
    QV::DataStore dataStore_;
    QV::LinuxGeocodeFinder geocoder_;

    QV::QvMap<int, bool> probeFunctionCache_;        // guarded by probeCacheLock_
    QV::LinuxCriticalSection probeCacheLock_;

    mutable std::mutex pathLock_;                    // guards langCode_ and dataPath_
    QV::QvString langCode_;
    QV::QvString dataPath_;

    // Installation registration and login reports ("nur.xml"); safe from any thread.
    LoginReports loginReports_{dataStore_, *configuration_};
    // Directory update and factory restore; one at a time through its own busy state.
    EngineUpdater updater_{dataStore_, *configuration_, &loginReports_};
    // Hotspot, cluster and geocoding searches; serialised by their own lock.
    HotspotSearch hotspotSearch_{*configuration_};
    // Admits updates, restores and searches while the engine is initialised.
    ServiceCallGate serviceCalls_;

    std::atomic<int> tracingAtStart_{-1};  // TraceFromStart's switch for the next start; -1 none

    // The guarded operation in progress and its cancel; the interpreter reads the cancel flag.
    RunningOperation running_;

    // What the interpreter's HTTP requests read of the configuration.
    InterpreterConfigurationImp interpreterConfiguration_{*configuration_};
    QV::VUdOdaInterpreter interpreter_;
    // Credentials of the running operation, read by OnGetCredentials on the same thread.
    QV::QvString currentScriptUser_;
    QV::QvString currentScriptPassword_;

    std::mutex locationLock_;                        // guards location_
    LocationContext location_;

    // Process-wide trace objects.
    static QV::FileTraceListener& FileListener();
    static QV::DebugTraceListener& DebugListener();
    static QV::ConnectTraceListener& ConnectListener();
    static std::atomic<bool> traceListenersInitialized_;
};

}  // namespace Tamsel
