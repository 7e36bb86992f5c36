/*
 * Times one SIP method by sending a request and feeding the received bytes to a SipAnswerReader
 * until a 200 arrives. A 407 on the way is answered once with a digest request, and the clock
 * keeps running across that round. The caller owns the socket and the sequence counter.
 */
#include "testlib/sip_timing.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "testlib/audit_log.h"
#include "testlib/run_clock.h"
#include "testlib/sip_messages.h"
#include "testlib/sockets.h"

namespace Trevanta {
namespace {

bool Send(SOCK* sock, const std::string& request) {
    int sent = SendWithTimeout(sock, kSipReadTimeoutMs / 1000, 0, request.data(), static_cast<int>(request.size()));
    // A short count means only part of the request went out, so the exchange cannot go on.
    if (sent != static_cast<int>(request.size())) return false;
    AuditLog("SIP sending: %s\r\n", request.c_str());
    return true;
}

}  // namespace

int SIPMeasureResponse(const char* method, int* cseq, SOCK* sock, bool wanted, const std::string& far,
                       const std::atomic<int>* stop) {
    if (!wanted || !sock || sock->fd < 0 || !method || !cseq) return -1;
    uint32_t start = GetMsTicks();
    // Raised once per method: the request that answers a challenge repeats the same number.
    ++*cseq;
    if (!Send(sock, BuildSipRequest(method, *cseq, far, nullptr))) return -1;
    bool challenged = false;
    SipAnswerReader reader;
    uint32_t lastData = GetMsTicks();
    for (;;) {
        if (stop && stop->load()) return -1;
        uint32_t sinceData = TicksSince(lastData);
        uint32_t total = TicksSince(start);
        // Tested before the subtractions below, which are unsigned and would wrap if a limit were
        // already passed.
        if (sinceData >= kSipReadTimeoutMs || total >= kSipMethodLimitMs) {
            AuditLog("SIP measure: response timeout\r\n");
            return -1;
        }
        // Short slices so a stop request is seen.
        int64_t wait = std::min<int64_t>({kSipReadTimeoutMs - sinceData, kSipMethodLimitMs - total, 100});
        // With 4950 ms since the last data and 14000 ms in all, the wait is min(50, 1000, 100) =
        // 50 ms.
        int ready = WaitForSocket(sock->fd, false, wait);
        if (ready < 0) return -1;
        if (ready == 0) continue;
        char piece[100];
        ssize_t got = recv(sock->fd, piece, sizeof(piece), MSG_DONTWAIT);
        if (got <= 0) {
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // Marks the connection dead, so a later SendWithTimeout on it sends nothing.
            sock->closed = 1;
            return -1;
        }
        lastData = GetMsTicks();
        for (ssize_t i = 0; i < got; ++i) {
            if (!reader.Feed(piece[i])) continue;
            const SipAnswer& answer = reader.answer();
            AuditLog("SIP response: %d\r\n", answer.status);
            if (answer.status == 200) return static_cast<int>(TicksSince(start));
            // Provisional answers such as 100 and 180 are passed over.
            if (answer.status != 407) continue;
            if (challenged || !answer.challenge || answer.values.realm.empty() || answer.values.nonce.empty())
                return -1;
            challenged = true;
            if (!Send(sock, BuildSipRequest(method, *cseq, far, &answer.values))) return -1;
        }
    }
}

}  // namespace Trevanta
