/*
 * Sends one DNS question over a connected, non-blocking UDP socket and times the reply. After
 * sending, it alternates between draining the datagrams that have arrived and a short wait, until
 * a reply settles the query, the caller asks to stop or the time runs out. Two clocks are used:
 * the replaceable current clock decides the time-out, and the system's monotonic clock, in
 * microseconds, measures the answer time.
 */
#include "testlib/dns_query.h"

#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "foundation/clock.h"
#include "testlib/dns_message.h"
#include "testlib/sockets.h"

namespace Trevanta {

namespace {

// Longest answer read; a longer datagram is cut and then fails the walk.
constexpr size_t kAnswerBytes = 2048;
// Upper bound of one wait, and so roughly the longest delay before a stop request is noticed.
constexpr int64_t kWaitStepMs = 100;

int64_t MonotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

uint16_t RandomIdentifier() {
    uint16_t id = 0;
    if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) {
        // Used when the random source fails or gives too few bytes; the microsecond clock still
        // changes between queries.
        id = static_cast<uint16_t>(MonotonicUs() ^ (MonotonicUs() >> 16));
    }
    return id;
}

// Closes the socket on each return path of DnsQuery; copying is disabled because two owners would
// close the same descriptor twice.
class FdCloser {
public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser() {
        if (fd_ >= 0) close(fd_);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int fd_;
};

}  // namespace

DnsQueryOutcome DnsQuery(const std::string& name, uint32_t server, uint16_t port, int64_t timeoutMs,
                         const std::function<bool()>& stopRequested) {
    DnsQueryOutcome outcome;
    uint16_t identifier = RandomIdentifier();
    std::vector<uint8_t> query;
    // Checked before a socket is opened, so bad input costs no descriptor.
    if (server == 0 || !BuildDnsQuery(name, identifier, &query)) {
        outcome.result = kDnsQueryBadInput;
        return outcome;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        outcome.result = kDnsQueryNoSocket;
        return outcome;
    }
    FdCloser closer(fd);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = server;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        outcome.result = kDnsQueryNoSocket;
        return outcome;
    }
    QV::Clock& clock = QV::CurrentClock();
    const int64_t startMs = clock.NowSteadyMs();
    const int64_t sentUs = MonotonicUs();
    // A failed or partial send returns at once with the default result, kDnsQueryFailed.
    if (send(fd, query.data(), query.size(), 0) != static_cast<ssize_t>(query.size())) return outcome;
    uint8_t answer[kAnswerBytes];
    for (;;) {
        // Drains the queue before the stop and time-out checks, so a reply that has already
        // arrived still counts even when the time is just up.
        for (;;) {
            ssize_t n = recv(fd, answer, sizeof answer, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == ECONNREFUSED) return outcome;  // nothing listens on the port
            if (n <= 0) break;
            // Taken before parsing, so the walk through the reply is not part of the measured
            // time.
            int64_t arrivalUs = MonotonicUs();
            DnsAnswer read = ReadDnsAnswer(answer, static_cast<size_t>(n), identifier);
            if (read.reading == DnsReading::kIgnored) continue;
            if (read.reading == DnsReading::kNoAddress) return outcome;
            // Whole milliseconds, rounded down: 12700 us gives 12, and a reply within 900 us gives
            // 0, which is still a success because only negative values are errors.
            outcome.result = static_cast<int>((arrivalUs - sentUs) / 1000);
            outcome.address = read.address;
            outcome.aliases = read.aliases;
            return outcome;
        }
        if (stopRequested && stopRequested()) return outcome;
        int64_t left = timeoutMs - (clock.NowSteadyMs() - startMs);
        if (left <= 0) return outcome;
        // The last wait is shortened to what is left: with 30 ms remaining it waits at most 30 ms,
        // not 100.
        WaitForSocket(fd, false, std::min(left, kWaitStepMs));
    }
}

}  // namespace Trevanta
