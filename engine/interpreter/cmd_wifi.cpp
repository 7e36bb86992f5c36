// Wi-Fi commands: WIFIGETSSID, WIFIGETBSSID, CONNSTATUS, WIFIASSOCIATE, WIFIDISASSOCIATE.
//
// An optional attribute counts as given when its written text is not empty. SSIDs and BSSIDs come
// from the system and are stored verbatim.

#include "foundation/string_conversion_util.h"
#include "interpreter/interpreter_trace.h"
#include "interpreter/script_values.h"
#include "interpreter/vudoda_interpreter.h"

namespace QV {

// Shared body of the SSID and BSSID commands. The getter returns bare text with no code, so after
// the attribute and variable checks the command reports QV_OK, even for an empty text.
QVRESULT VUdOdaInterpreter::WifiTextQuery(const ScriptToken& token, QvString (InterpreterWifiAdapter::*get)())
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString res = Attr(token, "res");
    if (!VarExists(res)) {
        return Fail(tracer, QV_INT_E_UNDEFINED_VAR, "Undefined variable");
    }
    const QvString text = (wifi_.*get)();
    SetVar(res, text);
    tracer.AddResult(res, text);
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::CmdWifiGetSSID(const ScriptToken& token, funcContext&)
{
    return WifiTextQuery(token, &InterpreterWifiAdapter::GetSSID);
}

QVRESULT VUdOdaInterpreter::CmdWifiGetBSSID(const ScriptToken& token, funcContext&)
{
    return WifiTextQuery(token, &InterpreterWifiAdapter::GetBSSID);
}

// The status starts at 0, so if the adapter fails without setting it, "0" is stored. The adapter's
// code is returned as well, which lets a failed query be told from a real status 0.
QVRESULT VUdOdaInterpreter::CmdWifiConnStatus(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString res = Attr(token, "res");
    WifiConnectStatus status = 0;
    const QVRESULT result = wifi_.GetConnectStatus(status);
    const QvString text = StringConversionUtil::int_to_str(status);
    SetVar(res, text);
    tracer.AddResult(res, text);
    return result;
}

// Gathers the settings from the token, from "#" variables or from defaults, then makes one
// Associate call. A bad setting ends the command before that call, leaving `res` unwritten. Once
// the call is made the command returns QV_OK, so the script must read the outcome from `res`.
QVRESULT VUdOdaInterpreter::CmdWifiAssociate(const ScriptToken& token, funcContext&)
{
    INT_TRACE(0, kTraceInformation, "CmdWifiAssociate");
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter (SSID)");
    }
    const QvString res = ProcessVar(Attr(token, "res"));
    QvString ssid = AttrValue(token, "Ssid");
    // The fallback depends on the evaluated text, so an `Ssid` that refers to an empty variable
    // also falls back to "#Ssid".
    if (ssid.GetLength() == 0) {
        GetVar(QvString("#Ssid"), ssid);
    }
    if (!VarExists(res)) {
        return Fail(tracer, QV_INT_E_UNDEFINED_VAR, "Undefined variable");
    }
    // Looks at the text as written, not at its value: a reference to an empty variable counts as
    // given, and its empty value then goes through the setting's own checks.
    auto given = [&](const char* name) { return Attr(token, name).GetLength() != 0; };

    // The attribute takes precedence over "#InfrastructureType", and only the attribute's value
    // goes through IsValidWifiNetType.
    int netType = 2;
    if (given("Nettype")) {
        const QvString text = AttrValue(token, "Nettype");
        if (!StringConversionUtil::IsNumber(text)) {
            return QV_INT_E_INVALID_PARAM;
        }
        netType = Number(text);
        if (!InterpreterWifiAdapter::IsValidWifiNetType(netType)) {
            return Fail(tracer, QV_INT_E_INVALID_PARAM, "Invalid network type");
        }
    } else {
        GetVar(QvString("#InfrastructureType"), netType);
    }
    const int assocType = given("assoctype") ? Number(AttrValue(token, "assoctype")) : 0;
    const int timeout = given("timeout") ? Number(AttrValue(token, "timeout")) : 30;

    // Has no "#" variable to fall back on: without the attribute it stays 1, and a given value
    // must be numeric and pass the adapter's check.
    int security = 1;
    if (given("security")) {
        const QvString text = AttrValue(token, "security");
        if (!StringConversionUtil::IsNumber(text)) {
            return Fail(tracer, QV_INT_E_INVALID_PARAM, "Invalid security type");
        }
        security = Number(text);
        if (!InterpreterWifiAdapter::IsValidAssociationType(security)) {
            return Fail(tracer, QV_INT_E_INVALID_PARAM, "Invalid association type");
        }
    }

    int encryption = 0;
    int keyIndex = 0;
    int keySize = 0;
    QvString key;
    bool keyFromVariables = true;
    // A number that one of the adapter's checks accepts, else the command is refused.
    auto checked = [&](const char* name, bool (*valid)(int), int& out) {
        const QvString text = AttrValue(token, name);
        if (!StringConversionUtil::IsNumber(text) || !valid(Number(text))) {
            return false;
        }
        out = Number(text);
        return true;
    };
    if (given("Enctype") && !checked("Enctype", &InterpreterWifiAdapter::IsValidWifiEncryptionType, encryption)) {
        return Fail(tracer, QV_INT_E_INVALID_PARAM, "Invalid command parameter");
    }
    // Encryption 1 takes its key, index and size from the token, and the "#Wep" variables are then
    // not consulted.
    if (encryption == 1) {
        keyFromVariables = false;
        if (given("Keysize") && !checked("Keysize", &InterpreterWifiAdapter::IsValidWifiKeySize, keySize)) {
            return Fail(tracer, QV_INT_E_INVALID_PARAM, "Invalid command parameter");
        }
        key = AttrValue(token, "Keyvalue");
        keyIndex = Number(AttrValue(token, "Keyindex"));
    }
    // Whenever the token did not select encryption 1, "#WepKey" decides: a non-empty key sets
    // encryption to 1 and brings its index and size, while an empty one sets all three numbers to
    // 0.
    if (keyFromVariables) {
        GetVar(QvString("#WepKey"), key);
        if (key.GetLength() != 0) {
            encryption = 1;
            GetVar(QvString("#WepIndex"), keyIndex);
            GetVar(QvString("#WepKeySize"), keySize);
        } else {
            encryption = 0;
            keyIndex = 0;
            keySize = 0;
        }
    }
    // Both EAP settings stay 0 when omitted, and each is checked on its own, so an inner type does
    // not require an outer one here.
    int eapType = 0;
    if (given("Eaptype") && !checked("Eaptype", &InterpreterWifiAdapter::IsValidWifiEapType, eapType)) {
        return Fail(tracer, QV_INT_E_INVALID_PARAM, "Invalid command parameter");
    }
    int innerEapType = 0;
    if (given("Innereaptype") &&
        !checked("Innereaptype", &InterpreterWifiAdapter::IsValidWifiInnerEapType, innerEapType)) {
        return Fail(tracer, QV_INT_E_INVALID_PARAM, "Invalid command parameter");
    }

    // Nine of these arguments are plain ints, so two of them swapped would still compile; keep
    // them in the order the adapter declares.
    const int status = wifi_.Associate(ssid, netType, timeout, security, key, keyIndex, keySize, assocType,
                                       encryption, eapType, innerEapType);
    const QvString text = StringConversionUtil::int_to_str(status);
    UserVar(res) = text;  // `res` is already resolved
    tracer.AddResult(res, text);
    return QV_OK;
}

// `timeout` has no default here, unlike the 30 of WIFIASSOCIATE; a missing one reads as 0. The
// adapter's number is stored as text and the command itself returns QV_OK.
QVRESULT VUdOdaInterpreter::CmdWifiDisassociate(const ScriptToken& token, funcContext&)
{
    INT_TOKEN_TRACER(token);
    if (!HasAttr(token, "res")) {
        return Fail(tracer, QV_INT_E_MISSING_PARAM, "Missing command parameter");
    }
    const QvString res = ProcessVar(Attr(token, "res"));
    const int timeout = Number(AttrValue(token, "timeout"));
    if (!VarExists(res)) {
        return Fail(tracer, QV_INT_E_UNDEFINED_VAR, "Undefined variable");
    }
    const QvString text = StringConversionUtil::int_to_str(wifi_.Disassociate(timeout));
    UserVar(res) = text;  // `res` is already resolved
    tracer.AddResult(res, text);
    return QV_OK;
}

}  // namespace QV
