// test-label: threads
// The satellite file cache against the fake controller on loopback, with a scaled clock: loads
// in modes 2 and 1, the file list's bounds, reloads on changes, configuration documents with the
// client's address, serving through the agent web server, and silence in mode 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "satellite_fixture.h"
#include "support/test_clocks.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/audit_log.h"
#include "testlib/authorisation.h"
#include "testlib/controller_record.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/satellite_cache.h"
#include "testlib/satellite_files.h"
#include "testlib/satellite_requests.h"
#include "testlib/web_pages.h"
#include "web_client.h"

using namespace Trevanta;
using TestlibTest::Curl;

namespace {

bool Has(const std::string& text, const std::string& word) { return text.find(word) != std::string::npos; }

// On a clock 5 times real time: the cache's fetches from the fake controller (a real-time server)
// wait on it, and at 20 times their 10 s connect and 30 s reply were half a second and a second
// and a half of real time, which a loaded machine overran (a fetch failed and the next file of
// the list took its place). The drop delay of a changed signature still passes in 2 real s.
class SatelliteCacheTest : public TestlibTest::SatelliteFixture {
protected:
    SatelliteCacheTest() : SatelliteFixture(5) {}
    // Sorted, so the expected lists below don't depend on the order in which the cache returns its
    // files.
    std::vector<std::string> Names() {
        auto names = CachedFileNames();
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(SatelliteCacheTest, LoadsWithTheListInModeTwoAndWithoutInModeOne) {
    // The declared size matches the body set on the next line: 9 characters of markup plus CR and
    // LF make 11.
    fake_.SetSatelliteFileList("file=/index.html,size=11\ngetfrom=/velora/sat/index.html\n");
    fake_.SetSatelliteFile("/velora/sat/index.html", "<p>hi</p>\r\n");
    Authorise("runserver=yes\nlastmod=77\n");
    ASSERT_TRUE(CheckUntilValid());
    // examples.css and trvspeed.jar are not in the controller's list, yet they are cached here and
    // again in mode 1 below; only index.html comes from the list.
    EXPECT_EQ(Names(), (std::vector<std::string>{"examples.css", "index.html", "trvspeed.jar"}));
    EXPECT_EQ(fake_.Count("/velora/satellite/hbsslist"), 1u);
    EXPECT_EQ(SatServerGetDefaultPage(), "index.html");
    for (auto const& r : fake_.Requests()) {
        // Only the value of the second query parameter is checked; at(1) throws, and so fails the
        // test, when the request carries fewer than two.
        if (r.path == "/velora/satellite/hbsslist") EXPECT_EQ(r.query.at(1).second, "trv");
    }

    // Mode 1 with a new signature: dropped after the delay, loaded again without the list.
    Authorise("runserver=ao\nlastmod=78\n");
    // One check by hand must already see lastmod go from 77 to 78 and make the cache invalid.
    // Without the assertion after it, CheckUntilValid could return at once on the old files and
    // prove no reload.
    CheckVeloraCache();
    EXPECT_FALSE(VeloraCacheValid());
    ASSERT_TRUE(CheckUntilValid());
    EXPECT_EQ(Names(), (std::vector<std::string>{"examples.css", "trvspeed.jar"}));
    // Still the one request from the mode 2 load, so the mode 1 reload did not ask for the list.
    EXPECT_EQ(fake_.Count("/velora/satellite/hbsslist"), 1u);

    // A new satellite hash reloads too.
    size_t const before = fake_.Count("/velora/examples.css");
    // lastmod stays at 78, so the hash is the only difference that can cause the reload. The
    // growing count of examples.css requests proves the files were fetched again, which a cache
    // that merely stayed valid would not show.
    Authorise("runserver=ao\nlastmod=78\nsatellitehash=abc\n");
    ASSERT_TRUE(CheckUntilValid());
    EXPECT_GT(fake_.Count("/velora/examples.css"), before);
}

// Each entry but max.jar breaks one rule, and the load must pass over it and still end with a
// valid cache.
TEST_F(SatelliteCacheTest, ListBounds) {
    fake_.SetSatelliteFileList(
        "file=/max.jar,size=499999\ngetfrom=/velora/f/max.jar\n"
        "file=/over.jar,size=500000\ngetfrom=/velora/f/over.jar\n"
        "file=/neg.jar,size=-5\ngetfrom=/velora/f/neg.jar\n"
        "file=/liar.bin,size=10\ngetfrom=/velora/f/liar.bin\n"
        "file=/bad name.css\ngetfrom=/velora/f/bad name.css\n"
        "file=/cut.html,size=100\ngetfrom=/velora/f/cut.html\n");
    fake_.SetSatelliteFile("/velora/f/max.jar", std::string(499999, 'm'));
    fake_.SetSatelliteFile("/velora/f/over.jar", std::string(500000, 'o'));
    fake_.SetSatelliteFile("/velora/f/neg.jar", "n");
    // Declared as 10 bytes but sent as 600000, so the declared size lets it through and only the
    // fetch itself can fail it.
    fake_.SetSatelliteFile("/velora/f/liar.bin", std::string(600000, 'l'));
    fake_.SetSatelliteFile("/velora/f/cut.html", std::string(100, 'c'));
    QVTest::ScriptedResponse cut;
    cut.body = std::string(100, 'c');
    // The reply breaks off after 40 of its 100 body bytes; such a part must not be cached as the
    // file.
    cut.closeAfterBodyBytes = 40;
    fake_.AddFault("/velora/f/cut.html", 1, cut);
    Authorise("runserver=yes\nlastmod=5\n");
    ASSERT_TRUE(CheckUntilValid());
    EXPECT_EQ(Names(), (std::vector<std::string>{"examples.css", "max.jar", "trvspeed.jar"}));
    std::string const audit = AuditLogContent();
    EXPECT_TRUE(Has(audit, "Reject over.jar - too large"));
    EXPECT_TRUE(Has(audit, "Reject neg.jar - bad size"));
    EXPECT_TRUE(Has(audit, "Ignoring velora/f/bad name.css - bad file name"));
    EXPECT_TRUE(Has(audit, "Failed to cache 'liar.bin'."));
    EXPECT_TRUE(Has(audit, "Failed to cache 'cut.html'."));
    // The declared size alone rules the file out: 500000 is refused where 499999 passes, and no
    // request is spent on it.
    EXPECT_EQ(fake_.Count("/velora/f/over.jar"), 0u);
}

TEST_F(SatelliteCacheTest, SoftLimitSkipsStyleSheetsButNotPages) {
    std::string list;
    for (int i = 0; i < 5; ++i) {
        std::string const name = "s" + std::to_string(i) + ".css";
        list += "file=/" + name + ",size=450000\ngetfrom=/velora/f/" + name + "\n";
        fake_.SetSatelliteFile("/velora/f/" + name, std::string(450000, 's'));
    }
    // Listed last, after the style sheets have used up the room. s0 to s3 take 1800000 bytes; s4
    // would bring that to 2250000 and is skipped, while this page brings it to the same total and
    // is kept.
    list += "file=/page.html,size=450000\ngetfrom=/velora/f/page.html\n";
    fake_.SetSatelliteFile("/velora/f/page.html", std::string(450000, 'p'));
    fake_.SetSatelliteFileList(list);
    Authorise("runserver=yes\nlastmod=6\n");
    ASSERT_TRUE(CheckUntilValid());
    EXPECT_EQ(Names(), (std::vector<std::string>{"examples.css", "page.html", "s0.css", "s1.css", "s2.css", "s3.css",
                                                 "trvspeed.jar"}));
    EXPECT_TRUE(Has(AuditLogContent(), "Ignoring velora/f/s4.css - cache is full"));
}

TEST_F(SatelliteCacheTest, ServedThroughTheWebServer) {
    fake_.SetSatelliteFileList("file=/index.html\ngetfrom=/velora/sat/index.html\n");
    fake_.SetSatelliteFile("/velora/sat/index.html", "<p>satellite</p>");
    // The two documents differ in form: this one has CR LF line ends and a line after the address,
    // the next has bare LF and ends right at the address. Replacing the address must keep both
    // forms.
    fake_.SetVlsForTestId(5, "vls.version=8.0\r\nvls.clientip=10.9.9.9\r\nvls.xfer=1\r\n");
    fake_.SetVlsForTestId(6, "vls.version=8.0\nvls.clientip=10.9.9.9");
    Authorise("runserver=yes\nlastmod=9\n");
    ASSERT_TRUE(CheckUntilValid());
    StartServer();
    EXPECT_TRUE(Has(Curl({"-D", "-", base_ + "/velora"}).out, "Location: /velora/index.html\r\n"));
    EXPECT_EQ(Curl({base_ + "/velora/index.html"}).out, "<p>satellite</p>");
    EXPECT_EQ(Curl({base_ + "/velora/VeloraServer/vls?testid=5"}).out,
              "vls.version=8.0\r\nvls.clientip=127.0.0.1\r\nvls.xfer=1\r\n");
    EXPECT_EQ(Curl({base_ + "/velora/VeloraServer/vls?testid=6"}).out, "vls.version=8.0\nvls.clientip=127.0.0.1");
    EXPECT_EQ(Curl({"-w", "%{http_code}", "-o", "/dev/null", base_ + "/velora/VeloraServer/vls?testid=12345678901"}).out,
              "404");
    // Kept: asked again, the controller is not.
    size_t const asked = fake_.Count("/velora/VeloraServer/vls");
    Curl({base_ + "/velora/VeloraServer/vls?testid=5"});
    EXPECT_EQ(fake_.Count("/velora/VeloraServer/vls"), asked);
    EXPECT_TRUE(Has(Curl({base_ + "/velora/help"}).out, "href=\"/velora/index.html\""));
}

TEST_F(SatelliteCacheTest, ModeZeroSendsNothing) {
    fake_.SetCorvaneConfig("status=authgranted\nlastmod=9\n");
    ASSERT_TRUE(RequestAuthorisation());
    // Taken after the authorisation, whose own request must not count against the cache checks.
    size_t const before = fake_.Requests().size();
    // Five checks 3 s apart cover 15 s of the library clock, about 3 real seconds at this
    // fixture's pace.
    for (int i = 0; i < 5; ++i) {
        CheckVeloraCache();
        Suspend(3000);
    }
    EXPECT_FALSE(VeloraCacheLoading());
    EXPECT_EQ(fake_.Requests().size(), before);
    EXPECT_TRUE(CachedFileNames().empty());
}

TEST(SatelliteFiles, InputTable) {
    // Only the first two entries survive: c.css has a size with too many digits, d.css a size that
    // is no number, and e has no getfrom line. The entry for b.jar has no size, which reads as 0,
    // and its source ends at the comma.
    auto const entries = DecodeServerFileList(
        "file=/a.html,size=12\r\ngetfrom=/velora/a.html\nfile=/b.jar\ngetfrom=/x/b.jar,rest\n"
        "file=/c.css,size=99999999999999\ngetfrom=/c.css\nfile=/d.css,size=abc\ngetfrom=/d.css\nfile=/e");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "a.html");
    EXPECT_EQ(entries[0].source, "velora/a.html");
    EXPECT_EQ(entries[0].size, 12u);
    EXPECT_EQ(entries[1].name, "b.jar");
    EXPECT_EQ(entries[1].source, "x/b.jar");
    EXPECT_EQ(entries[1].size, 0u);

    // A path without a testid is accepted and gives -2. A negative number is accepted and ends at
    // the ampersand; ten digits, an empty value or a trailing letter are refused, and id is then
    // not compared.
    struct Case {
        const char* path;
        bool ok;
        int id;
    } const ids[] = {{"velora/VeloraServer/vls", true, -2}, {"vls?testid=42", true, 42}, {"vls?testid=-7&x=1", true, -7},
                     {"vls?testid=1234567890", false, 0}, {"vls?testid=", false, 0}, {"vls?testid=4x", false, 0}};
    for (auto const& c : ids) {
        int id = 0;
        EXPECT_EQ(VlsTestIdFromPath(c.path, &id), c.ok) << c.path;
        if (c.ok) EXPECT_EQ(id, c.id) << c.path;
    }
    std::string out;
    // With no vls.clientip line there is nothing to replace, and the result is false.
    EXPECT_FALSE(RewriteVlsClientIp("vls.version=8.0\n", 0x7F000001, &out));
    // The address is a number with its first part in the highest byte: 0x0A000001 is written as
    // 10.0.0.1. The last line has no line end, and none is added.
    ASSERT_TRUE(RewriteVlsClientIp("a\nvls.clientip=1.2.3.4", 0x0A000001, &out));
    EXPECT_EQ(out, "a\nvls.clientip=10.0.0.1");
}

}  // namespace
