#pragma once
// Tamsel::DirectoryUpdateClient: asks the operator's directory service for the changes since
// the directory version the store holds, and applies the reply through the store's apply
// steps (which write "config.dat" / "default.dat" and reload the store).
//
// The request: the header's update URL followed by "protocol=..&swversion=1&currentversion=..
// &request=SwConfig&lang=en&groupid=.." and "&reg=.." or else "&serialnum=..", HTTP Basic
// credentials, and "If-None-Match" with the ETag of the last applied reply. The ETag of a reply
// is kept only once that reply was applied: a reply that failed to apply must be fetched again.
// A 200 reply without a directory root (a portal's page, an error page) is a failure.
//
// Threads: Update runs on the caller's thread and holds the update lock throughout (a second
// Update waits); status and progress reach the store's event sinks on that thread. CancelUpdate
// may be called from any thread and returns at once; it stops the download, not an apply that
// has begun.
//
// Results (QVRESULT): 0 applied; QV_DS_S_NO_UPDATE (304 or a NoUpdate reply);
// QV_DS_S_NOT_DUE; QV_DS_S_CANCELLED; QV_DS_E_HTTP_401; QV_DS_E_SERVER (404, 500-510);
// QV_DS_E_HTTP_OTHER (any other status); QV_DS_E_UNREACHABLE (name not resolved or time-out);
// QV_DS_E_NO_DIRECTORY (a 200 that is no directory); another transport failure's own code;
// the apply step's failures.

#include <atomic>
#include <mutex>

#include "core/qv_api.h"
#include "foundation/http_req_resp_events.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace QV {
class DataStore;
class HttpRequest;
}  // namespace QV

namespace Tamsel {

class ConfigurationImp;

class DirectoryUpdateClient : private QV::HttpReqRespEvents {
public:
    // The user name and password sent when neither the caller nor the directory names any.
    static constexpr char kCredentialMarker[] = "preconfigured";
    static constexpr char kBasicCredential[] = "basic";

    // Neither is owned; both outlive the client.
    DirectoryUpdateClient(QV::DataStore& store, ConfigurationImp& configuration);
    DirectoryUpdateClient(DirectoryUpdateClient const&) = delete;
    DirectoryUpdateClient& operator=(DirectoryUpdateClient const&) = delete;

    // The whole update (see the class comment). `diagnostics` may be null.
    QVRESULT Update(QV::QvString const& user, QV::QvString const& password, QvUpdateExDiagnostics* diagnostics,
                    bool force);
    // Any thread. 0.
    QVRESULT CancelUpdate();

    // The request URL of an update with this header (for diagnostics and tests).
    static QV::QvString RequestUrl(QV::QvString const& base, int protocol, int version, QV::QvString const& groupId,
                                   QV::QvString const& registrationNumber, QV::QvString const& serialNumber);

private:
    // HttpReqRespEvents, on the updating thread during the send.
    void OnStatus(QV::HttpStatusCode status) override;
    void OnHeader(QV::QvString& name, QV::QvString& value) override;
    void OnProgressPercent(int percent) override;
    void OnMessageBody(int length, QV::QvString& body) override;

    QVRESULT ApplyReply(QV::QvString const& body, bool incremental);
    bool IsCancelled() const { return cancelled_.load(); }

    QV::DataStore* store_;
    ConfigurationImp* configuration_;
    std::recursive_mutex updateLock_;      // held by Update for its whole run
    std::mutex requestLock_;               // guards currentRequest_
    QV::HttpRequest* currentRequest_ = nullptr;
    std::atomic<bool> cancelled_{false};
    QV::QvString receivedETag_;            // updating thread only: the ETag of the reply in flight
};

}  // namespace Tamsel
