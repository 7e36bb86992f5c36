// NetworkTable holds what a QvMap<QvString, Network> with the same bucket count would hold, walks
// it in the same order and answers every look-up the same, through any mix of adds, replacements,
// removals and clears; names of every length (inline, in the text block, with inner NULs) and keys
// survive whole.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/network_table.h"
#include "foundation/qv_map.h"

namespace {

using QV::Network;
using QV::NetworkTable;
using QV::QvString;

int ExactBytes(QvString const& a, QvString const& b) { return a.View() == b.View() ? 0 : 1; }

using Reference = QV::QvMap<QvString, Network>;

QvString Text(std::string const& bytes) {
    QvString s;
    s.SetString(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return s;
}

Network Make(std::string const& name, int32_t id, std::string const& key = "") {
    Network n;
    n.name = Text(name);
    n.keyvalue = Text(key);
    n.id = id;
    n.networklistid = id * 3;
    n.profileid = -id;
    n.scriptid = id + 7;
    n.reserved5 = id ^ 0x5a5a;
    n.reserved1 = static_cast<int8_t>(id);
    n.rank = static_cast<int8_t>(id >> 1);
    n.security = static_cast<int8_t>(id % 3);
    n.keyindex = static_cast<int8_t>(id % 4);
    n.keysize = static_cast<int8_t>(-id);
    n.assoctype = static_cast<int8_t>(id % 5);
    n.enctype = static_cast<int8_t>(id % 7);
    n.reserved2 = 9;
    n.wlsnettype = static_cast<int8_t>(id % 2);
    n.reserved3 = -3;
    n.reserved4 = 127;
    return n;
}

void ExpectSameNetwork(Network const& a, Network const& b, std::string const& where) {
    EXPECT_EQ(a.name.View(), b.name.View()) << where;
    EXPECT_EQ(a.keyvalue.View(), b.keyvalue.View()) << where;
    EXPECT_EQ(a.wildcard.View(), b.wildcard.View()) << where;
    EXPECT_EQ(a.id, b.id) << where;
    EXPECT_EQ(a.networklistid, b.networklistid) << where;
    EXPECT_EQ(a.profileid, b.profileid) << where;
    EXPECT_EQ(a.scriptid, b.scriptid) << where;
    EXPECT_EQ(a.reserved5, b.reserved5) << where;
    EXPECT_EQ(a.reserved1, b.reserved1) << where;
    EXPECT_EQ(a.rank, b.rank) << where;
    EXPECT_EQ(a.security, b.security) << where;
    EXPECT_EQ(a.keyindex, b.keyindex) << where;
    EXPECT_EQ(a.keysize, b.keysize) << where;
    EXPECT_EQ(a.assoctype, b.assoctype) << where;
    EXPECT_EQ(a.enctype, b.enctype) << where;
    EXPECT_EQ(a.reserved2, b.reserved2) << where;
    EXPECT_EQ(a.wlsnettype, b.wlsnettype) << where;
    EXPECT_EQ(a.reserved3, b.reserved3) << where;
    EXPECT_EQ(a.reserved4, b.reserved4) << where;
}

// The whole content in walk order, and every name asked for, against the reference map.
void ExpectSame(NetworkTable const& table, Reference const& reference, std::vector<std::string> const& names,
                std::string const& when) {
    ASSERT_EQ(table.Size(), reference.Size()) << when;
    QV::QvMapPosition a = table.GetStartPosition();
    QV::QvMapPosition b = reference.GetStartPosition();
    QvString keyA, keyB;
    Network valueA, valueB;
    for (uint32_t i = 0; i < reference.Size(); ++i) {
        ASSERT_TRUE(table.GetNext(a, keyA, valueA)) << when;
        ASSERT_TRUE(reference.GetNext(b, keyB, valueB)) << when;
        ASSERT_EQ(keyA.View(), keyB.View()) << when << " at " << i;
        ExpectSameNetwork(valueA, valueB, when);
    }
    EXPECT_FALSE(table.GetNext(a, valueA)) << when;
    for (std::string const& name : names) {
        QvString const key = Text(name);
        Network const* expected = reference.Find(key);
        Network found = Make("untouched", 1);
        ASSERT_EQ(table.Lookup(key, found), expected != nullptr) << when << " " << name;
        if (expected != nullptr) {
            ExpectSameNetwork(found, *expected, when + " " + name);
        } else {
            EXPECT_EQ(found.name, "untouched");
        }
        EXPECT_EQ(table.KeyExists(key), expected != nullptr) << when << " " << name;
    }
}

// Names that exercise every place a name can live: short, at the inline limit, long, with an
// inner NUL (whose map hash ends at the NUL, while the name is every byte), and empty.
std::vector<std::string> Names(int count) {
    std::vector<std::string> names{"", "A", std::string("ab\0cd", 5), std::string("ab\0ce", 5), "ab",
                                   std::string(20, 'x'), std::string(21, 'x'), std::string(300, 'y'), "!Chain-*~"};
    for (int i = 0; names.size() < static_cast<size_t>(count); ++i) {
        names.push_back((i % 5 == 0 ? "A much longer network name " : "Venue-") + std::to_string(i));
    }
    return names;
}

TEST(NetworkTable, MatchesTheMapThroughEveryKindOfChange) {
    // Few buckets, so that buckets hold many names and removals close gaps inside them.
    for (uint32_t const buckets : {7u, 4099u}) {
        std::vector<std::string> const names = Names(400);
        NetworkTable table(buckets);
        Reference reference(&QvString::Hash, &ExactBytes, buckets);
        std::mt19937 random(buckets);
        for (int step = 0; step < 6000; ++step) {
            std::string const& name = names[random() % names.size()];
            int const op = static_cast<int>(random() % 100);
            if (op < 55) {
                Network const n = Make(name, step, step % 3 == 0 ? "key-" + std::to_string(step) + std::string(step % 70, 'k') : "");
                table.SetAt(n);
                reference.SetAt(n.name, n);
            } else if (op < 97) {
                EXPECT_EQ(table.RemoveKey(Text(name)), reference.RemoveKey(Text(name))) << step;
            } else if (op < 98) {
                table.Clear();
                reference.Clear();
            } else {
                table.Reserve(static_cast<uint32_t>(table.Size() + random() % 500));
            }
            if (step % 500 == 0) {
                ExpectSame(table, reference, names, "step " + std::to_string(step) + " buckets " + std::to_string(buckets));
            }
        }
        ExpectSame(table, reference, names, "end, buckets " + std::to_string(buckets));
    }
}

TEST(NetworkTable, GrowsFromEmptyAndAfterAReserveThatWasTooSmall) {
    std::vector<std::string> const names = Names(5000);
    NetworkTable table(4099);
    Reference reference(&QvString::Hash, &ExactBytes, 4099);
    table.Reserve(100);
    for (size_t i = 0; i < names.size(); ++i) {
        Network const n = Make(names[i], static_cast<int32_t>(i), i % 7 == 0 ? "secret" : "");
        table.SetAt(n);
        reference.SetAt(n.name, n);
    }
    ExpectSame(table, reference, names, "filled");
    // Copies and moves carry everything.
    NetworkTable copy(table);
    ExpectSame(copy, reference, names, "copy");
    NetworkTable moved(std::move(copy));
    ExpectSame(moved, reference, names, "moved");
}

TEST(NetworkTable, ALargeReserveOverRecordsAlreadyHeldKeepsThem) {
    // Room for 40 000 records (2.5 MB) is faulted in ahead as it is reserved: records moved
    // into it and those added after must read back whole.
    std::vector<std::string> const names = Names(40000);
    NetworkTable table(4099);
    Reference reference(&QvString::Hash, &ExactBytes, 4099);
    for (size_t i = 0; i < names.size(); ++i) {
        if (i == 3000) {
            table.Reserve(static_cast<uint32_t>(names.size()));
        }
        Network const n = Make(names[i], static_cast<int32_t>(i), i % 3 == 0 ? "key-" + std::to_string(i) : "");
        table.SetAt(n);
        reference.SetAt(n.name, n);
    }
    ExpectSame(table, reference, names, "reserved large");
}

TEST(NetworkTable, KeysReplacedAndRemovedManyTimesKeepTheirTextsWhole) {
    // Each replacement leaves its old key text behind; the block is compacted along the way.
    NetworkTable table(101);
    std::string const longName(64, 'L');
    for (int round = 0; round < 3000; ++round) {
        table.SetAt(Make(longName, round, std::string(200, static_cast<char>('a' + round % 26))));
        table.SetAt(Make("other-" + std::to_string(round % 50), round, "k" + std::to_string(round)));
        if (round % 7 == 0) {
            table.RemoveKey(Text("other-" + std::to_string((round + 3) % 50)));
        }
    }
    Network out;
    ASSERT_TRUE(table.Lookup(Text(longName), out));
    EXPECT_EQ(out.keyvalue.View(), std::string(200, static_cast<char>('a' + 2999 % 26)));
    EXPECT_EQ(out.id, 2999);
    ASSERT_TRUE(table.Lookup(Text("other-49"), out));
    EXPECT_EQ(out.keyvalue, "k2999");
}

TEST(NetworkTable, TheWildcardIsNeverStored) {
    NetworkTable table(101);
    Network n = Make("Cafe", 4, "k");
    n.wildcard = "!Ca*~";
    table.SetAt(n);
    std::optional<Network> const found = table.Find(QvString("Cafe"));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->wildcard, "");
    EXPECT_EQ(found->keyvalue, "k");
    EXPECT_FALSE(table.Find(QvString("Caf")).has_value());
}

}  // namespace

namespace {

TEST(NetworkTable, TextsGivenApartAreTakenAsIfTheyWereTheNetworksOwn) {
    // A loader hands the texts as views of its input, the empty ones without any bytes behind.
    NetworkTable table(101);
    Network values = Make("ignored", 3, "ignored too");
    table.SetAt(values, std::string_view(), std::string_view(), table.PlaceOf(std::string_view()));
    std::string const longName(40, 'n');
    table.SetAt(values, longName, "abc", table.PlaceOf(longName));
    Network out;
    ASSERT_TRUE(table.Lookup(QvString(""), out));
    EXPECT_EQ(out.name, "");
    EXPECT_EQ(out.keyvalue, "");
    EXPECT_EQ(out.id, 3);
    ASSERT_TRUE(table.Lookup(QvString(longName.c_str()), out));
    EXPECT_EQ(out.keyvalue, "abc");
    EXPECT_FALSE(table.KeyExists(QvString("ignored")));
}

// A network's texts move between the record and the text block as its key changes (a name and
// key that fit together share the record), texts of 65 535 bytes and more keep their length,
// and every change reads back against the map.
TEST(NetworkTable, TextsMoveBetweenRecordAndBlockAsKeysChange) {
    std::vector<std::string> const names{"", "n", std::string(16, 's'), std::string(17, 't'), std::string(20, 'u'),
                                         std::string(65534, 'v'), std::string(65535, 'w'), std::string(70000, 'x')};
    std::vector<std::string> const keys{"", "k", std::string(4, 'a'), std::string(19, 'b'), std::string(65535, 'c'),
                                        std::string(100000, 'd')};
    NetworkTable table(31);
    Reference reference(&QvString::Hash, &ExactBytes, 31);
    int step = 0;
    for (std::string const& key : keys) {
        for (std::string const& name : names) {
            Network const n = Make(name, ++step, key);
            table.SetAt(n);
            reference.SetAt(n.name, n);
        }
        ExpectSame(table, reference, names, "keys of " + std::to_string(key.size()) + " bytes");
    }
    for (std::string const& name : names) {
        if (name.size() % 2 == 0) {
            table.RemoveKey(Text(name));
            reference.RemoveKey(Text(name));
        }
    }
    ExpectSame(table, reference, names, "after removals");
}

// Numbers shared between networks are kept once; replacing one network's numbers again and again
// leaves no more of them behind than about twice the networks.
TEST(NetworkTable, SharedNumbersStayFewThroughReplacements) {
    NetworkTable table(101);
    for (int i = 0; i < 1000; ++i) {
        Network n = Make("Venue-" + std::to_string(i), 5);
        n.id = i;
        table.SetAt(n);
    }
    EXPECT_EQ(table.ShapeCount(), 1u);
    for (int round = 0; round < 20000; ++round) {
        table.SetAt(Make("Venue-" + std::to_string(round % 1000), round));
    }
    EXPECT_LE(table.ShapeCount(), 2 * table.Size() + 1024);
    Network out;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(table.Lookup(Text("Venue-" + std::to_string(i)), out));
        ExpectSameNetwork(out, Make("Venue-" + std::to_string(i), 19000 + i), "venue " + std::to_string(i));
    }
}

}  // namespace
