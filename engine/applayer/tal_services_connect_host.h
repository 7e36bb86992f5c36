#pragma once
// The connect pipeline's host with the services: over TalEngineConnectHost, it queues the usage
// events through the engine's usage-event reporter and runs the operator-message steps (pricing,
// post-auth, login error), each only once the services hold them (until then: no event, and the
// steps behave as with messages switched off).
//
// Threads: engine thread only, like the pipeline (the reporter itself is safe from any thread).

#include "applayer/tal_engine_connect_host.h"

namespace TamselAppLayer {

struct TalEngineServices;

class TalServicesConnectHost final : public TalEngineConnectHost {
public:
    TalServicesConnectHost(TalEngine& engine, EnumerateFunction enumerate, TalEngineServices& services)
        : TalEngineConnectHost(engine, std::move(enumerate)), engine_(engine), services_(services) {}

    void QueueAssociationEvent(int associateMs, int ipMs, int linkMs, bool success, QV::QvString const& user,
                               QV::QvString const& failedSsid) override;
    void QueueLoginEvent(QV::QvString const& user, char const* status, QV::QvString const& report,
                         QvLoginExDiagnostics const* diagnostics) override;
    void QueueProbeEvent(QV::QvString const& user, int probeCode, int durationMs) override;
    void QueueUiEvent(QV::QvString const& user, char const* text) override;
    void QueuePerformanceRecord(QV::QvString const& user, char const* kind, int durationMs, char const* result,
                                int attempts) override;

    TalErrors DoPreLoginBms(QV::QvString const& user, QV::QvString const& password, QV::QvString const& ssid,
                            QV::QvString const& serviceType, unsigned char const bssid[6], int cookie,
                            bool alreadyAssociated, int& durationMs) override;
    TalErrors DoPostLoginBms(QV::QvString const& user, QV::QvString const& password, QV::QvString const& ssid,
                             unsigned char const bssid[6], int& durationMs) override;
    TalErrors DoLoginErrorBms(QV::QvString const& user, QV::QvString const& password, QV::QvString const& ssid,
                              unsigned char const bssid[6], int cookie, int& durationMs) override;

private:
    TalEngine& engine_;
    TalEngineServices& services_;
};

}  // namespace TamselAppLayer
