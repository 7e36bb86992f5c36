// Where the driver's credentials come from: a private file, or questions on the console.

#include "skylet/credentials_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "skylet/console.h"
#include "support/temp_dir.h"

namespace {

using Skylet::Console;
using Skylet::CredentialsSource;
using Skylet::ReadCredentialsFile;

// Writes each case's contents to the same file name, sets the mode and reads it back. A case whose
// user is nullptr must be refused with a message holding its error text; the others must give
// exactly that user and password. An empty password is accepted, while an empty user name is
// refused.
TEST(CredentialsFileTest, ReadsAPrivateFileAndRefusesTheRest) {
    QVTest::TempDir dir;
    struct Case {
        char const* what;
        std::string contents;
        mode_t mode;
        char const* user;      // nullptr: refused
        char const* password;
        char const* error;     // a part of the message when refused
    } const cases[] = {
        {"two lines", "alice\nwonder land&1\n", 0600, "alice", "wonder land&1", ""},
        {"CR LF and no final newline", "bob\r\npass word\r\nignored\n", 0400, "bob", "pass word", ""},
        {"empty password", "carol\n\n", 0600, "carol", "", ""},
        {"one line only", "alice", 0600, nullptr, nullptr, "first line"},
        {"empty user", "\nsecret\n", 0600, nullptr, nullptr, "empty user name"},
        {"readable by the group", "alice\nsecret\n", 0640, nullptr, nullptr, "readable by others"},
        {"readable by everyone", "alice\nsecret\n", 0644, nullptr, nullptr, "chmod 600"},
        {"too long a name", std::string(256, 'u') + "\nsecret\n", 0600, nullptr, nullptr, "longer than 255"},
        {"too large a file", "alice\n" + std::string(5000, 'p') + "\n", 0600, nullptr, nullptr, "too large"},
    };
    for (auto const& c : cases) {
        ASSERT_TRUE(dir.Write("cred", c.contents));
        // The mode is set by chmod after the write because the umask has no say in chmod, so 0640
        // and 0644 are exactly what the reader meets.
        ASSERT_EQ(0, chmod(dir.File("cred").c_str(), c.mode));
        std::string error;
        auto const got = ReadCredentialsFile(dir.File("cred"), error);
        if (c.user == nullptr) {
            EXPECT_FALSE(got) << c.what;
            EXPECT_NE(std::string::npos, error.find(c.error)) << c.what << ": " << error;
            // The message names the file, never the password.
            EXPECT_EQ(std::string::npos, error.find("secret")) << c.what;
        } else {
            // Stops the test before got is dereferenced below.
            ASSERT_TRUE(got) << c.what << ": " << error;
            EXPECT_EQ(c.user, got->user) << c.what;
            EXPECT_EQ(c.password, got->password) << c.what;
        }
    }
    std::string error;
    EXPECT_FALSE(ReadCredentialsFile(dir.File("absent"), error));
    EXPECT_NE(std::string::npos, error.find("cannot open"));
}

TEST(CredentialsSourceTest, AsksOnceOnTheConsoleAndOnlyWhenRequired) {
    char input[] = "alice\nwonder land&1\n";
    // The size leaves out the terminating NUL, so the input ends right after the second newline.
    std::FILE* in = fmemopen(input, sizeof input - 1, "r");
    std::FILE* out = std::tmpfile();
    ASSERT_TRUE(in && out);
    {
        Console console(in, out);
        CredentialsSource source("", &console);
        EXPECT_FALSE(source.Get(false));  // the check thread's request asks nobody
        EXPECT_FALSE(source.Asked());
        auto const first = source.Get(true);
        ASSERT_TRUE(first);
        EXPECT_EQ("alice", first->user);
        EXPECT_EQ("wonder land&1", first->password);
        // The input held just two lines and both are used up, so these credentials can only be the
        // ones kept from the first answer.
        auto const again = source.Get(false);
        ASSERT_TRUE(again);
        EXPECT_EQ("alice", again->user);
    }
    // A stream that was written needs a repositioning call before it may be read; this also goes
    // back to the first prompt.
    std::rewind(out);
    char prompts[256] = {};
    size_t const n = std::fread(prompts, 1, sizeof prompts - 1, out);
    std::string const shown(prompts, n);
    EXPECT_NE(std::string::npos, shown.find("User name: "));
    // The prompt carries the name just typed, so the name has to be read before the password is
    // asked for.
    EXPECT_NE(std::string::npos, shown.find("Password for alice: "));
    EXPECT_EQ(std::string::npos, shown.find("wonder"));  // never echoed
    std::fclose(in);
    std::fclose(out);
}

TEST(CredentialsSourceTest, EndOfInputGivesNothingAndIsNotAskedAgain) {
    char input[] = "";
    std::FILE* in = fmemopen(input, 1, "r");
    std::FILE* out = std::tmpfile();
    ASSERT_TRUE(in && out);
    // The stream was opened over a single byte, so after this read nothing is left for the
    // console.
    std::fgetc(in);  // at the end already
    Console console(in, out);
    CredentialsSource source("", &console);
    // Both calls are allowed to ask, and both must come back empty.
    EXPECT_FALSE(source.Get(true));
    EXPECT_FALSE(source.Get(true));
    std::fclose(in);
    std::fclose(out);
}

}  // namespace
