#pragma once
// OperatorMessageSteps: the operator-message steps around an operator login: the pricing message
// before it, the post-authentication message after a successful one and the login-error message
// after a refused one. A message with options reaches the application through its
// operator-message callback, synchronously, with the cookie that its answer (TalLogin or
// TalBmsContinue) must carry. Trace tag "TAL".
//
// A message server that cannot be asked never blocks a login, except on "inflight" networks,
// where the application is told (11) and decides.
//
// Threads: engine thread only. The collaborators are not owned and must outlive the steps.

#include "applayer/bms_client.h"
#include "applayer/operator_message_host.h"
#include "applayer/tal_api.h"
#include "foundation/qv_string.h"

namespace TamselAppLayer {

class OperatorMessageSteps {
public:
    static constexpr char const* kDeviceLimitText = "Maximum number of devices has been reached for this account";

    OperatorMessageSteps(BmsClient& client, OperatorMessageHost& host) : client_(client), host_(host) {}

    // Pricing message before a login. 0 go on with the login; 1 the request failed and no one
    // can be told; 6 cancelled (or the DNS wait was); 11 an "inflight" message server is down
    // and the application was told; 14 a message waits for the application's answer.
    // `responseUrl`/`postData` (a TalBmsContinue answer) replace the built request.
    TalErrors DoPreLoginBms(QV::QvString const& user, QV::QvString const& password, QV::QvString const& ssid,
                            QV::QvString const& serviceType, unsigned char const bssid[6], QV::QvString const& brand,
                            int cookie, bool waitForDns, QV::QvString const& responseUrl,
                            QV::QvString const& postData, int& durationMs);
    // Post-auth message after a successful login; then the post-auth URL. The request's result
    // (0 when messages are off). A request that failed while a Cancel is requested leaves no
    // usage record, here and in DoLoginErrorBms (the Cancel, not the server, ended it); the
    // Cancel is left for the caller.
    QVRESULT DoPostLoginBms(QV::QvString const& user, QV::QvString const& password, QV::QvString const& ssid,
                            unsigned char const bssid[6], QV::QvString const& brand, int& durationMs);
    // Message after a login refused with 9: 0 none (the refusal stands), 1 the request failed,
    // 14 a message was shown.
    TalErrors DoLoginErrorBms(QV::QvString const& user, QV::QvString const& password, QV::QvString const& ssid,
                              unsigned char const bssid[6], QV::QvString const& brand, int cookie, int& durationMs);

    // One request through the client with the request record filled: true when it failed.
    bool MakeBmsRequest(int timeoutSeconds, int tries, int maxElapsedSeconds, BmsClient::BmsRequestType type,
                        QV::QvString const& user, QV::QvString const& password, QV::QvString const& ssid,
                        unsigned char const bssid[6], QV::QvString const& brand, QV::QvString const& url,
                        QV::QvString const& postData, BmsClient::BmsResponse* response);

private:
    void ShowMessage(bool serverAvailable, bool loginError, BmsClient::BmsV3Response const* reply, int cookie);

    BmsClient& client_;
    OperatorMessageHost& host_;
};

}  // namespace TamselAppLayer
