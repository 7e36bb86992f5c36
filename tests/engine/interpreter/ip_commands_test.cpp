// IPSET, IPGETADDR, IPGETGW, IPGETMASK, IPGETDHCP, IPGETTYPE, IPGETDNS, IPDNS, IPPING, IPDROP run
// in scripts, with the IP configuration supplied by a fake provider.

#include <gtest/gtest.h>

#include <string>

#include "engine/interpreter/fake_ip_config.h"
#include "engine/interpreter/script_cases.h"

namespace {

using QVTest::kAbsent;
using QVTest::RunScriptCases;

// Declares r with a known text, so a case can tell three outcomes apart: a new value was stored,
// "old" was left in place, or, without this prefix, r does not exist.
const std::string kR = "<VAR var=\"r\" val=\"old\"/>";

TEST(IpCommands, ConfigurationQueries)
{
    // The scripts are given no provider; the commands are expected to answer from this fake, and
    // changes to it show in the next batch.
    QVTest::FakeIPConfig ip;
    ip.params.IPAddress = "192.168.10.23";
    ip.params.NetMask = "255.255.255.0";
    ip.params.DHCPIPAddress = "192.168.10.1";
    ip.params.DNSIPAddress = "192.168.10.2";
    ip.params.GatewayIPAddress = "192.168.10.254";
    // A case is a label, a script, the variables expected afterwards and, where the run must end
    // in an error, its code. In the indirect case "$n" expands to "t", so the address lands in t.
    // A result variable that was not declared is an error and is not created.
    RunScriptCases({
        {"IPGETADDR", kR + "<IPGETADDR res=\"r\"/>", {{"r", "192.168.10.23"}}},
        {"IPGETGW", kR + "<IPGETGW res=\"r\"/>", {{"r", "192.168.10.254"}}},
        {"IPGETMASK", kR + "<IPGETMASK res=\"r\"/>", {{"r", "255.255.255.0"}}},
        {"IPGETDHCP", kR + "<IPGETDHCP res=\"r\"/>", {{"r", "192.168.10.1"}}},
        {"IPGETDNS", kR + "<IPGETDNS res=\"r\"/>", {{"r", "192.168.10.2"}}},
        {"IPGETTYPE is always empty", kR + "<IPGETTYPE res=\"r\"/>", {{"r", ""}}},
        {"res names the variable through another",
         "<VAR var=\"n\" val=\"t\"/><VAR var=\"t\"/><IPGETADDR res=\"$n\"/>", {{"t", "192.168.10.23"}}},
        {"undeclared result variable", "<IPGETMASK res=\"r\"/>", {{"r", kAbsent}}, QV::QV_INT_E_UNDEFINED_VAR},
        {"no res", "<IPGETADDR/>", {}, QV::QV_INT_E_MISSING_PARAM},
    });

    // A gateway the platform reads from a broadcast address is no router.
    ip.params.GatewayIPAddress = "192.168.10.255";
    // The command succeeds with an empty text, unlike the failed query below, which also ends the
    // run with an error.
    RunScriptCases({{"directed broadcast as gateway", kR + "<IPGETGW res=\"r\"/>", {{"r", ""}}}});
    ip.params.GatewayIPAddress = "255.255.255.255";
    RunScriptCases({{"limited broadcast as gateway", kR + "<IPGETGW res=\"r\"/>", {{"r", ""}}}});

    // Stays on for both cases: IPGETADDR fails, while IPGETTYPE still completes and replaces "old"
    // with an empty text.
    ip.failQuery = true;
    RunScriptCases({
        {"a failed query stores an empty text and fails the command", kR + "<IPGETADDR res=\"r\"/>", {{"r", ""}},
         QV::QV_E_FAIL},
        {"IPGETTYPE does not query", kR + "<IPGETTYPE res=\"r\"/>", {{"r", ""}}},
    });
}

TEST(IpCommands, SetResolvePingDrop)
{
    QVTest::FakeIPConfig ip;
    // A name that does not resolve stores an empty text but lets the script go on, although the
    // adapter's GetIpDns reports QV_E_FAIL for it. A missing name attribute is an error of the
    // command and leaves r at "old".
    RunScriptCases({
        {"IPSET without addresses", kR + "<IPSET res=\"r\"/>", {{"r", "200"}}},
        {"IPSET ignores the addresses",
         kR + "<IPSET res=\"r\" mode=\"static\" addr=\"10.0.0.2\" mask=\"255.0.0.0\" gw=\"10.0.0.1\" dsn=\"10.0.0.1\"/>",
         {{"r", "200"}}},
        {"IPDNS of a name", kR + "<IPDNS res=\"r\" name=\"portal.test\"/>", {{"r", "127.0.0.1"}}},
        {"IPDNS of an address", kR + "<IPDNS res=\"r\" name=\"127.0.0.1\"/>", {{"r", "localhost"}}},
        {"IPDNS of a name that does not resolve", kR + "<IPDNS res=\"r\" name=\"nowhere.test\"/>", {{"r", ""}}},
        {"IPDNS without name", kR + "<IPDNS res=\"r\"/>", {{"r", "old"}}, QV::QV_INT_E_MISSING_PARAM},
        {"IPPING", kR + "<IPPING res=\"r\" name=\"portal.test\"/>", {{"r", ""}}},
        {"IPDROP", kR + "<IPDROP res=\"r\"/>", {{"r", ""}}},
        {"IPDROP into an undeclared variable", "<IPDROP res=\"r\"/>", {{"r", kAbsent}}, QV::QV_INT_E_UNDEFINED_VAR},
    });
    // Holds after both IPSET runs, with and without addresses.
    EXPECT_EQ(ip.lastSetValue, -1);

    // The fake keeps only the last time-out, so each of these two batches holds a single lookup
    // and is checked before the next one runs.
    RunScriptCases({{"IPDNS waits 2000 ms by default", kR + "<IPDNS res=\"r\" name=\"portal.test\"/>",
                     {{"r", "127.0.0.1"}}}});
    EXPECT_EQ(ip.lastTimeout, 2000);
    RunScriptCases({{"IPDNS with a time-out", kR + "<IPDNS res=\"r\" name=\"portal.test\" timeout=\"750\"/>",
                     {{"r", "127.0.0.1"}}}});
    EXPECT_EQ(ip.lastTimeout, 750);

    // The platform's refusal reaches the script as a status text and as the command's result.
    ip.setResult = 0xD0060003u;
    // 0xD0060003 is turned into "503", and r receives it even though the command fails, so the
    // script's variable and the run's result both carry the refusal.
    RunScriptCases({{"IPSET refused", kR + "<IPSET res=\"r\"/>", {{"r", "503"}}, 0xD0060003u}});
}

}  // namespace
