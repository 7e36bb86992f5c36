// QvMapIndex answers exactly as the map's own Find does, through every kind of change of the
// map (adds, removals, a value changed in place, clear, assignment), without being told.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/qv_map.h"
#include "foundation/qv_map_index.h"

namespace {

using Map = QV::QvMap<QV::QvString, int>;

// Every key asked for: the index finds exactly what the map finds, the same stored value.
void ExpectSameAnswers(Map& map, QV::QvMapIndex<int>& index, std::vector<std::string> const& keys)
{
    for (std::string const& key : keys) {
        QV::QvString const text(key.c_str());
        int const* byMap = map.Find(text);
        int const* byIndex = index.Find(map, text);
        EXPECT_EQ(byMap, byIndex) << key;
    }
}

TEST(QvMapIndex, FollowsEveryChangeOfTheMap)
{
    Map map(&QV::QvString::Hash, &QV::QvStringCompare<QV::QvString>, 7);  // long chains
    QV::QvMapIndex<int> index;
    std::vector<std::string> keys;
    for (int i = 0; i < 300; ++i) keys.push_back("net-" + std::to_string(i));
    keys.push_back("");
    std::mt19937 random(42);
    for (int step = 0; step < 3000; ++step) {
        std::string const& key = keys[random() % keys.size()];
        QV::QvString const text(key.c_str());
        switch (random() % 10) {
        case 0: map.RemoveKey(text); break;
        case 1: {
            int value = 0;
            map.Lookup(text, value, true);
            break;
        }
        case 2: map[text] += 1; break;
        case 3:
            if (step % 500 == 0) map.Clear();
            break;
        default: map.SetAt(text, step); break;
        }
        if (step % 37 == 0) ExpectSameAnswers(map, index, keys);
        if (step % 200 == 0) {
            int const* found = index.Find(map, text);
            if (found != nullptr) EXPECT_EQ(*found, *map.Find(text));  // values changed in place show
        }
    }
    ExpectSameAnswers(map, index, keys);

    Map other(&QV::QvString::Hash, &QV::QvStringCompare<QV::QvString>, 7);
    other.SetAt("net-1", 1);
    map = other;  // assignment replaces every entry
    ExpectSameAnswers(map, index, keys);
    ExpectSameAnswers(other, index, keys);  // one index may be pointed at another map
}

TEST(QvMapIndex, KeysEndAtTheirFirstNulAsInTheMap)
{
    Map map;
    QV::QvMapIndex<int> index;
    QV::QvString cut;
    cut.SetString("ab\0cd", 5);
    map.SetAt(cut, 7);
    QV::QvString other;
    other.SetString("ab\0xy", 5);
    ASSERT_NE(map.Find(QV::QvString("ab")), nullptr);
    EXPECT_EQ(index.Find(map, QV::QvString("ab")), map.Find(QV::QvString("ab")));
    EXPECT_EQ(index.Find(map, other), map.Find(other));
    EXPECT_EQ(index.Find(map, QV::QvString("abc")), nullptr);
}

}  // namespace

namespace {

// Every entry in walk order, as the files and callers see the map.
std::vector<std::pair<std::string, int>> Walk(Map const& map)
{
    std::vector<std::pair<std::string, int>> entries;
    QV::QvMapPosition position = map.GetStartPosition();
    QV::QvString key;
    int value = 0;
    while (map.GetNext(position, key, value)) entries.emplace_back(std::string(key.View()), value);
    return entries;
}

// Filling a map through the index's SetAt leaves exactly the map that SetAt on the map itself
// leaves (places, walk order, replaced values), mixed with changes the index does not see, and
// the index stays right without a rebuild.
TEST(QvMapIndex, SetAtThroughTheIndexMatchesTheMapsOwn)
{
    for (bool const reserve : {false, true}) {
        Map byIndex(&QV::QvString::Hash, &QV::QvStringCompare<QV::QvString>, 7);
        Map byMap(&QV::QvString::Hash, &QV::QvStringCompare<QV::QvString>, 7);
        QV::QvMapIndex<int> index;
        if (reserve) index.Reserve(50);
        std::vector<std::string> keys;
        for (int i = 0; i < 120; ++i) keys.push_back("net-" + std::to_string(i));
        std::mt19937 random(7);
        for (int step = 0; step < 2000; ++step) {
            std::string const& key = keys[random() % keys.size()];
            QV::QvString const text(key.c_str());
            if (random() % 13 == 0) {
                byIndex.RemoveKey(text);  // unseen by the index
                byMap.RemoveKey(text);
            } else {
                int value = step;
                index.SetAt(byIndex, text, std::move(value));
                byMap.SetAt(text, step);
            }
            if (step % 97 == 0) {
                ASSERT_EQ(Walk(byIndex), Walk(byMap)) << step;
                ExpectSameAnswers(byIndex, index, keys);
            }
        }
        EXPECT_EQ(Walk(byIndex), Walk(byMap));
        ExpectSameAnswers(byIndex, index, keys);
    }
}

}  // namespace
