// Variable and environment commands: VAR, SET, ISVAR, SETENV, ISENV, DROP, DROPENV, GETENV.
//
// The variable a command writes is the entry named by its attribute as written ("$" kept).
// An evaluated attribute is resolved once; the value is stored as it then stands, so a copied
// value that itself begins with "$" is never read as a reference a second time. A copy of an
// outside value (environment, host answer, page text) stays an outside value.

#include "interpreter/interpreter_trace.h"
#include "interpreter/vudoda_interpreter.h"

namespace QV {

namespace {

const QvString kOne("1");
const QvString kZero("0");

}  // namespace

QVRESULT VUdOdaInterpreter::CmdVar(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "var")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString name = Attr(token, "var");
    if (!IsValidVarName(name)) {
        return Fail(tracer, QV_INT_E_INVALID_VAR_NAME, "Invalid variable name");
    }
    UserVar(name) = AttrValue(token, "val");
    if (!readOutsideValue_) {
        MarkScriptValue(name);
    }
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdSet(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    const QvString name = Attr(token, "var");
    if (!IsValidVarName(name)) {
        return Fail(tracer, QV_INT_E_INVALID_VAR_NAME, "Invalid variable name");
    }
    const QvString value = AttrValue(token, "val");
    UserVar(name) = value;
    if (!readOutsideValue_) {
        MarkScriptValue(name);
    }
    tracer.AddResult(name, value);
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdIsVar(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    const QvString res = Attr(token, "res");
    UserVar(res);  // created first, so a `var` equal to `res` always exists
    const QvString& answer = userVars_.KeyExists(Attr(token, "var")) ? kOne : kZero;
    UserVar(res) = answer;
    MarkScriptValue(res);
    tracer.AddResult(res, answer);
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdSetEnv(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    const QvString name = Attr(token, "var");
    if (!IsValidEnvVarName(name)) {
        return Fail(tracer, QV_INT_E_UNDEFINED_VAR, "Undefined variable");
    }
    const QvString value = AttrValue(token, "val");
    envVars_.SetAt(name, value);
    tracer.AddResult(name, value);
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdIsEnv(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    const QvString res = Attr(token, "res");
    const QvString& answer = EnvVarExists(Attr(token, "var")) ? kOne : kZero;
    UserVar(res) = answer;
    MarkScriptValue(res);
    tracer.AddResult(res, answer);
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdDrop(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    const QvString name = Attr(token, "var");
    if (VarExists(name)) {
        userVars_.RemoveKey(name);
    }
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdDropEnv(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    envVars_.RemoveKey(Attr(token, "var"));
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdGetEnv(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "var")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString envName = AttrValue(token, "var");
    const QvString res = Attr(token, "res");
    if (!VarExists(res)) {
        return Fail(tracer, QV_INT_E_UNDEFINED_VAR, "Undefined variable");
    }
    if (!IsValidEnvVarName(envName)) {
        return Fail(tracer, QV_INT_E_INVALID_VAR_NAME, "Invalid variable name");
    }
    QvString value;
    envVars_.Lookup(envName, value, false);
    UserVar(res) = value;
    tracer.AddResult(res, value);
    return QV_OK;
}

}  // namespace QV
