/*
 * Passes the pipeline's usage events to the usage reporter and its message steps to the messages
 * service, adding what the pipeline does not supply: the group id, the brand and the scanned
 * networks. Both service pointers are tested on every call, so a service set after construction is
 * picked up by the next call. Without a reporter an event is dropped silently; without a messages
 * service the step falls back to the base class.
 */
#include "applayer/tal_services_connect_host.h"

#include "applayer/tal_configuration.h"
#include "applayer/tal_engine_services.h"

namespace TamselAppLayer {

void TalServicesConnectHost::QueueAssociationEvent(int associateMs, int ipMs, int linkMs, bool success,
                                                   QV::QvString const& user, QV::QvString const& failedSsid) {
    if (!services_.usage) return;
    services_.usage->QueueAssociationEvent(user, associateMs, ipMs, linkMs, success ? "SUCCESS" : "FAILURE",
                                           failedSsid);
}

void TalServicesConnectHost::QueueLoginEvent(QV::QvString const& user, char const* status,
                                             QV::QvString const& report, QvLoginExDiagnostics const* d) {
    // A login without diagnostics yields no event, even when the status and report are present.
    if (!services_.usage || !d) return;
    // The caller's diagnostics are const, so the terminators are written into a copy. They keep a
    // name or URL that fills its whole array from being read past its end.
    QvLoginExDiagnostics copy = *d;
    copy.scriptName[sizeof(copy.scriptName) - 1] = '\0';
    copy.loginUrl[sizeof(copy.loginUrl) - 1] = '\0';
    services_.usage->QueueLoginEvent(user, copy.runTimeMs, copy.scriptResult, copy.scriptName, copy.loginUrl,
                                     engine_.GetGroupId(), status ? status : "", report);
}

void TalServicesConnectHost::QueueProbeEvent(QV::QvString const& user, int probeCode, int durationMs) {
    if (services_.usage) services_.usage->QueueProbeEvent(user, probeCode, durationMs);
}

void TalServicesConnectHost::QueueUiEvent(QV::QvString const& user, char const* text) {
    if (!services_.usage) return;
    QV::QvArray<QV::WiFiNetwork> list;
    // The networks are copied out of the engine, so the event describes the scan list as it stood
    // when queued.
    engine_.GetNetworksScannedCopy(list);
    services_.usage->QueueUiEvent(user, text ? text : "", list);
}

void TalServicesConnectHost::QueuePerformanceRecord(QV::QvString const& user, char const* kind, int durationMs,
                                                    char const* result, int attempts) {
    if (!services_.usage) return;
    QV::QvArray<QV::WiFiNetwork> list;
    // A negative count means the record has no attempts to describe, and the list stays empty; 0
    // already attaches the networks. TalOperatorMessageHost relies on this by passing -1.
    if (attempts >= 0) engine_.GetNetworksScannedCopy(list);
    services_.usage->QueuePerformanceRecord(user, kind ? kind : "", result ? result : "", nullptr, durationMs,
                                            attempts, list);
}

TalErrors TalServicesConnectHost::DoPreLoginBms(QV::QvString const& user, QV::QvString const& password,
                                                QV::QvString const& ssid, QV::QvString const& serviceType,
                                                unsigned char const bssid[6], int cookie, bool alreadyAssociated,
                                                int& durationMs) {
    // The base class must be named here: an unqualified call would dispatch back to this override
    // and recurse without end.
    if (!services_.messages) return TalEngineConnectHost::DoPreLoginBms(user, password, ssid, serviceType, bssid,
                                                                       cookie, alreadyAssociated, durationMs);
    return services_.messages->DoPreLoginBms(user, password, ssid, serviceType, bssid,
                                             engine_.Configuration().GetBrand(), cookie, alreadyAssociated,
                                             QV::QvString(), QV::QvString(), durationMs);
}

TalErrors TalServicesConnectHost::DoPostLoginBms(QV::QvString const& user, QV::QvString const& password,
                                                 QV::QvString const& ssid, unsigned char const bssid[6],
                                                 int& durationMs) {
    if (!services_.messages) return TalEngineConnectHost::DoPostLoginBms(user, password, ssid, bssid, durationMs);
    // Nothing the service returns is looked at: with a messages service present this step reports
    // success to the pipeline, unlike the pre-login and login-error steps, which hand back the
    // service's own result.
    services_.messages->DoPostLoginBms(user, password, ssid, bssid, engine_.Configuration().GetBrand(), durationMs);
    return TalErrorSuccess;
}

TalErrors TalServicesConnectHost::DoLoginErrorBms(QV::QvString const& user, QV::QvString const& password,
                                                  QV::QvString const& ssid, unsigned char const bssid[6], int cookie,
                                                  int& durationMs) {
    if (!services_.messages) {
        return TalEngineConnectHost::DoLoginErrorBms(user, password, ssid, bssid, cookie, durationMs);
    }
    // The brand goes in ahead of the cookie, so the argument order differs from this method's own.
    return services_.messages->DoLoginErrorBms(user, password, ssid, bssid, engine_.Configuration().GetBrand(),
                                               cookie, durationMs);
}

}  // namespace TamselAppLayer
