// TokenTracer: the trace line of one command, with its resolved attributes and its results.

#include <cstring>

#include "interpreter/interpreter_trace.h"
#include "interpreter/script_values.h"
#include "interpreter/vudoda_interpreter.h"

namespace QV {

namespace {

// A result of 32 characters already counts as long in AddResult, a resolved attribute only from 33
// on in GetTokenText. Long ones leave the main line and are traced in lines of their own.
constexpr unsigned int kShortValueLength = 32;
constexpr unsigned int kLongTextLimit = 512;

bool TracingOn()
{
    return Tracer::GetInstance()->ListenerCount() > 0;
}

}  // namespace

VUdOdaInterpreter::TokenTracer::TokenTracer(const char* file, int line, VUdOdaInterpreter& interpreter,
                                            const ScriptToken& token)
    : file_(file), line_(line), token_(token), interpreter_(interpreter)
{
    // Nothing listens: rendering the element would only cost time.
    if (!TracingOn()) {
        // Marked as traced while tokenText_ is empty: by this pair Trace recognises that rendering
        // was skipped, and the destructor stays silent.
        traced_ = true;
        return;
    }
    tokenText_ = GetTokenText(token_);
}

// A command that returns without calling Trace still gets its line here, whichever path it leaves
// by.
VUdOdaInterpreter::TokenTracer::~TokenTracer()
{
    if (!traced_) {
        Trace();
    }
}

void VUdOdaInterpreter::TokenTracer::AddResult(const QvString& text)
{
    ++resultCount_;
    if (resultCount_ > 1) {
        resultText_ += ", ";
    }
    resultText_ += Text(text);
}

// The last code given wins: Trace passes it on and chooses between the error and the information
// event by it.
void VUdOdaInterpreter::TokenTracer::AddResult(QVRESULT code, const QvString& text)
{
    resultCode_ = code;
    AddResult(text);
}

void VUdOdaInterpreter::TokenTracer::AddResult(const QvString& name, const QvString& value)
{
    if (value.GetLength() >= kShortValueLength) {
        ++longResultCount_;
        longResults_ += Text(name);
        longResults_ += "=";
        longResults_ += Text(value);
        // The cut applies to all long results gathered so far, not to each one. Once 512
        // characters are used, further ones drop out of the text, though longResultCount_ still
        // counts them.
        longResults_ = longResults_.Left(kLongTextLimit);
        longResults_ += "\r\n";
        return;
    }
    ++resultCount_;
    if (resultCount_ > 1) {
        resultText_ += ", ";
    }
    resultText_ += Text(name);
    resultText_ += "=";
    resultText_ += Text(value);
}

// Renders the element again with the values its variables have now, for a command that changed
// them after the tracer was made.
void VUdOdaInterpreter::TokenTracer::Update()
{
    if (TracingOn()) {
        tokenText_ = GetTokenText(token_);
    }
}

void VUdOdaInterpreter::TokenTracer::Trace()
{
    // GetTokenText writes at least the brackets, so a rendered element is not empty; empty text on
    // a traced element means the constructor skipped it.
    const bool wasSkipped = traced_ && tokenText_.GetLength() == 0;
    traced_ = true;
    if (wasSkipped && !TracingOn()) {
        resultText_.Empty();
        return;
    }
    if (tokenText_.GetLength() == 0) {
        tokenText_ = GetTokenText(token_);  // a listener arrived while the command ran
    }
    eventType_ = Failed(resultCode_) ? kTraceError : kTraceInformation;
    TracerHelper helper(file_, line_);
    const QvString line = interpreter_.MaskSecrets(tokenText_);
    if (resultCount_ != 0) {
        helper(static_cast<int>(resultCode_), "INT", eventType_, "%s : %s", Text(line),
               Text(interpreter_.MaskSecrets(resultText_)));
        resultText_.Empty();
    } else {
        helper(static_cast<int>(resultCode_), "INT", eventType_, "%s", Text(line));
    }
    if (longAttributes_.GetLength() != 0) {
        helper(static_cast<int>(resultCode_), "INT", eventType_, "%s",
               Text(interpreter_.MaskSecrets(longAttributes_)));
    }
    // Long results do not raise resultCount_, so a command that has only these gets a main line
    // without the " : " part.
    if (longResultCount_ == 1) {
        helper(static_cast<int>(resultCode_), "INT", eventType_, "Results: %s",
               Text(interpreter_.MaskSecrets(longResults_)));
    } else if (longResultCount_ > 1) {
        helper(static_cast<int>(resultCode_), "INT", eventType_, "Results: \r\n%s",
               Text(interpreter_.MaskSecrets(longResults_)));
    }
}

// Shows each attribute as written and adds the resolved value in parentheses where it differs:
// with variable u holding "x", an attribute a written as "$u" comes out as a = "$u"(x).
QvString VUdOdaInterpreter::TokenTracer::GetTokenText(const ScriptToken& token)
{
    QvString attributes;
    for (const ScriptAttribute& attribute : token.Attributes()) {
        const char* const name = attribute.name.data;
        attributes += name;
        attributes += " = \"";
        attributes += Text(attribute.value);
        attributes += "\"";
        const QvString resolved = interpreter_.ProcessValue(attribute.value);
        if (std::strcmp(Text(resolved), Text(attribute.value)) != 0) {
            attributes += "(";
            // An unset variable and an empty one look alike here, since ProcessValue gives "" for
            // both.
            if (resolved.GetLength() == 0) {
                attributes += "<empty>";
            } else if (resolved.GetLength() > kShortValueLength) {
                attributes += "see below";
                if (longAttributes_.GetLength() != 0) {
                    longAttributes_ += "\r\n";
                }
                longAttributes_ += name;
                longAttributes_ += " = ";
                longAttributes_ += Text(resolved.Left(kLongTextLimit));
            } else {
                attributes += Text(resolved);
            }
            attributes += ") ";
        } else {
            attributes += " ";
        }
    }
    QvString text("<");
    text += token.name.data;
    text += " ";
    text += Text(attributes);
    text += KindOf(token) == ScriptTokenKind::EmptyElement ? "/>" : ">";
    return text;
}

}  // namespace QV
