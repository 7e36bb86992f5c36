// The HTTP parameter and response records: defaults, copies, reset and status predicates.

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/http_test_helpers.h"
#include "foundation/http_request_params.h"
#include "foundation/http_response.h"

namespace {

using QV::HttpResponse;

// Each predicate is true for exactly its codes; a fresh response (code -1) matches none.
TEST(HttpRecordsTest, StatusPredicates) {
    using Pred = bool (HttpResponse::*)() const;
    struct Case {
        const char* name;
        Pred pred;
        std::vector<int> trueFor;
    };
    // The `ServerError` row pairs with the probes 499 and 511 to pin the edges: 500, 503 and 510
    // must match, and the codes just outside must not.
    const Case cases[] = {
        {"Succeeded", &HttpResponse::Succeeded, {200}},
        {"NoAction", &HttpResponse::NoAction, {204}},
        {"NotModified", &HttpResponse::NotModified, {304}},
        {"BadRequest", &HttpResponse::BadRequest, {400}},
        {"InvalidCredentials", &HttpResponse::InvalidCredentials, {401}},
        {"ResourceNotFound", &HttpResponse::ResourceNotFound, {404}},
        {"InvalidMethod", &HttpResponse::InvalidMethod, {405}},
        {"ServerError", &HttpResponse::ServerError, {500, 503, 510}},
    };
    // Every predicate runs against all 15 probes, so a predicate that accepts too much fails as
    // surely as one that misses its own code. The values -1, 0, 302, 499 and 511 appear in no row
    // and must give false throughout.
    const int probes[] = {-1, 0, 200, 204, 302, 304, 400, 401, 404, 405, 499, 500, 503, 510, 511};
    for (const Case& c : cases) {
        for (int code : probes) {
            HttpResponse r;
            r.status.code = code;
            // For `ServerError`, 503 is found, so true is wanted; 511 runs to `end()`, so false is
            // wanted.
            bool want = std::find(c.trueFor.begin(), c.trueFor.end(), code) != c.trueFor.end();
            // The parentheses around `r.*c.pred` are required, because a call binds tighter than
            // `.*`.
            EXPECT_EQ(want, (r.*c.pred)()) << c.name << " " << code;
        }
    }
}

// reset clears status, headers and body but keeps the sent headers.
TEST(HttpRecordsTest, ResponseResetKeepsRequestHeaders) {
    HttpResponse r;
    EXPECT_EQ(-1, r.status.code);
    // Each field moves off its fresh value first; otherwise the checks after `reset()` would pass
    // even if it did nothing.
    r.status.code = 404;
    r.status.version = "1.1";
    r.status.reason = "Not Found";
    r.headers.SetAt("Server", "x");
    r.requestHeaders.SetAt("Accept", "*/*");
    r.body = "gone";
    r.reset();
    EXPECT_EQ(-1, r.status.code);
    EXPECT_EQ("", QVTest::Text(r.status.version));
    EXPECT_EQ("", QVTest::Text(r.status.reason));
    EXPECT_TRUE(r.headers.IsEmpty());
    EXPECT_EQ("", QVTest::Text(r.body));
    // `MapValue` gives "<absent>" for a missing key, so a lost header shows up as a plain
    // mismatch.
    EXPECT_EQ("*/*", QVTest::MapValue(r.requestHeaders, "Accept"));
}

// Defaults, and copies that keep every field including the ones no operation reads.
TEST(HttpRecordsTest, ParamsDefaultsCopyAndReset) {
    QV::HttpRequestParams p;
    EXPECT_EQ(1, p.method);
    EXPECT_TRUE(p.followLocation);
    EXPECT_TRUE(p.reservedFlag1);
    EXPECT_EQ(0, p.certificateFlags);
    EXPECT_EQ(-1, p.reservedValue);
    EXPECT_EQ(30, p.timeoutSeconds);
    EXPECT_TRUE(p.reservedFlag2);
    EXPECT_EQ(0, p.proxyType);

    // The numbers and flags all differ from the defaults checked above, so a copy that skipped one
    // would show, for example, a time-out of 30 instead of 5.
    p.method = 3;
    p.userAgent = "ua";
    p.url = "http://127.0.0.1/";
    p.referer = "ref";
    p.followLocation = false;
    p.reservedFlag1 = false;
    p.certificateFlags = 0xFFFF;
    p.reservedValue = 7;
    p.timeoutSeconds = 5;
    p.reservedFlag2 = false;
    p.proxyType = 2;
    p.proxy = "127.0.0.1:3128";
    QV::HttpRequestParams copy(p);
    // Declared first and assigned afterwards so that the assignment operator runs; an initializer
    // would use the copy constructor again.
    QV::HttpRequestParams assigned;
    assigned = p;
    // Looping over pointers checks the two records themselves, with no further copy in between.
    for (const QV::HttpRequestParams* q : {&copy, &assigned}) {
        EXPECT_EQ(3, q->method);
        EXPECT_EQ("ua", QVTest::Text(q->userAgent));
        EXPECT_EQ("http://127.0.0.1/", QVTest::Text(q->url));
        EXPECT_EQ("ref", QVTest::Text(q->referer));
        EXPECT_FALSE(q->followLocation);
        EXPECT_FALSE(q->reservedFlag1);
        EXPECT_EQ(0xFFFF, q->certificateFlags);
        EXPECT_EQ(7, q->reservedValue);
        EXPECT_EQ(5, q->timeoutSeconds);
        EXPECT_FALSE(q->reservedFlag2);
        EXPECT_EQ(2, q->proxyType);
        EXPECT_EQ("127.0.0.1:3128", QVTest::Text(q->proxy));
    }
    // The copies are checked before this, while `p` still holds the changed values.
    p.reset();
    EXPECT_EQ(1, p.method);
    EXPECT_EQ(0u, p.url.GetLength());
    EXPECT_EQ(0u, p.proxy.GetLength());
    EXPECT_EQ(-1, p.reservedValue);
    EXPECT_EQ(30, p.timeoutSeconds);
}

TEST(HttpRecordsTest, ContentTypeHeaderValues) {
    // No content type gives a single space, neither null nor an empty string.
    EXPECT_STREQ(" ", QV::HttpContentTypeHeaderValue(QV::HttpContentTypeNone));
    EXPECT_STREQ("text/xml", QV::HttpContentTypeHeaderValue(QV::HttpContentTypeTextXml));
    EXPECT_STREQ("application/x-www-form-urlencoded", QV::HttpContentTypeHeaderValue(QV::HttpContentTypeFormUrlEncoded));
    EXPECT_STREQ("application/vnd.tamsel-com.qer+json; version=1.0",
                 QV::HttpContentTypeHeaderValue(QV::HttpContentTypeQerJson));
    // Values outside the enumerators give null, so a caller must test the pointer before using it
    // as text.
    EXPECT_EQ(nullptr, QV::HttpContentTypeHeaderValue(static_cast<QV::HttpRequestContentType>(4)));
    EXPECT_EQ(nullptr, QV::HttpContentTypeHeaderValue(static_cast<QV::HttpRequestContentType>(-1)));
}

}  // namespace
