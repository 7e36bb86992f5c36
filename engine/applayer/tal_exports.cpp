// The exported Tal functions: each forwards, unchanged, to the one process-wide connection
// manager, which makes every check.

#include <cstdlib>
#include <mutex>

#include "applayer/tal_api.h"
#include "applayer/tal_exports.h"
#include "applayer/linux_tal_environment.h"
#include "applayer/tal_engine.h"

namespace TamselAppLayer {

// The object itself is never destroyed: the platform singletons the adapter is built over are
// made during the first TalInitialize and would be gone before a static engine's destructor ran.
// Instead the engine is stopped at exit by a handler registered after that first start, which
// therefore runs while those singletons still exist.
TalEngine& GlobalTalEngine() {
    // The local static is initialised exactly once, even when several threads make the first call
    // together. Whichever export runs first builds the engine, so a TalEnableFeature made before
    // TalInitialize already reaches the object that is initialised later.
    static TalEngine* engine = new TalEngine(LinuxTalEnvironment::Instance());
    return *engine;
}

namespace {
// Handlers given to atexit run in reverse order, interleaved with the destructors of statics: what
// was completed before the registration is destroyed after the handler has run. The once flag
// keeps a single registration however often the program initialises and uninitialises. The inner
// lambda captures nothing, which lets it convert to the plain function pointer atexit takes.
void StopAtExit() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit([] { GlobalTalEngine().Uninitialize(); }); });
}
}  // namespace

}  // namespace TamselAppLayer

using TamselAppLayer::GlobalTalEngine;

extern "C" {

// The one context goes with all ten callbacks, so a caller that needs different data for each must
// reach it through that single pointer.
TalErrors TalInitialize(const TalInit* init, TalNetworkChangeCallback networkChange,
                        TalConnectProgressCallback connectProgress, TalBmsCallback bms,
                        TalGetCredentialsCallback getCredentials, TalPostAuthCallback postAuth,
                        TalPostAuthUrlCallback postAuthUrl, TalAutoConnectStartCallback autoConnectStart,
                        TalCompletedCallback autoConnectCompleted, TalCaptchaCallback captcha, TalAskMsgCallback ask,
                        void* context) {
    TalErrors const result = GlobalTalEngine().Initialize(init, networkChange, connectProgress, bms, getCredentials,
                                                          postAuth, postAuthUrl, autoConnectStart,
                                                          autoConnectCompleted, captcha, ask, context);
    // This has to follow Initialize: a handler registered before it would run only after the
    // singletons made during that call were destroyed. A failed start registers nothing, and a
    // later successful one still does.
    if (result == TalErrorSuccess) TamselAppLayer::StopAtExit();
    return result;
}
// The engine object survives this call, so a later TalInitialize works on the same one. A handler
// registered by StopAtExit also stays, and calls Uninitialize once more at exit even if the
// program has already done so.
TalErrors TalUninitialize(void) { return GlobalTalEngine().Uninitialize(); }
TalErrors TalDiscoverNetworks(void) { return GlobalTalEngine().DiscoverNetworks(); }
TalErrors TalConnect(TalNetworkType types, TalCompletedCallback completed, void* context) {
    return GlobalTalEngine().Connect(types, completed, context);
}
TalErrors TalLogin(int bmsCookie, TalCompletedCallback completed, void* context) {
    return GlobalTalEngine().LoginNoPreBms(bmsCookie, completed, context);
}
TalErrors TalBmsContinue(int bmsCookie, const char* responseUrl, const char* postData, TalCompletedCallback completed,
                         void* context) {
    return GlobalTalEngine().BmsContinue(bmsCookie, responseUrl, postData, completed, context);
}
TalErrors TalDisconnect(TalCompletedCallback completed, void* context) {
    return GlobalTalEngine().Disconnect(completed, context);
}
TalErrors TalCancelConnect(void) { return GlobalTalEngine().CancelConnect(); }
TalErrors TalUpdate(TalCompletedCallback completed, void* context) { return GlobalTalEngine().Update(completed, context); }
TalErrors TalCancelUpdate(void) { return GlobalTalEngine().CancelUpdate(); }
TalErrors TalGetLastUpdateOutcome(TalUpdateOutcome* outcome) { return GlobalTalEngine().GetLastUpdateOutcome(outcome); }
TalErrors TalRestoreDefaults(void) { return GlobalTalEngine().RestoreDefaults(); }
TalErrors TalReportUiReason(const char* reason, bool withScanList) {
    return GlobalTalEngine().ReportUiReason(reason, withScanList);
}
TalErrors TalReportUpdate(const char* a, const char* b, const char* c, const char* d, long startTime, long endTime) {
    return GlobalTalEngine().ReportUpdate(a, b, c, d, startTime, endTime);
}
TalErrors TalGetSupportInfo(TalSupportInfo* info) { return GlobalTalEngine().GetSupportInfo(info); }
TalErrors TalGetNetworkStatus(TalNetworkStatus* status) { return GlobalTalEngine().GetNetworkStatus(status); }
TalErrors TalHasLogoutUrlInPersistedEnv(bool* has) { return GlobalTalEngine().HasLogoutUrlInPersistedEnv(has); }
TalErrors TalSetRadioPowerOn(bool on) { return GlobalTalEngine().SetRadioPowerOn(on); }
TalErrors TalIsRadioPowerOn(bool* on) { return GlobalTalEngine().IsRadioPowerOn(on); }
TalErrors TalEnableFeature(TalFeature feature, bool enable) { return GlobalTalEngine().EnableFeature(feature, enable); }
TalErrors TalIsFeatureEnabled(TalFeature feature, bool* enabled) {
    return GlobalTalEngine().IsFeatureEnabled(feature, enabled);
}
TalErrors TalTrace(const char* text) { return GlobalTalEngine().Trace(text); }
TalErrors TalToggleTrace(void) { return GlobalTalEngine().ToggleTrace(); }
TalErrors TalGetServerSetting(const char* key, char* value, int* length) {
    return GlobalTalEngine().GetServerSetting(key, value, length);
}
TalErrors TalGetReplyMessage(char* buffer, int* length) { return GlobalTalEngine().GetReplyMessage(buffer, length); }
TalErrors TalGetOfferedNetworkName(char* name, int* length) {
    return GlobalTalEngine().GetOfferedNetworkName(name, length);
}
TalErrors TalFindClosestHotspotLocations(double latitude, double longitude, int count,
                                         TalHotspotLocationsCallback callback, void* context) {
    return GlobalTalEngine().FindClosestHotspotLocations(latitude, longitude, count, callback, context);
}
TalErrors TalFindGeoLocation(double latitude, double longitude, const char* address, TalGeoLocationCallback callback,
                             void* context) {
    return GlobalTalEngine().FindGeoLocation(latitude, longitude, address, callback, context);
}
TalErrors TalCaptchaResponse(int captchaCookie, TalCaptchaTypes type, const char* answer,
                             TalCompletedCallback completed, void* context) {
    return GlobalTalEngine().CaptchaContinue(captchaCookie, type, answer, completed, context);
}
TalErrors TalFetchServiceStatus(TalServiceStatusCallback callback, void* context) {
    return GlobalTalEngine().FetchServiceStatus(callback, context);
}
// The context comes before the callback here, the reverse of TalConnect and TalUpdate, and the
// answer is the plain int of RunQOS rather than a TalErrors.
int TalTestQOS(void* context, TalQosStatusCallback callback) { return GlobalTalEngine().RunQOS(context, callback); }
int TalTestQosEx(void* context, TalQosStatusCallback callback, const char* ssid, const char* bssid, int signal) {
    // A null name becomes an empty text before the string is built, so the engine sees no
    // difference between a caller that passed null and one that passed "".
    QV::QvString const s(ssid ? ssid : "");
    QV::QvString const b(bssid ? bssid : "");
    return GlobalTalEngine().RunQosEx(context, callback, s, b, signal);
}
// Each output is a pointer to the caller's own int pointer. Values are written through both levels
// and the caller's pointer itself is never changed. A null at either level skips that output
// without affecting the other, and the return value is 1 in every case.
int TalQosParameters(const char* ssid, const char* bssid, int** first, int** second) {
    if (first && *first) **first = 10;
    if (second && *second) **second = 10;
    // The engine works on locals, so it gets two real integers even when the caller wants only one
    // value or none. Both start at 10: if the engine changes a to 25 and leaves b alone, the
    // caller receives 25 and 10.
    int a = 10;
    int b = 10;
    QV::QvString const s(ssid ? ssid : "");
    QV::QvString const bs(bssid ? bssid : "");
    GlobalTalEngine().GetQosParameters(s, bs, a, b);
    if (first && *first) **first = a;
    if (second && *second) **second = b;
    return 1;
}

}  // extern "C"
