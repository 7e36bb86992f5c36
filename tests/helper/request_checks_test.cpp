// The path rules of update requests, decided from the file system.

#include <gtest/gtest.h>
#include <unistd.h>

#include "request_checks.h"
#include "support/temp_dir.h"

namespace TamselHelper {
namespace {

// A plain name needs something before ".app", no leading dot, no slash and no control character
// such as the newline.
TEST(PatchlingChecks, PlainBundleNames) {
    struct Case {
        const char* name;
        bool plain;
    } const cases[] = {
        {"Tamsel Skylet.app", true}, {"x.app", true},         {".app", false},       {".hidden.app", false},
        {"a/b.app", false},          {"..", false},           {"Tamsel Skylet", false}, {"bad\n.app", false},
        {"", false},
    };
    for (auto const& c : cases) EXPECT_EQ(IsPlainBundleName(c.name), c.plain) << c.name;
    // 300 letters and the suffix make 304 bytes, more than the 255 a Linux file name can have.
    EXPECT_FALSE(IsPlainBundleName(std::string(300, 'a') + ".app"));
}

TEST(PatchlingChecks, CanonicalPaths) {
    QVTest::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    std::string const real = dir.Path();
    // realpath of the temporary folder itself may differ when $TMPDIR has a link in it.
    char* resolved = realpath(real.c_str(), nullptr);
    std::string const base = resolved;
    free(resolved);
    // The link points back at its own folder, so base and base/link name the same place and differ
    // only in how they are spelled.
    ASSERT_EQ(symlink(base.c_str(), (base + "/link").c_str()), 0);
    // A missing tail is accepted as long as the part before it has no link, which is why
    // base/missing/deeper passes and base/link/missing does not. The root itself is refused
    // although it is absolute.
    struct Case {
        std::string path;
        bool canonical;
    } const cases[] = {
        {base, true},
        {base + "/missing/deeper", true},
        {base + "/link", false},
        {base + "/link/missing", false},
        {base + "/./x", false},
        {base + "/../x", false},
        {base + "//x", false},
        {base + "/", false},
        {"relative/path", false},
        {"/", false},
    };
    for (auto const& c : cases) EXPECT_EQ(IsCanonicalPath(c.path), c.canonical) << c.path;
}

TEST(PatchlingChecks, ParentOf) {
    EXPECT_EQ(ParentOf("/a/b"), "/a");
    // The parent of a top-level name keeps the root slash instead of becoming empty.
    EXPECT_EQ(ParentOf("/a"), "/");
    EXPECT_EQ(ParentOf("a"), ".");
}

}  // namespace
}  // namespace TamselHelper
