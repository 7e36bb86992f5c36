#pragma once
// ScriptHttpSession: the HTTP-command state of a run and the steps HGET and HPOST share.
//
// It owns the transport, the page scanner, the last page and the last request's header maps, and
// performs a script request from the settings the command read from its attributes: empty the
// scanner, send, append the login-report record (emptying the report first when the reporting flag
// is set), and load the page into the scanner when a status came back. What is left to the
// command handler is reading attributes, asking for credentials, and writing the script variables
// (ScriptValueOfStatus is the status variable's value).
//
// The report text and flag belong to the interpreter and are passed in; the secrets (the current
// credential's password and any password the command was given) hide passwords in the report.
//
// Ownership: a member object of the interpreter; the page, headers and scanner outlive a run.
// Threads: the run thread, except Cancel (any thread, see InterpreterHttp).

#include "foundation/qv_map.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"
#include "interpreter/html_scanner.h"
#include "interpreter/interpreter_configuration.h"
#include "interpreter/post_variable.h"
#include "interpreter/script_http_transport.h"
#include "interpreter/secret_masker.h"

namespace QV {

// The request settings of HGET and HPOST (defaults: the commands' attribute defaults).
struct ScriptRequest {
    QvString url;        // HGET: trimmed url attribute; HPOST: the form map's "HttpFormUrl"
    QvString referer;
    QvString userAgent;
    QvString user;       // sent to the server when not empty
    QvString password;
    int timeoutSeconds = 30;  // a value below 1 is sent as 30
    bool auth = false;
    bool obey302 = true;
    bool checkCert = false;
    bool uncomment = false;
};

struct ScriptRequestOutcome {
    int status = 0;         // HTTP status; 0 when nothing came back
    int securityError = 0;  // 295..299 for certificate failures, else 0
    int result = 0;         // the client's QVRESULT
};

class ScriptHttpSession {
public:
    using HeaderMap = InterpreterHttp::HeaderMap;

    explicit ScriptHttpSession(InterpreterConfiguration* configuration = nullptr) : http_(configuration) {}
    ScriptHttpSession(const ScriptHttpSession&) = delete;
    ScriptHttpSession& operator=(const ScriptHttpSession&) = delete;

    void SetConfiguration(InterpreterConfiguration* configuration) { http_.SetConfiguration(configuration); }
    // See InterpreterHttp::SetCancelFlag.
    void SetCancelFlag(const std::atomic<bool>* flag) { http_.SetCancelFlag(flag); }

    // HGET's request: steps from emptying the scanner to loading the page.
    ScriptRequestOutcome Get(const ScriptRequest& request, bool fullCertCheck, const SecretMasker& secrets,
                             QvString& report, bool reporting);
    // HPOST's request of `variables` to request.url; a status below 1 comes back as 0 (the record
    // shows no status then).
    ScriptRequestOutcome Post(const ScriptRequest& request, const QvString& formName,
                              const PostVariableList& variables, bool fullCertCheck,
                              const SecretMasker& secrets, QvString& report, bool reporting);

    // The value HGET and HPOST write into their status variable: 0 after a certificate failure,
    // else the status.
    static int ScriptValueOfStatus(const ScriptRequestOutcome& outcome)
    {
        return outcome.securityError != 0 ? 0 : outcome.status;
    }

    // HSETHEADER.
    int AddSendHeader(const QvString& name, const QvString& value) { return http_.AddSendHeader(name, value); }
    // HHEADER: the last response's header of exactly that name; "" when absent.
    QvString ResponseHeader(const QvString& name) const;
    // Any thread: stops a transfer in flight.
    QVRESULT Cancel() { return http_.Cancel(); }

    const QvString& LastPage() const { return lastPage_; }
    html& Scanner() { return scanner_; }
    // HCNTELAT, HGETEL, HGETATTR: the scanner reloaded from the last page.
    html& ReloadedScanner();
    const HeaderMap& RequestHeaders() const { return requestHeaders_; }
    const HeaderMap& ResponseHeaders() const { return responseHeaders_; }

private:
    InterpreterHttp http_;
    html scanner_;
    QvString lastPage_;
    HeaderMap responseHeaders_;
    HeaderMap requestHeaders_;
};

}  // namespace QV
