// Document, form and post-variable commands: HDOCSIZE, HDOC, HCNTELAT, HGETEL, HGETATTR,
// HISFORM, HSETFORM, HGETFORM, HDROPFORM, HISPOST, HSETPOST, HGETPOST, HDROPPOST, HGETPOSTURL,
// HGETPOSTVARSSTR, HSETPOSTVARSFROMSTR.
//
// Page text, element text and attribute values come from the server: they are stored verbatim, so
// a page that holds "$_PASSWORD" never makes the script read its own password.

#include "foundation/string_conversion_util.h"
#include "interpreter/interpreter_trace.h"
#include "interpreter/script_values.h"
#include "interpreter/vudoda_interpreter.h"

namespace QV {

namespace {

// Both strings are keys of formMap_, and CmdHttpPost in cmd_http.cpp looks up the same two entries
// with literals of its own. A spelling changed here must change there too, or HPOST no longer
// finds the address and name stored by these commands.
const char kFormName[] = "HttpFormName";
const char kFormUrl[] = "HttpFormUrl";

// Element numbers that scripts write count from 1; 0 also means the first, a negative finds none.
int ElementIndex(const QvString& num)
{
    const int n = Number(num);
    // Turns the script's number into a zero-based index: 3 becomes 2, 1 and 0 both give 0, and -1
    // is passed on as it is.
    return n > 0 ? n - 1 : n;
}

}  // namespace

QVRESULT VUdOdaInterpreter::CmdHttpDocSize(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    const QvString res = Attr(token, "res");
    // The size is stored as decimal text. EvalConditional parses numeric text back, so LT or GT
    // against another number compares by value and not letter by letter.
    const QvString size = StringConversionUtil::int_to_str(static_cast<int>(http_.LastPage().GetLength()));
    SetVar(res, size);
    tracer.AddResult(res, size);
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdHttpDoc(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString& page = http_.LastPage();
    const uint32_t length = page.GetLength();
    const QvString offsetText = AttrValue(token, "offset");
    const QvString sizeText = AttrValue(token, "size");
    const int offset = Number(offsetText);
    // Offsets count from 1, so offset 5 starts at index 4. Anything below 1 starts at the
    // beginning, which also keeps the cast from seeing a negative number.
    const uint32_t start = offset < 1 ? 0 : static_cast<uint32_t>(offset - 1);
    // The test comes before the subtraction because both numbers are unsigned and would wrap. With
    // a length of 10, offset 8 gives start 7 and count 3, while offset 11 gives start 10 and count
    // 0.
    uint32_t count = start < length ? length - start : 0;
    // A size can only shorten the slice. If 3 characters remain, size 2 returns 2 and size 0
    // returns none; an empty, negative or larger size leaves all 3.
    if (sizeText.GetLength() != 0) {
        const int size = Number(sizeText);
        if (size >= 0 && static_cast<uint32_t>(size) < count) {
            count = static_cast<uint32_t>(size);
        }
    }
    const QvString slice = count != 0 ? page.Mid(start, count) : QvString();
    SetVar(Attr(token, "res"), slice);
    tracer.AddResult(Attr(token, "res"), slice);
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdHttpCntElat(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    html& scanner = http_.ReloadedScanner();
    tracer.AddResult(QvString("_htmlDoc"), http_.LastPage());
    const int count = scanner.get_element_count(AttrValue(token, "el"), AttrValue(token, "atname"),
                                                AttrValue(token, "atvalue"), AttrValue(token, "contains"));
    const QvString value = StringConversionUtil::int_to_str(count);
    SetVar(Attr(token, "res"), value);
    tracer.AddResult(Attr(token, "res"), value);
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdHttpGetEl(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    html& scanner = http_.ReloadedScanner();
    const QvString value =
        scanner.get_element(AttrValue(token, "el"), AttrValue(token, "atname"), AttrValue(token, "atvalue"),
                            AttrValue(token, "contains"), ElementIndex(AttrValue(token, "num")), true);
    SetVar(Attr(token, "res"), value);
    tracer.AddResult(Attr(token, "res"), value);
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdHttpGetAttr(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString atname = AttrValue(token, "atname");
    QvString value;
    // Without an attribute name the scanner is not asked at all. The command still succeeds and
    // stores an empty value, so a script sees the result variable overwritten in either case.
    if (atname.GetLength() != 0) {
        html& scanner = http_.ReloadedScanner();
        value = scanner.get_attrib(AttrValue(token, "el"), atname, AttrValue(token, "contains"),
                                   ElementIndex(AttrValue(token, "num")), false);
    }
    SetVar(Attr(token, "res"), value);
    tracer.AddResult(Attr(token, "res"), value);
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdHttpIsForm(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    AttrValue(token, "res");  // read and not written
    return QV_OK;
}

// Sets the address and form name that the next HPOST reads. The post variables are left alone, so
// those collected earlier are still sent along.
QVRESULT VUdOdaInterpreter::CmdHttpSetForm(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    formMap_.SetAt(QvString(kFormName), AttrValue(token, "name"));
    formMap_.SetAt(QvString(kFormUrl), AttrValue(token, "url"));
    return QV_OK;
}

// Loads the page's form into the state HPOST works from: the action replaces the stored address
// and the inputs replace the post variables. The form name entry keeps its earlier value. A script
// that adds or changes fields must call HSETPOST after this command, because the list is cleared
// here.
QVRESULT VUdOdaInterpreter::CmdHttpGetForm(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    const QvString res = Attr(token, "res");
    const Form form = http_.Scanner().get_form();
    // Having no usable form is not an error: the result is empty and the command succeeds. The
    // address and post variables of an earlier form stay in place, so a script has to test the
    // result before it posts.
    if (!form.isValid()) {
        SetVar(res, QvString());
        tracer.AddResult(res, QvString());
        return QV_OK;
    }
    const QvString body = http_.Scanner().Body();
    const QvString contents = form.Body();
    // Page and form text can echo a password back, so both are masked before they go to the trace.
    INT_TRACE(0, kTraceInformation, "Html Body: %s", static_cast<const char*>(MaskSecrets(body)));
    INT_TRACE(0, kTraceInformation, "Form Body: %s", static_cast<const char*>(MaskSecrets(contents)));
    tracer.AddResult(QvString("Html Body"), body);
    tracer.AddResult(QvString("Action"), form.Action());
    tracer.AddResult(QvString("Method"), form.Method());
    tracer.AddResult(QvString("VarStr"), form.VarsStr());

    SetVar(res, QvString("1"));
    tracer.AddResult(res, QvString("1"));
    formMap_.SetAt(QvString(kFormUrl), form.Action());
    // Each input with its own value; an unnamed input (an image button, say) sends nothing.
    postVars_.Clear();
    for (auto const& [name, value] : form.Inputs()) {
        postVars_.Append(PostVariable(name, value));
    }
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdHttpDropForm(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    // The entries are blanked, not removed, so HGETPOSTURL and HPOST read an empty address
    // afterwards.
    formMap_.SetAt(QvString(kFormName), QvString());
    formMap_.SetAt(QvString(kFormUrl), QvString());
    postVars_.Clear();
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdHttpIsPost(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    const QvString res = Attr(token, "res");
    const QvString name = ProcessVar(Attr(token, "var"));
    bool found = false;
    for (const PostVariable& variable : postVars_) {
        if (variable.name == name) {
            found = true;
            break;
        }
    }
    const QvString answer(found ? "1" : "0");
    SetVar(res, answer);
    tracer.AddResult(res, answer);
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdHttpSetPost(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "var") || !HasAttr(token, "value")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    // Appends without looking for the same name. Setting "a" to 1 and then to 2 leaves two
    // entries; HGETPOST returns 1, and HDROPPOST removes that first entry, after which HGETPOST
    // returns 2.
    postVars_.Append(PostVariable(AttrValue(token, "var"), AttrValue(token, "value")));
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdHttpGetPost(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res") || !HasAttr(token, "var")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString name = ProcessVar(Attr(token, "var"));
    for (const PostVariable& variable : postVars_) {
        if (variable.name == name) {
            const QvString value = variable.value;
            // The value goes into two script variables: one named like the post variable, and the
            // one given in "res". A script variable that happens to share the post variable's name
            // is overwritten.
            SetVar(name, value);
            SetVar(Attr(token, "res"), value);
            tracer.AddResult(Attr(token, "res"), value);
            return QV_OK;
        }
    }
    // An unknown name fails the command and leaves the result variable unwritten. HISPOST answers
    // "0" in that case, so a script can ask it first.
    return Fail(tracer, QV_INT_E_UNDEFINED_VAR, "Undefined variable");
}

QVRESULT VUdOdaInterpreter::CmdHttpDropPost(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res") || !HasAttr(token, "var")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString name = AttrValue(token, "var");
    bool removed = false;
    for (int i = 0; i < postVars_.Size(); ++i) {
        if (postVars_[i].name == name) {
            removed = postVars_.Remove(i);
            // Stops after the first match, so a later duplicate stays in the list. Continuing
            // would also need care with the index, since a removal shortens the list being walked.
            break;
        }
    }
    const QvString answer(removed ? "1" : "0");
    SetVar(Attr(token, "res"), answer);
    tracer.AddResult(Attr(token, "res"), answer);
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdHttpGetPostURL(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString url = formMap_[QvString(kFormUrl)];
    SetVar(Attr(token, "res"), url);
    tracer.AddResult(Attr(token, "res"), url);
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdHttpGetPostVarsStr(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    // Built from the form in the page, not from postVars_, so changes made with HSETPOST or
    // HDROPPOST do not show here.
    const QvString vars = http_.Scanner().get_form().VarsStr();
    SetVar(Attr(token, "res"), vars);
    tracer.AddResult(Attr(token, "res"), vars);
    return QV_OK;
}

// Splits text such as "a=1&b=2" into a=1 and b=2 and appends them to the variables already
// present. Nothing is decoded: "%20" stays three characters. Each pass cuts off at least one "=",
// so the loop ends.
QVRESULT VUdOdaInterpreter::CmdHttpSetPostVarsFromStr(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    QvString text = ProcessVar(Attr(token, "value"));
    while (text.GetLength() != 0) {
        const uint32_t equal = text.Find('=');
        if (equal == 0xFFFFFFFFu) {
            // A remainder without "=" is dropped, so "a=1&b" adds only a.
            break;
        }
        QvString name = text.Left(equal);
        text = text.Mid(equal + 1, text.GetLength());
        QvString value;
        // The value runs to the next "&", and further equal signs belong to it: "q=a=b" gives q
        // the value "a=b".
        const uint32_t amp = text.Find('&');
        if (amp != 0xFFFFFFFFu) {
            value = text.Left(amp);
            text = text.Mid(amp + 1, text.GetLength());
        } else {
            value = text;
            // Emptying the text ends the loop. Otherwise the last value would be scanned again,
            // and "q=a=b" would add a second variable a with the value b.
            text.Empty();
        }
        name.Trim();
        value.Trim();
        postVars_.Append(PostVariable(name, value));
    }
    return QV_OK;
}

}  // namespace QV
