// The operator page cache against the loopback test server: seeding never overwrites, weekly
// refresh, If-Modified-Since in English GMT in any locale, 200 / 304 / 500, reports only for
// the reported pages, one refresh at a time.
// test-label: threads

#include "web_file_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <clocale>
#include <chrono>
#include <memory>
#include <thread>

#include "http_date.h"
#include "support/temp_dir.h"
#include "testserver/test_server.h"
#include "update_fakes.h"

namespace SkyletApp {
namespace {

using QVTest::ScriptedResponse;

class WebFileCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start());
        ASSERT_TRUE(dir_.Ok());
        ASSERT_EQ(mkdir(dir_.File("seed").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir_.File("seed-de").c_str(), 0755), 0);
    }
    WebFileCache::Config Config() {
        WebFileCache::Config c;
        c.cacheDir = dir_.File("data/web_cache");
        c.seedDirs = {dir_.File("seed"), dir_.File("seed-de")};
        c.pages = DefaultWebCachePages(server_.BaseUrl());
        c.timeoutMs = 5000;
        return c;
    }
    bool MakeCacheWith(const std::string& name, const std::string& text) {
        return (mkdir(dir_.File("data").c_str(), 0700) == 0 || errno == EEXIST) &&
               (mkdir(dir_.File("data/web_cache").c_str(), 0700) == 0 || errno == EEXIST) &&
               dir_.Write("data/web_cache/" + name, text);
    }
    std::string Cached(const std::string& name) { return dir_.Read("data/web_cache/" + name); }
    void Route(const std::string& path, int status, const std::string& body) {
        ScriptedResponse r;
        r.status = status;
        r.body = body;
        server_.SetRoute(path, r);
    }

    QVTest::TestServer server_;
    QVTest::TempDir dir_;
    FakeBridge bridge_;
    MemorySettings settings_;
    FakeTime time_;
};

TEST(WebFileCacheDate, EnglishGmtInAnyLocale) {
    std::string const before = FormatHttpDate(784111777);
    EXPECT_EQ(before, "Sun, 06 Nov 1994 08:49:37 GMT");
    if (std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        EXPECT_EQ(FormatHttpDate(784111777), before);
        unsetenv("TZ");
        tzset();
        std::setlocale(LC_ALL, "C");
    }
}

// Seeding copies new pages from both folders, skips folders and keeps every cached copy.
TEST_F(WebFileCacheTest, SeedingNeverOverwrites) {
    ASSERT_TRUE(dir_.Write("seed/contact.html", "bundle contact"));
    ASSERT_TRUE(dir_.Write("seed/pleasewait.html", "please wait"));
    ASSERT_TRUE(dir_.Write("seed-de/pricing.html", "Preise"));
    ASSERT_EQ(mkdir(dir_.File("seed/images").c_str(), 0755), 0);
    ASSERT_TRUE(MakeCacheWith("contact.html", "refreshed contact"));
    WebFileCache cache(Config(), bridge_, settings_, time_);
    cache.Seed();
    EXPECT_EQ(Cached("contact.html"), "refreshed contact");
    EXPECT_EQ(Cached("pleasewait.html"), "please wait");
    EXPECT_EQ(Cached("pricing.html"), "Preise");
    EXPECT_EQ(Cached("images"), "<missing>");
}

// No cached copy: no If-Modified-Since; 200 stores the body as received, sets the date and
// reports the reported pages only; a server setting replaces the built-in address.
TEST_F(WebFileCacheTest, FirstRefreshStoresAndReports) {
    std::string const page = "<html>\xe9t\xe9</html>";  // not UTF-8: kept byte for byte
    Route("/shared/contact/", 200, "contact");
    Route("/shared/additional_charges/", 200, page);
    Route("/elsewhere", 200, "inflight");
    bridge_.SetAppSetting("/inflight/pricing/url/", server_.Url("/elsewhere"));
    WebFileCache cache(Config(), bridge_, settings_, time_);
    cache.Seed();
    EXPECT_TRUE(cache.UpdateCache());
    auto const requests = server_.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (auto const& r : requests) {
        EXPECT_FALSE(r.HasHeader("If-Modified-Since")) << r.path;
        EXPECT_EQ(r.Header("User-Agent"), "SkyletTest/1.0");
    }
    EXPECT_EQ(Cached("contact.html"), "contact");
    EXPECT_EQ(Cached("pricing.html"), page);
    EXPECT_EQ(Cached("inflightpricing.html"), "inflight");
    struct stat st{};
    ASSERT_EQ(stat(dir_.File("data/web_cache/pricing.html").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(settings_.Time("contact.html_Date"), time_.NowSeconds());
    auto const reports = bridge_.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].kind, "OFFLINE_PRICING");
    EXPECT_EQ(reports[0].url, server_.Url("/shared/additional_charges/"));
    EXPECT_EQ(reports[0].result, "SUCCESS");
    EXPECT_FALSE(reports[0].start);
    EXPECT_EQ(reports[0].next, time_.NowSeconds() + kWebCacheRefreshSeconds);
    EXPECT_EQ(reports[1].url, server_.Url("/elsewhere"));
}

// A page refreshed three days ago is not asked for; after a week it is, with the cached
// copy's date; 304 renews the date without a report, 500 changes nothing and is logged.
TEST_F(WebFileCacheTest, WeeklyRefreshAnd304And500) {
    ASSERT_TRUE(MakeCacheWith("contact.html", "old contact"));
    ASSERT_TRUE(MakeCacheWith("pricing.html", "old pricing"));
    ASSERT_TRUE(MakeCacheWith("inflightpricing.html", "old inflight"));
    utimbuf const times{784111777, 784111777};
    ASSERT_EQ(utime(dir_.File("data/web_cache/pricing.html").c_str(), &times), 0);
    int64_t const threeDaysAgo = time_.NowSeconds() - 3 * 86400;
    for (auto const* f : {"contact.html", "pricing.html", "inflightpricing.html"}) {
        settings_.SetTime(WebFileCache::DateKey(f), threeDaysAgo);
    }
    Route("/shared/contact/", 500, "boom");
    Route("/shared/additional_charges/", 304, "");
    WebFileCache cache(Config(), bridge_, settings_, time_);
    EXPECT_TRUE(cache.UpdateCache());
    EXPECT_EQ(server_.RequestCount(), 0u);
    EXPECT_TRUE(bridge_.Logged("No update for pricing.html, only been: 259200 seconds"));

    time_.Advance(5 * 86400);
    EXPECT_TRUE(cache.UpdateCache());
    auto const requests = server_.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].Header("If-Modified-Since"), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(Cached("contact.html"), "old contact");
    EXPECT_EQ(settings_.Time("contact.html_Date"), threeDaysAgo);
    EXPECT_TRUE(bridge_.Logged("HTTP Load failed: " + server_.Url("/shared/contact/")));
    EXPECT_EQ(Cached("pricing.html"), "old pricing");
    EXPECT_EQ(settings_.Time("pricing.html_Date"), time_.NowSeconds());
    EXPECT_TRUE(bridge_.Reports().empty());

    // The failed page is tried again on the next tick.
    server_.ClearRequests();
    EXPECT_TRUE(cache.UpdateCache());
    EXPECT_EQ(server_.RequestCount(), 1u);
}

// While one refresh runs, another does nothing; the background refresh ends with the cache.
TEST_F(WebFileCacheTest, OneRefreshAtATime) {
    ScriptedResponse stall;
    stall.stallBeforeReply = true;
    server_.SetRoute("/shared/contact/", stall);
    WebFileCache cache(Config(), bridge_, settings_, time_);
    cache.StartUpdateCache();
    ASSERT_TRUE(server_.WaitForStalls(1));
    EXPECT_FALSE(cache.UpdateCache());
    cache.StartUpdateCache();  // still running: no second thread
    Route("/shared/contact/", 200, "contact");
    server_.Release();
    cache.Wait();
    EXPECT_EQ(server_.Requests().front().path, "/shared/contact/");
    EXPECT_TRUE(cache.UpdateCache());
}

// Cancel, from another thread, ends a refresh whose server never answers without waiting for it
// (a quit asks every transfer to end before it waits for any), refuses every later refresh, and
// the destructor's join then finds the thread ended or ending.
TEST_F(WebFileCacheTest, CancelEndsARefreshWithoutWaitingAndRefusesLaterOnes) {
    ScriptedResponse stall;
    stall.stallBeforeReply = true;
    server_.SetRoute("/shared/contact/", stall);
    auto cache = std::make_unique<WebFileCache>(Config(), bridge_, settings_, time_);
    cache->StartUpdateCache();
    ASSERT_TRUE(server_.WaitForStalls(1));
    auto const asked = std::chrono::steady_clock::now();
    std::thread([&] { cache->Cancel(); }).join();
    // The cancel itself does not wait for the transfer (which ends at libcurl's next look, up to
    // about a second later).
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
    cache->Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3)) << "the refresh ran on";
    EXPECT_EQ(server_.Requests().size(), 1u) << "the refresh went on to the next page";
    cache->StartUpdateCache();  // refused: no thread, no request
    cache.reset();
    EXPECT_EQ(server_.Requests().size(), 1u);
    server_.Release();
}
}  // namespace
}  // namespace SkyletApp
