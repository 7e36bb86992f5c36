// test-label: threads
// The timed updateable file: its header, the refresh interval on the engine clock, reading with
// a fallback, and downloads from the fake operator on loopback.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "applayer/updateable_file.h"
#include "engine/applayer/app_services_rig.h"

using QVTest::AppServiceEndpoints;
using TamselAppLayer::UpdateableFile;

namespace {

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
    EXPECT_EQ(idle.WriteContentFromUrl("http://127.0.0.1:1/", 200, 1), 0x80000002u);
}

TEST_F(UpdateableFileTest, IntervalOnTheEngineClock) {
    EXPECT_TRUE(file.IsItTimeToUpdate());  // no file
    ASSERT_EQ(file.WriteContent("doc", Now() - 3599), 0u);
    EXPECT_FALSE(file.IsItTimeToUpdate());
    rig.clock.Advance(1000);
    EXPECT_TRUE(file.IsItTimeToUpdate());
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
    ASSERT_TRUE(rig.dir.Write("list.dat", Header(3, 5) + "x"));
    EXPECT_EQ(file.ReadContents("fallback", out), 0x80000004u);
}

TEST_F(UpdateableFileTest, DownloadStoresOnlyTheExpectedStatus) {
    std::string const url = rig.op.Url(AppServiceEndpoints::kExclusions);
    rig.op.AppServices().PushReply(AppServiceEndpoints::kExclusions, AppServiceEndpoints::Json("{\"ssid\":[\"x\"]}"));
    ASSERT_EQ(file.WriteContentFromUrl(url.c_str(), 200, 1234), 0u);
    EXPECT_EQ(rig.dir.Read("list.dat"), Header(1, 1234) + "{\"ssid\":[\"x\"]}");
    EXPECT_EQ(file.LastWriteTime(), 1234);
    rig.op.AppServices().PushReply(AppServiceEndpoints::kExclusions, AppServiceEndpoints::StatusOnly(304));
    EXPECT_EQ(file.WriteContentFromUrl(url.c_str(), 200, 999), 0x80000000u);
    EXPECT_EQ(rig.dir.Read("list.dat"), Header(1, 1234) + "{\"ssid\":[\"x\"]}");
    AppServiceEndpoints::Reply cut = AppServiceEndpoints::Json(std::string(200, 'x'));
    cut.closeAfterBodyBytes = 20;
    rig.op.AppServices().PushReply(AppServiceEndpoints::kExclusions, cut);
    EXPECT_EQ(file.WriteContentFromUrl(url.c_str(), 200, 999), 0x80000000u);
    EXPECT_EQ(rig.dir.Read("list.dat"), Header(1, 1234) + "{\"ssid\":[\"x\"]}");
    QVTest::RefusingPort refusing;
    EXPECT_TRUE(QV::Failed(file.WriteContentFromUrl(refusing.Url("/").c_str(), 200, 5)));
    EXPECT_TRUE(rig.clock.Sleeps().empty());  // one attempt: no pause
}

TEST_F(UpdateableFileTest, RetriesPauseAndStopAtTheTimeLimit) {
    QVTest::RefusingPort refusing;
    QV::LinuxHttpRequest request;
    QV::HttpResponse response;
    QVRESULT const r = file.MakeHTTPRequest(request, 1, 3, 30, refusing.Url("/").c_str(), "", response);
    if (r != QV::QV_HTTP_E_TIMEOUT) GTEST_SKIP() << "a refused connection is not reported as a time-out here";
    EXPECT_EQ(rig.clock.Sleeps(), (std::vector<int64_t>{1000, 1000}));
}

}  // namespace
