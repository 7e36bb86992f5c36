// The script IP adapter over a hand-filled IP configuration.

#include "interpreter/interpreter_ip.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_ip_config.h"

namespace QV {
namespace {

std::string S(const QvString& s) { return std::string(s.View()); }

// Both members are rebuilt for each test, so a test may alter ip freely. The adapter is never
// handed the fake: the tests change ip and expect the adapter's answers to follow.
class InterpreterIPTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ip.params.IPAddress = "192.168.10.23";
        ip.params.NetMask = "255.255.255.0";
        ip.params.DHCPIPAddress = "192.168.10.1";
        ip.params.DNSIPAddress = "192.168.10.2";
        ip.params.GatewayIPAddress = "192.168.10.254";
    }

    // Declared before adapter, so the fake exists when the adapter is built and is still there
    // when it is destroyed.
    QVTest::FakeIPConfig ip;
    InterpreterIP adapter;
};

TEST_F(InterpreterIPTest, QueriesCopyTheirFieldOrFailWithAnEmptyText)
{
    using Getter = QVRESULT (InterpreterIP::*)(QvString&);
    // Pointers to members let one loop hold all five queries to the same rule: the field on
    // success, an empty text on failure.
    struct Case {
        const char* what;
        Getter get;
        const char* expected;
    } const cases[] = {
        {"address", &InterpreterIP::GetAddress, "192.168.10.23"},
        {"gateway", &InterpreterIP::GetGateway, "192.168.10.254"},
        {"mask", &InterpreterIP::GetMask, "255.255.255.0"},
        {"dhcp", &InterpreterIP::GetDHCP, "192.168.10.1"},
        {"dns", &InterpreterIP::GetDNS, "192.168.10.2"},
    };
    for (const Case& c : cases) {
        // Starting from "stale" makes an untouched output visible.
        QvString out("stale");
        ip.failQuery = false;
        EXPECT_EQ((adapter.*c.get)(out), QV_OK) << c.what;
        EXPECT_EQ(S(out), c.expected) << c.what;
        ip.failQuery = true;
        EXPECT_EQ((adapter.*c.get)(out), QV_E_FAIL) << c.what;
        EXPECT_EQ(S(out), "") << c.what;
    }
    // failQuery is still true from the last pass, yet GetType succeeds and leaves its argument
    // alone, so it neither depends on the query nor writes a result.
    QvString type("kept");
    EXPECT_EQ(adapter.GetType(type), QV_OK);
    EXPECT_EQ(S(type), "kept");
}

TEST_F(InterpreterIPTest, GatewayIsNeverABroadcastAddress)
{
    struct Case {
        const char* gateway;
        const char* mask;
        const char* reported;
    } const cases[] = {
        {"192.168.10.255", "255.255.255.0", ""},   // directed broadcast of the own network
        {"255.255.255.255", "255.255.255.0", ""},  // limited broadcast
        {"192.168.11.255", "255.255.254.0", ""},   // directed broadcast of a /23
        {"192.168.10.254", "255.255.255.0", "192.168.10.254"},
        {"192.168.10.22", "255.255.255.254", "192.168.10.22"},  // a /31 peer is a router
        {"10.0.0.1", "", "10.0.0.1"},
    };
    for (const Case& c : cases) {
        ip.params.GatewayIPAddress = c.gateway;
        ip.params.NetMask = c.mask;
        QvString out;
        // A suppressed gateway is still QV_OK, which tells "no router" apart from a failed query.
        EXPECT_EQ(adapter.GetGateway(out), QV_OK);
        EXPECT_EQ(S(out), c.reported) << c.gateway << "/" << c.mask;
    }
}

TEST_F(InterpreterIPTest, SetTranslatesThePlatformAnswer)
{
    // The result comes back unchanged while the status text is chosen from it. A non-zero result
    // can still read "200", as 0xD0060004 does, and codes without a text of their own give "0".
    struct Case {
        QVRESULT result;
        const char* status;
    } const cases[] = {{0, "200"},           {0xD0060002, "0"},   {0xD0060003, "503"}, {0xD0060004, "200"},
                       {0xD0060005, "500"}, {0xD0060006, "501"}, {0x80000000, "0"}};
    for (const Case& c : cases) {
        ip.setResult = c.result;
        QvString status;
        EXPECT_EQ(adapter.Set("static", "1.2.3.4", "255.0.0.0", "1.1.1.1", "8.8.8.8", 5, status), c.result);
        EXPECT_EQ(S(status), c.status);
        // The call passes 5, yet the value recorded by the fake has to be -1.
        EXPECT_EQ(ip.lastSetValue, -1);
    }
}

TEST_F(InterpreterIPTest, NameResolutionPingAndDrop)
{
    // The same call resolves both ways: a name gives its address, an address its name. A failed
    // lookup must also clear the "localhost" left by the call before.
    QvString out("stale");
    EXPECT_EQ(adapter.GetIpDns("portal.test", 2000, out), QV_OK);
    EXPECT_EQ(S(out), "127.0.0.1");
    EXPECT_EQ(ip.lastTimeout, 2000);
    EXPECT_EQ(adapter.GetIpDns("127.0.0.1", 0, out), QV_OK);
    EXPECT_EQ(S(out), "localhost");
    EXPECT_EQ(adapter.GetIpDns("nowhere.test", 0, out), QV_E_FAIL);
    EXPECT_EQ(S(out), "");

    // The text is set to "stale" again before each call; otherwise the empty text left by the
    // previous one would satisfy the check.
    out = "stale";
    EXPECT_EQ(adapter.Ping("127.0.0.1", 100, out), QV_OK);
    EXPECT_EQ(S(out), "");
    out = "stale";
    EXPECT_EQ(adapter.Drop(100, out), QV_OK);
    EXPECT_EQ(S(out), "");
}

}  // namespace
}  // namespace QV
