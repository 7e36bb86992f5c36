#pragma once
// The update helper's one job: for a request that passed every check, stop the requesting
// copy of the application, put the new bundle in place of the installed one, clear the user's
// data folder and temporary unpack folder, and start the installed copy as that user.
//
// Order and safety of the steps:
//  1. environment, groups and start time of the requester are read from /proc while it lives;
//  2. the requester is killed (SIGKILL through a pidfd, so a recycled pid is never hit) and the
//     helper waits, bounded, for it to be gone;
//  3. the bundle is copied into a staging folder inside the install folder and swapped in with
//     renameat2(RENAME_EXCHANGE); only then is the old bundle removed. A failed copy removes
//     the staging folder, deletes nothing else and restarts the old installed copy;
//  4. the data folder (but for the registration and the unsent usage reports) and the temporary
//     folder are removed by a child running as the requester;
//  5. the installed program is started as the requester with its own environment.
//
// Owned by the service loop; called on the helper's one thread, one request at a time.

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "authority.h"
#include "bundle_copy.h"
#include "helper_config.h"
#include "peer_process.h"
#include "update_request.h"

namespace TamselHelper {

// The program inside a bundle that the helper starts.
inline constexpr char kBundleProgram[] = "bin/tamsel-skylet";
// What survives in the data folder: the registration with its unsent login reports, and the
// unsent usage events (the update's own report among them).
inline constexpr char kKeptDataFiles[][12] = {"nur.xml", "nurext.dat"};

using LogSink = std::function<void(const std::string& line)>;

class Patchling {
public:
    Patchling(const HelperConfig& config, Authority& authority, LogSink log);

    // Handles one packet from a connected peer whose kernel-vouched ids are given; `pidfd`
    // refers to the peer's process (or -1 when none could be had, which refuses the request).
    // Returns why the request was refused (for the caller's bounded refusal log), empty when the
    // update was carried out; the update's own steps are logged here.
    std::string Handle(std::string_view packet, pid_t pid, uid_t uid, gid_t gid, int pidfd);

    // Limits of the bundle copy (tests lower them).
    CopyLimits copyLimits;

private:
    void PerformUpdate(const UpdateRequest& request, const PeerIdentity& peer, int pidfd);
    bool KillRequester(const PeerIdentity& peer, int pidfd);
    bool InstallBundle(const UpdateRequest& request, const PeerIdentity& peer);
    bool WipeData(const UpdateRequest& request, const PeerIdentity& peer);
    bool RestartInstalledApp(const UpdateRequest& request, const PeerIdentity& peer);

    const HelperConfig& config_;
    Authority& authority_;
    LogSink log_;
};

}  // namespace TamselHelper
