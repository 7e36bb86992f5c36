// HTTP request commands: HGET, HPOST, HHEADER, HSETHEADER.
//
// A failed transfer never fails the command: the script reads the status variable (0 after a
// failure or a certificate error) and the security-error variable. What comes back from the server
// (page, headers) is stored verbatim. The login report of the run gets one record per request,
// with every spelling of the run's passwords hidden. A request's time-out never reaches past the
// run's time limit.

#include <algorithm>
#include <cstdint>

#include "foundation/clock.h"
#include "foundation/string_conversion_util.h"
#include "interpreter/interpreter_trace.h"
#include "interpreter/vudoda_interpreter.h"

namespace QV {

namespace {

bool IsOne(const QvString& text) { return text == "1"; }

}  // namespace

SecretMasker VUdOdaInterpreter::RequestSecrets(const ScriptRequest& request)
{
    SecretMasker secrets = RunSecrets(request.password);
    // A page that echoes the request's Authorization header would otherwise carry the password
    // in its Basic encoding into the report.
    if (request.user.GetLength() != 0 && request.password.GetLength() != 0) {
        const QvString pair = request.user + ":" + request.password;
        secrets.Add(StringConversionUtil::Base64Encode(static_cast<const char*>(pair), pair.GetLength()));
    }
    return secrets;
}

void VUdOdaInterpreter::ReadRequestSettings(const ScriptToken& token, ScriptRequest& request)
{
    request.referer = AttrValue(token, "ref");
    request.userAgent = AttrValue(token, "uas");
    request.user = AttrValue(token, "user");
    request.password = AttrValue(token, "pass");
    request.timeoutSeconds = HasAttr(token, "timeout") ? StringConversionUtil::str_to_int(AttrValue(token, "timeout")) : 30;
    if (request.timeoutSeconds < 1) {
        request.timeoutSeconds = 30;
    }
    // No request outlasts the run's time limit (by more than the one second a request needs at
    // least): a portal that stalls cannot hold the run past it.
    const int64_t leftMs = DeadlineSteadyMs() - CurrentClock().NowSteadyMs();
    const int64_t leftSeconds = std::max<int64_t>(1, (leftMs + 999) / 1000);
    if (request.timeoutSeconds > leftSeconds) {
        request.timeoutSeconds = static_cast<int>(leftSeconds);
    }
    request.auth = IsOne(AttrValue(token, "auth"));
    request.obey302 = HasAttr(token, "obey302") ? IsOne(AttrValue(token, "obey302")) : true;
    request.checkCert = IsOne(AttrValue(token, "checkcert"));
    request.uncomment = IsOne(AttrValue(token, "uncomment"));
    if (request.auth) {
        GetAuthenticationTokens(request.user, request.password);
    }
}

void VUdOdaInterpreter::StoreRequestOutcome(TokenTracer& tracer, const QvString& resName, const QvString& sslName,
                                            const ScriptRequestOutcome& outcome)
{
    const int status = ScriptHttpSession::ScriptValueOfStatus(outcome);
    SetVar(resName, status);
    if (sslName.GetLength() != 0) {
        SetVar(sslName, outcome.securityError);
        tracer.AddResult(sslName, StringConversionUtil::int_to_str(outcome.securityError));
    }
    tracer.AddResult(resName, StringConversionUtil::int_to_str(status));
}

QVRESULT VUdOdaInterpreter::CmdHttpGet(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res") || !HasAttr(token, "url")) {
        return QV_INT_E_MISSING_PARAM;
    }
    const QvString res = ProcessVar(Attr(token, "res"));
    ScriptRequest request;
    request.url = AttrValue(token, "url");
    request.url.Trim();
    const QvString ssl = HasAttr(token, "sslerror") ? ProcessVar(Attr(token, "sslerror")) : QvString();
    ReadRequestSettings(token, request);

    const SecretMasker secrets = RequestSecrets(request);
    http_.SetCancelFlag(&cancel_);
    const ScriptRequestOutcome outcome = http_.Get(request, fullCertCheck_, secrets, reportText_, reporting_);
    if (outcome.status > 0) {
        tracer.AddResult(QvString("http data"), http_.LastPage());
    }
    StoreRequestOutcome(tracer, res, ssl, outcome);
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdHttpPost(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString res = Attr(token, "res");
    const QvString ssl = HasAttr(token, "sslerror") ? ProcessVar(Attr(token, "sslerror")) : QvString();
    ScriptRequest request;
    ReadRequestSettings(token, request);
    request.url = formMap_[QvString("HttpFormUrl")];
    const QvString formName = formMap_[QvString("HttpFormName")];
    // The engine core reads the address the login went to after the run.
    SetEnvVar("_LOGINURLINT", request.url);

    const SecretMasker secrets = RequestSecrets(request);
    http_.SetCancelFlag(&cancel_);
    const ScriptRequestOutcome outcome =
        http_.Post(request, formName, postVars_, fullCertCheck_, secrets, reportText_, reporting_);
    if (outcome.status > 0) {
        tracer.AddResult(QvString("_htmlDoc"), http_.Scanner().Body());
    }
    StoreRequestOutcome(tracer, res, ssl, outcome);
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdHttpHeader(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    const QvString res = ProcessVar(Attr(token, "res"));
    const QvString value = http_.ResponseHeader(AttrValue(token, "name"));
    SetVar(res, value);
    tracer.AddResult(res, value);
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdHttpSetHeader(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "name")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    // Both taken literally: a header value may well begin with "$".
    http_.AddSendHeader(Attr(token, "name"), Attr(token, "value"));
    return QV_OK;
}

}  // namespace QV
