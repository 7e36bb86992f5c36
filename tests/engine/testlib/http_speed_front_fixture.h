#pragma once
// A library test whose capacity sessions run over the HTTP port: a fake test controller behind an
// HTTP front that hands each speed request's connection to the test's own Serve.

#include <atomic>
#include <string>

#include "http_speed_front.h"
#include "library_fixture.h"
#include "support/http_front.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/server_config.h"
#include "testlib/tcp_capacity_test.h"

namespace TestlibTest {

class HttpSpeedFrontFixture : public LibraryFixture {
protected:
    // A speed request's connection, with its request head and what came after it; called on the
    // front's connection threads until TearDown has stopped the front.
    virtual void Serve(int fd, const std::string& head, const std::string& rest) = 0;
    // The controller's "vls" document: no speed sockets, so the sessions run over the HTTP port.
    virtual std::string Vls() const { return "vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\n"; }

    void SetUp() override {
        LibraryFixture::SetUp();
        Trevanta::OpenAuditLog(1 << 22);
        Trevanta::SetLocalEndpoint("127.0.0.1");
        ASSERT_TRUE(fake_.Start());
        fake_.SetVls(Vls());
        fake_.SetAcmCaps("");
        ASSERT_TRUE(front_.Start("127.0.0.1", fake_.Port()));
        Trevanta::ClearServerCache();
    }
    void TearDown() override {
        if (h_) Trevanta::TcpCapacityTestDelete(h_);
        stopping_ = true;
        front_.Stop();
        EXPECT_TRUE(Trevanta::WaitForLibraryThreads(10000));
        Trevanta::SetLocalEndpoint(nullptr);
        Trevanta::ClearServerCache();
    }

    std::atomic<bool> stopping_{false};
    QVTest::FakeTestController fake_;
    QVTest::HttpFront front_{IsHttpSpeedRequest,
                             [this](int fd, const std::string& head, const std::string& rest) { Serve(fd, head, rest); }};
    Trevanta::TestHandle h_ = nullptr;
};

}  // namespace TestlibTest
