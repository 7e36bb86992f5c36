// The fake captive portal, driven with plain HTTP requests on loopback.
// test-label: threads

#include "portal/fake_portal.h"

#include <httplib.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

namespace QVTest {
namespace {

// Drives the fake portal over real loopback HTTP and checks both the replies and the portal's own
// counters and flags. Each fixture test starts a fresh portal and talks to it through a client
// that leaves redirects unfollowed, so a 302 can be checked as such. A login takes a page first,
// because its hidden token has to be scraped from the HTML and posted back with form-encoded
// credentials. That makes the order and number of page fetches part of what a test asserts. The
// TLS and form-decoding tests stand apart from the fixture.
std::string Encode(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The loop variable is unsigned because a negative char would be undefined for isalnum and
    // would give a negative index into kHex after the shift. For '&', 0x26, the two nibbles give
    // "%26", so "wonder land&1" becomes "wonder+land%261".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Returns the first group of the first match, so the pattern must contain a group. No match gives
// an empty string, which then fails the caller's size or equality check.
std::string Capture(const std::string& text, const std::string& pattern)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

class FakePortalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server has to be running before Port() is read, as the port is ephemeral.
        ASSERT_TRUE(portal.Start());
        owned = std::make_unique<httplib::Client>("127.0.0.1", portal.Server().Port());
        owned->set_follow_location(false);
        owned->set_read_timeout(10, 0);
    }

    // Every call fetches a new portal page, which replaces the token of the page before it and
    // adds one to the /portal count. A failed request gives an empty token.
    std::string Csrf()
    {
        auto res = owned->Get("/portal");
        return res ? Capture(res->body, "name=\"csrf\" value=\"([0-9a-f]+)\"") : std::string();
    }

    // The token goes in unencoded, being hex digits; `extra` is appended as it stands, so it must
    // bring its own leading "&" and encoding.
    httplib::Result Login(const std::string& csrf, const std::string& user, const std::string& password,
                          const std::string& extra = "")
    {
        std::string body = "csrf=" + csrf + "&username=" + Encode(user) + "&password=" + Encode(password) + extra;
        return owned->Post("/login", body, "application/x-www-form-urlencoded");
    }

    // Declared before the client so that it is destroyed after it.
    FakePortal portal;
    std::unique_ptr<httplib::Client> owned;
};

TEST_F(FakePortalTest, LoginFlowFromProbeToLogout)
{
    auto probe = owned->Get("/generate_204");
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->status, 302);
    EXPECT_EQ(probe->get_header_value("Location"), portal.Url("/portal"));

    auto page = owned->Get("/portal");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    std::string const& html = page->body;
    EXPECT_NE(html.find("action=\"" + portal.Url("/login") + "\""), std::string::npos);
    EXPECT_NE(html.find("<!-- <input"), std::string::npos);
    EXPECT_NE(html.find("<![CDATA["), std::string::npos);
    EXPECT_NE(html.find("<div id=\"outer\"><div class=\"banner\"><div"), std::string::npos);
    std::string const csrf = Capture(html, "name=\"csrf\" value=\"([0-9a-f]+)\"");
    ASSERT_EQ(csrf.size(), 16u);
    EXPECT_EQ(csrf, portal.CurrentCsrf());

    // Each row spoils one field and keeps the other two right, so the reason in the reply shows
    // which check refused it.
    struct Case {
        const char* what;
        std::string csrf, user, password, reason;
    } const failures[] = {
        {"wrong token", "0000000000000000", FakePortal::kDefaultUser, FakePortal::kDefaultPassword, "invalid session"},
        {"wrong password", csrf, FakePortal::kDefaultUser, "guess", "invalid credentials"},
        {"wrong user", csrf, "mallory", FakePortal::kDefaultPassword, "invalid credentials"},
    };
    for (const Case& c : failures) {
        auto res = Login(c.csrf, c.user, c.password);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, 200) << c.what;
        EXPECT_NE(res->body.find("REJECT"), std::string::npos) << c.what;
        EXPECT_NE(res->body.find(c.reason), std::string::npos) << c.what;
    }
    EXPECT_FALSE(portal.LoggedIn());

    // The same token is used after three refusals: a failed attempt must not spend it.
    auto ok = Login(csrf, FakePortal::kDefaultUser, FakePortal::kDefaultPassword);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 302);
    EXPECT_EQ(ok->get_header_value("Location"), portal.Url("/welcome"));
    EXPECT_TRUE(portal.LoggedIn());
    EXPECT_FALSE(ok->has_header("Set-Cookie"));
    // The token was good for one login only.
    EXPECT_NE(Login(csrf, FakePortal::kDefaultUser, FakePortal::kDefaultPassword)->body.find("invalid session"),
              std::string::npos);

    EXPECT_EQ(owned->Get("/generate_204")->status, 204);
    auto welcome = owned->Get("/welcome");
    EXPECT_NE(welcome->body.find("WELCOME"), std::string::npos);
    EXPECT_NE(welcome->body.find("href=\"" + portal.Url("/logout") + "\""), std::string::npos);
    EXPECT_EQ(owned->Get("/logout")->status, 200);
    EXPECT_EQ(owned->Get("/generate_204")->status, 302);

    // The three probes are the one before login, the 204 after it and the one after logout. The
    // five attempts are the three refusals, the success and the replay of the spent token.
    EXPECT_EQ(portal.RequestCount("/generate_204"), 3);
    EXPECT_EQ(portal.RequestCount("/portal"), 1);
    EXPECT_EQ(portal.LoginAttempts(), 5);
    EXPECT_EQ(portal.SuccessfulLogins(), 1);
}

TEST_F(FakePortalTest, TokensAreFreshPerPage)
{
    std::string const first = Csrf();
    std::string const second = Csrf();
    EXPECT_NE(first, second);
    // Only the latest page's token counts.
    EXPECT_NE(Login(first, FakePortal::kDefaultUser, FakePortal::kDefaultPassword)->body.find("REJECT"),
              std::string::npos);
    // This also shows that the refused post with the old token left the current one usable.
    EXPECT_EQ(Login(second, FakePortal::kDefaultUser, FakePortal::kDefaultPassword)->status, 302);
}

// A PNG a decoder takes: the signature, chunks whose checksums hold, a header first and the end
// last, and image data that inflates to one filter byte and `width` grey bytes per row.
void ExpectWholePng(std::string const& png)
{
    // An ASSERT here leaves only this helper; the calling test carries on.
    ASSERT_GT(png.size(), 8u);
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Reads a big-endian number. The uint8_t casts keep bytes of 0x80 and above from being
    // sign-extended into the higher bits.
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
               uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
    };
    std::vector<std::string> types;
    std::string data;
    uint32_t width = 0, height = 0;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, so an empty one
    // takes 12 bytes.
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t const length = u32(at);
        // Must come before the checksum and the data are read, since a false length would take
        // both past the end of the string.
        ASSERT_LE(at + 12 + length, png.size());
        std::string const type = png.substr(at + 4, 4);
        types.push_back(type);
        // The checksum covers the type and the data but not the length field, hence 4 + length
        // bytes from at + 4.
        uLong const crc = crc32(0, reinterpret_cast<Bytef const*>(png.data() + at + 4), uInt(4 + length));
        EXPECT_EQ(crc, u32(at + 8 + length)) << type;
        if (type == "IHDR") {
            width = u32(at + 8);
            height = u32(at + 12);
            EXPECT_EQ(png[at + 16], 8);  // bit depth
            EXPECT_EQ(png[at + 17], 0);  // grey
        }
        // The image data is one zlib stream that may be split over several chunks, so it is joined
        // before inflating.
        if (type == "IDAT") data += png.substr(at + 8, length);
        at += 12 + length;
    }
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types.back(), "IEND");
    ASSERT_GT(width, 0u);
    ASSERT_GT(height, 0u);
    // One spare byte exposes an overlong stream. For a 4 by 2 image the rows need 2 * 5 = 10 bytes
    // and the buffer has 11: a stream of 11 bytes fails the size check below, and a longer one
    // makes uncompress fail.
    std::string pixels(size_t(height) * (width + 1) + 1, '\0');
    uLongf size = pixels.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(pixels.data()), &size, reinterpret_cast<Bytef const*>(data.data()),
                         uLong(data.size())),
              Z_OK);
    EXPECT_EQ(size, size_t(height) * (width + 1));
}

TEST_F(FakePortalTest, CaptchaModeAsksUntilTheAnswerIsGiven)
{
    portal.SetCaptcha(true, "7G4K");
    // Good credentials alone bring the challenge here instead of the 302.
    auto challenge = Login(Csrf(), FakePortal::kDefaultUser, FakePortal::kDefaultPassword);
    ASSERT_TRUE(challenge);
    EXPECT_NE(challenge->body.find("CAPTCHA"), std::string::npos);
    std::string const image = Capture(challenge->body, "<img id=\"captcha\" src=\"([^\"]+)\"");
    EXPECT_EQ(image, portal.Url("/captcha.png"));
    auto png = owned->Get("/captcha.png");
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    ExpectWholePng(png->body);
    // Takes the token from the page being answered and sends no password, as the portal remembers
    // that the credentials have passed.
    auto answer = [&](const std::string& page, const std::string& text) {
        std::string const csrf = Capture(page, "name=\"csrf\" value=\"([0-9a-f]+)\"");
        return owned->Post("/login", "csrf=" + csrf + "&username=alice&captcha=" + text,
                           "application/x-www-form-urlencoded");
    };
    auto again = answer(challenge->body, "nope");
    ASSERT_TRUE(again);
    EXPECT_NE(again->body.find("CAPTCHA"), std::string::npos);
    EXPECT_FALSE(portal.LoggedIn());
    // Answers from the page the wrong try returned, not from the first challenge.
    EXPECT_EQ(answer(again->body, "7G4K")->status, 302);
    EXPECT_TRUE(portal.LoggedIn());
}

TEST_F(FakePortalTest, FaultKnobs)
{
    portal.SetStatus("/portal", 503);
    EXPECT_EQ(owned->Get("/portal")->status, 503);
    // The override has to go before the later steps, which need the real page.
    portal.SetStatus("/portal", 0);
    EXPECT_EQ(owned->Get("/portal")->status, 200);

    portal.SetPortalPadding(1 << 20);
    // Strictly greater, because the page's own markup comes on top of the 1,048,576 bytes of
    // filler.
    EXPECT_GT(owned->Get("/portal")->body.size(), 1u << 20);

    portal.SetDrop("/welcome", true);
    // A connection reset before the body leaves the result empty, which converts to false.
    EXPECT_FALSE(owned->Get("/welcome"));

    portal.SetDelay("/logout", 50);
    EXPECT_EQ(owned->Get("/logout")->status, 200);

    portal.SetRedirectChain(3);
    // The fixture's client would stop at the first 302, so the chain needs one that follows
    // redirects.
    httplib::Client follower("127.0.0.1", portal.Server().Port());
    follower.set_follow_location(true);
    auto landed = follower.Get("/generate_204");
    ASSERT_TRUE(landed);
    EXPECT_NE(landed->body.find("name=\"csrf\""), std::string::npos);
    // Three hops are requested in total, and the zero for /hop/4 catches a chain that runs one too
    // long.
    EXPECT_EQ(portal.RequestCount("/hop/1") + portal.RequestCount("/hop/2") + portal.RequestCount("/hop/3"), 3);
    EXPECT_EQ(portal.RequestCount("/hop/4"), 0);
}

TEST_F(FakePortalTest, EchoShowsTheRequestEscaped)
{
    httplib::Headers const headers = {{"User-Agent", "Agent <1> & \"2\""}, {"X-Test", "v"}};
    auto echo = owned->Post("/echo", headers, "a=<b>", "application/x-www-form-urlencoded");
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->status, 200);
    std::string const& html = echo->body;
    EXPECT_NE(html.find("<p id=\"method\">POST</p>"), std::string::npos) << html;
    // The header name is lower-cased and each special character escaped exactly once; escaping "&"
    // after "<" would show up as "&amp;lt;".
    EXPECT_NE(html.find("<p id=\"user-agent\">Agent &lt;1&gt; &amp; &quot;2&quot;</p>"), std::string::npos) << html;
    EXPECT_NE(html.find("<p id=\"x-test\">v</p>"), std::string::npos) << html;
    EXPECT_NE(html.find("<p id=\"body\">a=&lt;b&gt;</p>"), std::string::npos) << html;
}

TEST(FakePortalHttps, ServesThePortalOverTls)
{
    FakePortal portal(TlsCert::Good);
    ASSERT_TRUE(portal.Start());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(portal.BaseUrl().rfind("https://127.0.0.1:", 0), 0u);
    httplib::SSLClient client("127.0.0.1", portal.Server().Port());
    // With verification on, the handshake succeeds only if the portal's certificate chains to the
    // test CA given here.
    client.set_ca_cert_path(SharedTestPki().CaFile().c_str());
    client.enable_server_certificate_verification(true);
    auto page = client.Get("/portal");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // The form's action must use https as well, or the login would leave TLS.
    EXPECT_NE(page->body.find("action=\"https://127.0.0.1:"), std::string::npos);
}

TEST(FakePortalForm, DecodesFormBodies)
{
    // The body holds a repeated name, an empty value, a name without "=" and a broken escape.
    auto fields = DecodeForm("a+b=x%26y&c=&d&e=%zz&a+b=later");
    EXPECT_EQ(fields["a b"], "later");
    EXPECT_EQ(fields["c"], "");
    // count looks for the field without creating it, as operator[] would.
    EXPECT_EQ(fields.count("d"), 1u);
    // An escape without two hex digits stays as literal text.
    EXPECT_EQ(fields["e"], "%zz");
}

}  // namespace
}  // namespace QVTest
