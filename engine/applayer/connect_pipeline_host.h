#pragma once
// ConnectPipelineHost: what the connect pipeline asks of the connection manager that runs it:
// credentials, status, the cancel flag, the check lock, callbacks, usage events, and the login,
// probe and operator-message steps around a login. TalEngine implements it; tests give fakes.
//
// Threads: every operation is called on the engine thread, inside a connect or disconnect.

#include "applayer/tal_api.h"
#include "core/qv_api.h"
#include "foundation/qv_string.h"

namespace TamselAppLayer {

class ConnectPipelineHost {
public:
    virtual ~ConnectPipelineHost() = default;

    // ---- Engine services ----
    // 0 when the credentials callback gave a user name and password; non-zero otherwise.
    virtual int FetchCredentials(QV::QvString& user, QV::QvString& password) = 0;
    virtual TalNetworkStatus NetworkStatus() = 0;
    // True when a cancel was requested since the last call; the request is cleared.
    virtual bool TakeCancelRequest() = 0;
    virtual void ClearCancelRequest() = 0;
    // The check lock keeps the internet check out of a connect; taking it cancels a running check.
    virtual void AcquireCheckLock() = 0;
    virtual void ReleaseCheckLock() = 0;
    // Wakes the check thread so that the new status is found at once.
    virtual void SignalCheckThread() = 0;
    virtual void NotifyOnlineNetworkChange(TalNetworkType type) = 0;
    // Enumerates the scan list (or only the connected network) into the candidate list; returns
    // the best type. Offers and the auto-connect switch follow as after any enumeration.
    virtual TalNetworkType Enumerate(bool connectedOnly) = 0;
    virtual void ForbidAutoConnect() = 0;
    // The association counter is the cookie of operator-message and captcha callbacks.
    virtual void SetMessageCookie(int cookie) = 0;
    virtual void TraceIpConfig(QV::QvString const& ssid) = 0;

    // ---- Callbacks to the application (queued to the callbacks thread) ----
    virtual void FireConnectProgress(TalNetworkType type, int number, int count) = 0;
    virtual void FireCompleted(TalCompletedCallback callback, TalErrors result, void* context) = 0;
    virtual void FireAutoConnectStart() = 0;
    virtual void FireAutoConnectCompleted(TalErrors result) = 0;
    virtual void FirePostAuthUrl() = 0;

    // ---- Usage events ----
    virtual void ReportUiReason(char const* reason) = 0;
    virtual void IncrementUerConnectSequence() = 0;
    virtual void QueueAssociationEvent(int associateMs, int ipMs, int linkMs, bool success, QV::QvString const& user,
                                       QV::QvString const& failedSsid) = 0;
    virtual void QueueLoginEvent(QV::QvString const& user, char const* status, QV::QvString const& report,
                                 QvLoginExDiagnostics const* diagnostics) = 0;
    virtual void QueueProbeEvent(QV::QvString const& user, int probeCode, int durationMs) = 0;
    virtual void QueueUiEvent(QV::QvString const& user, char const* text) = 0;
    virtual void QueuePerformanceRecord(QV::QvString const& user, char const* kind, int durationMs,
                                        char const* result, int attempts) = 0;

    // ---- Login, probe and operator-message steps ----
    // The script's report text goes to `report` while set (null clears it).
    virtual void SetScriptReporting(bool enabled, QV::QvString* report) = 0;
    virtual TalErrors RunLoginScript(QV::QvString const& ssid, QV::QvString const& user, QV::QvString const& password,
                                     int associationSeconds, int signalStrength, QvLoginExDiagnostics& diagnostics) = 0;
    virtual TalErrors RunProbeScript(QV::QvString const& ssid, QvProbeResult& outcome, int& rawCode) = 0;
    // 0 to go on with the login; 6 cancelled; any other result ends the attempt with it (a
    // message waits for the application, or the server could not be asked).
    virtual TalErrors DoPreLoginBms(QV::QvString const& user, QV::QvString const& password, QV::QvString const& ssid,
                                    QV::QvString const& serviceType, unsigned char const bssid[6], int cookie,
                                    bool alreadyAssociated, int& durationMs) = 0;
    virtual TalErrors DoPostLoginBms(QV::QvString const& user, QV::QvString const& password, QV::QvString const& ssid,
                                     unsigned char const bssid[6], int& durationMs) = 0;
    // 0, 1 or 14.
    virtual TalErrors DoLoginErrorBms(QV::QvString const& user, QV::QvString const& password, QV::QvString const& ssid,
                                      unsigned char const bssid[6], int cookie, int& durationMs) = 0;
    // Fetches the six captcha texts and calls the captcha callback (when registered) with them.
    virtual void OnCaptchaRequired(int cookie) = 0;
    // Starts the QoS run after an operator login; 0 when it started.
    virtual int StartQos(QV::QvString const& ssid, QV::QvString const& bssid, int rssi) = 0;
    virtual char const* GetPerfEventOpResult(TalErrors result) = 0;
    virtual char const* GetLoginStatusForFreeErrors(TalErrors result) = 0;
    virtual char const* GetLoginStatusForPaidErrors(TalErrors result) = 0;
    virtual bool IsBmsEnabled() = 0;
    virtual bool IsQosMeasureEnabled() = 0;
};

}  // namespace TamselAppLayer
