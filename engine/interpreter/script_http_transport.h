#pragma once
// InterpreterHttp: the login scripts' one door to the web.
//
// The HTTP request commands fetch and post portal pages through Get and Post, HSETHEADER queues
// extra request headers with AddSendHeader, and the interpreter's cancel path stops a transfer in
// flight with Cancel. Each request goes out over one reused LinuxHttpRequest: the script's
// settings become the request parameters, the queued headers are added and then dropped, and the
// page, the HTTP status, the client's result, a certificate-error number and both header sets
// come back.
//
// Certificate rule: checkcert false sends without any certificate check (flags 0xFFFF); with it
// set, the run's full-certificate-check flag chooses full checks (0) or the platform's usual
// checks (4).
//
// Credentials: a non-empty user name is handed to the client, which answers a server's
// authentication challenge with it; an empty one sends none.
//
// Bounds: a response body larger than kMaxBodyBytes fails the transfer (the scanner would cut it
// anyway, and the login report carries the page).
//
// Ownership: the configuration is not owned and may be null (then cellular data reads false).
// Threads: Get, Post, AddSendHeader and SetConfiguration on the interpreter's run thread, one at
// a time. Cancel is safe from any thread while a request runs (it sets the client's atomic cancel
// flag); a Cancel when no transfer runs is forgotten by the client.

#include <atomic>
#include <cstdint>

#include "foundation/linux_http_request.h"
#include "foundation/qv_map.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"
#include "interpreter/html_scanner.h"
#include "interpreter/interpreter_configuration.h"
#include "interpreter/post_variable.h"

namespace QV {

class InterpreterHttp {
public:
    using HeaderMap = QvMap<QvString, QvString>;

    static constexpr uint32_t kMaxBodyBytes = html::kMaxDocumentBytes;

    explicit InterpreterHttp(InterpreterConfiguration* configuration = nullptr);
    ~InterpreterHttp() = default;
    InterpreterHttp(const InterpreterHttp&) = delete;
    InterpreterHttp& operator=(const InterpreterHttp&) = delete;

    // Replaces the configuration pointer (not owned; null allowed). Between requests only.
    void SetConfiguration(InterpreterConfiguration* configuration) { configuration_ = configuration; }
    // The run's cancel flag (not owned; null: none; run thread, between requests). A request
    // asked for while it is set is not sent: it fails at once as a cancelled transfer. A cancel
    // that lands after the run's last check but before the client has started its transfer
    // (which would forget it) is thus still seen, up to the client's own start.
    void SetCancelFlag(const std::atomic<bool>* flag) { cancelFlag_ = flag; }

    // GET `url`. Returns the HTTP status: 0 when no response was received. `result` receives the
    // client's QVRESULT, `securityError` QvResultToSecurityErr of it, `body` the page (comment
    // markers removed when `uncomment` is set and a status came back), `requestHeaders` the
    // headers as sent and `responseHeaders` those received (both emptied first).
    int Get(const QvString& url, const QvString& referer, const QvString& userAgent, bool obey302,
            bool checkCert, int timeoutSeconds, bool auth, bool uncomment, QvString& user,
            QvString& password, int& result, int& securityError, QvString& body,
            HeaderMap& requestHeaders, HeaderMap& responseHeaders, bool fullCertCheck);

    // POST the form-encoded `variables` to `url`; arguments as for Get, plus the form name (not
    // sent). Returns the status unchanged: -1 when no response was received.
    int Post(const QvString& url, const QvString& referer, const QvString& userAgent, bool obey302,
             bool checkCert, int timeoutSeconds, bool auth, bool uncomment, QvString& user,
             QvString& password, int& result, int& securityError, const QvString& formName,
             QvString& body, HeaderMap& requestHeaders, HeaderMap& responseHeaders,
             const PostVariableList& variables, bool fullCertCheck);

    // Appends the form encoding of `list` to `out`: name=value pairs joined by "&", each side
    // URL-encoded with spaces as "+". An empty list appends nothing.
    static void PostVariableMapToString(const PostVariableList& list, QvString& out);

    // The script's security-error number of a client result: 295 to 299 for certificate
    // failures, 0 for everything else.
    static int QvResultToSecurityErr(int result);

    // Queues a header for the next request only; a later value for the same name replaces an
    // earlier one. Returns 0.
    int AddSendHeader(const QvString& name, const QvString& value);

    // Asks the running transfer to stop; it then fails with the client's cancel code. Any thread.
    QVRESULT Cancel();

    // The certificate flags a request is sent with.
    static int32_t CertificateFlags(bool checkCert, bool fullCertCheck);

private:
    // Sends one request and fills the out-values; returns the response's status (-1 when none).
    int Send(int32_t method, const QvString& url, const QvString& referer, const QvString& userAgent,
             bool obey302, bool checkCert, int timeoutSeconds, const QvString& user,
             const QvString& password, const QvString* formBody, bool uncomment, int& result,
             int& securityError, QvString& body, HeaderMap& requestHeaders,
             HeaderMap& responseHeaders, bool fullCertCheck, bool trace);

    InterpreterConfiguration* configuration_;  // not owned
    const std::atomic<bool>* cancelFlag_ = nullptr;  // not owned; the flag is written from any thread
    LinuxHttpRequest request_;
    QvStringMap pendingHeaders_;  // headers for the next request only
};

}  // namespace QV
