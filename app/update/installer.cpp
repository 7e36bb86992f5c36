/*
 * Runs install mode for the bundle this process was started from. Install signals the user's other
 * copies, then walks the candidate paths until one decides the outcome. An existing candidate
 * equal to the running bundle just has its credentials and login item settled; any other existing
 * one leads to UpdateAppWithHelper, which hands the work to the privileged helper. When a
 * candidate is absent or the helper step fails, the installed program is started in place of this
 * one if it is executable. The services passed to the constructor are kept as references and must
 * outlive the object.
 */
#include "installer.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helper_client.h"
#include "image_credentials.h"
#include "login_item.h"
#include "product_processes.h"

namespace SkyletApp {

Installer::Installer(Config config, UpdateBridge& bridge, UpdateSettings& settings, UpdateCredentials& credentials,
                     InstallerSystem& system)
    : config_(std::move(config)), bridge_(bridge), settings_(settings), credentials_(credentials), system_(system) {
    // An empty folder means the user's default one, looked up once here, so later steps can use
    // config_.autostartDir as it is.
    if (config_.autostartDir.empty()) config_.autostartDir = DefaultAutostartDir();
}

std::vector<std::string> Installer::Candidates() const {
    std::string const stem = config_.installDir + "/Tamsel Skylet";
    return {stem + ".app", stem + "2.app", stem + "3.app", stem + "4.app"};
}

void Installer::StopOtherCopies(pid_t self) {
    // getuid() limits the search to this user's processes and self keeps this one out of the list.
    // The signal is a request; nothing here waits for the copies to end.
    for (auto const& p : FindProductProcesses(config_.procRoot, getuid(), self)) {
        bridge_.Log("Sending SIGTERM to " + std::to_string(p.pid) + ": " + p.name);
        system_.Signal(p.pid, SIGTERM);
    }
}

void Installer::ImportUserFromMount() {
    auto const user = credentials_.Copy("Username");
    auto const password = credentials_.Copy("Password");
    // Both halves must be stored and non-empty to be kept. With a user but no password, the
    // image's non-empty parts overwrite what is there.
    if (user && !user->empty() && password && !password->empty()) return;
    for (auto const& image : LoopBackingFiles(config_.sysBlockRoot)) {
        auto const found = CredentialsFromImagePath(image);
        if (!found) continue;
        if (!found->user.empty()) credentials_.Store("Username", found->user);
        if (!found->password.empty()) credentials_.Store("Password", found->password);
        bridge_.Log("Imported the credentials of a mounted image");
        // The first image whose path yields credentials settles the matter, even if it holds just
        // one half.
        return;
    }
}

void Installer::SetLoginLaunch(const std::string& bundle) {
    bridge_.Log("setLoginLaunch");
    bool const wanted = settings_.Flag("LaunchAtLogin", true);
    if (!SetLoginItem(config_.autostartDir, bundle + "/" + config_.bundleProgram, wanted)) {
        bridge_.Log("Cannot write the login item in " + config_.autostartDir);
    }
}

bool Installer::UpdateAppWithHelper(const std::string& runningBundle, pid_t self) {
    std::string const bundled = runningBundle + "/" + config_.bundledHelper;
    if (NeedToInstallHelper(config_.installedHelper, bundled, system_)) {
        bridge_.Log("Need to install helper.");
        // A status other than 0 ends the attempt before any request is sent; Run also gives -1
        // when pkexec could not start or was killed by a signal.
        int const status = system_.Run({config_.pkexec, bundled, "--install"}, nullptr);
        if (status != 0) {
            bridge_.Log("Something went wrong! helper install / " + std::to_string(status));
            return false;
        }
    }
    bridge_.Log("Job is available!");
    TamselHelper::UpdateRequest request;
    request.operation = TamselHelper::kOperationUpdate;
    request.updatePath = runningBundle;
    request.dataDir = config_.dataDir;
    request.installDir = config_.installDir;
    request.installFileName = config_.appFileName;
    request.appPID = std::to_string(self);
    bridge_.Log("Sending update request.");
    std::string why;
    if (!SendUpdateRequest(config_.socketPath, request, config_.requestTimeoutMs, why)) {
        bridge_.Log(why);
        return false;
    }
    bridge_.Log("Got reply.");
    return true;
}

Installer::Outcome Installer::Install(const std::string& runningBundle, pid_t self) {
    bridge_.Log("install - Entered.");
    StopOtherCopies(self);
    std::string const installed = config_.installDir + "/" + config_.appFileName;
    for (auto const& candidate : Candidates()) {
        struct stat st{};
        if (stat(candidate.c_str(), &st) == 0) {
            bridge_.Log("install - Trying install location: " + candidate);
            // The paths are compared as text, so the same folder spelled otherwise, say with a
            // trailing slash, counts as an update.
            if (candidate == runningBundle) {
                bridge_.Log("install - This is a software update: 0");
                ImportUserFromMount();
                SetLoginLaunch(runningBundle);
                return Outcome::NotAnUpdate;
            }
            bridge_.Log("install - This is a software update: 1");
            // The helper kills this process first: what must survive it is done now.
            ImportUserFromMount();
            SetLoginLaunch(installed);
            if (UpdateAppWithHelper(runningBundle, self)) {
                // The helper's kill is expected during this wait; the lines after it run when it
                // did not come within killWaitMs, 30000 ms by default.
                system_.Sleep(config_.killWaitMs);
                bridge_.Log("install - the helper did not end this copy; starting normally");
                return Outcome::Handed;
            }
        }
        bridge_.Log("install - Failed to install Tamsel to: " + candidate);
        std::string const program = installed + "/" + config_.bundleProgram;
        if (access(program.c_str(), X_OK) == 0) {
            bridge_.Log("Launching: " + program);
            // The single empty argument stands where "-install" would, so the new process is not
            // asked to enter install mode. With the real system a return means failure, and the
            // loop goes on to the next candidate.
            if (system_.Replace(program, {""})) return Outcome::Relaunched;
            bridge_.Log("install - Relaunch path: " + installed + " executable path: " + program + " failed");
        }
    }
    bridge_.Log("install - Exiting, no install succeeded!");
    return Outcome::Failed;
}

}  // namespace SkyletApp
