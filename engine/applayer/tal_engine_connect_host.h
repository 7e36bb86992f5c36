#pragma once
// TalEngineConnectHost: the connect pipeline's host over a TalEngine, through the engine's
// public operations only. What the engine does not offer yet is given by the owner:
//   - Enumerate: a function that runs the engine's EnumerateNetworks (it arms offers and the
//     auto-connect switch, which are the engine's own state);
//   - the usage events: no-ops until the usage-event reporter exists;
//   - the login script: QvLoginEx with the second user name (SHA-256 of the user name, first 20
//     hexadecimal characters, lower case, when the settings ask for it); the probe script:
//     QvProbeNetworkEx; both mapped with VeskErrorToTalError;
//   - the operator-message steps: none (as with messages disabled): pre-login gives 0, post-login
//     fires the post-auth URL, login error gives 0; a captcha fetches the six texts and calls the
//     captcha callback.
// The steps built later replace these through the virtual operations.
//
// Threads: engine thread only, like the pipeline. The check lock is held through a CheckLock of
// this object between AcquireCheckLock and ReleaseCheckLock.

#include <functional>

#include "applayer/check_lock.h"
#include "applayer/connect_pipeline_host.h"
#include "applayer/tal_engine.h"

namespace TamselAppLayer {

class TalEngineConnectHost : public ConnectPipelineHost {
public:
    using EnumerateFunction = std::function<TalNetworkType(bool connectedOnly)>;

    TalEngineConnectHost(TalEngine& engine, EnumerateFunction enumerate);

    int FetchCredentials(QV::QvString& user, QV::QvString& password) override;
    TalNetworkStatus NetworkStatus() override;
    bool TakeCancelRequest() override;
    void ClearCancelRequest() override;
    void AcquireCheckLock() override;
    void ReleaseCheckLock() override;
    void SignalCheckThread() override;
    void NotifyOnlineNetworkChange(TalNetworkType type) override;
    TalNetworkType Enumerate(bool connectedOnly) override;
    void ForbidAutoConnect() override;
    void SetMessageCookie(int cookie) override;
    void TraceIpConfig(QV::QvString const& ssid) override;

    void FireConnectProgress(TalNetworkType type, int number, int count) override;
    void FireCompleted(TalCompletedCallback callback, TalErrors result, void* context) override;
    void FireAutoConnectStart() override;
    void FireAutoConnectCompleted(TalErrors result) override;
    void FirePostAuthUrl() override;

    void ReportUiReason(char const* reason) override;
    void IncrementUerConnectSequence() override;
    void QueueAssociationEvent(int, int, int, bool, QV::QvString const&, QV::QvString const&) override {}
    void QueueLoginEvent(QV::QvString const&, char const*, QV::QvString const&, QvLoginExDiagnostics const*) override {}
    void QueueProbeEvent(QV::QvString const&, int, int) override {}
    void QueueUiEvent(QV::QvString const&, char const*) override {}
    void QueuePerformanceRecord(QV::QvString const&, char const*, int, char const*, int) override {}

    void SetScriptReporting(bool enabled, QV::QvString* report) override;
    TalErrors RunLoginScript(QV::QvString const& ssid, QV::QvString const& user, QV::QvString const& password,
                             int associationSeconds, int signalStrength, QvLoginExDiagnostics& diagnostics) override;
    TalErrors RunProbeScript(QV::QvString const& ssid, QvProbeResult& outcome, int& rawCode) override;
    TalErrors DoPreLoginBms(QV::QvString const&, QV::QvString const&, QV::QvString const&, QV::QvString const&,
                            unsigned char const*, int, bool, int& durationMs) override;
    TalErrors DoPostLoginBms(QV::QvString const&, QV::QvString const&, QV::QvString const&, unsigned char const*,
                             int& durationMs) override;
    TalErrors DoLoginErrorBms(QV::QvString const&, QV::QvString const&, QV::QvString const&, unsigned char const*, int,
                              int& durationMs) override;
    void OnCaptchaRequired(int cookie) override;
    int StartQos(QV::QvString const& ssid, QV::QvString const& bssid, int rssi) override;
    char const* GetPerfEventOpResult(TalErrors result) override;
    char const* GetLoginStatusForFreeErrors(TalErrors result) override;
    char const* GetLoginStatusForPaidErrors(TalErrors result) override;
    bool IsBmsEnabled() override;
    bool IsQosMeasureEnabled() override;

    // The second user name a login script receives: the SHA-256 digest of the user name, first
    // 20 hexadecimal characters, lower case; the user name itself when `hashed` is false. False
    // when hashing failed.
    static bool SecondUserName(QV::QvString const& user, bool hashed, QV::QvString& out);

private:
    static void ReportInto(char const* text, void* context);

    TalEngine& engine_;
    EnumerateFunction enumerate_;
    CheckLock checkLock_;
};

}  // namespace TamselAppLayer
