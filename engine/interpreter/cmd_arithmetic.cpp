// Arithmetic commands: ADD, SUBTRACT, MULTIPLY, DIV, MOD, RANDOM.
//
// Numbers are signed 32-bit, read leniently (as atoi: text without leading digits is 0) and
// computed in two's complement: sums, differences and products wrap; INT_MIN / -1 gives INT_MIN
// and INT_MIN MOD -1 gives 0. The target `res` must exist before the command.

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "foundation/string_conversion_util.h"
#include "interpreter/interpreter_trace.h"
#include "interpreter/script_values.h"
#include "interpreter/vudoda_interpreter.h"

namespace QV {

namespace {

int Wrap(uint32_t value)
{
    return static_cast<int>(value);
}

}  // namespace

QVRESULT VUdOdaInterpreter::Arithmetic(const ScriptToken& token, char op)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res") || !HasAttr(token, "var")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString operand = AttrValue(token, "var");
    const QvString res = Attr(token, "res");
    if (!VarExists(res)) {
        return Fail(tracer, QV_INT_E_UNDEFINED_VAR, "Undefined variable");
    }
    const uint32_t a = static_cast<uint32_t>(Number(operand));
    const uint32_t b = static_cast<uint32_t>(Number(UserVar(res)));
    int result = 0;
    switch (op) {
    case '+': result = Wrap(b + a); break;
    case '-': result = Wrap(b - a); break;
    default: result = Wrap(b * a); break;
    }
    SetVar(res, result);
    tracer.AddResult(res, NumberText(result));
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdAdd(const ScriptToken& token, funcContext&)
{
    return Arithmetic(token, '+');
}

QVRESULT VUdOdaInterpreter::CmdSubtract(const ScriptToken& token, funcContext&)
{
    return Arithmetic(token, '-');
}

QVRESULT VUdOdaInterpreter::CmdMultipy(const ScriptToken& token, funcContext&)
{
    return Arithmetic(token, '*');
}

QVRESULT VUdOdaInterpreter::DivMod(const ScriptToken& token, bool mod)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res") || !HasAttr(token, "num") || !HasAttr(token, "den")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString res = Attr(token, "res");
    if (!VarExists(res)) {
        return Fail(tracer, QV_INT_E_UNDEFINED_VAR, "Undefined variable");
    }
    const int n = Number(AttrValue(token, "num"));
    const int d = Number(AttrValue(token, "den"));
    if (d == 0) {
        return QV_INT_E_DIVIDE_BY_ZERO;
    }
    int result = 0;
    if (n == INT_MIN && d == -1) {
        result = mod ? 0 : INT_MIN;  // the quotient wraps like every other result
    } else {
        result = mod ? n % d : n / d;
    }
    SetVar(res, result);
    tracer.AddResult(res, NumberText(result));
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdDiv(const ScriptToken& token, funcContext&)
{
    return DivMod(token, false);
}

QVRESULT VUdOdaInterpreter::CmdMod(const ScriptToken& token, funcContext&)
{
    return DivMod(token, true);
}

QVRESULT VUdOdaInterpreter::CmdRandom(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res") || !HasAttr(token, "max")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString res = Attr(token, "res");
    if (!VarExists(res)) {
        return Fail(tracer, QV_INT_E_UNDEFINED_VAR, "Undefined variable");
    }
    const QvString max = Attr(token, "max");
    if (IsVar(max) && !VarExists(max)) {
        return Fail(tracer, QV_INT_E_UNDEFINED_VAR, "Undefined variable");
    }
    const int m = Number(ProcessValue(max));
    const int r = std::rand();
    const int divisor = Wrap(static_cast<uint32_t>(m) + 1u);
    // max -1 makes the divisor 0: the raw value is the answer. For INT_MIN, r % divisor is r.
    const int result = divisor == 0 ? r : r % divisor;
    SetVar(res, result);
    tracer.AddResult(res, NumberText(result));
    return QV_OK;
}

}  // namespace QV
