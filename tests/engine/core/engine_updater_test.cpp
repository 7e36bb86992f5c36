// The directory update against the fake operator: the query and the credentials sent, the ETag
// and 304, full and incremental replies, every status, a 200 that is no directory, cancelling a
// download, an unreachable server, the busy refusal, and the login-report flush that follows.
// test-label: threads

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/data_store.h"
#include "core/engine_updater.h"
#include "core/login_reports.h"
#include "engine/foundation/bounded_run.h"
#include "foundation/uas_util.h"
#include "operator_test_env.h"
#include "platform/linux_geocode_finder.h"
#include "support/private_netns.h"
#include "support/test_clocks.h"
#include "support/text_files.h"

namespace {

using QVTest::FakeOperator;
using QVTest::ParseQuery;
using QVTest::QueryValue;

class EngineUpdaterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QVTest::ClearProxyEnvironment(); }
    void SetUp() override { ASSERT_TRUE(server.Start()); }

    // A store seeded with directory version `version` whose update URL points at the fake (or at
    // `updateUrl`), and the updater over it.
    void Open(int version, std::map<std::string, std::string> keys = {}, std::string updateUrl = "") {
        if (updateUrl.empty()) updateUrl = server.Url("/directory?");
        CoreTest::WriteFile(dir.File("def.xml"), FakeOperator::SampleDirectory(version, "TSK-EU", "Tamsel", updateUrl));
        server.SetFullDocument(FakeOperator::SampleDirectory(13, "TSK-EU", "Tamsel", updateUrl));
        server.SetIncrementalDocument(FakeOperator::SampleIncrement(14, "TamselNew"));
        config = std::make_unique<OperatorTest::TestConfiguration>(dir, keys);
        ASSERT_TRUE(config->Ok());
        ASSERT_FALSE(QV::Failed(store.Init(QV::QvString(dir.Dir().c_str()))));
        reports = std::make_unique<Tamsel::LoginReports>(store, config->Get());
        ASSERT_EQ(0, reports->InitNUR(dir.Dir().c_str(), "1.2.0003", "dev-1", "en", "SCC7"));
        updater = std::make_unique<Tamsel::EngineUpdater>(store, config->Get(), reports.get());
        store.AddEventHandler(updater.get());
    }
    void TearDown() override {
        if (updater) store.RemoveEventHandler(updater.get());
    }

    QvErrors Update(char const* user = "ann", char const* password = "pw", bool force = true) {
        return updater->Update(user, "ann", password, force, nullptr, nullptr, nullptr);
    }
    QV::Configuration Header() {
        QV::Configuration header;
        store.GetConfigurationData(header);
        return header;
    }
    bool HasNetwork(char const* ssid) {
        QV::Network network;
        return QV::Succeeded(store.FindNetworkBySsid(ssid, network));
    }
    std::string LastDirectoryRequestHeader(char const* name) {
        auto const requests = server.RequestsTo("/directory");
        return requests.empty() ? "<none>" : requests.back().Header(name);
    }

    CoreTest::TempDir dir;
    FakeOperator server;
    std::unique_ptr<OperatorTest::TestConfiguration> config;
    QV::DataStore store;
    std::unique_ptr<Tamsel::LoginReports> reports;
    std::unique_ptr<Tamsel::EngineUpdater> updater;
    OperatorTest::ScopedServiceTimeout timeout{5};
};

// The query carries the header's protocol, version and group id, then the registration number,
// else the serial number (never both).
TEST_F(EngineUpdaterTest, QueryText) {
    Open(12);
    server.SetDirectoryReply(FakeOperator::DirectoryReply::NoUpdate);
    ASSERT_EQ(QvSuccess, Update());
    ASSERT_FALSE(QV::Failed(store.SetRegistrationNumber("R 7")));
    ASSERT_EQ(QvSuccess, Update());
    auto const targets = OperatorTest::Targets(server, "/directory");
    ASSERT_EQ(2u, targets.size());
    EXPECT_EQ("/directory?protocol=2&swversion=1&currentversion=12&request=SwConfig&lang=en&groupid=TSK-EU&serialnum=SN-12",
              targets[0]);
    EXPECT_EQ("/directory?protocol=2&swversion=1&currentversion=12&request=SwConfig&lang=en&groupid=TSK-EU&reg=R%207",
              targets[1]);
    EXPECT_EQ(0, server.RejectedDirectoryRequests());
}

// Credentials: the caller's, else the configured defaults, else the directory's "basic" entry.
// The client answers the server's Basic challenge with them.
TEST_F(EngineUpdaterTest, Credentials) {
    Open(12, {{"DefaultUserName", "dflt"}, {"DefaultPassword", "d:pw"}});
    server.SetDirectoryReply(FakeOperator::DirectoryReply::NoUpdate);
    struct Case {
        char const* user;
        char const* password;
        char const* serverUser;
        char const* serverPassword;
    };
    std::vector<Case> const cases = {
        {"ann", "s3cret", "ann", "s3cret"},
        {"", "ignored", "dflt", "d:pw"},
        {nullptr, nullptr, "dflt", "d:pw"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.serverUser);
        server.SetDirectoryCredentials(c.serverUser, c.serverPassword);
        EXPECT_EQ(QvSuccess, Update(c.user, c.password));
        EXPECT_EQ("Basic " + QVTest::Base64(std::string(c.serverUser) + ":" + c.serverPassword),
                  LastDirectoryRequestHeader("Authorization"));
    }
    // Wrong credentials are refused: 10.
    server.SetDirectoryCredentials("ann", "right");
    EXPECT_EQ(QvErrAccessRejected, Update("ann", "wrong"));
}

TEST_F(EngineUpdaterTest, CredentialsFromDirectory) {
    Open(12);
    server.SetDirectoryReply(FakeOperator::DirectoryReply::NoUpdate);
    server.SetDirectoryCredentials("preconfigured", "preconfigured");
    EXPECT_EQ(QvSuccess, Update("", ""));
}

// A full update replaces the directory, an incremental one adds to it; the ETag of an applied
// reply goes back as If-None-Match and a 304 leaves everything as it is.
TEST_F(EngineUpdaterTest, FullIncrementalAndETag) {
    Open(0);
    server.SetDirectoryReply(FakeOperator::DirectoryReply::Incremental);
    server.SetETag("\"v13\"");
    ASSERT_EQ(QvSuccess, Update());
    EXPECT_EQ(13, Header().ver);
    EXPECT_EQ("\"v13\"", std::string(Header().etag.View()));
    EXPECT_EQ("", LastDirectoryRequestHeader("If-None-Match"));

    ASSERT_EQ(QvSuccess, Update());
    EXPECT_EQ("\"v13\"", LastDirectoryRequestHeader("If-None-Match"));
    EXPECT_EQ(13, Header().ver);  // 304

    server.SetETag("\"v14\"");
    ASSERT_EQ(QvSuccess, Update());
    EXPECT_EQ("13", QueryValue(ParseQuery(server.RequestsTo("/directory").back().target), "currentversion"));
    EXPECT_EQ(14, Header().ver);
    EXPECT_TRUE(HasNetwork("Tamsel"));
    EXPECT_TRUE(HasNetwork("TamselNew"));
    EXPECT_EQ("\"v14\"", std::string(Header().etag.View()));
}

// A reply that was not applied never leaves its ETag behind: the next request asks again.
TEST_F(EngineUpdaterTest, ETagOfAFailedReplyIsNotKept) {
    Open(12);
    server.SetETag("\"good\"");
    server.SetDirectoryReply(FakeOperator::DirectoryReply::NoUpdate);
    ASSERT_EQ(QvSuccess, Update());
    ASSERT_EQ("\"good\"", std::string(Header().etag.View()));
    for (auto reply : {FakeOperator::DirectoryReply::NotDirectory, FakeOperator::DirectoryReply::InvalidRequest}) {
        server.SetETag("\"bad\"");
        server.SetDirectoryReply(reply);
        EXPECT_EQ(QvErrGeneral, Update());
        EXPECT_EQ("\"good\"", std::string(Header().etag.View()));
        EXPECT_EQ(12, Header().ver);
    }
    server.SetDirectoryReply(FakeOperator::DirectoryReply::Full);
    ASSERT_EQ(QvSuccess, Update());
    EXPECT_EQ("\"good\"", LastDirectoryRequestHeader("If-None-Match"));
    EXPECT_EQ("\"bad\"", std::string(Header().etag.View()));
    EXPECT_EQ(13, Header().ver);
}

// A reply whose connection breaks part-way is not applied, even where the part that came reads
// as a directory: the directory and its ETag stay as they were.
TEST_F(EngineUpdaterTest, ReplyCutShortIsNotApplied) {
    Open(12);
    server.SetETag("\"cut\"");
    std::string const full = FakeOperator::SampleDirectory(13, "TSK-EU", "Tamsel", server.Url("/directory?"));
    server.SetDirectoryCutAfter(static_cast<int>(full.size() / 2));
    EXPECT_EQ(QvErrGeneral, Update());
    EXPECT_EQ(12, Header().ver);
    EXPECT_EQ("", std::string(Header().etag.View()));

    server.SetDirectoryCutAfter(-1);
    ASSERT_EQ(QvSuccess, Update());
    EXPECT_EQ(13, Header().ver);
    EXPECT_EQ("\"cut\"", std::string(Header().etag.View()));
}

// Statuses and replies that are not a directory, and what the engine reports; the directory
// stays as it was.
TEST_F(EngineUpdaterTest, StatusesAndReplies) {
    Open(12);
    struct Case {
        char const* what;
        int status;
        FakeOperator::DirectoryReply reply;
        QvErrors expected;
    };
    std::vector<Case> const cases = {
        {"401", 401, FakeOperator::DirectoryReply::Full, QvErrAccessRejected},
        {"404", 404, FakeOperator::DirectoryReply::Full, QvErrUpdate12},
        {"500", 500, FakeOperator::DirectoryReply::Full, QvErrUpdate12},
        {"510", 510, FakeOperator::DirectoryReply::Full, QvErrUpdate12},
        {"418", 418, FakeOperator::DirectoryReply::Full, QvErrUpdate12},
        {"511", 511, FakeOperator::DirectoryReply::Full, QvErrUpdate12},
        {"a web page served with 200", 0, FakeOperator::DirectoryReply::NotDirectory, QvErrGeneral},
        {"InvalidRequest", 0, FakeOperator::DirectoryReply::InvalidRequest, QvErrGeneral},
        {"NoUpdate", 0, FakeOperator::DirectoryReply::NoUpdate, QvSuccess},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        server.SetDirectoryStatus(c.status);
        server.SetDirectoryReply(c.reply);
        EXPECT_EQ(c.expected, Update());
        EXPECT_EQ(12, Header().ver);
        EXPECT_TRUE(HasNetwork("Tamsel"));
        EXPECT_FALSE(updater->IsBusy());
    }
}

// A directory updated within its interval is not due: an unforced update sends nothing, a forced
// one does.
TEST_F(EngineUpdaterTest, NotDue) {
    Open(12);
    server.SetDirectoryReply(FakeOperator::DirectoryReply::Full);
    ASSERT_EQ(QvSuccess, Update());
    server.ClearRequests();
    QvUpdateExDiagnostics diagnostics{};
    EXPECT_EQ(QvSuccess, updater->Update("ann", "", "pw", false, nullptr, &diagnostics, nullptr));
    EXPECT_EQ(0u, server.RequestsTo("/directory").size());
    EXPECT_EQ(Header().lastUpdate + 3600, diagnostics.dueTime);
    EXPECT_EQ(QvSuccess, Update());
    EXPECT_EQ(1u, server.RequestsTo("/directory").size());
}

// Cancelling while the reply is held stops the download: 6, directory untouched; meanwhile a
// second update or a restore is refused with 5 at once.
TEST_F(EngineUpdaterTest, CancelAndBusy) {
    Open(12);
    std::vector<int> progress;
    server.SetDirectoryStall(true);
    QVTest::BoundedRun<QvErrors> running(
        "the held update",
        [&] {
            return updater->Update("ann", "ann", "pw", true,
                                   [](int percent, void* context) { static_cast<std::vector<int>*>(context)->push_back(percent); },
                                   nullptr, &progress);
        },
        [&] {
            server.SetDirectoryStall(false);
            server.Release();
        });
    ASSERT_TRUE(server.Server().WaitForStalls(1));
    EXPECT_TRUE(updater->IsBusy());
    EXPECT_EQ(QvErrBusy, Update());
    EXPECT_EQ(QvErrBusy, updater->RestoreDefaults(false));
    EXPECT_EQ(QvSuccess, updater->CancelUpdate());
    ASSERT_TRUE(running.ReturnsWithin(std::chrono::seconds(10))) << "the cancel did not stop the download";
    EXPECT_EQ(QvErrCancelled, running.Get());
    server.SetDirectoryStall(false);
    server.Release();
    EXPECT_EQ(12, Header().ver);
    EXPECT_FALSE(updater->IsBusy());

    // The next update runs normally and reports its progress up to 100.
    progress.clear();
    EXPECT_EQ(QvSuccess, updater->Update("ann", "ann", "pw", true,
                                         [](int percent, void* context) {
                                             static_cast<std::vector<int>*>(context)->push_back(percent);
                                         },
                                         nullptr, &progress));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(100, progress.back());
    EXPECT_EQ(13, Header().ver);
}

// Cancelling while the body is arriving (from the progress callback, as a user's cancel button
// would while the bar moves) stops the download as well.
TEST_F(EngineUpdaterTest, CancelMidDownload) {
    Open(12);
    server.SetDirectorySlowBody(64, 50);
    struct Context {
        Tamsel::EngineUpdater* updater;
        int calls = 0;
    } context{updater.get()};
    QvErrors const result = updater->Update(
        "ann", "ann", "pw", true,
        [](int percent, void* data) {
            auto* c = static_cast<Context*>(data);
            ++c->calls;
            if (percent > 0) c->updater->CancelUpdate();
        },
        nullptr, &context);
    EXPECT_EQ(QvErrCancelled, result);
    EXPECT_GT(context.calls, 0);
    EXPECT_EQ(12, Header().ver);
}

// A server that holds its reply past the service time-out counts as unreachable: 14.
TEST_F(EngineUpdaterTest, StalledServerTimesOut) {
    Open(12);
    server.SetDirectoryStall(true);
    Tamsel::ServiceRequestTimeout::SetSeconds(1);
    EXPECT_EQ(QvErrInternetUnreachable, Update());
    EXPECT_EQ(12, Header().ver);
}

// The factory restore brings the seed back after an update, and is refused while busy. The
// restored directory asks for a whole new one: no ETag of the replaced directory is sent.
TEST_F(EngineUpdaterTest, RestoreDefaults) {
    Open(12);
    server.SetETag("\"v13\"");
    ASSERT_EQ(QvSuccess, Update());
    ASSERT_EQ(13, Header().ver);
    ASSERT_EQ("\"v13\"", std::string(Header().etag.View()));
    int changed = 0;
    updater->SetDirectoryChangedHook([&] { ++changed; });
    EXPECT_EQ(QvSuccess, updater->RestoreDefaults(true));
    EXPECT_EQ(12, Header().ver);
    EXPECT_EQ(1, changed);
    EXPECT_FALSE(updater->IsBusy());
    EXPECT_EQ("", std::string(Header().etag.View()));
    ASSERT_EQ(QvSuccess, Update());
    EXPECT_EQ("", LastDirectoryRequestHeader("If-None-Match"));
}

// A new group id from the server rebuilds the user-agent text every request carries.
TEST_F(EngineUpdaterTest, NewGroupIdRebuildsTheUserAgent) {
    Open(12);
    QV::UasUtil::BuildUAS("TSK-EU", "en", "SCC7");
    server.SetFullDocument(FakeOperator::SampleDirectory(13, "TSK-NEWGROUP", "Tamsel", server.Url("/directory?")));
    ASSERT_EQ(QvSuccess, Update());
    ASSERT_EQ("TSK-NEWGROUP", std::string(Header().groupid.View()));
    EXPECT_NE(std::string::npos, std::string(QV::UasUtil::GetUAS().View()).find("TSK-NEWGROUP"))
        << QV::UasUtil::GetUAS().View();
}

// An update that leaves the directory expired (the server has nothing newer, but the
// directory's validity has run out) brings the factory directory back.
TEST(EngineUpdaterExpiryTest, UpdateThatLeavesTheDirectoryExpiredRestoresTheFactoryDirectory) {
    QVTest::ClearProxyEnvironment();
    QVTest::ManualClock clock;
    QVTest::ScopedClock scoped(clock);
    FakeOperator server;
    ASSERT_TRUE(server.Start());
    CoreTest::TempDir dir;
    std::string const url = server.Url("/directory?");
    auto shortLived = [&](int version) {
        std::string text = FakeOperator::SampleDirectory(version, "TSK-EU", "Tamsel", url);
        return QVTest::ReplaceAll(text, "valid=\"30\"", "valid=\"2\"");
    };
    CoreTest::WriteFile(dir.File("def.xml"), shortLived(12));
    server.SetFullDocument(shortLived(13));
    OperatorTest::TestConfiguration config(dir, {});
    ASSERT_TRUE(config.Ok());
    QV::DataStore store;
    ASSERT_FALSE(QV::Failed(store.Init(QV::QvString(dir.Dir().c_str()))));
    Tamsel::EngineUpdater updater(store, config.Get(), nullptr);
    store.AddEventHandler(&updater);
    OperatorTest::ScopedServiceTimeout timeout{5};
    ASSERT_EQ(QvSuccess, updater.Update("ann", "ann", "pw", true, nullptr, nullptr, nullptr));
    QV::Configuration header;
    store.GetConfigurationData(header);
    ASSERT_EQ(13, header.ver);

    clock.Advance(3LL * 86400 * 1000);
    server.SetDirectoryReply(FakeOperator::DirectoryReply::NoUpdate);
    updater.Update("ann", "ann", "pw", true, nullptr, nullptr, nullptr);
    store.GetConfigurationData(header);
    EXPECT_EQ(12, header.ver);  // the seed, the factory directory here
    EXPECT_FALSE(store.IsExpired());
    store.RemoveEventHandler(&updater);
}

// Many threads start an update at once: exactly one runs, the others are refused.
TEST_F(EngineUpdaterTest, OnlyOneUpdateAtATime) {
    Open(12);
    server.SetDirectoryStall(true);
    std::atomic<int> busy{0};
    QVTest::BoundedRun<QvErrors> first("the first update", [&] { return Update(); }, [&] {
            server.SetDirectoryStall(false);
            server.Release();
        });
    ASSERT_TRUE(server.Server().WaitForStalls(1));
    std::vector<std::unique_ptr<QVTest::BoundedRun<bool>>> others;
    for (int i = 0; i < 4; ++i) {
        others.push_back(std::make_unique<QVTest::BoundedRun<bool>>(
            "another update", [&] { return Update() == QvErrBusy; }, [&] {
            server.SetDirectoryStall(false);
            server.Release();
        }));
    }
    for (auto& o : others) busy += o->Get();
    EXPECT_EQ(4, busy.load());
    server.SetDirectoryStall(false);
    server.Release();
    EXPECT_EQ(QvSuccess, first.Get());
    EXPECT_EQ(1u, server.RequestsTo("/directory").size());
}

// A server that cannot be reached (closed port, unresolvable name) gives 14.
TEST_F(EngineUpdaterTest, ClosedPortIsUnreachable) {
    QVTest::RefusingPort closed;
    Open(12, {}, closed.Url("/directory?"));
    EXPECT_EQ(QvErrInternetUnreachable, Update());
    EXPECT_EQ(12, Header().ver);
}

TEST_F(EngineUpdaterTest, UnresolvableHostIsUnreachable) {
    Open(12, {}, "http://no-such-host.invalid/directory?");
    QvErrors result = QvSuccess;
    std::string why;
    if (!QVTest::RunInPrivateNetns([&] { result = Update(); }, why)) GTEST_SKIP() << why;
    EXPECT_EQ(QvErrInternetUnreachable, result);
}

// After an update the queued login reports go out (registering first) when reporting is on,
// whatever "FlushNUR" says; with reporting off nothing is sent.
class FlushAfterUpdateTest : public EngineUpdaterTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FlushAfterUpdateTest, FlushesLoginReportsAfterwards) {
    bool const reporting = GetParam();
    Open(12, {{"EnabeNUR", reporting ? "true" : "false"},
              {"FlushNUR", "false"},
              {"PhHomeRegInstallUrl", server.Url("/register?svc=reg")},
              {"PhHomeLoginSuccessUrl", server.Url("/report?kind=ok")},
              {"PhHomeLoginFailureUrl", server.Url("/report?kind=fail")}});
    QV::LinuxGeocodeFinder geocoder;
    reports->ReportLoginSuccessFailure(geocoder, "Tamsel", "ann", "", 0, 0, 900, "Portal", 150, false);
    EXPECT_EQ(0u, server.RequestsTo("/report").size());
    server.SetDirectoryReply(FakeOperator::DirectoryReply::NoUpdate);
    ASSERT_EQ(QvSuccess, Update());
    EXPECT_EQ(reporting ? 1u : 0u, server.RequestsTo("/register").size());
    EXPECT_EQ(reporting ? 1u : 0u, server.RequestsTo("/report").size());
    EXPECT_EQ(reporting ? "4711" : "", std::string(Header().registrationNumber.View()));
}

INSTANTIATE_TEST_SUITE_P(Reporting, FlushAfterUpdateTest, ::testing::Bool());

}  // namespace
