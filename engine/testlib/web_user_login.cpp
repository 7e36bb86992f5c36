/*
 * Checks a posted user login away from the server thread. CheckUserLogin claims loginRunning,
 * copies the form into a heap LoginRequest, holds the session and hands both to UserLoginThread,
 * which answers, clears the flag and releases the session. If the thread does not start,
 * CheckUserLogin undoes these steps itself.
 */
#include "testlib/web_user_login.h"

#include <strings.h>

#include <atomic>
#include <mutex>

#include "testlib/audit_log.h"
#include "testlib/controller_record.h"
#include "testlib/library_threads.h"
#include "testlib/server_config.h"
#include "testlib/web_form.h"
#include "testlib/web_login.h"

namespace Trevanta {
namespace {

std::atomic<bool> loginRunning{false};
std::mutex hookMutex;
UserLoginHook loggedInHook;  // guarded by hookMutex

struct LoginRequest {
    // Borrowed: usable by the thread only until it calls HttpReleaseSession.
    WebSession* session;
    std::string user, pass, url, key;
    uint32_t address;
};

// A path on this server: "/" then anything but a second "/" or "\" (no scheme, no other host).
bool IsLocalPath(const std::string& url) {
    if (url.empty() || url[0] != '/') return false;
    if (url.size() > 1 && (url[1] == '/' || url[1] == '\\')) return false;
    for (char c : url) {
        // Refuses spaces and control characters, so no line break reaches the redirect. The cast
        // lets bytes from 0x80 up pass where char is signed.
        if (static_cast<unsigned char>(c) < 0x21 || c == 0x7F) return false;
    }
    return true;
}

void UserLoginThread(void* argument) {
    std::unique_ptr<LoginRequest> request(static_cast<LoginRequest*>(argument));
    WebSession& session = *request->session;
    bool ok = false;
    if (!request->user.empty() && !request->pass.empty() && !request->url.empty()) {
        std::string digest;
        int const status = GetUserPassword(GetTargetServer(), request->user.c_str(), &digest);
        ok = status == 200 && digest.size() == 40 && CheckPassHash(request->pass, digest);
    }
    // A correct password with a url that is not local still gets the 403, and the hook is not
    // called.
    if (ok && IsLocalPath(request->url)) {
        UserLoginHook hook;
        {
            // Copied so that the hook runs without the lock and cannot block or deadlock
            // SetUserLoginHook.
            std::lock_guard<std::mutex> lock(hookMutex);
            hook = loggedInHook;
        }
        if (hook) hook(request->user, request->address, request->key);
        HttpRedirect(session, "", request->url.substr(1), "");
    } else {
        ForbiddenError("login", session);
    }
    loginRunning.store(false);
    CloseThreadAudit();
    HttpReleaseSession(session);
}

}  // namespace

void SetUserLoginHook(UserLoginHook loggedIn) {
    std::lock_guard<std::mutex> lock(hookMutex);
    loggedInHook = std::move(loggedIn);
}

bool UserLoginRunning() { return loginRunning.load(); }

bool CheckUserLogin(const std::string& path, WebSession& session) {
    std::string const page(PagePathOf(path));
    if (strcasecmp(page.c_str(), "velora/login") != 0) return false;
    bool expected = false;
    // Tests and claims the flag in one step, so two posts cannot both start a thread.
    if (!loginRunning.compare_exchange_strong(expected, true)) {
        HttpSendFileResponse(session, "HTTP/1.1 503 Service Unavailable\r\n", "busy.htm", "Busy");
        return true;
    }
    auto request = std::make_unique<LoginRequest>();
    request->session = &session;
    request->address = HttpGetClientAddress(session);
    request->key = session.request.uid;
    for (auto const& [name, value] : SplitFormBody(session.body)) {
        // Longer values are cut, and a repeated name keeps its last value. A missing field stays
        // empty, which the thread answers with 403.
        if (name == "user") request->user = value.substr(0, 64);
        if (name == "pass") request->pass = value.substr(0, 64);
        if (name == "url") request->url = value.substr(0, 256);
    }
    // Must precede StartThread, as the thread may finish and release the session before that call
    // returns.
    HttpHoldSession(session);
    LoginRequest* raw = request.release();
    if (!StartThread(UserLoginThread, raw, false, nullptr, "userlogin")) {
        delete raw;
        HttpReleaseSession(session);
        loginRunning.store(false);
        ForbiddenError("login", session);
    }
    return true;
}

}  // namespace Trevanta
