// Call, exit and host-interaction commands: CALL, JUMP, RETURN, EXIT, SLEEP, GET_SECONDS,
// STATUS, ASK, TELL, ISTOKEN, GETTOKEN.
//
// Everything the host hands back (answers, credentials) is stored verbatim: a value such as
// "$_PASSWORD" coming from outside must never be read as a reference to the password.

#include <algorithm>
#include <cstdint>

#include "foundation/clock.h"
#include "foundation/string_conversion_util.h"
#include "interpreter/interpreter_trace.h"
#include "interpreter/script_values.h"
#include "interpreter/vudoda_interpreter.h"

namespace QV {

namespace {

// Longest single pause of SLEEP between two looks at the cancel flag.
constexpr int64_t kSleepSliceMs = 50;

}  // namespace

// Shared body of CALL and JUMP. The target splits at its first dot: "lib.init" runs function
// "init" of script "lib", "a.b.c" runs "b.c" of "a", and a plain "init" stays in the current
// script.
QVRESULT VUdOdaInterpreter::CallOrJump(const ScriptToken& token, bool jump)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "to")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString to = AttrValue(token, "to");
    QvString script = currentScript_;
    QvString function = to;
    const uint32_t dot = to.Find('.', 0);
    if (dot != 0xFFFFFFFFu) {
        script = to.Left(dot);
        function = to.Mid(dot + 1, to.GetLength());
    }
    // Tested before either kind of transfer, because a jump nests on the native stack just as a
    // call does: its target runs to the end before this method returns.
    if (callDepth_ >= kMaxCallDepth) {
        // A script that calls itself without end would otherwise exhaust the stack.
        return Fail(tracer, jump ? QV_INT_E_BAD_JUMP : QV_INT_E_BAD_CALL, "Functions nested too deeply");
    }
    if (!jump) {
        tracer.Trace();  // before the called function's own lines
        return ExecuteFunction(script, function);
    }
    // A failure inside the target goes up unchanged. Otherwise the jump-exit code replaces the
    // target's own result, which lets the code running the commands tell a finished jump from a
    // finished call.
    const QVRESULT result = ExecuteFunction(script, function);
    if (Failed(result)) {
        return result;
    }
    return Fail(tracer, QV_INT_CTL_JUMPEXIT, "Error executing jump");
}

QVRESULT VUdOdaInterpreter::CmdCall(const ScriptToken& token, funcContext&)
{
    return CallOrJump(token, false);
}

QVRESULT VUdOdaInterpreter::CmdJump(const ScriptToken& token, funcContext&)
{
    return CallOrJump(token, true);
}

// Stores the optional code and message, then hands back a control code instead of QV_OK. An absent
// or empty attribute leaves its variable as it was, so an earlier _ERRCODE or _ERRMESSAGE survives
// a bare RETURN.
QVRESULT VUdOdaInterpreter::CmdReturn(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (Attr(token, "code").GetLength() != 0) {
        const QvString code = AttrValue(token, "code");
        SetVar("_ERRCODE", code);
        tracer.AddResult(QvString("_ERRCODE"), code);
    }
    if (Attr(token, "msg").GetLength() != 0) {
        const QvString message = AttrValue(token, "msg");
        SetVar("_ERRMESSAGE", message);
        tracer.AddResult(QvString("_ERRMESSAGE"), message);
    }
    return QV_INT_CTL_RETURN;
}

QVRESULT VUdOdaInterpreter::CmdExit(const ScriptToken& token, funcContext& context)
{
    // Run for its effect on the variables and the trace; its return code is dropped because EXIT
    // must report its own.
    CmdReturn(token, context);
    return QV_INT_CTL_EXIT;
}

QVRESULT VUdOdaInterpreter::CmdSleep(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "time")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    int milliseconds = 0;
    // Stricter than the lenient Number used by other commands: text that does not convert is an
    // error here, not a pause of 0.
    if (!StringConversionUtil::str_to_int(AttrValue(token, "time"), &milliseconds)) {
        return Fail(tracer, QV_INT_E_INVALID_PARAM, "Invalid command paramters");
    }
    Clock& clock = CurrentClock();
    // A negative pause is none. The pause ends early on cancel, and never outlasts the run's
    // time limit: either way the next command ends the run just as it would after the full pause.
    const int64_t end = std::min(clock.NowSteadyMs() + std::max(milliseconds, 0), DeadlineSteadyMs());
    // Sleeps in slices so that a cancel is noticed within about 50 ms. With time 120 and a clock
    // at 1000, the wake-up times are 1050, 1100 and 1120. Zero, a negative time or a deadline
    // already passed skips the loop.
    for (int64_t now = clock.NowSteadyMs(); now < end && !cancel_.load(); now = clock.NowSteadyMs()) {
        clock.SleepUntilMs(std::min(end, now + kSleepSliceMs));
    }
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdGetSeconds(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString res = Attr(token, "res");
    // Whole seconds of wall time, the fraction dropped: 1999 ms gives 1. SLEEP measures with the
    // steady clock instead.
    const int seconds = static_cast<int>(CurrentClock().NowWallMs() / 1000);
    SetVar(res, seconds);
    tracer.AddResult(res, StringConversionUtil::int_to_str(seconds));
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdStatus(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "code")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const int code = Number(AttrValue(token, "code"));
    const QvString message = AttrValue(token, "msg");
    SetVar("_STATUSCODE", code);
    SetVar("_STATUSMESSAGE", message);
    // The variables are set before the host is told, and they are set even when no host callback
    // exists. The message is optional, unlike the code.
    if (callback_ != nullptr) {
        callback_->OnStatus(code, message, callbackContext_);
    }
    tracer.AddResult(QvString("_STATUSCODE"), StringConversionUtil::int_to_str(code));
    tracer.AddResult(QvString("_STATUSMESSAGE"), message);
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::AskOrTell(const ScriptToken& token, bool ask)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res") || !HasAttr(token, "code")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    // Without a host the command succeeds and leaves the result variable untouched, so a script
    // sees whatever it held before.
    if (callback_ == nullptr) {
        return QV_OK;
    }
    const int code = Number(AttrValue(token, "code"));
    const int timeout = Number(Attr(token, "timeout"));
    const QvString message = AttrValue(token, "msg");
    // Starts empty, so a callback that writes no answer makes the result variable empty.
    QvString answer;
    if (ask) {
        callback_->OnAsk(code, message, timeout, answer, callbackContext_);
    } else {
        callback_->OnTell(code, message, timeout, answer, callbackContext_);
    }
    const QvString res = Attr(token, "res");
    SetVar(res, answer);
    // An ASK answer is kept out of this command's trace results; a TELL answer is added to them.
    if (!ask) {
        tracer.AddResult(res, answer);
    }
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdAsk(const ScriptToken& token, funcContext&)
{
    return AskOrTell(token, true);
}

QVRESULT VUdOdaInterpreter::CmdTell(const ScriptToken& token, funcContext&)
{
    return AskOrTell(token, false);
}

QVRESULT VUdOdaInterpreter::CmdIsToken(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res") || !HasAttr(token, "name")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString name = AttrValue(token, "name");
    const QvString res = Attr(token, "res");
    QVRESULT result = QV_OK;
    bool known = false;
    if (callback_ != nullptr) {
        // A local probe receives the credential, so asking whether one exists does not disturb
        // credential_, which GETTOKEN fills. Without a host the answer stays "0".
        SecurityToken probe;
        probe.name = name;
        const QVRESULT host = callback_->OnGetCredentials(probe, callbackContext_);
        known = !Failed(host);
        // A credential the host does not have is an answer ("0"), not a failure of the script.
        result = known ? host : QV_OK;
    }
    const QvString answer(known ? "1" : "0");
    SetVar(res, answer);
    tracer.AddResult(res, answer);
    return result;
}

QVRESULT VUdOdaInterpreter::CmdGetToken(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "name")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString name = AttrValue(token, "name");
    if (callback_ == nullptr) {
        return QV_INT_E_UNDEFINED_TOKEN;
    }
    // Cleared before the host fills it, so a field the host leaves unset cannot carry over from
    // the previously fetched credential.
    credential_.reset();
    credential_.name = name;
    const QVRESULT host = callback_->OnGetCredentials(credential_, callbackContext_);
    if (Failed(host)) {
        // Nothing of a refused credential is kept for basic authentication.
        credential_.reset();
        // The requested name is put back after the reset, so credential_ still tells which
        // credential was refused.
        credential_.name = name;
        return QV_INT_E_UNDEFINED_TOKEN;
    }
    SetVar("_USERNAME", credential_.user);
    SetVar("_PASSWORD", credential_.password);
    SetVar("_PREFIX", credential_.prefix);
    SetVar("_REALM", credential_.realm);
    SetVar("_CERT", credential_.cert);
    // User and password are left out of the trace results on purpose of secrecy; add neither when
    // extending this list.
    tracer.AddResult(QvString("_PREFIX"), credential_.prefix);
    tracer.AddResult(QvString("_REALM"), credential_.realm);
    tracer.AddResult(QvString("_CERT"), credential_.cert);
    // Passes on the host's own success code, which need not be QV_OK.
    return host;
}

}  // namespace QV
