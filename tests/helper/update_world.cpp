/*
 * Builds a directory tree, runs the helper against it as a child process and starts requesters
 * with dropped privileges. Both ways of starting the helper end in Launch, which forks and waits
 * for the socket path. Results come back through files and wait statuses: replies and launch
 * reports in outDir, the helper's output in helperLog, all polled with WaitUntil. A requester's
 * pid stays in requesters_ until it is reaped, so the destructor can end whatever a test left
 * running. Check Error() before anything else, since a failed construction is reported only there.
 */
#include "update_world.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace QVTest {
namespace {

namespace fs = std::filesystem;

bool WriteFile(const std::string& path, const std::string& text, uid_t uid) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing before the stream is tested makes a failed flush count as a failure. The uid serves
    // as the group too, which fits because kRequesterUid and kRequesterGid are equal.
    out.close();
    return out && chown(path.c_str(), uid, uid) == 0;
}

bool MakeDir(const std::string& path, mode_t mode, uid_t uid) {
    // An existing folder is accepted so that a bundle can be made again in place. The chmod is
    // needed because mkdir applies the umask: 0777 under umask 022 would end up as 0755.
    return (mkdir(path.c_str(), mode) == 0 || errno == EEXIST) && chmod(path.c_str(), mode) == 0 &&
           chown(path.c_str(), uid, uid) == 0;
}

template <typename Pred>
bool WaitUntil(int timeoutMs, Pred pred) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // The condition is tested before the deadline, so a timeout of 0 still gets one look;
        // LaunchReport() relies on that.
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

UpdateWorld::UpdateWorld(std::string program) : program_(std::move(program)) {
    std::string const b = base_.Path();
    home = b + "/home";
    dataDir = home + "/.local/share/Tamsel/Tamsel Skylet";
    installDir = b + "/opt";
    outDir = b + "/out";
    socket = b + "/patchling.sock";
    helperLog = b + "/helper.log";
    // The base folder is opened to 0755 so the requester can reach what lies below it. Parents
    // come before children, and the chain stops at the first failure. outDir is 01777 so that
    // different users can write there without removing each other's files.
    bool ok = base_.Ok() && chmod(b.c_str(), 0755) == 0 && MakeDir(home, 0755, kRequesterUid) &&
              MakeDir(home + "/.local", 0755, kRequesterUid) && MakeDir(home + "/.local/share", 0755, kRequesterUid) &&
              MakeDir(home + "/.local/share/Tamsel", 0755, kRequesterUid) && MakeDir(dataDir, 0700, kRequesterUid) &&
              MakeDir(dataDir + "/cache", 0700, kRequesterUid) && WriteFile(dataDir + "/nur.xml", "<root/>", kRequesterUid) &&
              WriteFile(dataDir + "/nurext.dat", "events", kRequesterUid) &&
              WriteFile(dataDir + "/tamsellog.txt", "log", kRequesterUid) &&
              WriteFile(dataDir + "/cache/page.html", "page", kRequesterUid) && MakeDir(outDir, 01777, 0) &&
              MakeDir(installDir, 0755, 0) && MakeBundle(installDir + "/" + kBundleName, "1", 0);
    if (!ok) {
        error_ = "cannot build the world: " + std::string(std::strerror(errno));
        return;
    }
    updatePath = MakeUpdate("2");
    // With an empty updatePath, rfind gives npos and substr returns an empty string, so the check
    // can follow.
    tempFolder = updatePath.substr(0, updatePath.rfind('/'));
    if (updatePath.empty()) error_ = "cannot make the update";
}

UpdateWorld::~UpdateWorld() {
    // Pids still listed have not been reaped, so the kernel cannot have given them to another
    // process and the SIGKILL hits the right one.
    for (pid_t pid : requesters_) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    StopHelper();
}

bool UpdateWorld::MakeBundle(const std::string& path, const std::string& version, uid_t uid) {
    std::error_code ec;
    // Overwriting lets a repeated call replace the program in an existing bundle. The copy belongs
    // to the test's user at first, hence the separate chown.
    return MakeDir(path, 0755, uid) && MakeDir(path + "/bin", 0755, uid) && MakeDir(path + "/share", 0755, uid) &&
           fs::copy_file(program_, path + "/bin/tamsel-skylet", fs::copy_options::overwrite_existing, ec) &&
           chown((path + "/bin/tamsel-skylet").c_str(), uid, uid) == 0 &&
           WriteFile(path + "/share/version", version + "\n", uid);
}

std::string UpdateWorld::MakeUpdate(const std::string& version, const std::string& suffix) {
    // The same suffix gives the same folder, so a second update with the default suffix replaces
    // the first one's contents.
    std::string const folder = home + "/com.tamsel.tamselwifi." + suffix;
    std::string const bundle = folder + "/" + kBundleName;
    if (!MakeDir(folder, 0700, kRequesterUid) || !MakeBundle(bundle, version, kRequesterUid)) return {};
    return bundle;
}

bool UpdateWorld::StartHelper(const std::string& busAddress, const std::vector<std::string>& extra,
                              const std::vector<std::string>& wrapper) {
    std::vector<std::string> args = wrapper;
    args.push_back(PATCHLING_PROGRAM);
    // Under a wrapper the helper gets no --socket option; the wrapper's own arguments come before
    // the program.
    if (wrapper.empty()) {
        args.push_back("--socket");
        args.push_back(socket);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return Launch(busAddress, args, -1);
}

bool UpdateWorld::StartHelperOnListener(const std::string& busAddress, int listenFd, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {PATCHLING_PROGRAM};
    args.insert(args.end(), extra.begin(), extra.end());
    // A failed Listen() returns -1, which is refused here, so its result can be passed straight
    // in.
    return listenFd >= 0 && Launch(busAddress, args, listenFd);
}

int UpdateWorld::Listen() const {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path has to fit with its terminator: sun_path holds 108 bytes on Linux, so 107
    // characters are the most.
    if (socket.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, socket.c_str(), socket.size() + 1);
    // SOCK_SEQPACKET keeps message boundaries, so each send arrives as one packet. Close-on-exec
    // keeps this descriptor out of programs started by other forks.
    int const fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    // Connecting to a Unix socket needs write permission on its file, so 0666 is what lets uid
    // 65534 in.
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && chmod(socket.c_str(), 0666) == 0 &&
        listen(fd, 16) == 0) {
        return fd;
    }
    if (fd >= 0) close(fd);
    return -1;
}

bool UpdateWorld::Launch(const std::string& busAddress, std::vector<std::string> args, int listenFd) {
    // These options go after the caller's extra ones; the second value has the form "65534=<home
    // folder>".
    for (auto const& a : std::vector<std::string>{"--install-dir", installDir, "--home",
                                                  std::to_string(kRequesterUid) + "=" + home}) {
        args.push_back(a);
    }
    std::vector<char*> argv;
    // argv and envp point into the strings of args and env, so neither vector may change between
    // here and the execve.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The environment is built from nothing, so the helper sees none of the test's own variables
    // except ASAN_OPTIONS.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "DBUS_SYSTEM_BUS_ADDRESS=" + busAddress};
    if (char const* asan = getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
    // LISTEN_PID names the child itself, so its digits are written after the fork, into room
    // made here (no allocation in the child).
    std::string listenPid = "LISTEN_PID=" + std::string(20, '\0');
    if (listenFd >= 0) env.push_back("LISTEN_FDS=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    if (listenFd >= 0) envp.push_back(listenPid.data());
    envp.push_back(nullptr);
    std::string const log = helperLog;
    pid_t const parent = getpid();
    helperPid_ = fork();
    if (helperPid_ == 0) {
        // The death signal only covers a parent that dies after this call. If it died between fork
        // and prctl, getppid() no longer matches and the child leaves by itself.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        // Appending means a helper started again adds to the same log, so text from an earlier run
        // still counts in WaitForLog.
        int const out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int const in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        if (listenFd >= 0) {
            // dup2 clears close-on-exec; a listener already at 3 needs it cleared by hand.
            if (listenFd == 3 ? fcntl(3, F_SETFD, 0) != 0 : dup2(listenFd, 3) != 3) _exit(127);
            // The digits come out lowest first and are copied back in reverse: pid 123 is stored
            // as 3, 2, 1 and written as "LISTEN_PID=123". The NUL cuts off the unused room behind
            // it.
            char digits[20];
            int n = 0;
            for (long pid = getpid(); pid > 0 && n < 19; pid /= 10) digits[n++] = static_cast<char>('0' + pid % 10);
            char* at = listenPid.data() + std::strlen("LISTEN_PID=");
            while (n > 0) *at++ = digits[--n];
            *at = '\0';
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (helperPid_ < 0) return false;
    // With a ready-made listener the path already exists and this returns at once, before the
    // helper may be serving. Connections made meanwhile wait in the listen backlog.
    return WaitUntil(10000, [&] { return Exists(socket); });
}

int UpdateWorld::StopHelper(bool terminate, int timeoutMs) {
    if (helperPid_ <= 0) return -1;
    if (terminate) kill(helperPid_, SIGTERM);
    int status = 0;
    // The result is the raw wait status, to be read with WIFEXITED and its relatives: exit code 1
    // appears as 256, while death by SIGTERM appears as 15.
    bool const ended = WaitUntil(timeoutMs, [&] { return waitpid(helperPid_, &status, WNOHANG) == helperPid_; });
    if (!ended) {
        // A helper that outlasts the timeout is killed and reaped even when terminate is false, so
        // none is left behind.
        kill(helperPid_, SIGKILL);
        waitpid(helperPid_, &status, 0);
    }
    // Forgetting the pid turns a later call, such as the destructor's, into a no-op.
    helperPid_ = -1;
    return ended ? status : -1;
}

UpdateWorld::Request UpdateWorld::GoodRequest() const {
    Request r;
    r.updatePath = updatePath;
    r.dataDir = dataDir;
    r.installDir = installDir;
    return r;
}

pid_t UpdateWorld::StartRequester(const Request& request) {
    // By default the requester runs the program inside the update bundle itself; a test sets
    // program to send the same request from another executable.
    std::string const program = request.program.empty() ? request.updatePath + "/bin/tamsel-skylet" : request.program;
    return StartAsRequester({program, "--request", socket, request.operation, request.updatePath, request.dataDir,
                             request.installDir, request.installFileName, request.appPID});
}

pid_t UpdateWorld::StartAsRequester(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home, "TAMSEL_TEST_OUT=" + outDir,
                                    "TAMSEL_TEST_MARKER=requester-environment"};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t const pid = fork();
    if (pid == 0) {
        // Groups go first and the uid last, because after setuid the process no longer has the
        // right to change its groups. Exit code 126 tells this failure from a failed execve, which
        // gives 127.
        if (setgroups(0, nullptr) != 0 || setgid(kRequesterGid) != 0 || setuid(kRequesterUid) != 0) _exit(126);
        // The program may be a copy just made: a child forked meanwhile by another thread can
        // still hold it open for writing for a moment ("text file busy").
        for (int attempt = 0; attempt < 100; ++attempt) {
            execve(argv[0], argv.data(), envp.data());
            if (errno != ETXTBSY) break;
            // 100 tries with 20 ms between them allow about two seconds.
            struct timespec const pause{0, 20 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        _exit(127);
    }
    if (pid > 0) requesters_.push_back(pid);
    return pid;
}

std::string UpdateWorld::WaitForReply(pid_t requester, int timeoutMs) {
    std::string const path = outDir + "/reply." + std::to_string(requester);
    // A requester that ended without a reply will never write one: say how it ended (the
    // process is left for the caller to reap).
    siginfo_t ended{};
    auto const endedWithout = [&] {
        // With WNOHANG, waitid also returns 0 when nothing has ended, so only a si_pid that
        // changed from zero proves an end.
        ended.si_pid = 0;
        return waitid(P_PID, static_cast<id_t>(requester), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               ended.si_pid == requester;
    };
    if (!WaitUntil(timeoutMs, [&] { return Exists(path) || endedWithout(); })) return "<none>";
    // The file is looked at again because a requester may write its reply and then end; the reply
    // wins over the exit.
    if (!Exists(path)) {
        // si_status is an exit code or a signal number depending on si_code. A program that could
        // not be executed reads "status 127" here.
        return "<none: the requester ended, " + std::string(ended.si_code == CLD_EXITED ? "status " : "signal ") +
               std::to_string(ended.si_status) + ">";
    }
    return ReadFile(path);
}

bool UpdateWorld::WaitForKill(pid_t pid, int timeoutMs) {
    int status = 0;
    bool const ended = WaitUntil(timeoutMs, [&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) return false;
    // Once reaped, the pid may be reused, so it must leave the list before the destructor could
    // signal it. After a timeout it stays listed.
    requesters_.erase(std::remove(requesters_.begin(), requesters_.end(), pid), requesters_.end());
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

bool UpdateWorld::IsRunning(pid_t pid) {
    // Looks without reaping: the pid stays this world's until EndRequester or the destructor
    // reaps it, so their SIGKILL can never reach a process that was given the pid again.
    siginfo_t ended{};
    return waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0;
}

void UpdateWorld::EndRequester(pid_t pid) {
    // This also works for a requester that has ended but was not reaped: the signal does nothing
    // and waitpid collects it.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    requesters_.erase(std::remove(requesters_.begin(), requesters_.end(), pid), requesters_.end());
}

bool UpdateWorld::WaitForLog(const std::string& text, int timeoutMs, int times) const {
    return WaitUntil(timeoutMs, [&] {
        std::string const log = Log();
        int found = 0;
        // The search moves on by one character, so overlapping matches count: "aa" is found twice
        // in "aaa".
        for (size_t pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1)) ++found;
        return found >= times;
    });
}

std::string UpdateWorld::Log() const { return ReadFile(helperLog); }

std::string UpdateWorld::WaitForLaunch(int timeoutMs) const {
    std::string found;
    WaitUntil(timeoutMs, [&] {
        DIR* d = opendir(outDir.c_str());
        if (!d) return false;
        while (dirent* e = readdir(d)) {
            std::string const name = e->d_name;
            // Names containing ".tmp" are passed over and polling goes on. If several reports
            // match, the last one readdir yields is kept, in no sorted order.
            if (name.rfind("launched.", 0) == 0 && name.find(".tmp") == std::string::npos) found = outDir + "/" + name;
        }
        closedir(d);
        return !found.empty();
    });
    return found.empty() ? "<none>" : ReadFile(found);
}

std::string UpdateWorld::ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool UpdateWorld::Exists(const std::string& path) {
    struct stat st{};
    // lstat does not follow links, so a dangling link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::string UpdateWorld::List(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // An error ends the loop instead of throwing, so a missing folder lists as an empty string,
    // just like an empty one.
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (auto const& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

}  // namespace QVTest
