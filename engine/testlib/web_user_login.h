#pragma once
// The user login of the satellite's protected pages: a post to "/velora/login" with "user=",
// "pass=" and "url=" is checked against the controller ("actupass") on a thread of its own, one
// at a time (another post meanwhile gets "503 Service Unavailable"). The session is held while
// the thread works, so only the server thread touches its socket. A good login adds the user
// (the satellite's list, through the hook) and redirects to "url" when it is a local path;
// anything else answers 403. The login thread flag is an atomic; the hook sits under its mutex.

#include <cstdint>
#include <functional>
#include <string>

#include "testlib/web_server.h"

namespace Trevanta {

// Called on the login thread for a user who logged in from `address` with the connection's key
// (its "uid" cookie).
using UserLoginHook = std::function<void(const std::string& user, uint32_t address, const std::string& key)>;
void SetUserLoginHook(UserLoginHook loggedIn);

// Takes posts to the login page (true), starting the check; false for other paths.
bool CheckUserLogin(const std::string& path, WebSession& session);

// True while a login thread runs.
bool UserLoginRunning();

}  // namespace Trevanta
