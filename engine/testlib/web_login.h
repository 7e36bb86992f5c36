#pragma once
// Who may use the management pages: one logged-in client at a time, known by a 128-bit random
// key (the "uid" cookie) and its address, logged out after kWebLoginIdleMs without a page.
// Typed passwords are hashed (never taken as a digest) and compared in constant time. The login
// mutex guards the state; safe from any thread. No password or key is ever logged.

#include <cstdint>
#include <string>
#include <string_view>

namespace Trevanta {

constexpr uint32_t kWebLoginIdleMs = 300000;

// 32 lower-case hex digits from getrandom(2); empty when the kernel gives none.
std::string NewSessionKey();
// True when the typed text hashes to `digest` (40 hex digits, any case).
bool CheckPassHash(std::string_view typed, std::string_view digest);
// True when the typed text hashes to the stored management password (empty matches empty).
bool CheckPasswordAccess(std::string_view typed);

// True, renewing the access time, when `key` and `address` are the logged-in client's and it
// was seen within kWebLoginIdleMs; an idle login is dropped.
bool WebClientLoggedIn(std::string_view key, uint32_t address);
// Logs the client at `address` in with a fresh key (replacing any other); returns the key (empty
// when no key could be made: then nobody is logged in).
std::string WebLogIn(uint32_t address);
void WebLogOut();
// The logged-in client's address, 0 when none.
uint32_t WebLoggedInAddress();

}  // namespace Trevanta
