/*
 * Keeps the single login record and checks passwords against stored digests. WebLogIn puts a new
 * random key in the record, and WebClientLoggedIn later compares a request's key and address with
 * it and renews its time. An empty key in the record stands for no login, so clearing the record
 * is all that a logout or an expiry has to do.
 */
#include "testlib/web_login.h"

#include <openssl/crypto.h>
#include <strings.h>
#include <sys/random.h>

#include <mutex>
#include <string>

#include "testlib/agent_config.h"
#include "testlib/run_clock.h"
#include "testlib/sha_digest.h"

namespace Trevanta {
namespace {

std::mutex loginMutex;
struct LoginState {
    std::string key;        // empty: nobody logged in
    uint32_t address = 0;
    uint32_t lastAccess = 0;
} login;  // guarded by loginMutex

// The lengths are compared first, because CRYPTO_memcmp reads the same number of bytes from both
// sides.
bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string NewSessionKey() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t const n = getrandom(bytes + got, sizeof bytes - got, 0);
        // getrandom may return fewer bytes than asked, hence the loop; an error gives up with an
        // empty key rather than a partly filled one.
        if (n <= 0) return {};
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        key += kHex[b >> 4];
        key += kHex[b & 15];
    }
    return key;
}

bool CheckPassHash(std::string_view typed, std::string_view digest) {
    std::string const text(typed);
    // Room for 40 hex digits and the terminator.
    char hashed[41];
    ComputeTypedSha(hashed, text.c_str());
    std::string wanted(digest);
    for (char& c : wanted) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return SameText(hashed, wanted);
}

bool CheckPasswordAccess(std::string_view typed) { return CheckPassHash(typed, HBRAGetPassword()); }

bool WebClientLoggedIn(std::string_view key, uint32_t address) {
    std::lock_guard<std::mutex> lock(loginMutex);
    // An empty key would equal the cleared one, so the absence of a login is settled before any
    // comparison.
    if (login.key.empty()) return false;
    // Expiry is tested before the key and address, so a request from any client can clear an idle
    // login. One that is exactly 300000 ms old has expired.
    if (TicksSince(login.lastAccess) >= kWebLoginIdleMs) {
        login = LoginState{};
        return false;
    }
    // A mismatch neither ends the current login nor renews its time.
    if (address != login.address || !SameText(key, login.key)) return false;
    login.lastAccess = GetMsTicks();
    return true;
}

std::string WebLogIn(uint32_t address) {
    std::string key = NewSessionKey();
    std::lock_guard<std::mutex> lock(loginMutex);
    // The previous login is cleared before the key is tested, so it ends even when no new key
    // could be made.
    login = LoginState{};
    if (key.empty()) return {};
    login.key = key;
    login.address = address;
    login.lastAccess = GetMsTicks();
    return key;
}

void WebLogOut() {
    std::lock_guard<std::mutex> lock(loginMutex);
    login = LoginState{};
}

uint32_t WebLoggedInAddress() {
    std::lock_guard<std::mutex> lock(loginMutex);
    return login.key.empty() ? 0 : login.address;
}

}  // namespace Trevanta
