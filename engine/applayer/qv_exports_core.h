/*
 * Gives code written against the QvCore interface a way to reach the exported functions through
 * virtual calls, so that such code depends on the interface and not on the functions themselves.
 * Instance hands out a shared object, and each override is a single forwarding call. Where an
 * operation has a status it comes back as QvErrors, with data delivered through pointer arguments;
 * a few operations return a bare bool, an int or nothing instead.
 */
#pragma once
// QvCore over the engine core's exported `Qv` functions: each operation calls the function of
// the same name. Stateless; safe from any thread as the functions are.

#include "applayer/qv_core.h"

namespace TamselAppLayer {

// Adds no fields to its base. A new operation takes a declaration here and its forwarding call in
// the source file; override makes the compiler reject a signature that has drifted from the one in
// QvCore.
class QvExportsCore final : public QvCore {
public:
    // The one instance the production connection manager uses (lives for the process).
    static QvExportsCore& Instance();

    QvErrors Initialize(QvInit const* init) override;
    QvErrors Uninitialize() override;
    QvErrors Cancel() override;
    QvErrors SuspendOperations() override;
    QvErrors ResumeOperations() override;
    QvErrors CloseServiceCalls() override;
    QvErrors IsConnectedToInternet() override;
    // Returns nothing, so a caller gets no sign of whether the callback was accepted.
    void SetVUdodaReporting(QvLoginReportCallback callback, bool enabled, void* context) override;
    QvErrors LoginEx(char const* ssid, char const* reportUser, char const* scriptUser,
                     char const* password, int associationTime, int signalStrength,
                     QvLoginExDiagnostics* diagnostics) override;
    QvErrors CaptchaContinueEx(QvCaptchaType type, char const* answer, char const* ssid,
                               char const* reportUser, char const* scriptUser, char const* password,
                               int associationTime, int signalStrength, void* context,
                               QvLoginExDiagnostics* diagnostics) override;
    QvErrors Logout(char const* ssid) override;
    // The outcome has three parts: the returned error, the record behind result and the number
    // behind scriptCode.
    QvErrors ProbeNetworkEx(char const* ssid, QvProbeResult* result, int* scriptCode) override;
    QvErrors GetVersion(QvVersion* version) override;
    QvErrors GetNetwork(char const* ssid, QvNetwork* network) override;
    QvErrors GetPostAuthUrl(char* buffer, int* size) override;
    QvErrors GetServerSetting(char const* key, char* buffer, int* size) override;
    bool HasLogoutUrlInPersistedEnv() override;
    QvErrors EnableTracing(bool enabled) override;
    // Answers with the state itself and not with an error code, unlike EnableTracing, which
    // changes it.
    bool GetEnableTracing() override;
    QvErrors Trace(char const* text) override;
    QvErrors ToggleTrace() override;
    void SetTraceFilter(char const* text, char const* replacement) override;
    void SetTraceFilterByThreadModule(int thread, char const* module) override;
    QvErrors GetGroupId(char* buffer, int* size) override;
    QvErrors GetRegistrationNumber(char* buffer, int* size) override;
    QvErrors GetSCCCode(char* buffer, int* size) override;
    QvErrors GetBrand(char* buffer, int* size) override;
    QvErrors GetReplyMessage(char* buffer, int* size) override;
    QvErrors GetCaptchaChallenge(QvCaptchaType type, char* buffer, int* size) override;
    QvErrors GetCaptchaChallengeRefresh(QvCaptchaType type, char* buffer, int* size) override;
    QvErrors GetMacAddress(char* buffer, unsigned size) override;
    void IncrementUerConnectSequence() override;
    QvErrors GetBMSExtendedParams(char* buffer, int* size) override;
    int GetUerConnectSequence() override;
    QvErrors GetLoginSequence(int* sequence) override;
    int GetAndIncrementUerCounter() override;
    QvErrors UpdateEx(char const* reportUser, char const* user, char const* password, QvProgressCallback progress,
                      QvUpdateExDiagnostics* diagnostics, void* context) override;
    QvErrors CancelUpdate() override;
    QvErrors RestoreDefaults() override;
    QvErrors FindClosestHotspotLocations(HotspotLocation* out, int* count, double latitude, double longitude) override;
    QvErrors FindGeoLocation(double* latitude, double* longitude, char const* search) override;
};

}  // namespace TamselAppLayer
