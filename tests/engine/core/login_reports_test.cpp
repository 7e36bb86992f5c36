// The engine's login reports: when a flush happens (reporting switch, "FlushNUR", force, success
// or failure), registration before the first flush and its copy in the directory header, and
// what a report takes from the directory header and the geocoder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data_store.h"
#include "core/login_reports.h"
#include "core/xml_queue_of_strings_on_disk.h"
#include "operator_test_env.h"
#include "platform/geocode_finder.h"

namespace {

using QVTest::FakeOperator;
using QVTest::ParseQuery;
using QVTest::QueryValue;

class FixedGeocoder : public QV::GeocodeFinder {
public:
    explicit FixedGeocoder(QVRESULT result) : result_(result) {}
    QVRESULT Initialize() override { return 0; }
    QVRESULT FetchClientGeocode(ClientGeocodeData& data) override {
        if (result_ == 0) {
            data.latitude = 52.5;
            data.longitude = 13.25;
            data.street = "Unter den Linden";
            data.city = "Berlin";
            data.state = "BE";
            data.country = "DE";
            data.zip = "10117";
            data.horizontalError = 0.0;
        }
        return result_;
    }
    QVRESULT FetchClientLocation(ClientLocationData&) override { return result_; }

private:
    QVRESULT result_;
};

class LoginReportsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QVTest::ClearProxyEnvironment(); }
    void SetUp() override { ASSERT_TRUE(server.Start()); }

    void Open(bool reporting, bool flush) {
        CoreTest::WriteFile(dir.File("def.xml"),
                            FakeOperator::SampleDirectory(12, "TSK-EU", "Tamsel", "http://dir.example/u?"));
        config = std::make_unique<OperatorTest::TestConfiguration>(
            dir, std::map<std::string, std::string>{{"EnabeNUR", reporting ? "true" : "false"},
                                                    {"FlushNUR", flush ? "true" : "false"},
                                                    {"PhHomeRegInstallUrl", server.Url("/register?svc=reg")},
                                                    {"PhHomeLoginSuccessUrl", server.Url("/report?kind=ok")},
                                                    {"PhHomeLoginFailureUrl", server.Url("/report?kind=fail")}});
        ASSERT_TRUE(config->Ok());
        ASSERT_FALSE(QV::Failed(store.Init(QV::QvString(dir.Dir().c_str()))));
        reports = std::make_unique<Tamsel::LoginReports>(store, config->Get());
        ASSERT_EQ(0, reports->InitNUR(dir.Dir().c_str(), "1.2.0003", "dev-1", "en", "SCC7"));
    }
    QVRESULT Login(bool failure, QVRESULT geocode = QV::QV_E_GEOCODE_NOT_IMPLEMENTED) {
        FixedGeocoder geocoder(geocode);
        return reports->ReportLoginSuccessFailure(geocoder, "Tamsel", "ann", "http://portal/login", 800, 65, 1500,
                                                  "Portal", failure ? -142 : 150, failure);
    }
    std::vector<std::string> Items() { return CoreTest::QueuedItems(dir.File("nur.xml")); }

    CoreTest::TempDir dir;
    FakeOperator server;
    std::unique_ptr<OperatorTest::TestConfiguration> config;
    QV::DataStore store;
    std::unique_ptr<Tamsel::LoginReports> reports;
    OperatorTest::ScopedServiceTimeout timeout{5};
};

struct FlushCase {
    char const* what;
    bool reporting;
    bool flushNur;
    bool failure;   // a failed login instead of a successful one
    bool force;     // then a forced flush, as after a directory update
    size_t reportsSent;
};

class FlushMatrixTest : public LoginReportsTest, public ::testing::WithParamInterface<FlushCase> {};

// A successful login flushes only with "FlushNUR" on; a failed one never does by itself; a forced
// flush sends whenever reporting is on; reporting off sends nothing. Reports are queued in every
// case.
TEST_P(FlushMatrixTest, WhenReportsAreSent) {
    FlushCase const& c = GetParam();
    Open(c.reporting, c.flushNur);
    ASSERT_FALSE(QV::Failed(Login(c.failure)));
    if (c.force) {
        reports->SendNURPendingItems("ann", true);
    }
    EXPECT_EQ(c.reportsSent, server.RequestsTo("/report").size());
    EXPECT_EQ(c.reportsSent > 0 ? 1u : 0u, server.RequestsTo("/register").size());
    EXPECT_EQ(c.reportsSent > 0 ? 0 : 1, reports->Reporter().GetNumberOfPendingItems());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlushMatrixTest,
    ::testing::Values(FlushCase{"success, FlushNUR on", true, true, false, false, 1},
                      FlushCase{"success, FlushNUR off", true, false, false, false, 0},
                      FlushCase{"failure, FlushNUR on", true, true, true, false, 0},
                      FlushCase{"success, FlushNUR off, forced", true, false, false, true, 1},
                      FlushCase{"failure, forced", true, false, true, true, 1},
                      FlushCase{"reporting off, FlushNUR on", false, true, false, false, 0},
                      FlushCase{"reporting off, forced", false, true, true, true, 0}),
    [](::testing::TestParamInfo<FlushCase> const& info) { return std::to_string(info.index); });

// A report takes brand, version and update URL from the directory header and the login's own
// values; a found position adds the geolocation part, a failed lookup only its status.
TEST_F(LoginReportsTest, ReportFields) {
    Open(true, false);
    ASSERT_FALSE(QV::Failed(Login(false, 0)));
    ASSERT_FALSE(QV::Failed(Login(true, QV::QV_E_GEOCODE_NO_ADDRESS)));
    std::vector<std::string> const items = Items();
    ASSERT_EQ(2u, items.size());
    auto const success = ParseQuery(items[0]);
    EXPECT_EQ("TSK-EU", QueryValue(success, "brand"));
    EXPECT_EQ("12", QueryValue(success, "cfv"));
    EXPECT_EQ("http://dir.example/u?", QueryValue(success, "cfu"));
    EXPECT_EQ("Tamsel", QueryValue(success, "SSID"));
    EXPECT_EQ("ann", QueryValue(success, "user"));
    EXPECT_EQ("Portal", QueryValue(success, "loginscript"));
    EXPECT_EQ("65", QueryValue(success, "sigstr"));
    EXPECT_EQ("800", QueryValue(success, "assoctime"));
    EXPECT_EQ("1500", QueryValue(success, "logintime"));
    EXPECT_EQ("http://portal/login", QueryValue(success, "login_url"));
    EXPECT_EQ("52.500000", QueryValue(success, "latitude"));
    EXPECT_EQ("Berlin", QueryValue(success, "city"));
    EXPECT_EQ("SUCCESS", QueryValue(success, "loc_status"));
    EXPECT_EQ("<none>", QueryValue(success, "hpe", "<none>"));
    EXPECT_EQ("<none>", QueryValue(success, "status", "<none>"));

    auto const failure = ParseQuery(items[1]);
    EXPECT_EQ("-142", QueryValue(failure, "status"));
    EXPECT_EQ("<none>", QueryValue(failure, "latitude", "<none>"));
    EXPECT_EQ("<none>", QueryValue(failure, "loc_status", "<none>"));
    EXPECT_EQ("ERROR", QueryValue(failure, "reqtype"));
}

// The registration number lands in the directory header, and a header that lost it gets it back.
TEST_F(LoginReportsTest, RegistrationNumberInDirectory) {
    Open(true, true);
    server.SetRegistrationReply(FakeOperator::RegistrationReply::Digits, "9001");
    ASSERT_FALSE(QV::Failed(Login(false)));
    QV::Configuration header;
    store.GetConfigurationData(header);
    EXPECT_EQ("9001", std::string(header.registrationNumber.View()));

    ASSERT_FALSE(QV::Failed(store.SetRegistrationNumber("")));
    EXPECT_FALSE(reports->SendNURPendingItems("ann", true));
    store.GetConfigurationData(header);
    EXPECT_EQ("9001", std::string(header.registrationNumber.View()));
    EXPECT_EQ(1u, server.RequestsTo("/register").size());
}

}  // namespace
