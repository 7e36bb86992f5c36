// test-label: threads
// The operator-message client against the fake operator on loopback: request URLs and bodies,
// the pricing/login-error reply reader with its bounds, the post-auth reply reader, and the
// retry loop on virtual time.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "applayer/bms_client.h"
#include "engine/applayer/app_services_rig.h"
#include "operator/fake_operator.h"

using TamselAppLayer::BmsClient;

namespace {

// Hands back the parser's raw result and fills the caller's record, so a test can check both the
// code and what was stored before a failure.
QVRESULT ParseV3(std::string const& json, BmsClient::BmsV3Response& r) {
    return BmsClient::ParsePricingLoginErrorBmsResponse(QV::QvString(json.c_str()), &r);
}

// The space, the "@" and the "&" in these values would break or split a query if they were sent
// unencoded, so the tests that read the request back also check the encoding. Tests that need
// another request type or geo fields change a copy.
BmsClient::BmsRequest PricingRequest() {
    BmsClient::BmsRequest r(BmsClient::BmsPricing);
    r.userName = "al ice@x";
    r.password = "p&ss word";
    r.ssid = "Tamsel Cafe";
    r.apMac = "00:11:22:33:44:55";
    r.clientMac = "0A:1B:2C:3D:4E:5F";
    r.scc = "SCC9";
    r.brand = "Tamsel";
    r.language = "en";
    r.locale = "en-US";
    r.registrationNumber = "4711";
    return r;
}

TEST(BmsClientReply, OptionsAndLinksAreReadIntoTheirRecords) {
    BmsClient::BmsV3Response r;
    ASSERT_EQ(ParseV3("{\"type\":\"msg\",\"title\":\"Price\",\"msg\":\"1 &amp; 2 \\u00e9\",\"option1\":\"Buy\","
                      "\"option1_action\":\"popup\",\"option1_url\":\"http:\\/\\/x\\/buy\",\"option1_postdata\":\"a=1\","
                      "\"option2\":\"No\",\"link\":\"Terms\",\"link_url\":\"http:\\/\\/x\\/t\"}",
                      r),
              0u);
    EXPECT_TRUE(r.messageAvailable);
    EXPECT_STREQ(r.title, "Price");
    EXPECT_STREQ(r.message, "1 & 2 \xC3\xA9");
    // The counts are asserted rather than expected because the lines below index into the records.
    ASSERT_EQ(r.buttonCount, 2);
    EXPECT_STREQ(r.buttonOptions[0].label, "Buy");
    EXPECT_EQ(r.buttonOptions[0].action, TalBmsActionPopup);
    EXPECT_STREQ(r.buttonOptions[0].url, "http://x/buy");
    EXPECT_STREQ(r.buttonOptions[0].postData, "a=1");
    EXPECT_STREQ(r.buttonOptions[1].label, "No");
    EXPECT_EQ(r.buttonOptions[1].action, TalBmsActionCancel);  // preset
    ASSERT_EQ(r.linkCount, 1);
    EXPECT_STREQ(r.linkOptions[0].label, "Terms");
    EXPECT_STREQ(r.linkOptions[0].url, "http://x/t");
}

// Each case: the reply, the result, whether a message is available, the button count.
TEST(BmsClientReply, ResultTable) {
    // The message flag and the button count are checked on failing rows too, since a failure does
    // not clear what was already read. With option1 and option3, for example, two options are
    // counted, so number 3 lies past the last record, yet the count of 2 stays.
    struct Case {
        char const* json;
        QVRESULT result;
        bool message;
        int buttons;
    } const cases[] = {
        {"{\"type\":\"nomsg\"}", 0, false, 0},
        {"{\"type\":\"web\",\"msg\":\"m\"}", 0, true, 0},
        {"{\"type\":\"other\"}", 0x80000000u, false, 0},
        {"{\"type\":\"msg\",\"color\":\"red\"}", 0x80000000u, true, 0},       // unknown key
        {"{\"type\":\"msg\",\"option4\":\"x\"}", 0x80000000u, false, 0},     // counted out of range
        {"{\"type\":\"msg\",\"option1\":\"a\",\"option3\":\"c\"}", 0x80000000u, true, 2},  // no record for 3
        {"{\"type\":\"msg\",\"option0\":\"z\"}", 0x80000000u, true, 0},      // no record for 0
        {"{\"type\":\"msg\",\"option1_colour\":\"z\"}", 0x80000000u, true, 1},
        {"{\"type\":\"msg\",\"optio\":\"z\"}", 0x80000000u, true, 0},
        {"[1,2]", 0, false, 0},                                              // not an object: nothing read
        {"{\"type\":\"msg\",\"title\":\"cut", 0, true, 0},                   // cut short: read as far as it goes
    };
    for (Case const& c : cases) {
        // A new record for each row keeps the flag and count of one reply from showing up in the
        // next.
        BmsClient::BmsV3Response r;
        EXPECT_EQ(ParseV3(c.json, r), c.result) << c.json;
        EXPECT_EQ(r.messageAvailable, c.message) << c.json;
        EXPECT_EQ(r.buttonCount, c.buttons) << c.json;
    }
}

TEST(BmsClientReply, ValuesMustLeaveRoomForTwoBytes) {
    // The two lengths sit on either side of the limit: 4094 plus two bytes is 4096 and passes,
    // while 4095 plus two is 4097 and fails.
    for (size_t length : {4094u, 4095u}) {
        BmsClient::BmsV3Response r;
        std::string const json = "{\"type\":\"msg\",\"option1\":\"a\",\"option1_url\":\"" + std::string(length, 'u') + "\"}";
        EXPECT_EQ(ParseV3(json, r), length == 4094 ? 0u : 0x80000000u) << length;
    }
}

TEST(BmsClientReply, ManyTokensAreReadAfterOneRetryAndTooManyFail) {
    std::string many = "{\"type\":\"msg\",\"title\":\"t\",\"msg\":[";
    // The comma goes in front of each element but the first, which keeps the array valid JSON
    // whatever its length.
    for (int i = 0; i < 300; ++i) many += (i ? ",1" : "1");
    many += "]}";
    BmsClient::BmsV3Response r;
    EXPECT_EQ(ParseV3(many, r), 0u);  // about 306 tokens: fits after the room is doubled
    EXPECT_STREQ(r.title, "t");
    std::string tooMany = "{\"msg\":[";
    // The object, its key, the array and 600 numbers make 603 tokens, which is more than the
    // doubled room holds, so the reader gives up with an error instead of growing again.
    for (int i = 0; i < 600; ++i) tooMany += (i ? ",1" : "1");
    tooMany += "]}";
    BmsClient::BmsV3Response r2;
    EXPECT_EQ(ParseV3(tooMany, r2), 0x80000000u);
}

TEST(BmsClientReply, PostAuthDocument) {
    using QVTest::AppServiceEndpoints;
    BmsClient::BmsPostAuthResponse r;
    // The text is escaped twice on purpose. The first decoding turns "&amp;lt;you&gt;" into
    // "&lt;you>", and the second turns that into "<you>". The position and size checked below are
    // not passed here; they come from the helper.
    std::string const doc = AppServiceEndpoints::PostAuthDocument("App", "Hello &amp;lt;you&gt;", "http://u/", 45);
    ASSERT_EQ(BmsClient::ParsePostAuthBmsResponse(QV::QvString(doc.c_str()), &r), 0u);
    EXPECT_STREQ(r.applicationName, "App");
    EXPECT_STREQ(r.applicationPosition, "top");
    EXPECT_STREQ(r.displaySize, "small");
    EXPECT_EQ(r.displayTime, 45);
    EXPECT_STREQ(r.text, "Hello <you>");  // the tokenizer decodes once, the reader once more
    EXPECT_STREQ(r.url, "http://u/");

    BmsClient::BmsPostAuthResponse other;
    // A well-formed document with a different root is no error: the result is 0 and the record
    // simply stays empty, so a caller can't take 0 to mean that a message was found.
    EXPECT_EQ(BmsClient::ParsePostAuthBmsResponse("<?xml version=\"1.0\"?><Other><text>x</text></Other>", &other), 0u);
    EXPECT_EQ(other.text.GetLength(), 0u);
    BmsClient::BmsPostAuthResponse wrong;
    std::string const v2 = AppServiceEndpoints::PostAuthDocument("App", "t", "u", 1, "2");
    // This document gets a code of its own, 0x80000004, which sets it apart from the malformed
    // input below that yields the general 0x80000000. The record is shared by the three calls
    // because only their results are checked.
    EXPECT_EQ(BmsClient::ParsePostAuthBmsResponse(QV::QvString(v2.c_str()), &wrong), 0x80000004u);
    EXPECT_EQ(BmsClient::ParsePostAuthBmsResponse("<BMSReturn protocol=\"1\"/>", &wrong), 0x80000000u);
    EXPECT_EQ(BmsClient::ParsePostAuthBmsResponse("<?xml version=\"1.0\"?><BMSReturn>", &wrong), 0x80000000u);
}

TEST(BmsClientReply, XmlUnescapeOrder) {
    // "&amp;" has to be replaced before "&lt;": "&amp;lt;" first becomes "&lt;" and then "<". In
    // the other order it would stop at "&lt;". The euro and trademark signs come out as the single
    // Windows-1252 bytes 80 and 99, not as UTF-8.
    EXPECT_STREQ(BmsClient::XMLUnescapeString("&amp;lt; &quot;&euro;&trade;"), "< \"\x80\x99");
}

class BmsClientServer : public ::testing::Test {
protected:
    AppTest::ServicesRig rig;
    // The client is built from the rig's core and configuration, so it must stay declared after
    // the rig: members are constructed in this order and destroyed in reverse, and the client
    // never outlives what it points to.
    BmsClient client{&rig.core, rig.config};
};

TEST_F(BmsClientServer, PricingRequestCarriesEncodedFieldsAndExtendedParameters) {
    // Both pairs are expected back as separate parameters, so this string has to reach the URL as
    // it is. Encoding its "&" and "=" would fold it into one value.
    rig.core.extendedParams = "venue=12&zone=a";
    rig.op.AppServices().PushReply(QVTest::AppServiceEndpoints::kPricing,
                                   QVTest::AppServiceEndpoints::Json("{\"type\":\"msg\",\"msg\":\"Pay\"}"));
    BmsClient::BmsRequest const request = PricingRequest();
    BmsClient::BmsV3Response response;
    // With the first two arguments empty, the client builds the URL and the body from the request
    // itself.
    ASSERT_EQ(client.MakeBmsRequest("", "", 15, 1, 15, &request, &response), 0u);
    EXPECT_TRUE(response.messageAvailable);
    EXPECT_STREQ(response.message, "Pay");

    auto const seen = rig.To(QVTest::AppServiceEndpoints::kPricing);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    QVTest::QueryList const q = QVTest::ParseQuery(seen[0].target);
    EXPECT_EQ(QVTest::QueryValue(q, "username"), "al ice@x");
    EXPECT_EQ(QVTest::QueryValue(q, "password"), "p&ss word");
    EXPECT_EQ(QVTest::QueryValue(q, "ssid"), "Tamsel Cafe");
    EXPECT_EQ(QVTest::QueryValue(q, "regno"), "4711");
    EXPECT_EQ(QVTest::QueryValue(q, "platform"), "linux");
    EXPECT_EQ(QVTest::QueryValue(q, "locale"), "en-US");
    EXPECT_EQ(QVTest::QueryValue(q, "venue"), "12");
    EXPECT_EQ(QVTest::QueryValue(q, "zone"), "a");
    // The filter list is guarded by this mutex, which is held until the test ends. Comparing the
    // whole list shows that the password was registered exactly once, in its plain form, although
    // it travels encoded in the query.
    std::lock_guard<std::mutex> lock(rig.core.filterMu);
    EXPECT_EQ(rig.core.filters, std::vector<std::string>{"p&ss word->[PASSWORD]"});
}

TEST_F(BmsClientServer, PostAuthSendsThePasswordInTheBodyOnly) {
    BmsClient::BmsRequest request = PricingRequest();
    request.type = BmsClient::BmsPostAuth;
    BmsClient::BmsPostAuthResponse response;
    // No reply was queued for this path, so the application name checked next comes from the
    // fake's default document.
    ASSERT_EQ(client.MakeBmsRequest("", "", 30, 1, 7, &request, &response), 0u);
    EXPECT_STREQ(response.applicationName, "Skylet");
    auto const seen = rig.To(QVTest::AppServiceEndpoints::kPostAuth);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    // The "&" must become %26, or the body would split into two fields; the space becomes %20, not
    // "+".
    EXPECT_EQ(seen[0].body, "password=p%26ss%20word");
    EXPECT_EQ(seen[0].target.find("password"), std::string::npos);
    EXPECT_NE(seen[0].target.find("protocol=1&reg=4711&locale=en-US"), std::string::npos);
    // "&locale=en-US" is 13 characters long, so this compares the very end of the target and shows
    // that nothing follows the locale.
    EXPECT_EQ(seen[0].target.substr(seen[0].target.size() - 13), "&locale=en-US");  // no geo part
}

TEST_F(BmsClientServer, GeoFieldsAreAppendedWhenPresent) {
    BmsClient::BmsRequest request = PricingRequest();
    request.geoPresent = true;
    request.latitude = 48.5;
    request.longitude = -11.25;
    // A zero error leaves the hpe parameter out altogether: in the URL expected below, city
    // follows longitude directly. With 30 it appears between the two.
    request.horizontalPositionError = 0;
    request.city = "New York";
    request.geoStatus = BmsClient::GeoSuccess;
    QV::QvString url = client.ConstructUrl(&request);
    // Coordinates are written with six decimals, and a state that was never set still gets its
    // key.
    EXPECT_NE(url.Find("&loc_status=SUCCESS&latitude=48.500000&longitude=-11.250000&city=New%20York&state="),
              QV::QvString::npos)
        << static_cast<char const*>(url);
    request.horizontalPositionError = 30;
    url = client.ConstructUrl(&request);
    EXPECT_NE(url.Find("longitude=-11.250000&hpe=30&city="), QV::QvString::npos);
}

TEST_F(BmsClientServer, ContinueUrlAndPostDataReplaceTheBuiltOnes) {
    BmsClient::BmsRequest const request = PricingRequest();
    BmsClient::BmsV3Response response;
    // The target must come out exactly as given here, so none of the request's own fields may be
    // added to a continue URL. The post data also turns the pricing request, otherwise a GET, into
    // a POST.
    std::string const url = rig.op.Url(QVTest::AppServiceEndpoints::kPricing) + "?choice=2";
    ASSERT_EQ(client.MakeBmsRequest(url.c_str(), "plan=day", 15, 1, 15, &request, &response), 0u);
    auto const seen = rig.To(QVTest::AppServiceEndpoints::kPricing);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/bms/v3/pricing?choice=2");
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, "plan=day");
}

TEST_F(BmsClientServer, FailuresAreReported) {
    using QVTest::AppServiceEndpoints;
    BmsClient::BmsRequest const request = PricingRequest();
    // Only the first call uses up this reply. The two calls with a null pointer are turned down
    // with a different code, 0x80000002.
    rig.op.AppServices().PushReply(AppServiceEndpoints::kPricing, AppServiceEndpoints::StatusOnly(500));
    BmsClient::BmsV3Response a;
    EXPECT_EQ(client.MakeBmsRequest("", "", 15, 1, 15, &request, &a), 0x80000000u);
    BmsClient::BmsV3Response b;
    EXPECT_EQ(client.MakeBmsRequest("", "", 15, 1, 15, nullptr, &b), 0x80000002u);
    EXPECT_EQ(client.MakeBmsRequest("", "", 15, 1, 15, &request, nullptr), 0x80000002u);
    EXPECT_EQ(rig.clock.Sleeps().size(), 0u);  // no retry of a status
}

TEST_F(BmsClientServer, RetryLoopPausesBetweenTriesOnly) {
    QVTest::RefusingPort refusing;
    QV::QvString const url(refusing.Url("/bms").c_str());
    QV::HttpResponse response;
    QVRESULT const once = client.MakeHTTPRequest(1, 1, 30, url, "", response);
    EXPECT_TRUE(QV::Failed(once));
    EXPECT_TRUE(rig.clock.Sleeps().empty());
    // The rest of the test relies on the refused connection counting as a time-out, the result
    // that the loop tries again on.
    if (once != QV::QV_HTTP_E_TIMEOUT) GTEST_SKIP() << "a refused connection is not reported as a time-out here";
    client.MakeHTTPRequest(1, 3, 30, url, "", response);
    // Three tries have two gaps, each of the one second given as the first argument; nothing is
    // slept after the last try.
    EXPECT_EQ(rig.clock.Sleeps(), (std::vector<int64_t>{1000, 1000}));
    // Past the longest elapsed time no further attempt starts.
    client.MakeHTTPRequest(1, 5, 1, url, "", response);
    // The list keeps growing, so 4 is the two earlier pauses plus two new ones. Five tries would
    // pause four times, but after the second pause the virtual time is 2 s, past the limit of 1 s.
    EXPECT_EQ(rig.clock.Sleeps().size(), 4u);
}

// A stop ends the request in flight and refuses every later one; a cancel ends only the request in
// flight, and a later one runs unless the owner's stop check refuses it. The server accepts each
// request and never answers: a request that the stop or cancel missed waits out its time-out.
TEST_F(BmsClientServer, AStopHoldsForEveryLaterRequestACancelOnlyForTheOneInFlight) {
    using QVTest::AppServiceEndpoints;
    auto const ask = [this](int timeoutSeconds) {
        AppServiceEndpoints::Reply stall = AppServiceEndpoints::Json("{\"type\":\"nomsg\"}");
        stall.stall = true;
        // The stalled reply is queued before the thread starts, so the request can't arrive first
        // and get an ordinary answer.
        rig.op.AppServices().PushReply(AppServiceEndpoints::kPricing, stall);
        // The async policy forces a real thread. A deferred task would not start until its result
        // was fetched, and the request would never be in flight. The time-out is captured by value
        // because the task outlives this call.
        return std::async(std::launch::async, [this, timeoutSeconds] {
            BmsClient::BmsRequest const request = PricingRequest();
            BmsClient::BmsV3Response response;
            return client.MakeBmsRequest("", "", timeoutSeconds, 1, timeoutSeconds, &request, &response);
        });
    };
    auto const asked = [this] { return rig.To(AppServiceEndpoints::kPricing).size(); };
    auto const reaches = [&](size_t n) {
        // Polls for up to about 5 s until the server has seen the request. Without this wait, a
        // cancel could come before the request was in flight and miss it.
        for (int i = 0; i < 5000 && asked() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return asked() >= n;
    };
    // The request's result once it ended, within 5 s (far below the time-outs that fail it).
    auto const result = [](std::future<QVRESULT>& f) {
        // A request that has not ended in time gives 0, the success code, which matches none of
        // the failures expected below, so the test fails instead of hanging.
        return f.wait_for(std::chrono::seconds(5)) == std::future_status::ready ? f.get() : QVRESULT{0};
    };

    std::future<QVRESULT> inFlight = ask(15);
    ASSERT_TRUE(reaches(1));
    client.CancelBmsRequest();
    EXPECT_EQ(result(inFlight), QV::QV_HTTP_E_ABORTED);
    std::future<QVRESULT> after = ask(1);  // the cancel is spent: this one runs to its time-out
    EXPECT_EQ(result(after), QV::QV_HTTP_E_TIMEOUT);
    EXPECT_EQ(asked(), 2u);

    bool refuse = true;
    client.SetStopCheck([&refuse] { return refuse; });
    std::future<QVRESULT> checked = ask(15);
    EXPECT_EQ(result(checked), QV::QV_HTTP_E_ABORTED);
    // The count is unchanged, which shows that the stop check refused the request before anything
    // was sent.
    EXPECT_EQ(asked(), 2u);
    // From here on the check lets requests through, so the aborts below can come only from
    // StopRequests.
    refuse = false;

    inFlight = ask(15);
    ASSERT_TRUE(reaches(3));
    client.StopRequests();
    EXPECT_EQ(result(inFlight), QV::QV_HTTP_E_ABORTED);
    // Two later requests are tried because a stop, unlike a cancel, must not be spent by the first
    // one it refuses.
    for (int i = 0; i < 2; ++i) {
        std::future<QVRESULT> later = ask(15);
        EXPECT_EQ(result(later), QV::QV_HTTP_E_ABORTED);
    }
    EXPECT_EQ(asked(), 3u);
    rig.op.Release();
}

// The fake's control lines script the message server as the setters do.
TEST_F(BmsClientServer, ControlLinesScriptTheMessageServer) {
    EXPECT_EQ(rig.op.Control("app-reply /bms/v3/pricing 200 {\"type\":\"msg\",\"msg\":\"From a line\"}"), "ok");
    // A rejected line says which part was wrong and queues nothing: the request below still
    // receives the reply scripted by the first line.
    EXPECT_EQ(rig.op.Control("app-reply /nowhere 200"), "error: unknown service path");
    EXPECT_EQ(rig.op.Control("app-reply /bms/v3/pricing abc"), "error: status");
    BmsClient::BmsRequest const request = PricingRequest();
    BmsClient::BmsV3Response response;
    ASSERT_EQ(client.MakeBmsRequest("", "", 15, 1, 15, &request, &response), 0u);
    EXPECT_STREQ(response.message, "From a line");
    // The queued reply was used up by the request above, so the next one falls back to this
    // default.
    EXPECT_EQ(rig.op.Control("app-default /bms/v3/pricing 500"), "ok");
    BmsClient::BmsV3Response failed;
    EXPECT_EQ(client.MakeBmsRequest("", "", 15, 1, 15, &request, &failed), 0x80000000u);
}

}  // namespace
