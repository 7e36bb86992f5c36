// GETCAP and PRINT: the installation's capability versions, and the script's own output file.

#include "interpreter/interpreter_trace.h"
#include "interpreter/vudoda_interpreter.h"

namespace QV {

QVRESULT VUdOdaInterpreter::CmdGetCaps(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res") || !HasAttr(token, "cap")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString res = Attr(token, "res");
    const QvString version = caps_.Get(AttrValue(token, "cap"));
    SetVar(res, version);
    tracer.AddResult(res, version);
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdPrint(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "msg")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    // A lost message does not stop the script; the file never receives a password.
    const SecretMasker secrets = RunSecrets();
    print_.Append(AttrValue(token, "msg"), &secrets);
    return QV_OK;
}

}  // namespace QV
