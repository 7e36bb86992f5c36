// The updater's front with the real core against the fake update service, the controller's
// recording bridge behind the adapters, and scripted alert answers: the manual road (none,
// offer declined, Cancel while downloading installs nothing, download and install) and the
// automatic road's install prompt. (Not run under the thread checker: Qt's own thread pool is
// not instrumented and reports its internal hand-overs; the core's threads are checked by the
// SoftwareUpdater tests.)

#include "software_updater_front.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include "app/qt_test_printers.h"
#include "controller/app_log.h"
#include "fakes/recording_bridge.h"
#include "operator/fake_update_service.h"
#include "progress_window_controller.h"
#include "support/temp_dir.h"
#include "testserver/test_pki.h"
#include "testserver/test_server.h"
#include "update_adapters.h"
#include "update_fakes.h"

namespace SkyletApp {
namespace {

using QVTest::FakeUpdateService;
using QVTest::TarEntry;

class ScriptedAlerts : public UpdateAlerts {
public:
    bool ask(QString const& title, QString const&, QString const&, QString const&) override {
        shown.append(title);
        return answer;
    }
    void inform(QString const& title, QString const&) override { shown.append(title); }
    QStringList shown;
    bool answer = true;
};

class SoftwareUpdaterFrontTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.Ok());
        ASSERT_TRUE(service_.Start());
        bridge_.Set([&](SkyletAppTest::RecordingBridge& b) {
            b.serverSettings["/SoftwareUpdate/URL"] = QString::fromStdString(service_.CheckTemplate());
            b.support.brand = "Tamsel";
            b.support.userAgent = "SkyletTest/1.0";
        });
        service_.SetArchive(QVTest::MakeTarGz({TarEntry::Folder("Tamsel Skylet.app"),
                                               TarEntry::Folder("Tamsel Skylet.app/bin"),
                                               TarEntry::File("Tamsel Skylet.app/bin/tamsel-skylet", "x", 0755)}));
        MakeFront();
    }
    void TearDown() override { front_.reset(); }

    // A new core and front (the old front gone first).
    void MakeFront() {
        front_.reset();
        SoftwareUpdater::Config c;
        c.user = FakeUpdateService::kUser;
        c.password = FakeUpdateService::kPassword;
        c.tempRoot = tmp_.Path();
        c.timeoutMs = 5000;
        c.caFile = QVTest::SharedTestPki().CaFile();
        core_ = std::make_unique<SoftwareUpdater>(
            c, services_, time_, [this] { return services_.Identity(); },
            [this](const std::string& program, const std::vector<std::string>&) {
                launched_.push_back(program);
                return true;
            });
        front_ = std::make_unique<SoftwareUpdaterFront>(*core_, nullptr, alerts_);
    }

    QStringList Reports() {
        QStringList out;
        for (auto const& call : bridge_.Calls()) {
            if (call.startsWith("reportUpdate")) out.append(call.section(' ', 3, 3));
        }
        return out;
    }

    QVTest::TempDir tmp_;
    FakeUpdateService service_;
    SkyletAppTest::RecordingBridge bridge_;
    BridgeUpdateServices services_{bridge_};
    FakeTime time_;
    ScriptedAlerts alerts_;
    std::vector<std::string> launched_;
    std::unique_ptr<SoftwareUpdater> core_;
    std::unique_ptr<SoftwareUpdaterFront> front_;
};

TEST_F(SoftwareUpdaterFrontTest, ManualCheckUpToDate) {
    front_->manualSoftwareUpdate();
    EXPECT_EQ(alerts_.shown, QStringList{"SOFTWARE_UPDATE_NONE_TITLE"});
    EXPECT_EQ(Reports(), QStringList{"UPTODATE"});
}

TEST_F(SoftwareUpdaterFrontTest, ManualOfferDeclined) {
    service_.SetCheckReply(FakeUpdateService::CheckReply::WithUrl);
    alerts_.answer = false;
    front_->manualSoftwareUpdate();
    EXPECT_EQ(alerts_.shown, QStringList{"SOFTWARE_UPDATE_DOWNLOAD_TITLE"});
    EXPECT_EQ(Reports(), QStringList{"CANCELLED"});
    EXPECT_EQ(service_.ArchiveServer().RequestCount(), 0u);
}

// Cancel pressed while downloading: the download ends and nothing is installed.
TEST_F(SoftwareUpdaterFrontTest, CancelWhileDownloadingInstallsNothing) {
    service_.SetCheckReply(FakeUpdateService::CheckReply::WithUrl);
    QVTest::ScriptedResponse slow;
    slow.body = std::string(4096, 'x');
    slow.stallAfterBodyBytes = 10;
    service_.ArchiveServer().SetRoute("/archive.tgz", slow);
    int windows = 0;
    QObject::connect(front_.get(), &SoftwareUpdaterFront::progressWindowShown, [&] {
        if (++windows == 2) {
            QTimer::singleShot(0, [&] {
                service_.ArchiveServer().WaitForStalls(1);
                front_->currentProgressWindow()->clickCancel();
            });
        }
    });
    front_->manualSoftwareUpdate();
    service_.ArchiveServer().Release();
    EXPECT_EQ(windows, 2);
    EXPECT_TRUE(launched_.empty());
    EXPECT_EQ(Reports(), QStringList{"CANCELLED"});
    EXPECT_TRUE(core_->InstallFile().empty());
}

TEST_F(SoftwareUpdaterFrontTest, ManualDownloadInstalls) {
    service_.SetCheckReply(FakeUpdateService::CheckReply::WithUrl);
    front_->manualSoftwareUpdate();
    EXPECT_EQ(alerts_.shown, QStringList{"SOFTWARE_UPDATE_DOWNLOAD_TITLE"});
    ASSERT_EQ(launched_.size(), 1u);
    EXPECT_NE(launched_[0].find("/Tamsel Skylet.app/bin/tamsel-skylet"), std::string::npos);
    EXPECT_EQ(Reports(), QStringList{"SUCCESS"});
}

// A timer tick that finds and downloads an update asks to install it on the GUI thread.
TEST_F(SoftwareUpdaterFrontTest, AutomaticRoadPromptsInstall) {
    service_.SetCheckReply(FakeUpdateService::CheckReply::WithUrl);
    front_->startBackgroundUpdater();
    front_->waitForAutomatic();
    for (int i = 0; i < 50 && launched_.empty(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(alerts_.shown, QStringList{"SOFTWARE_UPDATE_APPLY_TITLE"});
    EXPECT_EQ(launched_.size(), 1u);
}

// "Check for updates" pressed while the automatic check waits on the service, then Cancel: the
// window closes and nothing is shown; the automatic check goes on to the service's answer (the
// one request), which is reported as that check's: "UPTODATE", no failure, nothing unanswered.
TEST_F(SoftwareUpdaterFrontTest, CancelWhileWaitingForTheAutomaticCheckEndsOnlyTheWait) {
    QVTest::TestServer check;
    ASSERT_TRUE(check.Start());
    QVTest::ScriptedResponse held;
    held.contentType = "text/xml";
    held.body = "<?xml version=\"1.0\"?>\n<update>\n  <uptodate/>\n</update>\n";
    held.stallBeforeReply = true;
    check.SetRoute("/check", held);
    bridge_.Set([&](SkyletAppTest::RecordingBridge& b) {
        b.serverSettings["/SoftwareUpdate/URL"] = QString::fromStdString(check.Url("/check"));
    });
    QStringList lines;
    std::mutex linesMu;
    SetAppTraceSink([&](QString const& line) {
        std::lock_guard<std::mutex> lock(linesMu);
        lines << line;
    });
    front_->startBackgroundUpdater();
    ASSERT_TRUE(check.WaitForStalls(1)) << "the automatic check did not reach the service";
    bool waited = false;
    QObject::connect(front_.get(), &SoftwareUpdaterFront::progressWindowShown, [&] {
        QTimer::singleShot(0, [&] {
            waited = QTest::qWaitFor([&] { return core_->Waiters() == 1; }, 10000);
            front_->currentProgressWindow()->clickCancel();
        });
    });
    front_->manualSoftwareUpdate();
    EXPECT_TRUE(waited) << "the manual check did not wait for the automatic one";
    EXPECT_EQ(alerts_.shown, QStringList{}) << "a cancelled check showed something";
    check.Release();
    front_->waitForAutomatic();
    SetAppTraceSink({});
    EXPECT_EQ(Reports(), QStringList{"UPTODATE"}) << "the automatic check's answer was lost to the user's Cancel";
    EXPECT_EQ(check.RequestCount(), 1u);
    EXPECT_EQ(lines.filter(QStringLiteral("got no answer")), QStringList{});
    EXPECT_EQ(lines.filter(QStringLiteral("cancelled")), QStringList{});
}

// The core closed (the quit's first step) while the manual road's check or download waits on the
// service, its window not cancelled: the step ends without an alert and without a report, as it
// was no failure.
TEST_F(SoftwareUpdaterFrontTest, AStepTheCloseEndedShowsAndReportsNothing) {
    for (bool download : {false, true}) {
        SCOPED_TRACE(download ? "download" : "check");
        MakeFront();
        bridge_.ClearCalls();
        alerts_.shown.clear();
        QVTest::TestServer& server = download ? service_.ArchiveServer() : service_.CheckServer();
        if (download) {
            service_.SetCheckReply(FakeUpdateService::CheckReply::WithUrl);
            QVTest::ScriptedResponse held;
            held.body = "archive";
            held.stallBeforeReply = true;
            server.SetRoute("/archive.tgz", held);
        } else {
            service_.SetCheckReply(FakeUpdateService::CheckReply::Stall);
        }
        int windows = 0;
        bool stalled = false;
        QObject::connect(front_.get(), &SoftwareUpdaterFront::progressWindowShown, [&] {
            if (++windows != (download ? 2 : 1)) return;
            QTimer::singleShot(0, [&] {
                stalled = server.WaitForStalls(1, 10000);
                core_->Close();
            });
        });
        front_->manualSoftwareUpdate();
        server.Release();
        EXPECT_TRUE(stalled) << "the step did not reach the service";
        QStringList const offer = download ? QStringList{"SOFTWARE_UPDATE_DOWNLOAD_TITLE"} : QStringList{};
        EXPECT_EQ(alerts_.shown, offer) << "a step the close ended showed something";
        EXPECT_EQ(Reports(), QStringList{}) << "a step the close ended was reported";
    }
}

// Quit just as the automatic run starts, its service accepting and never answering: the front's
// close reaches the check even when it lands before the run's thread sent the request, so the
// quit does not wait out the request's time-out.
TEST_F(SoftwareUpdaterFrontTest, QuitAsTheAutomaticCheckStartsEndsAtOnce) {
    service_.SetCheckReply(FakeUpdateService::CheckReply::Stall);
    front_->startBackgroundUpdater();
    QElapsedTimer quit;
    quit.start();
    front_.reset();
    EXPECT_LT(quit.elapsed(), 2500) << "the quit waited on the silent update service";
    service_.Release();
}

}  // namespace
}  // namespace SkyletApp
