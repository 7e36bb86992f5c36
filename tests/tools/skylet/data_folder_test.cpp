// The data folder: made when missing, seeded with stock files, never overwritten.

#include "datafolder/data_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace {

using Skylet::PrepareDataFolder;

// One temporary folder serves as the stock and as the parent of the data folder. Neither a nor a/b
// exists yet, so the whole chain has to be made. The vectors compare in order, so def.xml must be
// listed before talconfig.xml.
TEST(DataFolderTest, MakesTheFolderAndCopiesOnlyMissingStockFiles) {
    QVTest::TempDir root;
    ASSERT_TRUE(root.Write("def.xml", "<SwConfig/>"));
    ASSERT_TRUE(root.Write("talconfig.xml", "<root/>"));
    ASSERT_TRUE(root.Write("unrelated.txt", "not a stock file"));
    std::string const data = root.Path() + "/a/b/data/";

    auto const first = PrepareDataFolder(data, root.Path());
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(root.Path() + "/a/b/data/", first.path);
    EXPECT_EQ((std::vector<std::string>{"def.xml", "talconfig.xml"}), first.copied);
    struct stat st {};
    ASSERT_EQ(0, stat(first.path.c_str(), &st));
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(0700u, st.st_mode & 0777u);

    // The engine's own copy survives a later start.
    ASSERT_TRUE(root.Write("a/b/data/def.xml", "<SwConfig ver=\"9\"/>"));
    // Added to the stock only after the first run, so it is the one file the second run has to
    // copy.
    ASSERT_TRUE(root.Write("caps.xml", "<caps/>"));
    auto const second = PrepareDataFolder(data, root.Path());
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ((std::vector<std::string>{"caps.xml"}), second.copied);
    EXPECT_EQ("<SwConfig ver=\"9\"/>", root.Read("a/b/data/def.xml"));
    EXPECT_EQ("<caps/>", root.Read("a/b/data/caps.xml"));
    EXPECT_EQ("<missing>", root.Read("a/b/data/unrelated.txt"));
}

TEST(DataFolderTest, ReportsAFolderThatCannotBeMade) {
    QVTest::TempDir root;
    ASSERT_TRUE(root.Write("file", "x"));
    // The parent is a plain file, so making a folder below it fails whatever rights the test runs
    // with.
    auto const r = PrepareDataFolder(root.File("file") + "/data", "");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(std::string::npos, r.error.find(root.File("file"))) << r.error;
    EXPECT_FALSE(PrepareDataFolder("", "").ok);
}

}  // namespace
