/*
 * Builds small networks out of kernel network namespaces and runs programs inside them. A
 * namespace is made on a short-lived thread and kept alive by a descriptor, whose index in fds_ is
 * the handle callers pass around. Most setup methods assemble a command line and go through Must,
 * which calls Run, which forks through Spawn, collects the output and reaps the child through
 * Wait; a failure leaves its text in error_. Spawned pids stay in children_ until Wait reaps them,
 * and the destructor kills the rest. BuildLine uses these pieces to lay out a routed chain,
 * namespaces first, then links, then routes.
 */
#include "support/net_lab.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/private_system_bus.h"

namespace QVTest {

namespace {

// The program's full path, found before a fork so the child only calls execv.
std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    return PrivateSystemBus::FindProgram(name);
}

std::string Joined(const std::vector<std::string>& argv) {
    std::string text;
    for (auto const& a : argv) text += (text.empty() ? "" : " ") + a;
    return text;
}

}  // namespace

NetLab::NetLab() = default;

// A pid still listed here has not been reaped by Wait, so the kernel cannot have given its number
// to another process.
NetLab::~NetLab() {
    for (pid_t pid : children_) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    for (int fd : fds_) close(fd);
}

bool NetLab::Usable(std::string& why) {
    for (char const* tool : {"ip", "tc", "iptables", "sysctl"}) {
        if (FindProgram(tool).empty()) {
            why = std::string("the lab needs '") + tool + "' (scripts/install-deps.sh installs it)";
            return false;
        }
    }
    bool made = false;
    // unshare moves only the calling thread, so the trial runs on a throwaway one and its
    // namespace goes when that thread ends.
    std::thread t([&] { made = unshare(CLONE_NEWNET) == 0; if (!made) why = std::string("no network namespace: ") + strerror(errno); });
    t.join();
    return made;
}

int NetLab::AddNamespace() {
    int fd = -1;
    std::thread t([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            error_ = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
            return;
        }
        // thread-self is needed: /proc/self would name the main thread's namespace, which unshare
        // left alone. The open descriptor keeps the new namespace alive after this thread ends.
        fd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (fd < 0) error_ = std::string("open own namespace: ") + strerror(errno);
    });
    t.join();
    if (fd < 0) return -1;
    fds_.push_back(fd);
    ruleCount_.push_back(0);
    int ns = static_cast<int>(fds_.size()) - 1;
    if (!Must(ns, {"ip", "link", "set", "lo", "up"})) return -1;
    return ns;
}

int NetLab::Fd(int ns) const { return ns >= 0 && ns < static_cast<int>(fds_.size()) ? fds_[ns] : -1; }

std::string NetLab::NsPath(int ns) const {
    // The pid is spelled out because another process opens the path: "self" would mean that
    // process, where the close-on-exec descriptor is gone.
    return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(Fd(ns));
}

bool NetLab::Must(int ns, const std::vector<std::string>& argv) {
    std::string out;
    int status = Run(ns, argv, &out);
    if (status == 0) return true;
    error_ = Joined(argv) + " (exit " + std::to_string(status) + "): " + out;
    return false;
}

bool NetLab::Link(int a, const std::string& nameA, const std::string& cidrA, int b, const std::string& nameB,
                  const std::string& cidrB) {
    // Both ends are made in `a` and the peer moved at once into `b` by the descriptor's path.
    return Must(a, {"ip", "link", "add", "name", nameA, "type", "veth", "peer", "name", nameB, "netns", NsPath(b)}) &&
           Must(a, {"ip", "addr", "add", cidrA, "dev", nameA}) && Must(a, {"ip", "link", "set", nameA, "up"}) &&
           Must(b, {"ip", "addr", "add", cidrB, "dev", nameB}) && Must(b, {"ip", "link", "set", nameB, "up"});
}

bool NetLab::AddRoute(int ns, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ip", "route", "add"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Must(ns, argv);
}

bool NetLab::EnableForwarding(int ns) { return Must(ns, {"sysctl", "-qw", "net.ipv4.ip_forward=1"}); }

bool NetLab::SetIcmpRateLimit(int ns, int ms) {
    return Must(ns, {"sysctl", "-qw", "net.ipv4.icmp_ratelimit=" + std::to_string(ms)});
}

bool NetLab::AllowPingGroup(int ns) {
    return Must(ns, {"sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"});
}

bool NetLab::SetRate(int ns, const std::string& dev, int kbit, int burstBytes) {
    // "replace" lets a later call change the rate. Packets that would wait longer than 400 ms are
    // dropped: at 1000 kbit that is a queue of about 50000 bytes beyond the bucket.
    return Must(ns, {"tc", "qdisc", "replace", "dev", dev, "root", "tbf", "rate", std::to_string(kbit) + "kbit",
                     "burst", std::to_string(burstBytes), "latency", "400ms"});
}

bool NetLab::DropEveryNth(int ns, const std::string& chain, int every, const std::vector<std::string>& match) {
    if (every < 1) return false;
    std::vector<std::string> argv{"iptables", "-w", "-A", chain};
    argv.insert(argv.end(), match.begin(), match.end());
    // --packet names the packet of each cycle that matches, from 0: every-1 is the every-th.
    for (auto const& s : {"-m", "statistic", "--mode", "nth", "--every"}) argv.emplace_back(s);
    argv.push_back(std::to_string(every));
    // With `every` 10 this is packet 9 counted from 0, so nine pass and the tenth is dropped, then
    // the twentieth.
    argv.insert(argv.end(), {"--packet", std::to_string(every - 1), "-j", "DROP"});
    // The count lives in the rule, so removing and adding it starts again from zero. The flush
    // empties the whole chain, including rules DropRandom put there.
    return Must(ns, {"iptables", "-w", "-F", chain}) && Must(ns, argv);
}

bool NetLab::DropRandom(int ns, const std::string& chain, double p, const std::vector<std::string>& match) {
    std::vector<std::string> argv{"iptables", "-w", "-A", chain};
    argv.insert(argv.end(), match.begin(), match.end());
    char probability[32];
    snprintf(probability, sizeof probability, "%.6f", p);
    argv.insert(argv.end(), {"-m", "statistic", "--mode", "random", "--probability", probability, "-j", "DROP"});
    // Appended without a flush, so repeated calls stack: two rules of 0.1 on the same packets drop
    // 19% of them (1 - 0.9 * 0.9).
    return Must(ns, argv);
}

bool NetLab::FlushRules(int ns) { return Must(ns, {"iptables", "-w", "-F"}); }

pid_t NetLab::Spawn(int ns, const std::vector<std::string>& argv, const std::vector<int>& keepFds, int* stdoutFd) {
    if (argv.empty()) return -1;
    std::string program = FindProgram(argv[0]);
    if (program.empty()) {
        error_ = "no program " + argv[0];
        return -1;
    }
    int nsFd = ns >= 0 ? Fd(ns) : -1;
    if (ns >= 0 && nsFd < 0) {
        error_ = "no namespace " + std::to_string(ns);
        return -1;
    }
    // Built before the fork because allocating memory in the child could deadlock on a lock
    // another thread held. The pointers borrow from `argv`, which outlives the execv.
    std::vector<char*> args;
    for (auto const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out[2] = {-1, -1};
    if (stdoutFd && pipe2(out, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here: the parent may run other threads.
        if (nsFd >= 0 && setns(nsFd, CLONE_NEWNET) != 0) _exit(126);
        if (out[1] >= 0) {
            // The copies at 1 and 2 do not inherit close-on-exec, so they survive execv while both
            // original pipe ends close.
            dup2(out[1], 1);
            dup2(out[1], 2);
        }
        // Clears close-on-exec in the child's own descriptor table; the parent's descriptors keep
        // the flag.
        for (int fd : keepFds) fcntl(fd, F_SETFD, 0);
        execv(program.c_str(), args.data());
        // Reached only when execv fails; Wait then returns 127, or 126 when setns failed. _exit
        // skips the exit handlers and buffered output copied from the parent.
        _exit(127);
    }
    // While the parent held this end open, a reader would never see the end of the child's output.
    if (out[1] >= 0) close(out[1]);
    if (pid < 0) {
        if (out[0] >= 0) close(out[0]);
        return -1;
    }
    children_.push_back(pid);
    if (stdoutFd) *stdoutFd = out[0];
    return pid;
}

int NetLab::Wait(pid_t pid, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Still running at the deadline: after SIGKILL the blocking waitpid reaps it, and -1 replaces
    // its real status. Even with a timeout of 0 the child is checked once.
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        status = -1;
    }
    children_.erase(std::remove(children_.begin(), children_.end(), pid), children_.end());
    if (done < 0 || status == -1) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The result is an exit status only if the program handles SIGTERM and exits by itself; death by
// the signal gives -1, as does the kill after 5 s.
int NetLab::Stop(pid_t pid) {
    kill(pid, SIGTERM);
    return Wait(pid, 5000);
}

std::string NetLab::ReadFirstLine(int fd, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    pollfd p{fd, POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
        // Worked out afresh for each byte, so the timeout bounds the whole line and not each wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char c;
        // One byte at a time, so that nothing after the newline is taken from the pipe and the
        // caller can go on reading there.
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) break;
        line += c;
    }
    return line;
}

int NetLab::Run(int ns, const std::vector<std::string>& argv, std::string* output) {
    int outFd = -1;
    pid_t pid = Spawn(ns, argv, {}, &outFd);
    if (pid < 0) return -1;
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Drained before waiting: a child that fills the pipe blocks in its write and would never
    // exit.
    while ((n = read(outFd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    close(outFd);
    if (output) *output = text;
    return Wait(pid, 30000);
}

pid_t NetLab::StartDelayLine(const std::string& program, int left, const std::string& leftAddress, int right,
                             const std::string& rightAddress, const std::vector<std::string>& options) {
    std::vector<std::string> argv{program, "--left", NsPath(left), "--right", NsPath(right)};
    argv.insert(argv.end(), options.begin(), options.end());
    int out = -1;
    pid_t pid = Spawn(-1, argv, {Fd(left), Fd(right)}, &out);
    if (pid < 0) return -1;
    // The first line is "ready", or the reason it is not (a sanitizer's start on busy cores can take
    // many seconds).
    std::string line = ReadFirstLine(out);
    // From here the pipe has no reader, so a later write by the program to standard output or
    // error fails.
    close(out);
    if (line != "ready\n") {
        error_ = "delay line: " + (line.empty() ? "no ready line (it ended, or none within 60 s)" : line);
        Stop(pid);
        return -1;
    }
    // Done only after "ready", since dl0 must exist by then. Both ends can bear that name because
    // they sit in different namespaces.
    if (!Must(left, {"ip", "addr", "add", leftAddress, "peer", rightAddress, "dev", "dl0"}) ||
        !Must(left, {"ip", "link", "set", "dl0", "up"}) ||
        !Must(right, {"ip", "addr", "add", rightAddress, "peer", leftAddress, "dev", "dl0"}) ||
        !Must(right, {"ip", "link", "set", "dl0", "up"})) {
        Stop(pid);
        return -1;
    }
    return pid;
}

bool NetLab::InNamespace(int ns, const std::function<void()>& fn) {
    bool entered = false;
    std::thread t([&] {
        // A bad index makes Fd return -1, setns fails and `fn` is never run. The join below means
        // `fn` may use the caller's locals by reference.
        if (setns(Fd(ns), CLONE_NEWNET) != 0) return;
        entered = true;
        fn();
    });
    t.join();
    if (!entered) error_ = "cannot enter namespace " + std::to_string(ns);
    return entered;
}

bool DropRawSocketCapability() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    // Version 3 splits the set into two 32-bit words; CAP_NET_RAW is 13, so this clears bit 13 of
    // word 0. Reading the sets first keeps the other capabilities, and the permitted set is left
    // as it was.
    data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

// `k` becomes the third octet, so it must stay within 0 to 255.
std::string LabLinkAddress(int k, int side) {
    return "198.18." + std::to_string(k) + "." + std::to_string(side);
}

bool BuildLine(NetLab& lab, int routerCount, LabLine* out) {
    std::vector<int> nodes;
    for (int i = 0; i < routerCount + 2; ++i) {
        int ns = lab.AddNamespace();
        if (ns < 0) return false;
        nodes.push_back(ns);
    }
    int links = routerCount + 1;
    for (int k = 0; k < links; ++k) {
        if (!lab.Link(nodes[k], "right", LabLinkAddress(k, 1) + "/30", nodes[k + 1], "left",
                      LabLinkAddress(k, 2) + "/30"))
            return false;
    }
    for (int i = 0; i < static_cast<int>(nodes.size()); ++i) {
        int ns = nodes[i];
        if (!lab.SetIcmpRateLimit(ns, 0)) return false;
        if (i > 0 && i < static_cast<int>(nodes.size()) - 1 && !lab.EnableForwarding(ns)) return false;
        // Every link's subnet that is not attached goes towards its side of the line.
        for (int k = 0; k < links; ++k) {
            // Node i touches link i-1 on its left and link i on its right; an end node has just
            // one of them.
            if (k == i - 1 || k == i) continue;
            std::string via = k < i ? LabLinkAddress(i - 1, 1) : LabLinkAddress(i, 2);
            if (!lab.AddRoute(ns, {LabLinkAddress(k, 0) + "/30", "via", via})) return false;
        }
    }
    // `out` is written only after every step has worked; a failure leaves it untouched. With no
    // routers the range below is empty, and the one hop is the target.
    out->agent = nodes.front();
    out->target = nodes.back();
    out->routers.assign(nodes.begin() + 1, nodes.end() - 1);
    out->hops.clear();
    for (int k = 0; k < links; ++k) out->hops.push_back(LabLinkAddress(k, 2));
    out->agentAddress = LabLinkAddress(0, 1);
    out->targetAddress = out->hops.back();
    return true;
}

}  // namespace QVTest
