/*
 * Stops a test thread by raising its flag and polling until it has ended, and sits out a server's
 * start delay in short steps, publishing its start and length for the progress display.
 */
#include "testlib/test_thread_control.h"

#include <algorithm>

#include "testlib/audit_log.h"
#include "testlib/run_clock.h"
#include "testlib/server_ticket.h"

namespace Trevanta {

void StopTestThread(std::atomic<int>* stop, const std::atomic<int>& running) {
    AuditLog("Terminating Test\n");
    *stop = 1;
    while (running.load()) Suspend(1000);
    AuditLog("Test Terminated\n");
}

int WaitForServerTicket(const ServerRecord& server, std::atomic<int>* waitMs, std::atomic<uint32_t>* waitStart,
                        const std::function<bool()>& stopped) {
    int delay = GetServerTicketDelay(server, stopped);
    if (delay < 0) return -1;
    // The wait is waited here rather than in WaitTestStart so that progress can show it.
    *waitStart = GetMsTicks();
    *waitMs = delay;
    while (TicksSince(waitStart->load()) < static_cast<uint32_t>(delay) && !stopped())
        Suspend(static_cast<int>(std::min<uint32_t>(100, static_cast<uint32_t>(delay) - TicksSince(waitStart->load()))));
    *waitMs = 0;
    // Also returned when `stopped` cut the wait short, so the caller must check its own stop flag.
    return delay;
}

}  // namespace Trevanta
