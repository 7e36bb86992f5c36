/*
 * Picks a slot for a new connection from the table it is given and changes nothing itself.
 * ChooseWebSession tries its rules in order and returns at the first that settles the matter.
 * SessionsOf counts held sessions too, while StalestOf offers movable ones only, so an address can
 * be at its limit with nothing to give up.
 */
#include "testlib/web_session_share.h"

#include "testlib/run_clock.h"

namespace Trevanta {

namespace {

int SessionsOf(std::span<const WebSessionSlot> slots, uint32_t address) {
    int n = 0;
    for (const WebSessionSlot& s : slots) n += s.inUse && s.address == address ? 1 : 0;
    return n;
}

// The movable session of `address` idle the longest, or -1.
int StalestOf(std::span<const WebSessionSlot> slots, uint32_t address, uint32_t nowMs) {
    int found = -1;
    uint32_t longest = 0;
    for (size_t i = 0; i < slots.size(); ++i) {
        const WebSessionSlot& s = slots[i];
        if (!s.movable || s.address != address) continue;
        uint32_t const idle = TicksBetween(s.lastActivity, nowMs);
        if (found < 0 || idle > longest) {
            found = static_cast<int>(i);
            longest = idle;
        }
    }
    return found;
}

WebSessionChoice ReplaceFrom(std::span<const WebSessionSlot> slots, uint32_t address, uint32_t nowMs) {
    int const index = StalestOf(slots, address, nowMs);
    if (index < 0) return {};
    return {WebSessionChoice::Kind::Replace, index};
}

}  // namespace

WebSessionChoice ChooseWebSession(std::span<const WebSessionSlot> slots, uint32_t address, uint32_t nowMs,
                                  int perAddress) {
    int const own = SessionsOf(slots, address);
    // Comes before the search for a free slot: an address at its limit whose sessions are all held
    // is refused even when slots are free.
    if (own >= perAddress) return ReplaceFrom(slots, address, nowMs);
    for (size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].inUse) return {WebSessionChoice::Kind::Free, static_cast<int>(i)};
    }
    // Full: the address holding the most (with one to give up) gives way, if it holds at least
    // two more.
    uint32_t largest = 0;
    int most = 0;
    for (const WebSessionSlot& s : slots) {
        // An address with only held sessions is passed over, so ReplaceFrom below finds one to
        // close.
        if (!s.movable) continue;
        int const n = SessionsOf(slots, s.address);
        if (n > most) {
            most = n;
            largest = s.address;
        }
    }
    // Holdings of 3 against 1 become 2 and 2; at 2 against 1 a swap would only reverse the two.
    if (most >= own + 2) return ReplaceFrom(slots, largest, nowMs);
    if (own > 0) return {};
    int found = -1;
    // One below the limit, so the strict comparison admits an idle time of exactly 1000 ms.
    uint32_t longest = kWebIdleGiveWayMs - 1;
    for (size_t i = 0; i < slots.size(); ++i) {
        const WebSessionSlot& s = slots[i];
        uint32_t const idle = TicksBetween(s.lastActivity, nowMs);
        if (s.movable && s.idle && idle > longest) {
            found = static_cast<int>(i);
            longest = idle;
        }
    }
    if (found < 0) return {};
    return {WebSessionChoice::Kind::Replace, found};
}

}  // namespace Trevanta
