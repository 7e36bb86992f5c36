/*
 * Forks children that take on the requester's ids before they act for that user. RunAsPeer waits
 * for its child and reduces the exit status to a bool, whereas LaunchAsPeer leaves a detached
 * program behind and learns through a pipe whether it started. Both depend on BecomePeer, which
 * cannot be undone and therefore belongs in a child.
 */
#include "peer_launch.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace TamselHelper {
namespace {

bool WaitForExit(pid_t pid, int& status) {
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

bool BecomePeer(const PeerIdentity& peer) {
    // Groups and gid come first because changing them needs the privilege that setresuid gives
    // away.
    if (setgroups(peer.groups.size(), peer.groups.data()) != 0) return false;
    if (setresgid(peer.gid, peer.gid, peer.gid) != 0) return false;
    if (setresuid(peer.uid, peer.uid, peer.uid) != 0) return false;
    // Tries to get root back; success means the drop did not hold. A peer that is root itself is
    // exempt, as the attempt would rightly succeed.
    if (peer.uid != 0 && (setuid(0) == 0 || seteuid(0) == 0)) return false;
    return getuid() == peer.uid && geteuid() == peer.uid && getgid() == peer.gid && getegid() == peer.gid;
}

bool RunAsPeer(const PeerIdentity& peer, const std::function<bool()>& work) {
    pid_t const pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // _exit skips the exit handlers and stdio buffers inherited from the helper.
        if (!BecomePeer(peer)) _exit(2);
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    return WaitForExit(pid, status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool LaunchAsPeer(const PeerIdentity& peer, const std::string& program, const std::vector<std::string>& environment) {
    std::vector<char*> envp;
    for (auto const& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};

    // The grandchild reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return false;
    pid_t const pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (pid == 0) {
        close(report[0]);
        if (setsid() < 0) _exit(1);
        pid_t const grandchild = fork();
        // The middle process leaves at once, so the grandchild is reparented and the helper's wait
        // is short.
        if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
        int err = 0;
        if (!BecomePeer(peer)) err = EPERM;
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        int const null = open("/dev/null", O_RDWR);
        if (err == 0 && (null < 0 || chdir("/") != 0)) err = errno;
        if (err == 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            // Marks the descriptors instead of closing them, so the report pipe still works if
            // execve fails.
            close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            execve(program.c_str(), argv, envp.data());
            err = errno;
        }
        ssize_t ignored = write(report[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    // With this end left open, the read below would never see the end of the pipe.
    close(report[1]);
    int status = 0;
    bool const detached = WaitForExit(pid, status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    int err = 0;
    ssize_t n;
    do {
        n = read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    // Both parts matter: if setsid or the second fork fails, no error is written and the read
    // returns 0 as well.
    return detached && n == 0;
}

}  // namespace TamselHelper
