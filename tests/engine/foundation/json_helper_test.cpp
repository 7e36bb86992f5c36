/*
 * Checks how JSONHelper reads JSON text into maps (raw values, arrays of strings, arrays of flat
 * objects) and how it escapes text for a JSON string. The table tests compare the result code and
 * the map's contents, because a failed read can leave earlier members behind. The ToStd overloads
 * copy engine maps into standard ones, which compare by content and print readably on a mismatch.
 * Two tests read fixtures from the data folder beside this source, and the last one drives single
 * parsing steps that share a position.
 */
#include "foundation/json_helper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace QV {
namespace {

using Flat = std::map<std::string, std::string>;
using Lists = std::map<std::string, std::vector<std::string>>;

// GetNext both reports the end and moves the position on, so an empty map gives an empty result.
// The sorted std::map makes comparisons independent of the order in which the engine map hands out
// its pairs.
Flat ToStd(QvMapStringToString const& map) {
    Flat out;
    QvMapPosition pos = map.GetStartPosition();
    QvString key;
    QvString value;
    while (map.GetNext(pos, key, value)) {
        out[std::string(key.View())] = std::string(value.View());
    }
    return out;
}

Lists ToStd(QvMapStringToArrayOfStrings const& map) {
    Lists out;
    QvMapPosition pos = map.GetStartPosition();
    QvString key;
    QvArray<QvString> value;
    while (map.GetNext(pos, key, value)) {
        // Indexing creates the entry even when the array has no elements, so a name with an empty
        // array shows up as an empty list and can be told from a missing name.
        auto& list = out[std::string(key.View())];
        for (QvString const& s : value) {
            list.emplace_back(s.View());
        }
    }
    return out;
}

// Finds the file through the path the compiler was given for this source, so the source tree must
// be there when the test runs. Binary mode keeps line endings as stored. A file that cannot be
// opened gives an empty string, which is why callers assert on that first.
std::string ReadFixture(const char* name) {
    std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "data" / name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

constexpr QVRESULT kOk = 0;
constexpr QVRESULT kFail = 0x80000000u;
// Expected when the text, once trimmed, does not begin with a brace, as with an array or empty
// text. A lone opening brace already counts as an object and gives kFail instead.
constexpr QVRESULT kNotObject = 0x80000002u;

// Values are kept as written, including blanks and quotes after the colon, while names lose their
// quotes and have only the escaped quote resolved. A pair enters the map once its value has ended:
// with the closing brace missing after "b":2 both pairs stay, but an unclosed string for "b"
// leaves only "a".
TEST(JsonFlatReaderTest, ReadsRawValues) {
    struct Case {
        const char* what;
        const char* json;
        QVRESULT result;
        Flat pairs;  // what the map holds afterwards, also on failure
    } const cases[] = {
        {"raw values keep blanks and quotes", R"({"a": "b","n":12})", kOk, {{"a", R"( "b")"}, {"n", "12"}}},
        {"comma and brace inside a string", R"({"a":"x}y","b":"c,d"})", kOk, {{"a", R"("x}y")"}, {"b", R"("c,d")"}}},
        {"escaped quote inside a string", R"({"a":"q\"},","b":1})", kOk, {{"a", R"("q\"},")"}, {"b", "1"}}},
        {"escaped backslash ends the string", R"({"a":"x\\","b":2})", kOk, {{"a", R"("x\\")"}, {"b", "2"}}},
        {"nested object and array taken whole", R"({"o":{"x":1,"y":[1,{"z":"]"}]},"t":true})", kOk,
         {{"o", R"({"x":1,"y":[1,{"z":"]"}]})"}, {"t", "true"}}},
        {"TAB CR LF are blanks", "{\r\n\t\"a\"\n:\t1,\r\n\t\"b\" : \"x\"\r\n}", kOk, {{"a", "\t1"}, {"b", " \"x\"\r\n"}}},
        {"escaped quote in a name", R"({"a\"b":1})", kOk, {{"a\"b", "1"}}},
        {"other escapes in a name stay as written", R"({"a\\b\n":1})", kOk, {{"a\\\\b\\n", "1"}}},
        {"a repeated name keeps the last value", R"({"a":1,"a":2})", kOk, {{"a", "2"}}},
        {"empty value", R"({"a":,"b":})", kOk, {{"a", ""}, {"b", ""}}},
        {"text after the closing brace is ignored", R"({"a":1} trailing)", kOk, {{"a", "1"}}},
        {"surrounding white space is trimmed", " \n {\"a\":1}\n ", kOk, {{"a", "1"}}},
        {"empty object has no pair", "{}", kFail, {}},
        {"empty name", R"({"":1})", kFail, {}},
        {"missing closing brace keeps what was read", R"({"a":1,"b":2)", kFail, {{"a", "1"}, {"b", "2"}}},
        {"string not closed", R"({"a":1,"b":"open})", kFail, {{"a", "1"}}},
        {"outer brace missing after a nested object", R"({"a":{"b":1})", kFail, {{"a", R"({"b":1})"}}},
        {"nested object not closed", R"({"a":{"b":1,"c":[2])", kFail, {}},
        {"mismatched brackets", R"({"a":[1,2},"b":3})", kFail, {}},
        {"stray closing bracket", R"({"a":1],"b":2})", kFail, {}},
        {"missing colon", R"({"a" 1})", kFail, {}},
        {"trailing comma", R"({"a":1,})", kFail, {{"a", "1"}}},
        {"name not quoted", R"({a:1})", kFail, {}},
        {"junk before a name", R"({x"a":1})", kFail, {}},
        {"array is not an object", "[1,2]", kNotObject, {}},
        {"brace only at the end", R"(x{"a":1})", kNotObject, {}},
        {"empty text", "", kNotObject, {}},
        {"lone brace", "{", kFail, {}},
    };
    for (Case const& c : cases) {
        // A new helper and map for each row keep the pairs left by one failing row out of the next
        // comparison.
        JSONHelper helper;
        QvMapStringToString map;
        EXPECT_EQ(helper.JsonObjectToMapOfStringToString(c.json, map), c.result) << c.what;
        EXPECT_EQ(ToStd(map), c.pairs) << c.what;
    }
}

// The reader does not clear the map it is given: "kept" survives, and "a" is replaced by the raw
// text, quotes included.
TEST(JsonFlatReaderTest, AddsToTheGivenMap) {
    JSONHelper helper;
    QvMapStringToString map;
    map.SetAt("kept", "1");
    map.SetAt("a", "old");
    EXPECT_EQ(helper.JsonObjectToMapOfStringToString(R"({"a":"new"})", map), kOk);
    EXPECT_EQ(ToStd(map), (Flat{{"kept", "1"}, {"a", R"("new")"}}));
}

TEST(JsonFlatReaderTest, ReadsAServerReplyFixture) {
    JSONHelper helper;
    QvMapStringToString map;
    std::string const text = ReadFixture("qos_reply.json");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(helper.JsonObjectToMapOfStringToString(text.c_str(), map), kOk);
    Flat const pairs = ToStd(map);
    // The count covers the members that are not looked up below. A missing name would make at()
    // throw, which gtest reports as a failure of this test.
    EXPECT_EQ(pairs.size(), 8u);
    EXPECT_EQ(pairs.at("workorder"), R"("WO-8812")");
    EXPECT_EQ(pairs.at("port"), "8080");
    // The comma, the brace and the escaped quotes belong to the string, so none of them may end
    // the value early.
    EXPECT_EQ(pairs.at("password"), R"("p,a}s\"s")");
    EXPECT_EQ(pairs.at("options"), R"({"udp":true,"sizes":[64,1500]})");
    // A JSON null arrives as its four letters, not as an empty value or a missing name.
    EXPECT_EQ(pairs.at("note"), "null");
}

// Unlike the flat reader, this one strips the quotes from the elements. A member is stored only
// when its whole array was read: a nested array after "x" leaves no "l" at all, while an unclosed
// string in "m" still leaves the finished "l".
TEST(JsonStringArrayReaderTest, ReadsArraysOfStrings) {
    struct Case {
        const char* what;
        const char* json;
        QVRESULT result;
        Lists lists;
    } const cases[] = {
        {"two elements", R"({"list":["x","y"]})", kOk, {{"list", {"x", "y"}}}},
        {"empty arrays", R"({"a":[],"b":[ ]})", kOk, {{"a", {}}, {"b", {}}}},
        {"written over several lines", "{\n  \"l\": [\n\t\"a\",\r\n\t\"b\"\n  ],\n  \"m\": [\"c\"]\n}", kOk,
         {{"l", {"a", "b"}}, {"m", {"c"}}}},
        {"escapes as in names", R"({"l":["a\"b","c\\d","e,]f"]})", kOk, {{"l", {"a\"b", "c\\\\d", "e,]f"}}}},
        {"nested array", R"({"l":["x",["y"]]})", kFail, {}},
        {"numbers", R"({"l":[1,2]})", kFail, {}},
        {"trailing comma", R"({"l":["x",]})", kFail, {}},
        {"missing comma", R"({"l":["x" "y"]})", kFail, {}},
        {"not an array", R"({"l":"x"})", kFail, {}},
        {"keeps earlier members on failure", R"({"l":["x"],"m":["open]})", kFail, {{"l", {"x"}}}},
        {"text ends inside the array", R"({"l":["x")", kFail, {}},
        {"garbage between members", R"({"l":["x"] "m":["y"]})", kFail, {{"l", {"x"}}}},
    };
    for (Case const& c : cases) {
        JSONHelper helper;
        QvMapStringToArrayOfStrings map;
        EXPECT_EQ(helper.JsonObjectToMapOfStringToArrayStrings(c.json, map), c.result) << c.what;
        EXPECT_EQ(ToStd(map), c.lists) << c.what;
    }
}

TEST(JsonStringArrayReaderTest, ReadsTheExclusionListFixture) {
    JSONHelper helper;
    QvMapStringToArrayOfStrings map;
    std::string const text = ReadFixture("exclusion_list.json");
    ASSERT_FALSE(text.empty());
    // "version" holds a string, not an array: the whole read fails, the members before
    // it are not there, which is why the list document keeps every member an array.
    EXPECT_EQ(helper.JsonObjectToMapOfStringToArrayStrings(text.c_str(), map), kFail);

    // Joins the text before the "version" name to the text from the "ssids" name on, which drops
    // that member together with its comma and leaves a valid object. If "ssids" were not found,
    // substr would throw.
    std::string const arraysOnly = text.substr(0, text.find("\"version\"")) + text.substr(text.find("\"ssids\""));
    QvMapStringToArrayOfStrings lists;
    EXPECT_EQ(helper.JsonObjectToMapOfStringToArrayStrings(arraysOnly.c_str(), lists), kOk);
    EXPECT_EQ(ToStd(lists), (Lists{{"ssids", {"Airport Free WiFi", "!guest~", R"(Caf\u00e9 "Central")", "Lobby, 2nd floor"}},
                                   {"bssids", {"00:1a:2b:3c:4d:5e", "00:1A:2B:3C:4D:5F"}},
                                   {"retired", {}}}));
}

TEST(JsonObjectArrayReaderTest, ReadsArraysOfFlatObjects) {
    JSONHelper helper;
    QvMapStringToArrayOfObjects map;
    EXPECT_EQ(helper.JsonObjectToMapOfStringToArrayObjects(
                  R"({"items": [ {"a":"1", "b" : "2"}, {"a":"3"},{} ], "none":[]})", map),
              kOk);
    QvArray<QvMapStringToString> items;
    ASSERT_TRUE(map.Lookup("items", items));
    // Fatal on purpose, since the checks below index three elements.
    ASSERT_EQ(items.Size(), 3);
    EXPECT_EQ(ToStd(items[0]), (Flat{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(ToStd(items[1]), (Flat{{"a", "3"}}));
    // An empty object is accepted as an array element, although the flat reader answers kFail for
    // a text that is just an empty object.
    EXPECT_TRUE(items[2].IsEmpty());
    QvArray<QvMapStringToString> none;
    // The lookup is what proves the name was stored, because an untouched array would also have
    // size 0.
    ASSERT_TRUE(map.Lookup("none", none));
    EXPECT_EQ(none.Size(), 0);

    struct Case {
        const char* what;
        const char* json;
    } const failures[] = {
        {"value not a string", R"({"i":[{"a":1}]})"},
        {"trailing comma", R"({"i":[{"a":"1"},]})"},
        {"object not closed", R"({"i":[{"a":"1"]})"},
        {"element not an object", R"({"i":["a"]})"},
        {"text ends inside", R"({"i":[{"a":"1"})"},
    };
    for (Case const& c : failures) {
        QvMapStringToArrayOfObjects m;
        EXPECT_EQ(helper.JsonObjectToMapOfStringToArrayObjects(c.json, m), kFail) << c.what;
        // One bad element discards the whole member, even when the objects before it were well
        // formed, as in the trailing comma row.
        EXPECT_FALSE(m.KeyExists("i")) << c.what;
    }
}

TEST(JsonEscapeTest, EscapesForAJsonString) {
    struct Case {
        std::string in;
        const char* out;
    } const cases[] = {
        {"\t\"\x01", R"(\t\"\u0001)"},
        {"a\\b", R"(a\\b)"},
        {"\b\f\n\r", R"(\b\f\n\r)"},
        {"\x1B\x1F", R"(\u001B\u001F)"},
        {"/\x7F", "/\x7F"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"", ""},
    };
    for (Case const& c : cases) {
        JSONHelper helper;
        QvString text(c.in.c_str());
        // The text is changed in place, so the result is read from the same object.
        helper.EscapeControlCharacters(text);
        EXPECT_EQ(std::string(text.View()), c.out) << c.in;
    }
}

// The escaper's output, wrapped in quotes, reads back through the flat reader as one value.
TEST(JsonEscapeTest, EscapedTextStaysOneValue) {
    JSONHelper helper;
    QvString password("p\"a,s}s\\\n");
    helper.EscapeControlCharacters(password);
    // Unescaped, the quote after the p would close the string, and the comma and brace behind it
    // would be taken as structure.
    std::string const body = std::string(R"({"username":"u","password":")") + std::string(password.View()) + "\"}";
    QvMapStringToString map;
    EXPECT_EQ(helper.JsonObjectToMapOfStringToString(body.c_str(), map), kOk);
    // The flat reader does not undo escapes, so the expected value is the escaped password in
    // quotes, not the original text.
    EXPECT_EQ(ToStd(map).at("password"), "\"" + std::string(password.View()) + "\"");
}

TEST(JsonPrimitivesTest, StepsLeaveThePositionOnFailure) {
    JSONHelper helper;
    int position = 0;
    QvString name;
    EXPECT_FALSE(helper.GetKeyName(R"(  "open)", position, name));
    EXPECT_EQ(position, 0);
    EXPECT_TRUE(helper.GetKeyName(R"(  "ab" :)", position, name));
    // Two blanks and the four characters of the quoted name put the position just behind the
    // closing quote. The delimiter step then skips the blank at 6 and the colon at 7, ending at 8,
    // the length of the text.
    EXPECT_EQ(position, 6);
    EXPECT_EQ(std::string(name.View()), "ab");
    EXPECT_TRUE(helper.MovePastDelimiter(':', R"(  "ab" :)", position));
    EXPECT_EQ(position, 8);
    // A position beyond the text must be refused, not used as an index. The value -3 below checks
    // the same at the lower end.
    position = 100;
    EXPECT_FALSE(helper.GetKeyName("\"a\"", position, name));
    QvString value;
    EXPECT_FALSE(helper.GetValue("1", position, value));
    position = -3;
    EXPECT_FALSE(helper.GetValue("1", position, value));
    QvArray<QvString> array;
    EXPECT_FALSE(helper.GetArray("[\"a\"]", position, array));
    // The array text itself is valid, so this failure comes from the position alone, which must
    // come back unchanged.
    EXPECT_EQ(position, -3);
}

}  // namespace
}  // namespace QV
