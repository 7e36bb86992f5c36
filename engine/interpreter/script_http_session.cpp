/*
 * Runs one script GET or POST and keeps what came back for later commands. Get and Post both empty
 * the scanner, send through http_, write the report record, and load the page only when a status
 * above 0 came back. Each request overwrites the page and both header maps, so ResponseHeader and
 * ReloadedScanner answer for the latest request, even a failed one.
 */
#include "interpreter/script_http_session.h"

#include "interpreter/login_report.h"

namespace QV {

namespace {

// A timeout of 0 or -5 becomes 30; 1 and above pass unchanged.
int SentTimeout(int seconds) { return seconds < 1 ? 30 : seconds; }

}  // namespace

ScriptRequestOutcome ScriptHttpSession::Get(const ScriptRequest& request, bool fullCertCheck,
                                            const SecretMasker& secrets, QvString& report, bool reporting)
{
    scanner_.reset();
    ScriptRequestOutcome outcome;
    // The transport takes both by non-const reference while the request is const, so it gets local
    // copies.
    QvString user = request.user;
    QvString password = request.password;
    outcome.status = http_.Get(request.url, request.referer, request.userAgent, request.obey302,
                               request.checkCert, SentTimeout(request.timeoutSeconds), request.auth,
                               request.uncomment, user, password, outcome.result, outcome.securityError,
                               lastPage_, requestHeaders_, responseHeaders_, fullCertCheck);
    if (reporting) {
        report.Empty();
    }
    LoginReport::GenerateJSONReport("GET", requestHeaders_, request.url, PostVariableList(), outcome.result,
                                    outcome.status, responseHeaders_, lastPage_, secrets, report);
    if (outcome.status > 0) {
        scanner_.init(lastPage_);
    }
    return outcome;
}

ScriptRequestOutcome ScriptHttpSession::Post(const ScriptRequest& request, const QvString& formName,
                                             const PostVariableList& variables, bool fullCertCheck,
                                             const SecretMasker& secrets, QvString& report, bool reporting)
{
    scanner_.reset();
    ScriptRequestOutcome outcome;
    QvString user = request.user;
    QvString password = request.password;
    outcome.status = http_.Post(request.url, request.referer, request.userAgent, request.obey302,
                                request.checkCert, SentTimeout(request.timeoutSeconds), request.auth,
                                request.uncomment, user, password, outcome.result, outcome.securityError,
                                formName, lastPage_, requestHeaders_, responseHeaders_, variables,
                                fullCertCheck);
    if (reporting) {
        report.Empty();
    }
    // The record must come before the normalizing below: it is given the raw status, -1 when no
    // response came, where the caller gets 0.
    LoginReport::GenerateJSONReport("POST", requestHeaders_, request.url, variables, outcome.result,
                                    outcome.status, responseHeaders_, lastPage_, secrets, report);
    if (outcome.status > 0) {
        scanner_.init(lastPage_);
    } else {
        outcome.status = 0;
    }
    return outcome;
}

QvString ScriptHttpSession::ResponseHeader(const QvString& name) const
{
    // The value is copied out, so it stays valid when the next request refills the map. An absent
    // header and an empty one look the same to the caller.
    QvString const* value = responseHeaders_.Find(name);
    return value != nullptr ? *value : QvString();
}

html& ScriptHttpSession::ReloadedScanner()
{
    scanner_.init(lastPage_);
    return scanner_;
}

}  // namespace QV
