#pragma once
// The common start of the satellite tests: the library fixture, the fake controller as this
// agent's controller (agent password "pw"), a scaled clock, an empty cache and ticket state, and
// the agent web server with the pages and the satellite's handlers on demand. At the end every
// library thread has ended.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "library_fixture.h"
#include "support/test_clocks.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/authorisation.h"
#include "testlib/controller_record.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/satellite_cache.h"
#include "testlib/satellite_check.h"
#include "testlib/satellite_requests.h"
#include "testlib/satellite_services.h"
#include "testlib/satellite_tickets.h"
#include "testlib/web_pages.h"
#include "testlib/web_user_login.h"

namespace TestlibTest {

class SatelliteFixture : public LibraryFixture {
protected:
    // The library clock runs `clockScale` times real time.
    explicit SatelliteFixture(int64_t clockScale = 20) : clock_(clockScale) {}
    void SetUp() override {
        LibraryFixture::SetUp();
        ASSERT_TRUE(fake_.Start());
        fake_.SetAgentPassword("pw");
        Trevanta::ResetAuthorisation(false);
        Trevanta::ResetSatelliteTickets();
        Trevanta::ClearSatelliteUsers();
        ASSERT_TRUE(Trevanta::DeleteVeloraCache(100000));
        ASSERT_TRUE(Trevanta::HBRASetLKSServer(fake_.HostAndPort().c_str(), "pw"));
    }
    void TearDown() override {
        Trevanta::StopWebServer(server_);
        Trevanta::SetWebHandlers({});
        Trevanta::SetSatelliteServices({});
        Trevanta::SetUserLoginHook({});
        Trevanta::StopSatelliteServer();
        EXPECT_TRUE(Trevanta::DeleteVeloraCache(100000));
        Trevanta::ResetAuthorisation(false);
        Trevanta::ClearTargetServer();
        Trevanta::ClearSatelliteUsers();
        EXPECT_TRUE(Trevanta::WaitForLibraryThreads(100000));
    }
    // The controller grants with these lines, and the agent asks it. The request's waits run on
    // the scaled clock (its 10 s to connect and to send are half a real second at 20 times),
    // shorter than a loaded machine may hold the fake controller: a request left unanswered is
    // asked again, a few times. Whether the agent's requests are answered is the authorisation
    // tests' concern; here it is where the test starts.
    void Authorise(const std::string& lines) {
        fake_.SetCorvaneConfig("status=authgranted\n" + lines);
        bool granted = false;
        for (int attempt = 0; attempt < 5 && !granted; ++attempt) granted = Trevanta::RequestAuthorisation();
        ASSERT_TRUE(granted) << "no authorisation in 5 requests";
    }
    // Checks (as the tick does) until the cache is valid; true when it is.
    bool CheckUntilValid(int maxChecks = 3000) {
        for (int i = 0; i < maxChecks; ++i) {
            Trevanta::CheckVeloraCache();
            if (!Trevanta::VeloraCacheLoading() && Trevanta::VeloraCacheValid()) return true;
            Trevanta::Suspend(100);
        }
        return false;
    }
    // The server with the pages and the satellite's handlers; base_ ends without "/".
    void StartServer() {
        // The tests drive the cache check themselves.
        Trevanta::WebPagesSatellite satellite = Trevanta::SatelliteWebPages();
        satellite.periodic = nullptr;
        Trevanta::InstallWebPages(satellite);
        Trevanta::SetUserLoginHook([](const std::string&, uint32_t address, const std::string& key) {
            Trevanta::AddLoggedInUser(address, key);
        });
        server_ = Trevanta::StartWebServer(0, nullptr);
        ASSERT_TRUE(server_);
        ASSERT_TRUE(Trevanta::WaitForWebServerActive(server_, 200000));
        base_ = "http://127.0.0.1:" + std::to_string(Trevanta::WebServerPort(server_));
    }

    QVTest::ScaledClock clock_;
    QVTest::ScopedClock scoped_{clock_};
    QVTest::FakeTestController fake_;
    Trevanta::WebServer* server_ = nullptr;
    std::string base_;
};

}  // namespace TestlibTest
