// The login-report queue and the installation registration against the fake operator: the
// report text, the registration placeholder, delivery acknowledgements, the queue limit,
// registration replies and their resend, the counters under concurrent use, and that the file
// lock is not held while a request is out.
// test-label: threads

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <future>
#include <set>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <vector>

#include "core/network_usage_reporter.h"
#include "engine/foundation/bounded_run.h"
#include "core/xml_queue_of_strings_on_disk.h"
#include "operator_test_env.h"

namespace {

using QV::NetworkUsageReporter;
using QVTest::FakeOperator;
using QVTest::ParseQuery;
using QVTest::QueryValue;

class NetworkUsageReporterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QVTest::ClearProxyEnvironment(); }
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        config = std::make_unique<OperatorTest::TestConfiguration>(
            dir, std::map<std::string, std::string>{{"PhHomeRegInstallUrl", server.Url("/register?svc=reg")},
                                                    {"PhHomeLoginSuccessUrl", server.Url("/report?kind=ok")},
                                                    {"PhHomeLoginFailureUrl", server.Url("/report?kind=fail")}});
        ASSERT_TRUE(config->Ok());
        reporter = std::make_unique<NetworkUsageReporter>(config->Get());
        NetworkUsageReporter::NetworkUsageInit settings;
        settings.deviceId = "dev 1";
        settings.clientSoftwareVersion = "1.2.0003";
        settings.engineVersion = "5.6.409.0";
        settings.sccCode = "SCC7";
        settings.langCode = "de";
        ASSERT_EQ(0u, reporter->Init(settings, QV::QvString(dir.File("nur.xml").c_str())));
    }

    // The file as the application reads it.
    std::string Attribute(char const* name) {
        QV::XmlQueueOfStringsOnDisk queue;
        queue.Init(QV::QvString(dir.File("nur.xml").c_str()));
        return std::string(queue.GetAttribute(name).View());
    }
    std::vector<std::string> Items() { return CoreTest::QueuedItems(dir.File("nur.xml")); }
    static NetworkUsageReporter::NetworkLoginUsage Usage(std::string const& ssid = "Tamsel") {
        NetworkUsageReporter::NetworkLoginUsage usage;
        usage.ssid = ssid.c_str();
        usage.user = "ann@example.org";
        usage.brand = "TSK-EU";
        usage.configVersion = 12;
        usage.configUrl = "http://dir.example/u?a=1&";
        usage.loginScript = "Portal";
        return usage;
    }

    CoreTest::TempDir dir;
    FakeOperator server;
    std::unique_ptr<OperatorTest::TestConfiguration> config;
    std::unique_ptr<NetworkUsageReporter> reporter;
    OperatorTest::ScopedServiceTimeout timeout{5};
};

std::vector<std::string> Keys(std::string const& target) {
    std::vector<std::string> keys;
    for (auto const& kv : ParseQuery(target)) keys.push_back(kv.first);
    return keys;
}

// The success and failure report texts: keys in order, values encoded, the failure's status and
// "reqtype=ERROR" last; the sequence number moves on with every report.
TEST_F(NetworkUsageReporterTest, ReportText) {
    auto success = Usage("Café Wi-Fi");
    success.signalStrength = 70;
    success.associationTime = 1200;
    success.loginTime = 0;  // not sent
    success.loginUrl = "http://portal/login?x=1";
    ASSERT_EQ(0u, reporter->QueueLoginSuccess(success));
    auto failure = Usage();
    failure.status = -142;
    failure.geolocationPresent = true;
    failure.latitude = 48.1371;
    failure.longitude = -11.5;
    failure.city = "München";
    failure.locationStatus = 7;
    failure.horizontalError = 25.5;
    ASSERT_EQ(0u, reporter->QueueLoginFailure(failure));

    std::vector<std::string> const items = Items();
    ASSERT_EQ(2u, items.size());
    std::string const base = server.Url("/report?kind=ok&event=NETLOGIN&reg=%s&user=ann%40example.org&SSID=Caf%C3%A9%20Wi-Fi&");
    EXPECT_EQ(0u, items[0].find(base)) << items[0];
    EXPECT_EQ((std::vector<std::string>{"kind", "event", "reg", "user", "SSID", "brand", "SCC", "systemdate", "swv",
                                        "cfv", "cfu", "loginscript", "sigstr", "assoctime", "cardmac", "login_url",
                                        "carrier", "login_seq"}),
              Keys(items[0]));
    auto const first = ParseQuery(items[0]);
    EXPECT_EQ("SCC7", QueryValue(first, "SCC"));
    EXPECT_EQ("1.2.0003", QueryValue(first, "swv"));
    EXPECT_EQ("http://dir.example/u?a=1&", QueryValue(first, "cfu"));
    EXPECT_EQ("1", QueryValue(first, "login_seq"));
    EXPECT_NE(std::string::npos, items[0].find("&login_url=http%3A%2F%2Fportal%2Flogin%3Fx%3D1&"));

    EXPECT_EQ((std::vector<std::string>{"kind", "event", "reg", "user", "SSID", "brand", "SCC", "systemdate", "swv",
                                        "cfv", "cfu", "loginscript", "cardmac", "status", "latitude", "longitude",
                                        "street", "city", "state", "cntry", "zip", "loc_status", "hpe", "carrier",
                                        "login_seq", "reqtype"}),
              Keys(items[1]));
    EXPECT_NE(std::string::npos,
              items[1].find("&status=-142&latitude=48.137100&longitude=-11.500000&street=&city=M%C3%BCnchen&"));
    EXPECT_NE(std::string::npos, items[1].find("&loc_status=INDETERMINATE&hpe=25.500000&carrier=&login_seq=2&reqtype=ERROR"));
    EXPECT_EQ("3", Attribute("NextLoginSequence"));
    EXPECT_EQ(3, reporter->GetNextLoginSequence());
}

// Coordinates keep their decimal point under a locale that writes a comma.
TEST_F(NetworkUsageReporterTest, ReportTextUnderGermanLocale) {
    std::string const previous = std::setlocale(LC_NUMERIC, nullptr);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr && std::setlocale(LC_NUMERIC, "de_DE") == nullptr) {
        GTEST_SKIP() << "no German locale installed";
    }
    auto usage = Usage();
    usage.geolocationPresent = true;
    usage.latitude = 1.25;
    usage.longitude = 2.5;
    QVRESULT const queued = reporter->QueueLoginSuccess(usage);
    std::setlocale(LC_NUMERIC, previous.c_str());
    ASSERT_EQ(0u, queued);
    EXPECT_NE(std::string::npos, Items().at(0).find("&latitude=1.250000&longitude=2.500000&"));
}

// A report queued before registration carries the placeholder and is sent with the number; one
// queued afterwards carries the number itself.
TEST_F(NetworkUsageReporterTest, RegistrationPlaceholder) {
    auto usage = Usage();
    ASSERT_EQ(0u, reporter->QueueLoginSuccess(usage));
    server.SetRegistrationReply(FakeOperator::RegistrationReply::Digits, "00123");
    EXPECT_FALSE(QV::Failed(reporter->ReportInstallation("", "TSK-EU", 0, "")));
    EXPECT_EQ("00123", std::string(reporter->GetRegistrationNumber().View()));
    ASSERT_EQ(0u, reporter->QueueLoginSuccess(usage));
    std::vector<std::string> const items = Items();
    EXPECT_NE(std::string::npos, items[0].find("&reg=%s&"));
    EXPECT_NE(std::string::npos, items[1].find("&reg=00123&"));

    EXPECT_FALSE(QV::Failed(reporter->SendPendingRequests()));
    auto const sent = server.RequestsTo("/report");
    ASSERT_EQ(2u, sent.size());
    for (auto const& r : sent) {
        auto const query = ParseQuery(r.target);
        EXPECT_EQ("00123", QueryValue(query, "reg"));
        EXPECT_EQ("currentdate", query.back().first);
        EXPECT_EQ(std::string::npos, r.target.find("%s"));
    }
    EXPECT_EQ(0, reporter->GetNumberOfPendingItems());
}

// Delivery needs status 200 and exactly 64 characters; the first undelivered report stops the
// flush and stays with the later ones, in order.
TEST_F(NetworkUsageReporterTest, Acknowledgements) {
    struct Case {
        char const* what;
        std::vector<std::pair<int, int>> replies;
        size_t remaining;
        bool failed;
        size_t requests;
    };
    std::vector<Case> const cases = {
        {"all acknowledged", {}, 0, false, 3},
        {"63 characters stop at the second", {{200, 64}, {200, 63}}, 2, false, 2},
        {"65 characters stop at the first", {{200, 65}}, 3, true, 1},
        {"status 500 with 64 characters", {{500, 64}}, 3, true, 1},
        {"status 204 stops the third", {{200, 64}, {200, 64}, {204, 64}}, 1, false, 3},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        server.ClearReportReplies();
        server.ClearRequests();
        CoreTest::WriteFile(dir.File("nur.xml"),
                            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root RegNo=\"77\" >\n</root>");
        for (char const* ssid : {"A", "B", "C"}) {
            auto usage = Usage(ssid);
            ASSERT_EQ(0u, reporter->QueueLoginSuccess(usage));
        }
        std::vector<std::string> const before = Items();
        for (auto const& r : c.replies) server.PushReportReply(r.first, r.second);
        EXPECT_EQ(c.failed, QV::Failed(reporter->SendPendingRequests()));
        std::vector<std::string> const after = Items();
        ASSERT_EQ(c.remaining, after.size());
        EXPECT_TRUE(std::equal(after.begin(), after.end(), before.end() - static_cast<long>(c.remaining)));
        EXPECT_EQ(c.requests, server.RequestsTo("/report").size());
    }
}

// With 100 reports queued a new one drops the oldest.
TEST_F(NetworkUsageReporterTest, QueueHoldsAtMostOneHundred) {
    for (int i = 0; i < 101; ++i) {
        auto usage = Usage("N" + std::to_string(i));
        ASSERT_EQ(0u, reporter->QueueLoginSuccess(usage));
    }
    std::vector<std::string> const items = Items();
    ASSERT_EQ(100u, items.size());
    EXPECT_NE(std::string::npos, items.front().find("&SSID=N1&"));
    EXPECT_NE(std::string::npos, items.back().find("&SSID=N100&"));
    EXPECT_EQ(100, reporter->GetNumberOfPendingItems());
}

// Registration replies: what is accepted, what is kept for a resend, and the query sent.
TEST_F(NetworkUsageReporterTest, RegistrationReplies) {
    struct Case {
        char const* what;
        FakeOperator::RegistrationReply reply;
        int status;
        char const* regNo;
        bool keepsUrl;
    };
    std::vector<Case> const cases = {
        {"leading zeros kept", FakeOperator::RegistrationReply::Digits, 0, "00123", false},
        {"empty reply accepted", FakeOperator::RegistrationReply::Empty, 0, "", false},
        {"letters refused", FakeOperator::RegistrationReply::Malformed, 0, "", true},
        {"257 digits refused", FakeOperator::RegistrationReply::Oversized, 0, "", true},
        {"status 500 refused", FakeOperator::RegistrationReply::Digits, 500, "", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        CoreTest::WriteFile(dir.File("nur.xml"),
                            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root OldRegNo=\"55\" >\n</root>");
        server.ClearRequests();
        server.SetRegistrationReply(c.reply, "00123");
        server.SetRegistrationStatus(c.status);
        EXPECT_FALSE(QV::Failed(reporter->ReportInstallation("", "TSK EU", 0, "")));
        EXPECT_EQ(c.regNo, Attribute("RegNo"));
        auto const sent = server.RequestsTo("/register");
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(c.keepsUrl ? server.BaseUrl() + sent[0].target : "", Attribute("RegNoUrl"));
    }
    auto const query = server.RequestsTo("/register").at(0).target;
    EXPECT_EQ(0u, query.find("/register?svc=reg&brand=TSK%20EU&SCC=SCC7&os=")) << query;
    EXPECT_NE(std::string::npos, query.find("&swv=1.2.0003&ps=0&dis=dev%201&lang=de&oldreg=55")) << query;

    // A member name sets ps=1 and is sent encoded; one of 255 characters is refused unsent.
    CoreTest::WriteFile(dir.File("nur.xml"), "");
    server.ClearRequests();
    server.SetRegistrationStatus(0);
    EXPECT_FALSE(QV::Failed(reporter->ReportInstallation("ann smith", "B", 0, "")));
    EXPECT_NE(std::string::npos, server.RequestsTo("/register").at(0).target.find("&ps=1&dis=dev%201&lang=de&member=ann%20smith"));
    EXPECT_EQ(QV::QV_E_INVALIDARG, reporter->ReportInstallation(std::string(255, 'm').c_str(), "B", 0, ""));
    EXPECT_EQ(1u, server.RequestsTo("/register").size());
}

// A refused registration is resent byte for byte before the next reports; while it keeps
// failing, no report leaves.
TEST_F(NetworkUsageReporterTest, RegistrationResend) {
    server.SetRegistrationStatus(503);
    reporter->ReportInstallation("", "TSK-EU", 0, "");
    std::string const kept = Attribute("RegNoUrl");
    ASSERT_FALSE(kept.empty());
    auto usage = Usage();
    ASSERT_EQ(0u, reporter->QueueLoginSuccess(usage));

    EXPECT_EQ(QV::QV_NUR_E_REGISTRATION, reporter->SendPendingRequests());
    EXPECT_EQ(0u, server.RequestsTo("/report").size());
    EXPECT_EQ(kept, Attribute("RegNoUrl"));

    server.ClearRequests();
    server.SetRegistrationStatus(0);
    server.SetRegistrationReply(FakeOperator::RegistrationReply::Digits, "4711");
    EXPECT_FALSE(QV::Failed(reporter->SendPendingRequests()));
    auto const registrations = server.RequestsTo("/register");
    ASSERT_EQ(1u, registrations.size());
    EXPECT_EQ(kept, server.BaseUrl() + registrations[0].target);
    EXPECT_EQ("4711", Attribute("RegNo"));
    EXPECT_EQ("", Attribute("RegNoUrl"));
    auto const reports = server.RequestsTo("/report");
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ("4711", QueryValue(ParseQuery(reports[0].target), "reg"));
}

// An accepted empty registration leaves no number: the reports wait instead of going out with an
// empty one.
TEST_F(NetworkUsageReporterTest, NoReportsWithoutRegistrationNumber) {
    server.SetRegistrationReply(FakeOperator::RegistrationReply::Empty);
    EXPECT_FALSE(QV::Failed(reporter->ReportInstallation("", "TSK-EU", 0, "")));
    EXPECT_EQ("", Attribute("RegNo"));
    EXPECT_EQ("", Attribute("RegNoUrl"));
    auto usage = Usage();
    ASSERT_EQ(0u, reporter->QueueLoginSuccess(usage));
    EXPECT_EQ(QV::QV_NUR_E_NOT_REGISTERED, reporter->SendPendingRequests());
    EXPECT_EQ(0u, server.RequestsTo("/report").size());
    EXPECT_EQ(1, reporter->GetNumberOfPendingItems());
}

// Counters and reports from several threads: no increment is lost and every value is handed out
// once.
TEST_F(NetworkUsageReporterTest, CountersFromSeveralThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 15;
    std::vector<std::future<std::vector<int>>> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.push_back(std::async(std::launch::async, [this, t] {
            std::vector<int> counters;
            for (int i = 0; i < kRounds; ++i) {
                counters.push_back(reporter->GetAndIncrementUerCounter());
                reporter->IncrementUerConnectSequence();
                auto usage = Usage("T" + std::to_string(t));
                reporter->QueueLoginSuccess(usage);
            }
            return counters;
        }));
    }
    std::set<int> seen;
    for (auto& w : workers) {
        for (int value : w.get()) EXPECT_TRUE(seen.insert(value).second) << value;
    }
    EXPECT_EQ(kThreads * kRounds, static_cast<int>(seen.size()));
    EXPECT_EQ(1, *seen.begin());
    EXPECT_EQ(kThreads * kRounds + 1, reporter->GetAndIncrementUerCounter());
    EXPECT_EQ(kThreads * kRounds + 1, reporter->GetUerConnectSequence());
    EXPECT_EQ(kThreads * kRounds, reporter->GetNumberOfPendingItems());
    EXPECT_EQ(kThreads * kRounds + 1, reporter->GetNextLoginSequence());
}

// The usage-event numbers are counted in memory: events do not rewrite the file one by one, and
// a reporter started afresh on the file (as after a crash, which gives no chance to write
// anything) never hands out a number or a sequence it handed out before.
TEST_F(NetworkUsageReporterTest, UsageNumbersAreReservedInBlocks) {
    auto inode = [this] {
        struct stat st {};
        return ::stat(dir.File("nur.xml").c_str(), &st) == 0 ? st.st_ino : 0;
    };
    std::set<int> counters;
    std::set<int> sequences;
    for (int life = 0; life < 3; ++life) {
        if (life > 0) {
            reporter = std::make_unique<NetworkUsageReporter>(config->Get());
            ASSERT_EQ(0u, reporter->Init(NetworkUsageReporter::NetworkUsageInit(),
                                         QV::QvString(dir.File("nur.xml").c_str())));
        }
        int const first = reporter->GetAndIncrementUerCounter();
        EXPECT_TRUE(counters.insert(first).second) << first;
        EXPECT_TRUE(sequences.insert(reporter->GetUerConnectSequence()).second);
        reporter->IncrementUerConnectSequence();  // reserves a block of sequences
        EXPECT_TRUE(sequences.insert(reporter->GetUerConnectSequence()).second);
        auto const written = inode();
        for (int i = 0; i < 40; ++i) {
            int const counter = reporter->GetAndIncrementUerCounter();
            EXPECT_TRUE(counters.insert(counter).second) << counter;
            if (i % 8 == 0) {
                reporter->IncrementUerConnectSequence();
                EXPECT_TRUE(sequences.insert(reporter->GetUerConnectSequence()).second);
            }
        }
        EXPECT_EQ(written, inode()) << "life " << life;  // no rewrite while a block lasts
        // What the file holds lies beyond every number handed out.
        EXPECT_GT(std::stoi(Attribute("NextUerCounter")), *counters.rbegin());
        EXPECT_GE(std::stoi(Attribute("UerSequence")), *sequences.rbegin());
    }
    EXPECT_EQ(1, *counters.begin());
    EXPECT_EQ(1, *sequences.begin());
    // Within one life the numbers follow on without gaps.
    EXPECT_EQ(41, *std::next(counters.begin(), 40));
}

// While a report is out, the file stays free for the counters and new reports; a report queued
// meanwhile stays queued; cancelling makes the send fail.
TEST_F(NetworkUsageReporterTest, FileIsFreeWhileSending) {
    CoreTest::WriteFile(dir.File("nur.xml"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root RegNo=\"9\" >\n</root>");
    auto usage = Usage("First");
    ASSERT_EQ(0u, reporter->QueueLoginSuccess(usage));
    server.SetReportStall(true);
    // A cancel that missed the stalled report would leave the send waiting on the server.
    QVTest::BoundedRun<QVRESULT> sending("the stalled report", [this] { return reporter->SendPendingRequests(); },
                                         [this] { server.Release(); });
    ASSERT_TRUE(server.Server().WaitForStalls(1));
    EXPECT_EQ(1, reporter->GetAndIncrementUerCounter());
    auto later = Usage("Later");
    EXPECT_EQ(0u, reporter->QueueLoginSuccess(later));
    reporter->CancelCurrentRequest();
    ASSERT_TRUE(sending.ReturnsWithin(std::chrono::seconds(10))) << "the cancel did not end the send";
    EXPECT_TRUE(QV::Failed(sending.Get()));
    server.SetReportStall(false);
    server.Release();
    EXPECT_EQ(2, reporter->GetNumberOfPendingItems());

    // Delivered while a new report arrives: only the delivered one leaves.
    EXPECT_FALSE(QV::Failed(reporter->SendPendingRequests()));
    EXPECT_EQ(0, reporter->GetNumberOfPendingItems());
}

}  // namespace
