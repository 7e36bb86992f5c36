#pragma once
// FakePortal: a captive portal on loopback for the login-script tests and the driver.
//
//   GET  /portal        the login page: a form with an absolute action, a hidden random csrf
//                       token, username and password fields, an unnamed input before them, a
//                       commented-out input, CDATA (holding a decoy form tag) and nested divs.
//   POST /login         checks the csrf token of the last portal page and the credentials:
//                       302 to /welcome on success; a REJECT page on failure; in captcha mode a
//                       CAPTCHA page with an image URL; its form posts csrf, username and
//                       "captcha", and a wrong answer brings a new CAPTCHA page.
//   GET  /welcome       WELCOME page with a logout link.        GET /logout   logs out.
//   GET  /generate_204  204 when logged in, otherwise 302 to /portal (through a redirect chain
//                       of /hop/N pages when one is set).
//   GET  /captcha.png   the captcha image.
//   any  /echo          ECHO page: the method, each request header in a <p> whose id is the
//                       header's name in lower case, and the body (all HTML-escaped).
// No cookies: like a real captive portal it knows one client, so "logged in" is one flag.
//
// Knobs (any time, from the test thread): credentials, captcha mode, per-path status override,
// delay, dropped connection, filler headers, an endless or dripping body, padding of the page, redirect-chain length, an HTTPS listener
// (constructor). Counters: requests per path, login attempts, successful logins.
//
// Listens on 127.0.0.1 with an ephemeral port only. Threads: requests are served on the test
// server's threads; every field below is guarded by mu_.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "testserver/test_server.h"

namespace QVTest {

class FakePortal {
public:
    static constexpr const char* kDefaultUser = "alice";
    static constexpr const char* kDefaultPassword = "wonder land&1";

    explicit FakePortal(TlsCert tls = TlsCert::None);
    ~FakePortal();
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    bool Start();
    void Stop();
    std::string BaseUrl() const { return server_.BaseUrl(); }
    std::string Url(const std::string& path) const { return server_.Url(path); }
    TestServer& Server() { return server_; }

    // ---- Knobs ----
    void SetCredentials(const std::string& user, const std::string& password);
    // Captcha mode: a login with good credentials answers the CAPTCHA page until the posted
    // "captcha" field equals `answer`.
    void SetCaptcha(bool on, const std::string& answer = "7G4K");
    // Answers `path` with `status` (and a short body) instead of its page; 0 removes it.
    void SetStatus(const std::string& path, int status);
    void SetDelay(const std::string& path, int ms);
    // Sends the headers of `path`'s reply and resets the connection before the body.
    void SetDrop(const std::string& path, bool drop);
    // Adds `count` filler headers of `bytes` each to `path`'s reply (0 removes them): one of
    // 2 MiB, or 100 000 small ones, for a client's header bounds.
    void SetHeaderFill(const std::string& path, int count, size_t bytes);
    // Sends `path`'s reply as a chunked body that never ends (the page over and over).
    void SetEndless(const std::string& path, bool endless);
    // Sends `path`'s reply one byte every `ms` (0: at once).
    void SetDrip(const std::string& path, int ms);
    // Pads the portal page with `bytes` of filler text after the form.
    void SetPortalPadding(size_t bytes);
    // Number of /hop/N pages /generate_204 sends a logged-out client through before /portal.
    void SetRedirectChain(int hops);
    void SetLoggedIn(bool loggedIn);

    // ---- State and counters ----
    bool LoggedIn() const;
    std::string CurrentCsrf() const;
    int RequestCount(const std::string& path) const;
    int LoginAttempts() const;
    int SuccessfulLogins() const;
    // The last form body posted to /login, as received.
    std::string LastLoginBody() const;

private:
    bool Handle(const RecordedRequest& request, ScriptedResponse& response);
    void PortalPage(ScriptedResponse& response);      // mu_ held
    void Login(const RecordedRequest& request, ScriptedResponse& response);  // mu_ held
    std::string NewToken();                            // mu_ held

    TestServer server_;
    mutable std::mutex mu_;
    std::string user_ = kDefaultUser;              // guarded by mu_
    std::string password_ = kDefaultPassword;      // guarded by mu_
    bool captcha_ = false;                         // guarded by mu_
    std::string captchaAnswer_;                    // guarded by mu_
    bool captchaPending_ = false;                  // credentials passed, answer awaited; mu_
    std::map<std::string, int> status_;            // guarded by mu_
    std::map<std::string, int> delay_;             // guarded by mu_
    std::map<std::string, bool> drop_;             // guarded by mu_
    struct HeaderFill {
        int count = 0;
        size_t bytes = 0;
    };
    std::map<std::string, HeaderFill> headerFill_;  // guarded by mu_
    std::map<std::string, bool> endless_;          // guarded by mu_
    std::map<std::string, int> drip_;              // guarded by mu_
    size_t padding_ = 0;                           // guarded by mu_
    int hops_ = 0;                                 // guarded by mu_
    bool loggedIn_ = false;                        // guarded by mu_
    std::string csrf_;                             // guarded by mu_
    std::map<std::string, int> counts_;            // guarded by mu_
    int loginAttempts_ = 0;                        // guarded by mu_
    int successfulLogins_ = 0;                     // guarded by mu_
    std::string lastLoginBody_;                    // guarded by mu_
    uint64_t tokenSeed_ = 0;                       // guarded by mu_
};

// Decodes an application/x-www-form-urlencoded body ("+" is a space, %XX a byte); a later field
// of the same name replaces an earlier one.
std::map<std::string, std::string> DecodeForm(const std::string& body);

}  // namespace QVTest
