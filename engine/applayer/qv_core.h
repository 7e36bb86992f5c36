#pragma once
// The engine core as the connection manager reaches it: one operation per exported `Qv`
// function it calls, with the same arguments and results (core/qv_api.h). The connection
// manager calls the core through this interface only; QvExportsCore forwards each operation
// to the exported function of the same name, and tests install a fake.
//
// Threads: as the `Qv` functions themselves: any thread, except that Initialize and
// Uninitialize must not run concurrently with any other call.

#include <limits>
#include <vector>

#include "core/hotspot_records.h"
#include "core/qv_api.h"
#include "foundation/qv_string.h"

namespace TamselAppLayer {

class QvCore {
public:
    virtual ~QvCore() = default;

    // Life cycle and operations.
    virtual QvErrors Initialize(QvInit const* init) = 0;
    virtual QvErrors Uninitialize() = 0;
    virtual QvErrors Cancel() = 0;
    // QvSuspendOperations, QvResumeOperations, QvCloseServiceCalls. A core without them falls
    // back to a plain cancel (of the operation, of the update) and nothing to resume.
    virtual QvErrors SuspendOperations() { return Cancel(); }
    virtual QvErrors ResumeOperations() { return QvSuccess; }
    virtual QvErrors CloseServiceCalls() { return CancelUpdate(); }
    virtual QvErrors IsConnectedToInternet() = 0;
    virtual void SetVUdodaReporting(QvLoginReportCallback callback, bool enabled, void* context) = 0;
    virtual QvErrors LoginEx(char const* ssid, char const* reportUser, char const* scriptUser,
                             char const* password, int associationTime, int signalStrength,
                             QvLoginExDiagnostics* diagnostics) = 0;
    virtual QvErrors CaptchaContinueEx(QvCaptchaType type, char const* answer, char const* ssid,
                                       char const* reportUser, char const* scriptUser,
                                       char const* password, int associationTime,
                                       int signalStrength, void* context,
                                       QvLoginExDiagnostics* diagnostics) = 0;
    virtual QvErrors Logout(char const* ssid) = 0;
    virtual QvErrors ProbeNetworkEx(char const* ssid, QvProbeResult* result, int* scriptCode) = 0;

    // Queries, settings and tracing.
    virtual QvErrors GetVersion(QvVersion* version) = 0;
    virtual QvErrors GetNetwork(char const* ssid, QvNetwork* network) = 0;
    virtual QvErrors GetPostAuthUrl(char* buffer, int* size) = 0;
    virtual QvErrors GetServerSetting(char const* key, char* buffer, int* size) = 0;
    virtual bool HasLogoutUrlInPersistedEnv() = 0;
    virtual QvErrors EnableTracing(bool enabled) = 0;
    virtual bool GetEnableTracing() = 0;
    virtual QvErrors Trace(char const* text) = 0;
    virtual QvErrors ToggleTrace() = 0;
    virtual void SetTraceFilter(char const* text, char const* replacement) = 0;
    virtual void SetTraceFilterByThreadModule(int thread, char const* module) = 0;
    virtual QvErrors GetGroupId(char* buffer, int* size) = 0;
    virtual QvErrors GetRegistrationNumber(char* buffer, int* size) = 0;
    virtual QvErrors GetSCCCode(char* buffer, int* size) = 0;
    virtual QvErrors GetBrand(char* buffer, int* size) = 0;
    virtual QvErrors GetReplyMessage(char* buffer, int* size) = 0;
    virtual QvErrors GetCaptchaChallenge(QvCaptchaType type, char* buffer, int* size) = 0;
    virtual QvErrors GetCaptchaChallengeRefresh(QvCaptchaType type, char* buffer, int* size) = 0;
    virtual QvErrors GetMacAddress(char* buffer, unsigned size) = 0;
    virtual void IncrementUerConnectSequence() = 0;

    // Operations of the message steps, the usage-event reporter and the workers. A core that
    // does not offer one answers a failure (QvErrGeneral, or -1 for the counters), so no step
    // reports work as done that was not done.
    virtual QvErrors GetBMSExtendedParams(char* /*buffer*/, int* /*size*/) { return QvErrGeneral; }
    virtual int GetUerConnectSequence() { return -1; }
    virtual int GetAndIncrementUerCounter() { return -1; }
    virtual QvErrors GetLoginSequence(int* /*sequence*/) { return QvErrGeneral; }
    virtual QvErrors UpdateEx(char const* /*reportUser*/, char const* /*user*/, char const* /*password*/,
                              QvProgressCallback /*progress*/, QvUpdateExDiagnostics* /*diagnostics*/,
                              void* /*context*/) {
        return QvErrGeneral;
    }
    virtual QvErrors CancelUpdate() { return QvSuccess; }
    virtual QvErrors RestoreDefaults() { return QvErrGeneral; }
    virtual QvErrors FindClosestHotspotLocations(HotspotLocation* /*out*/, int* /*count*/, double /*latitude*/,
                                                 double /*longitude*/) {
        return QvErrGeneral;
    }
    virtual QvErrors FindGeoLocation(double* /*latitude*/, double* /*longitude*/, char const* /*search*/) {
        return QvErrGeneral;
    }
};

// The longest text the connection manager takes from the core: a URL, a message or a challenge.
constexpr int kMaxCoreTextBytes = 1 << 20;

// A text the core hands out through its two-call buffer protocol: `read(nullptr, &size)` asks
// for the size (with the terminator), then `read(buffer, &capacity)` fills the buffer. Empty on
// failure or when the text needs more than `maxBytes`.
template <typename Read>
QV::QvString ReadCoreText(Read const& read, int maxBytes = std::numeric_limits<int>::max()) {
    int size = 0;
    if (read(nullptr, &size) != QvErrBufferTooSmall || size < 1 || size > maxBytes) return QV::QvString();
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
    int capacity = size;
    if (read(buffer.data(), &capacity) != QvSuccess) return QV::QvString();
    buffer[static_cast<size_t>(size)] = '\0';
    return QV::QvString(buffer.data());
}

}  // namespace TamselAppLayer
