// test-label: threads
// The timed updateable file: its header, the refresh interval on the engine clock, reading with
// a fallback.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "applayer/updateable_file.h"
#include "engine/applayer/app_services_rig.h"

using TamselAppLayer::UpdateableFile;

namespace {

// The 16 bytes in front of the content: the marker in bytes 0 to 7, the time in seconds in bytes 8
// to 15, both copied raw and so in the byte order of the host.
std::string Header(uint64_t marker, uint64_t time) {
    std::string h(16, '\0');
    std::memcpy(h.data(), &marker, 8);
    std::memcpy(h.data() + 8, &time, 8);
    return h;
}

class UpdateableFileTest : public ::testing::Test {
protected:
    UpdateableFileTest() {
        path = rig.dir.File("list.dat");
        file.Init(path.c_str(), 3600);
    }
    int64_t Now() { return QV::CurrentClock().NowWallMs() / 1000; }

    // Declared first, so its directory is there when the constructor body asks for a path, and it
    // is destroyed last.
    AppTest::ServicesRig rig;
    UpdateableFile file;
    std::string path;
};

TEST_F(UpdateableFileTest, UninitialisedRefusesEverything) {
    UpdateableFile idle;
    QV::QvString out;
    EXPECT_FALSE(idle.IsItTimeToUpdate());
    EXPECT_EQ(idle.ReadContents("d", out), 0x80000002u);
    EXPECT_EQ(idle.WriteContent("x", 1), 0x80000002u);
}

TEST_F(UpdateableFileTest, IntervalOnTheEngineClock) {
    EXPECT_TRUE(file.IsItTimeToUpdate());  // no file
    // The stamp is 3599 seconds old, one short of the 3600 given to Init, so nothing is due yet;
    // the 1000 ms added below bring the age to exactly 3600, which already counts as due.
    ASSERT_EQ(file.WriteContent("doc", Now() - 3599), 0u);
    EXPECT_FALSE(file.IsItTimeToUpdate());
    rig.clock.Advance(1000);
    EXPECT_TRUE(file.IsItTimeToUpdate());
    // The time is current, so only the marker 2 can make the next call return true.
    EXPECT_TRUE(rig.dir.Write("list.dat", Header(2, Now()) + "doc"));
    EXPECT_TRUE(file.IsItTimeToUpdate());  // another marker: deleted
    EXPECT_EQ(rig.dir.Read("list.dat"), "<missing>");
}

TEST_F(UpdateableFileTest, ReadWithFallback) {
    QV::QvString out;
    EXPECT_EQ(file.ReadContents("fallback", out), 0u);
    EXPECT_STREQ(out, "fallback");
    ASSERT_TRUE(rig.dir.Write("list.dat", Header(1, 5)));
    EXPECT_EQ(file.ReadContents("fallback", out), 0u);
    EXPECT_STREQ(out, "fallback");  // a header alone has no content
    std::string bytes("a\0b", 3);
    QV::QvString binary;
    binary.SetString(bytes.data(), 3);
    ASSERT_EQ(file.WriteContent(binary, 7), 0u);
    EXPECT_EQ(rig.dir.Read("list.dat"), Header(1, 7) + bytes);
    EXPECT_EQ(file.ReadContents("fallback", out), 0u);
    EXPECT_EQ(std::string(out.View()), bytes);
    // A wrong marker is an error here, while a missing file or a bare header gives the fallback.
    ASSERT_TRUE(rig.dir.Write("list.dat", Header(3, 5) + "x"));
    EXPECT_EQ(file.ReadContents("fallback", out), 0x80000004u);
}

}  // namespace
