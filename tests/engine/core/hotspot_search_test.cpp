// The hotspot search against the fake operator: the exact query of every form, the reply kinds
// (records, 404, empty, no records, not XML, oversized texts), the copy into the caller's
// records, geocoding, and the same requests under a German numeric locale.

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/hotspot_search.h"
#include "operator_test_env.h"

namespace {

using OperatorTest::Targets;
using QVTest::FakeOperator;

// Both service addresses already carry a query, svc=1 or svc=2, so the search has to append its
// own keys with an ampersand and not start a second query. The server is started before its
// addresses are asked for, and search is declared after the config it is built on, so it is
// destroyed first.
class HotspotSearchTest : public ::testing::Test {
protected:
    // A proxy set in the environment could otherwise take the requests meant for the fake
    // operator.
    static void SetUpTestSuite() { QVTest::ClearProxyEnvironment(); }
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(config.Ok());
        search.Initialize(QV::QvString(server.Url("/closest?svc=1").c_str()),
                          QV::QvString(server.Url("/geocode?svc=2").c_str()));
    }

    CoreTest::TempDir dir;
    // The space and the slash are there to be encoded: the queries must carry Tamsel%20Sky and
    // DE%2F1.
    OperatorTest::TestConfiguration config{dir, {{"SDKBrand", "Tamsel Sky"}, {"SDKSCCCode", "DE/1"}}};
    FakeOperator server;
    Tamsel::HotspotSearch search{config.Get()};
    OperatorTest::ScopedServiceTimeout timeout{5};
};

// Every query form sends exactly these keys in this order; the quick key and the search text are
// encoded; quality 0 and values above 3 add no pricing key, 3 asks for free hotspots as 1 does.
TEST_F(HotspotSearchTest, QueryText) {
    // target is the whole request, path included, and is compared as one string. A key that is
    // added, dropped, moved or formatted differently fails its row.
    struct Case {
        char const* what;
        std::function<void()> run;
        char const* target;
    };
    HotspotLocation locations[5];
    HotspotCluster clusters[5];
    int count = 0;
    // The lambdas set count just before the call because it is both the limit sent and the number
    // of records returned; a value left by an earlier row would change the query. Coordinates go
    // out with six decimals, 48.1371 as 48.137100. The quick key "k&limit=999" is sent as
    // k%26limit%3D999, so it stays one value and can't add a second limit.
    std::vector<Case> const cases = {
        {"coordinates",
         [&] { count = 5; search.FindClosestHotspotLocations(locations, &count, 48.1371, -11.5754); },
         "/closest?svc=1&brand=Tamsel%20Sky&dec=1&lat=48.137100&lon=-11.575400&limit=5&lang=en-US&SCC=DE%2F1"},
        {"quick key, no filters",
         [&] { count = 3; search.FindClosestHotspotLocations(locations, &count, "k&limit=999", QvLocationQualityAny, 0, ""); },
         "/closest?svc=1&brand=Tamsel%20Sky&dec=1&qk=k%26limit%3D999&limit=3&lang=en-US&SCC=DE%2F1"},
        {"quick key, every filter",
         [&] {
             count = 2;
             search.FindClosestHotspotLocations(locations, &count, "QK1", QvLocationQualityPremium, 7, "main st");
         },
         "/closest?svc=1&brand=Tamsel%20Sky&dec=1&qk=QK1&limit=2&lang=en-US&SCC=DE%2F1&prc=p&cat=7&search=main%20st"},
        {"quality 3 is free",
         [&] { count = 2; search.FindClosestHotspotLocations(locations, &count, "QK1", QvLocationQualityFreeAlso, 0, nullptr); },
         "/closest?svc=1&brand=Tamsel%20Sky&dec=1&qk=QK1&limit=2&lang=en-US&SCC=DE%2F1&prc=f"},
        {"quality beyond the table filters nothing",
         [&] { count = 2; search.FindClosestHotspotLocations(locations, &count, "QK1", static_cast<QvLocationQuality>(9), 0, ""); },
         "/closest?svc=1&brand=Tamsel%20Sky&dec=1&qk=QK1&limit=2&lang=en-US&SCC=DE%2F1"},
        {"clusters",
         [&] {
             count = 5;
             // The corners go out in argument order: north, west, south, east. No limit is sent
             // although count is 5, so the caller's room has to be respected while the reply is
             // copied.
             search.GetHotspotClusters(clusters, &count, 52.6, 13.1, 52.3, 13.7, 0.25, QvLocationQualityFree, 4, "");
         },
         "/closest?svc=1&brand=Tamsel%20Sky&lang=en-US&SCC=DE%2F1&dec=1&vpN=52.600000&vpW=13.100000&vpS=52.300000"
         "&vpE=13.700000&cr=0.250000&prc=f&cat=4"},
        {"geocode",
         [&] {
             double lat = 1.5, lon = -2.25;
             // The point is input as well as output: its starting values are sent with the text.
             // The ü leaves as its two UTF-8 bytes, %C3%BC. This form carries no brand, language
             // or SCC key.
             search.FindGeoLocation(&lat, &lon, "Marienplatz 1, München");
         },
         "/geocode?svc=2&latitude=1.500000&longitude=-2.250000&search=Marienplatz%201%2C%20M%C3%BCnchen"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows share one server, so the requests of earlier rows have to go before the count
        // below means anything.
        server.ClearRequests();
        c.run();
        std::string const target = c.target;
        // Picks requests by the path before the question mark. Expecting exactly one also catches
        // a query that is sent twice.
        std::vector<std::string> const targets = Targets(server, target.substr(0, target.find('?')));
        ASSERT_EQ(1u, targets.size());
        EXPECT_EQ(c.target, targets[0]);
    }
}

// A location reply fills every field of the public record; an end tag makes no record of its own,
// and the caller's capacity bounds what is written.
TEST_F(HotspotSearchTest, LocationsAreCopiedIntoRecords) {
    // No reply is set here, so the records come from the fake operator's default reply. There is
    // room for 4, and count comes back as 2.
    HotspotLocation out[4];
    int count = 4;
    ASSERT_EQ(QvSuccess, search.FindClosestHotspotLocations(out, &count, 39.8, -89.6));
    ASSERT_EQ(2, count);
    EXPECT_EQ(17u, out[0].ID);
    EXPECT_EQ(3u, out[0].Category);
    EXPECT_STREQ("Central Station", out[0].DisplayName);
    EXPECT_EQ(2, out[0].PriceType);
    EXPECT_STREQ("Tamsel", out[0].SSID);
    EXPECT_STREQ("1 Station Road", out[0].Address);
    EXPECT_STREQ("Springfield", out[0].City);
    EXPECT_STREQ("IL", out[0].State);
    EXPECT_STREQ("62701", out[0].Zip);
    EXPECT_STREQ("US", out[0].Country);
    EXPECT_STREQ("555-0100", out[0].Phone);
    EXPECT_DOUBLE_EQ(39.801727, out[0].Latitude);
    EXPECT_DOUBLE_EQ(-89.643604, out[0].Longitude);
    EXPECT_DOUBLE_EQ(0.25, out[0].Distance);
    EXPECT_STREQ("tamsel", out[0].Source);
    EXPECT_EQ(18u, out[1].ID);
    EXPECT_EQ(0, out[1].PriceType);
    EXPECT_STREQ("", out[1].Address);

    // With room for one, count must report the single record written and not the two found before.
    count = 1;
    ASSERT_EQ(QvSuccess, search.FindClosestHotspotLocations(out, &count, 39.8, -89.6));
    EXPECT_EQ(1, count);
}

// Reply kinds of the location and cluster queries and what the caller gets.
TEST_F(HotspotSearchTest, ReplyKinds) {
    // Too long for DisplayName. Such a text is dropped whole, not cut to fit.
    std::string const longName(256, 'N');
    struct Case {
        char const* what;
        int status;
        std::string body;
        QvErrors expected;
        int records;
    };
    // The 404 row also has an empty body, yet it means "not found", so the status is judged before
    // the body. With status 200 an empty body is a general error, while text without any location
    // is "not found", whether it is XML or not. Records count at any depth and in upper or lower
    // case.
    std::vector<Case> const cases = {
        {"404", 404, "", QvErrSearchNotFound, 0},
        {"XML without locations", 200, "<?xml version=\"1.0\"?><locations></locations>", QvErrSearchNotFound, 0},
        {"empty body", 200, "", QvErrGeneral, 0},
        {"not XML", 200, "\x01\x02 this is { not < xml", QvErrSearchNotFound, 0},
        {"server error page", 500, "<html><body>down</body></html>", QvErrSearchNotFound, 0},
        {"nested, mixed case, self-closing", 200,
         "<r><a><LOCATION id=\"1\"/></a><location id=\"2\">x</location></r>", QvSuccess, 2},
        {"a name too long for its field still counts", 200, "<r><location id=\"9\" name=\"" + longName + "\" city=\"C\"/></r>",
         QvSuccess, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        server.SetClosestReply(c.status, c.body);
        HotspotLocation out[3];
        // Fills the records with non-zero bytes, so an empty DisplayName below proves that the
        // search wrote it.
        std::memset(out, 0x5A, sizeof out);
        int count = 3;
        EXPECT_EQ(c.expected, search.FindClosestHotspotLocations(out, &count, "QK", QvLocationQualityAny, 0, ""));
        EXPECT_EQ(c.records, count);
        // Only the row with the long name yields one record. Its city shows that the fields after
        // the dropped name are still read.
        if (c.records == 1) {
            EXPECT_STREQ("", out[0].DisplayName);
            EXPECT_STREQ("C", out[0].City);
        }
    }
}

// LocationCount and DistanceFromClient are texts in the record, while the radius and the position
// are numbers, hence the two kinds of comparison.
TEST_F(HotspotSearchTest, Clusters) {
    HotspotCluster out[3];
    int count = 3;
    ASSERT_EQ(QvSuccess, search.GetHotspotClusters(out, &count, 53, 13, 52, 14, 1, QvLocationQualityAny, 0, ""));
    ASSERT_EQ(2, count);
    EXPECT_EQ(5u, out[0].ID);
    EXPECT_STREQ("120", out[0].LocationCount);
    EXPECT_DOUBLE_EQ(2.5, out[0].Radius);
    EXPECT_DOUBLE_EQ(52.520008, out[0].Latitude);
    EXPECT_DOUBLE_EQ(13.404954, out[0].Longitude);
    EXPECT_STREQ("1.2", out[0].DistanceFromClient);

    // Texts longer than their 10-byte fields stay empty; the record still counts.
    server.SetClosestReply(200, "<c><cluster id=\"1\" n=\"1234567890\" dist=\"123456789\"/></c>");
    count = 3;
    ASSERT_EQ(QvSuccess, search.GetHotspotClusters(out, &count, 53, 13, 52, 14, 1, QvLocationQualityAny, 0, ""));
    ASSERT_EQ(1, count);
    // "1234567890" needs 11 bytes with its ending zero and is dropped; "123456789" needs exactly
    // 10 and fits.
    EXPECT_STREQ("", out[0].LocationCount);
    EXPECT_STREQ("123456789", out[0].DistanceFromClient);

    server.SetClosestReply(404, "");
    // The call before left 1 in count, so it is set to the full room again. After a 404 it must
    // come back as 0.
    count = 3;
    EXPECT_EQ(QvErrSearchNotFound, search.GetHotspotClusters(out, &count, 53, 13, 52, 14, 1, QvLocationQualityAny, 0, ""));
    EXPECT_EQ(0, count);
}

// A reply with more clusters than the caller has room for fills only the caller's room: the
// records past it stay as they were.
TEST_F(HotspotSearchTest, ClustersBeyondTheCallersCapacityAreNotWritten) {
    server.SetClosestReply(200,
                           "<c><cluster id=\"1\"/><cluster id=\"2\"/><cluster id=\"3\"/><cluster id=\"4\"/>"
                           "<cluster id=\"5\"/></c>");
    HotspotCluster out[5];
    // The array and the reference record get the same byte everywhere, padding included, so memcmp
    // can compare whole records. The reply has five clusters and the room is 2, so records 2 to 4
    // are the ones an overrun would change.
    std::memset(out, 0x5A, sizeof out);
    HotspotCluster untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    int count = 2;
    ASSERT_EQ(QvSuccess, search.GetHotspotClusters(out, &count, 53, 13, 52, 14, 1, QvLocationQualityAny, 0, ""));
    EXPECT_EQ(2, count);
    EXPECT_EQ(1u, out[0].ID);
    EXPECT_EQ(2u, out[1].ID);
    for (int i = 2; i < 5; ++i) EXPECT_EQ(0, std::memcmp(&out[i], &untouched, sizeof untouched)) << i;
}

// Bad arguments answer 2 without a request.
TEST_F(HotspotSearchTest, BadArguments) {
    HotspotLocation locations[1];
    HotspotCluster clusters[1];
    double lat = 0, lon = 0;
    int count = 1;
    int none = 0;
    int negative = -4;
    EXPECT_EQ(QvErrBadArgument, search.FindClosestHotspotLocations(locations, nullptr, 1.0, 2.0));
    EXPECT_EQ(QvErrBadArgument, search.FindClosestHotspotLocations(nullptr, &count, 1.0, 2.0));
    // count is cleared even though the call is refused, so a caller that loops up to it reads no
    // records. The same holds below, where -4 becomes 0.
    EXPECT_EQ(0, count);
    EXPECT_EQ(QvErrBadArgument, search.FindClosestHotspotLocations(locations, &none, "QK", QvLocationQualityAny, 0, ""));
    EXPECT_EQ(QvErrBadArgument,
              search.GetHotspotClusters(clusters, &negative, 1, 1, 1, 1, 1, QvLocationQualityAny, 0, ""));
    EXPECT_EQ(0, negative);
    EXPECT_EQ(QvErrBadArgument, search.FindGeoLocation(&lat, nullptr, "x"));
    EXPECT_EQ(QvErrBadArgument, search.FindGeoLocation(&lat, &lon, nullptr));
    // The server is new for each test, so this covers every call above.
    EXPECT_EQ(0u, server.Requests().size());
}

// Geocoding replies: numbers or numbers in strings; a missing member leaves 0.0; 400 is 2 and
// 404 is 34, and a failure leaves the caller's point alone.
TEST_F(HotspotSearchTest, Geocoding) {
    struct Case {
        int status;
        std::string body;
        QvErrors expected;
        double latitude, longitude;
    };
    // Text that isn't JSON is treated like an empty object: success, with 0.0 for both numbers. An
    // empty body, in contrast, is a general error and changes nothing.
    std::vector<Case> const cases = {
        {200, "{\"latitude\":\"48.1371079\",\"longitude\":11.5753822}", QvSuccess, 48.1371079, 11.5753822},
        {200, "{ \"longitude\" : -0.5 }", QvSuccess, 0.0, -0.5},
        {200, "{}", QvSuccess, 0.0, 0.0},
        {200, "not json", QvSuccess, 0.0, 0.0},
        {400, "bad", QvErrBadArgument, 7.0, 8.0},
        {404, "none", QvErrSearchNotFound, 7.0, 8.0},
        {200, "", QvErrGeneral, 7.0, 8.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.body);
        server.SetGeocodeReply(c.status, c.body);
        // No reply contains 7.0 or 8.0, so finding them afterwards shows that the call left the
        // point alone, and finding 0.0 shows that it wrote one.
        double lat = 7.0, lon = 8.0;
        EXPECT_EQ(c.expected, search.FindGeoLocation(&lat, &lon, "Berlin"));
        EXPECT_DOUBLE_EQ(c.latitude, lat);
        EXPECT_DOUBLE_EQ(c.longitude, lon);
    }
}

// Under a locale whose decimal separator is a comma, coordinates still go out and come back with
// a point.
TEST_F(HotspotSearchTest, GermanNumericLocale) {
    // Systems spell the name of this locale differently, so the first one that is installed is
    // used.
    char const* const locales[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE"};
    // With a null name setlocale only reports the current locale. The result is copied because a
    // later setlocale call may overwrite the text it points to.
    std::string const previous = std::setlocale(LC_NUMERIC, nullptr);
    bool set = false;
    for (char const* name : locales) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            set = true;
            break;
        }
    }
    if (!set) GTEST_SKIP() << "no German locale installed";
    HotspotLocation out[2];
    int count = 2;
    // The result is only stored for now: a failed ASSERT leaves the test at once, and the German
    // locale would still be set.
    QvErrors const found = search.FindClosestHotspotLocations(out, &count, 48.5, 11.25);
    double lat = 1.5, lon = 2.5;
    QvErrors const geocoded = search.FindGeoLocation(&lat, &lon, "x");
    // The locale belongs to the whole process, so it is put back before the first check that could
    // end the test; later tests would otherwise run with a decimal comma.
    std::setlocale(LC_NUMERIC, previous.c_str());
    ASSERT_EQ(QvSuccess, found);
    // A parser that follows the locale would stop at the point and read 39 here and 0 for the
    // distance.
    EXPECT_DOUBLE_EQ(39.801727, out[0].Latitude);
    EXPECT_DOUBLE_EQ(0.25, out[0].Distance);
    ASSERT_EQ(QvSuccess, geocoded);
    EXPECT_DOUBLE_EQ(48.1371079, lat);
    std::vector<std::string> const targets = Targets(server, "/closest");
    ASSERT_EQ(1u, targets.size());
    // Formatting that follows the locale would have sent 48,500000, so the points in the query are
    // what matters here.
    EXPECT_NE(std::string::npos, targets[0].find("&lat=48.500000&lon=11.250000&"));
    EXPECT_NE(std::string::npos, Targets(server, "/geocode").at(0).find("&latitude=1.500000&longitude=2.500000&"));
}

}  // namespace
