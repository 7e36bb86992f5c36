// "patchling --install --root DIR": the program and its system files land under the root, and
// nothing outside it is touched.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helper_install.h"
#include "support/temp_dir.h"
#include "update_world.h"

namespace TamselHelper {
namespace {

// Runs args[0] with args as its argv, waits for it and returns its exit code, or -1 when a signal
// ended it. execv searches no PATH, so args[0] must be a path and args must not be empty.
int RunProgram(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, so pending output is not written twice.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PatchlingInstall, InstallsUnderRoot) {
    QVTest::TempDir root;
    ASSERT_TRUE(root.Ok());
    // An ASSERT, because the checks below read what this run wrote.
    ASSERT_EQ(RunProgram({PATCHLING_PROGRAM, "--install", "--root", root.Path(), "--install-dir", "/srv/apps"}), 0);
    using QVTest::UpdateWorld;
    EXPECT_EQ(UpdateWorld::ReadFile(root.Path() + kInstalledProgram), UpdateWorld::ReadFile(PATCHLING_PROGRAM));
    struct stat st{};
    ASSERT_EQ(stat((root.Path() + kInstalledProgram).c_str(), &st), 0);
    // The mask drops the file type but keeps setuid, setgid and sticky, so a mode of 04755 would
    // fail here.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    std::string const socketUnit = UpdateWorld::ReadFile(root.Path() + kSocketUnit);
    EXPECT_NE(socketUnit.find("ListenSequentialPacket=/run/com.tamsel.Patchling.sock\n"), std::string::npos);
    EXPECT_NE(socketUnit.find("SocketMode=0666\n"), std::string::npos);
    std::string const service = UpdateWorld::ReadFile(root.Path() + kServiceUnit);
    // Neither path carries the temporary root: it decides where files are written, not what the
    // unit says.
    EXPECT_NE(service.find("ExecStart=/usr/local/libexec/com.tamsel.Patchling --install-dir \"/srv/apps\"\n"),
              std::string::npos);
    std::string const policy = UpdateWorld::ReadFile(root.Path() + kPolicyFile);
    EXPECT_NE(policy.find("<action id=\"com.tamsel.Patchling.update\">"), std::string::npos);
    EXPECT_NE(policy.find("<allow_active>yes</allow_active>"), std::string::npos);
    EXPECT_NE(policy.find("<allow_inactive>no</allow_inactive>"), std::string::npos);
}

// The bundle's copies of the system files are the installed ones.
TEST(PatchlingInstall, SystemFilesForTheBundle) {
    QVTest::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    ASSERT_EQ(RunProgram({PATCHLING_PROGRAM, "--install-dir", "/srv/apps", "--system-files", dir.Path()}), 0);
    HelperConfig config;
    config.installDir = "/srv/apps";
    // The whole listing is compared, so an extra file fails as well as a lacking one.
    EXPECT_EQ(dir.List(), "com.tamsel.Patchling.policy com.tamsel.Patchling.service com.tamsel.Patchling.socket");
    // The expected text is built in this process from the same install directory, so the program's
    // output must match it byte for byte.
    EXPECT_EQ(dir.Read("com.tamsel.Patchling.service"), ServiceUnitText(config));
    EXPECT_EQ(dir.Read("com.tamsel.Patchling.socket"), SocketUnitText(config));
    EXPECT_EQ(dir.Read("com.tamsel.Patchling.policy"), PolicyText());
}

TEST(PatchlingInstall, VersionAndUsage) {
    EXPECT_EQ(RunProgram({PATCHLING_PROGRAM, "--version"}), 0);
    EXPECT_EQ(RunProgram({PATCHLING_PROGRAM, "--bogus"}), 2);
    // A relative root exits with 1, apart from the 2 for an unknown option.
    EXPECT_EQ(RunProgram({PATCHLING_PROGRAM, "--install", "--root", "relative"}), 1);
}

}  // namespace
}  // namespace TamselHelper
