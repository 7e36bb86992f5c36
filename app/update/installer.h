#pragma once
// Install mode: what a copy of the application started with "-install" does before anything
// else. It stops the other running copies of the product family (same user), and when it runs
// from a downloaded bundle rather than the installed one it has the privileged helper put that
// bundle in place: first the credentials a downloaded image carried and the login item (which
// names the installed program, not this temporary copy) are settled, because the helper kills
// this process first thing; then the helper is installed through pkexec when missing or out of
// date and sent the request; then install mode waits, bounded, to be killed instead of
// starting the engine.
//
// Called once, on the main thread, at start-up.

#include <string>

#include "installer_system.h"
#include "update_services.h"

#ifndef TAMSEL_INSTALL_DIR
#define TAMSEL_INSTALL_DIR "/opt/tamsel"
#endif

namespace SkyletApp {

class Installer {
public:
    struct Config {
        std::string installDir = TAMSEL_INSTALL_DIR;
        std::string appFileName = "Tamsel Skylet.app";
        std::string bundleProgram = "bin/tamsel-skylet";
        std::string bundledHelper = "libexec/patchling";  // inside the running bundle
        std::string installedHelper = "/usr/local/libexec/com.tamsel.Patchling";
        std::string pkexec = "/usr/bin/pkexec";
        std::string socketPath = "/run/com.tamsel.Patchling.sock";
        std::string dataDir;       // the requester's data folder (Settings' data folder)
        std::string autostartDir;  // empty: DefaultAutostartDir()
        std::string procRoot = "/proc";
        std::string sysBlockRoot = "/sys/block";
        int requestTimeoutMs = 10000;
        int killWaitMs = 30000;
    };

    enum class Outcome {
        NotAnUpdate,    // running from the installed bundle: credentials and login item only
        Handed,         // the helper has the request and did not end us in time: go on starting
        Failed,         // no candidate could be updated
        Relaunched,     // (tests) the installed copy was started in place of this one
    };

    // The candidate install locations: "<installDir>/Tamsel Skylet.app", then "...2.app" to
    // "...4.app".
    std::vector<std::string> Candidates() const;

    Installer(Config config, UpdateBridge& bridge, UpdateSettings& settings, UpdateCredentials& credentials,
              InstallerSystem& system);

    // Runs install mode for the bundle this process runs from.
    Outcome Install(const std::string& runningBundle, pid_t self);

    // The steps, public for tests.
    void StopOtherCopies(pid_t self);
    void ImportUserFromMount();
    void SetLoginLaunch(const std::string& bundle);
    bool UpdateAppWithHelper(const std::string& runningBundle, pid_t self);

private:
    Config config_;
    UpdateBridge& bridge_;
    UpdateSettings& settings_;
    UpdateCredentials& credentials_;
    InstallerSystem& system_;
};

}  // namespace SkyletApp
