// Data files on a disk that is full: every rewrite fails cleanly and the previous file stays
// whole. The disk is a small tmpfs the test mounts (root only; skipped where mount is not
// permitted).

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/data_store.h"
#include "core/file_map.h"
#include "core/xml_queue_of_strings_on_disk.h"
#include "engine/core/core_test_files.h"

namespace {

using QV::QvString;

// Gives each test its own 256 KB disk, mounted on a folder inside dir. TearDown runs before the
// members are destroyed, so the disk is unmounted by the time dir goes away.
class FullDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        disk = dir.Dir() + "disk/";
        ASSERT_EQ(::mkdir(disk.c_str(), 0700), 0);
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here (errno " << errno << ")";
        }
        mounted = true;
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp, when there is nothing to unmount. MNT_DETACH
        // lets the unmount succeed even if a file on the disk is still open.
        if (mounted) {
            ::umount2(disk.c_str(), MNT_DETACH);
        }
    }

    // Writes filler until the disk takes no more.
    void FillDisk() {
        std::FILE* f = std::fopen((disk + "filler").c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::string const block(4096, 'x');
        // fwrite may only fill the stdio buffer, so the flush is what reveals a full disk. With
        // blocks of 4096 bytes the loop ends after 64 blocks at most.
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
        // Small writes too, until not even one byte fits.
        for (;;) {
            // Opened again for each byte, so nothing left in the buffer of a failed stream carries
            // over. A failed open also ends the loop.
            std::FILE* g = std::fopen((disk + "filler").c_str(), "ab");
            bool const took = g != nullptr && std::fputc('x', g) != EOF && std::fflush(g) == 0;
            if (g != nullptr) std::fclose(g);
            if (!took) break;
        }
    }
    void FreeDisk() { std::remove((disk + "filler").c_str()); }

    CoreTest::TempDir dir;
    std::string disk;
    bool mounted = false;
};

TEST_F(FullDiskTest, DirectoryFilesStayWhole) {
    CoreTest::WriteFile(disk + "def.xml", CoreTest::SeedText());
    QV::DataStore store;
    ASSERT_EQ(store.Init(QvString(disk.c_str())), 0u);
    ASSERT_EQ(store.SetRegistrationNumber(QvString("REG-1")), 0u);
    // Copied while the disk has room; the checks after the failed writes compare against these
    // bytes.
    std::string const config = CoreTest::ReadFile(disk + "config.dat");
    std::string const defaults = CoreTest::ReadFile(disk + "default.dat");

    // The old backups would free space when replaced: take them out of the picture.
    std::remove((disk + "config.datbak").c_str());
    std::remove((disk + "default.datbak").c_str());
    FillDisk();
    QVRESULT const reg = store.SetRegistrationNumber(QvString("REG-2"));
    // A full disk can stop the rewrite when the new file is created or when it is filled, so
    // either code is accepted.
    EXPECT_TRUE(reg == QV::QV_DS_E_WRITE || reg == QV::QV_DS_E_CREATE) << std::hex << reg;
    EXPECT_TRUE(CoreTest::ReadFile(disk + "config.dat") == config);
    QVRESULT const applied = store.ApplyFullUpdate(QvString(CoreTest::SeedText().c_str()), false);
    EXPECT_TRUE(applied == QV::QV_DS_E_WRITE || applied == QV::QV_DS_E_CREATE) << std::hex << applied;
    EXPECT_TRUE(CoreTest::ReadFile(disk + "config.dat") == config);
    EXPECT_TRUE(CoreTest::ReadFile(disk + "default.dat") == defaults);

    // The files on disk still load, registration number included.
    FreeDisk();
    // A second store has to read everything from disk, so REG-1 shows what the file holds and not
    // what the first store remembers.
    QV::DataStore reloaded;
    ASSERT_EQ(reloaded.Init(QvString(disk.c_str())), 0u);
    QV::Configuration header;
    reloaded.GetConfigurationData(header);
    EXPECT_EQ(header.registrationNumber, "REG-1");
    QV::Network n;
    EXPECT_EQ(reloaded.FindNetworkBySsid(QvString("Tamsel"), n), 0u);
}

TEST_F(FullDiskTest, SmallXmlFilesReportTheFailureAndKeepTheOldFile) {
    QV::FileMap map;
    map.Init(QvString((disk + "env.xml").c_str()), true);
    map.SetAt(QvString("_LOGOUTURL"), QvString("http://h/out"));
    ASSERT_EQ(map.Save(), 0u);
    QV::XmlQueueOfStringsOnDisk queue;
    queue.Init(QvString((disk + "nur.xml").c_str()));
    queue.Append(QvString("report=1"));
    ASSERT_EQ(queue.Save(), 0u);
    std::string const env = CoreTest::ReadFile(disk + "env.xml");
    std::string const nur = CoreTest::ReadFile(disk + "nur.xml");

    FillDisk();
    // The new contents differ from the saved ones, so an unchanged file afterwards shows that none
    // of them reached it.
    map.SetAt(QvString("_REPLY_MESSAGE"), QvString(std::string(2000, 'm').c_str()));
    EXPECT_EQ(map.Save(), QV::QV_E_FAIL);
    queue.Append(QvString(std::string(2000, 'q').c_str()));
    EXPECT_EQ(queue.Save(), QV::QV_E_FAIL);
    EXPECT_EQ(CoreTest::ReadFile(disk + "env.xml"), env);
    EXPECT_EQ(CoreTest::ReadFile(disk + "nur.xml"), nur);
    // The failed save drops nothing from memory: the saved report and the new one are both still
    // queued.
    EXPECT_EQ(queue.Size(), 2);
}

}  // namespace
