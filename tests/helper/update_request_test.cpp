// The request and reply packets: what the installer writes the helper reads back unchanged,
// and every malformed packet is refused with its reason.

#include <gtest/gtest.h>

#include "update_request.h"

namespace TamselHelper {
namespace {

UpdateRequest Sample() {
    // The values are positional: operation, updatePath, dataDir, installDir, installFileName,
    // appPID. Reordering the struct's fields would silently mix up the strings.
    return {"update", "/home/u/com.tamsel.tamselwifi.AbCdEf/Tamsel Skylet.app", "/home/u/.local/share/Tamsel/Tamsel Skylet",
            "/opt/tamsel", "Tamsel Skylet.app", "4242"};
}

TEST(PatchlingRequest, RoundTrip) {
    std::string why;
    auto const decoded = DecodeRequest(EncodeRequest(Sample()), why);
    ASSERT_TRUE(decoded) << why;
    EXPECT_EQ(decoded->operation, "update");
    EXPECT_EQ(decoded->updatePath, Sample().updatePath);
    EXPECT_EQ(decoded->dataDir, Sample().dataDir);
    EXPECT_EQ(decoded->installDir, "/opt/tamsel");
    EXPECT_EQ(decoded->installFileName, "Tamsel Skylet.app");
    EXPECT_EQ(decoded->appPID, "4242");
    EXPECT_EQ(DecodeReply(EncodeReply()), std::optional<std::string>("Got request."));
}

TEST(PatchlingRequest, MalformedPacketsAreRefused) {
    std::string const good = EncodeRequest(Sample());
    // The packets are keys and values that each end in NUL, so literals with NULs inside need
    // their exact length: "operation", NUL, "update", NUL is 9 + 1 + 6 + 1 = 17. In
    // "appPID\0001\0" the escape \000 takes three octal digits, leaving the character 1 as the
    // value, 9 bytes in all. Appending to the good packet keeps everything before the extra pair
    // valid, so only that pair can be the reason.
    struct Case {
        const char* name;
        std::string packet;
        const char* why;
    } const cases[] = {
        {"empty", "", "malformed packet"},
        {"no terminator", good.substr(0, good.size() - 1), "malformed packet"},
        {"key without value", std::string("operation", 9), "malformed packet"},
        {"unknown key", good + std::string("extra\0x\0", 8), "unknown key \"extra\""},
        {"repeated key", good + std::string("appPID\0001\0", 9), "repeated key \"appPID\""},
        {"missing key", std::string("operation\0update\0", 17), "missing key \"updatePath\""},
        {"too long", std::string(kMaxPacketBytes + 1, 'a'), "packet too long"},
    };
    for (auto const& c : cases) {
        std::string why;
        EXPECT_FALSE(DecodeRequest(c.packet, why)) << c.name;
        // The reason is compared in full, so a packet refused for a different cause fails the test
        // too.
        EXPECT_EQ(why, c.why) << c.name;
    }
    // Two complete pairs with the same key, 8 bytes each, are refused rather than one of them
    // winning.
    EXPECT_FALSE(DecodeReply(std::string("reply\0a\0reply\0b\0", 16)));
    EXPECT_FALSE(DecodeReply("reply"));
}

}  // namespace
}  // namespace TamselHelper
