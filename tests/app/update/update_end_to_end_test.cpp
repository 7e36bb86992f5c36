// The whole update as root: the helper on a temporary socket and folder with polkit mocked, v1
// of a small application (built from the updater and the installer) installed, the fake update
// service offering v2 over HTTPS. The requester runs v1 as 65534: it checks, downloads,
// unpacks, starts the unpacked v2 with "-install", which asks the helper. Then the requester is
// killed, v2 is in place and root's, the data folder keeps only the registration and the usage
// events, the temporary folder is gone and v2 runs as 65534 with the requester's environment.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "operator/fake_update_service.h"
#include "polkit_mock_bus.h"
#include "testserver/test_pki.h"
#include "update_world.h"

namespace QVTest {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) { return UpdateWorld::ReadFile(path); }

TEST(UpdateEndToEnd, RequesterUpdatesThroughTheHelper) {
    if (geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
    PolkitMockBus bus;
    ASSERT_EQ(bus.Start(), "");
    ASSERT_TRUE(bus.Allow({"com.tamsel.Patchling.update"}));
    UpdateWorld world(E2E_APP);
    ASSERT_EQ(world.Error(), "");
    ASSERT_TRUE(SharedTestPki().Ok());

    // Files the unprivileged requester must read: the CA and the installed helper.
    std::string const ca = world.outDir + "/ca.pem";
    fs::copy_file(SharedTestPki().CaFile(), ca);
    chmod(ca.c_str(), 0644);
    std::string const helper = world.outDir + "/installed-helper";
    fs::copy_file(PATCHLING_PROGRAM, helper);
    chmod(helper.c_str(), 0755);

    FakeUpdateService service;
    ASSERT_TRUE(service.Start());
    service.SetCheckReply(FakeUpdateService::CheckReply::WithUrl);
    service.SetArchive(MakeTarGz({
        TarEntry::Folder("Tamsel Skylet.app"),
        TarEntry::Folder("Tamsel Skylet.app/bin"),
        TarEntry::File("Tamsel Skylet.app/bin/tamsel-skylet", ReadAll(E2E_APP), 0755),
        TarEntry::Folder("Tamsel Skylet.app/libexec"),
        TarEntry::File("Tamsel Skylet.app/libexec/patchling", ReadAll(PATCHLING_PROGRAM), 0755),
        TarEntry::Folder("Tamsel Skylet.app/share"),
        TarEntry::File("Tamsel Skylet.app/share/version", "2\n"),
    }));

    ASSERT_TRUE(world.StartHelper(bus.Address()));
    std::string const installed = world.installDir + "/" + UpdateWorld::kBundleName;
    pid_t const requester = world.StartAsRequester(
        {installed + "/bin/tamsel-skylet"},
        {"TMPDIR=" + world.home, "TAMSEL_E2E_CHECK_URL=" + service.CheckTemplate(), "TAMSEL_E2E_CA=" + ca,
         "TAMSEL_E2E_SOCKET=" + world.socket, "TAMSEL_E2E_INSTALL_DIR=" + world.installDir,
         "TAMSEL_E2E_DATA_DIR=" + world.dataDir, "TAMSEL_E2E_HELPER=" + helper});

    EXPECT_TRUE(world.WaitForKill(requester, 30000)) << world.Log();
    std::string const launch = world.WaitForLaunch(20000);
    EXPECT_NE(launch.find("uid=65534\ngid=65534\n"), std::string::npos) << launch << world.Log();
    EXPECT_NE(launch.find("exe=" + installed + "/bin/tamsel-skylet\n"), std::string::npos) << launch;
    EXPECT_NE(launch.find("version=2\n"), std::string::npos) << launch;
    EXPECT_NE(launch.find("TAMSEL_TEST_MARKER=requester-environment\n"), std::string::npos) << launch;
    EXPECT_EQ(UpdateWorld::ReadFile(installed + "/share/version"), "2\n");
    struct stat st{};
    ASSERT_EQ(stat((installed + "/bin/tamsel-skylet").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(UpdateWorld::List(world.dataDir), "nur.xml nurext.dat");
    // The world's own unused update folder aside, no temporary folder is left.
    for (auto const& entry : fs::directory_iterator(world.home)) {
        if (entry.path() == world.tempFolder) continue;
        EXPECT_EQ(entry.path().filename().string().find("com.tamsel.tamselwifi."), std::string::npos)
            << "temporary folder left: " << entry.path();
    }
    EXPECT_NE(ReadAll(world.home + "/.config/autostart/tamsel-skylet.desktop").find(installed + "/bin/tamsel-skylet"),
              std::string::npos);
    EXPECT_EQ(service.AuthorisedChecks(), 1);
    EXPECT_EQ(service.ArchiveServer().RequestCount(), 1u);
}

}  // namespace
}  // namespace QVTest
