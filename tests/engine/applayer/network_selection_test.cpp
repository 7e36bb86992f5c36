// Network selection: which scanned networks become candidates, how they are ranked and grouped,
// and when the application is offered a network or an automatic connect starts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "applayer/network_selection.h"
#include "applayer/tal_network_enumerator.h"
#include "engine/applayer/fake_directory_core.h"
#include "engine/applayer/fake_wifi_adapter.h"
#include "support/temp_dir.h"

using QVTest::MakeNetwork;
using TamselAppLayer::NetworkSelection;
using TamselAppLayer::ProbeCache;
using TamselAppLayer::TalConnectableNetwork;
using TamselAppLayer::TalNetworkEnumerator;

namespace {

class SelectionTest : public ::testing::Test {
protected:
    // Free networks are switched on for each test; a test that needs other settings calls
    // LoadSettings again. The caches and the exclusion list start from an empty folder, so no
    // verdict, rating or exclusion carries over between tests.
    void SetUp() override {
        LoadSettings("<FreeNetworksSupport>true</FreeNetworksSupport>");
        ASSERT_TRUE(caches.Open(DataPath()));
        ASSERT_FALSE(QV::Failed(exclusions.Initialize(DataPath(), "nwkexclusion.dat")));
    }
    void TearDown() override { configuration.Uninitialize(); }

    // Replaces the whole settings file, so keys from an earlier call are gone and must be repeated
    // if still wanted. The old configuration is closed before the new file is read. The assertions
    // return from this helper only, not from a test that calls it.
    void LoadSettings(std::string const& keys) {
        configuration.Uninitialize();
        ASSERT_TRUE(dir.Write("talconfig.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n" + keys + "\n</root>"));
        ASSERT_FALSE(QV::Failed(configuration.Initialize(dir.File("talconfig.xml").c_str())));
    }
    QV::QvString DataPath() { return QV::QvString((dir.Path() + "/").c_str()); }

    // Types of the candidates in order, as "ssid/last bssid byte".
    std::vector<std::string> Order() {
        std::vector<std::string> out;
        for (auto const& c : selection.Candidates()) {
            out.push_back(QVTest::FakeWifiAdapter::Ssid(c.network) + "/" + std::to_string(c.network.bssid[5]));
        }
        return out;
    }
    NetworkSelection::Outcome Enumerate(bool force = false) {
        // The last argument is false here, so candidates come from the scan list.
        // ConnectedOnlyUsesTheAdapterRecord passes true and gets only the adapter's current
        // network.
        return selection.EnumerateNetworks(&adapter, adapter.ScanList(), force, false);
    }

    QVTest::TempDir dir;
    QVTest::FakeDirectoryCore core;
    QVTest::FakeWifiAdapter adapter;
    TamselAppLayer::TalConfiguration configuration;
    TamselAppLayer::NetworkCaches caches;
    TamselAppLayer::FreeNetworksExclusionList exclusions;
    // Built from the four members before it, so it must stay declared after them: members are
    // constructed in order of declaration and destroyed in reverse. The adapter is not among them;
    // it is handed over with each enumeration.
    NetworkSelection selection{core, configuration, caches, exclusions};
};

// Checks one network at a time, before any grouping. Result 0 makes it a candidate and 4 leaves it
// out. An open unknown network passes here with weight 16, although EnumerateNetworks drops it
// later under the default weights; see WeightGroupsThatAreDropped.
TEST_F(SelectionTest, WhichNetworksAreCandidates) {
    core.AddNetwork("OpNet");
    core.AddNetwork("ProbeNet", "", 0, true);
    core.AddNetwork("FreeDir", "free");
    core.AddNetwork("Inflight", "inflight");
    unsigned char const negative[6] = {0x02, 0, 0, 0, 0, 0x31};
    unsigned char const positive[6] = {0x02, 0, 0, 0, 0, 0x32};
    // Verdicts belong to a BSSID, not to an SSID. The last byte ties each one to the scanned
    // networks built with the same number, so 0x31 rejects both ProbeNet and OpNet.
    caches.probe.SetBssidProbeCacheResult(negative, ProbeCache::ProbeCacheNegative);
    // A positive verdict lifts a probe network to a full operator network: type TalNetworkTamsel
    // and weight 8, where an unknown verdict leaves it at TalNetworkTamselProbe and weight 4.
    caches.probe.SetBssidProbeCacheResult(positive, ProbeCache::ProbeCachePositive);
    unsigned char const excluded[6] = {0x02, 0, 0, 0, 0, 0x40};
    // Three SSIDs are scanned with this BSSID. The exclusion takes out the unknown and the
    // directory free network but leaves the operator network, so the network's type must be known
    // before the list is applied.
    exclusions.AddBSSID(excluded);

    struct Case {
        char const* what;
        QV::WiFiNetwork scanned;
        int result;
        TalNetworkType type;
        int weight;
    } const cases[] = {
        {"operator network", MakeNetwork("OpNet", 1), 0, TalNetworkTamsel, 8},
        {"WPA2 personal operator network", MakeNetwork("OpNet", 2, 80, QV::WiFiAuthWpa2Psk), 0, TalNetworkTamsel, 8},
        {"WPA2 802.1X never", MakeNetwork("OpNet", 3, 80, QV::WiFiAuthWpa28021X), 4, TalNetworkUnknown, 0},
        {"shared key never", MakeNetwork("OpNet", 4, 80, QV::WiFiAuthSharedKey), 4, TalNetworkUnknown, 0},
        {"signal at the threshold kept", MakeNetwork("OpNet", 5, 30), 0, TalNetworkTamsel, 8},
        {"signal below the threshold dropped", MakeNetwork("OpNet", 6, 29), 4, TalNetworkUnknown, 0},
        {"probe network, verdict unknown", MakeNetwork("ProbeNet", 0x30), 0, TalNetworkTamselProbe, 4},
        {"probe network, negative verdict", MakeNetwork("ProbeNet", 0x31), 4, TalNetworkUnknown, 0},
        {"probe network, positive verdict", MakeNetwork("ProbeNet", 0x32), 0, TalNetworkTamsel, 8},
        {"negative verdict drops even an operator network", MakeNetwork("OpNet", 0x31), 4, TalNetworkUnknown, 0},
        {"directory free network", MakeNetwork("FreeDir", 7), 0, TalNetworkFree, 8},
        {"directory free network even encrypted", MakeNetwork("FreeDir", 8, 80, QV::WiFiAuthWpa2Psk, QV::EncryptionWpa),
         0, TalNetworkFree, 8},
        {"inflight weight whatever the type", MakeNetwork("Inflight", 9), 0, TalNetworkTamsel, 16},
        {"open unknown network", MakeNetwork("Cafe", 10), 0, TalNetworkUnknown, 16},
        {"encrypted unknown network", MakeNetwork("Cafe", 11, 80, QV::WiFiAuthWpa2Psk, QV::EncryptionWpa), 4,
         TalNetworkUnknown, 0},
        {"excluded unknown network", MakeNetwork("Cafe", 0x40), 4, TalNetworkUnknown, 0},
        {"excluded directory free network", MakeNetwork("FreeDir", 0x40), 4, TalNetworkUnknown, 0},
        {"operator network is never excluded", MakeNetwork("OpNet", 0x40), 0, TalNetworkTamsel, 8},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TalConnectableNetwork candidate;
        // The last argument switches the signal threshold on: 30 passes and 29 does not. The call
        // after the table passes false and gets a candidate at signal 5.
        EXPECT_EQ(c.result, selection.GetConnectableNetwork(c.scanned, candidate, true));
        // Type and weight are compared only for accepted networks; the values in the rejected rows
        // are fillers.
        if (c.result == 0) {
            EXPECT_EQ(c.type, candidate.type);
            EXPECT_EQ(c.weight, candidate.weight);
        }
    }

    QV::WiFiNetwork adHoc = MakeNetwork("OpNet", 12);
    // The SSID is a known operator network with default signal and security, so only the network
    // type can cause the rejection.
    adHoc.networkType = QV::WirelessNetworkType2;
    TalConnectableNetwork candidate;
    EXPECT_EQ(4, selection.GetConnectableNetwork(adHoc, candidate, true));
    EXPECT_EQ(0, selection.GetConnectableNetwork(MakeNetwork("OpNet", 6, 5), candidate, false));  // no threshold
}

// With the setting off, a network the directory itself marks as free is refused just like an open
// unknown one, so only the operator network is left.
TEST_F(SelectionTest, FreeNetworksDisabledLeavesOnlyOperatorNetworks) {
    LoadSettings("<FreeNetworksSupport>false</FreeNetworksSupport>");
    core.AddNetwork("OpNet");
    core.AddNetwork("FreeDir", "free");
    TalConnectableNetwork candidate;
    EXPECT_EQ(0, selection.GetConnectableNetwork(MakeNetwork("OpNet", 1), candidate, true));
    EXPECT_EQ(4, selection.GetConnectableNetwork(MakeNetwork("FreeDir", 2), candidate, true));
    EXPECT_EQ(4, selection.GetConnectableNetwork(MakeNetwork("Cafe", 3), candidate, true));
}

TEST_F(SelectionTest, DirectoryIsAskedWithTheSsidBytesAndLength) {
    std::string const full(32, 'Q');
    // The SSID fills its 32-byte field. Code that looked for a terminator would read past the
    // field and ask the directory for the wrong name.
    core.AddNetwork(full);
    QV::WiFiNetwork n = MakeNetwork(full, 1);  // all 32 bytes used: no terminator in the record
    TalConnectableNetwork candidate;
    EXPECT_EQ(0, selection.GetConnectableNetwork(n, candidate, true));
    EXPECT_EQ(TalNetworkTamsel, candidate.type);
    ASSERT_FALSE(core.lookups.empty());
    EXPECT_EQ(full, core.lookups.back());

    // A short SSID with stale bytes after its length: only the length counts.
    QV::WiFiNetwork shortOne = MakeNetwork("Cafe", 2);
    // The field now reads "CafeJunk" while the length is still 4. The lookup has to be for "Cafe";
    // the result of the call does not matter here.
    std::memcpy(shortOne.ssid + 4, "Junk", 4);
    selection.GetConnectableNetwork(shortOne, candidate, true);
    EXPECT_EQ("Cafe", core.lookups.back());
}

// The number of hex digits alone picks the key size: 10 digits are 5 bytes or 40 bits, 26 are 13
// bytes or 104 bits, and 58 are 29 bytes or 232 bits. Any other length in the table gives result
// 1.
TEST_F(SelectionTest, WepKeyFromTheDirectory) {
    struct Case {
        char const* what;
        size_t digits;
        int result;
        QV::KeySize size;
    } const cases[] = {
        {"40-bit key", 10, 0, QV::KeySize0},
        {"104-bit key", 26, 0, QV::KeySize1},
        {"232-bit key", 58, 0, QV::KeySize2},
        {"odd length", 12, 1, QV::KeySize0},
        {"unterminated full field", 64, 1, QV::KeySize0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The zeroed record supplies the terminator for the shorter keys; only the 64-digit case
        // overwrites the whole field.
        QvNetwork record{};
        std::memset(record.keyValue, 'a', c.digits);  // 64 digits leave no terminator
        record.keyIndex = 2;
        QV::WepKey key;
        key.keySize = QV::KeySize0;
        EXPECT_EQ(c.result, NetworkSelection::FetchKey(record, key));
        // The text and the index are copied even when the length fits no key size. For 64 digits
        // the target must therefore have room for a terminator the source lacks, or this strlen
        // would run on past the key.
        EXPECT_EQ(c.digits, std::strlen(key.key));
        EXPECT_EQ(2, key.index);
        if (c.result == 0) {
            EXPECT_EQ(c.size, key.keySize);
        }
    }

    QvNetwork& wep = core.AddNetwork("WepNet");
    wep.encryptionType = QV::EncryptionWep;
    std::strcpy(wep.keyValue, "0123456789");
    TalConnectableNetwork candidate;
    ASSERT_EQ(0, selection.GetConnectableNetwork(MakeNetwork("WepNet", 1, 80, QV::WiFiAuthOpen, QV::EncryptionWep),
                                                 candidate, true));
    // The scan carries no key, so the one in the candidate must have come from the directory
    // record.
    EXPECT_STREQ("0123456789", candidate.network.GetWepKey().key);
    // Changes the directory's record in place through the reference, so the next lookup sees the
    // bad key. The result is then 1 and not 4, which keeps a known network with an unusable key
    // apart from one that is no candidate.
    std::strcpy(wep.keyValue, "0123");  // fits no key size
    EXPECT_EQ(1, selection.GetConnectableNetwork(MakeNetwork("WepNet", 1, 80, QV::WiFiAuthOpen, QV::EncryptionWep),
                                                 candidate, true));
}

TEST_F(SelectionTest, RankingOrder) {
    // Rank 5 has to outweigh everything else: this network is scanned with signal 31, the weakest
    // in the list and just above the threshold of 30.
    core.AddNetwork("High", "", 5);
    core.AddNetwork("OpNet");
    core.AddNetwork("ProbeNet", "", 0, true);
    unsigned char const rated[6] = {0x02, 0, 0, 0, 0, 3};
    // A single success gives this access point rating 1 against 0 for the others. With signal 40
    // it still goes ahead of the OpNet access points at 95 and 90.
    caches.bssidRatings.ModifyBssidRating(rated, true);
    // The probe network has the strongest signal, 99, and must still come last. Access points 4
    // and 6 are equal in every key, so their order shows that the sort keeps the scan order.
    adapter.scan = {
        MakeNetwork("OpNet", 1, 90),   MakeNetwork("ProbeNet", 2, 99), MakeNetwork("OpNet", 3, 40),
        MakeNetwork("OpNet", 4, 95),   MakeNetwork("High", 5, 31),     MakeNetwork("OpNet", 6, 95),
    };
    adapter.connected = true;
    adapter.current = MakeNetwork("OpNet", 1, 90);
    Enumerate();
    // Rank first; then the associated SSID (every BSSID of it); then BSSID rating; then signal,
    // equal signals in scan order. The probe network has the lowest weight.
    // Associated: all OpNet BSSIDs share the connected SSID.
    EXPECT_EQ((std::vector<std::string>{"High/5", "OpNet/3", "OpNet/4", "OpNet/6", "OpNet/1", "ProbeNet/2"}), Order());
    EXPECT_EQ(TalNetworkTamsel, selection.BestType());

    // A connect that just failed on the connected access point does not count it as associated.
    selection.SetLastFailedBssid(NetworkSelection::BssidToString(adapter.current.bssid));
    Enumerate();
    for (auto const& c : selection.Candidates()) EXPECT_FALSE(c.associated);
}

// Equal candidates must compare as 0 both ways round, and a single difference must give opposite
// signs when the arguments are swapped. A comparator that breaks this makes the order depend on
// how the sort happens to visit the elements.
TEST_F(SelectionTest, ComparatorIsAStrictWeakOrderingOnTies) {
    TalConnectableNetwork a, b;
    a.type = b.type = TalNetworkTamsel;
    a.associated = b.associated = true;
    a.network.signalStrength = b.network.signalStrength = 50;
    EXPECT_EQ(0, TalNetworkEnumerator::QSortNwkSortCompare(&a, &b));
    EXPECT_EQ(0, TalNetworkEnumerator::QSortNwkSortCompare(&b, &a));
    b.associated = false;
    EXPECT_LT(TalNetworkEnumerator::QSortNwkSortCompare(&a, &b), 0);
    EXPECT_GT(TalNetworkEnumerator::QSortNwkSortCompare(&b, &a), 0);
    // A null second element sorts behind a real one.
    EXPECT_LT(TalNetworkEnumerator::QSortNwkSortCompare(&a, nullptr), 0);
}

TEST_F(SelectionTest, SortKeepsEveryCandidateEvenWhenKeysAreCyclic) {
    // The associated key only counts within a class, so these three beat each other in a ring.
    TalConnectableNetwork assocOp, otherOp, freeNet;
    // The ring: assocOp beats otherOp because both are operator networks and only it is
    // associated; otherOp beats freeNet by weight, 3 to 2; freeNet beats assocOp by weight, 2 to
    // 1.
    assocOp.type = TalNetworkTamsel, assocOp.associated = true, assocOp.weight = 1, assocOp.network.bssid[5] = 1;
    otherOp.type = TalNetworkTamsel, otherOp.weight = 3, otherOp.network.bssid[5] = 2;
    freeNet.type = TalNetworkFree, freeNet.weight = 2, freeNet.network.bssid[5] = 3;
    for (int rotation = 0; rotation < 3; ++rotation) {
        std::vector<TalConnectableNetwork> input = {assocOp, otherOp, freeNet};
        // Each rotation starts the sort from a different point of the ring, so the pairs are met
        // in a different order.
        std::rotate(input.begin(), input.begin() + rotation, input.end());
        QV::QvArray<TalConnectableNetwork> list;
        for (auto const& n : input) list.Append(n);
        EXPECT_EQ(0, TalNetworkEnumerator::Sort(list));
        ASSERT_EQ(3, list.Size());
        std::vector<int> ids;
        for (auto const& n : list) ids.push_back(n.network.bssid[5]);
        // No order of a ring is correct, so the positions are not checked. Sorting the ids shows
        // only that each candidate is still there exactly once, which an unsuitable sort could
        // break by losing or doubling elements.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ((std::vector<int>{1, 2, 3}), ids);
    }
}

TEST_F(SelectionTest, WeightGroupsThatAreDropped) {
    core.AddNetwork("OpNet");
    core.AddNetwork("ProbeNet", "", 0, true);
    core.AddNetwork("FreeDir", "free");
    // Inflight networks weigh 16 like unknown ones, whatever their type, so they fall in the same
    // group. In each case of the table the weight-16 networks go, even when that leaves nothing,
    // while weights 8 and 4 stay.
    core.AddNetwork("Inflight", "inflight");
    struct Case {
        char const* what;
        std::vector<QV::WiFiNetwork> scan;
        std::vector<std::string> kept;
    } const cases[] = {
        {"operator present: unknown and inflight dropped",
         {MakeNetwork("Cafe", 1), MakeNetwork("OpNet", 2), MakeNetwork("Inflight", 3)}, {"OpNet/2"}},
        {"probe present: unknown dropped", {MakeNetwork("Cafe", 1), MakeNetwork("ProbeNet", 2)}, {"ProbeNet/2"}},
        {"free present: unknown dropped", {MakeNetwork("Cafe", 1), MakeNetwork("FreeDir", 2)}, {"FreeDir/2"}},
        {"only unknown: all dropped", {MakeNetwork("Cafe", 1), MakeNetwork("Bar", 2)}, {}},
        {"only inflight and unknown: all dropped", {MakeNetwork("Inflight", 3), MakeNetwork("Bar", 2)}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        adapter.scan = c.scan;
        // Each enumeration rebuilds the candidate list from the new scan, so nothing from the case
        // before may show up in Order.
        Enumerate();
        EXPECT_EQ(c.kept, Order());
    }

    // Own weights: unknown networks weighed like free ones stay beside them.
    LoadSettings("<FreeNetworksSupport>true</FreeNetworksSupport><TalNetworkUnknownWeight>8</TalNetworkUnknownWeight>"
                 "<TalNetworkTamselWeight>32</TalNetworkTamselWeight>");
    // The unknown weight is now 8, the same as the free weight, so Cafe is no longer in a dropped
    // group. With equal weight and signal the two stay in scan order.
    adapter.scan = {MakeNetwork("Cafe", 1), MakeNetwork("FreeDir", 2)};
    Enumerate();
    EXPECT_EQ((std::vector<std::string>{"Cafe/1", "FreeDir/2"}), Order());
}

// The steps form one sequence: each outcome depends on the best type the step before it left in
// the selection, so they cannot be reordered or run alone. Operator and probe networks count as
// one class, free networks as another and no network as a third. An offer needs a change of class.
TEST_F(SelectionTest, OffersFollowChangesOfClass) {
    core.AddNetwork("OpNet");
    core.AddNetwork("ProbeNet", "", 0, true);
    core.AddNetwork("FreeDir", "free");
    struct Step {
        char const* what;
        std::vector<QV::WiFiNetwork> scan;
        bool force;
        TalNetworkType best;
        bool offer;
        bool changeAutoConnect;
        bool allow;
    } const steps[] = {
        {"first operator network", {MakeNetwork("OpNet", 1)}, false, TalNetworkTamsel, true, true, true},
        {"same again", {MakeNetwork("OpNet", 1)}, false, TalNetworkTamsel, false, false, false},
        {"operator to probe: same class", {MakeNetwork("ProbeNet", 2)}, false, TalNetworkTamselProbe, false, true, true},
        {"probe to free: offered", {MakeNetwork("FreeDir", 3)}, false, TalNetworkFree, true, true, true},
        {"free forced: same class, nothing offered", {MakeNetwork("FreeDir", 3)}, true, TalNetworkFree, false, true,
         true},
        {"free to nothing: offered, auto-connect forbidden", {}, false, TalNetworkNone, true, true, false},
    };
    for (auto const& s : steps) {
        SCOPED_TRACE(s.what);
        adapter.scan = s.scan;
        // A forced run brings the auto-connect decision up again for an unchanged best type but
        // does not repeat the offer, as the fifth step shows.
        NetworkSelection::Outcome const o = Enumerate(s.force);
        EXPECT_EQ(s.best, o.bestType);
        EXPECT_EQ(s.best, selection.BestType());
        EXPECT_EQ(s.offer, o.offer);
        EXPECT_EQ(s.changeAutoConnect, o.changeAutoConnect);
        // allowAutoConnect has a meaning only together with changeAutoConnect; in the "same again"
        // step there is no decision to compare.
        if (o.changeAutoConnect) {
            EXPECT_EQ(s.allow, o.allowAutoConnect);
        }
    }
}

TEST_F(SelectionTest, ConnectedOnlyUsesTheAdapterRecord) {
    core.AddNetwork("OpNet");
    // This network is only in the scan, so seeing it among the candidates would mean the scan list
    // was used.
    adapter.scan = {MakeNetwork("FreeDir", 1)};
    adapter.connected = true;
    adapter.current = MakeNetwork("OpNet", 9);
    selection.EnumerateNetworks(&adapter, adapter.ScanList(), false, true);
    ASSERT_EQ((std::vector<std::string>{"OpNet/9"}), Order());
    EXPECT_TRUE(selection.Candidates()[0].associated);
    // Without a connection the result is empty: the earlier candidate is not kept, and the scan
    // list is not used in its place.
    adapter.connected = false;
    selection.EnumerateNetworks(&adapter, adapter.ScanList(), false, true);
    EXPECT_TRUE(Order().empty());
}

TEST_F(SelectionTest, DebugFilterLimitsCandidates) {
    core.AddNetwork("OpNet");
    core.AddNetwork("Lab");
    // The filter receives the SSID, and a false answer removes the network. Both networks are
    // operator networks, so without the filter both would be candidates.
    selection.SetDebugFilter([](QV::QvString const& ssid) { return ssid == "Lab"; });
    adapter.scan = {MakeNetwork("OpNet", 1), MakeNetwork("Lab", 2)};
    Enumerate();
    EXPECT_EQ((std::vector<std::string>{"Lab/2"}), Order());
}

// The decision depends on the five arguments alone, so no fixture is needed. Auto-connect is for
// free and unknown networks while offline and does not need the offer to be armed; an operator
// network falls through to the offer even with auto-connect enabled. An offer needs both an
// offline status and the armed flag. OfferSuppressed keeps a withheld free offer apart from having
// nothing to offer.
TEST(AutoConnectOrOfferTest, Decisions) {
    using A = NetworkSelection::AutoAction;
    struct Case {
        char const* what;
        TalNetworkStatus status;
        bool autoEnabled;
        TalNetworkType best;
        bool armed;
        bool freeEnabled;
        A action;
    } const cases[] = {
        {"status unknown: nothing", TalNetworkStatusUnknown, true, TalNetworkFree, true, true, A::Nothing},
        {"auto-connect to free while offline", TalOffline, true, TalNetworkFree, false, true, A::AutoConnect},
        {"auto-connect to unknown", TalTamselOffline, true, TalNetworkUnknown, true, true, A::AutoConnect},
        {"never auto-connect to operator networks", TalOffline, true, TalNetworkTamsel, true, true, A::Offer},
        {"online: no auto-connect, no offer", TalOnline, true, TalNetworkFree, true, true, A::Nothing},
        {"operator-online: no offer", TalTamselOnline, false, TalNetworkTamsel, true, true, A::Nothing},
        {"offer when armed", TalOffline, false, TalNetworkTamsel, true, true, A::Offer},
        {"no offer when not armed", TalOffline, false, TalNetworkTamsel, false, true, A::Nothing},
        {"free offer suppressed when free networks are off", TalOffline, false, TalNetworkFree, true, false,
         A::OfferSuppressed},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.action, NetworkSelection::DecideAutoConnectOrOffer(c.status, c.autoEnabled, c.best, c.armed,
                                                                       c.freeEnabled));
    }
}

}  // namespace
