// The script Wi-Fi adapter: SSID and BSSID from the IP configuration, the association statuses,
// the key-length rules and the validity checks.

#include "interpreter/interpreter_wifi_adapter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "fake_ip_config.h"

namespace QV {
namespace {

std::string S(const QvString& s) { return std::string(s.View()); }

// The configuration's BSSID is rewritten to lower case with colons, 0A-1B to 0a:1b, while the SSID
// passes through with its space and $ intact. Turning failQuery on after Init empties both, so the
// values are not kept from an earlier call.
TEST(InterpreterWifiAdapter, SsidAndBssidComeFromTheIpConfiguration)
{
    QVTest::FakeIPConfig ip;
    ip.params.Ssid = "Cafe $Guest";
    ip.params.APMac = "0A-1B-2C-3D-4E-5F";
    InterpreterWifiAdapter wifi;
    EXPECT_EQ(wifi.Init(), QV_OK);
    EXPECT_EQ(S(wifi.GetSSID()), "Cafe $Guest");
    EXPECT_EQ(S(wifi.GetBSSID()), "0a:1b:2c:3d:4e:5f");
    ip.failQuery = true;
    EXPECT_EQ(S(wifi.GetSSID()), "");
    EXPECT_EQ(S(wifi.GetBSSID()), "");

    // Still under failQuery: the connect status and Disassociate answer 200 without a working
    // query.
    WifiConnectStatus status = 0;
    EXPECT_EQ(wifi.GetConnectStatus(status), QV_OK);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(wifi.Disassociate(5), 200);
}

TEST(InterpreterWifiAdapter, AssociationStatusFollowsSecurityAndEncryption)
{
    // Security 1 gives 202 without encryption and 203 with encryption 1; security 2 with
    // encryption 1 gives 201. The other pairs in the table give 200.
    struct Case {
        int security, encryption, status;
    } const cases[] = {
        {1, 0, 202}, {1, 1, 203}, {2, 1, 201}, {2, 0, 200}, {1, 2, 200}, {5, 3, 200}, {3, 0, 200},
    };
    for (const Case& c : cases) {
        // A new adapter for each case, because Associate ends the idle state that the next line
        // requires.
        InterpreterWifiAdapter wifi;
        EXPECT_TRUE(wifi.IsIdle());
        EXPECT_EQ(wifi.Associate("Net", 1, 30, c.security, "", 0, 0, 0, c.encryption, 0, 0), c.status)
            << c.security << "/" << c.encryption;
        EXPECT_EQ(wifi.LastAssociationStatus(), c.status);
        EXPECT_FALSE(wifi.IsIdle());
    }
}

TEST(InterpreterWifiAdapter, KeyLengthRules)
{
    // status is what Associate returns, lastStatus what the adapter remembers. Security 1 with
    // encryption 1 normally gives 203, so 203 means the key raised no objection. Both kinds of
    // overlong key leave -1 behind; only the return value separates them, INT_MIN for 1024 and
    // 1025 bytes and 0 from 1026. Key size 0 skips the length rule, even for 5000 bytes.
    struct Case {
        const char* what;
        size_t keyBytes;
        int keySize;
        int status;
        int lastStatus;
    } const cases[] = {
        {"1023 bytes fit", 1023, 1, 203, 203},
        {"1024 bytes overrun the record", 1024, 1, INT_MIN, -1},
        {"1025 bytes overrun the record", 1025, 1, INT_MIN, -1},
        {"1026 bytes are refused", 1026, 1, 0, -1},
        {"key size 0 ignores the key", 5000, 0, 203, 203},
    };
    for (const Case& c : cases) {
        InterpreterWifiAdapter wifi;
        std::string const key(c.keyBytes, 'k');
        EXPECT_EQ(wifi.Associate("Net", 1, 30, 1, key.c_str(), 2, c.keySize, 0, 1, 0, 0), c.status) << c.what;
        EXPECT_EQ(wifi.LastAssociationStatus(), c.lastStatus) << c.what;
    }
    // The numbers after the key are its index, 2, and its size code, 3. The index is stored as
    // given, but the size code is translated: 3 becomes KeySize2.
    InterpreterWifiAdapter wifi;
    wifi.Associate("Net", 1, 30, 1, "abc", 2, 3, 0, 1, 0, 0);
    EXPECT_STREQ(wifi.LastRequest().GetWepKey().key, "abc");
    EXPECT_EQ(wifi.LastRequest().GetWepKey().index, 2);
    EXPECT_EQ(wifi.LastRequest().GetWepKey().keySize, KeySize2);
    EXPECT_EQ(wifi.LastRequest().encryptionType, EncryptionWep);
}

TEST(InterpreterWifiAdapter, RequestRecordAndLongSsid)
{
    InterpreterWifiAdapter wifi;
    // Longer than the 32 bytes an SSID may have, so the cut shows. The name is compared by length
    // and bytes, which does not rely on a terminator.
    std::string const longName(40, 's');
    // Network type 9 is the unknown code here; security 7 and encryption 3 are known and have
    // their own translations.
    wifi.Associate(longName.c_str(), 9, 30, 7, "", 0, 0, 0, 3, 0, 0);
    WiFiNetwork const& net = wifi.LastRequest();
    EXPECT_EQ(net.ssidLength, 32u);  // cut to the record, never written past it
    EXPECT_EQ(std::memcmp(net.ssid, longName.data(), 32), 0);
    EXPECT_EQ(net.authType, WiFiAuthWpa2Psk);
    EXPECT_EQ(net.encryptionType, EncryptionWpa);
    EXPECT_EQ(net.networkType, WirelessNetworkType0);  // unknown codes translate to 0
}

TEST(InterpreterWifiAdapter, ValidityChecks)
{
    using Check = bool (*)(int);
    // Plain function pointers suffice because the checks are static members. The accepted values
    // are sets, not ranges: association type 3 is refused between 2 and 4. Associate does not
    // apply that check itself, since the status table above passes security 3 and gets 200.
    struct Case {
        const char* what;
        Check check;
        // The lists do not own their elements. The arrays behind them live as long as cases, so a
        // Case copied out of this scope would be left with dangling lists.
        std::initializer_list<int> accepted;
        std::initializer_list<int> refused;
    } const cases[] = {
        {"association", &InterpreterWifiAdapter::IsValidAssociationType, {1, 2, 4, 5, 6, 7}, {0, 3, 8, -1}},
        {"net type", &InterpreterWifiAdapter::IsValidWifiNetType, {0, 1, 2}, {3, -1}},
        {"encryption", &InterpreterWifiAdapter::IsValidWifiEncryptionType, {0, 1, 2, 3}, {4, -1}},
        {"key size", &InterpreterWifiAdapter::IsValidWifiKeySize, {0, 1, 2, 3}, {4, -1}},
        {"eap", &InterpreterWifiAdapter::IsValidWifiEapType, {0, 4, 13, 17, 21, 25, 26}, {1, 5, 27}},
        {"inner eap", &InterpreterWifiAdapter::IsValidWifiInnerEapType, {0, 4, 13, 17, 21, 25, 26}, {2, 22}},
    };
    for (const Case& c : cases) {
        for (int v : c.accepted) {
            EXPECT_TRUE(c.check(v)) << c.what << " " << v;
        }
        for (int v : c.refused) {
            EXPECT_FALSE(c.check(v)) << c.what << " " << v;
        }
    }
}

}  // namespace
}  // namespace QV
