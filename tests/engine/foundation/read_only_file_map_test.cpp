// Mapping a whole file read-only: its bytes as written (inner NULs included), nothing for a
// missing file or a folder, an empty file as no bytes, and the mapping given back on Close and
// on a second Open.

#include "foundation/read_only_file_map.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace {

TEST(ReadOnlyFileMapTest, MapsWholeRegularFilesOnly) {
    QVTest::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    std::string const text = std::string("<a x=\"1\"/>\0tail", 15) + std::string(70000, 'y');  // past a page
    ASSERT_TRUE(dir.Write("doc.xml", text));
    ASSERT_TRUE(dir.Write("small.xml", "<b/>"));
    ASSERT_TRUE(dir.Write("empty.xml", ""));

    QV::ReadOnlyFileMap map;
    EXPECT_TRUE(map.Bytes().empty());
    ASSERT_TRUE(map.Open(dir.File("doc.xml").c_str()));
    EXPECT_EQ(map.Bytes(), text);

    // A second Open replaces the first mapping; Close gives it back.
    ASSERT_TRUE(map.Open(dir.File("small.xml").c_str()));
    EXPECT_EQ(map.Bytes(), "<b/>");
    map.Close();
    EXPECT_TRUE(map.Bytes().empty());

    EXPECT_TRUE(map.Open(dir.File("empty.xml").c_str()));
    EXPECT_TRUE(map.Bytes().empty());

    EXPECT_FALSE(map.Open(dir.File("missing.xml").c_str()));
    EXPECT_TRUE(map.Bytes().empty());
    EXPECT_FALSE(map.Open(dir.Path().c_str()));
    EXPECT_TRUE(map.Bytes().empty());
}

}  // namespace
