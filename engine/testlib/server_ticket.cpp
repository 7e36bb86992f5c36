/*
 * Asks a test server for a start ticket, reads the delay from its reply and waits it out.
 * WaitTestStart calls GetServerTicketDelay, which passes the reply to DecodeTicketReply. A failed
 * request counts as no delay, so the test goes ahead; -1 alone stops it.
 */
#include "testlib/server_ticket.h"

#include <algorithm>
#include <cctype>

#include "testlib/audit_log.h"
#include "testlib/http_client.h"
#include "testlib/run_clock.h"
#include "testlib/text_helpers.h"

namespace Trevanta {

namespace {
constexpr int kMaxDelayMs = 3600 * 1000;  // a longer ask is taken as this
}  // namespace

int GetServerTicketDelay(const ServerRecord& server, const std::function<bool()>& stopped) {
    std::string body;
    std::string host = ServerHost(server);
    int status = host.empty() ? 0
                              : HttpGetWithPortOptBuffer(host.c_str(), server.port, "velora/VeloraServer/ticket/ra",
                                                         AppendReplyBody, &body, true, nullptr, 0, stopped);
    if (status != 200) {
        AuditLog("Failed to get server ticket.\n");
        return 0;
    }
    int delay = DecodeTicketReply(body);
    if (delay > 0) AuditLog("Tests delayed by %dms\n", delay);
    return delay;
}

int DecodeTicketReply(std::string body) {
    for (char& c : body) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // Looked for before any number, so a refusal wins. Otherwise "0000002A,1500" gives 1500.
    if (body.find("MAX") != std::string::npos) return -1;
    size_t comma = body.find(',');
    int delay = 0;
    if (comma != std::string::npos && !DecodeIntFromString(body.c_str() + comma + 1, &delay, INT32_MAX, 0)) {
        delay = 0;
        std::string digits = body.substr(comma + 1);
        const char* p = SkipSpace(digits.c_str());
        // A number beyond INT32_MAX, such as 99999999999, becomes the longest delay and not 0;
        // "-5" has no leading digit and stays 0.
        if (p && isdigit(static_cast<unsigned char>(*p))) delay = kMaxDelayMs;  // too large to read
    }
    return std::max(0, std::min(delay, kMaxDelayMs));
}

int WaitTestStart(const ServerRecord& server, int* delay, uint32_t* start, const std::atomic<int>* stop) {
    int d = GetServerTicketDelay(server);
    if (delay) *delay = d;
    if (d < 0) {
        if (start) *start = GetMsTicks();
        return 0;
    }
    uint32_t began = GetMsTicks();
    while (d > 0 && TicksSince(began) < static_cast<uint32_t>(d) && !(stop && stop->load())) {
        // A delay of 250 ms sleeps 100, 100 and 50. Should the clock pass the end between the two
        // reads, the difference wraps to a large number and the minimum holds the step at 100.
        Suspend(static_cast<int>(std::min<uint32_t>(100, static_cast<uint32_t>(d) - TicksSince(began))));
    }
    if (start) *start = GetMsTicks();
    return 1;
}

}  // namespace Trevanta
