/*
 * Pins down the hash map's contents, the exact order in which it is walked, and its behaviour when
 * memory runs out. Entries sit in buckets chosen by hash modulo the bucket count, and a walk goes
 * through the buckets in turn, then by insertion within each. Helpers turn that walk into vectors,
 * which most order checks compare. The nothrow forms of operator new are replaced for the whole
 * program, so a flag can make the map's allocations fail; a test that sets it must clear it before
 * checking results.
 */
#include "foundation/qv_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// The containers take memory with nothrow new; a test can make it fail.
static std::atomic<bool> g_failNothrowNew{false};

// Memory comes from the ordinary operator new, so the ordinary delete can free it. The exception
// is caught because a nothrow form must answer with null.
void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
    if (g_failNothrowNew) return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
// Over-aligned types are allocated through this form, so it has to obey the flag as well.
void* operator new(std::size_t size, std::align_val_t align, std::nothrow_t const&) noexcept {
    if (g_failNothrowNew) return nullptr;
    try {
        return ::operator new(size, align);
    } catch (...) {
        return nullptr;
    }
}

namespace QV {
namespace {

// Both names must stay one type, so that a map declared under either can be passed where the other
// is expected.
static_assert(std::is_same_v<QvMapStringToString, QvStringMap>);

// GetNext fills key and value and moves the position on until it returns false. Both types need a
// default value to start from.
template <typename K, typename V>
std::vector<std::pair<K, V>> Walk(QvMap<K, V> const& map) {
    std::vector<std::pair<K, V>> out;
    QvMapPosition position = map.GetStartPosition();
    K key{};
    V value{};
    while (map.GetNext(position, key, value)) {
        out.emplace_back(key, value);
    }
    return out;
}

std::vector<std::string> WalkKeys(QvStringMap const& map) {
    std::vector<std::string> keys;
    for (auto const& [key, value] : Walk<QvString, QvString>(map)) {
        keys.emplace_back(key);
    }
    return keys;
}

std::vector<int> WalkKeys(QvMap<int, int> const& map) {
    std::vector<int> keys;
    for (auto const& [key, value] : Walk(map)) {
        keys.push_back(key);
    }
    return keys;
}

TEST(QvMapTest, BucketCount) {
    EXPECT_EQ(QvStringMap().GetBucketCount(), 101u);
    EXPECT_EQ((QvMap<int, int>()).GetBucketCount(), 101u);
    // A bucket count of 0 falls back to the default of 101, which also keeps the modulo from
    // dividing by zero.
    EXPECT_EQ((QvMap<int, int>(DefHashFunc<int>, DefCompareFunc<int>, 0)).GetBucketCount(), 101u);
    EXPECT_EQ(QvStringMap(7).GetBucketCount(), 7u);
    QvStringMap seven(7);
    // A copy takes over the bucket count of its source, unlike an assignment, which keeps the
    // target's own.
    EXPECT_EQ(QvStringMap(seven).GetBucketCount(), 7u);
}

// The walk is what the outside world sees (header order, report and file order):
// ascending bucket (hash modulo 101), then insertion order within a bucket.
TEST(QvMapTest, WalkOrderFollowsBucketsThenInsertion) {
    struct Case {
        std::vector<int> inserted;
        std::vector<int> walked;
        char const* what;
    };
    // In the third case all keys are multiples of 101 and share bucket 0, so they stay as
    // inserted. In the last, 201 is 101 + 100 and follows 100 into bucket 100, while 99 comes
    // before both.
    Case const cases[] = {
        {{3, 5, 1, 4, 2}, {1, 2, 3, 4, 5}, "small keys sort by bucket"},
        // -1 is bucket 67 (taken unsigned); 168 is bucket 67 too; 66 precedes.
        {{168, -1, 67, 66}, {66, 168, -1, 67}, "one bucket keeps insertion order"},
        {{101, 0, 202}, {101, 0, 202}, "bucket 0"},
        {{100, 201, 99}, {99, 100, 201}, "last bucket"},
    };
    for (Case const& c : cases) {
        QvMap<int, int> map;
        for (int k : c.inserted) {
            map[k] = k;
        }
        EXPECT_EQ(WalkKeys(map), c.walked) << c.what;
    }

    // HTTP header names: the order a request or report writes them in.
    QvStringMap headers;
    for (char const* name : {"Host", "User-Agent", "Accept", "Cookie", "Connection", "Content-Length",
                             "Content-Type", "Location", ""}) {
        headers[name] = "v";
    }
    // This order depends on the string hash and on 101 buckets; changing either changes the order
    // in which headers are written. The empty name is a key like the rest.
    EXPECT_EQ(WalkKeys(headers),
              (std::vector<std::string>{"Content-Length", "", "Connection", "Cookie", "User-Agent", "Accept",
                                        "Host", "Content-Type", "Location"}));
}

TEST(QvMapTest, WalkOfEmptyMapEndsAtOnce) {
    QvStringMap map;
    QvMapPosition position = map.GetStartPosition();
    QvString key;
    QvString value("untouched");
    // A walk that finds nothing leaves the caller's value alone and parks the position one past
    // the last bucket. Asking again from there, with the form that takes no key, ends as well.
    EXPECT_FALSE(map.GetNext(position, key, value));
    EXPECT_EQ(position.bucket, 101u);
    EXPECT_EQ(position.index, 0u);
    EXPECT_STREQ(value, "untouched");
    EXPECT_FALSE(map.GetNext(position, value));
}

// "bC" and "cb" share a hash; they are still two keys, in one bucket, in insertion order.
TEST(QvMapTest, CollidingStringsStayTwoKeys) {
    // Without equal hashes the rest of the test would show nothing about collisions.
    ASSERT_EQ(QvString("bC").GetHash(), QvString("cb").GetHash());
    QvStringMap map;
    EXPECT_TRUE(map.SetAt("cb", "first"));
    EXPECT_TRUE(map.SetAt("bC", "second"));
    EXPECT_EQ(map.Size(), 2u);

    QvString value;
    EXPECT_TRUE(map.Lookup("cb", value));
    EXPECT_STREQ(value, "first");
    EXPECT_TRUE(map.Lookup("bC", value));
    EXPECT_STREQ(value, "second");
    EXPECT_EQ(WalkKeys(map), (std::vector<std::string>{"cb", "bC"}));

    // Replacing a value keeps the entry in its place and must not touch the other key of the
    // bucket.
    map["bC"] = "third";
    EXPECT_EQ(map.Size(), 2u);
    EXPECT_STREQ(map["cb"], "first");

    // Removal has to compare the keys themselves; going by hash alone could take out the wrong
    // entry.
    EXPECT_TRUE(map.RemoveKey("cb"));
    EXPECT_FALSE(map.KeyExists("cb"));
    EXPECT_TRUE(map.KeyExists("bC"));
    EXPECT_EQ(WalkKeys(map), (std::vector<std::string>{"bC"}));

    // Zero means equal, as with strcmp.
    EXPECT_NE(QvStringCompare(QvString("bC"), QvString("cb")), 0);
    EXPECT_EQ(QvStringCompare(QvString("bC"), QvString("bC")), 0);
}

TEST(QvMapTest, SetAtAndIndexing) {
    QvMap<int, int> map;
    // Merely indexing an absent key adds it, with a value-initialised 0.
    map[7];
    EXPECT_EQ(map.Size(), 1u);
    EXPECT_EQ(map[7], 0);
    map[7] = 3;
    EXPECT_EQ(map.Size(), 1u);
    // SetAt returns true for a replaced value as well as for a new entry, so the size is what
    // tells them apart.
    EXPECT_TRUE(map.SetAt(7, 4));
    EXPECT_EQ(map.Size(), 1u);
    EXPECT_EQ(map[7], 4);
    EXPECT_TRUE(map.SetAt(8, 5));
    EXPECT_EQ(map.Size(), 2u);

    ASSERT_NE(map.Find(8), nullptr);
    EXPECT_EQ(*map.Find(8), 5);
    EXPECT_EQ(map.Find(9), nullptr);
}

// An entry that memory cannot be had for is not added: operator[] hands out a spare value (never
// another entry's, never a slot before the bucket), SetAt says false, and the size stays true.
TEST(QvMapTest, AnEntryWithoutMemoryIsNotAdded) {
    // With a single bucket every key lands in the same place, so the second entry needs the bucket
    // to grow.
    QvMap<int, int> map(&QvMapKeyFuncs<int>::Hash, &QvMapKeyFuncs<int>::Compare, 1);
    map[1] = 1;  // the one bucket now holds one entry, with no room for a second
    // Its buckets hold nothing yet, so this covers the first allocation of a bucket as well as
    // growth.
    QvMap<int, int> empty;
    g_failNothrowNew = true;
    map[2] = 9;
    empty[5] = 6;
    // The answer is kept and checked after the flag is cleared, so no test assertion runs while
    // allocations fail.
    bool const set = map.SetAt(3, 4);
    g_failNothrowNew = false;
    EXPECT_FALSE(set);
    EXPECT_EQ(map.Size(), 1u);
    // Still 1, so the 9 written through the spare value did not land in the existing entry.
    EXPECT_EQ(map[1], 1);
    EXPECT_EQ(map.Find(2), nullptr);
    EXPECT_EQ(map.Find(3), nullptr);
    EXPECT_EQ(empty.Size(), 0u);
    EXPECT_EQ(empty.Find(5), nullptr);
}

// A reserved map, filled by copy or by move (the key a part of the moved value, as the
// directory's networks are), walks exactly as one filled entry by entry without reserving,
// replacements included.
TEST(QvMapTest, ReserveAndMovedValuesKeepTheWalk) {
    struct Named {
        QvString name;
        int n = 0;
    };
    auto fill = [](QvMap<QvString, QvString>& plain, QvMap<QvString, Named>& moved, int count) {
        for (int i = 0; i < count; ++i) {
            // With a count of 400 the number wraps at 393, so the last seven rounds reuse the keys
            // of rounds 0 to 6 and replace their values. As 393 is divisible by 3, the suffix
            // repeats too. The suffix mixes long keys with short ones.
            std::string const key = "Venue-" + std::to_string(i % (count - 7)) + std::string(i % 3 == 0 ? 20 : 0, 'x');
            plain.SetAt(QvString(key.c_str()), QvString(std::to_string(i).c_str()));
            Named value{QvString(key.c_str()), i};
            // The key is a reference into the value being moved, so the map must have its own copy
            // of the key before the move empties the name.
            moved.SetAt(value.name, std::move(value));
        }
    };
    // For 393 distinct keys these are no reservation, one too small, one just large enough and one
    // far too large.
    for (uint32_t const reserve : {0u, 10u, 500u, 20000u}) {
        SCOPED_TRACE(reserve);
        // With 31 buckets the 393 keys average more than twelve to a bucket, so the order within a
        // bucket is tested too.
        QvMap<QvString, QvString> expected(&QvString::Hash, &QvStringCompare<QvString>, 31);
        QvMap<QvString, Named> unreserved(&QvString::Hash, &QvStringCompare<QvString>, 31);
        fill(expected, unreserved, 400);
        QvMap<QvString, QvString> plain(&QvString::Hash, &QvStringCompare<QvString>, 31);
        QvMap<QvString, Named> moved(&QvString::Hash, &QvStringCompare<QvString>, 31);
        plain.Reserve(reserve);
        moved.Reserve(reserve);
        fill(plain, moved, 400);
        auto const want = Walk(expected);
        auto const got = Walk(plain);
        ASSERT_EQ(got.size(), want.size());
        ASSERT_EQ(moved.Size(), want.size());
        QvMapPosition position = moved.GetStartPosition();
        QvString key;
        Named value;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].first.View(), want[i].first.View());
            EXPECT_EQ(got[i].second.View(), want[i].second.View());
            ASSERT_TRUE(moved.GetNext(position, key, value));
            EXPECT_EQ(key.View(), want[i].first.View());
            EXPECT_EQ(value.name.View(), want[i].first.View());
            // Both maps must hold the last value written: the key first set in round 0 ends with
            // 393.
            EXPECT_EQ(std::to_string(value.n), std::string(want[i].second.View()));
        }
        // The moved map must end here too, with no entry beyond those expected.
        EXPECT_FALSE(moved.GetNext(position, key, value));
    }
}

TEST(QvMapTest, LookupAndRemoval) {
    QvStringMap map;
    map.SetAt("a", "1");
    QvString out("kept");
    EXPECT_FALSE(map.Lookup("absent", out));
    EXPECT_STREQ(out, "kept");
    EXPECT_FALSE(map.RemoveKey("absent"));
    EXPECT_EQ(map.Size(), 1u);

    // The third argument makes Lookup take the entry out after handing over its value.
    EXPECT_TRUE(map.Lookup("a", out, true));
    EXPECT_STREQ(out, "1");
    EXPECT_EQ(map.Size(), 0u);
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_FALSE(map.KeyExists("a"));

    // Removing the first of three in one bucket keeps the others' order.
    QvMap<int, int> ints;
    // All three leave remainder 1 modulo 101, so they share a bucket.
    for (int k : {1, 102, 203}) {
        ints[k] = k;
    }
    EXPECT_TRUE(ints.RemoveKey(1));
    EXPECT_EQ(WalkKeys(ints), (std::vector<int>{102, 203}));
    EXPECT_EQ(ints.Size(), 2u);
}

TEST(QvMapTest, AssignmentAndCopy) {
    QvStringMap source;
    source["x"] = "1";
    source["y"] = "2";

    QvStringMap target;
    target["old"] = "gone";
    // Assignment replaces the contents rather than merging them, so the old key must be gone.
    target = source;
    EXPECT_EQ(WalkKeys(target), WalkKeys(source));
    EXPECT_FALSE(target.KeyExists("old"));
    EXPECT_EQ(target.Size(), 2u);

    // Self-assignment must not clear the entries it is about to copy.
    QvStringMap& self = target;
    target = self;
    EXPECT_EQ(target.Size(), 2u);
    EXPECT_STREQ(target["y"], "2");

    QvStringMap copy(source);
    // A write to the copy must not reach the source, so the two may share no entries.
    copy["x"] = "changed";
    EXPECT_STREQ(source["x"], "1");

    // The target keeps its own bucket count and places entries by it.
    QvMap<int, int> small(DefHashFunc<int>, DefCompareFunc<int>, 3);
    QvMap<int, int> big;
    for (int k : {5, 4, 3}) {
        big[k] = k;
    }
    small = big;
    EXPECT_EQ(small.GetBucketCount(), 3u);
    // Modulo 3 the keys 3, 4 and 5 fall into buckets 0, 1 and 2, so they walk in that order.
    EXPECT_EQ(WalkKeys(small), (std::vector<int>{3, 4, 5}));
}

TEST(QvMapTest, ClearKeepsTheTableUsable) {
    QvStringMap map;
    map["a"] = "1";
    map["b"] = "2";
    map.Clear();
    EXPECT_EQ(map.Size(), 0u);
    EXPECT_TRUE(map.IsEmpty());
    // Only the entries go; the buckets stay, so the map can be filled again at once.
    EXPECT_EQ(map.GetBucketCount(), 101u);
    map["c"] = "3";
    EXPECT_EQ(WalkKeys(map), (std::vector<std::string>{"c"}));
}

TEST(QvMapTest, NestedValuesAndEnumerationKeys) {
    enum class Kind { kA = 1, kB = 2 };
    QvMap<Kind, bool> flags;
    flags[Kind::kB] = true;
    // Reading a flag that was not set adds it as false.
    EXPECT_FALSE(flags[Kind::kA]);
    EXPECT_TRUE(flags[Kind::kB]);

    QvMapStringToArrayOfStrings lists;
    // Indexing creates the empty array on first use and returns a reference to the stored one, so
    // both appends reach the same array.
    lists["k"].Append("a");
    lists["k"].Append("b");
    EXPECT_EQ(lists["k"].Size(), 2);

    QvMapStringToArrayOfObjects objects;
    QvMapStringToString object;
    object["name"] = "x";
    objects["items"].Append(object);
    // The copy must go through the map, the array in it and the map inside that, with the
    // innermost value still readable at the end.
    QvMapStringToArrayOfObjects copied(objects);
    EXPECT_STREQ(copied["items"][0]["name"], "x");
}

}  // namespace
}  // namespace QV
