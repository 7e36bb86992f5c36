/*
 * Answers each question of the operator-message steps by forwarding it to the engine, the connect
 * pipeline or the records host at the moment of the call. The object keeps only its three
 * references and caches no answer. Only the reply text and the MAC address are reshaped on the way
 * through.
 */
#include "applayer/tal_operator_message_host.h"

#include "applayer/connect_pipeline.h"
#include "applayer/connect_pipeline_host.h"
#include "applayer/qv_core.h"
#include "applayer/tal_configuration.h"
#include "applayer/tal_engine.h"

namespace TamselAppLayer {

bool TalOperatorMessageHost::IsBmsEnabled() { return engine_.Configuration().IsBmsEnabled(); }
int TalOperatorMessageHost::InflightPreBmsTimeout() { return engine_.Configuration().GetInflightPreBmsTimeout(); }
TalErrors TalOperatorMessageHost::WaitForDNS(int seconds) { return pipeline_.WaitForDNS(seconds); }

bool TalOperatorMessageHost::TakeCancelRequest() { return engine_.TakeCancelRequested(); }
bool TalOperatorMessageHost::CancelRequested() { return engine_.IsCancelRequested(); }

void TalOperatorMessageHost::QueuePerformanceRecord(QV::QvString const& user, char const* kind, int durationMs,
                                                    char const* result) {
    // The -1 is the attempt count: TalServicesConnectHost attaches the scanned networks only from
    // 0 up, so through it these records carry an empty list.
    records_.QueuePerformanceRecord(user, kind, durationMs, result, -1);
}

TalBmsCallback TalOperatorMessageHost::MessageCallback() { return engine_.InitCallbacks().bms; }
void* TalOperatorMessageHost::CallbackContext() { return engine_.InitCallbacks().context; }

void TalOperatorMessageHost::FirePostAuth(BmsClient::BmsPostAuthResponse const& r) {
    auto const& cb = engine_.InitCallbacks();
    // An application that registered no post-auth callback gets nothing, and the reply is dropped.
    if (!cb.postAuth) return;
    engine_.Invoker().FirePostAuthCallback(cb.postAuth, r.applicationName, r.applicationPosition, r.displaySize,
                                           r.displayTime, r.formattedContent, r.text, r.url, cb.context);
}

void TalOperatorMessageHost::FirePostAuthUrl() { engine_.FirePostAuthUrl(); }

QV::QvString TalOperatorMessageHost::ReplyMessage() {
    QvCore& core = engine_.Core();
    QV::QvString text = ReadCoreText([&](char* b, int* s) { return core.GetReplyMessage(b, s); }, kMaxCoreTextBytes);
    // A text of length 1023 passes whole; one of 1024 loses its last character.
    return text.GetLength() <= 1023 ? text : text.Left(1023);
}

void TalOperatorMessageHost::FillIdentity(BmsClient::BmsRequest& request) {
    char mac[20] = {};
    // On failure clientMac keeps whatever the caller had in it, while the fields below are filled
    // regardless.
    if (engine_.Core().GetMacAddress(mac, sizeof(mac)) == QvSuccess) {
        // Guarantees an end to the string before it is assigned, even if the core filled all 20
        // bytes.
        mac[sizeof(mac) - 1] = '\0';
        request.clientMac = mac;
        // For example, 00-1A-2B-3C-4D-5E becomes 00:1A:2B:3C:4D:5E.
        request.clientMac.Replace("-", ":");
    }
    request.scc = engine_.GetSCCCode();
    request.language = engine_.LangCode();
    request.locale = engine_.Locale();
    request.registrationNumber = engine_.GetRegistrationNo();
}

}  // namespace TamselAppLayer
