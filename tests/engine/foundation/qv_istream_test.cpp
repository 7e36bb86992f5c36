/*
 * Runs the same reading tests over a string stream and a file stream, so that both keep one
 * contract for Get, Peek, Unget, Seekg and Tellg. A factory given as the test parameter builds a
 * source that owns the bytes and the stream reading them. Separate tests cover what is not shared:
 * seeking past the end of a string, streams without a source, and changing the file under a
 * stream.
 */
#include "foundation/qv_istream.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "foundation/linux_file.h"
#include "support/temp_dir.h"

namespace {

using QV::LinuxFile;
using QV::QvFile;
using QV::QvIFileStream;
using QV::QvIStream;
using QV::QvIStringStream;
using QV::QvString;
using QVTest::TempDir;

// One stream over given bytes, with whatever it reads from kept alive beside it.
struct Source {
    // Sources are deleted through a pointer to this base.
    virtual ~Source() = default;
    virtual QvIStream& Stream() = 0;
};

struct StringSource : Source {
    explicit StringSource(const std::string& bytes) {
        text.SetString(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    QvIStream& Stream() override { return stream; }
    // Declared before the stream that points to it, so it is destroyed after it. The text is
    // filled only in the constructor body, when the stream already exists, so the stream must see
    // later changes of the string.
    QvString text;
    QvIStringStream stream{&text};
};

struct FileSource : Source {
    explicit FileSource(const std::string& bytes) {
        // A constructor cannot use ASSERT, which returns from the function, so failures here are
        // only recorded.
        EXPECT_TRUE(dir.Write("in", bytes));
        EXPECT_TRUE(file.Open(QvString(dir.File("in").c_str()), QvFile::kModeRead, false));
    }
    QvIStream& Stream() override { return stream; }
    TempDir dir;
    LinuxFile file;
    QvIFileStream stream{&file};
};

using Factory = std::function<std::unique_ptr<Source>(const std::string&)>;

class BothStreams : public ::testing::TestWithParam<std::pair<const char*, Factory>> {
protected:
    std::unique_ptr<Source> Make(const std::string& bytes) { return GetParam().second(bytes); }
};

std::string Drain(QvIStream& s) {
    std::string out;
    char c = 0;
    while (s.Get(c)) out += c;
    return out;
}

TEST_P(BothStreams, ReadsEveryByteThenStopsAtTheEnd) {
    // The explicit length keeps the bytes after the NUL, which a plain C string would lose.
    const std::string bytes("ab\0c\xE9", 5);  // a NUL and a high byte inside
    auto src = Make(bytes);
    QvIStream& s = src->Stream();
    EXPECT_EQ(Drain(s), bytes);
    EXPECT_EQ(s.Tellg(), 5);
    char c = 'k';
    EXPECT_FALSE(s.Get(c));
    EXPECT_EQ(c, 'k') << "the character is left untouched at the end";
    EXPECT_EQ(s.Tellg(), 5);
    // Peek gives 0 at the end, just as a NUL byte would, so only Get tells the two apart.
    EXPECT_EQ(s.Peek(), 0);
    EXPECT_EQ(s.Tellg(), 5);
}

TEST_P(BothStreams, PeekUngetAndSeek) {
    auto src = Make("xy\xE9z");
    QvIStream& s = src->Stream();
    EXPECT_EQ(s.Peek(), 'x');
    EXPECT_EQ(s.Tellg(), 0) << "Peek never moves";
    // Unget at the start still reports success; it just does not move.
    EXPECT_TRUE(s.Unget());
    EXPECT_EQ(s.Tellg(), 0) << "not below the start";
    EXPECT_TRUE(s.Seekg(2));
    // 0xE9 is 233, and 233 - 256 is -23. A caller comparing with 233 would miss it.
    EXPECT_EQ(s.Peek(), -23) << "0xE9 comes back sign-extended";
    char c = 0;
    EXPECT_TRUE(s.Get(c));
    EXPECT_EQ(c, '\xE9');
    EXPECT_TRUE(s.Unget());
    EXPECT_EQ(s.Tellg(), 2);
    EXPECT_TRUE(s.Get(c));
    EXPECT_EQ(c, '\xE9');
    EXPECT_TRUE(s.Seekg(-5));
    EXPECT_EQ(s.Tellg(), 0) << "negative positions clamp to the start";
    EXPECT_TRUE(s.Get(c));
    EXPECT_EQ(c, 'x');
}

TEST_P(BothStreams, EmptyInput) {
    auto src = Make("");
    QvIStream& s = src->Stream();
    char c = 'k';
    EXPECT_FALSE(s.Get(c));
    EXPECT_EQ(c, 'k');
    EXPECT_EQ(s.Peek(), 0);
    EXPECT_EQ(s.Tellg(), 0);
}

// Each shared test runs once per entry, and the first half of the pair becomes part of the test's
// name.
INSTANTIATE_TEST_SUITE_P(
    Streams, BothStreams,
    ::testing::Values(
        std::make_pair("String", Factory([](const std::string& b) { return std::make_unique<StringSource>(b); })),
        std::make_pair("File", Factory([](const std::string& b) { return std::make_unique<FileSource>(b); }))),
    [](const auto& info) { return std::string(info.param.first); });

TEST(QvIStringStream, SeekPastTheEndDeliversNothing) {
    QvString text("0123456789");
    QvIStringStream s(&text);
    // The seek itself succeeds and the position is kept as given; only reading fails.
    EXPECT_TRUE(s.Seekg(1000));
    char c = 'k';
    EXPECT_FALSE(s.Get(c));
    EXPECT_EQ(c, 'k');
    EXPECT_EQ(s.Tellg(), 1000);
}

TEST(QvIStreams, WithoutASourceNothingIsRead) {
    char c = 'k';
    QvIStringStream str(nullptr);
    EXPECT_FALSE(str.Get(c));
    EXPECT_EQ(str.Peek(), 0);
    QvIFileStream file(nullptr);
    EXPECT_FALSE(file.Get(c));
    EXPECT_FALSE(file.Seekg(0));
    EXPECT_EQ(c, 'k');
}

TEST(QvIFileStream, SetFileKeepsThePosition) {
    TempDir dir;
    ASSERT_TRUE(dir.Write("a", "abc"));
    ASSERT_TRUE(dir.Write("b", "xyz"));
    LinuxFile a, b;
    ASSERT_TRUE(a.Open(QvString(dir.File("a").c_str()), QvFile::kModeRead, false));
    ASSERT_TRUE(b.Open(QvString(dir.File("b").c_str()), QvFile::kModeRead, false));
    QvIFileStream s(&a);
    char c = 0;
    ASSERT_TRUE(s.Get(c));
    s.SetFile(&b);
    EXPECT_EQ(s.Tellg(), 1);
    // The new file is still at its own start, so the kept position has to be applied to it. Byte 1
    // of "xyz" is then 'y'.
    ASSERT_TRUE(s.Seekg(s.Tellg()));
    ASSERT_TRUE(s.Get(c));
    EXPECT_EQ(c, 'y');
}

}  // namespace
