// PRINT's output file "interpreter.txt" in a temporary data folder.

#include "interpreter/print_output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace QV {
namespace {

// Each test points a fresh PrintOutputFile at a folder, appends text and then compares both the
// returned code and what is on disk. The path is given with its trailing slash, and the folder
// must be set before the first Append for anything to be written.
TEST(PrintOutputFile, AppendsBytesWithoutSeparatorsAndCreatesTheFile)
{
    QVTest::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    PrintOutputFile out;
    out.SetDataPath((dir.Path() + "/").c_str());
    EXPECT_EQ(out.Append("ab", nullptr), QV_OK);
    EXPECT_EQ(out.Append("", nullptr), QV_OK);
    EXPECT_EQ(out.Append("cd\n", nullptr), QV_OK);
    EXPECT_EQ(dir.Read("interpreter.txt"), "abcd\n");
}

TEST(PrintOutputFile, HidesPasswordsAndStopsAtTheBound)
{
    QVTest::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    PrintOutputFile out;
    out.SetDataPath((dir.Path() + "/").c_str());
    SecretMasker secrets;
    secrets.Add("hunter 2");
    EXPECT_EQ(out.Append("pw=hunter 2 body=hunter+2 url=hunter%202;", &secrets), QV_OK);
    EXPECT_EQ(dir.Read("interpreter.txt"), "pw=[PASSWORD] body=[PASSWORD] url=[PASSWORD];");

    // The masked line is 45 bytes long, so adding kMaxFileBytes more would exceed the bound. The
    // append is refused whole, not cut to fit, which leaves the size at 45.
    std::string const big(PrintOutputFile::kMaxFileBytes, 'x');
    EXPECT_EQ(out.Append(big.c_str(), nullptr), QV_E_FAIL);  // would pass the bound: dropped
    EXPECT_EQ(dir.Read("interpreter.txt").size(), 45u);
}

TEST(PrintOutputFile, UnwritableFolderLosesTheTextQuietly)
{
    PrintOutputFile out;
    out.SetDataPath("/nonexistent-folder-for-print/");
    EXPECT_EQ(out.Append("x", nullptr), QV_E_FAIL);
}

TEST(PrintOutputFile, WithoutADataFolderNothingIsWritten)
{
    QVTest::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    std::string const previous = std::filesystem::current_path();
    // Working inside the empty temporary folder makes a stray write to a relative path show up in
    // List().
    std::filesystem::current_path(dir.Path());
    PrintOutputFile out;
    EXPECT_EQ(out.Append("x", nullptr), QV_E_FAIL);
    std::filesystem::current_path(previous);
    EXPECT_EQ(dir.List(), "");
}

}  // namespace
}  // namespace QV
