#pragma once
// Tamsel::EngineSync: the one engine object behind the Qv functions. It adds to
// EngineCommonImp the initialised flag, the engine lock and the guard that lets one login,
// logout, probe or connectivity check run at a time.
//
// Threads and locks:
//   - engineLock_ (recursive) serialises Initialize, Uninitialize, the four guarded operations,
//     GetAllNetworks, HasLogoutUrlInPersistedEnv and SetLoginReporting.
//   - running_ (RunningOperation, its own lock): the guard claims it before taking the engine
//     lock, so two callers arriving together never both run; Cancel marks it from any thread.
//   - initialized_ is an atomic written under engineLock_.
//   - postAuthUrl_ and the associated network sit under stateLock_ (a plain mutex, never held
//     while calling out).
// Every other call takes no engine lock and may run beside an operation.

#include <atomic>
#include <mutex>

#include "core/engine_common_imp.h"
#include "foundation/connect_trace_listener.h"

namespace Tamsel {

class EngineSync : public EngineCommonImp {
public:
    EngineSync() = default;
    ~EngineSync() override = default;

    // 0 at once when already initialised; else the initialisation steps under the engine lock.
    virtual QvErrors Initialize(QvInit const* init);
    // Cancels a running login, waits for the running operation, then shuts the components
    // down. 0.
    virtual QvErrors Uninitialize();

    bool IsInitialized() const { return initialized_.load(); }

    QvErrors SetAssociatedNetwork(char const* ssid, char const* bssid);
    // Stops a running operation's script; nothing when none runs. Any thread. 0.
    QvErrors Cancel();
    // Cancel, and refuse (6) every guarded operation that tries to begin until the matching
    // ResumeOperations (counted). Any thread, initialised or not. 0.
    QvErrors SuspendOperations();
    QvErrors ResumeOperations();
    // Ends the running directory update, restore and hotspot queries and refuses new ones until
    // the next Initialize. Any thread. 0.
    QvErrors CloseServiceCalls();
    void SetLoginReporting(QvLoginReportCallback callback, bool enabled, void* context);

    // The guarded operations: 8 when not initialised, 5 while another runs.
    QvErrors Login(char const* ssid, char const* reportUser, char const* scriptUser,
                   char const* password, int associationTime, int signalStrength,
                   QvStatusCallback status, QvTellCallback tell, QvAskCallback ask,
                   void* context, QvLoginExDiagnostics* diagnostics,
                   QV::QvStringMap* captchaVariables);
    QvErrors CaptchaContinue(int type, char const* answer, char const* ssid,
                             char const* reportUser, char const* scriptUser,
                             char const* password, int associationTime, int signalStrength,
                             void* context, QvLoginExDiagnostics* diagnostics);
    QvErrors Logout(char const* ssid, QvStatusCallback status, void* context);
    QvErrors ProbeNetwork(char const* ssid, QvProbeResult* result, int* scriptCode,
                          QvStatusCallback status, void* context);
    // 0 when the internet is reachable, 1 when not.
    QvErrors IsConnectedToInternet();

    // Queries that need an initialised engine.
    QvErrors GetVersion(QvVersion* version);
    QvErrors GetNetworkChecked(char const* ssid, QvNetwork* network);
    QvErrors GetAllNetworksLocked(QvNetwork* networks, int* count);
    QvErrors GetPostAuthUrl(char* buffer, int* size);
    QvErrors GetServerSettingChecked(char const* key, char* buffer, int* size);
    QvErrors GetLoginSequence(int* sequence);
    bool HasLogoutUrlInPersistedEnv();

protected:
    // Called once a guarded operation has been let through (claimed) and before it waits for
    // the engine lock, on the caller's thread; nothing here. A test overrides it to hold a
    // caller at that instant.
    virtual void OperationAdmitted(EngineOperation operation) { (void)operation; }
    // Called by the queries that take the engine lock once they found the engine initialised and
    // before they wait for the lock, on the caller's thread; nothing here. A test overrides it to
    // shut the engine down at that instant.
    virtual void QueryAdmitted() {}

private:
    // 8 when the engine is not initialised, else 0; the busy test is the claim of running_.
    QvErrors CheckGuard();
    // Traces that `name` found another operation running; 5.
    QvErrors Busy(char const* name);
    // 5 (Busy) or 6 (a hold keeps operations out) for a claim that failed, with its trace.
    QvErrors Refused(char const* name, RunningOperation::Claim const& claim);
    // The guard steps, then `body` (returning QvErrors) under the engine lock with `operation`
    // marked as running.
    template <typename F>
    QvErrors Guarded(char const* name, EngineOperation operation, F&& body);
    // Runs the script function `function` for `ssid` with no script user or password, for the
    // operations that keep only the script's result code and its environment. Engine lock held.
    QvErrors RunFunctionLocked(QV::QvString const& ssid, char const* function, EngineOperation operation,
                               CallbacksContext& callbacks, QV::VUdodaEnvOnDisk& env, int& scriptResult);
    QvErrors LoginLocked(QV::QvString const& ssid, QV::QvString const& reportUser,
                         QV::QvString const& scriptUser, QV::QvString const& password,
                         int associationTime, int signalStrength, CallbacksContext& callbacks,
                         QvLoginExDiagnostics* diagnostics, QV::QvStringMap* captchaVariables);

    std::atomic<bool> initialized_{false};
    QV::LinuxCriticalSection engineLock_;
    std::mutex stateLock_;                 // guards postAuthUrl_, associatedSsid_, associatedBssid_
    QV::QvString postAuthUrl_;
    QV::QvString associatedSsid_;
    QV::QvString associatedBssid_;
};

}  // namespace Tamsel
