// String commands: STRLEN, STRSTR, STRARGCNT, STRARGGET, STRTOK, STRCAT, STRSUB, STRSUBST,
// URLENC, URLDEC, TRIM, UC, LC, B64ENC, B64DEC.
//
// Positions that scripts see count from 1; 0 means nothing was found. Numbers are read leniently
// (as atoi). Results the commands compute are stored through SetComputedVar, which resolves a
// result that begins with one "$" once more unless the command read an outside value; STRLEN
// stores its count directly.

#include <cstdint>

#include "foundation/string_conversion_util.h"
#include "interpreter/interpreter_trace.h"
#include "interpreter/script_values.h"
#include "interpreter/vudoda_interpreter.h"

namespace QV {

namespace {

// Find's result must be compared with this before any arithmetic: adding 1 to it as a uint32_t
// would wrap to 0 and look like a real offset.
constexpr uint32_t kNotFound = 0xFFFFFFFFu;

}  // namespace

// Measures the evaluated text of `var`, not the attribute as written. The count is marked as a
// script value even if the measured text came from outside, because the number is computed here.
QVRESULT VUdOdaInterpreter::CmdStrLen(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    const QvString res = Attr(token, "res");
    const QvString length = NumberText(static_cast<int>(AttrValue(token, "var").GetLength()));
    UserVar(res) = length;
    MarkScriptValue(res);
    tracer.AddResult(res, length);
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdStrStr(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    const QvString res = Attr(token, "res");
    const QvString text = AttrValue(token, "var");
    const QvString sought = AttrValue(token, "sought");
    // Turns the script's position into an offset from 0, so 3 becomes 2. The subtraction is done
    // in 64 bits so that the lowest int cannot overflow. A missing or unreadable start reads as 0,
    // becomes -1 and is raised to 0.
    int64_t start = static_cast<int64_t>(Number(AttrValue(token, "start"))) - 1;
    if (start < 0) {
        start = 0;
    }
    int position = 0;
    // A start beyond the end or an empty sought text answers 0 without searching. A start exactly
    // at the end is let through and simply finds nothing.
    if (sought.GetLength() != 0 && start <= static_cast<int64_t>(text.GetLength())) {
        const uint32_t at = text.Find(sought, static_cast<uint32_t>(start));
        // For "banana", sought "an" and start 3, the search begins at offset 2, finds offset 3 and
        // reports 4.
        position = at == kNotFound ? 0 : static_cast<int>(at) + 1;
    }
    SetVar(res, position);
    tracer.AddResult(res, NumberText(position));
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdStrArgCnt(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    const QvString res = Attr(token, "res");
    // Uses the same CountArgs as STRARGGET, so a script can loop `num` from 1 up to this count.
    const int count = static_cast<int>(CountArgs(AttrValue(token, "sep"), AttrValue(token, "var")));
    SetVar(res, count);
    tracer.AddResult(res, NumberText(count));
    return QV_OK;
}

// Picks field `num` by walking from separator to separator, after CountArgs has bounded the
// number. In "a,b,c" with num 2, the first pass finds offset 1 and moves `begin` to 2; the second
// finds offset 3 and takes one character, "b".
QVRESULT VUdOdaInterpreter::CmdStrArgGet(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    const QvString res = Attr(token, "res");
    const QvString separator = AttrValue(token, "sep");
    const QvString text = AttrValue(token, "var");
    const int n = Number(AttrValue(token, "num"));
    const int64_t count = CountArgs(separator, text);
    QvString field;
    // This test comes before the negative case, so an empty separator or text gives an empty field
    // even for a negative `num`. Otherwise a negative `num` returns the whole text.
    if (n == 0 || n > count || separator.GetLength() == 0 || text.GetLength() == 0) {
        // no such field
    } else if (n < 0) {
        field = text;
    } else {
        // Fields are taken without overlap; a field the walk cannot reach (possible only for a
        // separator that overlaps itself) is empty.
        uint32_t begin = 0;
        for (int i = 1; i <= n; ++i) {
            const uint32_t at = text.Find(separator, begin);
            if (at == kNotFound) {
                // The last field has no separator behind it, so a failed search on pass n means
                // the field runs to the end of the text. On an earlier pass it means the field
                // cannot be reached.
                if (i == n) {
                    field = text.Mid(begin, text.GetLength() - begin);
                }
                break;
            }
            if (i == n) {
                field = text.Mid(begin, at - begin);
                break;
            }
            begin = at + separator.GetLength();
        }
    }
    // The trace gets what SetComputedVar returns, not `field`, because storing may resolve a
    // leading "$" into other text.
    tracer.AddResult(res, SetComputedVar(res, field));
    return QV_OK;
}

// Cuts token `num` out of the variable `var`, stores it in `res` and writes the remaining text
// back to `var`. Both variables must exist beforehand. A `num` below 1 counts as 1, and an empty
// separator or text gives an empty token and leaves the text as it was.
QVRESULT VUdOdaInterpreter::CmdStrTok(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res") || !HasAttr(token, "sep")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString var = Attr(token, "var");
    const QvString res = Attr(token, "res");
    if (!VarExists(var) || !VarExists(res)) {
        return Fail(tracer, QV_INT_E_UNDEFINED_VAR, "Undefined variable");
    }
    const QvString separator = AttrValue(token, "sep");
    int n = Number(AttrValue(token, "num"));
    if (n < 1) {
        n = 1;
    }
    const QvString text = ProcessValue(var);
    QvString tokenText;
    QvString rest = text;
    if (separator.GetLength() != 0 && text.GetLength() != 0) {
        const uint32_t sepLength = separator.GetLength();
        uint32_t position = 0;
        uint32_t previousSeparator = 0;
        for (int i = 1; i <= n; ++i) {
            const uint32_t at = text.Find(separator, position);
            if (i < n) {
                if (at == kNotFound) {
                    break;  // fewer tokens than asked for: empty token, text unchanged
                }
                // Remembered for the case where the wanted token turns out to be the last one: the
                // separator in front of it has to go too.
                previousSeparator = at;
                position = at + sepLength;
                continue;
            }
            if (at != kNotFound) {
                tokenText = text.Mid(position, at - position);
                // Keeps everything up to the token, including the separator before it, and drops
                // the one after it. From "a,b,c" with n 2, position is 2 and the separator is at
                // 3, so the token is "b" and the rest is "a," plus "c".
                rest = text.Left(position);
                rest += Text(text.Mid(at + sepLength, text.GetLength()));
            } else {
                tokenText = text.Mid(position, text.GetLength());
                // Last token: from "a,b,c" with n 3, the token is "c" and the rest is cut at
                // offset 3, giving "a,b". With n 1 there is no separator in front, so nothing
                // remains.
                rest = n == 1 ? QvString("") : text.Left(previousSeparator);
            }
        }
    }
    // The token is stored before the rest, so if both names mean the same variable, the rest is
    // what it holds afterwards.
    const QvString storedToken = SetComputedVar(res, tokenText);
    const QvString varName = GetVarName(var);
    const QvString storedRest = SetComputedVar(varName, rest);
    tracer.AddResult(res, storedToken);
    tracer.AddResult(varName, storedRest);
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdStrCat(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString res = Attr(token, "res");
    // Must come before UserVar(res) below, which creates a missing entry and would make a new
    // result look like an existing one. Setting the flag keeps SetComputedVar from reading the
    // joined text as a reference: an outside "$" with "name" appended stays the plain text
    // "$name".
    if (userVars_.KeyExists(res) && !IsScriptValue(res)) {
        readOutsideValue_ = true;  // the text appended to is itself an outside value
    }
    QvString joined = UserVar(res);
    joined += Text(AttrValue(token, "var"));
    tracer.AddResult(res, SetComputedVar(res, joined));
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdStrSub(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString res = Attr(token, "res");
    if (!HasAttr(token, "var")) {
        // The result is emptied before the command is refused, so a script that goes on does not
        // find an older value there.
        SetComputedVar(res, QvString(""));
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString text = AttrValue(token, "var");
    const QvString start = AttrValue(token, "start");
    const QvString length = AttrValue(token, "len");
    const int64_t size = text.GetLength();
    int64_t s = 0;
    if (start.GetLength() != 0) {
        // Positions 1, 0 and below all mean the beginning of the text. The 64-bit type keeps the
        // subtraction from overflowing for the lowest int.
        s = static_cast<int64_t>(Number(start)) - 1;
        if (s < 1) {
            s = 0;
        }
    }
    int64_t count = length.GetLength() != 0 ? Number(length) : size - s;
    // A negative or too large length means up to the end. For "abcdef", start 3 and length 2 give
    // s 2 and count 2, so "cd". Start 9 gives s 8 and a count of -2, which the test below turns
    // into an empty result.
    if (count < 0 || count > size - s) {
        count = size - s;
    }
    QvString part;
    if (s <= size && count > 0) {
        part = text.Mid(static_cast<uint32_t>(s), static_cast<uint32_t>(count));
    }
    tracer.AddResult(res, SetComputedVar(res, part));
    return QV_OK;
}

// Replaces `key` by `fmt` in `val`: all occurrences when `inst` is negative, otherwise a single
// one, where 0 counts as 1.
QVRESULT VUdOdaInterpreter::CmdStrSubSt(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString res = Attr(token, "res");
    if (!HasAttr(token, "val")) {
        SetComputedVar(res, QvString(""));
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    QvString text = AttrValue(token, "val");
    const QvString key = AttrValue(token, "key");
    const QvString format = AttrValue(token, "fmt");
    int k = Number(AttrValue(token, "inst"));
    if (k < 0) {
        text.Replace(Text(key), Text(format));
    } else {
        if (k == 0) {
            k = 1;
        }
        uint32_t found = kNotFound;
        uint32_t from = 0;
        // Stops at the k-th match or, if there are fewer, keeps the last one found. In "a-b-c"
        // with key "-", both inst 2 and inst 5 select offset 3. With no match at all, `found`
        // keeps its initial value and the text is stored unchanged.
        for (int i = 0; i < k; ++i) {
            const uint32_t at = text.Find(key, from);
            if (at == kNotFound) {
                break;
            }
            found = at;
            // Advances by one character rather than by the key's length, so overlapping matches
            // count: "aa" is found in "aaa" at offsets 0 and 1.
            from = at + 1;
        }
        if (found != kNotFound) {
            QvString replaced = text.Left(found);
            replaced += Text(format);
            replaced += Text(text.Mid(found + key.GetLength(), text.GetLength()));
            text = replaced;
        }
    }
    tracer.AddResult(res, SetComputedVar(res, text));
    return QV_OK;
}

// URLENC (0), URLDEC (1), TRIM (2) need `res` and `var`; UC (3), LC (4), B64ENC (5) and
// B64DEC (6) need neither.
QVRESULT VUdOdaInterpreter::Convert(const ScriptToken& token, int which)
{
    INT_TOKEN_TRACER(token);
    if (which <= 2 && (!HasAttr(token, "res") || !HasAttr(token, "var"))) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString res = Attr(token, "res");
    QvString value = AttrValue(token, "var");
    switch (which) {
    case 0: value = StringConversionUtil::UrlEncode(value, false); break;
    case 1: value = StringConversionUtil::UrlDecode(value); break;
    case 2: value.Trim(); break;
    case 3: value.ToUpper(); break;
    case 4: value.ToLower(); break;
    case 5: value = StringConversionUtil::Base64Encode(Text(value), value.GetLength()); break;
    // Takes which 6. A new conversion needs a case of its own, or it would decode Base64.
    default: value = StringConversionUtil::Base64Decode(value); break;
    }
    tracer.AddResult(res, SetComputedVar(res, value));
    return QV_OK;
}

// The number passed here and in the six handlers below has to agree with the switch in Convert,
// and numbers up to 2 also bring the check for `res` and `var`.
QVRESULT VUdOdaInterpreter::CmdUrlEnc(const ScriptToken& token, funcContext&) { return Convert(token, 0); }
QVRESULT VUdOdaInterpreter::CmdUrlDec(const ScriptToken& token, funcContext&) { return Convert(token, 1); }
QVRESULT VUdOdaInterpreter::CmdTrim(const ScriptToken& token, funcContext&) { return Convert(token, 2); }
QVRESULT VUdOdaInterpreter::CmdUC(const ScriptToken& token, funcContext&) { return Convert(token, 3); }
QVRESULT VUdOdaInterpreter::CmdLC(const ScriptToken& token, funcContext&) { return Convert(token, 4); }
QVRESULT VUdOdaInterpreter::CmdB64Enc(const ScriptToken& token, funcContext&) { return Convert(token, 5); }
QVRESULT VUdOdaInterpreter::CmdB64Dec(const ScriptToken& token, funcContext&) { return Convert(token, 6); }

}  // namespace QV
