/*
 * Spaces out test starts by telling each client how long to wait, and remembers logged-in users by
 * address and key. GrantLocked turns a query's "delaymax" and "delaynext" into a wait in
 * milliseconds or a refusal; TicketReply wraps that in the reply text and logs it. Users enter
 * through AddLoggedInUser and are renewed or expired by FindUser. Everything lives in one state
 * object under one mutex.
 */
#include "testlib/satellite_tickets.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>

#include "testlib/audit_log.h"
#include "testlib/ip_text.h"
#include "testlib/run_clock.h"

namespace Trevanta {
namespace {

struct User {
    uint32_t address;
    std::string key;
    uint32_t lastUse;
};

struct SatelliteState {
    int defaultHoldoff = kDefaultHoldoffMs;
    int maxHoldoff = kMaxHoldoffMs;
    uint32_t lastGrant = 0;  // GetCurrentTime ms; 0: none
    // Earliest start for the next grant; it counts only while lastGrant is not 0.
    uint32_t nextStart = 0;
    int granted = 0;
    // Raised by TicketReply alone, whereas `granted` also counts ProcessTicketRequest.
    uint32_t counter = 0;
    std::deque<User> users;  // newest first
};

std::mutex satelliteMutex;
SatelliteState state;  // guarded by satelliteMutex

// The integer after "<key>=" in the query (bounded digits, optional "-"); false when absent or
// not a number.
bool QueryInt(std::string_view query, std::string_view key, long long* out) {
    size_t pos = 0;
    while ((pos = query.find(key, pos)) != std::string_view::npos) {
        // The key must open the query or follow "?" or "&", so "xdelaymax=5" does not count as
        // "delaymax".
        bool const starts = pos == 0 || query[pos - 1] == '?' || query[pos - 1] == '&';
        size_t const eq = pos + key.size();
        if (starts && eq < query.size() && query[eq] == '=') {
            std::string_view text = query.substr(eq + 1);
            bool negative = !text.empty() && text[0] == '-';
            if (negative) text.remove_prefix(1);
            long long value = 0;
            size_t n = 0;
            while (n < text.size() && n < 12 && text[n] >= '0' && text[n] <= '9') value = value * 10 + (text[n++] - '0');
            // The first "<key>=" decides: "delaymax=" without digits fails even if a later one has
            // a number. Reading stops after 12 digits, which cannot overflow the value.
            if (n == 0) return false;
            *out = negative ? -value : value;
            return true;
        }
        pos = eq;
    }
    return false;
}

// The caller holds satelliteMutex. With a maximum of 60000 and "delaynext=5000", a first request
// at 1000 waits 0 and sets nextStart to 6000; a second at 3000 waits 3000 and moves it to 11000.
int GrantLocked(std::string_view query, uint32_t now) {
    SatelliteState& s = state;
    // A grant older than the maximum holdoff no longer delays anyone. The unsigned difference
    // stays right when the clock wraps.
    if (s.lastGrant != 0 && now - s.lastGrant > static_cast<uint32_t>(s.maxHoldoff)) s.lastGrant = 0;
    long long value = 0;
    // A missing, negative or unreadable value falls back to the maximum here and to the default
    // holdoff below; larger values are capped.
    long long const limit = QueryInt(query, "delaymax", &value) && value >= 0 ? std::min<long long>(value, s.maxHoldoff)
                                                                              : s.maxHoldoff;
    long long const next = QueryInt(query, "delaynext", &value) && value >= 0 ? std::min<long long>(value, s.maxHoldoff)
                                                                              : s.defaultHoldoff;
    long long wait = 0;
    // The signed difference turns a start already past into a negative number, hence no wait: 6000
    // at time 9000 gives -3000, then 0.
    if (s.lastGrant != 0) wait = std::max<long long>(0, static_cast<int32_t>(s.nextStart - now));
    // Refuses when the client would not wait that long, or when the next start would lie beyond
    // the maximum. The schedule and count are not advanced.
    if (wait > limit || wait + next > s.maxHoldoff) return -1;
    ++s.granted;
    // 0 means "no grant", so a clock reading of 0 is stored as 1.
    s.lastGrant = now ? now : 1;
    s.nextStart = now + static_cast<uint32_t>(wait + next);
    return static_cast<int>(wait);
}

}  // namespace

// Takes seconds but stores and returns milliseconds; a negative value becomes 0.
int SetTestHoldoffDefault(int seconds) {
    std::lock_guard<std::mutex> lock(satelliteMutex);
    state.defaultHoldoff = std::clamp(seconds, 0, kMaxHoldoffMs / 1000 * 10) * 1000;
    return state.defaultHoldoff;
}

// If this ends up below the default holdoff, requests without "delaynext" are refused.
int SetTestHoldoffMax(int seconds) {
    std::lock_guard<std::mutex> lock(satelliteMutex);
    state.maxHoldoff = std::clamp(seconds, 0, kMaxHoldoffMs / 1000 * 10) * 1000;
    return state.maxHoldoff;
}

void ResetSatelliteTickets() {
    std::lock_guard<std::mutex> lock(satelliteMutex);
    // The users are carried over the reset, so logins survive while holdoffs, schedule and
    // counters return to their defaults.
    std::deque<User> users = std::move(state.users);
    state = SatelliteState{};
    state.users = std::move(users);
}

int ProcessTicketRequest(std::string_view query) {
    std::lock_guard<std::mutex> lock(satelliteMutex);
    return GrantLocked(query, GetCurrentTime());
}

std::string TicketReply(std::string_view query, uint32_t clientAddress) {
    uint32_t const now = GetCurrentTime();
    char text[80];
    int wait;
    {
        std::lock_guard<std::mutex> lock(satelliteMutex);
        wait = GrantLocked(query, now);
        if (wait >= 0) {
            // The shift leaves 128 numbers per millisecond for the counter: time 1000 and counter
            // 3 give 128003, printed as "0001F403".
            snprintf(text, sizeof text, "%08X,%d", state.counter + (now << 7), wait);
            ++state.counter;
        } else {
            snprintf(text, sizeof text, "%08X,MAX", now);
        }
    }
    // Logged after the mutex is released, so writing the log does not block other requests.
    std::string const client = IpAddrToString(clientAddress);
    if (wait >= 0) {
        AuditLog("Ticket request from %s [Holdoff=%d]\n", client.c_str(), wait);
    } else {
        AuditLog("Ticket request from %s denied\n", client.c_str());
    }
    return text;
}

int GetTicketCount() {
    std::lock_guard<std::mutex> lock(satelliteMutex);
    return state.granted;
}

bool FindUser(uint32_t address, std::string_view key) {
    if (key.empty()) return false;
    std::lock_guard<std::mutex> lock(satelliteMutex);
    auto& users = state.users;
    // Expired users go before the search, so a login idle for too long cannot be renewed by its
    // own request.
    users.erase(std::remove_if(users.begin(), users.end(),
                               [](const User& u) { return TicksSince(u.lastUse) >= kSatUserIdleMs; }),
                users.end());
    for (User& u : users) {
        if (u.address == address && u.key == key) {
            u.lastUse = GetMsTicks();
            return true;
        }
    }
    return false;
}

void AddLoggedInUser(uint32_t address, std::string_view key) {
    if (key.empty()) return;
    std::lock_guard<std::mutex> lock(satelliteMutex);
    auto& users = state.users;
    for (User const& u : users) {
        // A known user is left as is; only FindUser renews the last use.
        if (u.address == address && u.key == key) return;
    }
    // Drops the user added earliest, even if used recently, because FindUser does not reorder the
    // list.
    if (users.size() >= kMaxSatUsers) users.pop_back();
    users.push_front({address, std::string(key), GetMsTicks()});
}

void ClearSatelliteUsers() {
    std::lock_guard<std::mutex> lock(satelliteMutex);
    state.users.clear();
}

}  // namespace Trevanta
