// Control flow: IF/ELSE/EXITIF, SWITCH/CASE/EXITSWITCH, FOR/FORNEXT/EXITFOR, WHILE/EXITWHILE.
//
// A block statement is a start tag whose block runs up to its own end tag; the handlers run it
// with ExecuteBlock and move the function's tokenizer back (RewindTo) to repeat or skip it. The
// exits return negative control codes that travel up through the enclosing blocks until the
// statement they belong to consumes them. A statement element without a body (an empty-element
// tag) is an empty block. Loops test cancel and the time limit before every pass, so a loop
// whose body runs no command still ends.

#include <cstring>

#include "foundation/string_conversion_util.h"
#include "interpreter/interpreter_trace.h"
#include "interpreter/vudoda_interpreter.h"

namespace QV {

namespace {

bool SameText(const QvString& a, const char* b)
{
    return std::strcmp(static_cast<const char*>(a), b) == 0;
}

bool IsEmptyElement(const ScriptToken& t)
{
    return KindOf(t) == ScriptTokenKind::EmptyElement;
}

QvString Verdict(bool holds)
{
    return QvString(holds ? "TRUE" : "FALSE");
}

// A token of unknown kind, for walks that could not even start.
const ScriptToken& UnknownToken()
{
    static const ScriptToken unknown = [] {
        ScriptToken token;
        token.kind = ScriptTokenKind::Unknown;
        return token;
    }();
    return unknown;
}

}  // namespace

QVRESULT VUdOdaInterpreter::EvalConditional(const QvString& v1, const QvString& op, const QvString& v2,
                                            bool& result)
{
    const QvString a = ProcessValue(v1);
    const QvString b = ProcessValue(v2);
    int na = 0;
    int nb = 0;
    const bool aIsNumber = StringConversionUtil::str_to_int(a, &na);
    const bool numeric = aIsNumber && StringConversionUtil::str_to_int(b, &nb);
    const int order = numeric ? (na < nb ? -1 : (na > nb ? 1 : 0))
                              : std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
    result = false;
    if (op.GetLength() == 0) {
        result = aIsNumber ? na != 0 : a.GetLength() != 0;
    } else if (SameText(op, "EQ")) {
        result = order == 0;
    } else if (SameText(op, "NEQ")) {
        result = order != 0;
    } else if (SameText(op, "LT")) {
        result = order < 0;
    } else if (SameText(op, "LTE")) {
        result = order <= 0;
    } else if (SameText(op, "GT")) {
        result = order > 0;
    } else if (SameText(op, "GTE")) {
        result = order >= 0;
    } else {
        return QV_INT_E_BAD_IF;
    }
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::SkipToEndToken(const ScriptToken& token, funcContext& context)
{
    if (!context.RewindTo(token)) {
        return QV_INT_E_PARSE;
    }
    if (IsEmptyElement(token)) {
        return QV_OK;
    }
    int depth = 0;
    for (;;) {
        const ScriptToken& t = context.Next();
        switch (KindOf(t)) {
        case ScriptTokenKind::EndOfText: return QV_INT_E_EOF;
        case ScriptTokenKind::Unknown: return QV_INT_E_PARSE;
        case ScriptTokenKind::StartTag:
            if (t.name.View() == token.name.View()) {
                ++depth;
            }
            break;
        case ScriptTokenKind::EndTag:
            if (t.name.View() == token.name.View()) {
                if (depth == 0) {
                    return QV_OK;
                }
                --depth;
            }
            break;
        default: break;
        }
    }
}

const ScriptToken& VUdOdaInterpreter::SkipToElseToken(const ScriptToken& ifToken, funcContext& context)
{
    if (!context.RewindTo(ifToken)) {
        return UnknownToken();
    }
    int depth = 0;
    for (;;) {
        const ScriptToken& t = context.Next();
        const ScriptTokenKind kind = KindOf(t);
        if (kind == ScriptTokenKind::EndOfText || kind == ScriptTokenKind::Unknown) {
            return t;
        }
        if (t.name.View() == "IF") {
            if (kind == ScriptTokenKind::StartTag) {
                ++depth;
            } else if (kind == ScriptTokenKind::EndTag) {
                if (depth == 0) {
                    return t;
                }
                --depth;
            }
        } else if (depth == 0 && kind == ScriptTokenKind::StartTag && t.name.View() == "ELSE") {
            return t;
        }
    }
}

QVRESULT VUdOdaInterpreter::CmdIf(const ScriptToken& token, funcContext& context)
{
    INT_TOKEN_TRACER(token);
    bool holds = false;
    const QVRESULT eval = EvalConditional(Attr(token, "v1"), Attr(token, "op"), Attr(token, "v2"), holds);
    tracer.Update();
    if (Failed(eval)) {
        return Fail(tracer, eval, "Error evaluating conditional");
    }
    tracer.AddResult(Verdict(holds));
    tracer.Trace();

    if (holds) {
        const QVRESULT block = ExecuteBlock(token, context);
        if (block == QV_INT_CTL_EXITIF || block == QV_INT_CTL_ELSE) {
            const QVRESULT skip = SkipToEndToken(token, context);
            return skip == QV_INT_E_PARSE ? skip : QV_OK;
        }
        return Failed(block) ? block : QV_OK;
    }
    if (IsEmptyElement(token)) {
        return QV_OK;
    }
    const ScriptToken& stop = SkipToElseToken(token, context);
    switch (KindOf(stop)) {
    case ScriptTokenKind::StartTag: {
        const QVRESULT block = ExecuteBlock(stop, context);
        if (block == QV_INT_CTL_EXITIF || !Failed(block)) {
            return SkipToEndToken(token, context);
        }
        return block;
    }
    case ScriptTokenKind::EndTag: return QV_OK;
    case ScriptTokenKind::EndOfText: return QV_E_FAIL;
    default: return QV_INT_E_PARSE;
    }
}

QVRESULT VUdOdaInterpreter::CmdElse(const ScriptToken&, funcContext&)
{
    return QV_INT_CTL_ELSE;
}

QVRESULT VUdOdaInterpreter::CmdExitIf(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    return QV_INT_CTL_EXITIF;
}

QVRESULT VUdOdaInterpreter::CmdExitSwitch(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    return QV_INT_CTL_EXITSWITCH;
}

QVRESULT VUdOdaInterpreter::CmdForNext(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    return QV_INT_CTL_FORNEXT;
}

QVRESULT VUdOdaInterpreter::CmdExitFor(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    return QV_INT_CTL_EXITFOR;
}

QVRESULT VUdOdaInterpreter::CmdExitWhile(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    return QV_INT_CTL_EXITWHILE;
}

// The first CASE of a SWITCH: QV_OK with `caseToken` set; QV_INT_BLOCK_COMPLETE when the SWITCH
// ends (or the text does) before any CASE; QV_INT_E_PARSE on unreadable text. Elements before the
// first CASE are passed over without being run.
QVRESULT VUdOdaInterpreter::FindFirstCase(const ScriptToken& switchToken, funcContext& context, const ScriptToken*& caseToken)
{
    if (!context.RewindTo(switchToken)) {
        return QV_INT_E_PARSE;
    }
    int depth = 0;
    for (;;) {
        const ScriptToken& t = context.Next();
        const ScriptTokenKind kind = KindOf(t);
        if (kind == ScriptTokenKind::EndOfText) {
            return QV_INT_BLOCK_COMPLETE;
        }
        if (kind == ScriptTokenKind::Unknown) {
            return QV_INT_E_PARSE;
        }
        if (t.name.View() == "SWITCH") {
            if (kind == ScriptTokenKind::StartTag) {
                ++depth;
            } else if (kind == ScriptTokenKind::EndTag) {
                if (depth == 0) {
                    return QV_INT_BLOCK_COMPLETE;
                }
                --depth;
            }
        } else if (depth == 0 && t.name.View() == "CASE" &&
                   (kind == ScriptTokenKind::StartTag || kind == ScriptTokenKind::EmptyElement)) {
            caseToken = &t;
            return QV_OK;
        }
    }
}

// The element after the current CASE, which is taken as the next CASE whatever its name; with
// `bodiesOnly`, empty-element tags are passed over too. Comments, declarations and stray end
// tags are passed over. QV_INT_BLOCK_COMPLETE at the SWITCH's end tag or the end of the text.
QVRESULT VUdOdaInterpreter::NextCase(funcContext& context, const ScriptToken*& caseToken, bool bodiesOnly)
{
    for (;;) {
        const ScriptToken& t = context.Next();
        switch (KindOf(t)) {
        case ScriptTokenKind::EndOfText: return QV_INT_BLOCK_COMPLETE;
        case ScriptTokenKind::Unknown: return QV_INT_E_PARSE;
        case ScriptTokenKind::EndTag:
            if (t.name.View() == "SWITCH") {
                return QV_INT_BLOCK_COMPLETE;
            }
            break;
        case ScriptTokenKind::EmptyElement:
            if (!bodiesOnly) {
                caseToken = &t;
                return QV_OK;
            }
            break;
        case ScriptTokenKind::StartTag:
            caseToken = &t;
            return QV_OK;
        case ScriptTokenKind::Comment:
        case ScriptTokenKind::Declaration: break;
        }
    }
}

QVRESULT VUdOdaInterpreter::CmdSwitch(const ScriptToken& token, funcContext& context)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "val")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString switchValue = Attr(token, "val");
    if (!VarExists(switchValue)) {
        return Fail(tracer, QV_INT_E_UNDEFINED_VAR, "Undefined variable");
    }
    tracer.Trace();
    if (IsEmptyElement(token)) {
        return QV_OK;
    }

    const ScriptToken* caseToken = nullptr;
    QVRESULT step = FindFirstCase(token, context, caseToken);
    while (step == QV_OK) {
        bool matched = true;
        {
            TokenTracer caseTracer(__FILE__, __LINE__, *this, *caseToken);
            const QvString op = Attr(*caseToken, "op");
            if (op.GetLength() != 0) {
                const QVRESULT eval = EvalConditional(switchValue, op, Attr(*caseToken, "val"), matched);
                caseTracer.Update();
                if (Failed(eval)) {
                    return Fail(caseTracer, eval, "Error evaluating conditional.");
                }
            }
            caseTracer.AddResult(Verdict(matched));
            caseTracer.Trace();
        }

        if (matched) {
            if (IsEmptyElement(*caseToken)) {
                // Empty CASEs share the body of the CASE that follows them.
                step = NextCase(context, caseToken, true);
                if (step != QV_OK) {
                    break;
                }
            }
            const QVRESULT block = ExecuteBlock(*caseToken, context);
            if (block == QV_INT_CTL_EXITSWITCH) {
                return SkipToEndToken(token, context);
            }
            if (Failed(block)) {
                return block;
            }
            if (block != QV_INT_BLOCK_COMPLETE) {
                return QV_OK;  // the text ended inside the CASE
            }
        } else if (!IsEmptyElement(*caseToken)) {
            const QVRESULT skip = SkipToEndToken(*caseToken, context);
            if (Failed(skip)) {
                return skip;
            }
        }
        step = NextCase(context, caseToken, false);
    }
    return step == QV_INT_BLOCK_COMPLETE ? QV_OK : step;
}

// One pass of a loop's block, after the cancel and time checks that every pass makes.
QVRESULT VUdOdaInterpreter::RunLoopBlock(const ScriptToken& token, funcContext& context)
{
    const QVRESULT limits = CheckRunLimits();
    if (Failed(limits)) {
        return limits;
    }
    return ExecuteBlock(token, context);
}

QVRESULT VUdOdaInterpreter::CmdFor(const ScriptToken& token, funcContext& context)
{
    INT_TOKEN_TRACER(token);
    tracer.Trace();
    const QvString counter = Attr(token, "res");
    const int from = StringConversionUtil::str_to_int(AttrValue(token, "from"));
    const int to = StringConversionUtil::str_to_int(AttrValue(token, "to"));
    tracer.Update();
    tracer.Trace();

    // 64-bit, so a loop that reaches INT_MAX ends instead of wrapping around.
    int64_t value = from;
    while (value <= to) {
        SetVar(counter, static_cast<int>(value));
        const QVRESULT block = RunLoopBlock(token, context);
        if (block == QV_INT_CTL_EXITFOR) {
            break;
        }
        if (Failed(block) && block != QV_INT_CTL_FORNEXT) {
            return block;
        }
        if (!Failed(block) && block != QV_INT_BLOCK_COMPLETE) {
            break;  // the text ended inside the loop: the skip below reports it
        }
        // The block may have changed the counter. It is read back through the same name
        // resolution that wrote it.
        int current = 0;
        GetVar(ProcessVar(counter), current);
        value = static_cast<int64_t>(current) + 1;
        tracer.Update();
        tracer.Trace();
    }
    return SkipToEndToken(token, context);
}

QVRESULT VUdOdaInterpreter::CmdWhile(const ScriptToken& token, funcContext& context)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "v1")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    if (!VarExists(Attr(token, "v1"))) {
        return Fail(tracer, QV_INT_E_UNDEFINED_VAR, "Undefined variable");
    }
    bool holds = false;
    for (bool first = true;; first = false) {
        if (!first) {
            const QVRESULT block = RunLoopBlock(token, context);
            if (block == QV_INT_CTL_EXITWHILE) {
                const QVRESULT skip = SkipToEndToken(token, context);
                return skip == QV_INT_E_PARSE ? skip : QV_OK;
            }
            if (Failed(block)) {
                return block;
            }
            if (block != QV_INT_BLOCK_COMPLETE) {
                break;  // the text ended inside the loop
            }
        }
        const QVRESULT eval = EvalConditional(Attr(token, "v1"), Attr(token, "op"), Attr(token, "v2"), holds);
        tracer.Update();
        if (Failed(eval)) {
            Fail(tracer, eval, "Error evaluating conditional.");
            tracer.Trace();
            return eval;
        }
        tracer.AddResult(Verdict(holds));
        tracer.Trace();
        if (!holds) {
            break;
        }
    }
    return SkipToEndToken(token, context);
}

}  // namespace QV
