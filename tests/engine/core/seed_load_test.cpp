// A first start's seed is read into the store in place and, once "config.dat" is written, kept
// as what reading that file back gives (no reload). Each seed below must leave the store exactly
// as a start on the written "config.dat" does (seed_load_check.h): SSID patterns that stand
// before other networks of their bucket, patterns added twice or removed, a cleared section,
// keys only where the encryption says so, every record kind, a factory copy; and a seed that
// fails must leave the store empty.

#include <gtest/gtest.h>

#include <string>

#include "core/data_store.h"
#include "core_test_files.h"
#include "seed_load_check.h"

namespace {

using QV::DataStore;
using QV::QvString;

std::string Doc(std::string const& body, std::string const& rootAttributes = "protocol=\"2\" ver=\"7\" valid=\"30\"") {
    return "<?xml version=\"1.0\"?>\n<SwConfig " + rootAttributes + ">\n" + body + "\n</SwConfig>\n";
}

// `count` networks in lists of 500, a pattern at the head of each list (so it stands before
// later networks of its bucket), every seventh network with a key.
std::string ManyNetworks(int count) {
    std::string body = "<Add>\n";
    for (int i = 0; i < count; ++i) {
        if (i % 500 == 0) {
            if (i > 0) body += "</NetworkList>\n";
            body += "<NetworkList id=\"" + std::to_string(i / 500 + 1) + "\" profileid=\"3\">\n";
            body += "<Network id=\"" + std::to_string(900000 + i) + "\" name=\"!Chain" + std::to_string(i) + "-*~\" scriptid=\"4\"/>\n";
        }
        body += "<Network id=\"" + std::to_string(i) + "\" name=\"Venue-" + std::to_string(i) + "\" rank=\"" +
                std::to_string(i % 10) + "\" enctype=\"" + (i % 7 == 0 ? "3" : "0") + "\" keyvalue=\"key-" + std::to_string(i) +
                "\" keyindex=\"2\"/>\n";
    }
    body += "</NetworkList>\n</Add>";
    return Doc(body);
}

TEST(SeedLoadTest, TheStoreBuiltFromTheSeedIsWhatItsConfigDatLoadsAs) {
    struct Case {
        char const* what;
        std::string seed;
    } const cases[] = {
        {"many networks, patterns first in their lists", ManyNetworks(20000)},
        {"a pattern added twice, another removed, one replaced by a plain network of its list",
         Doc(R"(<Add><NetworkList id="1" profileid="2">
<Network id="1" name="!A*~" scriptid="1"/><Network id="2" name="Plain"/><Network id="3" name="!B*~"/>
<Network id="4" name="!A*~" scriptid="2"/><Network id="5" name="!C?~"/></NetworkList></Add>
<Remove><NetworkList id="1"><Network id="3"/></NetworkList></Remove>
<Add><NetworkList id="2"><Network id="6" name="!D*~"/><Network id="7" name="!A*~" scriptid="3"/></NetworkList></Add>)")},
        {"a cleared section, then networks again",
         Doc(R"(<Add><NetworkList id="1"><Network id="1" name="!Gone*~"/><Network id="2" name="Gone"/></NetworkList></Add>
<NetworkLists><Clear/></NetworkLists>
<Add><NetworkList id="2"><Network id="3" name="!Kept*~"/><Network id="4" name="Kept"/></NetworkList></Add>)")},
        {"every record kind, a factory copy and an update address",
         Doc(R"(<SERIALNUMBER id="SN-1"/><AutoUpdate interval="3600" url="http://127.0.0.1:9/u?"/>
<DefaultConfig protocol="2" ver="1" valid="30"><Add><NetworkList id="9"><Network id="9" name="Factory"/></NetworkList></Add></DefaultConfig>
<Add><NetworkList id="1" profileid="5"><Network id="1" name="Cafe &amp; Bar" enctype="1" security="2" keyvalue="k" keysize="13"/></NetworkList>
<Profile id="5" protocol="1" ver="2"><_DISPLAYNAME>Five</_DISPLAYNAME><SSID>Cafe</SSID><_STATICIPADDR>10.1.2.3</_STATICIPADDR></Profile>
<Profile id="6"><_CONNORDINAL>300</_CONNORDINAL></Profile>
<Script id="100" name="Login" proto="1" ver="3"><script><FUNCTION name="_Connect"><EXIT code="150"/></FUNCTION></script></Script>
<Credential name="operator"><UserName>u</UserName><Password>p</Password><Realm>r</Realm></Credential></Add>
<Functions><Function id="a/b" mode="on"/><Function id="c" mode="off"/></Functions>
<Remove><Profile id="6"/></Remove>)")},
        {"a directory without validity", Doc("<Add><NetworkList id=\"1\"><Network id=\"1\" name=\"N\"/></NetworkList></Add>", "protocol=\"2\" ver=\"3\"")},
        {"a seed cut in half", ManyNetworks(2000).substr(0, 40000)},
        {"a seed that is no directory", "<html><body>portal</body></html>"},
        {"a seed that says there is no update", Doc("<NoUpdate/>")},
    };
    for (Case const& c : cases) {
        CoreTest::TempDir dir;
        CoreTest::WriteFile(dir.File("def.xml"), c.seed);
        EXPECT_EQ(QV::testing::CheckSeedLoadMatchesReload(dir.Dir()), "") << c.what;
    }
}

// A failed seed leaves the store as empty as it found it, and an intact seed still loads into
// the same store afterwards.
TEST(SeedLoadTest, AFailedSeedLeavesTheStoreEmpty) {
    CoreTest::TempDir dir;
    CoreTest::WriteFile(dir.File("def.xml"), ManyNetworks(3000).substr(0, 90000));
    DataStore store;
    EXPECT_LT(static_cast<int32_t>(store.Init(QvString(dir.Dir().c_str()))), 0);
    QV::QvArray<QV::Network> networks;
    store.GetNetworks(networks);
    EXPECT_EQ(networks.Size(), 0);
    QV::Network found;
    EXPECT_NE(store.FindNetworkBySsid(QvString("Venue-1"), found), 0u);

    CoreTest::WriteFile(dir.File("def.xml"), ManyNetworks(3000));
    ASSERT_EQ(store.Init(QvString(dir.Dir().c_str())), 0u);
    store.GetNetworks(networks);
    EXPECT_EQ(networks.Size(), 3006);
    ASSERT_EQ(store.FindNetworkBySsid(QvString("Venue-2999"), found), 0u);
    EXPECT_EQ(found.id, 2999);
    ASSERT_EQ(store.FindNetworkBySsid(QvString("Chain500-anything"), found), 0u);
    EXPECT_EQ(found.id, 900500);
}

// A directory whose header "config.dat" cannot hold (a protocol or version below -1 reads back as
// damage) is refused before anything is written: a first start on such a seed used to write it,
// find it damaged, recover from the same seed and write it again without end.
TEST(SeedLoadTest, ASeedWhoseHeaderCannotBeStoredIsRefused) {
    for (char const* root : {"protocol=\"-5\" ver=\"1\"", "protocol=\"2\" ver=\"-2\""}) {
        CoreTest::TempDir dir;
        CoreTest::WriteFile(dir.File("def.xml"), Doc("<Add><NetworkList id=\"1\"><Network id=\"1\" name=\"N\"/></NetworkList></Add>", root));
        DataStore store;
        EXPECT_EQ(store.Init(QvString(dir.Dir().c_str())), QV::QV_DS_E_DAMAGED) << root;
        EXPECT_FALSE(CoreTest::Exists(dir.File("config.dat"))) << root;
        QV::QvArray<QV::Network> networks;
        store.GetNetworks(networks);
        EXPECT_EQ(networks.Size(), 0) << root;
    }
}

}  // namespace
