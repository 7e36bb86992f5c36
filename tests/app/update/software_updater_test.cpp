// The updater core against the fake update service (check over HTTP with the service's
// challenge, archives over HTTPS with the test PKI), a fake bridge and a stepped clock: the
// weekly and daily rules, the reports, the faults the core must not repeat (non-2xx and
// unanswered checks, non-2xx downloads, http archives, failed unpacks), unpacking safety and
// the start of the unpacked program.
// test-label: threads

#include "software_updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "operator/fake_update_service.h"
#include "support/stopped_thread.h"
#include "support/temp_dir.h"
#include "testserver/test_pki.h"
#include "testserver/test_server.h"
#include "update_fakes.h"

namespace SkyletApp {
namespace {

using QVTest::FakeUpdateService;
using QVTest::TarEntry;

constexpr SoftwareUpdater::Caller kAutomatic = SoftwareUpdater::Caller::Automatic;
constexpr SoftwareUpdater::Caller kManual = SoftwareUpdater::Caller::Manual;

std::string GoodBundle() {
    return QVTest::MakeTarGz({
        TarEntry::Folder("Tamsel Skylet.app"),
        TarEntry::Folder("Tamsel Skylet.app/bin"),
        TarEntry::File("Tamsel Skylet.app/bin/tamsel-skylet", "#!program", 04755),
        TarEntry::Folder("Tamsel Skylet.app/share"),
        TarEntry::File("Tamsel Skylet.app/share/version", "2\n"),
        TarEntry::Symlink("Tamsel Skylet.app/share/current", "version"),
    });
}

class SoftwareUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.Ok());
        ASSERT_TRUE(QVTest::SharedTestPki().Ok());
        ASSERT_TRUE(service_.Start());
        bridge_.SetAppSetting("/SoftwareUpdate/URL", service_.CheckTemplate());
        service_.SetArchive(GoodBundle());
    }
    std::unique_ptr<SoftwareUpdater> Make(UpdateIdentity id = {"Tamsel", "", "SCC1"}) {
        SoftwareUpdater::Config c;
        c.serviceBase = "http://127.0.0.1:1";
        c.user = FakeUpdateService::kUser;
        c.password = FakeUpdateService::kPassword;
        c.tempRoot = tmp_.Path();
        c.timeoutMs = timeoutMs_;
        c.caFile = QVTest::SharedTestPki().CaFile();
        c.unpackLimits = limits_;
        return std::make_unique<SoftwareUpdater>(
            c, bridge_, time_, [id] { return id; },
            [this](const std::string& program, const std::vector<std::string>& args) {
                launched_.push_back(program);
                launchArgs_ = args;
                return true;
            });
    }
    std::vector<std::string> Results() {
        std::vector<std::string> out;
        for (auto const& r : bridge_.Reports()) out.push_back(r.result);
        return out;
    }

    QVTest::TempDir tmp_;
    FakeUpdateService service_;
    FakeBridge bridge_;
    FakeTime time_;
    UnpackLimits limits_;
    int timeoutMs_ = 3000;
    std::vector<std::string> launched_;
    std::vector<std::string> launchArgs_;
};

// The first tick checks at once with the service's credential (after its challenge) and a
// query whose values arrive intact; an empty registration number is sent as 0.
TEST_F(SoftwareUpdaterTest, FirstTickChecksWithEscapedQuery) {
    service_.ExpectQuery({{"proxy", "QV_CLIENTUPDATE"}, {"brand", "A&B C/%"}, {"VERSION", "0508025700"},
                          {"reg", "0"}, {"PRODUCT", "qsn"}, {"SCC", "x=y"}, {"OS", "linux"}});
    auto updater = Make({"A&B C/%", "", "x=y"});
    EXPECT_FALSE(updater->RunAutomatic());
    EXPECT_TRUE(service_.QueryErrors().empty()) << service_.QueryErrors().front();
    EXPECT_EQ(service_.AuthorisedChecks(), 1);
    auto const requests = service_.CheckServer().Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].HasHeader("Authorization"));
    EXPECT_EQ(requests[1].Header("User-Agent"), "SkyletTest/1.0");
    EXPECT_EQ(Results(), std::vector<std::string>{"UPTODATE"});
    auto const report = bridge_.Reports().front();
    EXPECT_EQ(report.kind, "SOFTWAREUPDATE");
    EXPECT_EQ(report.url, updater->BuildCheckUrl());
    EXPECT_EQ(report.next, time_.NowSeconds() + SoftwareUpdater::kCheckIntervalSeconds);
    EXPECT_EQ(updater->LastCheck(), time_.NowSeconds());

    // Up to date: the next check waits a week.
    time_.Advance(SoftwareUpdater::kTimerPeriodSeconds);
    service_.CheckServer().ClearRequests();
    EXPECT_FALSE(updater->RunAutomatic());
    EXPECT_EQ(service_.CheckServer().RequestCount(), 0u);
    time_.Advance(SoftwareUpdater::kCheckIntervalSeconds);
    EXPECT_FALSE(updater->RunAutomatic());
    EXPECT_EQ(service_.CheckServer().RequestCount(), 2u);
}

// An offered update is downloaded once into a private temporary folder and the user is asked
// at most once a day; the archive is not fetched again.
TEST_F(SoftwareUpdaterTest, OfferDownloadsOnceAndPromptsDaily) {
    service_.SetCheckReply(FakeUpdateService::CheckReply::WithUrl);
    auto updater = Make();
    EXPECT_TRUE(updater->RunAutomatic());
    EXPECT_EQ(updater->DownloadUrl(), service_.ArchiveUrl());
    EXPECT_EQ(Results(), std::vector<std::string>{"SUCCESS"});
    std::string const folder = updater->DownloadFolder();
    EXPECT_EQ(folder.rfind(tmp_.Path() + "/com.tamsel.tamselwifi.", 0), 0u) << folder;
    struct stat st{};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(updater->InstallFile(), folder + "/tamselwifi.tgz");
    EXPECT_EQ(service_.ArchiveServer().RequestCount(), 1u);

    time_.Advance(SoftwareUpdater::kTimerPeriodSeconds);
    EXPECT_FALSE(updater->RunAutomatic());  // asked less than a day ago
    time_.Advance(SoftwareUpdater::kPromptIntervalSeconds);
    EXPECT_TRUE(updater->RunAutomatic());
    EXPECT_EQ(service_.ArchiveServer().RequestCount(), 1u);
    EXPECT_EQ(updater->DownloadUpdate(kManual), SoftwareUpdater::DownloadResult::Ready);
    EXPECT_EQ(service_.ArchiveServer().RequestCount(), 1u);
}

// Checks that get no usable answer are failures, not "up to date": reported once per run of
// failures, the check date stays and every tick asks again; an answer ends the run.
TEST_F(SoftwareUpdaterTest, UnansweredChecksAreFailures) {
    using R = FakeUpdateService::CheckReply;
    for (R reply : {R::Status500, R::PortalPage, R::BadXml, R::Stall}) {
        SCOPED_TRACE(static_cast<int>(reply));
        timeoutMs_ = reply == R::Stall ? 1500 : 5000;  // the stalled check ends by its deadline
        service_.SetCheckReply(reply);
        bridge_.Clear();
        auto updater = Make();
        int const before = service_.AuthorisedChecks();
        for (int tick = 0; tick < 3; ++tick) {
            EXPECT_FALSE(updater->RunAutomatic());
            time_.Advance(SoftwareUpdater::kTimerPeriodSeconds);
        }
        EXPECT_EQ(service_.AuthorisedChecks() - before, 3);
        EXPECT_EQ(Results(), std::vector<std::string>{"FAILURE"});
        EXPECT_EQ(updater->LastCheck(), 0);
        EXPECT_TRUE(updater->DownloadUrl().empty());
        service_.Release();
        service_.SetCheckReply(R::WithoutUrl);
        EXPECT_FALSE(updater->RunAutomatic());
        EXPECT_EQ(Results(), (std::vector<std::string>{"FAILURE", "UPTODATE"}));
    }
    // Nobody listening at all.
    timeoutMs_ = 5000;
    bridge_.Clear();
    bridge_.SetAppSetting("/SoftwareUpdate/URL", "http://127.0.0.1:1/update?brand=%BRAND%");
    auto updater = Make();
    EXPECT_EQ(updater->CheckForUpdate(kManual), SoftwareUpdater::CheckResult::Failed);
    EXPECT_EQ(Results(), std::vector<std::string>{"FAILURE"});
}

// An archive offered over plain http is refused: nothing is downloaded.
TEST_F(SoftwareUpdaterTest, HttpArchiveRefused) {
    service_.SetCheckReply(FakeUpdateService::CheckReply::WithUrl);
    service_.SetOfferedUrl(service_.CheckServer().Url("/archive.tgz"));
    auto updater = Make();
    EXPECT_EQ(updater->CheckForUpdate(kManual), SoftwareUpdater::CheckResult::Failed);
    EXPECT_TRUE(updater->DownloadUrl().empty());
    EXPECT_EQ(Results(), std::vector<std::string>{"FAILURE"});
    EXPECT_TRUE(bridge_.Logged("Update Url refused, not https"));
}

// A download without a 2xx status, or cut short, is a failure and leaves no folder behind.
TEST_F(SoftwareUpdaterTest, FailedDownloadsLeaveNothing) {
    using A = FakeUpdateService::ArchiveReply;
    for (A reply : {A::NotFound, A::Cut}) {
        service_.SetCheckReply(FakeUpdateService::CheckReply::WithUrl);
        service_.SetArchive(GoodBundle(), reply);
        bridge_.Clear();
        auto updater = Make();
        EXPECT_FALSE(updater->RunAutomatic());
        EXPECT_EQ(Results(), std::vector<std::string>{"FAILURE"});
        EXPECT_TRUE(updater->InstallFile().empty());
        EXPECT_EQ(tmp_.List(), "");
    }
}

// Install: the archive is unpacked beside it and removed, set-id bits are dropped, links stay
// links, and the unpacked program is started with "-install".
TEST_F(SoftwareUpdaterTest, ApplyStartsTheUnpackedProgram) {
    service_.SetCheckReply(FakeUpdateService::CheckReply::WithUrl);
    auto updater = Make();
    ASSERT_TRUE(updater->RunAutomatic());
    std::string const folder = updater->DownloadFolder();
    EXPECT_TRUE(updater->ApplyUpdate());
    ASSERT_EQ(launched_.size(), 1u);
    EXPECT_EQ(launched_[0], folder + "/Tamsel Skylet.app/bin/tamsel-skylet");
    EXPECT_EQ(launchArgs_, std::vector<std::string>{"-install"});
    EXPECT_EQ(access((folder + "/tamselwifi.tgz").c_str(), F_OK), -1);
    struct stat st{};
    ASSERT_EQ(stat(launched_[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(lstat((folder + "/Tamsel Skylet.app/share/current").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Hostile archives fail the unpack: reported, folder removed, nothing written outside it.
TEST_F(SoftwareUpdaterTest, HostileArchivesAreRefused) {
    std::string const outside = tmp_.File("outside");
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
        uint64_t maxEntries = 20000;
        uint64_t maxBytes = uint64_t{2} << 30;
    } const cases[] = {
        {"dot-dot", {TarEntry::File("../outside", "x")}},
        {"absolute", {TarEntry::File(outside, "x")}},
        {"through a link", {TarEntry::Symlink("a.app", tmp_.Path()), TarEntry::File("a.app/outside", "x")}},
        {"hard link", {TarEntry::Folder("a.app"), TarEntry::HardLink("a.app/shadow", "/etc/shadow")}},
        {"fifo", {TarEntry::Folder("a.app"), TarEntry::Fifo("a.app/pipe")}},
        {"too many entries", {TarEntry::Folder("a.app"), TarEntry::File("a.app/1", "1"), TarEntry::File("a.app/2", "2")}, 2},
        {"too many bytes", {TarEntry::Folder("a.app"), TarEntry::File("a.app/big", std::string(5000, 'b'))}, 20000, 4096},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        limits_.maxEntries = c.maxEntries;
        limits_.maxBytes = c.maxBytes;
        service_.SetCheckReply(FakeUpdateService::CheckReply::WithUrl);
        std::string const archive = QVTest::MakeTarGz(c.entries);
        ASSERT_FALSE(archive.empty());
        service_.SetArchive(archive);
        bridge_.Clear();
        launched_.clear();
        auto updater = Make();
        ASSERT_TRUE(updater->RunAutomatic());
        EXPECT_FALSE(updater->ApplyUpdate());
        EXPECT_TRUE(launched_.empty());
        EXPECT_EQ(Results(), (std::vector<std::string>{"SUCCESS", "FAILURE"}));
        EXPECT_EQ(tmp_.List(), "");
        EXPECT_TRUE(bridge_.Logged("Software update unpack failed"));
        EXPECT_TRUE(updater->InstallFile().empty());
    }
}

// One check at a time: a second caller while one runs gets no run and sends nothing.
TEST_F(SoftwareUpdaterTest, OneCheckAtATime) {
    service_.SetCheckReply(FakeUpdateService::CheckReply::Stall);
    timeoutMs_ = 10000;
    auto updater = Make();
    QVTest::StoppedThread first([&] { updater->CheckForUpdate(kAutomatic); }, [&] { updater->Cancel(kAutomatic); });
    ASSERT_TRUE(service_.CheckServer().WaitForStalls(1));
    size_t const requests = service_.CheckServer().RequestCount();
    EXPECT_EQ(updater->CheckForUpdate(kManual), std::nullopt);
    EXPECT_EQ(service_.CheckServer().RequestCount(), requests);
    first.Join();  // cancels the first check
    service_.Release();
}

// A check asked for while another runs (the settings screen's while the start's automatic one
// waits on the service) waits for that one and takes its answer: it sends nothing of its own and
// reports no failure. The asker's Cancel ends its wait alone: the running check goes on to its
// answer, which is handled as that check's (no failure, nothing cancelled).
TEST_F(SoftwareUpdaterTest, ACheckAskedWhileAnotherRunsTakesItsAnswer) {
    QVTest::TestServer server;
    ASSERT_TRUE(server.Start());
    QVTest::ScriptedResponse offer;
    offer.contentType = "text/xml";
    offer.body = "<?xml version=\"1.0\"?>\n<update><url>https://127.0.0.1:1/tamselwifi.tgz</url></update>\n";
    offer.stallBeforeReply = true;
    server.SetRoute("/check", offer);
    bridge_.SetAppSetting("/SoftwareUpdate/URL", server.Url("/check"));
    timeoutMs_ = 20000;
    auto waitForWaiter = [](SoftwareUpdater& updater) {
        for (int i = 0; i < 500 && updater.Waiters() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return updater.Waiters() == 1;
    };
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "the asker cancelled while waiting" : "answered");
        server.ClearRequests();
        bridge_.Clear();
        auto updater = Make();
        std::optional<SoftwareUpdater::CheckResult> running;
        SoftwareUpdater::CheckResult awaited = SoftwareUpdater::CheckResult::Failed;
        std::thread first([&] { running = updater->CheckForUpdate(kAutomatic); });
        ASSERT_TRUE(server.WaitForStalls(1));
        updater->BeginRun(kManual);
        std::thread second([&] { awaited = updater->CheckOrAwaitRunning(kManual); });
        bool const waited = waitForWaiter(*updater);
        if (cancel) {
            updater->Cancel(kManual);
            second.join();
            server.Release();
        } else {
            server.Release();
            second.join();
        }
        first.join();
        ASSERT_TRUE(waited) << "the second check did not wait for the running one";
        EXPECT_EQ(server.RequestCount(), 1u) << "the second check sent a request of its own";
        EXPECT_EQ(running, SoftwareUpdater::CheckResult::Offered) << "the running check did not get its answer";
        EXPECT_EQ(awaited, cancel ? SoftwareUpdater::CheckResult::Cancelled : SoftwareUpdater::CheckResult::Offered);
        EXPECT_EQ(Results(), std::vector<std::string>{}) << "an answered check reported something";
        EXPECT_FALSE(bridge_.Logged("got no answer"));
        EXPECT_EQ(updater->Waiters(), 0);
    }
}

// The same for a download: the asker's Cancel ends its wait, and the running download goes on to
// its archive and its "SUCCESS".
TEST_F(SoftwareUpdaterTest, ACancelledWaitForTheRunningDownloadLeavesItRunning) {
    service_.SetCheckReply(FakeUpdateService::CheckReply::WithUrl);
    QVTest::ScriptedResponse held;
    held.body = GoodBundle();
    held.stallBeforeReply = true;
    service_.ArchiveServer().SetRoute("/archive.tgz", held);
    auto updater = Make();
    ASSERT_EQ(updater->CheckForUpdate(kAutomatic), SoftwareUpdater::CheckResult::Offered);
    std::optional<SoftwareUpdater::DownloadResult> running;
    std::thread first([&] { running = updater->DownloadUpdate(kAutomatic); });
    ASSERT_TRUE(service_.ArchiveServer().WaitForStalls(1));
    updater->BeginRun(kManual);
    SoftwareUpdater::DownloadResult awaited = SoftwareUpdater::DownloadResult::Ready;
    std::thread second([&] { awaited = updater->DownloadOrAwaitRunning(kManual); });
    for (int i = 0; i < 500 && updater->Waiters() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool const waited = updater->Waiters() == 1;
    updater->Cancel(kManual);
    second.join();
    service_.ArchiveServer().Release();
    first.join();
    ASSERT_TRUE(waited) << "the second download did not wait for the running one";
    EXPECT_EQ(awaited, SoftwareUpdater::DownloadResult::Cancelled);
    EXPECT_EQ(running, SoftwareUpdater::DownloadResult::Ready) << "the asker's Cancel ended the running download";
    EXPECT_EQ(Results(), std::vector<std::string>{"SUCCESS"});
    EXPECT_EQ(service_.ArchiveServer().RequestCount(), 1u);
}

// A check that a Cancel or a Close ended while it waited on the service is no failure: nothing is
// reported, it is logged as cancelled (not as unanswered), the check date stays, and the next
// failure after it is still reported.
TEST_F(SoftwareUpdaterTest, AStoppedCheckIsNoFailure) {
    timeoutMs_ = 20000;
    struct Case {
        char const* name;
        SoftwareUpdater::Caller caller;            // whose check runs
        bool close;                                // the quit's Close, not the caller's Cancel
    };
    for (Case const& c : {Case{"the manual check cancelled", kManual, false},
                          Case{"the automatic check cancelled", kAutomatic, false},
                          Case{"the manual check closed", kManual, true},
                          Case{"the automatic check closed at quit", kAutomatic, true}}) {
        SCOPED_TRACE(c.name);
        service_.SetCheckReply(FakeUpdateService::CheckReply::Stall);
        service_.CheckServer().ClearRequests();
        bridge_.Clear();
        auto updater = Make();
        updater->BeginRun(c.caller);
        std::optional<SoftwareUpdater::CheckResult> result;
        bool prompted = true;
        std::thread check([&] {
            if (c.caller == kAutomatic) {
                prompted = updater->RunAutomatic();
            } else {
                result = updater->CheckOrAwaitRunning(kManual);
            }
        });
        bool const reached = service_.CheckServer().WaitForStalls(1);
        if (c.close) {
            updater->Close();
        } else {
            updater->Cancel(c.caller);
        }
        check.join();
        service_.Release();
        ASSERT_TRUE(reached) << "the check did not reach the service";
        if (c.caller == kAutomatic) {
            EXPECT_FALSE(prompted);
        } else {
            EXPECT_EQ(result, SoftwareUpdater::CheckResult::Cancelled);
        }
        EXPECT_EQ(Results(), std::vector<std::string>{}) << "a stopped check was reported";
        EXPECT_FALSE(bridge_.Logged("got no answer"));
        EXPECT_TRUE(bridge_.Logged("Software update check cancelled"));
        EXPECT_EQ(updater->LastCheck(), 0);
        if (c.close) continue;
        // The caller's next run goes out, and its failure is the first of its kind to report.
        service_.SetCheckReply(FakeUpdateService::CheckReply::Status500);
        updater->BeginRun(c.caller);
        EXPECT_EQ(updater->CheckForUpdate(c.caller), SoftwareUpdater::CheckResult::Failed);
        EXPECT_EQ(Results(), std::vector<std::string>{"FAILURE"});
    }
}

// A cancel or a close that lands before the check's request is sent holds: with a service that
// accepts and never answers, the check ends at once instead of waiting out its 30 s. A cancel
// holds until the caller's next run begins; a close holds for good.
TEST_F(SoftwareUpdaterTest, CancelOrCloseBeforeTheCheckStartsEndsIt) {
    service_.SetCheckReply(FakeUpdateService::CheckReply::Stall);
    timeoutMs_ = 30000;
    using Clock = std::chrono::steady_clock;
    auto ends = [](SoftwareUpdater& updater) {
        Clock::time_point const start = Clock::now();
        std::optional<SoftwareUpdater::CheckResult> const result = updater.CheckForUpdate(kManual);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "the check waited on the silent service";
        return result;
    };
    struct Case {
        char const* name;
        bool close;
        bool nextRunReachesTheService;
    };
    for (Case const& c : {Case{"cancel", false, true}, Case{"close", true, false}}) {
        SCOPED_TRACE(c.name);
        bridge_.Clear();
        auto updater = Make();
        if (c.close) {
            updater->Close();
        } else {
            updater->Cancel(kManual);
        }
        EXPECT_EQ(ends(*updater), SoftwareUpdater::CheckResult::Cancelled);
        EXPECT_EQ(ends(*updater), SoftwareUpdater::CheckResult::Cancelled) << "the stop held for one request only";
        EXPECT_EQ(service_.CheckServer().RequestCount(), 0u) << "a stopped check sent its request";
        EXPECT_EQ(Results(), std::vector<std::string>{}) << "a check stopped before it began was reported";
        updater->BeginRun(kManual);
        std::thread check([&] { ends(*updater); });
        if (c.nextRunReachesTheService) EXPECT_TRUE(service_.CheckServer().WaitForStalls(1));
        updater->Close();
        check.join();
        if (!c.nextRunReachesTheService) EXPECT_EQ(service_.CheckServer().RequestCount(), 0u);
        service_.CheckServer().ClearRequests();
    }
    service_.Release();
}

// A cancel that lands before the download's request is sent holds too: the automatic run that
// would download an offered archive sends nothing and offers nothing to install.
TEST_F(SoftwareUpdaterTest, CancelBeforeTheDownloadStartsEndsIt) {
    service_.SetCheckReply(FakeUpdateService::CheckReply::WithUrl);
    auto updater = Make();
    ASSERT_EQ(updater->CheckForUpdate(kAutomatic), SoftwareUpdater::CheckResult::Offered);
    updater->Cancel(kAutomatic);
    EXPECT_FALSE(updater->RunAutomatic());
    EXPECT_EQ(service_.ArchiveServer().RequestCount(), 0u) << "the cancelled run went on to download";
    EXPECT_EQ(tmp_.List(), "");
    updater->BeginRun(kAutomatic);
    EXPECT_TRUE(updater->RunAutomatic());
}

// Cancel while downloading: the transfer ends, nothing is kept, nothing can be installed.
TEST_F(SoftwareUpdaterTest, CancelWhileDownloading) {
    service_.SetCheckReply(FakeUpdateService::CheckReply::WithUrl);
    QVTest::ScriptedResponse slow;
    slow.body = GoodBundle();
    slow.stallAfterBodyBytes = 10;
    service_.ArchiveServer().SetRoute("/archive.tgz", slow);
    auto updater = Make();
    ASSERT_EQ(updater->CheckForUpdate(kManual), SoftwareUpdater::CheckResult::Offered);
    std::thread canceller([&] {
        service_.ArchiveServer().WaitForStalls(1);
        updater->Cancel(kManual);
    });
    EXPECT_EQ(updater->DownloadUpdate(kManual), SoftwareUpdater::DownloadResult::Cancelled);
    canceller.join();
    service_.ArchiveServer().Release();
    EXPECT_FALSE(updater->ApplyUpdate());
    EXPECT_TRUE(launched_.empty());
    EXPECT_EQ(tmp_.List(), "");
    EXPECT_EQ(Results(), std::vector<std::string>{}) << "a cancelled download was reported";
}

}  // namespace
}  // namespace SkyletApp
