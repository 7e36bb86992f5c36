/*
 * Starts the directory store in a temporary data folder, under a clock that moves only when a test
 * advances it, and checks what it then holds and writes. Data goes from the seed "def.xml" through
 * Init into memory and out to "config.dat" and "default.dat", and a second store on the same
 * folder shows what survived on disk. Lookups, expiry, updates and the factory restore are checked
 * through the store's public calls and the files' bytes. The seed has to be in place before the
 * first Init, since later starts read the saved "config.dat" instead.
 */
#include "core/data_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/core_test_files.h"
#include "support/test_clocks.h"

namespace {

using CoreTest::TempDir;
using QV::DataStore;
using QV::QvString;

// 64 bits wide because the tests multiply it: 1000 days are 86,400,000,000 ms, which a 32-bit
// integer can't hold.
constexpr int64_t kDayMs = 86400LL * 1000;

// Keeps the store's events in the order they arrive. It must be added before Init to catch what
// Init itself reports, and be declared before the store, so that it is destroyed after the store
// that may still point at it.
class StatusCounter final : public QV::UpdateEvents {
public:
    void OnStatus(QV::DataStoreStatus status) override { statuses.push_back(status); }
    void OnProgressPercent(int percent) override { progress.push_back(percent); }
    // Counts just the "applied" entries; the other statuses stay in the list but don't disturb the
    // number. The expiry tests use it to tell whether Init replaced the directory.
    int Applied() const { return static_cast<int>(std::count(statuses.begin(), statuses.end(), QV::kDataStoreStatusApplied)); }

    std::vector<QV::DataStoreStatus> statuses;
    std::vector<int> progress;
};

// Wraps `body` in a directory document. `attributes` goes into the root tag as it is, so the
// caller writes the quotes, as in ver="12"; nothing is escaped.
std::string Doc(std::string const& body, std::string const& attributes) {
    return "<?xml version=\"1.0\"?>\n<SwConfig " + attributes + ">\n" + body + "\n</SwConfig>";
}

// Each test gets its own folder with the standard seed in it. A test that needs another directory
// overwrites "def.xml" before its first Init.
class DataStoreTest : public ::testing::Test {
protected:
    void SetUp() override { CoreTest::WriteFile(dir.File("def.xml"), CoreTest::SeedText()); }

    // The read waits for the background writer first, so the bytes are those of the last save and
    // not of one still under way.
    std::string ConfigBytes() { return CoreTest::ReadFile(dir.File("config.dat")); }

    TempDir dir;
    // Declared before `scoped`, which is built from it and must be destroyed first.
    QVTest::ManualClock clock;
    QVTest::ScopedClock scoped{clock};
};

// Every field of two records, so that a field lost on the way shows by name.
void ExpectSameNetwork(QV::Network const& a, QV::Network const& b) {
    // Puts the network's name into each failure message below, so a mismatch in a loop over many
    // records shows which one it was.
    SCOPED_TRACE(static_cast<char const*>(a.name));
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.networklistid, b.networklistid);
    EXPECT_EQ(a.profileid, b.profileid);
    EXPECT_EQ(a.reserved1, b.reserved1);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.rank, b.rank);
    EXPECT_EQ(a.scriptid, b.scriptid);
    EXPECT_EQ(a.security, b.security);
    EXPECT_EQ(a.keyvalue, b.keyvalue);
    EXPECT_EQ(a.keyindex, b.keyindex);
    EXPECT_EQ(a.keysize, b.keysize);
    EXPECT_EQ(a.assoctype, b.assoctype);
    EXPECT_EQ(a.enctype, b.enctype);
    EXPECT_EQ(a.reserved2, b.reserved2);
    EXPECT_EQ(a.wlsnettype, b.wlsnettype);
    EXPECT_EQ(a.reserved3, b.reserved3);
    EXPECT_EQ(a.reserved4, b.reserved4);
    EXPECT_EQ(a.reserved5, b.reserved5);
}

// The id is only traced and not compared, because the caller fetched both profiles by the same id.
void ExpectSameProfile(QV::Profile const& a, QV::Profile const& b) {
    SCOPED_TRACE(a.id);
    EXPECT_EQ(a.protocol, b.protocol);
    EXPECT_EQ(a.ver, b.ver);
    EXPECT_EQ(a._DISPLAYNAME, b._DISPLAYNAME);
    EXPECT_EQ(a.SERVICETYPE, b.SERVICETYPE);
    EXPECT_EQ(a._USEDISPLAYNAME, b._USEDISPLAYNAME);
    EXPECT_EQ(a._PROTECTED, b._PROTECTED);
    EXPECT_EQ(a._AUTOCONN, b._AUTOCONN);
    EXPECT_EQ(a._CONNORDINAL, b._CONNORDINAL);
    EXPECT_EQ(a._NETTYPE, b._NETTYPE);
    EXPECT_EQ(a._NONBC, b._NONBC);
    EXPECT_EQ(a.reserved1, b.reserved1);
    EXPECT_EQ(a.reserved2, b.reserved2);
    EXPECT_EQ(a._VALIDCONNECTMODES, b._VALIDCONNECTMODES);
    EXPECT_EQ(a._EDITFLAGS, b._EDITFLAGS);
    EXPECT_EQ(a._IPSET, b._IPSET);
    // Addresses are held as four separate numbers, the first one at index 0: a mask starting with
    // 255 has 255 in _STATICIPSNET[0].
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a._STATICIPADDR[i], b._STATICIPADDR[i]);
        EXPECT_EQ(a._STATICIPSNET[i], b._STATICIPSNET[i]);
        EXPECT_EQ(a._STATICIPGWAY[i], b._STATICIPGWAY[i]);
        EXPECT_EQ(a._STATICIPDNS[i], b._STATICIPDNS[i]);
    }
    EXPECT_EQ(a.SSID, b.SSID);
    EXPECT_EQ(a.ASSOCMODE, b.ASSOCMODE);
    EXPECT_EQ(a.ENCTYPE, b.ENCTYPE);
    EXPECT_EQ(a._WLSNETTYPE, b._WLSNETTYPE);
    EXPECT_EQ(a.CCHNUM, b.CCHNUM);
    EXPECT_EQ(a.CHMODE, b.CHMODE);
    EXPECT_EQ(a.USE8021x, b.USE8021x);
    EXPECT_EQ(a.KEYSTATIC, b.KEYSTATIC);
    EXPECT_EQ(a.KEYVALUE, b.KEYVALUE);
    EXPECT_EQ(a.KEYTYPE, b.KEYTYPE);
    EXPECT_EQ(a._KEYINDEX, b._KEYINDEX);
    EXPECT_EQ(a.KEYSIZE, b.KEYSIZE);
    EXPECT_EQ(a._AGGREGATE, b._AGGREGATE);
    EXPECT_EQ(a._GROUPTYPE, b._GROUPTYPE);
    EXPECT_EQ(a._SPECIALNETWORK, b._SPECIALNETWORK);
}

// Sorting by name lets two stores be compared index by index even if they list their networks in a
// different order. This needs distinct names: records with equal names could end up in either
// order.
std::vector<QV::Network> SortedNetworks(DataStore& store) {
    QV::QvArray<QV::Network> list;
    store.GetNetworks(list);
    std::vector<QV::Network> v(list.begin(), list.end());
    std::sort(v.begin(), v.end(), [](auto const& a, auto const& b) { return a.name < b.name; });
    return v;
}

size_t SortedNetworksCount(DataStore& store) { return SortedNetworks(store).size(); }

// Only "def.xml" exists at the start, so both .dat files found after Init were written by it.
TEST_F(DataStoreTest, SeedLoadsAndStoresBothFiles) {
    DataStore store;
    ASSERT_EQ(store.Init(QvString(dir.Dir().c_str())), 0u);
    EXPECT_TRUE(CoreTest::Exists(dir.File("config.dat")));
    EXPECT_TRUE(CoreTest::Exists(dir.File("default.dat")));

    QV::Configuration header;
    store.GetConfigurationData(header);
    EXPECT_EQ(header.ver, 12);
    EXPECT_EQ(header.groupid, "TSK-EU");
    EXPECT_EQ(header.serialnumber, "SN-TSK-000123");
    EXPECT_EQ(header.interval, 86400);
    EXPECT_EQ(header.url, "http://127.0.0.1:9/directory?client=skylet&");
    // The header counts seconds and the clock milliseconds. Exact equality holds because the clock
    // doesn't move during the test.
    EXPECT_EQ(header.lastUpdate, clock.NowWallMs() / 1000);
    EXPECT_EQ(store.AutoUpdateInterval(), 86400);

    QV::Network secure;
    ASSERT_EQ(store.FindNetworkBySsid(QvString("Tamsel Secure"), secure), 0u);
    EXPECT_EQ(secure.keyvalue, "demo-wpa-passphrase");
    EXPECT_EQ(secure.profileid, 10);
    QV::Profile partner;
    ASSERT_EQ(store.FindProfileById(30, partner), 0u);
    EXPECT_EQ(partner._STATICIPSNET[0], 255);
    QV::Script script;
    ASSERT_EQ(store.FindScriptByName(QvString("_Default"), script), 0u);
    EXPECT_EQ(script.id, 900);
    // Find gives an offset, so 0 means that the body begins with its own Script tag: the element
    // is kept whole, not just its content.
    EXPECT_EQ(script.body.Find("<Script id=\"900\""), 0u);
    QV::Credential credential;
    ASSERT_EQ(store.GetCredential(QvString("operator"), credential), 0u);
    EXPECT_EQ(credential.Password, "preconfigured");
    EXPECT_EQ(credential.Realm, "tamsel.example");
    QvString url;
    ASSERT_EQ(store.GetFunction(QvString("/client/phone-home-reg/url/"), url), 0u);
    EXPECT_EQ(url, "http://127.0.0.1:9/register?client=skylet");

    // The lookups run while the table is being filled, from top to bottom, and the loop only
    // compares their results. "_default" and "Operator" differ from stored names in case alone, so
    // they also prove that these lookups are case-sensitive.
    struct Miss {
        char const* what;
        QVRESULT result;
    } const misses[] = {
        {"empty ssid", store.FindNetworkBySsid(QvString(""), secure)},
        {"unknown ssid", store.FindNetworkBySsid(QvString("Elsewhere"), secure)},
        {"profile", store.FindProfileById(77, partner)},
        {"script id", store.FindScriptById(77, script)},
        {"script name", store.FindScriptByName(QvString("_default"), script)},
        {"function", store.GetFunction(QvString("/nope/"), url)},
        {"credential", store.GetCredential(QvString("Operator"), credential)},
    };
    for (auto const& m : misses) {
        EXPECT_EQ(m.result, QV::QV_DS_E_NOT_FOUND) << m.what;
    }
    EXPECT_EQ(url, "http://127.0.0.1:9/register?client=skylet");  // untouched by the miss
}

TEST_F(DataStoreTest, ShippedSeedsLoad) {
    // Four steps up from tests/engine/core/data lead to the source root, and from there the path
    // goes down into tools/demo-data.
    std::string const demo = CoreTest::DataPath("../../../../tools/demo-data/def.xml");
    struct Case {
        char const* what;
        std::string text;
        size_t networks;
        char const* wildcardSsid;
    } const cases[] = {
        {"test seed", CoreTest::SeedText("127.0.0.1:8080", "127.0.0.1:8080"), 9, "Tamsel-Lounge"},
        {"demo seed",
         CoreTest::ReplaceAll(CoreTest::ReplaceAll(CoreTest::ReadFile(demo), "@HOST@:@PORT@", "127.0.0.1:8080"),
                              "@PORTAL@", "127.0.0.1:8080"),
         12,
         "Partner Mall Hotspot"},
    };
    for (auto const& c : cases) {
        ASSERT_FALSE(c.text.empty()) << c.what;
        // A new folder for each seed: in a shared one the second Init would read the "config.dat"
        // left by the first case and never reach its own seed.
        CoreTest::TempDir seedDir;
        CoreTest::WriteFile(seedDir.File("def.xml"), c.text);
        DataStore store;
        ASSERT_EQ(store.Init(QvString(seedDir.Dir().c_str())), 0u) << c.what;
        EXPECT_EQ(SortedNetworksCount(store), c.networks) << c.what;
        QV::Network n;
        EXPECT_EQ(store.FindNetworkBySsid(QvString(c.wildcardSsid), n), 0u) << c.what;
        EXPECT_EQ(store.FindNetworkBySsid(QvString("Cafe.Net1"), n), 0u) << c.what;
        // The C++ literal doubles the backslash; the field itself reads !Cafe\.Net.~ and names the
        // pattern that matched "Cafe.Net1".
        EXPECT_EQ(n.wildcard, "!Cafe\\.Net.~") << c.what;
        QV::Script s;
        EXPECT_EQ(store.FindScriptByName(QvString("_FreeDefault"), s), 0u) << c.what;
        // npos means not found: no placeholder may be left in the body, and the next check wants
        // the real address in its place.
        EXPECT_EQ(s.body.Find("@HOST@"), QvString::npos) << c.what;
        EXPECT_NE(s.body.Find("http://127.0.0.1:8080/"), QvString::npos) << c.what;
        // The captive portal's own script, its probe address filled in.
        ASSERT_EQ(store.FindNetworkBySsid(QvString("Tamsel Portal"), n), 0u) << c.what;
        // Follows the link from the network to its script by id, so a wrong scriptid fails here
        // even if the script itself was loaded.
        ASSERT_EQ(store.FindScriptById(n.scriptid, s), 0u) << c.what;
        EXPECT_EQ(s.name, "TamselTestPortal") << c.what;
        EXPECT_NE(s.body.Find("http://127.0.0.1:8080/generate_204"), QvString::npos) << c.what;
        EXPECT_EQ(s.body.Find("@PORTAL@"), QvString::npos) << c.what;
        // The factory copy restores the same directory.
        ASSERT_EQ(store.Restore(true), 0u) << c.what;
        // The same count as after the first load shows that no network was lost or doubled on the
        // way through the factory copy.
        EXPECT_EQ(SortedNetworksCount(store), c.networks) << c.what;
    }
}

// Compares the directory that one store parsed from the seed, still in its memory, with the one
// that a second store read back from "config.dat".
TEST_F(DataStoreTest, RoundTripThroughConfigDatKeepsEveryField) {
    DataStore seeded;
    ASSERT_EQ(seeded.Init(QvString(dir.Dir().c_str())), 0u);
    std::remove(dir.File("def.xml").c_str());  // the second store must read config.dat
    DataStore reloaded;
    ASSERT_EQ(reloaded.Init(QvString(dir.Dir().c_str())), 0u);

    std::vector<QV::Network> const a = SortedNetworks(seeded), b = SortedNetworks(reloaded);
    // Pinning the count first keeps the test from passing on two empty lists, and equal sizes make
    // the indexing below valid.
    ASSERT_EQ(a.size(), 9u);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        ExpectSameNetwork(a[i], b[i]);
    }
    for (int id : {10, 20, 30, 40}) {
        QV::Profile p, q;
        ASSERT_EQ(seeded.FindProfileById(id, p), 0u);
        ASSERT_EQ(reloaded.FindProfileById(id, q), 0u);
        ExpectSameProfile(p, q);
    }
    for (int id : {100, 200, 400, 900, 901}) {
        QV::Script s, t;
        ASSERT_EQ(seeded.FindScriptById(id, s), 0u);
        ASSERT_EQ(reloaded.FindScriptById(id, t), 0u);
        EXPECT_EQ(s.name, t.name);
        EXPECT_EQ(s.proto, t.proto);
        EXPECT_EQ(s.ver, t.ver);
        EXPECT_EQ(s.body, t.body);
    }
    for (char const* name : {"basic", "operator"}) {
        QV::Credential c, d;
        ASSERT_EQ(seeded.GetCredential(QvString(name), c), 0u);
        ASSERT_EQ(reloaded.GetCredential(QvString(name), d), 0u);
        EXPECT_EQ(c.UserName, d.UserName);
        EXPECT_EQ(c.Password, d.Password);
        EXPECT_EQ(c.Certificate, d.Certificate);
        EXPECT_EQ(c.Prefix, d.Prefix);
        EXPECT_EQ(c.Realm, d.Realm);
    }
    QV::Configuration h1, h2;
    seeded.GetConfigurationData(h1);
    reloaded.GetConfigurationData(h2);
    EXPECT_EQ(h1.protocol, h2.protocol);
    EXPECT_EQ(h1.ver, h2.ver);
    EXPECT_EQ(h1.valid, h2.valid);
    EXPECT_EQ(h1.minretry, h2.minretry);
    EXPECT_EQ(h1.groupid, h2.groupid);
    EXPECT_EQ(h1.interval, h2.interval);
    EXPECT_EQ(h1.url, h2.url);
    EXPECT_EQ(h1.serialnumber, h2.serialnumber);
    // The clock hasn't moved, but the value still has to come from the file and match to the
    // second.
    EXPECT_EQ(h1.lastUpdate, h2.lastUpdate);
}

TEST_F(DataStoreTest, WildcardLookups) {
    // Replaces the fixture's seed before the store first starts. The networks carry no profileid
    // of their own; the 5 expected below comes from their list.
    CoreTest::WriteFile(dir.File("def.xml"), Doc(R"(<Add><NetworkList id="1" profileid="5">
<Network id="1" name="Cafe" rank="1"/>
<Network id="2" name="!Cafe*~" rank="2"/>
<Network id="3" name="!Caf*~" rank="3"/>
</NetworkList></Add>)", "ver=\"1\""));
    DataStore store;
    ASSERT_EQ(store.Init(QvString(dir.Dir().c_str())), 0u);
    // "Cafe2" fits both patterns and gets id 2, which was added before id 3. "Cafx" fails !Cafe*~
    // and falls through to !Caf*~, id 3.
    struct Case {
        char const* ssid;
        int id;
        char const* wildcard;
    } const cases[] = {
        {"Cafe", 1, ""},            // the exact record wins over every pattern
        {"Cafe2", 2, "!Cafe*~"},    // the pattern added first wins
        {"Cafx", 3, "!Caf*~"},
    };
    for (auto const& c : cases) {
        QV::Network n;
        ASSERT_EQ(store.FindNetworkBySsid(QvString(c.ssid), n), 0u) << c.ssid;
        EXPECT_EQ(n.id, c.id) << c.ssid;
        // The record returned carries the SSID asked for, not the stored name: "Cafe2" comes back
        // as the name although the record is stored as "!Cafe*~". The pattern is reported in
        // `wildcard`, which is empty for an exact match.
        EXPECT_EQ(n.name, c.ssid);
        EXPECT_EQ(n.wildcard, c.wildcard) << c.ssid;
        EXPECT_EQ(n.profileid, 5);
    }
    // A copy keeps the wildcard; storing it drops it.
    QV::Network found;
    store.FindNetworkBySsid(QvString("Cafe2"), found);
    QV::Network const copy = found;
    EXPECT_EQ(copy.wildcard, "!Cafe*~");

    QV::QvArray<QV::Network> list;
    list.Append(found);
    list.Append(found);
    // GetNetworks appends and doesn't clear the list first: the 2 entries already there plus the 3
    // stored networks make 5, with the old ones still in front.
    store.GetNetworks(list);
    ASSERT_EQ(list.Size(), 5);
    EXPECT_EQ(list[0].name, "Cafe2");
    EXPECT_EQ(list[1].name, "Cafe2");
}

// With neither a seed nor saved files, Init reports its own result code, lookups simply miss, and
// no "config.dat" is created from the empty directory.
TEST_F(DataStoreTest, NoFilesLeaveAnEmptyStore) {
    std::remove(dir.File("def.xml").c_str());
    DataStore store;
    EXPECT_EQ(store.Init(QvString(dir.Dir().c_str())), QV::QV_DS_S_NO_DATA_FILE);
    QV::Network n;
    EXPECT_EQ(store.FindNetworkBySsid(QvString("Tamsel"), n), QV::QV_DS_E_NOT_FOUND);
    EXPECT_FALSE(CoreTest::Exists(dir.File("config.dat")));
}

// A working directory (WorkNet) valid for `valid` days whose factory document holds FactoryNet.
std::string WorkingWithFactory(int valid, int factoryValid = 0) {
    // The factory document sits inside the working one and has its own validity and group, so the
    // header shows which of the two is loaded: "F" for factory, "W" for working. With the default
    // validity of 0 it doesn't expire.
    std::string const factory =
        "<DefaultConfig protocol=\"1\" ver=\"1\" valid=\"" + std::to_string(factoryValid) + "\" groupid=\"F\"><Add><NetworkList id=\"9\"><Network "
        "name=\"FactoryNet\"/></NetworkList></Add></DefaultConfig>";
    return Doc(factory + "<Add><NetworkList id=\"1\"><Network name=\"WorkNet\"/></NetworkList></Add>",
               "ver=\"5\" valid=\"" + std::to_string(valid) + "\" groupid=\"W\"");
}

TEST_F(DataStoreTest, ExpiryRestoresTheFactoryDirectoryOnce) {
    CoreTest::WriteFile(dir.File("def.xml"), WorkingWithFactory(3));
    {
        DataStore first;
        ASSERT_EQ(first.Init(QvString(dir.Dir().c_str())), 0u);
        QV::Network n;
        EXPECT_EQ(first.FindNetworkBySsid(QvString("WorkNet"), n), 0u);
    }
    // Two of the three valid days have passed, so the start below must leave the directory alone.
    clock.Advance(2 * kDayMs);
    {
        StatusCounter counter;
        DataStore stillValid;
        stillValid.AddEventHandler(&counter);
        ASSERT_EQ(stillValid.Init(QvString(dir.Dir().c_str())), 0u);
        EXPECT_EQ(counter.Applied(), 0);
    }
    // Now exactly three days have passed for a validity of 3: the limit itself already counts as
    // expired.
    clock.Advance(1 * kDayMs);
    StatusCounter counter;
    DataStore expired;
    expired.AddEventHandler(&counter);
    ASSERT_EQ(expired.Init(QvString(dir.Dir().c_str())), 0u);
    // Exactly one: the factory directory must be applied, and must not be found expired in its
    // turn, since its validity is 0.
    EXPECT_EQ(counter.Applied(), 1);
    EXPECT_FALSE(expired.IsExpired());
    QV::Network n;
    EXPECT_EQ(expired.FindNetworkBySsid(QvString("FactoryNet"), n), 0u);
    EXPECT_EQ(expired.FindNetworkBySsid(QvString("WorkNet"), n), QV::QV_DS_E_NOT_FOUND);
    QV::Configuration header;
    expired.GetConfigurationData(header);
    // A restored directory has not come from an update, so its date is 0 and it has no etag.
    EXPECT_EQ(header.lastUpdate, 0);
    EXPECT_EQ(header.groupid, "F");
    EXPECT_EQ(header.etag, "");

    // The restored directory is not restored again.
    StatusCounter again;
    DataStore later;
    later.AddEventHandler(&again);
    clock.Advance(100 * kDayMs);
    ASSERT_EQ(later.Init(QvString(dir.Dir().c_str())), 0u);
    EXPECT_EQ(again.Applied(), 0);
}

TEST_F(DataStoreTest, ValidityZeroNeverExpires) {
    CoreTest::WriteFile(dir.File("def.xml"), WorkingWithFactory(0));
    // The temporary store lives just for this statement. It leaves a "config.dat" dated now for
    // the second store to find 1000 days later.
    DataStore().Init(QvString(dir.Dir().c_str()));
    clock.Advance(1000 * kDayMs);
    DataStore store;
    ASSERT_EQ(store.Init(QvString(dir.Dir().c_str())), 0u);
    QV::Network n;
    EXPECT_EQ(store.FindNetworkBySsid(QvString("WorkNet"), n), 0u);
}

TEST_F(DataStoreTest, SeedThatIsExpiredAtOnceDoesNotLoopForEver) {
    // No factory document and a validity below one day: restoring loads this seed again.
    CoreTest::WriteFile(dir.File("def.xml"),
                        Doc("<Add><NetworkList id=\"1\"><Network name=\"SeedNet\"/></NetworkList></Add>", "ver=\"2\" valid=\"-1\""));
    StatusCounter counter;
    DataStore store;
    store.AddEventHandler(&counter);
    // A negative result is a failure. Any other code is accepted, because the point here is that
    // Init comes back with a usable directory.
    EXPECT_FALSE(static_cast<int32_t>(store.Init(QvString(dir.Dir().c_str()))) < 0);
    // An upper bound rather than an exact count: a few attempts at restoring are fine, repeating
    // them without end is not.
    EXPECT_LE(counter.Applied(), 3);
    QV::Network n;
    EXPECT_EQ(store.FindNetworkBySsid(QvString("SeedNet"), n), 0u);
}

TEST_F(DataStoreTest, RepliesAppliedToTheStore) {
    DataStore store;
    ASSERT_EQ(store.Init(QvString(dir.Dir().c_str())), 0u);
    // Done before the snapshot below, because it rewrites "config.dat" itself.
    ASSERT_EQ(store.SetRegistrationNumber(QvString("REG-42")), 0u);
    std::string const before = ConfigBytes();
    // Moves the date after the snapshot, so that a rejected reply which still touched the header's
    // dates would change the bytes.
    clock.Advance(2 * kDayMs);
    QV::Network n;

    // Replies that must be refused, each with its own result code. The truncated one holds a
    // complete "Half" network ahead of the cut, which would show up if records were applied while
    // reading.
    struct Case {
        char const* what;
        std::string reply;
        QVRESULT result;
    } const failures[] = {
        {"portal page", "<html><body><form action=\"/login\"></form></body></html>", QV::QV_DS_E_NO_DIRECTORY},
        {"empty reply", "", QV::QV_DS_E_NO_DIRECTORY},
        {"invalid request", Doc("<InvalidRequest/>", "ver=\"12\""), QV::QV_DS_E_INVALID_REQUEST},
        {"truncated", "<SwConfig ver=\"13\"><Add><NetworkList id=\"1\"><Network name=\"Half\"/>", QV::QV_DS_E_TRUNCATED},
    };
    for (auto const& c : failures) {
        EXPECT_EQ(store.ApplyIncrementalUpdate(QvString(c.reply.c_str())), c.result) << c.what;
        // Compares the whole file, so a refused reply may change neither the records nor the
        // header.
        EXPECT_EQ(ConfigBytes(), before) << c.what;
        EXPECT_EQ(store.FindNetworkBySsid(QvString("Half"), n), QV::QV_DS_E_NOT_FOUND);
    }

    // No newer directory: the same records, the dates move on, validity counts down.
    EXPECT_EQ(store.ApplyIncrementalUpdate(QvString(Doc("<NoUpdate/>", "ver=\"12\"").c_str())), QV::QV_DS_S_NO_UPDATE);
    QV::Configuration header;
    store.GetConfigurationData(header);
    EXPECT_EQ(header.lastUpdate, clock.NowWallMs() / 1000);
    // The seed is valid for 30 days and 2 have passed: 30 - 2 = 28. As lastUpdate has moved to
    // now, counting off those days keeps the expiry at the same moment as before.
    EXPECT_EQ(header.valid, 28);
    EXPECT_EQ(header.registrationNumber, "REG-42");
    EXPECT_EQ(store.FindNetworkBySsid(QvString("Tamsel"), n), 0u);

    // An incremental reply edits the directory and keeps the registration number.
    std::string const edit = Doc(R"(<Remove><NetworkList id="1"><Network id="2"/></NetworkList><Credential name="basic"/></Remove>
<Add><NetworkList id="5" profileid="10"><Network id="50" name="NewVenue" scriptid="100"/></NetworkList></Add>
<Functions><Function id="/client/free-login/" mode="0"/></Functions>)",
                                 "ver=\"13\" valid=\"30\" groupid=\"TSK-EU\"");
    // The reply removes one network and one credential, adds a network and sets a function.
    // "Tamsel" isn't mentioned in it and therefore must stay.
    ASSERT_EQ(store.ApplyIncrementalUpdate(QvString(edit.c_str())), 0u);
    EXPECT_EQ(store.FindNetworkBySsid(QvString("TamselAir"), n), QV::QV_DS_E_NOT_FOUND);
    EXPECT_EQ(store.FindNetworkBySsid(QvString("NewVenue"), n), 0u);
    EXPECT_EQ(store.FindNetworkBySsid(QvString("Tamsel"), n), 0u);
    QV::Credential c;
    EXPECT_EQ(store.GetCredential(QvString("basic"), c), QV::QV_DS_E_NOT_FOUND);
    QvString mode;
    store.GetFunction(QvString("/client/free-login/"), mode);
    // The function was given a mode and no URL, and GetFunction then returns the mode's text.
    EXPECT_EQ(mode, "0");
    store.GetConfigurationData(header);
    EXPECT_EQ(header.ver, 13);
    // The reply holds no registration number, so the store has to carry it over from the old
    // header. The full update below must do the same.
    EXPECT_EQ(header.registrationNumber, "REG-42");
    // The previous version stays beside it.
    EXPECT_TRUE(CoreTest::Exists(dir.File("config.datbak")));

    // A full reply replaces everything.
    ASSERT_EQ(store.ApplyFullUpdate(QvString(Doc("<Add><Network name=\"Only\"/></Add>", "ver=\"20\"").c_str()), false), 0u);
    EXPECT_EQ(store.FindNetworkBySsid(QvString("Tamsel"), n), QV::QV_DS_E_NOT_FOUND);
    EXPECT_EQ(store.FindNetworkBySsid(QvString("Only"), n), 0u);
    store.GetConfigurationData(header);
    EXPECT_EQ(header.registrationNumber, "REG-42");
}

TEST_F(DataStoreTest, NoUpdateAfterAFactoryRestoreKeepsItsValidity) {
    // A restored directory has lastUpdate 0 ("never updated"), which is no elapsed time.
    CoreTest::WriteFile(dir.File("def.xml"), WorkingWithFactory(30, 5));
    DataStore store;
    ASSERT_EQ(store.Init(QvString(dir.Dir().c_str())), 0u);
    // Switches to the factory directory, valid for 5 days, and sets lastUpdate to 0.
    ASSERT_EQ(store.Restore(true), 0u);
    EXPECT_EQ(store.ApplyIncrementalUpdate(QvString(Doc("<NoUpdate/>", "ver=\"1\"").c_str())), QV::QV_DS_S_NO_UPDATE);
    EXPECT_FALSE(store.IsExpired());
    QV::Network n;
    EXPECT_EQ(store.FindNetworkBySsid(QvString("FactoryNet"), n), 0u);
    QV::Configuration header;
    store.GetConfigurationData(header);
    EXPECT_EQ(header.lastUpdate, clock.NowWallMs() / 1000);
    // Still 5: nothing is taken off when lastUpdate was 0. Counted as a real date it would mean
    // decades of elapsed time and use up the 5 days at once.
    EXPECT_EQ(header.valid, 5);
}

TEST_F(DataStoreTest, HeaderWritesKeepABackupOfThePreviousFile) {
    DataStore store;
    ASSERT_EQ(store.Init(QvString(dir.Dir().c_str())), 0u);
    std::string const before = ConfigBytes();
    ASSERT_EQ(store.SetRegistrationNumber(QvString("R-1")), 0u);
    // Checked before the next header write, which would rotate the file again and replace this
    // backup.
    EXPECT_EQ(CoreTest::ReadFile(dir.File("config.datbak")), before);
    ASSERT_EQ(store.ClearLastSuccessfulUpdate(), 0u);

    // A second store reads the header from disk, so both writes must have landed, and the second
    // must have kept the registration number set by the first.
    DataStore reread;
    ASSERT_EQ(reread.Init(QvString(dir.Dir().c_str())), 0u);
    QV::Configuration header;
    reread.GetConfigurationData(header);
    EXPECT_EQ(header.registrationNumber, "R-1");
    EXPECT_EQ(header.lastUpdate, 0);
}

// The seed's two parts hold one network each, so the one that is found tells where Restore read
// from: "FactoryNet" for "default.dat", "WorkNet" for the seed.
TEST_F(DataStoreTest, RestoreReloadsTheFactoryDocument) {
    CoreTest::WriteFile(dir.File("def.xml"), WorkingWithFactory(30));
    DataStore store;
    ASSERT_EQ(store.Init(QvString(dir.Dir().c_str())), 0u);
    ASSERT_EQ(store.Restore(true), 0u);
    QV::Network n;
    EXPECT_EQ(store.FindNetworkBySsid(QvString("FactoryNet"), n), 0u);
    EXPECT_EQ(store.FindNetworkBySsid(QvString("WorkNet"), n), QV::QV_DS_E_NOT_FOUND);

    // Without default.dat the seed comes back.
    std::remove(dir.File("default.dat").c_str());
    // "def.xml" is still in the folder, and its working part is loaded, not the factory document
    // nested in it.
    ASSERT_EQ(store.Restore(true), 0u);
    EXPECT_EQ(store.FindNetworkBySsid(QvString("WorkNet"), n), 0u);
}

}  // namespace
