// The helper as a process, as root, with requesters running as 65534 and polkit mocked on a
// private system bus: a good update end to end, hostile requests that must change nothing, a
// failing copy that keeps the old bundle, two updates in a row, raw, empty and malformed packets,
// silent connections that must hold up no one, the bounded refusal lines and their summary at
// every way the helper stops, socket activation and idle exit. The refusal log's bound itself is
// tested on its own with the times it is given.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "polkit_mock_bus.h"
#include "refusal_log.h"
#include "socket_service.h"
#include "update_request.h"
#include "update_world.h"

namespace QVTest {
namespace {

constexpr char kAction[] = "com.tamsel.Patchling.update";

// A connection as root to `socket`, or -1. A socket that exists but does not listen yet
// (systemd-socket-activate binds before it listens) is tried again for a while.
int ConnectRaw(const std::string& socket) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    bool connected = false;
    for (int attempt = 0; fd >= 0 && attempt < 500 && !connected; ++attempt) {
        connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (!connected) usleep(10000);
    }
    if (!connected && fd >= 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// Sends `packet` on the connection `fd`, closes it and returns the reply, or "<none>".
std::string ExchangeRaw(int fd, const std::string& packet) {
    std::string out = "<none>";
    if (fd >= 0 && send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) >= 0) {
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[256];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        auto reply = n > 0 ? TamselHelper::DecodeReply(std::string_view(buf, static_cast<size_t>(n))) : std::nullopt;
        if (reply) out = *reply;
    }
    if (fd >= 0) close(fd);
    return out;
}

// Sends `packet` as root on `socket` and returns the reply, or "<none>".
std::string SendRaw(const std::string& socket, const std::string& packet) {
    return ExchangeRaw(ConnectRaw(socket), packet);
}

// Connects `count` connections to `socket` as uid `uid` and sends nothing on them, from a child
// process (the kernel takes the connecting process's ids). The child writes 'c' to `report` once
// all are connected, then waits on each in turn for what the helper does and writes one letter
// per connection: 'r' for the refusal reply, 'e' for the connection closed, 't' for nothing
// within 10 s, 'x' for a failed connect; it then ends.
pid_t ConnectSilently(const std::string& socket, uid_t uid, int count, int report) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    std::string const refusal = TamselHelper::EncodeReply(TamselHelper::kRefusalText);
    pid_t const child = fork();
    if (child != 0) return child;
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(1);
    int fds[16];
    for (int i = 0; i < count && i < 16; ++i) {
        fds[i] = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (connect(fds[i], reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fds[i]);
            fds[i] = -1;
        }
    }
    if (write(report, "c", 1) != 1) _exit(1);
    for (int i = 0; i < count && i < 16; ++i) {
        char letter = 'x';
        if (fds[i] >= 0) {
            timeval tv{10, 0};
            setsockopt(fds[i], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char buf[64];
            ssize_t const n = recv(fds[i], buf, sizeof buf, 0);
            letter = n == 0 ? 'e' : n < 0 ? 't' : std::string_view(buf, static_cast<size_t>(n)) == refusal ? 'r' : '?';
        }
        if (write(report, &letter, 1) != 1) _exit(1);
    }
    _exit(0);
}

// Connects and closes `count` connections to `socket` one after another as the requester's uid,
// sending nothing: each one is a refusal line, written or counted. True when all connected.
bool Flood(const std::string& socket, int count) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    pid_t const flood = fork();
    if (flood < 0) return false;
    if (flood == 0) {
        if (setgid(kRequesterGid) != 0 || setuid(kRequesterUid) != 0) _exit(1);
        for (int i = 0; i < count; ++i) {
            int const fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(2);
            close(fd);
        }
        _exit(0);
    }
    int status = 0;
    return waitpid(flood, &status, 0) == flood && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The refusals of the requester's uid that `log` accounts for: the lines written plus the counts
// of the summaries.
long RefusalsAccountedFor(const std::string& log) {
    std::string const uid = std::to_string(kRequesterUid);
    long total = 0;
    for (size_t at = log.find("(uid " + uid + ")"); at != std::string::npos; at = log.find("(uid " + uid + ")", at + 1)) {
        ++total;
    }
    std::regex const summary("(\\d+) more refused or silent connections of uid " + uid + " not logged");
    for (std::sregex_iterator it(log.begin(), log.end(), summary), end; it != end; ++it) total += std::stol((*it)[1]);
    return total;
}

// The descriptors `pid` holds open.
std::set<int> OpenFds(pid_t pid) {
    std::set<int> fds;
    std::error_code ec;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        fds.insert(std::atoi(entry.path().filename().c_str()));
    }
    return fds;
}

class PatchlingService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (geteuid() != 0) return;
        bus_ = std::make_unique<PolkitMockBus>();
        busError_ = bus_->Start();
    }
    static void TearDownTestSuite() { bus_.reset(); }

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the helper's tests run as root";
        ASSERT_EQ(busError_, "");
        ASSERT_TRUE(bus_->Allow({kAction}));
        ASSERT_TRUE(bus_->SetDelay(0));
        world_ = std::make_unique<UpdateWorld>();
        ASSERT_EQ(world_->Error(), "");
    }

    // What a refused request must leave alone.
    void ExpectNothingChanged() {
        auto& w = *world_;
        std::string const installed = w.installDir + "/" + UpdateWorld::kBundleName;
        EXPECT_EQ(UpdateWorld::ReadFile(installed + "/share/version"), "1\n");
        EXPECT_EQ(UpdateWorld::List(w.installDir), UpdateWorld::kBundleName);
        EXPECT_EQ(UpdateWorld::List(w.dataDir), "cache nur.xml nurext.dat tamsellog.txt");
        EXPECT_TRUE(UpdateWorld::Exists(w.updatePath + "/share/version"));
        EXPECT_EQ(w.LaunchReport(), "<none>");
    }

    static std::unique_ptr<PolkitMockBus> bus_;
    static std::string busError_;
    std::unique_ptr<UpdateWorld> world_;
};

std::unique_ptr<PolkitMockBus> PatchlingService::bus_;
std::string PatchlingService::busError_;

// A good request: the requester is killed, the new bundle is in place and root's, the data
// folder keeps only the registration and the usage events, the temporary folder is gone, and the
// new program runs as the requester with the requester's environment.
TEST_F(PatchlingService, GoodRequestInstallsAndRelaunches) {
    auto& w = *world_;
    ASSERT_TRUE(w.StartHelper(bus_->Address()));
    pid_t const requester = w.StartRequester(w.GoodRequest());
    // No look at the reply here: the helper kills the requester as soon as the request checks
    // out, often before it has written down what it got (refusals show the reply).
    EXPECT_TRUE(w.WaitForKill(requester));
    std::string const launch = w.WaitForLaunch();
    std::string const installed = w.installDir + "/" + UpdateWorld::kBundleName;
    EXPECT_NE(launch.find("uid=65534\ngid=65534\n"), std::string::npos) << launch;
    EXPECT_NE(launch.find("exe=" + installed + "/bin/tamsel-skylet\n"), std::string::npos) << launch;
    EXPECT_NE(launch.find("version=2\n"), std::string::npos) << launch;
    EXPECT_NE(launch.find("TAMSEL_TEST_MARKER=requester-environment\n"), std::string::npos) << launch;
    EXPECT_EQ(launch.find("DBUS_SYSTEM_BUS_ADDRESS"), std::string::npos) << "the helper's own environment leaked";

    EXPECT_EQ(UpdateWorld::ReadFile(installed + "/share/version"), "2\n");
    for (std::string const rel : {"", "/bin", "/bin/tamsel-skylet", "/share/version"}) {
        struct stat st{};
        ASSERT_EQ(lstat((installed + rel).c_str(), &st), 0) << rel;
        EXPECT_EQ(st.st_uid, 0u) << rel;
        EXPECT_EQ(st.st_mode & 07022, 0u) << rel;
    }
    EXPECT_EQ(UpdateWorld::List(w.installDir), UpdateWorld::kBundleName) << "staging folder left behind";
    EXPECT_EQ(UpdateWorld::List(w.dataDir), "nur.xml nurext.dat");
    EXPECT_EQ(UpdateWorld::ReadFile(w.dataDir + "/nurext.dat"), "events");
    EXPECT_FALSE(UpdateWorld::Exists(w.tempFolder));
    EXPECT_TRUE(w.WaitForLog("update done"));
}

struct HostileCase {
    const char* name;
    // Changes the world and the request; the refusal's log text.
    std::function<void(UpdateWorld&, UpdateWorld::Request&)> prepare;
    const char* reason;
};

// Every hostile request gets the reply and a log line, and changes nothing: the requester keeps
// running, the installed bundle, the data folder and the update stay as they were.
TEST_F(PatchlingService, HostileRequestsChangeNothing) {
    HostileCase const cases[] = {
        {"wrong operation", [](UpdateWorld&, UpdateWorld::Request& r) { r.operation = "Update"; }, "unknown operation"},
        {"pid 1", [](UpdateWorld&, UpdateWorld::Request& r) { r.appPID = "1"; }, "appPID is not the requesting process"},
        {"another uid's pid", [](UpdateWorld&, UpdateWorld::Request& r) { r.appPID = std::to_string(getpid()); },
         "appPID is not the requesting process"},
        {"pid not a number", [](UpdateWorld&, UpdateWorld::Request& r) { r.appPID = "12x"; }, "appPID is not a process id"},
        {"traversal in updatePath",
         [](UpdateWorld& w, UpdateWorld::Request& r) {
             r.updatePath = w.tempFolder + "/../" + w.tempFolder.substr(w.tempFolder.rfind('/') + 1) + "/" +
                            UpdateWorld::kBundleName;
             r.program = w.updatePath + "/bin/tamsel-skylet";
         },
         "updatePath is not a canonical path"},
        {"symlinked bundle",
         [](UpdateWorld& w, UpdateWorld::Request& r) {
             std::string const link = w.tempFolder + "/Link.app";
             ASSERT_EQ(symlink(w.updatePath.c_str(), link.c_str()), 0);
             lchown(link.c_str(), kRequesterUid, kRequesterGid);
             r.updatePath = link;
             r.program = w.updatePath + "/bin/tamsel-skylet";
         },
         "updatePath is not a canonical path"},
        {"bundle outside a temporary folder",
         [](UpdateWorld& w, UpdateWorld::Request& r) {
             std::string const bundle = w.home + "/Other.app";
             ASSERT_TRUE(w.MakeBundle(bundle, "3", kRequesterUid));
             r.updatePath = bundle;
         },
         "does not lie in a temporary update folder"},
        {"temporary folder not private",
         [](UpdateWorld& w, UpdateWorld::Request&) { chmod(w.tempFolder.c_str(), 0755); }, "is not private"},
        {"temporary folder owned by root",
         [](UpdateWorld& w, UpdateWorld::Request&) { chown(w.tempFolder.c_str(), 0, 0); chmod(w.tempFolder.c_str(), 0711); },
         "is not the requester's"},
        {"requester runs from elsewhere",
         [](UpdateWorld& w, UpdateWorld::Request& r) {
             std::string const other = w.MakeUpdate("3", "Zz99Yy");
             r.program = other + "/bin/tamsel-skylet";
         },
         "does not run from updatePath"},
        {"data folder outside the home",
         [](UpdateWorld& w, UpdateWorld::Request& r) { r.dataDir = "/tmp/Tamsel/Tamsel Skylet"; },
         "dataDir is not in the requester's home"},
        {"data folder with another name", [](UpdateWorld& w, UpdateWorld::Request& r) { r.dataDir = w.home + "/.local"; },
         "dataDir does not end"},
        {"data folder through a link",
         [](UpdateWorld& w, UpdateWorld::Request& r) {
             std::string const link = w.home + "/linked";
             ASSERT_EQ(symlink((w.home + "/.local/share").c_str(), link.c_str()), 0);
             r.dataDir = link + "/Tamsel/Tamsel Skylet";
         },
         "dataDir is not a canonical path"},
        {"wrong install folder", [](UpdateWorld& w, UpdateWorld::Request& r) { r.installDir = w.home; },
         "installDir is not the configured install folder"},
        {"install name with a slash", [](UpdateWorld&, UpdateWorld::Request& r) { r.installFileName = "../evil.app"; },
         "installFileName is not a plain .app name"},
        {"install name without .app", [](UpdateWorld&, UpdateWorld::Request& r) { r.installFileName = "Tamsel Skylet"; },
         "installFileName is not a plain .app name"},
        {"polkit denies", [](UpdateWorld&, UpdateWorld::Request&) { ASSERT_TRUE(bus_->Allow({})); },
         "polkit does not grant com.tamsel.Patchling.update"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(bus_->Allow({kAction}));
        world_ = std::make_unique<UpdateWorld>();
        auto& w = *world_;
        ASSERT_EQ(w.Error(), "");
        ASSERT_TRUE(w.StartHelper(bus_->Address()));
        UpdateWorld::Request request = w.GoodRequest();
        c.prepare(w, request);
        pid_t const requester = w.StartRequester(request);
        EXPECT_EQ(w.WaitForReply(requester), "Got request.");
        EXPECT_TRUE(w.WaitForLog(std::string("refused request from pid ") + std::to_string(requester)));
        EXPECT_NE(w.Log().find(c.reason), std::string::npos) << w.Log();
        EXPECT_TRUE(w.IsRunning(requester));
        ExpectNothingChanged();
        w.EndRequester(requester);
    }
}

// A bundle holding a fifo cannot be copied: the old bundle stays and is started again, the data
// folder and the update are untouched, nothing is left in the install folder.
TEST_F(PatchlingService, FailingCopyKeepsTheOldApp) {
    auto& w = *world_;
    ASSERT_EQ(mkfifo((w.updatePath + "/share/pipe").c_str(), 0600), 0);
    ASSERT_EQ(chown((w.updatePath + "/share/pipe").c_str(), kRequesterUid, kRequesterGid), 0);
    ASSERT_TRUE(w.StartHelper(bus_->Address()));
    pid_t const requester = w.StartRequester(w.GoodRequest());
    EXPECT_TRUE(w.WaitForKill(requester));
    std::string const launch = w.WaitForLaunch();
    EXPECT_NE(launch.find("version=1\n"), std::string::npos) << launch;
    EXPECT_NE(launch.find("uid=65534\n"), std::string::npos) << launch;
    EXPECT_TRUE(w.WaitForLog("neither file, folder nor link"));
    EXPECT_EQ(UpdateWorld::ReadFile(w.installDir + "/" + UpdateWorld::kBundleName + "/share/version"), "1\n");
    EXPECT_EQ(UpdateWorld::List(w.installDir), UpdateWorld::kBundleName);
    EXPECT_EQ(UpdateWorld::List(w.dataDir), "cache nur.xml nurext.dat tamsellog.txt");
    EXPECT_TRUE(UpdateWorld::Exists(w.updatePath));
}

// A link in the bundle to a root-only file is installed as the same link, never as the file.
TEST_F(PatchlingService, LinksAreRecreatedNotFollowed) {
    auto& w = *world_;
    std::string const secret = w.installDir + "/secret";
    ASSERT_TRUE(UpdateWorld::ReadFile(secret) == "<missing>");
    {
        int fd = open(secret.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "root only", 9), 9);
        close(fd);
    }
    std::string const link = w.updatePath + "/share/leak";
    ASSERT_EQ(symlink(secret.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), kRequesterUid, kRequesterGid), 0);
    ASSERT_TRUE(w.StartHelper(bus_->Address()));
    pid_t const requester = w.StartRequester(w.GoodRequest());
    EXPECT_TRUE(w.WaitForKill(requester));
    EXPECT_NE(w.WaitForLaunch().find("version=2\n"), std::string::npos);
    std::string const installed = w.installDir + "/" + UpdateWorld::kBundleName + "/share/leak";
    struct stat st{};
    ASSERT_EQ(lstat(installed.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    char target[512] = {};
    ASSERT_GT(readlink(installed.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), secret);
}

// Two updates in a row on one helper: each is carried out in turn.
TEST_F(PatchlingService, TwoRequestsInARow) {
    auto& w = *world_;
    ASSERT_TRUE(w.StartHelper(bus_->Address()));
    pid_t const first = w.StartRequester(w.GoodRequest());
    EXPECT_TRUE(w.WaitForKill(first));
    ASSERT_TRUE(w.WaitForLog("update done"));
    std::string const next = w.MakeUpdate("3", "Qq77Rr");
    UpdateWorld::Request request = w.GoodRequest();
    request.updatePath = next;
    pid_t const second = w.StartRequester(request);
    EXPECT_TRUE(w.WaitForKill(second));
    ASSERT_TRUE(w.WaitForLog("update done", 30000, 2));
    EXPECT_EQ(UpdateWorld::ReadFile(w.installDir + "/" + UpdateWorld::kBundleName + "/share/version"), "3\n");
}

// Malformed packets (and an oversized one) get the reply and a logged refusal, an empty one the
// refusal reply; the helper stays up for the next.
TEST_F(PatchlingService, MalformedPacketsAreAnsweredAndRefused) {
    auto& w = *world_;
    ASSERT_TRUE(w.StartHelper(bus_->Address()));
    std::string const packets[] = {
        std::string("garbage"),
        std::string("operation\0update\0", 17),
        std::string(TamselHelper::kMaxPacketBytes + 10, 'x'),
    };
    for (auto const& packet : packets) EXPECT_EQ(SendRaw(w.socket, packet), "Got request.");
    // An empty packet is refused out loud rather than left waiting for a reply.
    EXPECT_EQ(SendRaw(w.socket, std::string()), "Refused.");
    EXPECT_TRUE(w.WaitForLog("empty packet"));
    EXPECT_TRUE(w.WaitForLog("malformed packet"));
    EXPECT_TRUE(w.WaitForLog("missing key \"updatePath\""));
    EXPECT_TRUE(w.WaitForLog("packet too long"));
    ExpectNothingChanged();
}

// Silent connections hold up no one: a request behind them is answered at once, a uid's
// connections beyond its cap are refused at once, and the silent ones are closed at their
// deadline.
TEST_F(PatchlingService, SilentConnectionsHoldUpNoOne) {
    auto& w = *world_;
    ASSERT_TRUE(w.StartHelper(bus_->Address()));
    int const extra = 2;
    int const count = static_cast<int>(TamselHelper::kMaxConnectionsPerUid) + extra;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t const silent = ConnectSilently(w.socket, kRequesterUid, count, report[1]);
    ASSERT_GT(silent, 0);
    close(report[1]);
    char c = 0;
    ASSERT_EQ(read(report[0], &c, 1), 1);
    ASSERT_EQ(c, 'c');

    auto const start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendRaw(w.socket, "garbage"), "Got request.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    std::string letters;
    while (read(report[0], &c, 1) == 1) letters += c;
    close(report[0]);
    int status = 0;
    waitpid(silent, &status, 0);
    std::sort(letters.begin(), letters.end());
    EXPECT_EQ(letters, std::string(TamselHelper::kMaxConnectionsPerUid, 'e') + std::string(extra, 'r'));
    EXPECT_TRUE(w.WaitForLog("connections of its uid open", 30000, extra));
    EXPECT_TRUE(w.WaitForLog("within " + std::to_string(TamselHelper::kRequestWaitMs) + " ms", 30000,
                             static_cast<int>(TamselHelper::kMaxConnectionsPerUid)));
    ExpectNothingChanged();
}

// A request sent in time is served even when the helper was busy with another one past its
// deadline: polkit takes 4 s over the first request, and a packet sent 1.3 s after its connection
// was accepted (inside its 2 s) gets its reply rather than a closed connection.
TEST_F(PatchlingService, RequestSentWhileAnotherIsHandledIsServed) {
    auto& w = *world_;
    ASSERT_TRUE(bus_->Allow({}));
    ASSERT_TRUE(bus_->SetDelay(4));
    ASSERT_TRUE(w.StartHelper(bus_->Address()));
    int const waiting = ConnectRaw(w.socket);
    ASSERT_GE(waiting, 0);
    auto const accepted = std::chrono::steady_clock::now();
    pid_t const requester = w.StartRequester(w.GoodRequest());
    std::this_thread::sleep_until(accepted + std::chrono::milliseconds(1300));
    EXPECT_EQ(ExchangeRaw(waiting, "garbage"), "Got request.");
    EXPECT_TRUE(w.WaitForLog("polkit does not grant"));
    EXPECT_TRUE(w.WaitForLog("malformed packet"));
    EXPECT_EQ(w.Log().find("within " + std::to_string(TamselHelper::kRequestWaitMs) + " ms"), std::string::npos) << w.Log();
    EXPECT_EQ(w.WaitForReply(requester), "Got request.");
    w.EndRequester(requester);
    ExpectNothingChanged();
}

// Connecting and closing at will cannot fill the log: of 2000 connections of one uid a few lines
// pass and a summary gives the count left out, while another uid's refusal and the lines of an
// update by the flooding uid, carried out right after the flood in the same interval (its quota
// used up), still show.
TEST_F(PatchlingService, RefusalLinesAreBounded) {
    auto& w = *world_;
    ASSERT_TRUE(w.StartHelper(bus_->Address()));
    ASSERT_TRUE(Flood(w.socket, 2000));
    EXPECT_EQ(SendRaw(w.socket, "garbage"), "Got request.");
    EXPECT_TRUE(w.WaitForLog("refused request from pid " + std::to_string(getpid()) + " (uid 0): malformed packet"));
    pid_t const requester = w.StartRequester(w.GoodRequest());
    EXPECT_TRUE(w.WaitForKill(requester));
    EXPECT_TRUE(w.WaitForLog("update for pid " + std::to_string(requester)));
    EXPECT_TRUE(w.WaitForLog("update done"));
    EXPECT_TRUE(w.WaitForLog("more refused or silent connections of uid 65534 not logged"));
    std::string const log = w.Log();
    auto const count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    // A busy machine may spread the flood over more than one interval: each passes its few lines
    // and sums up the rest.
    size_t const summaries = count("connections of uid 65534 not logged");
    size_t const perInterval = static_cast<size_t>(TamselHelper::kRefusalLinesPerUid);
    EXPECT_GE(summaries, 1u);
    EXPECT_LE(count("(uid 65534)"), perInterval * (summaries + 1)) << log;
    EXPECT_LE(count("\n"), (perInterval + 1) * (summaries + 1) + 6) << log;
    // The update ran inside an interval whose lines of that uid were used up: that interval's
    // summary comes after the update's last line.
    EXPECT_NE(log.find("connections of uid 65534 not logged", log.find("update done")), std::string::npos)
        << "the flood's interval ended before the update (machine too slow to show the rule):\n" << log;
}

// However the helper stops, the summary of the refusals it left out is written first: on SIGTERM
// (systemd's stop; the exit is a clean 0), when the listener fails (no descriptor left for
// accept; the listener systemd passed shut down, which still polls readable while accept finds
// nothing, so a helper that tried to accept would spin for good), and at the idle exit. Every
// one of 500 refused connections is a line or counted.
TEST_F(PatchlingService, EveryStopWritesTheRefusalSummary) {
    enum class Stop { Terminate, ListenerFails, ShutDown, ShutDownForReading, Idle };
    struct Case {
        const char* name;
        Stop stop;
        int exitStatus;
        const char* reason;
    } const cases[] = {
        {"SIGTERM", Stop::Terminate, 0, "patchling: stopped by SIGTERM"},
        {"listener failure", Stop::ListenerFails, 1, "patchling: accept failed: Too many open files"},
        {"listener shut down", Stop::ShutDown, 1, "patchling: listening socket failed: shut down"},
        {"listener shut down for reading", Stop::ShutDownForReading, 1, "patchling: listening socket failed: shut down"},
        {"idle exit", Stop::Idle, 0, nullptr},
    };
    int constexpr kFlood = 500;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        world_ = std::make_unique<UpdateWorld>();
        auto& w = *world_;
        ASSERT_EQ(w.Error(), "");
        // The shut-down cases hold the listener, as systemd does, so they can shut it down.
        bool const passed = c.stop == Stop::ShutDown || c.stop == Stop::ShutDownForReading;
        int const listener = passed ? w.Listen() : -1;
        if (passed) {
            ASSERT_GE(listener, 0);
            ASSERT_TRUE(w.StartHelperOnListener(bus_->Address(), listener));
        } else {
            ASSERT_TRUE(w.StartHelper(bus_->Address(), c.stop == Stop::Idle ? std::vector<std::string>{"--idle-exit", "2"}
                                                                            : std::vector<std::string>{}));
        }
        std::set<int> const idleFds = OpenFds(w.HelperPid());
        ASSERT_TRUE(Flood(w.socket, kFlood));
        // Connections are taken in order: once this is answered every flood connection is counted.
        EXPECT_EQ(SendRaw(w.socket, "garbage"), "Got request.");
        int status = -1;
        switch (c.stop) {
            case Stop::Terminate:
                status = w.StopHelper(true, 10000);
                break;
            case Stop::ListenerFails: {
                // Back to its idle descriptors, the helper may open no more: the next accept fails.
                for (int i = 0; i < 500 && OpenFds(w.HelperPid()) != idleFds; ++i) usleep(10000);
                ASSERT_EQ(OpenFds(w.HelperPid()), idleFds);
                int lowestFree = 0;
                while (idleFds.count(lowestFree)) ++lowestFree;
                rlimit const limit{static_cast<rlim_t>(lowestFree), static_cast<rlim_t>(lowestFree)};
                ASSERT_EQ(prlimit(w.HelperPid(), RLIMIT_NOFILE, &limit, nullptr), 0);
                int const fd = ConnectRaw(w.socket);
                EXPECT_GE(fd, 0);
                status = w.StopHelper(false, 10000);
                if (fd >= 0) close(fd);
                break;
            }
            case Stop::ShutDown:
            case Stop::ShutDownForReading:
                ASSERT_EQ(shutdown(listener, c.stop == Stop::ShutDown ? SHUT_RDWR : SHUT_RD), 0);
                status = w.StopHelper(false, 10000);
                break;
            case Stop::Idle:
                status = w.StopHelper(false, 10000);
                break;
        }
        if (listener >= 0) close(listener);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitStatus) << status;
        std::string const log = w.Log();
        size_t const summary = log.find("more refused or silent connections of uid 65534 not logged");
        EXPECT_NE(summary, std::string::npos) << log;
        EXPECT_EQ(RefusalsAccountedFor(log), kFlood) << log;
        // The reason comes after the summary (a sanitizer may add its own lines at the exit).
        if (c.reason) {
            size_t const at = log.find(std::string(c.reason) + "\n");
            EXPECT_TRUE(at != std::string::npos && at > summary) << log;
        }
    }
}

// Under systemd-socket-activate --seqpacket the helper serves the socket it is handed, and it
// ends by itself once idle.
TEST_F(PatchlingService, SocketActivationAndIdleExit) {
    auto& w = *world_;
    if (access("/usr/bin/systemd-socket-activate", X_OK) != 0) GTEST_SKIP() << "systemd-socket-activate missing";
    ASSERT_TRUE(w.StartHelper(bus_->Address(), {"--idle-exit", "1"},
                              {"/usr/bin/systemd-socket-activate", "--seqpacket", "-l", w.socket}));
    EXPECT_EQ(SendRaw(w.socket, "hello"), "Got request.");
    EXPECT_TRUE(w.WaitForLog("malformed packet"));
    int const status = w.StopHelper(false, 10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The bound, driven by the times it is given: at most 10 lines per uid in 10 s from the interval's
// first line, the rest counted in one summary per uid when the interval is over, and every
// interval counts afresh.
TEST(RefusalLog, BoundsEachUidPerIntervalAndCountsAfresh) {
    std::vector<std::string> lines;
    TamselHelper::RefusalLog refusals([&](const std::string& line) { lines.push_back(line); });
    auto const summary = [](int count, const char* who) {
        return std::to_string(count) + " more refused or silent connections of " + who +
               " not logged (at most 10 lines per uid in 10 s)";
    };
    EXPECT_EQ(refusals.NextFlushMs(), INT64_MAX);
    // First interval, from 1000 ms: uid 7 floods, uid 8 writes a few lines of its own.
    for (int i = 0; i < 15; ++i) refusals.Write(7, "seven " + std::to_string(i), 1000 + i);
    for (int i = 0; i < 3; ++i) refusals.Write(8, "eight " + std::to_string(i), 2000 + i);
    EXPECT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[9], "seven 9");
    EXPECT_EQ(lines[10], "eight 0");
    EXPECT_EQ(refusals.NextFlushMs(), 11000);
    refusals.Flush(10999);
    refusals.Write(7, "seven late", 10999);
    EXPECT_EQ(lines.size(), 13u) << "the interval is not over before 10 s";
    refusals.Flush(11000);
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[13], summary(6, "uid 7"));
    EXPECT_EQ(refusals.NextFlushMs(), INT64_MAX);

    // The next interval starts with its first line and counts again from nothing.
    for (int i = 0; i < 12; ++i) refusals.Write(7, "again " + std::to_string(i), 30000 + i);
    EXPECT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[23], "again 9");
    EXPECT_EQ(refusals.NextFlushMs(), 40000);
    // A line after the interval's end ends it first: its summary, then the line in a new one.
    refusals.Write(7, "next", 40000);
    ASSERT_EQ(lines.size(), 26u);
    EXPECT_EQ(lines[24], summary(2, "uid 7"));
    EXPECT_EQ(lines[25], "next");
    // A forced flush (the helper stopping) writes what is left out at once.
    for (int i = 0; i < 10; ++i) refusals.Write(7, "more", 40001);
    refusals.Flush(40002, true);
    ASSERT_EQ(lines.size(), 36u);
    EXPECT_EQ(lines[35], summary(1, "uid 7"));
    refusals.Flush(40003, true);
    EXPECT_EQ(lines.size(), 36u) << "nothing left out, nothing to sum up";
}

}  // namespace
}  // namespace QVTest
