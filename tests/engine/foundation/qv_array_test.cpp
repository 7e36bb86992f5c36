/*
 * Pins down the array's contents, its exact capacity and the lifetime of its elements. Most tests
 * build an array by appending, change it, and compare a copy of its elements as a std::vector.
 * Capacities are compared as exact numbers, so a change of the growth rule shows up here. Elements
 * of a counting type show that reserved room holds no constructed objects, and pointer elements
 * show that the array does not delete what they point to.
 */
#include "foundation/qv_array.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/qv_string.h"

namespace QV {
namespace {

template <typename T>
std::vector<T> Items(QvArray<T> const& a) {
    return std::vector<T>(a.begin(), a.end());
}

// Built by Append, so the capacity follows the growth rule: four items fill a block of 4, while
// five leave room in a block of 10. Tests below rely on this to get a full or a roomy array.
QvArray<std::string> Of(std::initializer_list<char const*> items) {
    QvArray<std::string> a;
    for (char const* s : items) {
        a.Append(s);
    }
    return a;
}

// Clear and Remove must also cope with an array that has no block at all.
TEST(QvArrayTest, NewArrayIsEmptyWithoutStorage) {
    QvArray<int> a;
    EXPECT_EQ(a.Size(), 0);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.GetCapacity(), 0);
    a.Clear();
    EXPECT_EQ(a.GetCapacity(), 0);
    EXPECT_FALSE(a.Remove(0));
}

// A full array grows for the size it needs next: the first append gives 1, then 2 needs 4, 5 needs
// 10, 11 needs 22, up to 95 giving 190. From 100 on the rule adds 10 instead of doubling, so 191
// gives 201.
TEST(QvArrayTest, AppendGrowsByTheFixedRule) {
    // Capacity after the n-th append, where it changes.
    std::vector<int> const expected = {1, 4, 10, 22, 46, 94, 190, 201, 212, 223, 234};
    std::vector<int> seen;
    QvArray<int> a;
    for (int i = 0; i < 230; ++i) {
        ASSERT_TRUE(a.Append(i));
        if (seen.empty() || seen.back() != a.GetCapacity()) {
            seen.push_back(a.GetCapacity());
        }
    }
    EXPECT_EQ(seen, expected);
    for (int i = 0; i < 230; ++i) {
        ASSERT_EQ(a[i], i);
    }

    struct Case {
        int n;
        int expected;
    };
    // 99 and 100 stand on either side of the switch from doubling to adding 10. The rule itself
    // gives 2 for 1, although the first append to an empty array allocates just 1.
    for (Case c : {Case{1, 2}, Case{5, 10}, Case{99, 198}, Case{100, 110}, Case{191, 201}}) {
        EXPECT_EQ(QvArray<int>::getPolicySize(c.n), c.expected) << c.n;
    }
}

TEST(QvArrayTest, AssignmentSizesExactlyAndNextAppendGrows) {
    QvArray<std::string> source = Of({"a", "b", "c", "d", "e"});
    QvArray<std::string> copy;
    copy.Append("old");
    copy = source;
    EXPECT_EQ(Items(copy), Items(source));
    // The source has room for 10, but only its 5 elements count. The next append needs 6 and so
    // gets 12.
    EXPECT_EQ(copy.GetCapacity(), 5);
    copy.Append("f");
    EXPECT_EQ(copy.GetCapacity(), 12);
    EXPECT_EQ(source.Size(), 5);

    QvArray<std::string> constructed(source);
    EXPECT_EQ(Items(constructed), Items(source));

    // An empty source frees the target's storage.
    QvArray<std::string> const empty;
    copy = empty;
    EXPECT_EQ(copy.Size(), 0);
    EXPECT_EQ(copy.GetCapacity(), 0);
}

TEST(QvArrayTest, SelfAssignmentKeepsElements) {
    QvArray<QvString> a;
    a.Append("x");
    a.Append("y");
    // Assigning an array to itself must not free the elements before they are copied.
    QvArray<QvString>& self = a;
    a = self;
    ASSERT_EQ(a.Size(), 2);
    EXPECT_STREQ(a[0], "x");
    EXPECT_STREQ(a[1], "y");
}

TEST(QvArrayTest, Remove) {
    struct Case {
        int index;
        bool removed;
        std::vector<std::string> left;
    };
    // The indexes -1 and 3 lie just outside the three elements and must change nothing. The others
    // cover the first, middle and last element, with the order of the rest kept.
    Case const cases[] = {
        {-1, false, {"a", "b", "c"}},
        {3, false, {"a", "b", "c"}},
        {0, true, {"b", "c"}},
        {1, true, {"a", "c"}},
        {2, true, {"a", "b"}},
    };
    for (Case const& c : cases) {
        QvArray<std::string> a = Of({"a", "b", "c"});
        int const capacity = a.GetCapacity();
        EXPECT_EQ(a.Remove(c.index), c.removed) << c.index;
        EXPECT_EQ(Items(a), c.left) << c.index;
        EXPECT_EQ(a.GetCapacity(), capacity) << c.index;
    }

    // Removing everything keeps the block until Clear.
    QvArray<std::string> a = Of({"a"});
    EXPECT_TRUE(a.Remove(0));
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.GetCapacity(), 1);
}

TEST(QvArrayTest, PrependShiftsAndGrowsByTheSameRule) {
    QvArray<std::string> a = Of({"a", "b", "c", "d"});
    ASSERT_EQ(a.GetCapacity(), 4);
    EXPECT_TRUE(a.Prepend("x"));
    EXPECT_EQ(Items(a), (std::vector<std::string>{"x", "a", "b", "c", "d"}));
    EXPECT_EQ(a.GetCapacity(), 10);
    // This one fits in the room left by the first, so the elements shift in place instead of
    // moving to a new block.
    EXPECT_TRUE(a.Prepend("y"));
    EXPECT_EQ(Items(a), (std::vector<std::string>{"y", "x", "a", "b", "c", "d"}));

    QvArray<int> fresh;
    EXPECT_TRUE(fresh.Prepend(1));
    EXPECT_EQ(fresh.GetCapacity(), 1);
}

// An element passed in may be one of the array's own, about to be moved or freed.
TEST(QvArrayTest, AddingOwnElementIsSafe) {
    // Full, so appending replaces the block that the argument lives in. The long text has heap
    // storage of its own, which makes reading a freed element easier to notice.
    QvArray<std::string> full = Of({"first-element-long-enough-for-the-heap", "b", "c", "d"});
    ASSERT_EQ(full.Size(), full.GetCapacity());
    full.Append(full[0]);
    EXPECT_EQ(full[4], "first-element-long-enough-for-the-heap");

    QvArray<std::string> roomy = Of({"a", "b", "c", "d", "e"});
    ASSERT_LT(roomy.Size(), roomy.GetCapacity());
    // With room to spare the elements shift in place: "e" moves to slot 5 and slot 4 then holds
    // "d", so the value must be secured before the shift.
    roomy.Prepend(roomy[4]);
    EXPECT_EQ(Items(roomy), (std::vector<std::string>{"e", "a", "b", "c", "d", "e"}));

    QvArray<std::string> tight = Of({"a", "b", "c", "d"});
    tight.Prepend(tight[3]);
    EXPECT_EQ(Items(tight), (std::vector<std::string>{"d", "a", "b", "c", "d"}));
}

TEST(QvArrayTest, PointerElementsAreNotOwned) {
    int* value = new int(42);
    {
        QvArray<int*> a;
        a.Append(value);
        a.Clear();
        // The array now goes out of scope holding the pointer, so both Clear and the destructor
        // are covered.
        a.Append(value);
    }
    // Still alive: a second delete by the array would show under ASan.
    EXPECT_EQ(*value, 42);
    delete value;
}

TEST(QvArrayTest, EnsureCapacityKeepsElementsAndNeverShrinks) {
    QvArray<std::string> a = Of({"a", "b"});
    // The capacity is exactly the number asked for; the growth rule would have made it 100.
    a.EnsureCapacity(50);
    EXPECT_EQ(a.GetCapacity(), 50);
    EXPECT_EQ(Items(a), (std::vector<std::string>{"a", "b"}));
    a.EnsureCapacity(3);
    EXPECT_EQ(a.GetCapacity(), 50);
    a.EnsureCapacity(-1);
    EXPECT_EQ(a.GetCapacity(), 50);
}

TEST(QvArrayTest, MoveLeavesSourceEmpty) {
    QvArray<std::string> a = Of({"a", "b"});
    QvArray<std::string> b(std::move(a));
    EXPECT_EQ(Items(b), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(a.Size(), 0);
    EXPECT_EQ(a.GetCapacity(), 0);
    // An array that was moved from must still accept an assignment and further appends.
    a = std::move(b);
    EXPECT_EQ(a.Size(), 2);
    EXPECT_TRUE(a.Append("c"));
}

// Counts the elements alive, to show which slots hold one.
struct CountedElement {
    static inline int alive = 0;
    CountedElement() { ++alive; }
    explicit CountedElement(int v) : value(v) { ++alive; }
    CountedElement(CountedElement const& o) : value(o.value) { ++alive; }
    CountedElement(CountedElement&& o) noexcept : value(o.value) { ++alive; }
    CountedElement& operator=(CountedElement const&) = default;
    CountedElement& operator=(CountedElement&&) = default;
    // An element that was moved from counts until it is destroyed, so growth must also destroy the
    // old slots.
    ~CountedElement() { --alive; }
    int value = 0;
};

// Room reserved ahead holds no element: only the Size() elements are alive, through growth,
// removal, prepending, copying and clearing, and none is left behind.
TEST(QvArrayTest, OnlyTheElementsAreAliveNotTheRoom) {
    {
        QvArray<CountedElement> a;
        a.EnsureCapacity(40);
        EXPECT_EQ(CountedElement::alive, 0);
        for (int i = 0; i < 150; ++i) {
            a.Append(CountedElement(i));
            // The temporary passed to Append is gone by now, so only stored elements are counted.
            ASSERT_EQ(CountedElement::alive, a.Size());
        }
        a.Remove(3);
        a.Prepend(a[0]);
        EXPECT_EQ(CountedElement::alive, a.Size());
        EXPECT_EQ(a[0].value, 0);
        // Removing index 3 leaves 0, 1, 2, 4 and so on; the prepended copy of the first makes it
        // 0, 0, 1, 2, 4.
        EXPECT_EQ(a[4].value, 4);
        QvArray<CountedElement> copy(a);
        EXPECT_EQ(CountedElement::alive, 2 * a.Size());
        copy.Clear();
        EXPECT_EQ(CountedElement::alive, a.Size());
    }
    EXPECT_EQ(CountedElement::alive, 0);
}

}  // namespace
}  // namespace QV
