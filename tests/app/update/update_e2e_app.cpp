// A small application built from the updater and the installer, for the update end-to-end
// test. Its bundle's share/version tells which copy it is:
//   - started with "-install": install mode (Installer) for the bundle it runs from;
//   - version "1", no argument: checks the update service, downloads, unpacks and starts the
//     unpacked copy with "-install" (SoftwareUpdater);
//   - any other version: writes its launch report (launch_report.h) and ends.
// Configuration from the environment: TAMSEL_E2E_CHECK_URL (check template), TAMSEL_E2E_CA,
// TAMSEL_E2E_SOCKET, TAMSEL_E2E_INSTALL_DIR, TAMSEL_E2E_DATA_DIR, TAMSEL_E2E_HELPER (the
// installed helper program). Log lines go to standard error.

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "installer.h"
#include "launch_report.h"
#include "software_updater.h"

namespace {

using namespace SkyletApp;

std::string Env(const char* name) {
    char const* v = std::getenv(name);
    return v ? v : "";
}

class StderrBridge : public UpdateBridge {
public:
    std::string AppSetting(const std::string& key) override {
        return key == "/SoftwareUpdate/URL" ? Env("TAMSEL_E2E_CHECK_URL") : std::string();
    }
    std::string UserAgent() override { return "SkyletE2E/1.0"; }
    void ReportUpdate(const UpdateReport& report) override {
        std::fprintf(stderr, "report %s %s\n", report.kind.c_str(), report.result.c_str());
    }
    void Log(const std::string& line) override { std::fprintf(stderr, "app[%d]: %s\n", getpid(), line.c_str()); }
};

class NoSettings : public UpdateSettings {
public:
    std::optional<int64_t> Time(const std::string&) override { return std::nullopt; }
    void SetTime(const std::string&, int64_t) override {}
    bool Flag(const std::string&, bool fallback) override { return fallback; }
};

class NoCredentials : public UpdateCredentials {
public:
    std::optional<std::string> Copy(const std::string&) override { return std::nullopt; }
    bool Store(const std::string&, const std::string&) override { return true; }
};

std::string RunningBundle() {
    char exe[PATH_MAX + 1] = {};
    ssize_t const n = readlink("/proc/self/exe", exe, PATH_MAX);
    std::string const path = n > 0 ? std::string(exe, static_cast<size_t>(n)) : "";
    return path.substr(0, path.rfind("/bin/"));
}

std::string BundleVersion() {
    std::ifstream in(RunningBundle() + "/share/version");
    std::string v;
    std::getline(in, v);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    StderrBridge bridge;
    if (argc == 2 && std::strcmp(argv[1], "-install") == 0) {
        NoSettings settings;
        NoCredentials credentials;
        Installer::Config c;
        c.installDir = Env("TAMSEL_E2E_INSTALL_DIR");
        c.installedHelper = Env("TAMSEL_E2E_HELPER");
        c.socketPath = Env("TAMSEL_E2E_SOCKET");
        c.dataDir = Env("TAMSEL_E2E_DATA_DIR");
        c.killWaitMs = 20000;
        // Processes of the same name and user on this machine are other tests' programs, not
        // copies of this one: an empty process folder leaves them running.
        c.procRoot = c.dataDir + "/no-other-copies";
        mkdir(c.procRoot.c_str(), 0700);
        Installer installer(c, bridge, settings, credentials, RealInstallerSystem());
        Installer::Outcome const outcome = installer.Install(RunningBundle(), getpid());
        QVTest::WriteReport("install-outcome", std::to_string(static_cast<int>(outcome)));
        return 1;
    }
    if (BundleVersion() != "1") {
        QVTest::WriteLaunchReport();
        return 0;
    }
    SoftwareUpdater::Config c;
    c.user = "bhrcxjda/vaqpas";
    c.password = "dramin";
    c.caFile = Env("TAMSEL_E2E_CA");
    c.timeoutMs = 10000;
    SoftwareUpdater updater(c, bridge, SystemTimeSource(), [] { return UpdateIdentity{"Tamsel", "", "SCC"}; });
    if (updater.CheckForUpdate(SoftwareUpdater::Caller::Manual) != SoftwareUpdater::CheckResult::Offered) return 2;
    if (updater.DownloadUpdate(SoftwareUpdater::Caller::Manual) != SoftwareUpdater::DownloadResult::Ready) return 3;
    updater.ApplyUpdate();
    return 4;
}
