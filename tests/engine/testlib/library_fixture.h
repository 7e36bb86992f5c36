#pragma once
// The common start of the test library's network tests: no proxy from the environment, a fresh
// audit log, a private data folder, an empty configuration cache and no current test id.

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "testlib/agent_config.h"
#include "testlib/audit_log.h"
#include "testlib/report_fields.h"
#include "testlib/server_config.h"
#include "testserver/test_proxy.h"

namespace TestlibTest {

class LibraryFixture : public testing::Test {
protected:
    static void SetUpTestSuite() { QVTest::ClearProxyEnvironment(); }
    void SetUp() override {
        ASSERT_TRUE(dir_.Ok());
        Trevanta::OpenAuditLog(1 << 20);
        Trevanta::SetDataDirectory(dir_.Path().c_str());
        Trevanta::ClearServerCache();
        Trevanta::ResetTestId();
    }
    QVTest::TempDir dir_;
};

}  // namespace TestlibTest
