#include "testlib/sip_session.h"

#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <vector>

#include "testlib/audit_log.h"
#include "testlib/run_clock.h"
#include "testlib/sip_messages.h"
#include "testlib/sockets.h"

namespace Trevanta {

void SIPServerSession(SOCK* sock, const std::atomic<bool>* stop, uint32_t limitMs) {
    if (!sock || sock->fd < 0) return;
    uint32_t start = GetMsTicks();
    SipServerRequest request;
    char buffer[1500];
    while (!(stop && stop->load()) && !request.end && TicksSince(start) < limitMs) {
        int ready = WaitForSocket(sock->fd, false, 100);
        if (ready < 0) break;
        if (ready == 0) continue;
        ssize_t got = recv(sock->fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got <= 0) break;  // the peer closed
        std::vector<std::string> answers;
        SIPServerProcessData(&request, buffer, static_cast<int>(got), &answers);
        // One write for all the answers to a request ("100", "180", "200" to an INVITE): written
        // one by one, Nagle's algorithm holds each behind the peer's acknowledgement of the one
        // before, adding round trips to the very time the agent measures.
        std::string all;
        for (const std::string& answer : answers) all += answer;
        if (!all.empty() &&
            SendWithTimeout(sock, 5, 0, all.data(), static_cast<int>(all.size())) != static_cast<int>(all.size()))
            return;
    }
}

}  // namespace Trevanta
