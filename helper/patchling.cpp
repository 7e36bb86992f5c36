/*
 * Turns one packet from a connected peer into a finished update or a refusal text. Handle collects
 * a PeerIdentity and has the request checked; nothing is changed until that succeeds.
 * PerformUpdate then works from the collected identity alone, because the /proc entries vanish
 * with the process it kills. Failures up to the checks go back to the caller as text, while later
 * ones are only logged.
 */
#include "patchling.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "peer_launch.h"
#include "request_checks.h"
#include "tree_removal.h"

namespace TamselHelper {
namespace {

std::string Describe(pid_t pid, uid_t uid) {
    return "pid " + std::to_string(pid) + " (uid " + std::to_string(uid) + ")";
}

// Opens the install folder, making it (root's, 0755) when it does not exist yet.
int OpenInstallDir(const std::string& dir) {
    // Parent folders are not made. EEXIST also covers a file or link of that name, which the flags
    // of the open below then turn down.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    return open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

Patchling::Patchling(const HelperConfig& config, Authority& authority, LogSink log)
    : config_(config), authority_(authority), log_(std::move(log)) {}

// An empty result means the request was accepted; whether the later steps worked shows in the log
// only.
std::string Patchling::Handle(std::string_view packet, pid_t pid, uid_t uid, gid_t gid, int pidfd) {
    std::string why;
    auto const request = DecodeRequest(packet, why);
    if (!request) return why;
    PeerIdentity peer;
    peer.pid = pid;
    peer.uid = uid;
    peer.gid = gid;
    // All three are read before the checks, so the policy decision and the later launch use the
    // same snapshot.
    auto groups = ReadProcessGroups(pid);
    auto start = ReadProcessStartTime(pid);
    auto environment = ReadProcessEnviron(pid);
    if (pidfd < 0 || !groups || !start || !environment) return "requesting process cannot be read";
    peer.groups = std::move(*groups);
    peer.startTime = *start;
    peer.environment = std::move(*environment);
    why = CheckRequest(*request, peer, config_, authority_);
    // The process read above must still be the one the pidfd holds, or its /proc data may
    // belong to a newcomer with the same pid.
    if (why.empty() && syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) != 0) why = "requesting process is gone";
    // The probe above shows that the pidfd's process still holds this pid; an equal start time
    // shows that it is also the one read earlier. An unreadable start time compares unequal and
    // refuses too.
    if (why.empty() && ReadProcessStartTime(pid) != peer.startTime) why = "requesting process is gone";
    if (!why.empty()) return why;
    PerformUpdate(*request, peer, pidfd);
    return {};
}

// The order limits the damage of a failure: when the kill fails nothing has been touched, and when
// the install fails the user's data is left alone.
void Patchling::PerformUpdate(const UpdateRequest& request, const PeerIdentity& peer, int pidfd) {
    log_("update for " + Describe(peer.pid, peer.uid) + ": " + request.updatePath + " -> " + request.installDir + "/" +
         request.installFileName);
    if (!KillRequester(peer, pidfd)) {
        log_("update abandoned: the requesting process did not end");
        return;
    }
    if (!InstallBundle(request, peer)) {
        RestartInstalledApp(request, peer);
        return;
    }
    // A failed wipe does not stop the restart, since the new bundle is already in place.
    if (!WipeData(request, peer)) log_("data folder or temporary folder not fully removed");
    RestartInstalledApp(request, peer);
    log_("update done: " + request.installDir + "/" + request.installFileName);
}

bool Patchling::KillRequester(const PeerIdentity& peer, int pidfd) {
    // ESRCH means the process has already ended, which is the goal, so the wait below still runs
    // and confirms it.
    if (syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) != 0 && errno != ESRCH) {
        log_(std::string("cannot kill the requesting process: ") + std::strerror(errno));
        return false;
    }
    // A pidfd becomes readable once its process has ended.
    pollfd p{pidfd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, config_.killWaitSeconds * 1000);
    } while (r < 0 && errno == EINTR);
    // A timeout makes poll return 0 and so counts as failure: with killWaitSeconds at 5 the call
    // waits 5000 ms.
    return r == 1;
}

bool Patchling::InstallBundle(const UpdateRequest& request, const PeerIdentity& peer) {
    int const dirFd = OpenInstallDir(config_.installDir);
    if (dirFd < 0) {
        log_("cannot open the install folder " + config_.installDir + ": " + std::strerror(errno));
        return false;
    }
    // Staging inside the install folder keeps both names on one file system, which the rename
    // needs. mkdtemp overwrites the six X in place, hence the writable string.
    std::string stagingPath = config_.installDir + "/.patchling-XXXXXX";
    if (!mkdtemp(stagingPath.data())) {
        log_("cannot make a staging folder in " + config_.installDir + ": " + std::strerror(errno));
        close(dirFd);
        return false;
    }
    // Later calls work relative to `dirFd`, so only the last part is kept:
    // "/opt/a/.patchling-Ab12Cd" becomes ".patchling-Ab12Cd".
    std::string const staging = stagingPath.substr(stagingPath.rfind('/') + 1);
    int const stagingFd = openat(dirFd, staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::string const& name = request.installFileName;
    // Preset for the case that the openat failed, where CopyBundle is skipped and sets no reason.
    std::string why = "cannot open the staging folder";
    bool ok = stagingFd >= 0 && CopyBundle(request.updatePath, peer.uid, stagingFd, name, copyLimits, why);
    if (ok) {
        struct stat st{};
        // Exchanging needs both names to exist, and NOREPLACE needs the target to be absent. If
        // that changes after the fstatat, the rename fails instead of overwriting something. A
        // link under the name counts as existing and is itself swapped out.
        unsigned const flags = fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? RENAME_EXCHANGE : RENAME_NOREPLACE;
        if (syscall(SYS_renameat2, stagingFd, name.c_str(), dirFd, name.c_str(), flags) != 0) {
            ok = false;
            why = std::string("cannot put the new bundle in place: ") + std::strerror(errno);
        }
    }
    if (!ok) log_("copy of the new bundle failed, the installed copy stays: " + why);
    // The staging folder now holds the old bundle (after a swap) or a partial copy: both go.
    if (stagingFd >= 0) close(stagingFd);
    // A leftover staging folder is logged but leaves `ok` alone, because the swap has already been
    // decided.
    if (!RemoveTreeAt(dirFd, staging)) log_("cannot remove the staging folder " + stagingPath);
    fsync(dirFd);
    close(dirFd);
    return ok;
}

// The child holds the peer's ids, so the kernel's permission checks confine the removal to what
// that user could delete.
bool Patchling::WipeData(const UpdateRequest& request, const PeerIdentity& peer) {
    std::set<std::string> keep;
    for (auto const& name : kKeptDataFiles) keep.insert(name);
    std::string const dataDir = request.dataDir;
    std::string const tempFolder = ParentOf(request.updatePath);
    return RunAsPeer(peer, [&] {
        // Both results are taken before they are combined; a direct && would skip the temporary
        // folder after a failure in the data folder.
        bool const data = RemoveChildrenExcept(dataDir, keep);
        bool const temp = RemoveTree(tempFolder);
        return data && temp;
    });
}

// Serves after a failed install too: the path is the same and then leads to the old bundle, if
// there was one.
bool Patchling::RestartInstalledApp(const UpdateRequest& request, const PeerIdentity& peer) {
    std::string const program = config_.installDir + "/" + request.installFileName + "/" + kBundleProgram;
    if (!LaunchAsPeer(peer, program, peer.environment)) {
        log_("cannot start " + program + " for uid " + std::to_string(peer.uid));
        return false;
    }
    log_("started " + program + " for uid " + std::to_string(peer.uid));
    return true;
}

}  // namespace TamselHelper
