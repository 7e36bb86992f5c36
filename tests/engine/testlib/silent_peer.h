#pragma once
// The far end of a connection that never answers, for the stop tests: it holds the connection
// until its peer closes or the test lets it go (`stopping`), then closes it.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace TestlibTest {

// Takes whatever arrives at once: an upload to it runs at the link's pace.
inline void HoldSilently(int fd, const std::atomic<bool>& stopping) {
    char buffer[4096];
    while (!stopping.load()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) == 1 && recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) == 0) break;
    }
    close(fd);
}

// Takes at most 4 KB every 20 ms: an upload to it outlasts any phase of a minute, reaches no data
// limit, and waits for a report that never comes.
inline void TrickleSilently(int fd, const std::atomic<bool>& stopping) {
    char buffer[4096];
    while (!stopping.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) == 1 && recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) == 0) break;
    }
    close(fd);
}

}  // namespace TestlibTest
