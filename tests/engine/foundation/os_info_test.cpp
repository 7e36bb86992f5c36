/*
 * Checks how the system description is built from its parts, first on fixed input and then on the
 * running machine. Kernel release text is parsed into three numbers, and os-release text is
 * reduced to an identifier with an optional version. Both go with the processor name into one
 * semicolon-separated line of limited length. The live test compares that line with what uname
 * reports.
 */
#include "foundation/os_info.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <regex>
#include <string>

#include "foundation/platform_identity.h"

namespace {

TEST(OSInfo, KernelRelease) {
    struct Case {
        const char* release;
        unsigned major, minor, build;
    } cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"5.15.167.4-microsoft-standard-WSL2", 5, 15, 167},
        {"6.8.0", 6, 8, 0},
        {"4.19", 4, 19, 0},
        {"6-rc1", 6, 0, 0},
        {"", 0, 0, 0},
        {"custom", 0, 0, 0},
        {nullptr, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const QV::KernelVersion v = QV::OSInfo::ParseKernelRelease(c.release);
        EXPECT_EQ(v.major, c.major) << (c.release ? c.release : "null");
        EXPECT_EQ(v.minor, c.minor) << (c.release ? c.release : "null");
        EXPECT_EQ(v.build, c.build) << (c.release ? c.release : "null");
    }
}

// The result is ID, then a space and VERSION_ID if there is one, without quotes or carriage
// returns. Semicolons and parentheses are dropped too, since a semicolon separates the fields of
// the final line.
TEST(OSInfo, DistributionFromOsRelease) {
    struct Case {
        const char* contents;
        const char* distribution;
    } cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n",
         "debian 12"},
        {"NAME=\"Arch Linux\"\nID=arch\nBUILD_ID=rolling\n", "arch"},                       // rolling: no version
        {"ID='opensuse-tumbleweed'\r\nVERSION_ID=\"20250101\"\r\n", "opensuse-tumbleweed 20250101"},
        {"ID=\"evil;(x)\nVERSION_ID=1\n", "evilx 1"},                                        // field breakers dropped
        {"ID_LIKE=debian\nVERSION_CODENAME=jammy\n", ""},                                   // only exact keys count
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(QV::OSInfo::DistributionFromOsRelease(c.contents), c.distribution) << c.contents;
}

// When the line is too long, the distribution gives way first. "Linux " takes 6 characters and
// ";06.01.0000;x86_64" takes 18, so 40 of the 80 letters fit in 64. With a 70-letter processor
// even the bare 17-character start is too much, so the distribution goes entirely and the end is
// cut, leaving 47 letters.
TEST(OSInfo, DescriptionFormatAndLimit) {
    struct Case {
        std::string distribution;
        QV::KernelVersion version;
        std::string processor;
        std::string text;
    } cases[] = {
        {"debian 12", {6, 1, 0}, "x86_64", "Linux debian 12;06.01.0000;x86_64"},
        {"", {5, 15, 167}, "aarch64", "Linux;05.15.0167;aarch64"},
        {"", {0, 0, 0}, " Unknown", "Linux;00.00.0000; Unknown"},
        {std::string(80, 'd'), {6, 1, 0}, "x86_64", "Linux " + std::string(64 - 6 - 18, 'd') + ";06.01.0000;x86_64"},
        {"x", {6, 1, 0}, std::string(70, 'p'), ("Linux;06.01.0000;" + std::string(70, 'p')).substr(0, 64)},
    };
    for (const Case& c : cases) {
        const std::string text = QV::OSInfo::FormatOSInfo(c.distribution, c.version, c.processor);
        EXPECT_EQ(text, c.text);
        EXPECT_LE(text.size(), QV::kMaxOsInfoLength);
    }
}

// The live description is truthful: this kernel's numbers and machine, within the limit.
TEST(OSInfo, LiveSystem) {
    struct utsname names {};
    ASSERT_EQ(uname(&names), 0);
    const QV::KernelVersion v = QV::OSInfo::ParseKernelRelease(names.release);
    const std::string text(static_cast<const char*>(QV::OSInfo::GetOSInfo()));
    EXPECT_LE(text.size(), QV::kMaxOsInfoLength);
    std::smatch m;
    // The widths are minimums because the numbers are padded, not cut. The match results point
    // into text, which must therefore outlive them.
    ASSERT_TRUE(std::regex_match(text, m, std::regex(R"(^(Linux[^;]*);(\d{2,})\.(\d{2,})\.(\d{4,});([^;]+)$)"))) << text;
    // stoul reads base 10 here, so the padding zeros do not matter: "06" is 6 and "08" is not
    // taken as octal.
    EXPECT_EQ(std::stoul(m[2].str()), v.major);
    EXPECT_EQ(std::stoul(m[3].str()), v.minor);
    EXPECT_EQ(std::stoul(m[4].str()), v.build);
    EXPECT_EQ(m[5].str(), names.machine);
    EXPECT_EQ(QV::OSInfo::MajorVersion(), v.major);
    EXPECT_EQ(std::string(QV::OSInfo::Processor()), names.machine);
    QV::QvString device;
    QV::OSInfo::GetDevice(device);
    EXPECT_EQ(std::string(device), "Linux");
    EXPECT_NE(QV::OSInfo::GetOS(), 0);
}

}  // namespace
