#pragma once
// A small machine for the update helper's tests, all under one temporary folder: a home for the
// unprivileged requester (uid/gid 65534) with its data folder and a private temporary unpack
// folder holding a new bundle, a root-owned install folder holding the old bundle, and a folder
// where the stand-in application (fake_skylet_app) leaves its reports. It runs the real helper
// program on a socket in the folder and starts requesters as 65534. Needs root.
//
// Used by one test thread.

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace QVTest {

inline constexpr uid_t kRequesterUid = 65534;
inline constexpr gid_t kRequesterGid = 65534;

class UpdateWorld {
public:
    // `program` is the application program the bundles carry (default: fake_skylet_app).
    explicit UpdateWorld(std::string program = FAKE_SKYLET_APP);
    ~UpdateWorld();
    UpdateWorld(const UpdateWorld&) = delete;
    UpdateWorld& operator=(const UpdateWorld&) = delete;

    // Empty when the world was built.
    const std::string& Error() const { return error_; }

    std::string home, dataDir, installDir, tempFolder, updatePath, outDir, socket, helperLog;
    static constexpr char kBundleName[] = "Tamsel Skylet.app";

    // Makes a bundle at `path`: bin/tamsel-skylet (the stand-in program) and share/version, all
    // owned by `uid`.
    bool MakeBundle(const std::string& path, const std::string& version, uid_t uid);
    // A fresh private temporary folder with a bundle of `version` in it; returns the bundle path.
    std::string MakeUpdate(const std::string& version, const std::string& suffix = "Ab12Cd");

    // Runs the helper on `socket` (or through `wrapper` arguments placed first) with the polkit
    // bus `busAddress`; waits until the socket exists unless `wrapper` is given.
    bool StartHelper(const std::string& busAddress, const std::vector<std::string>& extra = {},
                     const std::vector<std::string>& wrapper = {});
    // A listening socket bound at `socket`, as systemd's socket unit makes it; -1 on failure.
    int Listen() const;
    // Runs the helper as systemd does under socket activation: `listenFd` (a listening socket the
    // caller keeps, so it can act on it while the helper serves it) becomes the helper's
    // descriptor 3, announced by LISTEN_FDS and LISTEN_PID.
    bool StartHelperOnListener(const std::string& busAddress, int listenFd, const std::vector<std::string>& extra = {});
    // Stops the helper (SIGTERM) and returns its exit status, or waits for it to exit by itself
    // within `timeoutMs` when `terminate` is false (-1 when it did not).
    int StopHelper(bool terminate = true, int timeoutMs = 5000);
    pid_t HelperPid() const { return helperPid_; }

    struct Request {
        std::string operation = "update";
        std::string updatePath, dataDir, installDir, installFileName = kBundleName, appPID = "self";
        std::string program;  // the program to run; default: updatePath + "/bin/tamsel-skylet"
    };
    Request GoodRequest() const;
    // Starts a requester as 65534 sending `request`; its pid.
    pid_t StartRequester(const Request& request);
    // Starts `args` (args[0] the program) as 65534 with HOME, TAMSEL_TEST_OUT, the marker
    // variable and `extraEnv`; its pid.
    pid_t StartAsRequester(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {});
    // The reply the requester got, waiting up to `timeoutMs`; "<none>" when none came.
    std::string WaitForReply(pid_t requester, int timeoutMs = 30000);
    // True when `pid` (a requester) ended by SIGKILL within `timeoutMs`; reaps it.
    bool WaitForKill(pid_t pid, int timeoutMs = 30000);
    // True while the requester `pid` has not ended; never reaps it.
    bool IsRunning(pid_t pid);
    // Ends a requester that is still running.
    void EndRequester(pid_t pid);

    // Waits until the helper's log holds `text` (at least `times` times).
    bool WaitForLog(const std::string& text, int timeoutMs = 30000, int times = 1) const;
    std::string Log() const;
    // The report of the program the helper started (first one found), waiting up to `timeoutMs`.
    std::string WaitForLaunch(int timeoutMs = 30000) const;
    std::string LaunchReport() const { return WaitForLaunch(0); }

    // Contents of a file, or "<missing>".
    static std::string ReadFile(const std::string& path);
    static bool Exists(const std::string& path);
    // Sorted names in a folder.
    static std::string List(const std::string& dir);

private:
    // Starts `args` as the helper; `listenFd` >= 0 is passed as descriptor 3.
    bool Launch(const std::string& busAddress, std::vector<std::string> args, int listenFd);

    TempDir base_;
    std::string program_;
    std::string error_;
    pid_t helperPid_ = -1;
    std::vector<pid_t> requesters_;
};

}  // namespace QVTest
