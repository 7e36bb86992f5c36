#pragma once
// TalEngine: the connection manager behind the Tal exports. It owns the Wi-Fi card adapter, the
// gateway monitor, the callbacks invoker and three long-lived threads:
// - the engine thread runs queued actions (scan, enumerate, offer, connect, disconnect, login,
//   operator-message and captcha continuations) one at a time in arrival order;
// - the check thread tests internet reachability every 120000 ms of the engine clock, or early
//   when a gateway or radio change signals it (signals within 300 ms of a cycle's start merge),
//   and derives the network status the application sees;
// - the callbacks thread (CallbacksInvoker) delivers asynchronous callbacks in order.
// The engine core is reached only through QvCore (the exported `Qv` functions in production).
//
// Lifetime: Initialize builds the state and starts the threads; a failure part-way undoes what
// was started, so a retry works. Uninitialize stops and joins every thread it started (a check
// in flight is cancelled, not waited out, so a server that never answers cannot hold it), frees
// actions and callback items still queued (their completions are never called) and stops the
// engine core. The destructor of a still-initialised engine runs Uninitialize.
//
// Threads: the public operations are safe from any application thread, except that Initialize
// and Uninitialize must not overlap each other and must not be called from a callback. The
// sinks (OnStatusChanged, OnPowerChange, OnAvailableNetworks) run on the platform layer's
// threads. Locks, in the only order they nest: the check lock (checkMu_), then the scan-list
// lock (scanMu_), then the action-queue lock (queueMu_); statusMu_ (status record) is taken
// under the check lock and takes only the invoker's own lock; the cancel lock (cancelMu_) is
// taken under the check lock and takes the action-queue lock and the invoker's own lock. Plain
// flags shared between threads are atomics.
//
// Steps built elsewhere reach this class through member functions in files of their own:
// tal_engine_selection.cpp (enumeration, ranking, offers), tal_engine_connect.cpp (connect
// pipeline, login, captcha and operator-message steps, disconnect), tal_engine_stores.cpp
// (probe and rating caches, free-network exclusion list), tal_engine_usage.cpp (usage-event
// reporter), tal_engine_workers.cpp (updater, map search, service status, QoS). Their state
// lives in TalEngineParts (tal_engine_parts.h).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "applayer/callbacks_invoker.h"
#include "applayer/nur_ex_events.h"
#include "applayer/tal_api.h"
#include "core/qv_api.h"
#include "foundation/default_gateway_events.h"
#include "foundation/default_gateway_monitor.h"
#include "foundation/initialize_check.h"
#include "foundation/linux_semaphore.h"
#include "foundation/qv_array.h"
#include "foundation/qv_string.h"
#include "foundation/wifi_card_adapter.h"
#include "foundation/wifi_card_adapter_events.h"
#include "foundation/wifi_network.h"

namespace TamselAppLayer {

class QvCore;
class TalConfiguration;
class TalEnvironment;
struct TalEngineParts;

// Frees the parts (defined with TalEngineParts).
struct TalEnginePartsDeleter {
    void operator()(TalEngineParts* parts) const;
};

class TalEngine : public QV::DefaultGatewayEvents,
                  public QV::WiFiCardAdapterEvents,
                  public QV::InitializeCheck,
                  public NurExEvents {
public:
    enum EngineStates {
        EngineIdle = 0,
        EngineScanning = 1,     // scanning or enumerating
        EngineConnecting = 2,   // also logins and continuations
        EngineDisconnecting = 3,
    };

    enum Actions {
        ActionQuit = 0,
        ActionDiscover = 1,
        ActionEnumerate = 2,
        ActionOffer = 3,
        ActionConnect = 4,
        ActionDisconnect = 5,
        ActionLoginNoPreBms = 6,
        ActionBmsContinue = 7,
        ActionCaptchaResponse = 8,
    };

    // The ten callbacks of TalInitialize in argument order, then the context.
    struct TalInitCallbacks {
        TalNetworkChangeCallback networkChange = nullptr;
        TalConnectProgressCallback connectProgress = nullptr;
        TalBmsCallback bms = nullptr;
        TalGetCredentialsCallback getCredentials = nullptr;
        TalPostAuthCallback postAuth = nullptr;
        TalPostAuthUrlCallback postAuthUrl = nullptr;
        TalAutoConnectStartCallback autoConnectStart = nullptr;
        TalCompletedCallback autoConnectCompleted = nullptr;
        TalCaptchaCallback captcha = nullptr;
        TalAskMsgCallback ask = nullptr;
        void* context = nullptr;
        void Reset() { *this = TalInitCallbacks(); }
    };

    // A queued action. Texts are copied when the action is made (null becomes empty).
    struct sAction {
        sAction(Actions kind, bool radioOff);
        virtual ~sAction() = default;
        Actions kind;
        int64_t creationTime;  // seconds since 1970, engine clock
        bool radioOff;         // the engine's radio-off flag when the action was made
    };
    struct sActionEnumerateNetworks : sAction {
        explicit sActionEnumerateNetworks(bool radioOff) : sAction(ActionEnumerate, radioOff) {}
    };
    struct sActionOfferNetworks : sAction {
        explicit sActionOfferNetworks(bool radioOff) : sAction(ActionOffer, radioOff) {}
    };
    struct sActionConnect : sAction {
        sActionConnect(bool radioOff, TalCompletedCallback cb, void* ctx, int types)
            : sAction(ActionConnect, radioOff), callback(cb), context(ctx), types(types) {}
        TalCompletedCallback callback;
        void* context;
        int types;  // TalNetworkType mask
    };
    struct sActionDisconnect : sAction {
        sActionDisconnect(bool radioOff, TalCompletedCallback cb, void* ctx)
            : sAction(ActionDisconnect, radioOff), callback(cb), context(ctx) {}
        TalCompletedCallback callback;
        void* context;
    };
    struct sActionLoginNoPreBms : sAction {
        sActionLoginNoPreBms(bool radioOff, TalCompletedCallback cb, void* ctx)
            : sAction(ActionLoginNoPreBms, radioOff), callback(cb), context(ctx) {}
        TalCompletedCallback callback;
        void* context;
    };
    struct sActionBmsContinue : sAction {
        sActionBmsContinue(bool radioOff, TalCompletedCallback cb, void* ctx, char const* url, char const* post)
            : sAction(ActionBmsContinue, radioOff), callback(cb), context(ctx), responseUrl(url ? url : ""),
              postData(post ? post : "") {}
        TalCompletedCallback callback;
        void* context;
        QV::QvString responseUrl;
        QV::QvString postData;
    };
    struct sActionCaptchaResponse : sAction {
        sActionCaptchaResponse(bool radioOff, TalCaptchaTypes t, TalCompletedCallback cb, void* ctx, char const* a)
            : sAction(ActionCaptchaResponse, radioOff), type(t), callback(cb), context(ctx), answer(a ? a : "") {}
        TalCaptchaTypes type;
        TalCompletedCallback callback;
        void* context;
        QV::QvString answer;
    };

    // The status and connected network of the last check usage event.
    struct CheckEventParameters {
        QV::QvString ssid;
        QV::QvString bssid;
        TalNetworkStatus status = TalNetworkStatusUnknown;
        void Reset() { *this = CheckEventParameters(); }
    };

    static constexpr int kCheckPeriodMs = 120000;
    static constexpr int kCheckMergeMs = 300;
    static constexpr int kCheckPollMs = 10;
    static constexpr int kCheckLockTryMs = 10;
    // The first check waits at most this long for the engine thread to enumerate the list of its
    // start-up scan (the bound a scan itself has for its results).
    static constexpr int kFirstScanWaitMs = 10000;

    // `env` is not owned and must outlive the engine.
    explicit TalEngine(TalEnvironment& env);
    ~TalEngine() override;  // Uninitialize when still initialised
    TalEngine(TalEngine const&) = delete;
    TalEngine& operator=(TalEngine const&) = delete;

    // Replaces the environment; refused (false) while initialised.
    bool SetEnvironment(TalEnvironment& env);

    // ---- Lifecycle and simple operations ----
    // 0 ok (also when already initialised), 1 failure (everything started is undone), 2 a null
    // record or a null DeviceName, LangCode or Locale.
    TalErrors Initialize(TalInit const* init, TalNetworkChangeCallback networkChange,
                         TalConnectProgressCallback connectProgress, TalBmsCallback bms,
                         TalGetCredentialsCallback getCredentials, TalPostAuthCallback postAuth,
                         TalPostAuthUrlCallback postAuthUrl, TalAutoConnectStartCallback autoConnectStart,
                         TalCompletedCallback autoConnectCompleted, TalCaptchaCallback captcha,
                         TalAskMsgCallback ask, void* context);
    // 0, also when not initialised.
    TalErrors Uninitialize();

    TalErrors ReportUiReason(char const* reason, bool withScanList);
    TalErrors ReportUpdate(char const* a, char const* b, char const* c, char const* d, long start, long end);
    TalErrors GetSupportInfo(TalSupportInfo* info);
    TalErrors GetNetworkStatus(TalNetworkStatus* status);
    TalErrors HasLogoutUrlInPersistedEnv(bool* has);
    TalErrors SetRadioPowerOn(bool on);
    TalErrors IsRadioPowerOn(bool* on);
    TalErrors EnableFeature(TalFeature feature, bool enable);
    TalErrors IsFeatureEnabled(TalFeature feature, bool* enabled);
    TalErrors Trace(char const* text);
    TalErrors ToggleTrace();
    TalErrors GetServerSetting(char const* key, char* value, int* length);
    TalErrors GetReplyMessage(char* buffer, int* length);
    // The SSID of the best candidate of the last enumeration (tal_engine_selection.cpp); takes
    // no engine lock. 8 before initialisation, else as OfferedNetworkName::CopyTo.
    TalErrors GetOfferedNetworkName(char* name, int* length);

    // ---- Queued operations (never block on network work) ----
    TalErrors DiscoverNetworks();
    TalErrors Connect(TalNetworkType types, TalCompletedCallback callback, void* context);
    TalErrors LoginNoPreBms(int bmsCookie, TalCompletedCallback callback, void* context);
    TalErrors BmsContinue(int bmsCookie, char const* responseUrl, char const* postData,
                          TalCompletedCallback callback, void* context);
    TalErrors CaptchaContinue(int captchaCookie, TalCaptchaTypes type, char const* answer,
                              TalCompletedCallback callback, void* context);
    TalErrors Disconnect(TalCompletedCallback callback, void* context);
    TalErrors CancelConnect();

    // ---- Workers (tal_engine_workers.cpp) ----
    TalErrors Update(TalCompletedCallback callback, void* context);
    TalErrors CancelUpdate();
    // What the last finished directory update did (zeros before any). 0, or 2 for null.
    TalErrors GetLastUpdateOutcome(TalUpdateOutcome* outcome);
    TalErrors RestoreDefaults();
    TalErrors FindClosestHotspotLocations(double latitude, double longitude, int count,
                                          TalHotspotLocationsCallback callback, void* context);
    TalErrors FindGeoLocation(double latitude, double longitude, char const* address,
                              TalGeoLocationCallback callback, void* context);
    TalErrors FetchServiceStatus(TalServiceStatusCallback callback, void* context);
    int RunQOS(void* context, TalQosStatusCallback callback);
    int RunQosEx(void* context, TalQosStatusCallback callback, QV::QvString const& ssid,
                 QV::QvString const& bssid, int signal);
    // The QoS run (qos_worker.h): 8 before initialisation; else posts (1, 0) to the callback,
    // then 5 while a run is under way, 1 when its thread cannot start, 0 started.
    int StartLinvex(void* context, TalQosStatusCallback callback, QV::QvString const& ssid,
                    QV::QvString const& bssid, int signal);
    // Writes what the QoS settings supply into `first` and `second` (untouched otherwise): 0, or
    // 1 when the settings request failed.
    int GetQosParameters(QV::QvString const& ssid, QV::QvString const& bssid, int& first, int& second);

    // ---- Sinks (platform threads) ----
    void OnStatusChanged() override;
    void OnAssociateStatus(Status status) override;
    void OnPowerChange(bool on) override;
    void OnAvailableNetworks(QV::QvArray<QV::WiFiNetwork>& networks) override;
    void OnGetRegistration(QV::QvString& registration) override;

    // ---- Queries shared with the steps ----
    void GetNetworksScannedCopy(QV::QvArray<QV::WiFiNetwork>& out);
    QV::QvString GetSCCCode();
    QV::QvString GetRegistrationNo();
    QV::QvString GetGroupId();
    // True when the directory knows the SSID and its service type is not "free".
    bool IsTamselNetwork(QV::WiFiNetwork const& network);
    static QV::QvString BssidToString(unsigned char const bssid[6]);
    static QV::QvString SsidToString(QV::WiFiNetwork const& network);
    // 0 when the credentials callback filled both buffers; 1 otherwise (strings untouched).
    int FetchCredentials(bool required, QV::QvString& user, QV::QvString& password);
    int GetEngineState() const { return engineState_.load(); }
    // The running action is about to report its completion: a request the application makes
    // from that callback must not be refused as busy.
    void SetEngineIdle() { engineState_.store(EngineIdle); }
    // Set by CancelConnect; the connect and login steps test and clear it at their checkpoints.
    bool IsCancelRequested() const { return cancelRequested_.load(); }
    // A connecting action (connect, login, message continue, captcha answer, auto-connect)
    // begins: the engine state becomes connecting and CancelConnect is accepted from now on.
    // `popped`: the action came off the queue; false, with nothing changed, when a Cancel ended
    // it there (its completion is the caller's to report, EndCancelledBeforeStart).
    bool EnterConnecting(bool popped = false);
    // The connect is over (its result is decided): CancelConnect is refused from now on, and its
    // cancel, with the hold on the core's operations that came with it, ends. One step under
    // cancelMu_ with CancelConnect's own test, so no Cancel can reach past it.
    void ClearCancelRequested();
    // Whether a cancel was requested, clearing the request.
    bool TakeCancelRequested() { return cancelRequested_.exchange(false); }
    TalNetworkType BestNetworkType() const { return bestNetworkType_.load(); }
    void SetBestNetworkType(TalNetworkType type) { bestNetworkType_.store(type); }
    bool IsRadioOff() const { return radioOff_.load(); }
    bool PopNotification() const { return popNotification_.load(); }
    bool IsAutoConnectAllowed() const { return autoConnectAllowed_.load(); }
    // Result of the last login or probe script run, reported as lastLoginError.
    void SetLastLoginResult(int result) { lastLoginResult_.store(result); }
    TalNetworkStatus CurrentNetworkStatus() const { return networkStatus_.load(); }
    int CurrentMessageCookie() const { return messageCookie_.load(); }
    // The connect pipeline hands a new cookie to the application with each message or captcha.
    void SetCurrentMessageCookie(int cookie) { messageCookie_.store(cookie); }
    int AcceptedMessageCookie() const { return acceptedCookie_.load(); }
    bool IsDebugNetwork(QV::QvString const& ssid) const;
    bool HasDebugNetworks() const { return debugNetworksPresent_; }

    // ---- Network status (check thread and engine thread) ----
    // Asks the check thread for a check (virtual so that a test can see when it is asked).
    virtual void SignalCheckThreadSemaphore();
    bool IsNetworkStatusOnline() const;
    bool IsNetworkStatusOffline() const;
    bool IsNetworkStatusTamselOffline() const;
    bool CanOfferNetworkAvailable() const { return offerArmed_.load(); }
    void DontOfferNetworkAvailable() { offerArmed_.store(false); }
    void AllowAutoConnect() { autoConnectAllowed_.store(true); }
    void DoNotAllowAutoConnect() { autoConnectAllowed_.store(false); }
    // Called by the connect pipeline after a successful login.
    void NotifyOnlineNetworkChange(TalNetworkType const* type);
    void OnNetworkStatusChanged(TalNetworkStatus status, TalNetworkType const* type);
    void FireNetworkChangeCallback(TalNetworkStatus status, TalNetworkType type, bool pop);
    // Hands the post-login address the core holds, if any, to the application's callback.
    void FirePostAuthUrl();
    bool GetConnectedSsidBssid(QV::QvString& ssid, QV::QvString& bssid, QV::WiFiNetwork& network);
    bool DefGatewayHasValidIp();
    void TraceIpConfig(QV::QvString const& ssid);

    // The check lock keeps the internet check apart from a connect or login (check_lock.h).
    std::recursive_mutex& CheckLockSection() { return checkMu_; }
    // A connect that takes the check lock from a running check marks that check cancelled, so
    // its outcome is dropped instead of reported.
    void MarkCheckCancelled() { checkCancelled_.store(true); }

    CallbacksInvoker& Invoker() { return invoker_; }
    TalInitCallbacks const& InitCallbacks() const { return callbacks_; }
    QvCore& Core();
    TalConfiguration& Configuration();
    QV::WiFiCardAdapter* Adapter() { return adapter_.get(); }
    QV::QvString const& DataPath() const { return dataPath_; }
    QV::QvString const& LangCode() const { return langCode_; }
    QV::QvString const& Locale() const { return locale_; }
    TalEngineParts& Parts() { return *parts_; }

    // Action queue (any thread). The queue takes ownership.
    void QueueNextAction(sAction* action);
    // Actions waiting, for tests.
    size_t QueuedActionCount();

protected:
    // ---- Steps run on the engine thread; built in the files named in the header comment.
    // Virtual so that a test can stand in for a step. ----
    // Selection (tal_engine_selection.cpp).
    virtual QVRESULT DoWifiScan();
    virtual void OfferNetworkAvailable();
    virtual bool EnumerateNetworks(TalNetworkType& bestType, bool forceOffer, bool connectedOnly);
    virtual TalErrors AutoConnectOrOfferNetwork();
    // Connect pipeline (tal_engine_connect.cpp). Each fires its completion itself.
    virtual TalErrors ConnectNetwork(int types, TalCompletedCallback callback, void* context, bool manual);
    virtual TalErrors DisconnectNetwork(TalCompletedCallback callback, void* context);
    virtual TalErrors LoginNoPreBmsNetwork(TalCompletedCallback callback, void* context);
    virtual TalErrors BmsContinueMain(QV::QvString const& responseUrl, QV::QvString const& postData,
                                      TalCompletedCallback callback, void* context);
    virtual TalErrors CaptchaContinueNetwork(TalCaptchaTypes type, QV::QvString const& answer,
                                             TalCompletedCallback callback, void* context);
    // Stores (tal_engine_stores.cpp): 0 or 1.
    virtual TalErrors OpenCaches();
    virtual void CloseCaches();
    virtual TalErrors OpenExclusionList();
    virtual void CloseExclusionList();
    // Usage events (tal_engine_usage.cpp): negative when the event was not queued.
    virtual TalErrors InitializeUsageReporter();
    virtual void UninitializeUsageReporter();
    virtual QVRESULT UsageQueueCheckEvent(QV::QvString const& user, char const* text, QV::QvString const& report,
                                          QV::QvArray<QV::WiFiNetwork> const& scanList);
    virtual QVRESULT UsageQueueUiEvent(QV::QvString const& user, QV::QvString const& reason,
                                       QV::QvArray<QV::WiFiNetwork> const& scanList);
    virtual QVRESULT UsageQueueUpdateEvent(QV::QvString const& user, char const* a, char const* b, char const* c,
                                           char const* d, QV::QvString const& start, QV::QvString const& end,
                                           QV::QvArray<QV::WiFiNetwork> const& scanList);
    // Workers (tal_engine_workers.cpp). PerformUpdate starts the updater or joins its run.
    virtual TalErrors PerformUpdate(TalCompletedCallback callback, void* context, bool automatic);
    virtual void InitializeServiceStatus();
    // Stops every worker and waits for it (updater, map search, service status, QoS).
    virtual void StopWorkers();
    // The engine thread has done an action's work and is about to mark it over (a test holds
    // the thread here to land a Cancel or a check in that moment).
    virtual void AtActionEnd() {}
    // The engine thread has taken an action off the queue and is about to run it (a test holds
    // the thread here to land a Cancel before the action opens its cancel window).
    virtual void AtActionTaken() {}

    // ---- Network status: one check's outcome ----
    // Runs the engine core's internet check under the check lock (held by the caller).
    // False when the check gave no verdict (cancelled by a connect or a stop, or the core was
    // busy).
    bool Run_CheckScript(QV::QvString& report, TalNetworkStatus& status);
    void QueueCheckEventAndNotify(TalNetworkStatus status, QV::QvString const& report, bool fromCheckThread);

private:
    // Traces that `operation` found the engine not initialised; answers TalErrorNotInitialized.
    static TalErrors NotInitialized(char const* operation);

    enum class Started {
        Nothing,
        Settings,
        Core,
        Callbacks,
        Adapter,
        Caches,
        UsageReporter,
        ExclusionList,
        GatewayMonitor,
        Threads,
    };

    void Teardown(Started reached);
    void ParseDebugNetworksIfAny();
    std::unique_ptr<sAction> PopNextAction();
    bool QuitAllThreads() const { return quit_.load(); }
    void EngineThreadProc();
    void RunAction(sAction& action);
    // Under cancelMu_: removes every queued connecting action and reports it cancelled, and
    // marks the one just popped (not yet begun) cancelled. How many it ended.
    int CancelQueuedConnectingActions();
    // Reports a popped action that a Cancel ended before it began: no step of it runs.
    void EndCancelledBeforeStart(TalCompletedCallback callback, void* context);
    void CheckThreadProc();
    bool IsTimeToQueueCheckEvent(TalNetworkStatus status);
    void SetCheckEventParameters(TalNetworkStatus status);
    void QueueCheckEvent(TalNetworkStatus status, QV::QvString const& report);
    static void VUdodaReportingCallback(char const* text, void* context);
    bool WaitForCheckSignalOrPeriod();
    void AwaitFirstScanEvaluated();
    void DropCheckSignals();
    void NoteScanEvaluated();
    // Runs the engine core's check unless a stop came first. False, with no script run, after a
    // stop.
    bool RunCheckUnlessStopping(QvErrors& result);
    // Ends the check thread without waiting out its script (the caller has suspended the core's
    // operations): a check host that accepts and never answers would hold the stop for the
    // script's whole request time-out.
    void StopCheckThread();

    TalEnvironment* env_;
    std::atomic<int> engineState_{EngineIdle};
    TalInitCallbacks callbacks_;  // written by Initialize/Uninitialize while no worker runs
    std::unique_ptr<QV::WiFiCardAdapter> adapter_;
    std::unique_ptr<QV::DefaultGatewayMonitor> gatewayMonitor_;

    std::mutex scanMu_;
    QV::QvArray<QV::WiFiNetwork> scanList_;  // guarded by scanMu_

    // The cancel of the running connect. cancelMu_ makes CancelConnect (its test of the window,
    // the flag, the hold and the core's cancel), the opening of the window and the clear at the
    // connect's end one step each: a Cancel either reaches the connect that runs and ends with
    // it, or is refused; it never outlives its connect into the next one or the checks between.
    // The steps read and take the flag lock-free.
    std::mutex cancelMu_;
    std::atomic<bool> cancelRequested_{false};  // set under cancelMu_
    bool cancelWindowOpen_ = false;  // guarded by cancelMu_: a connecting action runs, its result not yet decided
    // A Cancel holds the core's operations (a login or probe script that begins after it is
    // refused) until its connect ends.
    bool cancelHold_ = false;  // guarded by cancelMu_
    std::atomic<bool> secondConnection_{false};
    std::atomic<TalNetworkStatus> networkStatus_{TalNetworkStatusUnknown};
    std::atomic<TalNetworkType> bestNetworkType_{TalNetworkNone};
    std::atomic<bool> popNotification_{true};
    std::atomic<bool> offerArmed_{false};
    std::atomic<bool> autoConnectAllowed_{true};
    std::atomic<bool> radioOff_{false};

    std::mutex queueMu_;
    std::condition_variable queueCv_;
    std::deque<std::unique_ptr<sAction>> queue_;  // guarded by queueMu_; front is the oldest
    // A connecting action is popped and has not yet opened its cancel window (guarded by
    // queueMu_), and a Cancel came for it meanwhile (guarded by queueMu_, set under cancelMu_).
    bool startingConnect_ = false;
    bool startingCancelled_ = false;
    std::thread engineThread_;

    CallbacksInvoker invoker_;

    std::thread checkThread_;
    QV::LinuxSemaphore checkSem_;
    std::recursive_mutex checkMu_;              // the check lock
    std::atomic<bool> checkCancelled_{false};
    // The first status of a start names the best network in range: before its first check the
    // check thread scans and waits for the engine thread to have enumerated a reported list.
    std::atomic<int> listsReported_{0};         // lists the adapter reported (OnAvailableNetworks)
    std::atomic<bool> scanEvaluated_{false};    // a reported list was enumerated since Initialize
    QV::LinuxSemaphore scanEvaluatedSem_;       // posted when scanEvaluated_ is set, and at shutdown
    std::mutex statusMu_;
    CheckEventParameters checkEvent_;           // guarded by statusMu_
    std::atomic<bool> quit_{false};

    QV::QvString clientVersion_, appName_, langCode_, locale_, deviceName_, dataPath_;  // set by Initialize
    std::atomic<int> messageCookie_{1};
    std::atomic<int> messageValue_{0};
    std::atomic<int> acceptedCookie_{-1};
    std::atomic<int> lastLoginResult_{0};
    bool debugNetworksPresent_ = false;                 // set by Initialize before threads start
    std::map<std::string, int> debugNetworks_;          // set by Initialize before threads start

    std::unique_ptr<TalEngineParts, TalEnginePartsDeleter> parts_;
};

}  // namespace TamselAppLayer
