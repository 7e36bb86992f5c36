// Base services of the test library: reply walkers, codings, digests, arithmetic, texts, tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/test_clocks.h"
#include "testlib/fixed_point.h"
#include "testlib/handle_registry.h"
#include "testlib/key_values.h"
#include "testlib/linked_queue.h"
#include "testlib/run_clock.h"
#include "testlib/sha_digest.h"
#include "testlib/string_hash_table.h"
#include "testlib/string_list.h"
#include "testlib/test_errors.h"
#include "testlib/text_coding.h"
#include "testlib/text_helpers.h"

using namespace Trevanta;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

void Record(const char* key, const char* value, void* context) {
    static_cast<Pairs*>(context)->emplace_back(key, value);
}
void OnVlsId(const char* v, void* c) { Record("vlsid", v, c); }
void OnTestId(const char* v, void* c) { Record("testid", v, c); }
void OnStatus(const char* v, void* c) { Record("status", v, c); }

const KeyValEntry kTable[] = {{"vlsid", OnVlsId}, {"testid", OnTestId}, {"status", OnStatus}, {nullptr, nullptr}};

Pairs Walk(const std::string& reply, const std::vector<size_t>& cuts) {
    Pairs seen;
    KeyValState state;
    ResetKeyVal(&state);
    size_t at = 0;
    for (size_t cut : cuts) {
        ProcessKeyVals(kTable, &state, &seen, reply.data() + at, static_cast<int>(cut - at));
        at = cut;
    }
    ProcessKeyVals(kTable, &state, &seen, reply.data() + at, static_cast<int>(reply.size() - at));
    FinishKeyVals(kTable, &state, &seen);
    return seen;
}

}  // namespace

// A reply handed over in pieces split at every place gives the same pairs as in one piece.
TEST(KeyValues, SplitAnywhereGivesTheSamePairs) {
    const std::string reply = "VLSID=12&unknown=x,testid=77&status=ok\r\neof&status=late";
    const Pairs whole = Walk(reply, {});
    const Pairs expected = {{"vlsid", "12"}, {"testid", "77"}, {"status", "ok"}};
    EXPECT_EQ(whole, expected);
    for (size_t a = 0; a <= reply.size(); ++a) {
        for (size_t b = a; b <= reply.size(); b += 7) {
            EXPECT_EQ(Walk(reply, {a, b}), expected) << "cut at " << a << " and " << b;
        }
    }
}

// Keys keep 29 characters and values 59; the rest is dropped, not spilled into the next pair.
TEST(KeyValues, LongKeysAndValuesAreCut) {
    std::string value(100, 'v');
    Pairs seen = Walk("status=" + value + "&testid=1", {});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].second, std::string(59, 'v'));
    EXPECT_EQ(seen[1], (std::pair<std::string, std::string>("testid", "1")));
    EXPECT_TRUE(Walk(std::string(40, 'k') + "=1", {}).empty());
}

TEST(KeyValues, GetKeyValFindAndNumbers) {
    char text[] = "?a=1&Beta=two&c";
    const char* keys[] = {"a", "beta", nullptr};
    char* cursor = text;
    char* value = nullptr;
    EXPECT_EQ(GetKeyVal(&cursor, keys, &value), 0);
    EXPECT_STREQ(value, "1");
    EXPECT_EQ(GetKeyVal(&cursor, keys, &value), 1);
    EXPECT_STREQ(value, "two");
    EXPECT_EQ(GetKeyVal(&cursor, keys, &value), -1);
    EXPECT_EQ(GetKeyVal(&cursor, keys, &value), -1);
    EXPECT_EQ(value, nullptr);

    EXPECT_STREQ(FindKeyVal("x=1&port=8080&y", "PORT"), "8080&y");
    EXPECT_EQ(FindKeyVal("export=1", "port"), nullptr);
    int n = -1;
    EXPECT_EQ(GetIntKeyVal("a=12&b=x", "a", &n), 1);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(GetIntKeyVal("a=12&b=x", "b", &n), 0);
    EXPECT_EQ(GetIntKeyVal("a=99999999999", "a", &n), 0);  // out of range, not wrapped
    EXPECT_EQ(n, 12);
}

TEST(TextHelpers, LinesAndNumbers) {
    char reply[] = "one\r\ntwo\n\rthree\rfour\n";
    char* cursor = reply;
    int remaining = static_cast<int>(strlen(reply));
    std::vector<std::string> lines;
    while (char* line = GetStringFromData(&cursor, &remaining)) lines.emplace_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "four"}));

    int v = 0;
    EXPECT_EQ(DecodeIntFromString("  42", &v, 100, 1), 1);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(DecodeIntFromString("0", &v, 100, 1), 0);
    EXPECT_EQ(DecodeIntFromString("-5", &v, 100, -10), 0);  // needs a digit first
    EXPECT_EQ(DecodeIntFromString("99999999999999999999", &v, 100, 1), 0);
    EXPECT_EQ(v, 42);
}

TEST(TextHelpers, OwnedTextsAndStripping) {
    char* owned = StrDup("keep");
    AssignString(&owned, "  new");
    EXPECT_STREQ(owned, "new");
    AssignString(&owned, "-");
    EXPECT_EQ(owned, nullptr);
    AssignString(&owned, "x");
    AssignString(&owned, "");
    EXPECT_EQ(owned, nullptr);

    char dest[8];
    EXPECT_EQ(CopyStringStripSpaces(dest, sizeof dest, "  my agent\tname  "), 7);
    EXPECT_STREQ(dest, "my_agen");
    char* dup = DupStringStripSpaces(" a b ");
    EXPECT_STREQ(dup, "a_b");
    free(dup);
    EXPECT_EQ(StrDup(""), nullptr);
    char* param = ParamToString("first#second", '#');
    EXPECT_STREQ(param, "first");
    free(param);
    EXPECT_EQ(ParamToString("#x", '#'), nullptr);
}

// The bounded append: what fits is added, the text stays terminated within its buffer.
TEST(TextHelpers, StrCatStaysInsideItsBuffer) {
    struct Case {
        const char* start;
        const char* add;
        size_t size;
        const char* expected;
    } const cases[] = {
        {"ab", "cd", 8, "abcd"},       // fits
        {"ab", "cdefgh", 6, "abcde"},  // cut to the room left
        {"abcde", "x", 6, "abcde"},    // full: nothing added
        {"ab", "", 8, "ab"},
        {"", "xyz", 2, "x"},
    };
    for (const Case& c : cases) {
        char buffer[16];
        memset(buffer, '#', sizeof buffer);
        strcpy(buffer, c.start);
        EXPECT_EQ(StrCat(buffer, c.size, c.add), buffer);
        EXPECT_STREQ(buffer, c.expected) << c.start << " + " << c.add;
        // Nothing written past the size given.
        for (size_t i = std::max(c.size, strlen(c.start) + 1); i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << i;
    }
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    StrCat(unterminated, sizeof unterminated, "e");
    EXPECT_STREQ(unterminated, "abc");
    EXPECT_EQ(StrCat(nullptr, 4, "x"), nullptr);
}

TEST(TextHelpers, Tokenisers) {
    char text[] = ",a,,b";
    EXPECT_STREQ(strtok1(text, ","), "a");
    EXPECT_STREQ(strtok1(nullptr, ","), "b");
    EXPECT_EQ(strtok1(nullptr, ","), nullptr);
    char other[] = "x y";
    char* cursor = other;
    EXPECT_STREQ(StrTok(&cursor, " "), "x");
    EXPECT_STREQ(StrTok(&cursor, " "), "y");
    EXPECT_EQ(StrTok(&cursor, " "), nullptr);
    const char* list[] = {"GET", "POST", nullptr};
    EXPECT_EQ(StringBeginsWithOneOf("post /x", list), 1);
    EXPECT_EQ(StringIsOneOf("get", list), 0);
    EXPECT_EQ(StringIsOneOf("gets", list), -1);
}

TEST(Coding, UrlEncoding) {
    // A blank, an ampersand and a two-byte UTF-8 letter are escaped; letters and digits are not.
    EXPECT_EQ(URLEncodeString("a b&\xC3\xA9z9"), "a%20b%26%C3%A9z9");
    EXPECT_EQ(URLEncodeString("*'();:@=+$,/?%#[]!~-_."), "%2A%27%28%29%3B%3A%40%3D%2B%24%2C%2F%3F%25%23%5B%5D%21~-_.");
    EXPECT_EQ(URLEncodeStringLength("a b"), 5);
    char buffer[8];
    int index = 0;
    EXPECT_EQ(URLEncodeStringAtIndex(buffer, sizeof buffer, &index, "ab cd"), 7);
    EXPECT_STREQ(buffer, "ab%20cd");
    index = 0;
    EXPECT_EQ(URLEncodeStringAtIndex(buffer, 4, &index, "a b"), 1);  // only whole escapes
    EXPECT_STREQ(buffer, "a");
}

// Form decoding: every escaped byte comes back (UTF-8 lead bytes too), "+" is a blank, a broken
// escape stays as written.
TEST(Coding, UrlDecoding) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a%20b", "a b"},
        {"caf%C3%A9", "caf\xC3\xA9"},          // two-byte UTF-8: the 0xC3 lead byte is kept
        {"%c3%a9%DF%bf", "\xC3\xA9\xDF\xBF"},  // lower-case digits; the whole 0xC0-0xDF range
        {"%E2%82%AC%F0%9F%98%80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a+b++c", "a b  c"},
        {"%2B+%2b", "+ +"},                      // an escaped plus stays a plus
        {"%zz%4%", "%zz%4%"},
        {"ab%00cd", "ab"},                       // a decoded NUL ends the text
        {"", ""},
    };
    for (const Case& c : cases) {
        std::vector<char> text(c.in.begin(), c.in.end());
        text.push_back(0);
        URLDecodeString(text.data());
        EXPECT_EQ(std::string(text.data()), c.out) << c.in;
    }
}

TEST(Coding, Base64) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"user:secret", "dXNlcjpzZWNyZXQ="}};
    for (const Case& c : cases) {
        char out[64];
        Base64Encode(out, sizeof out, reinterpret_cast<const uint8_t*>(c.in.data()), static_cast<int>(c.in.size()));
        EXPECT_EQ(out, c.out);
        uint8_t back[64];
        EXPECT_EQ(DecodeBase64(c.out.c_str(), back, sizeof back), static_cast<int>(c.in.size()));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back)), c.in);
    }
    // 4 * ceil(4 / 3) + 1 = 9: a 9-byte buffer refuses and writes nothing, 10 bytes succeed.
    const uint8_t four[] = {1, 2, 3, 4};
    char out[10];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(Base64Encode(out, 9, four, 4), 0);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(Base64Encode(out, 10, four, 4), 8);
    EXPECT_EQ(Base64EncodeLenMax(4), 9);
    EXPECT_EQ(Base64DecodeLenMax(8), 7);
    // Characters outside the alphabet are skipped; output that does not fit makes the result 0.
    uint8_t small[3];
    EXPECT_EQ(DecodeBase64("Zm\n9v", small, 3), 0);
    EXPECT_EQ(DecodeBase64("Z m9", small, sizeof small), 2);
    EXPECT_STREQ(reinterpret_cast<char*>(small), "fo");
}

TEST(Coding, Sha) {
    char out[41];
    ComputeSha(out, "  abc  ");
    EXPECT_STREQ(out, "A9993E364706816ABA3E25717850C26C9CD0D89D");
    ComputeSha(out, "");
    EXPECT_STREQ(out, "");
    ComputeSha(out, " \t ");
    EXPECT_STREQ(out, "");
    // A digest made before passes through unchanged...
    ComputeSha(out, "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_STREQ(out, "a9993e364706816aba3e25717850c26c9cd0d89d");
    // ...but any other 40-character text is a password and is hashed, never kept in clear.
    const std::string password(40, 'p');
    ComputeSha(out, password.c_str());
    EXPECT_EQ(strlen(out), 40u);
    EXPECT_NE(std::string(out), password);
    char again[41];
    ComputeSha(again, out);
    EXPECT_STREQ(again, out);
}

TEST(Coding, HexHelpers) {
    char two[3];
    HexCharToString(two, 0xAF);
    EXPECT_STREQ(two, "AF");
    EXPECT_EQ(AscHex('f'), 15);
    EXPECT_EQ(AscHex('g'), 0);
    EXPECT_EQ(atox2("7e"), 0x7E);
    EXPECT_EQ(atox("DEADBEEF12"), 0xDEADBEEFu);
}

TEST(Arithmetic, FixedPointDiv) {
    struct Case {
        int32_t a, b, m, want;
    } cases[] = {
        {10, 3, 1, 3},             // 3.33 rounds down
        {20, 3, 1, 7},             // 6.67 rounds up
        {1, 2, 1, 1},              // a half rounds up
        {5, 0, 10, 214748364},     // b = 0: (2^31 - 1) / m
        {5, 0, 0, 0},              // b = m = 0: no division by zero
        {2000000000, 1000000000, 1000, 2000},  // a * m past 2^31 - 1: halved together
        {1, 1, INT32_MIN, INT32_MIN},          // a cannot be halved further: still ends
    };
    for (const Case& c : cases) EXPECT_EQ(FixedPointDiv(c.a, c.b, c.m), c.want) << c.a << "/" << c.b << "*" << c.m;
}

TEST(Arithmetic, LsrForEveryShift) {
    EXPECT_EQ(LSR(0x80000001u, 1), 0x40000000u);
    EXPECT_EQ(LSR(0x80000001u, -1), 0x00000003u);
    EXPECT_EQ(LSR(0x12345678u, 0), 0x12345678u);
    EXPECT_EQ(LSR(0xFFFFFFFFu, 32), 0u);
    EXPECT_EQ(LSR(0xFFFFFFFFu, 1000), 0u);
    EXPECT_EQ(LSR(0x12345678u, -32), 0x12345678u);
    EXPECT_EQ(LSR(0x12345678u, -36), LSR(0x12345678u, -4));
    EXPECT_EQ(LSR(1u, INT32_MIN), 1u);
}

TEST(Information, TextsAndVersion) {
    EXPECT_STREQ(GetTestErrorString(0), "No Error");
    EXPECT_STREQ(GetTestErrorString(-9), "The server's maximum bandwidth to stream limit was reached");
    EXPECT_STREQ(GetTestErrorString(-18), "Failed to create test thread");
    EXPECT_STREQ(GetTestErrorString(-10), "Unknown Error");
    EXPECT_STREQ(GetTestErrorString(-2), "Unknown Error");
    EXPECT_STREQ(GetStringFromTestStatus(3), "Waiting for server");
    EXPECT_STREQ(GetStringFromTestStatus(0), "Unknown");
    EXPECT_STREQ(GetStringFromTestStatus(10), "Unknown");
    EXPECT_STREQ(SoftwareVersion(), "V3.0.0.29");
    EXPECT_STREQ(GetOSType(), "TRV");
    // Both are the process's and one-way: only the process's first ask is a new instance, and the
    // internal-agent switch stays on once set. Kept from the first run, so a repeated run checks
    // the same answers.
    static int const firstAsk = IsNewTRVInstance();
    static bool const internalAtFirst = IsInternalAgent();
    EXPECT_EQ(firstAsk, 1);
    EXPECT_EQ(IsNewTRVInstance(), 0);
    EXPECT_FALSE(internalAtFirst);
    TRVSetCapabilities("cap_set_internal_agent");
    EXPECT_TRUE(IsInternalAgent());
}

TEST(Tables, HashTableQueueAndStringList) {
    HashTable* table = NewHashTable();
    EXPECT_TRUE(AddHashNode(table, "alpha", "1"));
    EXPECT_TRUE(AddHashNode(table, "qlpha", "2"));  // same bucket ('a' and 'q' share low bits)
    EXPECT_TRUE(AddHashNode(table, "alpha", "3"));
    EXPECT_STREQ(HashGetValueForKey(table, "alpha"), "3");
    EXPECT_STREQ(HashGetValueForKey(table, "qlpha"), "2");
    EXPECT_EQ(HashGetValueForKey(table, "beta"), nullptr);
    DeleteHashTable(table);

    struct Item {
        QueueEntry link;
        int value;
    } items[3] = {{{}, 1}, {{}, 2}, {{}, 3}};
    LinkedQueue q;
    for (Item& i : items) putq(&q, &i.link);
    EXPECT_EQ(q.highWater, 3);
    EXPECT_EQ(qdel(&q, &items[1].link), &items[1].link);
    EXPECT_EQ(qdel(&q, &items[1].link), nullptr);
    EXPECT_EQ(reinterpret_cast<Item*>(getq(&q))->value, 1);
    EXPECT_EQ(reinterpret_cast<Item*>(getq(&q))->value, 3);
    EXPECT_EQ(getq(&q), nullptr);
    EXPECT_EQ(q.tail, nullptr);

    StringListEntry* list = nullptr;
    const char* a = GetStringListString(&list, "one");
    const char* two = GetStringListString(&list, "two");
    ASSERT_NE(GetStringListStringAtIndex(&list, 1), nullptr);
    EXPECT_EQ(two, GetStringListStringAtIndex(&list, 1)->text);
    EXPECT_EQ(GetStringListString(&list, "one"), a);
    EXPECT_EQ(GetStringListStringAtIndex(&list, 2), nullptr);
    DeleteStringList(&list);
    EXPECT_EQ(list, nullptr);
}

// A deleted handle answers "absent" (the caller's -3), while a caller inside keeps the record.
TEST(Handles, DeletedHandleIsAbsentButHeldRecordLives) {
    constexpr uint32_t kMagic = 0x9361FA72;
    auto record = std::make_shared<int>(7);
    std::weak_ptr<int> watch = record;
    TestHandle h = RegisterHandleOf(kMagic, std::move(record));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(FindHandleOf<int>(h, 0x9FA36183), nullptr);  // another module's magic
    std::shared_ptr<int> inside = FindHandleOf<int>(h, kMagic);
    ASSERT_NE(inside, nullptr);
    EXPECT_NE(RemoveHandleOf<int>(h, kMagic), nullptr);
    EXPECT_EQ(FindHandleOf<int>(h, kMagic), nullptr);
    EXPECT_EQ(RemoveHandleOf<int>(h, kMagic), nullptr);
    EXPECT_EQ(*inside, 7);
    inside.reset();
    EXPECT_TRUE(watch.expired());
    // Numbers are never reused, so an old handle never finds a new record.
    TestHandle next = RegisterHandleOf(kMagic, std::make_shared<int>(8));
    EXPECT_NE(next, h);
    EXPECT_EQ(FindHandleOf<int>(h, kMagic), nullptr);
    RemoveHandleOf<int>(next, kMagic);
}

// Stamps are kept as "now | 1" so that 0 can mean "never"; read back within the same
// millisecond such a stamp lies ahead of now and must count as fresh, not 49 days old.
TEST(RunClock, TicksSinceAStampJustAhead) {
    QVTest::ManualClock clock;
    QVTest::ScopedClock scoped(clock);
    clock.Advance(1000);
    uint32_t stamp = GetMsTicks() | 1;
    EXPECT_EQ(TicksSince(stamp), 0u);
    clock.Advance(5);
    EXPECT_EQ(TicksSince(stamp), 4u);
    clock.Advance(int64_t{1} << 32);  // the 32-bit ticks wrap: the difference still holds
    EXPECT_EQ(TicksSince(stamp), 4u);
}
