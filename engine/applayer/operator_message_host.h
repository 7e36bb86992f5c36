#pragma once
// OperatorMessageHost: what the operator-message steps ask of the connection manager: the
// message switches and time-outs, the DNS wait, the cancel request, the usage events, the
// application's callbacks, the last login reply and the installation's identity for a request.
// The connection manager implements it (TalOperatorMessageHost); tests give a fake.
//
// Threads: engine thread only, like the steps.

#include "applayer/bms_client.h"
#include "applayer/tal_api.h"
#include "foundation/qv_string.h"

namespace TamselAppLayer {

class OperatorMessageHost {
public:
    virtual ~OperatorMessageHost() = default;

    virtual bool IsBmsEnabled() = 0;
    // Seconds a pricing request for an "inflight" network may take.
    virtual int InflightPreBmsTimeout() = 0;
    // 0 answered, 1 the name does not exist, 6 cancelled, 7 the time passed.
    virtual TalErrors WaitForDNS(int seconds) = 0;
    // True when a cancel was requested since the last call; the request is cleared.
    virtual bool TakeCancelRequest() = 0;
    // True while a cancel is requested; the request stays for the caller's own checkpoint.
    virtual bool CancelRequested() = 0;
    virtual void QueuePerformanceRecord(QV::QvString const& user, char const* kind, int durationMs,
                                        char const* result) = 0;
    // The application's operator-message callback and its context (null when not registered).
    virtual TalBmsCallback MessageCallback() = 0;
    virtual void* CallbackContext() = 0;
    // Queues the post-auth callback with the reply (nothing when it is not registered).
    virtual void FirePostAuth(BmsClient::BmsPostAuthResponse const& reply) = 0;
    // Queues the post-auth URL callback when it is registered and the engine has a URL.
    virtual void FirePostAuthUrl() = 0;
    // The last login reply message of the engine core (empty when none).
    virtual QV::QvString ReplyMessage() = 0;
    // Fills the request's client MAC ("-" made ":"), SCC code, language, locale and
    // registration number.
    virtual void FillIdentity(BmsClient::BmsRequest& request) = 0;
};

}  // namespace TamselAppLayer
