// The packet-loss test's control messages: exact bytes out, only whole expected messages in.
#include <gtest/gtest.h>

#include <vector>

#include "testlib/plc_messages.h"

namespace {

using namespace Trevanta;
using Bytes = std::vector<uint8_t>;

// Every request opens with a 16-bit type, high byte first, and the same four magic bytes; only the
// start request carries arguments, as three 32-bit values.
TEST(PlcMessagesTest, BuildsBigEndianMessages) {
    EXPECT_EQ(BuildPlcFindServer(), (Bytes{0, 1, 0xA9, 0x4B, 0x61, 0x07}));
    EXPECT_EQ(BuildPlcStopStream(), (Bytes{0, 6, 0xA9, 0x4B, 0x61, 0x07}));
    // 1000 is 0x03E8, the one argument here that needs two bytes.
    EXPECT_EQ(BuildPlcStartStream(30, 200, 1000),
              (Bytes{0, 3, 0xA9, 0x4B, 0x61, 0x07, 0, 0, 0, 30, 0, 0, 0, 200, 0, 0, 0x03, 0xE8}));
}

TEST(PlcMessagesTest, ReadsOnlyWholeExpectedMessages) {
    Bytes here = {0, 2, 0xA9, 0x4B, 0x61, 0x07};
    EXPECT_TRUE(ReadPlcServerHere(here.data(), here.size()));
    for (size_t cut = 0; cut < here.size(); ++cut) EXPECT_FALSE(ReadPlcServerHere(here.data(), cut)) << cut;
    Bytes wrongMagic = {0, 2, 0xA9, 0x4B, 0x61, 0x08};
    Bytes find = BuildPlcFindServer();
    EXPECT_FALSE(ReadPlcServerHere(wrongMagic.data(), wrongMagic.size()));
    // Length and magic match here, so only the type, 1 instead of 2, can refuse it.
    EXPECT_FALSE(ReadPlcServerHere(find.data(), find.size()));
    // The length is right for this message, so the refusal must come from the null pointer.
    EXPECT_FALSE(ReadPlcServerHere(nullptr, 6));

    Bytes started = {0, 4, 0x12, 0x34};
    uint16_t id = 0;
    ASSERT_TRUE(ReadPlcStreamStarted(started.data(), started.size(), &id));
    EXPECT_EQ(id, 0x1234);
    EXPECT_FALSE(ReadPlcStreamStarted(started.data(), 3, &id));
    // A data packet has its stream id at the same offset, but its type is 5, not 4.
    Bytes data = {0, 5, 0x12, 0x34, 0, 1};
    EXPECT_FALSE(ReadPlcStreamStarted(data.data(), data.size(), &id));
}

}  // namespace
