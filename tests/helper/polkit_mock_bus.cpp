#include "polkit_mock_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace QVTest {
namespace {

// Starts `args` with output appended to `log`; `fd3` becomes the child's descriptor 3. The child
// dies with the spawning thread, so a crashed test leaves no daemon behind.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log, int fd3, const std::string& busAddress) {
    std::vector<char*> argv;
    for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::string(*e).rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) != 0) env.emplace_back(*e);
    }
    if (!busAddress.empty()) env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + busAddress);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t const parent = getpid();
    pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int const in = open("/dev/null", O_RDONLY);
    int const out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || out < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (fd3 >= 0) dup2(fd3, 3);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

void Stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

}  // namespace

PolkitMockBus::~PolkitMockBus() {
    Stop(mockPid_);
    Stop(daemonPid_);
}

std::string PolkitMockBus::Start() {
    if (!dir_.Ok()) return "no temporary folder";
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) return "dbus-daemon is not installed";
    // The distribution's interpreter: the package installs dbusmock for it.
    if (access("/usr/lib/python3/dist-packages/dbusmock/templates/polkitd.py", R_OK) != 0) {
        return "python3-dbusmock is not installed";
    }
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
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
    daemonPid_ = Spawn({"/usr/bin/dbus-daemon", "--config-file=" + dir_.File("bus.conf"), "--nofork", "--nopidfile",
                        "--print-address=3"},
                       dir_.File("dbus-daemon.log"), fds[1], "");
    close(fds[1]);
    // The daemon prints its address once it listens.
    pollfd p{fds[0], POLLIN, 0};
    char buf[512];
    bool const ready = poll(&p, 1, 30000) == 1 && read(fds[0], buf, sizeof buf) > 0;
    close(fds[0]);
    if (daemonPid_ <= 0 || !ready) return "dbus-daemon did not start";
    address_ = "unix:path=" + socket;
    mockPid_ = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "polkitd"},
                     dir_.File("polkitd.log"), -1, address_);
    if (!WaitForName("org.freedesktop.PolicyKit1", 30000)) return "the polkit mock did not start";
    return {};
}

bool PolkitMockBus::WaitForName(const std::string& name, int timeoutMs) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        sd_bus* bus = nullptr;
        int has = 0;
        if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address_.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
            sd_bus_start(bus) >= 0) {
            sd_bus_message* reply = nullptr;
            if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", nullptr, &reply, "s", name.c_str()) >= 0) {
                sd_bus_message_read(reply, "b", &has);
            }
            sd_bus_message_unref(reply);
        }
        sd_bus_flush_close_unref(bus);
        if (has) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool PolkitMockBus::Allow(const std::vector<std::string>& actions) {
    sd_bus* bus = nullptr;
    bool ok = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address_.c_str()) >= 0 &&
              sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0;
    sd_bus_message* call = nullptr;
    ok = ok && sd_bus_message_new_method_call(bus, &call, "org.freedesktop.PolicyKit1",
                                              "/org/freedesktop/PolicyKit1/Authority", "org.freedesktop.DBus.Mock",
                                              "SetAllowed") >= 0;
    ok = ok && sd_bus_message_open_container(call, 'a', "s") >= 0;
    for (auto const& a : actions) ok = ok && sd_bus_message_append(call, "s", a.c_str()) >= 0;
    ok = ok && sd_bus_message_close_container(call) >= 0;
    ok = ok && sd_bus_call(bus, call, 0, nullptr, nullptr) >= 0;
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return ok;
}

}  // namespace QVTest
