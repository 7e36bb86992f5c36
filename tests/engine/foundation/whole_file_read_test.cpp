// Bounded whole-file reads: a missing file, a file at the limit, one byte over it, and a file
// longer than one read buffer.

#include <gtest/gtest.h>

#include <string>

#include "foundation/whole_file_read.h"
#include "support/temp_dir.h"

namespace {

TEST(WholeFileReadTest, ReadsUpToTheLimitAndRefusesMore) {
    QVTest::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    std::string const big(10000, 'x');  // spans several read buffers
    ASSERT_TRUE(dir.Write("big", big));
    ASSERT_TRUE(dir.Write("empty", ""));

    std::string out = "stale";
    EXPECT_EQ(QV::WholeFileRead::Missing, QV::ReadWholeFile(dir.File("none").c_str(), 100, out));

    EXPECT_EQ(QV::WholeFileRead::Ok, QV::ReadWholeFile(dir.File("empty").c_str(), 100, out));
    EXPECT_EQ("", out);

    EXPECT_EQ(QV::WholeFileRead::Ok, QV::ReadWholeFile(dir.File("big").c_str(), big.size(), out));
    EXPECT_EQ(big, out);

    EXPECT_EQ(QV::WholeFileRead::TooLarge, QV::ReadWholeFile(dir.File("big").c_str(), big.size() - 1, out));
}

}  // namespace
