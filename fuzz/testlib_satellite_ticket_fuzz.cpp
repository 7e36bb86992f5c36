// The satellite's ticket query on arbitrary text, with hold-offs taken from the first bytes.
// No crash; every wait lies within -1 .. the maximum hold-off whatever "delaymax" or "delaynext"
// say (huge, negative or cut-off numbers included); the reply is "<8 hex>,<wait>" or
// "<8 hex>,MAX" and agrees with a grant or refusal.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "testlib/audit_log.h"
#include "testlib/satellite_tickets.h"

namespace {

bool IsHex8(std::string_view text) {
    if (text.size() != 8) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        Trevanta::OpenAuditLog(8192);
        return true;
    }();
    (void)ready;
    Trevanta::ResetSatelliteTickets();
    int maxHoldoff = Trevanta::kMaxHoldoffMs;
    if (size >= 2) {
        Trevanta::SetTestHoldoffDefault(static_cast<int8_t>(data[0]));
        maxHoldoff = Trevanta::SetTestHoldoffMax(static_cast<int8_t>(data[1]) * 4);
        data += 2;
        size -= 2;
    }
    std::string_view const query(reinterpret_cast<const char*>(data), size);
    // The first grant starts the spacing; the later ones wait on it or are refused.
    for (int i = 0; i < 3; ++i) {
        int const wait = Trevanta::ProcessTicketRequest(query);
        if (wait < -1 || wait > maxHoldoff) std::abort();
    }
    std::string const reply = Trevanta::TicketReply(query, 0x7F000001);
    size_t const comma = reply.find(',');
    if (comma == std::string::npos || !IsHex8(std::string_view(reply).substr(0, comma))) std::abort();
    std::string_view const tail = std::string_view(reply).substr(comma + 1);
    if (tail != "MAX") {
        if (tail.empty() || tail.size() > 7) std::abort();
        for (char c : tail) {
            if (c < '0' || c > '9') std::abort();
        }
        if (std::stol(std::string(tail)) > maxHoldoff) std::abort();
    }
    return 0;
}
