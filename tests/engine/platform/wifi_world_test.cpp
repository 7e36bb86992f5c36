// The world file format: what parses into what, and the errors that name the line.

#include "platform/wifi_world.h"

#include <gtest/gtest.h>

namespace {

using QV::ParseWifiWorld;
using QV::SecurityBit;
using QV::WifiSecurity;
using QV::WifiWorld;
using QV::WifiWorldAp;
using QV::WifiWorldEvent;

TEST(WifiWorldTest, ParsesEveryDirective) {
    // This is a raw literal, so the backslashes in the quoted name reach the parser unchanged and
    // the parser itself has to decode \xc3, \xa9 and the escaped quotes.
    char const* text = R"(# a comment
radio off
interface present
liveness-host localhost
dhcp-server 192.0.2.1
ap ssid="Caf\xc3\xa9 \"A\"" bssid=a:b:c:d:e:f rssi=-61 security=open,wpa2-personal assoc=refuse delay=250ms key="k 1"
ap ssid=Hidden bssid=02:00:00:00:00:02 security=wpa2-enterprise adhoc assoc=fail
link 0A:0B:0C:0D:0E:0F
at 2m radio on
at 30s ap ssid=New bssid=02:00:00:00:00:03 rssi=-40 security=wep
at 30s leave 02:00:00:00:00:02
at 1500ms scan-error 22
at 40s roam 02:00:00:00:00:03
at 50s sleep   # trailing comment
at 51s wake
at 52s unlink
at 53s link 02:00:00:00:00:03
)";
    WifiWorld w;
    std::string error;
    ASSERT_TRUE(ParseWifiWorld(text, w, error)) << error;
    EXPECT_FALSE(w.radioOn);
    EXPECT_TRUE(w.interfacePresent);
    EXPECT_EQ(w.livenessHost, "localhost");
    EXPECT_EQ(w.dhcpServer, "192.0.2.1");
    ASSERT_EQ(w.aps.size(), 2u);
    // Here the compiler decodes the escapes, so the comparison is with the finished UTF-8 bytes.
    EXPECT_EQ(w.aps[0].entry.ssid, "Caf\xc3\xa9 \"A\"");
    // The parser keeps the BSSID as written. The link line names the same access point in padded
    // upper case and is accepted, so the two are matched by value.
    EXPECT_EQ(w.aps[0].entry.bssid, "a:b:c:d:e:f");
    EXPECT_EQ(w.aps[0].entry.rssi, -61);
    // Modes are a bit set, one bit for each name in the comma-separated list.
    EXPECT_EQ(w.aps[0].entry.securityModes, SecurityBit(WifiSecurity::None) | SecurityBit(WifiSecurity::Wpa2Personal));
    EXPECT_EQ(w.aps[0].outcome, WifiWorldAp::Outcome::Refuse);
    EXPECT_EQ(w.aps[0].delayMs, 250);
    EXPECT_TRUE(w.aps[0].hasKey);
    EXPECT_EQ(w.aps[0].key, "k 1");
    EXPECT_TRUE(w.aps[1].entry.adHoc);
    EXPECT_EQ(w.aps[1].outcome, WifiWorldAp::Outcome::Fail);
    EXPECT_EQ(w.linkBssid, "0A:0B:0C:0D:0E:0F");

    // Sorted by time, equal times kept in file order.
    using K = WifiWorldEvent::Kind;
    // The radio line stands first among the timed lines but comes last here, because 2m is 120000
    // ms. The two changes at 30s keep their order: the new access point appears before the other
    // leaves.
    std::vector<std::pair<int64_t, K>> expected = {
        {1500, K::ScanError}, {30000, K::ApAppear}, {30000, K::ApLeave}, {40000, K::Roam},  {50000, K::Sleep},
        {51000, K::Wake},     {52000, K::Unlink},   {53000, K::Link},    {120000, K::RadioOn}};
    // Stops the test on a wrong count, since the loop indexes both lists.
    ASSERT_EQ(w.events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(w.events[i].atMs, expected[i].first) << i;
        EXPECT_EQ(w.events[i].kind, expected[i].second) << i;
    }
    EXPECT_EQ(w.events[0].error, 22);
    EXPECT_EQ(w.events[1].ap.entry.ssid, "New");
}

TEST(WifiWorldTest, RejectsBadInputNamingTheLine) {
    struct Case {
        char const* text;
        char const* error;
    };
    Case const cases[] = {
        {"radio maybe", "line 1: radio must be on or off"},
        {"\n\nap ssid=x", "line 3: access point without bssid"},
        {"ap bssid=1:2:3:4:5", "line 1: bad bssid '1:2:3:4:5'"},
        {"ap bssid=1:2:3:4:5:6 security=wpa4", "line 1: unknown security mode 'wpa4'"},
        {"ap bssid=1:2:3:4:5:6 rssi=loud", "line 1: bad rssi 'loud'"},
        {"ap bssid=1:2:3:4:5:6 ssid=\"open", "line 1: unterminated quoted text"},
        {"ap bssid=1:2:3:4:5:6 ssid=\"\\q\"", "line 1: bad escape in quoted text"},
        {"ap bssid=1:2:3:4:5:6 colour=red", "line 1: unknown access point attribute 'colour'"},
        {"at 5 radio on", "line 1: bad time '5' (use ms, s or m)"},
        {"at 5s explode", "line 1: unknown change 'explode'"},
        {"at 5s scan-error -1", "line 1: scan-error needs an errno value"},
        {"at 5s sleep now", "line 1: 'sleep' takes 0 argument(s)"},
        {"teleport", "line 1: unknown directive 'teleport'"},
        {"link 1:2:3:4:5:6", "link names an unknown access point"},
    };
    for (Case const& c : cases) {
        WifiWorld w;
        std::string error;
        EXPECT_FALSE(ParseWifiWorld(c.text, w, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(WifiWorldTest, BoundsWhatAFileMayHold) {
    WifiWorld w;
    std::string error;
    // One byte over the limit. The text is a single long comment, so nothing but its size can be
    // the reason for refusal.
    std::string huge(QV::kWifiWorldMaxBytes + 1, '#');
    EXPECT_FALSE(ParseWifiWorld(huge, w, error));
    std::string many;
    for (size_t i = 0; i <= QV::kWifiWorldMaxEntries; ++i) many += "at 1s wake\n";
    EXPECT_FALSE(ParseWifiWorld(many, w, error));
    EXPECT_EQ(error, "line 4097: too many entries");
    // A name of 256 bytes is too long; the rest of the line is valid.
    std::string longName = "ap bssid=1:2:3:4:5:6 ssid=" + std::string(256, 'n');
    EXPECT_FALSE(ParseWifiWorld(longName, w, error));
}

TEST(WifiWorldTest, BssidsCompareByValue) {
    // Parts compare as numbers, so a equals 0A.
    EXPECT_TRUE(QV::SameBssid("a:b:c:d:e:f", "0A:0B:0C:0D:0E:0F"));
    // Only the last part differs, 0F against 0E, which is enough to tell them apart.
    EXPECT_FALSE(QV::SameBssid("a:b:c:d:e:f", "0A:0B:0C:0D:0E:0E"));
    EXPECT_TRUE(QV::SameBssid("", ""));
    EXPECT_FALSE(QV::SameBssid("", "0A:0B:0C:0D:0E:0F"));
}

}  // namespace
