// test-label: threads
// The shared preferences file: values set, read and removed through the toolkit, the file's
// mode and group, names that cannot be files or keys, a symbolic link planted at the file's
// path, and escapes that keep a value on its line.

#include "platform/shared_preferences.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "platform/system_helper_tools.h"
#include "support/temp_dir.h"

namespace {

using QV::SharedPreferences;
using Tools = QV::QVSystemHelperTools;

constexpr char kApp[] = "com.tamsel.skylet";

struct stat Stat(std::string const& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

class SharedPreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.Ok());
        Tools::Settings settings;
        settings.sharedPreferencesFolder = dir_.File("var/prefs");
        Tools::SetSettings(settings);
    }
    void TearDown() override { Tools::SetSettings({}); }

    std::string File() const { return dir_.File("var/prefs/" + std::string(kApp) + ".conf"); }

    QVTest::TempDir dir_;
};

TEST_F(SharedPreferencesTest, ServiceIdRoundTripsThroughTheFile) {
    EXPECT_EQ(Tools::CopySharedPreferencesDirectory(), dir_.File("var/prefs"));
    EXPECT_EQ(Tools::CopyVPNProfileServiceID(kApp), "");
    ASSERT_TRUE(Tools::SetVPNProfileServiceID(kApp, "0f3c-uuid"));
    ASSERT_TRUE(Tools::SetSharedPreferencesAppValue(kApp, "other", "kept"));
    EXPECT_EQ(Tools::CopyVPNProfileServiceID(kApp), "0f3c-uuid");
    EXPECT_EQ(dir_.Read("var/prefs/com.tamsel.skylet.conf"), "com.tamsel.systemtools.vpn.serviceid=0f3c-uuid\nother=kept\n");
    EXPECT_EQ(Stat(File()).st_mode & 07777, 0664u);

    // An empty value removes the key and keeps the others.
    ASSERT_TRUE(Tools::SetVPNProfileServiceID(kApp, ""));
    EXPECT_EQ(Tools::CopyVPNProfileServiceID(kApp), "");
    EXPECT_EQ(Tools::CopySharedPreferencesAppValue(kApp, "other"), "kept");
    // Another application has its own file.
    EXPECT_EQ(Tools::CopySharedPreferencesAppValue("other.app", "other"), "");
}

TEST_F(SharedPreferencesTest, ValuesStayOnTheirLine) {
    SharedPreferences const prefs(dir_.File("p"), "");
    std::string const tricky = "a\nb=c\\n\\";
    ASSERT_TRUE(prefs.Set(kApp, "k", tricky));
    ASSERT_TRUE(prefs.Set(kApp, "m", "plain"));
    EXPECT_EQ(prefs.Get(kApp, "k"), tricky);
    EXPECT_EQ(prefs.Get(kApp, "m"), "plain");
    EXPECT_EQ(SharedPreferences::Parse("# note\nx=1\n=y\nnoequals\nz=a=b"),
              (std::map<std::string, std::string>{{"x", "1"}, {"z", "a=b"}}));
}

TEST_F(SharedPreferencesTest, RefusesNamesThatAreNotFilesOrKeys) {
    SharedPreferences const prefs(dir_.File("p"), "");
    for (char const* app : {"", "../escape", "a/b", ".hidden", "sp ace"}) {
        SCOPED_TRACE(app);
        EXPECT_FALSE(prefs.Set(app, "k", "v"));
        EXPECT_EQ(prefs.FilePath(app), "");
    }
    for (char const* key : {"", "a=b", "a\nb", "#comment"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(prefs.Set(kApp, key, "v"));
    }
    EXPECT_EQ(dir_.List(), "");
}

TEST_F(SharedPreferencesTest, PlantedLinkIsReplacedNotFollowed) {
    ASSERT_TRUE(dir_.Write("victim", "do not touch\n"));
    ASSERT_EQ(::chmod(dir_.File("victim").c_str(), 0600), 0);
    ASSERT_TRUE(Tools::SetSharedPreferencesAppValue(kApp, "first", "1"));
    ASSERT_EQ(::unlink(File().c_str()), 0);
    ASSERT_EQ(::symlink(dir_.File("victim").c_str(), File().c_str()), 0);

    // Reading through the link gives nothing; writing replaces the link with our own file.
    EXPECT_EQ(Tools::CopySharedPreferencesAppValue(kApp, "first"), "");
    ASSERT_TRUE(Tools::SetSharedPreferencesAppValue(kApp, "second", "2"));
    EXPECT_EQ(dir_.Read("victim"), "do not touch\n");
    EXPECT_EQ(Stat(dir_.File("victim")).st_mode & 07777, 0600u);
    struct stat const st = Stat(File());
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(Tools::CopySharedPreferencesAppValue(kApp, "second"), "2");

    // A folder in the way is never removed.
    ASSERT_EQ(::unlink(File().c_str()), 0);
    ASSERT_EQ(::mkdir(File().c_str(), 0700), 0);
    EXPECT_FALSE(Tools::SetSharedPreferencesAppValue(kApp, "third", "3"));
}

TEST_F(SharedPreferencesTest, ChangesFromManyThreadsAreAllKept) {
    SharedPreferences const prefs(dir_.File("p"), "");
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&prefs, t] {
            for (int i = 0; i < 5; ++i) prefs.Set(kApp, "k" + std::to_string(t) + "_" + std::to_string(i), "v");
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(SharedPreferences::Parse(dir_.Read("p/com.tamsel.skylet.conf")).size(), 30u);
}

TEST_F(SharedPreferencesTest, FilesAndNewFolderGetTheConfiguredGroup) {
    // Our own primary group is one we may give files to.
    group const* own = getgrgid(getegid());
    ASSERT_NE(own, nullptr);
    SharedPreferences const prefs(dir_.File("shared/prefs"), own->gr_name);
    ASSERT_TRUE(prefs.Set(kApp, "k", "v"));
    struct stat const file = Stat(prefs.FilePath(kApp));
    EXPECT_EQ(file.st_gid, getegid());
    EXPECT_EQ(file.st_mode & 07777, 0664u);
    EXPECT_EQ(Stat(dir_.File("shared/prefs")).st_mode & 07777, 02775u);

    // A group that does not exist writes nothing.
    SharedPreferences const unknown(dir_.File("elsewhere"), "no-such-group-tamsel");
    EXPECT_FALSE(unknown.Set(kApp, "k", "v"));
    EXPECT_EQ(Stat(dir_.File("elsewhere")).st_mode, 0u);
}

}  // namespace
