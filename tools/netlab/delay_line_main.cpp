// tamsel-delay-line: joins two network namespaces through a TUN device ("dl0") in each and
// carries every packet across after a delay, with optional jitter, seeded loss, duplication
// and reordering. Writes "ready" on standard output once both devices exist (the caller then
// gives them addresses and brings them up), and, with --record, one line per packet:
//   <index> <direction 0|1> <bytes> <delay µs or -1> <fate: delivered|duplicated|lost>
// Runs until SIGTERM or SIGINT.
//
// Usage: tamsel-delay-line --left PATH --right PATH --delay-ms N [--jitter-ms N] [--loss P]
//        [--duplicate P] [--reorder P] [--seed N] [--record FILE]
// PATH names a network namespace (/proc/<pid>/fd/<n> of the process holding it).

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "netlab/delay_line.h"

namespace {

volatile sig_atomic_t gStop = 0;

void OnSignal(int) { gStop = 1; }

int64_t NowUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Enters the namespace at `path` and opens a TUN device there; -1 after a message.
int OpenTunIn(const char* path) {
    int ns = open(path, O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
        fprintf(stderr, "tamsel-delay-line: cannot enter %s: %s\n", path, strerror(errno));
        return -1;
    }
    close(ns);
    int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    strncpy(ifr.ifr_name, "dl0", IFNAMSIZ - 1);
    if (fd < 0 || ioctl(fd, TUNSETIFF, &ifr) != 0) {
        fprintf(stderr, "tamsel-delay-line: no TUN device in %s: %s\n", path, strerror(errno));
        return -1;
    }
    return fd;
}

struct Pending {
    int64_t dueUs;
    int to;  // the descriptor to write to
    std::vector<uint8_t> bytes;
};

}  // namespace

int main(int argc, char** argv) {
    const char* left = nullptr;
    const char* right = nullptr;
    const char* recordPath = nullptr;
    LabDelay::DelaySettings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--left") left = value;
        else if (key == "--right") right = value;
        else if (key == "--delay-ms") settings.delayUs = static_cast<int64_t>(atof(value) * 1000);
        else if (key == "--jitter-ms") settings.jitterUs = static_cast<int64_t>(atof(value) * 1000);
        else if (key == "--loss") settings.loss = atof(value);
        else if (key == "--duplicate") settings.duplicate = atof(value);
        else if (key == "--reorder") settings.reorder = atof(value);
        else if (key == "--seed") settings.seed = static_cast<uint32_t>(strtoul(value, nullptr, 10));
        else if (key == "--record") recordPath = value;
        else {
            fprintf(stderr, "tamsel-delay-line: unknown option %s\n", key.c_str());
            return 2;
        }
    }
    if (!left || !right) {
        fprintf(stderr, "usage: tamsel-delay-line --left PATH --right PATH --delay-ms N [options]\n");
        return 2;
    }
    int fds[2] = {OpenTunIn(left), OpenTunIn(right)};
    if (fds[0] < 0 || fds[1] < 0) return 1;
    FILE* record = recordPath ? fopen(recordPath, "w") : nullptr;
    if (recordPath && !record) {
        fprintf(stderr, "tamsel-delay-line: cannot write %s\n", recordPath);
        return 1;
    }
    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    printf("ready\n");
    fflush(stdout);

    LabDelay::DelaySchedule schedule(settings);
    std::multimap<int64_t, Pending> queue;
    uint8_t buffer[65536];
    uint64_t index = 0;
    while (!gStop) {
        int64_t now = NowUs();
        while (!queue.empty() && queue.begin()->first <= now) {
            Pending& p = queue.begin()->second;
            (void)!write(p.to, p.bytes.data(), p.bytes.size());
            queue.erase(queue.begin());
        }
        int timeoutMs = 100;
        if (!queue.empty()) timeoutMs = static_cast<int>((queue.begin()->first - now + 999) / 1000);
        // Wake a little early and spin the last part: poll's granularity would add ~1 ms.
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        int ready = poll(p, 2, timeoutMs > 1 ? timeoutMs - 1 : 0);
        if (ready < 0 && errno != EINTR) break;
        for (int dir = 0; dir < 2 && ready > 0; ++dir) {
            if (!(p[dir].revents & POLLIN)) continue;
            for (;;) {
                ssize_t n = read(fds[dir], buffer, sizeof buffer);
                if (n <= 0) break;
                int64_t at = NowUs();
                LabDelay::Fate fate = schedule.Next(dir, at);
                if (record)
                    fprintf(record, "%llu %d %zd %lld %s\n", static_cast<unsigned long long>(index++), dir, n,
                            static_cast<long long>(fate.lost ? -1 : fate.deliverUs[0] - at),
                            fate.lost ? "lost" : fate.copies == 2 ? "duplicated" : "delivered");
                for (int c = 0; c < fate.copies; ++c)
                    queue.emplace(fate.deliverUs[c], Pending{fate.deliverUs[c], fds[1 - dir],
                                                             std::vector<uint8_t>(buffer, buffer + n)});
            }
        }
    }
    if (record) fclose(record);
    return 0;
}
