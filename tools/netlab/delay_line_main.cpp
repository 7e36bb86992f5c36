// tamsel-delay-line: joins two network namespaces through a TUN device ("dl0") in each and
// carries every packet across after a delay, with optional jitter, seeded loss, duplication
// and reordering. Writes "ready" on standard output once both devices exist (the caller then
// gives them addresses and brings them up), and, with --record, one line per packet:
//   <index> <direction 0|1> <bytes> <delay µs or -1> <fate: delivered|duplicated|lost>
// written when the packet leaves (the delay is the one it really had) or is dropped; a
// duplicated packet has a line per copy.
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

#include <algorithm>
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
    uint64_t index;
    int dir;
    int64_t readUs;
    int to;  // the descriptor to write to
    bool duplicated;
    std::vector<uint8_t> bytes;
};

void Record(FILE* record, uint64_t index, int dir, size_t bytes, long long delayUs, const char* fate) {
    if (record) fprintf(record, "%llu %d %zu %lld %s\n", static_cast<unsigned long long>(index), dir, bytes, delayUs, fate);
}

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
    // A line that waits for a busy CPU adds its wait to every packet: run ahead of ordinary
    // processes where allowed (root is; elsewhere the line is only less exact).
    sched_param priority{};
    priority.sched_priority = 10;
    sched_setscheduler(0, SCHED_FIFO, &priority);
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
            Record(record, p.index, p.dir, p.bytes.size(), NowUs() - p.readUs, p.duplicated ? "duplicated" : "delivered");
            queue.erase(queue.begin());
        }
        // ppoll sleeps on a high-resolution timer: no ms rounding, no spinning.
        timespec wait{0, 100 * 1000000};
        if (!queue.empty()) {
            int64_t leftUs = std::max<int64_t>(0, queue.begin()->first - now);
            wait = {static_cast<time_t>(leftUs / 1000000), static_cast<long>(leftUs % 1000000) * 1000};
        }
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        int ready = ppoll(p, 2, &wait, nullptr);
        if (ready < 0 && errno != EINTR) break;
        for (int dir = 0; dir < 2 && ready > 0; ++dir) {
            if (!(p[dir].revents & POLLIN)) continue;
            for (;;) {
                ssize_t n = read(fds[dir], buffer, sizeof buffer);
                if (n <= 0) break;
                int64_t at = NowUs();
                LabDelay::Fate fate = schedule.Next(dir, at);
                uint64_t number = index++;
                if (fate.lost) Record(record, number, dir, static_cast<size_t>(n), -1, "lost");
                for (int c = 0; c < fate.copies; ++c)
                    queue.emplace(fate.deliverUs[c], Pending{number, dir, at, fds[1 - dir], fate.copies == 2,
                                                             std::vector<uint8_t>(buffer, buffer + n)});
            }
        }
    }
    if (record) fclose(record);
    return 0;
}
