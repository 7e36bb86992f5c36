// WIFIGETSSID, WIFIGETBSSID, CONNSTATUS, WIFIASSOCIATE, WIFIDISASSOCIATE run in scripts, with the
// IP configuration supplied by a fake provider.

#include <gtest/gtest.h>

#include <string>

#include "engine/interpreter/fake_ip_config.h"
#include "engine/interpreter/script_cases.h"

namespace {

using QVTest::kAbsent;
using QVTest::RunScriptCases;

// A declared result variable r holding "old", and the SSID the engine core sets for the network.
const std::string kR = "<VAR var=\"r\" val=\"old\"/><VAR var=\"#Ssid\" val=\"HotelNet\"/>";

// Builds a key of exactly the given number of bytes through the count-and-character constructor,
// so the length cases can sit on either side of a limit: Key(3) is "kkk".
std::string Key(size_t bytes) { return std::string(bytes, 'k'); }

TEST(WifiCommands, SsidBssidAndStatus)
{
    // One fake serves all three script runs below. Its fields are changed between the runs, so the
    // order of the steps matters: once failQuery is set, the earlier expectations no longer hold.
    QVTest::FakeIPConfig ip;
    ip.params.Ssid = "Hotel Net";
    // Upper case with dashes on purpose, since the script has to see the same bytes as
    // aa:bb:cc:0d:0e:0f.
    ip.params.APMac = "AA-BB-CC-0D-0E-0F";
    RunScriptCases({
        {"SSID from the IP configuration", "<VAR var=\"s\"/><WIFIGETSSID res=\"s\"/>", {{"s", "Hotel Net"}}},
        {"BSSID with colons in lower case", "<VAR var=\"b\"/><WIFIGETBSSID res=\"b\"/>", {{"b", "aa:bb:cc:0d:0e:0f"}}},
        {"SSID into an undeclared variable", "<WIFIGETSSID res=\"s\"/>", {{"s", kAbsent}}, QV::QV_INT_E_UNDEFINED_VAR},
        {"BSSID without res", "<WIFIGETBSSID/>", {}, QV::QV_INT_E_MISSING_PARAM},
        {"CONNSTATUS creates its variable", "<CONNSTATUS res=\"c\"/>", {{"c", "200"}}},
        {"WIFIDISASSOCIATE", "<VAR var=\"d\"/><WIFIDISASSOCIATE res=\"d\" timeout=\"5\"/>", {{"d", "200"}}},
        {"WIFIDISASSOCIATE into an undeclared variable", "<WIFIDISASSOCIATE res=\"d\"/>", {{"d", kAbsent}},
         QV::QV_INT_E_UNDEFINED_VAR},
    });

    // A leading $ in an attribute refers to a variable, as res="$n" does in the association cases.
    // Text that comes from the network must not be expanded that way, so s has to hold the literal
    // characters.
    ip.params.Ssid = "$_PASSWORD";
    RunScriptCases({{"an SSID that reads like a reference is stored as it is",
                     "<VAR var=\"s\"/><WIFIGETSSID res=\"s\"/>", {{"s", "$_PASSWORD"}}}});

    // Both variables start as "x", so the empty texts prove that the commands wrote them. No error
    // code is listed, unlike the refused cases: a failed query does not count as a script error
    // here.
    ip.failQuery = true;
    RunScriptCases({{"a failed query gives empty texts",
                     "<VAR var=\"s\" val=\"x\"/><VAR var=\"b\" val=\"x\"/><WIFIGETSSID res=\"s\"/><WIFIGETBSSID res=\"b\"/>",
                     {{"s", ""}, {"b", ""}}}});
}

TEST(WifiCommands, AssociateStatusFromSecurityAndEncryption)
{
    // The status reflects the settings after the fallbacks. Open security gives 202 without
    // encryption and 203 with WEP, shared key gives 200 and 201 for the same pair, and the
    // WPA2-PSK case gives 200. Enctype 2 has no status of its own: without a key it ends as 202,
    // with #WepKey set as 203. As r starts as "old", each number must have been written by the
    // command.
    RunScriptCases({
        {"only res: open network", kR + "<WIFIASSOCIATE res=\"r\"/>", {{"r", "202"}}},
        {"a WEP key in the variables", kR + "<VAR var=\"#WepKey\" val=\"abcde\"/><WIFIASSOCIATE res=\"r\"/>",
         {{"r", "203"}}},
        {"shared key with WEP", kR + "<WIFIASSOCIATE res=\"r\" security=\"2\" Enctype=\"1\"/>", {{"r", "201"}}},
        {"shared key without encryption", kR + "<WIFIASSOCIATE res=\"r\" security=\"2\" Enctype=\"0\"/>",
         {{"r", "200"}}},
        {"WPA2-PSK", kR + "<WIFIASSOCIATE res=\"r\" security=\"7\" Nettype=\"1\" Eaptype=\"25\"/>", {{"r", "200"}}},
        {"Enctype 2 without a key falls back to none", kR + "<WIFIASSOCIATE res=\"r\" Enctype=\"2\"/>",
         {{"r", "202"}}},
        {"Enctype 2 with a key in the variables becomes WEP",
         kR + "<VAR var=\"#WepKey\" val=\"abcde\"/><WIFIASSOCIATE res=\"r\" Enctype=\"2\"/>", {{"r", "203"}}},
        {"res names the variable through another",
         kR + "<VAR var=\"n\" val=\"t\"/><VAR var=\"t\"/><WIFIASSOCIATE res=\"$n\"/>", {{"t", "202"}}},
    });
}

TEST(WifiCommands, AssociateRefusals)
{
    // A refused command must leave its result variable alone, so r is still "old" beside the error
    // code. Where r was never declared, it must not be created by the failure either.
    RunScriptCases({
        {"security 3", kR + "<WIFIASSOCIATE res=\"r\" security=\"3\"/>", {{"r", "old"}}, QV::QV_INT_E_INVALID_PARAM},
        {"security in letters", kR + "<WIFIASSOCIATE res=\"r\" security=\"wpa\"/>", {{"r", "old"}},
         QV::QV_INT_E_INVALID_PARAM},
        {"Nettype in letters", kR + "<WIFIASSOCIATE res=\"r\" Nettype=\"adhoc\"/>", {{"r", "old"}},
         QV::QV_INT_E_INVALID_PARAM},
        {"Nettype out of range", kR + "<WIFIASSOCIATE res=\"r\" Nettype=\"3\"/>", {{"r", "old"}},
         QV::QV_INT_E_INVALID_PARAM},
        {"Enctype out of range", kR + "<WIFIASSOCIATE res=\"r\" Enctype=\"4\"/>", {{"r", "old"}},
         QV::QV_INT_E_INVALID_PARAM},
        {"Keysize out of range", kR + "<WIFIASSOCIATE res=\"r\" Enctype=\"1\" Keysize=\"4\"/>", {{"r", "old"}},
         QV::QV_INT_E_INVALID_PARAM},
        {"EAP type 5", kR + "<WIFIASSOCIATE res=\"r\" Eaptype=\"5\"/>", {{"r", "old"}}, QV::QV_INT_E_INVALID_PARAM},
        {"inner EAP type 3", kR + "<WIFIASSOCIATE res=\"r\" Innereaptype=\"3\"/>", {{"r", "old"}},
         QV::QV_INT_E_INVALID_PARAM},
        {"undeclared result variable", "<WIFIASSOCIATE res=\"r\"/>", {{"r", kAbsent}}, QV::QV_INT_E_UNDEFINED_VAR},
        {"no res", kR + "<WIFIASSOCIATE/>", {{"r", "old"}}, QV::QV_INT_E_MISSING_PARAM},
    });
}

TEST(WifiCommands, AssociateKeyLengths)
{
    // keySize is a complete attribute with its leading space, or "" to leave the attribute out.
    // The text is pasted in unescaped, so it needs its own quotes.
    auto wep = [](size_t bytes, const char* keySize) {
        return kR + "<WIFIASSOCIATE res=\"r\" Enctype=\"1\"" + keySize + " Keyvalue=\"" + Key(bytes) + "\"/>";
    };
    // The limits are pinned byte by byte: 1023 still gives the WEP status 203, 1024 and 1025 give
    // the lowest 32-bit integer, and 1026 gives 0. These outcomes arrive in r and not as script
    // errors. The 2000-byte key gives 203 because no Keysize goes with it.
    RunScriptCases({
        {"1023 bytes fit", wep(1023, " Keysize=\"1\""), {{"r", "203"}}},
        {"1024 bytes overrun the record", wep(1024, " Keysize=\"1\""), {{"r", "-2147483648"}}},
        {"1025 bytes overrun the record", wep(1025, " Keysize=\"1\""), {{"r", "-2147483648"}}},
        {"1026 bytes are refused", wep(1026, " Keysize=\"1\""), {{"r", "0"}}},
        {"without a key size the key is ignored", wep(2000, ""), {{"r", "203"}}},
    });
}

}  // namespace
