/*
 * Runs an accept loop on its own thread and hands each connection to a client thread.
 * StartSatListener binds the socket before it starts the thread, so a port failure reaches the
 * caller directly. The loop ends on `stop` or a socket error, closes the socket and then signals
 * `ended`, which StopSatListener waits for before it turns to the clients.
 */
#include "testlib/satellite_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "foundation/clock.h"
#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/sockets.h"
#include "testlib/test_errors.h"

namespace Trevanta {

namespace {

constexpr int kListenBacklog = 64;
constexpr int kAcceptPollMs = 100;
constexpr int kTerminateWaitMs = 30000;

int OpenListenSocket(int port, int* boundPort) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    // Lets a restarted listener bind its port while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(GetLocalEndpoint());
    a.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof a;
    // getsockname reads the port back because with port 0 the kernel picks it during bind.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, kListenBacklog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *boundPort = ntohs(a.sin_port);
    return fd;
}

void RunListener(void* argument) {
    // The thread's own reference keeps the record alive until the routine returns, even if the
    // owner lets go. Being declared before the lock below, it is released after the unlock, so
    // endMutex is never destroyed while held.
    std::unique_ptr<std::shared_ptr<SatListener>> holder(static_cast<std::shared_ptr<SatListener>*>(argument));
    SatListener& listener = **holder;
    AuditLog("%s: listening on port %d\n", listener.logName, listener.port.load());
    while (!listener.stop.load()) {
        const int ready = WaitForSocket(listener.listenFd, false, kAcceptPollMs);
        if (ready < 0) break;
        // A poll without a connection only goes back to test `stop`, so a stop is noticed within
        // about one poll interval.
        if (ready == 0) continue;
        SOCK* sock = AcceptSOCK(listener.listenFd);
        if (!sock) continue;
        // Refused (all 128 client threads busy): the socket is closed at once.
        StartSatServThread(sock, 0, 0, 0, &listener.clients, listener.routine, listener.clientThreadName,
                           listener.clientTimeLimitMs, listener.makeExtra ? listener.makeExtra(&listener) : nullptr);
    }
    // The socket is closed before `ended` is set, so whoever sees `ended` knows this listener no
    // longer holds the port.
    close(listener.listenFd);
    listener.listenFd = -1;
    std::lock_guard<std::mutex> lock(listener.endMutex);
    listener.ended = true;
    listener.endChanged.notify_all();
}

}  // namespace

int StartSatListener(const std::shared_ptr<SatListener>& listener, int port, const char* threadName) {
    int bound = 0;
    listener->requestedPort = port;
    listener->listenFd = OpenListenSocket(port, &bound);
    if (listener->listenFd < 0) {
        AuditLog("%s: listen failed on port\n", listener->logName);
        return kNoResource;
    }
    listener->port.store(bound);
    // The thread argument is a plain pointer, so the shared reference travels in a heap copy.
    // RunListener deletes it; if no thread starts, the failure branch does.
    auto* argument = new std::shared_ptr<SatListener>(listener);
    if (StartThread(RunListener, argument, false, nullptr, threadName) != 1) {
        delete argument;
        close(listener->listenFd);
        listener->listenFd = -1;
        return kThreadFailed;
    }
    return kTestOk;
}

bool StopSatListener(SatListener* listener, int timeoutMs) {
    listener->stop.store(true);
    QV::Clock& clock = QV::CurrentClock();
    const int64_t start = clock.NowSteadyMs();
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(listener->endMutex);
        while (!listener->ended && clock.NowSteadyMs() - start < timeoutMs) {
            // The deadline is read from the library clock but this wait runs on real time, so it
            // is kept short to read that clock again soon.
            listener->endChanged.wait_for(lock, std::chrono::milliseconds(2));
        }
        ended = listener->ended;
    }
    // Clients come after the listener thread because a running accept loop could still add new
    // ones to the list.
    StopSatServerThreads(&listener->clients);
    // The client wait stands first in the condition, so it runs even when the listener thread did
    // not end in time.
    return WaitForSatServerThreadList(&listener->clients, timeoutMs) && ended;
}

void TerminateSatListener(SatListener* listener, uint32_t magic) {
    AuditLog("Terminating Server Thread\n");
    StopSatListener(listener, kTerminateWaitMs);
    // The handle goes whatever the stop returned, and stays registered until the waiting is over.
    RemoveHandle(listener->handle, magic);
    AuditLog("Server Thread Terminated\n");
}

}  // namespace Trevanta
