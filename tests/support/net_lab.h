#pragma once
// The network lab: network namespaces held by this test process, joined by veth links on
// 198.18.0.0/15 (the benchmarking range: never routed outside), with routers, rate limits
// (tbf), exact or seeded loss (iptables statistic), unreachable and blackhole routes and a
// delay line (tools/netlab, program tamsel-delay-line).
//
// No namespace has a name: each is held by a descriptor of this process, so a crash leaves
// nothing behind, and parallel tests never collide. Standard tools run inside a namespace
// without a shell (fork, setns, exec); a tool that wants a path gets NsPath(ns), the
// /proc/<pid>/fd/<n> path of the descriptor (for `nsenter --net=` or `ip ... netns`).
//
// A NetLab is used by one test thread; InNamespace runs a function on a new thread inside a
// namespace (sockets made there stay there). Destruction ends spawned programs still running
// and closes the descriptors: the namespaces, their links and rules vanish with them.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace QVTest {

class NetLab {
public:
    NetLab();
    ~NetLab();
    NetLab(const NetLab&) = delete;
    NetLab& operator=(const NetLab&) = delete;

    // True when this process may make namespaces and the tools are present; else the reason
    // (the test skips with it).
    static bool Usable(std::string& why);

    // A new namespace with its loopback up; its index, or -1 (Error()).
    int AddNamespace();
    int Fd(int ns) const;
    std::string NsPath(int ns) const;

    // A veth pair: `nameA` in namespace `a` with `cidrA` ("198.18.0.1/30"), `nameB` in `b`
    // with `cidrB`; both up.
    bool Link(int a, const std::string& nameA, const std::string& cidrA, int b, const std::string& nameB,
              const std::string& cidrB);
    // "ip route add" followed by `args` ("unreachable", "198.18.9.0/24" or "198.18.0.0/15",
    // "via", "198.18.0.2").
    bool AddRoute(int ns, const std::vector<std::string>& args);
    bool EnableForwarding(int ns);
    // Minimum ms between ICMP errors the namespace sends per destination (0: every one).
    bool SetIcmpRateLimit(int ns, int ms);
    // Lets every group open datagram ICMP sockets (a new namespace refuses them even to root).
    bool AllowPingGroup(int ns);
    // Token-bucket rate limit on the device's egress. The bucket holds `burstBytes`: after an
    // idle moment that much leaves at once, above the rate.
    bool SetRate(int ns, const std::string& dev, int kbit, int burstBytes = 16 * 1024);
    // Drops every `every`-th packet (the first dropped is number `every`) matching `match`
    // (iptables arguments, e.g. {"-p","icmp","--icmp-type","echo-request"}) in `chain`
    // ("OUTPUT", "FORWARD", "INPUT"). Calling it again re-arms the count from zero.
    bool DropEveryNth(int ns, const std::string& chain, int every, const std::vector<std::string>& match);
    // Drops matching packets with probability `p` (0..1).
    bool DropRandom(int ns, const std::string& chain, double p, const std::vector<std::string>& match);
    bool FlushRules(int ns);

    // Runs `argv` (argv[0] looked up on PATH) inside the namespace and waits; its exit status
    // (-1 when it could not start or was killed). Standard output and error go to `output`.
    int Run(int ns, const std::vector<std::string>& argv, std::string* output = nullptr);
    // Starts `argv` inside the namespace (or in this process's namespace when ns is -1)
    // without waiting; its pid or -1. `keepFds` stay open in the child. With `stdoutFd`, the
    // read end of a pipe on its standard output comes back (the caller closes it).
    pid_t Spawn(int ns, const std::vector<std::string>& argv, const std::vector<int>& keepFds = {},
                int* stdoutFd = nullptr);
    // Waits for a spawned program, up to `timeoutMs` of real time, then kills it; its exit
    // status, or -1.
    int Wait(pid_t pid, int timeoutMs);
    // Sends SIGTERM and waits.
    int Stop(pid_t pid);
    // The first line a spawned program writes on `fd` (its "ready" line, with the newline), read
    // until the line is complete, the program closes its output, or `timeoutMs` of real time
    // pass in all; what came so far otherwise. A program started on a busy machine (or built
    // with a sanitizer) may take seconds before it writes anything.
    static std::string ReadFirstLine(int fd, int timeoutMs = kStartTimeoutMs);
    static constexpr int kStartTimeoutMs = 60000;

    // Starts the delay line (tools/netlab, `program` its path) between `left` and `right` with
    // its options ({"--delay-ms","20","--loss","0.1","--seed","7","--record",path}), waits until
    // its devices exist, and gives them `leftAddress` and `rightAddress` as a point-to-point
    // link, both up. The program's pid (Stop() it to flush its record), or -1.
    pid_t StartDelayLine(const std::string& program, int left, const std::string& leftAddress, int right,
                         const std::string& rightAddress, const std::vector<std::string>& options);

    // Runs `fn` on a new thread inside the namespace; false when it could not enter.
    bool InNamespace(int ns, const std::function<void()>& fn);

    // The last failure: the command and what it printed.
    const std::string& Error() const { return error_; }

private:
    bool Must(int ns, const std::vector<std::string>& argv);

    std::vector<int> fds_;
    std::vector<pid_t> children_;
    std::vector<int> ruleCount_;  // per namespace: rules added, for unique statistic rules
    std::string error_;
};

// A line of namespaces: agent - router 1 - ... - router n - target, link k on
// 198.18.k.0/30 (.1 on the agent's side, .2 on the target's side), forwarding on in the
// routers, routes for 198.18.0.0/15 only (no default route), ICMP rate limits off.
struct LabLine {
    int agent = -1;
    std::vector<int> routers;
    int target = -1;
    std::vector<std::string> hops;  // the address each hop answers from; the last is the target's
    std::string agentAddress, targetAddress;
};
bool BuildLine(NetLab& lab, int routerCount, LabLine* out);

// Drops CAP_NET_RAW from the calling thread's effective set (threads hold their own), so a
// raw socket is refused and the datagram ICMP path runs; false when it could not.
bool DropRawSocketCapability();

// The address of link `k`'s end: side 1 faces the agent, side 2 the target.
std::string LabLinkAddress(int k, int side);

}  // namespace QVTest
