/*
 * Finds dbus-daemon and a Python that can import dbusmock, writes a bus configuration into the
 * temporary folder and launches the daemon on a socket there. Start must succeed before StartMock,
 * which relies on the interpreter and address it stored. Both go through Spawn, the one place that
 * forks, and the pids it returns are ended through Stop and Reap. The daemon reports readiness
 * through a pipe that Spawn places on its descriptor 3.
 */
#include "support/private_system_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

extern char** environ;

namespace QVTest {
namespace {

bool ReadLine(int fd, std::string& line, int timeoutMs) {
    // One deadline covers the whole line, so output arriving in small pieces cannot extend the
    // wait.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (line.find('\n') == std::string::npos) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which decides whether
        // to give up.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        // Zero means that no writer is left: a child that died before printing ends the wait at
        // once.
        if (n <= 0) return false;
        line.append(buf, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

// The body runs before dir_ is destroyed, so the daemon has exited when its folder is removed.
PrivateSystemBus::~PrivateSystemBus() { Stop(daemonPid_); }

std::string PrivateSystemBus::FindProgram(const std::string& name) {
    char const* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    dirs += ":/usr/bin:/bin:/usr/sbin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        // An empty PATH entry is skipped: in "/a::/b" the second piece starts and ends at 3.
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// The distribution's interpreter first: the package installs the module for it, while a python3
// earlier on PATH (a virtual environment) may not see it.
std::string PrivateSystemBus::FindPythonWithDbusmock() {
    std::vector<std::string> candidates = {"/usr/bin/python3"};
    std::string const onPath = FindProgram("python3");
    if (!onPath.empty()) candidates.push_back(onPath);
    for (auto const& python : candidates) {
        if (access(python.c_str(), X_OK) != 0) continue;
        // Importing the modules is the test itself: exit status 0 means this interpreter has both.
        pid_t pid = Spawn({python, "-c", "import dbus, dbusmock"}, "/dev/null");
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) return python;
    }
    return {};
}

pid_t PrivateSystemBus::Spawn(const std::vector<std::string>& args, const std::string& log, int fd3,
                              const std::vector<std::string>* env) {
    // The pointer arrays are built before the fork, because allocating in the child could deadlock
    // on a heap lock another thread held. They borrow the strings of args and env, which outlive
    // the execve.
    std::vector<char*> argv;
    for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (env) {
        for (auto const& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    char* const* const childEnv = env ? envp.data() : environ;
    char const* logPath = log.c_str();
    pid_t const parent = getpid();
    pid_t pid = fork();
    if (pid != 0) return pid;
    // The child: only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come, so a changed parent
    // pid ends the child here.
    if (getppid() != parent) _exit(127);
    int const in = open("/dev/null", O_RDONLY);
    int const out = open(logPath, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || out < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (fd3 == 3) {
        // dup2(3, 3) would leave close-on-exec set and the descriptor would vanish at execve, so
        // the flag is cleared instead. In the other branch dup2 makes a copy without the flag.
        fcntl(3, F_SETFD, 0);
    } else if (fd3 >= 0) {
        dup2(fd3, 3);
    }
    execve(argv[0], argv.data(), childEnv);
    // A failed exec shows up only as exit status 127; the caller has already received a valid pid.
    _exit(127);
}

void PrivateSystemBus::Reap(pid_t& pid) {
    if (pid <= 0) return;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A reaped pid may be reused by the system; -1 turns later Reap and Stop calls into no-ops.
    pid = -1;
}

void PrivateSystemBus::Stop(pid_t& pid) {
    // This guard matters: kill with 0 signals the caller's process group, and with -1 every
    // process it may signal.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    Reap(pid);
}

std::string PrivateSystemBus::Start(bool& missing) {
    missing = false;
    std::string const daemon = FindProgram("dbus-daemon");
    python_ = FindPythonWithDbusmock();
    if (daemon.empty()) {
        missing = true;
        return "dbus-daemon is not installed";
    }
    if (python_.empty()) {
        missing = true;
        return "python3-dbusmock is not installed";
    }
    if (!dir_.Ok()) return "no temporary folder";
    std::string const socket = dir_.File("system_bus_socket");
    std::string const config =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>system</type>\n"
        "  <listen>unix:path=" + socket + "</listen>\n"
        "  <auth>EXTERNAL</auth>\n"
        "  <policy context=\"default\">\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n"
        "    <allow own=\"*\"/>\n"
        "  </policy>\n"
        "</busconfig>\n";
    if (!dir_.Write("bus.conf", config)) return "cannot write the bus configuration";

    // The daemon prints its address once it listens: that line is the sign it is ready.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
    daemonPid_ = Spawn({daemon, "--config-file=" + dir_.File("bus.conf"), "--nofork", "--nopidfile", "--print-address=3"},
                       dir_.File("dbus-daemon.log"), fds[1]);
    // The parent's copy of the write end must go, or ReadLine would see no end of file when the
    // daemon exits early.
    close(fds[1]);
    std::string printed;
    bool const ready = ReadLine(fds[0], printed, 30000);
    close(fds[0]);
    if (daemonPid_ <= 0 || !ready) return "dbus-daemon did not start";
    address_ = "unix:path=" + socket;
    return {};
}

pid_t PrivateSystemBus::StartMock(const std::vector<std::string>& templateArgs, const std::string& logName) {
    std::vector<std::string> args = {python_, "-m", "dbusmock", "--system", "--template"};
    args.insert(args.end(), templateArgs.begin(), templateArgs.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // An inherited bus address is dropped before the private one is added, since a lookup
        // could otherwise find the old entry first.
        if (std::string(*e).rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) != 0) env.emplace_back(*e);
    }
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + address_);
    return Spawn(args, dir_.File(logName), -1, &env);
}

}  // namespace QVTest
