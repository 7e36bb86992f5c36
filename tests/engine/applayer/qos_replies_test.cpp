// The QoS controller's replies and request URLs as data: the flat-object reader, the quoted
// values, the settings values, the password mask and the URLs (BSSID form, encoding,
// coordinates).

#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <string>

#include "applayer/qos_replies.h"

using namespace TamselAppLayer;

// Numbers come out as text, so 12 is expected as "12". In the second body the JSON text q\"u\\o
// must decode to q"u\o, and blanks and line breaks around the object and its tokens are accepted.
TEST(QosReplies, FlatObjectReader) {
    struct Case {
        std::string body;
        bool ok;
        std::map<std::string, std::string> members;
    };
    Case const cases[] = {
        {"{\"a\":\"x\",\"b\":12}", true, {{"a", "x"}, {"b", "12"}}},
        {" \n{ \"a\" : \"q\\\"u\\\\o\" }\r\n", true, {{"a", "q\"u\\o"}}},
        {"{\"n\":{\"x\":[1,2]},\"a\":\"y\"}", true, {{"a", "y"}}},  // nested values left out
        {"{}", true, {}},
        {"{\"a\":\"x\"", false, {}},      // cut short
        {"{\"a\":\"x\"} tail", false, {}},  // something after the object
        {"[\"a\"]", false, {}},
        {"", false, {}},
        {"null", false, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.body);
        // A fresh map for each case keeps members of an earlier body out of the comparison.
        std::map<std::string, std::string> members;
        EXPECT_EQ(QosReplies::ReadFlatObject(c.body, members), c.ok);
        // After a refused body the map's content is left unpinned; callers must go by the return
        // value.
        if (c.ok) EXPECT_EQ(members, c.members);
    }
}

// Embedded quotes and blanks vanish from every field, the lock's date-time included (it goes
// back to the controller in the done report).
TEST(QosReplies, WorkOrderValuesArriveWithoutQuotes) {
    QosWorkOrder order;
    // The JSON escapes decode to real quote characters inside the values, and those are what must
    // be stripped. ASSERT, because the checks below read what this call filled in.
    ASSERT_EQ(QosReplies::WorkOrderResult(200,
                                          "{\"workorder\":\"\\\"wo 1\\\"\",\"host\":\" \\\"127.0.0.1:9\\\" \","
                                          "\"password\":\"p\\\"w\",\"lockid\":7,\"lockdatetime\":\"\\\"2026-12-12\\\"\"}",
                                          "qos", order),
              0);
    // The blank inside "wo 1" stays; only blanks at the ends go, as with the host. Quotes go from
    // the middle too: p"w becomes pw.
    EXPECT_EQ(order.name, "wo 1");
    EXPECT_EQ(order.server, "127.0.0.1:9");
    EXPECT_EQ(order.password, "pw");
    EXPECT_EQ(order.lockId, "7");
    EXPECT_EQ(order.lockDateTime, "2026-12-12");
    // A 2xx other than 200 and 204 is read too.
    QosWorkOrder other;
    // The other keys may be absent: a body with just a lock id still gives 0.
    EXPECT_EQ(QosReplies::WorkOrderResult(202, "{\"lockid\":\"L\"}", "qos", other), 0);
    EXPECT_EQ(other.lockId, "L");
}

TEST(QosReplies, DoneResponseCodes) {
    struct Case {
        int status;
        std::string body;
        int result;
    };
    // With status 200 the body decides: empty gives 4, while garbage, or code 0 with an empty
    // message, gives 1. Statuses 510 and 511 pin an edge, with 2 on one side and 1 on the other.
    Case const cases[] = {
        {200, "{\"code\":\"3\",\"message\":\"unlocked\"}", 0}, {200, "", 4}, {204, "", 1},
        {400, "", 3}, {401, "", 9}, {404, "", 2}, {405, "", 2}, {500, "", 2}, {510, "", 2},
        {511, "", 1}, {403, "{\"code\":1}", 1}, {200, "{\"code\":0,\"message\":\"\"}", 1},
        {200, "garbage", 1},
    };
    for (Case const& c : cases) {
        // Status 200 occurs several times, so the trace needs the body as well to tell the cases
        // apart.
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        QosDoneResponse done;
        EXPECT_EQ(QosReplies::DoneResult(c.status, c.body, done), c.result);
    }
    QosDoneResponse done;
    ASSERT_EQ(QosReplies::DoneResult(200, "{\"code\":\"3\",\"message\":\"\\\"unlocked\\\"\"}", done), 0);
    EXPECT_EQ(done.code, 3);
    EXPECT_EQ(done.message, "unlocked");
}

// Quoted numbers are numbers; a missing key keeps its output; a failure touches neither.
TEST(QosReplies, SettingsValues) {
    int interval = 10, locks = 10;
    EXPECT_EQ(QosReplies::SettingsResult(200, "{\"testinterval\":\"30\",\"lockcount\":4}", interval, locks), 0);
    EXPECT_EQ(interval, 30);
    EXPECT_EQ(locks, 4);
    // No testinterval here, so interval must keep the 30 from the call before, not return to its
    // initial 10.
    EXPECT_EQ(QosReplies::SettingsResult(200, "{\"lockcount\":\"5\"}", interval, locks), 0);
    EXPECT_EQ(interval, 30);
    EXPECT_EQ(locks, 5);
    // The body is well formed and carries a 6, so a write made despite the 404 would show in the
    // final check of locks.
    EXPECT_EQ(QosReplies::SettingsResult(404, "{\"lockcount\":\"6\"}", interval, locks), 3);
    EXPECT_EQ(QosReplies::SettingsResult(200, "{\"lockcount\":", interval, locks), 10);
    EXPECT_EQ(QosReplies::SettingsResult(204, "", interval, locks), 7);
    EXPECT_EQ(locks, 5);
}

TEST(QosReplies, PasswordsAreMasked) {
    struct Case {
        std::string body, masked;
    };
    // An escaped quote does not end the value, and a number is replaced by a quoted mask. A value
    // cut short is masked to the end of the text and gets a closing quote. Without a quoted key
    // followed by a value the text stays as it is.
    Case const cases[] = {
        {"{\"password\":\"s3cret\",\"a\":1}", "{\"password\":\"[PASSWORD]\",\"a\":1}"},
        {"{\"password\" : \"s\\\"3\", \"password\":17}", "{\"password\" : \"[PASSWORD]\", \"password\":\"[PASSWORD]\"}"},
        {"{\"password\":\"cut", "{\"password\":\"[PASSWORD]\""},
        {"password: none", "password: none"},
        {"\"password\"", "\"password\""},
    };
    for (Case const& c : cases) EXPECT_EQ(QosReplies::MaskPasswords(c.body), c.masked) << c.body;
}

TEST(QosReplies, RequestUrls) {
    EXPECT_EQ(QosReplies::NormaliseBssid("00:1A:2b:3C:4D:5E"), "00-1a-2b-3c-4d-5e");
    // The name is encoded byte by byte as UTF-8, a blank becomes %20, and & becomes %26 so that it
    // cannot start another parameter.
    EXPECT_EQ(QosReplies::WorkOrderUrl("qos.example:8443", "00:1A:2B:3C:4D:5E", "Caf\xc3\xa9 & Co", 0, 0),
              "https://qos.example:8443/2/workorders/00-1a-2b-3c-4d-5e?ssid=Caf%C3%A9%20%26%20Co");
    // Coordinates only when both are set, with a point whatever the locale says.
    char const* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // Latitude is passed first but longitude is written first. Both get six decimals: 48.1371079
    // rounds to 48.137108.
    EXPECT_EQ(QosReplies::WorkOrderUrl("q", "aa", "s", 48.1371079, -11.5), "https://q/2/workorders/aa?ssid=s&longitude=-11.500000&latitude=48.137108");
    // setlocale returns null when the system lacks that locale and then changes nothing. Otherwise
    // the decimal comma would stay in force for later tests in this process.
    if (previous) std::setlocale(LC_NUMERIC, "C");
    // A coordinate of exactly 0 counts as not set, and the other one is dropped with it.
    EXPECT_EQ(QosReplies::WorkOrderUrl("q", "aa", "s", 48.1, 0), "https://q/2/workorders/aa?ssid=s");
    QosWorkOrder order;
    order.lockId = "L 1&x";
    order.lockDateTime = "2026-12-12 23:00";
    // The lock's values are encoded too (the colon becomes %3A), and a negative status keeps its
    // sign.
    EXPECT_EQ(QosReplies::DoneUrl("q", "AA:BB", order, -10),
              "https://q/2/workorders/aa-bb?lockid=L%201%26x&lockdatetime=2026-12-12%2023%3A00&status=-10");
    EXPECT_EQ(QosReplies::SettingsUrl("q", "AA:BB", "s s"), "https://q/2/settings/aa-bb?ssid=s%20s");
}
