// IP commands: IPSET, IPGETADDR, IPGETGW, IPGETMASK, IPGETDHCP, IPGETTYPE, IPGETDNS, IPDNS,
// IPPING, IPDROP.
//
// Each resolves `res` once (a leading "$" names the variable that holds the name), requires that
// variable to be declared, and stores its text there verbatim.

#include "foundation/string_conversion_util.h"
#include "interpreter/interpreter_trace.h"
#include "interpreter/vudoda_interpreter.h"

namespace QV {

namespace {

// IPDNS, IPPING and IPDROP wait 2000 ms unless the script says otherwise.
int TimeoutOr2000(const QvString& text)
{
    // Only an empty text takes the default; a written "0" is not empty and goes to str_to_int, so
    // it is not replaced by 2000. "500" gives 500.
    return text.GetLength() == 0 ? 2000 : StringConversionUtil::str_to_int(text);
}

}  // namespace

// Takes the caller's tracer, so a refusal is recorded against the command that is running. `name`
// is filled before the check and holds the resolved name even when this fails; callers return the
// failure without using it.
QVRESULT VUdOdaInterpreter::IpResultVariable(TokenTracer& tracer, const ScriptToken& token, QvString& name)
{
    name = ProcessVar(Attr(token, "res"));
    if (!VarExists(name)) {
        return Fail(tracer, QV_INT_E_UNDEFINED_VAR, "Undefined variable");
    }
    return QV_OK;
}

// Shared body of the getters whose adapter method fits QVRESULT(QvString&); they differ only in
// the member pointer they pass. The result variable is checked first, so the adapter is not
// queried when there is nowhere to store the answer.
QVRESULT VUdOdaInterpreter::IpQuery(const ScriptToken& token, QVRESULT (InterpreterIP::*query)(QvString&))
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    QvString res;
    const QVRESULT exists = IpResultVariable(tracer, token, res);
    if (Failed(exists)) {
        return exists;
    }
    QvString out;
    // The query's code is held back until its text is stored and traced, so a failing query still
    // overwrites the variable with whatever it left in `out`.
    const QVRESULT result = (ip_.*query)(out);
    // The name is already resolved, so the entry is written directly. No MarkScriptValue call
    // follows, as the text comes from the adapter and not from the script.
    UserVar(res) = out;
    tracer.AddResult(res, out);
    return result;
}

// Evaluates all of its attributes before it checks the result variable, so their evaluation
// happens even when the command is then refused. The adapter is called only after that check has
// passed.
QVRESULT VUdOdaInterpreter::CmdIpSet(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString res = ProcessVar(Attr(token, "res"));
    const QvString mode = AttrValue(token, "mode");
    const QvString addr = AttrValue(token, "addr");
    const QvString mask = AttrValue(token, "mask");
    const QvString gw = AttrValue(token, "gw");
    const QvString dns = AttrValue(token, "dsn");
    // There is no default here, unlike the commands that use TimeoutOr2000: an empty text goes to
    // str_to_int as it is.
    const int timeout = StringConversionUtil::str_to_int(AttrValue(token, "timeout"));
    if (!VarExists(res)) {
        return Fail(tracer, QV_INT_E_UNDEFINED_VAR, "Undefined variable");
    }
    QvString status;
    // `status` is stored whether or not Set succeeds, and the script runner gets Set's own code as
    // the command's result.
    const QVRESULT result = ip_.Set(mode, addr, mask, gw, dns, timeout, status);
    UserVar(res) = status;
    tracer.AddResult(res, status);
    return result;
}

QVRESULT VUdOdaInterpreter::CmdIpGetAddr(const ScriptToken& token, funcContext&)
{
    return IpQuery(token, &InterpreterIP::GetAddress);
}

QVRESULT VUdOdaInterpreter::CmdIpGetGateway(const ScriptToken& token, funcContext&)
{
    return IpQuery(token, &InterpreterIP::GetGateway);
}

QVRESULT VUdOdaInterpreter::CmdIpGetMask(const ScriptToken& token, funcContext&)
{
    return IpQuery(token, &InterpreterIP::GetMask);
}

QVRESULT VUdOdaInterpreter::CmdIpGetDhcp(const ScriptToken& token, funcContext&)
{
    return IpQuery(token, &InterpreterIP::GetDHCP);
}

QVRESULT VUdOdaInterpreter::CmdIpGetDns(const ScriptToken& token, funcContext&)
{
    return IpQuery(token, &InterpreterIP::GetDNS);
}

// Follows the steps of IpQuery but takes no code from GetType: once the result variable is known
// to exist, the command returns QV_OK whatever text was produced.
QVRESULT VUdOdaInterpreter::CmdIpGetType(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    QvString res;
    const QVRESULT exists = IpResultVariable(tracer, token, res);
    if (Failed(exists)) {
        return exists;
    }
    QvString out;
    ip_.GetType(out);
    UserVar(res) = out;
    tracer.AddResult(res, out);
    return QV_OK;
}

// Shared body of IPDNS and IPPING. `query` is called once as (name, timeout, out) and must return
// a QVRESULT, which becomes the command's result after `out` is stored. It runs before this method
// returns, so the callers' lambdas can capture `this`.
template <typename Query>
QVRESULT VUdOdaInterpreter::IpNameQuery(const ScriptToken& token, Query&& query)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res") || !HasAttr(token, "name")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    QvString res;
    const QVRESULT exists = IpResultVariable(tracer, token, res);
    if (Failed(exists)) {
        return exists;
    }
    const QvString name = AttrValue(token, "name");
    const int timeout = TimeoutOr2000(AttrValue(token, "timeout"));
    QvString out;
    const QVRESULT result = query(name, timeout, out);
    UserVar(res) = out;
    tracer.AddResult(res, out);
    return result;
}

// Always reports QV_OK from the lookup itself, so a script has to test the stored text to learn
// that a name did not resolve.
QVRESULT VUdOdaInterpreter::CmdIpDns(const ScriptToken& token, funcContext&)
{
    return IpNameQuery(token, [this](const QvString& name, int timeout, QvString& out) -> QVRESULT {
        ip_.GetIpDns(name, timeout, out);  // a name that does not resolve stores ""
        return QV_OK;
    });
}

// Unlike IPDNS, passes the adapter's code through, so a failing ping is visible both in the stored
// text and in the command's result.
QVRESULT VUdOdaInterpreter::CmdIpPing(const ScriptToken& token, funcContext&)
{
    return IpNameQuery(token, [this](const QvString& name, int timeout, QvString& out) {
        return ip_.Ping(name, timeout, out);
    });
}

// Has its own body because IpNameQuery would insist on a `name`, which this command does not take.
// The outcome reaches the script only through the stored text; the returned code is QV_OK once the
// variable check has passed.
QVRESULT VUdOdaInterpreter::CmdIpDrop(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString res = ProcessVar(Attr(token, "res"));
    const int timeout = TimeoutOr2000(AttrValue(token, "timeout"));
    if (!VarExists(res)) {
        return Fail(tracer, QV_INT_E_UNDEFINED_VAR, "Undefined variable");
    }
    QvString out;
    ip_.Drop(timeout, out);
    UserVar(res) = out;
    tracer.AddResult(res, out);
    return QV_OK;
}

}  // namespace QV
