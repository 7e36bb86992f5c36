/*
 * Passes each operation straight to a free function of the engine core, with the arguments in the
 * order received and the result handed back unchanged. Nothing is checked, locked, traced or
 * remembered on the way, so the preconditions and error codes a caller meets are those of the
 * called function. Pointers go through as they are, null included. Starting and stopping the
 * engine core in the right order is left to the caller.
 */
#include "applayer/qv_exports_core.h"

namespace TamselAppLayer {

QvExportsCore& QvExportsCore::Instance() {
    // A function-local static is built on the first call, and C++ makes that construction happen
    // once even when several threads arrive together. Callers get a reference and must not delete
    // it.
    static QvExportsCore instance;
    return instance;
}

QvErrors QvExportsCore::Initialize(QvInit const* init) { return QvInitialize(init); }
QvErrors QvExportsCore::Uninitialize() { return QvUninitialize(); }
QvErrors QvExportsCore::Cancel() { return QvCancel(); }
QvErrors QvExportsCore::SuspendOperations() { return QvSuspendOperations(); }
QvErrors QvExportsCore::ResumeOperations() { return QvResumeOperations(); }
QvErrors QvExportsCore::CloseServiceCalls() { return QvCloseServiceCalls(); }
QvErrors QvExportsCore::IsConnectedToInternet() { return QvIsConnectedToInternet(); }
// Neither the callback nor its context pointer is kept in this object, which therefore does
// nothing to keep the context alive.
void QvExportsCore::SetVUdodaReporting(QvLoginReportCallback callback, bool enabled, void* context) {
    QvSetVUdodaReporting(callback, enabled, context);
}
// Four texts of the same type stand side by side, followed by two ints, so a swapped pair would
// still compile. Keep the order the same in both lists.
QvErrors QvExportsCore::LoginEx(char const* ssid, char const* reportUser, char const* scriptUser,
                                char const* password, int associationTime, int signalStrength,
                                QvLoginExDiagnostics* diagnostics) {
    return QvLoginEx(ssid, reportUser, scriptUser, password, associationTime, signalStrength, diagnostics);
}
// Takes the LoginEx arguments again after the type and the answer, because this object remembers
// nothing of an earlier login. The context pointer comes before diagnostics here, while UpdateEx
// has it last.
QvErrors QvExportsCore::CaptchaContinueEx(QvCaptchaType type, char const* answer, char const* ssid,
                                          char const* reportUser, char const* scriptUser,
                                          char const* password, int associationTime,
                                          int signalStrength, void* context,
                                          QvLoginExDiagnostics* diagnostics) {
    return QvCaptchaContinueEx(type, answer, ssid, reportUser, scriptUser, password, associationTime,
                               signalStrength, context, diagnostics);
}
QvErrors QvExportsCore::Logout(char const* ssid) { return QvLogout(ssid); }
QvErrors QvExportsCore::ProbeNetworkEx(char const* ssid, QvProbeResult* result, int* scriptCode) {
    return QvProbeNetworkEx(ssid, result, scriptCode);
}
QvErrors QvExportsCore::GetVersion(QvVersion* version) { return QvGetVersion(version); }
QvErrors QvExportsCore::GetNetwork(char const* ssid, QvNetwork* network) { return QvGetNetwork(ssid, network); }
QvErrors QvExportsCore::GetPostAuthUrl(char* buffer, int* size) { return QvGetPostAuthUrl(buffer, size); }
QvErrors QvExportsCore::GetServerSetting(char const* key, char* buffer, int* size) {
    return QvGetServerSetting(key, buffer, size);
}
// The plain bool leaves no room for an error code, so a caller cannot tell a failure from an
// ordinary false.
bool QvExportsCore::HasLogoutUrlInPersistedEnv() { return QvHasLogoutUrlInPersistedEnv(); }
QvErrors QvExportsCore::EnableTracing(bool enabled) { return QvEnableTracing(enabled); }
bool QvExportsCore::GetEnableTracing() { return QvGetEnableTracing(); }
QvErrors QvExportsCore::Trace(char const* text) { return QvTrace(text); }
QvErrors QvExportsCore::ToggleTrace() { return QvToggleTrace(); }
void QvExportsCore::SetTraceFilter(char const* text, char const* replacement) {
    QvSetTraceFilter(text, replacement);
}
void QvExportsCore::SetTraceFilterByThreadModule(int thread, char const* module) {
    QvSetTraceFilterByThreadModule(thread, module);
}
QvErrors QvExportsCore::GetGroupId(char* buffer, int* size) { return QvGetGroupId(buffer, size); }
QvErrors QvExportsCore::GetRegistrationNumber(char* buffer, int* size) {
    return QvGetRegistrationNumber(buffer, size);
}
QvErrors QvExportsCore::GetSCCCode(char* buffer, int* size) { return QvGetSCCCode(buffer, size); }
QvErrors QvExportsCore::GetBrand(char* buffer, int* size) { return QvGetBrand(buffer, size); }
QvErrors QvExportsCore::GetReplyMessage(char* buffer, int* size) { return QvGetReplyMessage(buffer, size); }
QvErrors QvExportsCore::GetCaptchaChallenge(QvCaptchaType type, char* buffer, int* size) {
    return QvGetCaptchaChallenge(type, buffer, size);
}
QvErrors QvExportsCore::GetCaptchaChallengeRefresh(QvCaptchaType type, char* buffer, int* size) {
    return QvGetCaptchaChallengeRefresh(type, buffer, size);
}
// The size goes by value here, unlike the int pointer of the other text getters, so no length can
// be reported back through it.
QvErrors QvExportsCore::GetMacAddress(char* buffer, unsigned size) { return QvGetMacAddress(buffer, size); }
void QvExportsCore::IncrementUerConnectSequence() { QvIncrementUerConnectSequence(); }
QvErrors QvExportsCore::GetBMSExtendedParams(char* buffer, int* size) { return QvGetBMSExtendedParams(buffer, size); }
// Incrementing the sequence and then reading it takes two calls with no lock held between them
// here, so another thread's increment can show up in the value read.
int QvExportsCore::GetUerConnectSequence() { return QvGetUerConnectSequence(); }
QvErrors QvExportsCore::GetLoginSequence(int* sequence) { return QvGetLoginSequence(sequence); }
int QvExportsCore::GetAndIncrementUerCounter() { return QvGetAndIncrementUerCounter(); }
QvErrors QvExportsCore::UpdateEx(char const* reportUser, char const* user, char const* password,
                                 QvProgressCallback progress, QvUpdateExDiagnostics* diagnostics, void* context) {
    return QvUpdateEx(reportUser, user, password, progress, diagnostics, context);
}
QvErrors QvExportsCore::CancelUpdate() { return QvCancelUpdate(); }
QvErrors QvExportsCore::RestoreDefaults() { return QvRestoreDefaults(); }
// Latitude comes before longitude and both are doubles, so exchanging them would compile
// unnoticed.
QvErrors QvExportsCore::FindClosestHotspotLocations(HotspotLocation* out, int* count, double latitude,
                                                    double longitude) {
    return QvFindClosestHotspotLocations(out, count, latitude, longitude);
}
QvErrors QvExportsCore::FindGeoLocation(double* latitude, double* longitude, char const* search) {
    return QvFindGeoLocation(latitude, longitude, search);
}

}  // namespace TamselAppLayer
