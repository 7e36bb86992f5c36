/*
 * Plays a captive portal with a login form, an optional captcha, redirects and faults that can be
 * switched on per path. Each request enters Handle, which counts it, applies a drop or a fixed
 * status if one is set, otherwise runs the route, and last lays the faults of the reply's form
 * over the result. PortalPage issues a token that Login demands back, so a client must fetch the
 * page before it posts. Setters, getters and Handle share all this state under one mutex, and
 * Handle keeps it for the whole request.
 */
#include "portal/fake_portal.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include "portal/captcha_picture.h"

namespace QVTest {

namespace {

const char kHtml[] = "text/html; charset=utf-8";

// Returns -1 for a character that is no hex digit, which Decode uses to recognise a broken escape.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes form encoding in one pass. A percent sign without two hex digits after it is kept as it
// stands, so "50%" and "%zz" come through unchanged.
std::string Decode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            // For "%2B" this is 2 * 16 + 11 = 43, a plus sign. It goes straight to the output, so
            // it is not turned into a space afterwards.
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Text made safe to stand between tags or inside a double-quoted attribute.
std::string Escape(const std::string& text)
{
    // Going character by character over the input keeps the ampersands of the added entities from
    // being escaped again.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string Lower(std::string text)
{
    // Changes ASCII letters only, so the result does not depend on the locale.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Title and body are inserted unescaped because bodies carry markup; callers pass text from a
// request through Escape first.
std::string Page(const std::string& title, const std::string& body)
{
    return "<!DOCTYPE html>\n<html><head><title>" + title + "</title></head>\n<body>\n" + body +
           "\n</body></html>\n";
}

}  // namespace

// Splits at & and = before decoding, so an encoded %26 or %3D stays part of its value. "a=1&&b"
// gives a as "1" and b as an empty value, the empty pair is skipped, and a repeated name keeps its
// last value.
std::map<std::string, std::string> DecodeForm(const std::string& body)
{
    std::map<std::string, std::string> fields;
    size_t start = 0;
    // `end` is at most body.size(), so `start` reaches size + 1 after the last pair and ends the
    // loop; an empty body takes one round and yields no fields.
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) {
            end = body.size();
        }
        std::string const pair = body.substr(start, end - start);
        if (!pair.empty()) {
            size_t const eq = pair.find('=');
            // Without an equals sign `eq` is npos, and substr then takes the whole pair as the
            // name.
            std::string const name = Decode(pair.substr(0, eq));
            std::string const value = eq == std::string::npos ? std::string() : Decode(pair.substr(eq + 1));
            fields[name] = value;
        }
        start = end + 1;
    }
    return fields;
}

FakePortal::FakePortal(TlsCert tls) : server_(tls)
{
    std::random_device device;
    // Two draws fill the upper and the lower half of the 64-bit seed, so separate portals issue
    // different token sequences.
    tokenSeed_ = (static_cast<uint64_t>(device()) << 32) ^ device();
    server_.SetHandler([this](const RecordedRequest& request, ScriptedResponse& response) {
        return Handle(request, response);
    });
}

// The handler captured `this`, so the server is stopped while the members it uses still exist.
FakePortal::~FakePortal() { Stop(); }

bool FakePortal::Start() { return server_.Start(); }

void FakePortal::Stop() { server_.Stop(); }

void FakePortal::SetCredentials(const std::string& user, const std::string& password)
{
    std::lock_guard<std::mutex> lock(mu_);
    user_ = user;
    password_ = password;
}

void FakePortal::SetCaptcha(bool on, const std::string& answer)
{
    std::lock_guard<std::mutex> lock(mu_);
    captcha_ = on;
    captchaAnswer_ = answer;
}

// Status 0 removes the override and brings the normal route back.
void FakePortal::SetStatus(const std::string& path, int status)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (status == 0) {
        status_.erase(path);
    } else {
        status_[path] = status;
    }
}

void FakePortal::SetDelay(const std::string& path, int ms)
{
    std::lock_guard<std::mutex> lock(mu_);
    delay_[path] = ms;
}

void FakePortal::SetDrop(const std::string& path, bool drop)
{
    std::lock_guard<std::mutex> lock(mu_);
    drop_[path] = drop;
}

void FakePortal::SetHeaderFill(const std::string& path, int count, size_t bytes)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (count <= 0) {
        headerFill_.erase(path);
    } else {
        headerFill_[path] = HeaderFill{count, bytes};
    }
}

void FakePortal::SetEndless(const std::string& path, bool endless)
{
    std::lock_guard<std::mutex> lock(mu_);
    endless_[path] = endless;
}

void FakePortal::SetDrip(const std::string& path, int ms)
{
    std::lock_guard<std::mutex> lock(mu_);
    drip_[path] = ms;
}

void FakePortal::SetPortalPadding(size_t bytes)
{
    std::lock_guard<std::mutex> lock(mu_);
    padding_ = bytes;
}

void FakePortal::SetRedirectChain(int hops)
{
    std::lock_guard<std::mutex> lock(mu_);
    // A negative count becomes 0, which sends /generate_204 straight to /portal.
    hops_ = hops < 0 ? 0 : hops;
}

void FakePortal::SetLoggedIn(bool loggedIn)
{
    std::lock_guard<std::mutex> lock(mu_);
    loggedIn_ = loggedIn;
}

bool FakePortal::LoggedIn() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return loggedIn_;
}

// Empty until a portal page has been served, and again after a successful login.
std::string FakePortal::CurrentCsrf() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return csrf_;
}

// Counts every request Handle saw for the path, dropped and unknown ones included. find is used
// because operator[] would insert an entry and is not available on a const map.
int FakePortal::RequestCount(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(mu_);
    auto const it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
}

int FakePortal::LoginAttempts() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return loginAttempts_;
}

int FakePortal::SuccessfulLogins() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return successfulLogins_;
}

std::string FakePortal::LastLoginBody() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return lastLoginBody_;
}

// The caller must hold mu_, since the seed moves on with each call.
std::string FakePortal::NewToken()
{
    // splitmix64: a fresh, unguessable-enough token per page for a test portal.
    tokenSeed_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = tokenSeed_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // Sixteen hex digits, padded with zeros, and the terminator.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(z));
    return text;
}

// Runs under the lock taken by Handle. Each page replaces the token, so a form from an earlier
// page is refused as an invalid session. The form tag in the script, the commented-out input and
// the mixed-case FORM are there for a client's parser: one that merely searches the text could
// pick the wrong action or send the debug field.
void FakePortal::PortalPage(ScriptedResponse& response)
{
    csrf_ = NewToken();
    std::string body =
        "<script type=\"text/javascript\">//<![CDATA[\n"
        "var decoy = '<form action=\"/decoy\">';\n//]]></script>\n"
        "<div id=\"outer\"><div class=\"banner\"><div class=\"msg\">Welcome to the Tamsel test "
        "hotspot</div></div>\n"
        "<FORM name=\"login\" Method=\"post\" action=\"" + Url("/login") + "\">\n"
        "  <input type=\"image\" src=\"" + Url("/logo.png") + "\" value=\"logo\">\n"
        "  <input type=\"hidden\" name=\"csrf\" value=\"" + csrf_ + "\">\n"
        "  <!-- <input type=\"hidden\" name=\"debug\" value=\"1\"> -->\n"
        "  <input type=\"text\" name=\"username\" value=\"\">\n"
        "  <input type=\"password\" name=\"password\" value=\"\">\n"
        "  <input type=\"submit\" value=\"Log in\">\n"
        "</FORM></div>\n";
    if (padding_ != 0) {
        body += "<p class=\"terms\">" + std::string(padding_, 't') + "</p>\n";
    }
    response.body = Page("Tamsel test portal", body);
}

// Runs under the lock taken by Handle. With the captcha on, a login takes two posts: the first
// brings user name and password and gets the captcha page with a new token, the second brings that
// token and the answer and gets the redirect. Without it, the first post is enough.
void FakePortal::Login(const RecordedRequest& request, ScriptedResponse& response)
{
    ++loginAttempts_;
    lastLoginBody_ = request.body;
    auto fields = DecodeForm(request.body);
    // The test for an empty token matters: after a login csrf_ is empty, and a missing field also
    // reads as empty, so the comparison alone would let such a post through.
    if (csrf_.empty() || fields["csrf"] != csrf_) {
        response.body = Page("Login failed", "<h1>REJECT</h1><p id=\"reason\">invalid session</p>");
        return;
    }
    // The captcha page posts the token, the user name and the answer; the password was checked
    // on the way there.
    bool const answering = captcha_ && captchaPending_ && fields.count("captcha") != 0;
    // A captcha answer skips this check, but only while captchaPending_ is set, which takes an
    // earlier post with the right password.
    if (!answering && (fields["username"] != user_ || fields["password"] != password_)) {
        response.body = Page("Login failed", "<h1>REJECT</h1><p id=\"reason\">invalid credentials</p>");
        return;
    }
    // Reached by the first good password and by a wrong answer alike. Both get a new captcha page,
    // and since the token changes too, the next try must use that page's form; the password is not
    // asked for again.
    if (captcha_ && !(answering && fields["captcha"] == captchaAnswer_)) {
        captchaPending_ = true;
        csrf_ = NewToken();
        response.body = Page(
            "Prove you are human",
            "<h1>CAPTCHA</h1>\n<img id=\"captcha\" src=\"" + Url("/captcha.png") + "\">\n"
            "<form method=\"post\" action=\"" + Url("/login") + "\">\n"
            "  <input type=\"hidden\" name=\"csrf\" value=\"" + csrf_ + "\">\n"
            "  <input type=\"hidden\" name=\"username\" value=\"" + user_ + "\">\n"
            "  <input type=\"text\" name=\"captcha\" value=\"\">\n"
            "</form>");
        return;
    }
    captchaPending_ = false;
    loggedIn_ = true;
    ++successfulLogins_;
    csrf_.clear();  // a token is good for one login
    response.status = 302;
    response.headers = {{"Location", Url("/welcome")}};
    response.body = Page("Redirect", "<a href=\"" + Url("/welcome") + "\">continue</a>");
}

bool FakePortal::Handle(const RecordedRequest& request, ScriptedResponse& response)
{
    // Held until the reply is scripted. std::mutex is not recursive, so nothing called from here
    // may use the public getters or setters, which lock it themselves.
    std::lock_guard<std::mutex> lock(mu_);
    std::string const& path = request.path;
    ++counts_[path];
    response = ScriptedResponse{};
    response.contentType = kHtml;
    // Set before the early returns below, so a delay also applies to dropped and fixed-status
    // replies.
    if (auto const it = delay_.find(path); it != delay_.end()) {
        response.delayMs = it->second;
    }
    // A drop wins over a fixed status. The page gives the reply a body, and the reset is set to
    // come before its first byte.
    if (auto const it = drop_.find(path); it != drop_.end() && it->second) {
        response.body = Page("dropped", std::string(1024, 'd'));
        response.resetAfterBodyBytes = 0;
        return true;
    }
    // Returns before the route runs, so the route has no effect: a status set on /login leaves
    // LoginAttempts and the token unchanged. Header fill, endless and drip are skipped too.
    if (auto const it = status_.find(path); it != status_.end()) {
        response.status = it->second;
        response.body = Page("status", "<p>status " + std::to_string(it->second) + "</p>");
        return true;
    }

    if (path == "/portal" && request.method == "GET") {
        PortalPage(response);
    } else if (path == "/login" && request.method == "POST") {
        Login(request, response);
    } else if (path == "/welcome") {
        response.body = Page("Welcome", "<h1>WELCOME</h1>\n<p>You are online.</p>\n<a id=\"logout\" href=\"" +
                                            Url("/logout") + "\">Log out</a>");
    } else if (path == "/logout") {
        loggedIn_ = false;
        response.body = Page("Logged out", "<h1>LOGGED OUT</h1>");
    } else if (path == "/generate_204") {
        // A logged-in client gets the bare 204 that a connectivity probe expects; others are
        // redirected towards the portal.
        if (loggedIn_) {
            response.status = 204;
            response.contentType.clear();
        } else {
            response.status = 302;
            response.headers = {{"Location", Url(hops_ > 0 ? "/hop/1" : "/portal")}};
        }
    } else if (path.rfind("/hop/", 0) == 0) {
        // Skips the five characters of "/hop/". With three hops the chain runs /hop/1, /hop/2,
        // /hop/3, /portal. A number out of range, or text that atoi reads as 0, leads straight to
        // /portal.
        int const n = std::atoi(path.c_str() + 5);
        response.status = 302;
        response.headers = {{"Location", Url(n >= 1 && n < hops_ ? "/hop/" + std::to_string(n + 1) : "/portal")}};
    } else if (path == "/echo") {
        // One paragraph per request header, its id the header's name in lower case.
        std::string body = "<h1>ECHO</h1>\n<p id=\"method\">" + Escape(request.method) + "</p>\n";
        for (auto const& [name, value] : request.headers) {
            body += "<p id=\"" + Escape(Lower(name)) + "\">" + Escape(value) + "</p>\n";
        }
        body += "<p id=\"body\">" + Escape(request.body) + "</p>";
        response.body = Page("Echo", body);
    } else if (path == "/captcha.png") {
        // A picture a person can read: it shows the answer the portal waits for.
        response.contentType = "image/png";
        response.body = CaptchaPng(captchaAnswer_.empty() ? "7G4K" : captchaAnswer_);
    } else if (path == "/logo.png") {
        // The 8-byte PNG signature followed by a marker: enough for a client to fetch and hand on.
        response.contentType = "image/png";
        response.body = std::string("\x89PNG\r\n\x1a\n", 8) + "TAMSEL-TEST-IMAGE";
    } else {
        response.status = 404;
        response.body = Page("Not found", "<p>not found</p>");
    }
    // The faults of the reply's form, over whatever the route answered.
    if (auto const it = headerFill_.find(path); it != headerFill_.end()) {
        std::string const value(it->second.bytes, 'h');
        for (int i = 0; i < it->second.count; ++i) response.headers.emplace_back("X-Fill-" + std::to_string(i), value);
    }
    // Switching the fault off leaves a false entry in the map, so the value is tested as well as
    // the key.
    if (auto const it = endless_.find(path); it != endless_.end() && it->second) response.endless = true;
    if (auto const it = drip_.find(path); it != drip_.end() && it->second > 0) {
        // Pieces of one byte make the time grow with the length: 50 pieces at 10 ms take about
        // half a second.
        response.pieceBytes = 1;
        response.pieceDelayMs = it->second;
    }
    // True for unknown paths as well, since they were given their 404 above.
    return true;
}

}  // namespace QVTest
