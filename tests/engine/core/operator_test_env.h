#pragma once
// Helpers of the operator-client tests (directory update, registration and login reports,
// hotspot search): a configuration made from key/value pairs on a temporary config.xml, the
// fake operator started on loopback, and a scoped time-out of the service requests.

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/configuration_imp.h"
#include "core/service_request_timeout.h"
#include "core_test_files.h"
#include "operator/fake_operator.h"
#include "testserver/test_proxy.h"

namespace OperatorTest {

inline std::string ConfigXml(std::map<std::string, std::string> const& keys) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n";
    for (auto const& [key, value] : keys) {
        text += "<" + key + "><![CDATA[" + value + "]]></" + key + ">\n";
    }
    return text + "</root>\n";
}

// A configuration of its own (not the process-wide one) on dir/config.xml.
class TestConfiguration {
public:
    TestConfiguration(CoreTest::TempDir const& dir, std::map<std::string, std::string> const& keys,
                      Tamsel::ConfigurationEvents* events = nullptr) {
        CoreTest::WriteFile(dir.File("config.xml"), ConfigXml(keys));
        ok_ = QV::Succeeded(configuration_.Init(dir.File("config.xml").c_str(), events));
    }
    ~TestConfiguration() { configuration_.Uninit(); }
    bool Ok() const { return ok_; }
    Tamsel::ConfigurationImp& Get() { return configuration_; }

private:
    Tamsel::ConfigurationImp configuration_;
    bool ok_ = false;
};

// Shortens every service request for the scope.
class ScopedServiceTimeout {
public:
    explicit ScopedServiceTimeout(int seconds) { Tamsel::ServiceRequestTimeout::SetSeconds(seconds); }
    ~ScopedServiceTimeout() { Tamsel::ServiceRequestTimeout::SetSeconds(0); }
};

// The path and query of the recorded requests to `path`.
inline std::vector<std::string> Targets(QVTest::FakeOperator const& server, std::string const& path) {
    std::vector<std::string> out;
    for (auto const& r : server.RequestsTo(path)) out.push_back(r.target);
    return out;
}

}  // namespace OperatorTest
