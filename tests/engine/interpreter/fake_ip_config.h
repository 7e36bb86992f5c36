/*
 * Supplies canned IP settings and name lookups. Construction installs the object as the provider
 * and destruction resets it to null, so lifetimes must not overlap: whichever ends first would
 * uninstall the other. Tests fill in the public fields beforehand and read the recorded arguments
 * afterwards.
 */
#pragma once
// An IP-configuration provider the tests fill by hand, installed for the life of the object.

#include <string>

#include "foundation/ip_config.h"

namespace QVTest {

class FakeIPConfig final : public QV::IPConfig::Provider {
public:
    FakeIPConfig() { QV::IPConfig::SetProvider(this); }
    ~FakeIPConfig() override { QV::IPConfig::SetProvider(nullptr); }
    // A copy's destructor would clear the provider while the original is still in use.
    FakeIPConfig(const FakeIPConfig&) = delete;
    FakeIPConfig& operator=(const FakeIPConfig&) = delete;

    QVRESULT GetConfigParameters(QV::IPConfig::IPConfigParams& p) override
    {
        if (failQuery) {
            return QV::QV_E_FAIL;
        }
        p = params;
        return QV::QV_OK;
    }
    QVRESULT SetIP(QV::IPConfig::IPConfigParams&, int value) override
    {
        lastSetValue = value;
        return setResult;
    }
    // Knows one name and the loopback address; other hosts fail and leave `out` untouched.
    QVRESULT DnsResolve(QV::QvString const& host, int timeout, QV::QvString& out) override
    {
        lastTimeout = timeout;
        if (std::string(host.View()) == "portal.test") {
            out = "127.0.0.1";
            return QV::QV_OK;
        }
        if (std::string(host.View()) == "127.0.0.1") {
            out = "localhost";
            return QV::QV_OK;
        }
        return QV::QV_E_FAIL;
    }

    QV::IPConfig::IPConfigParams params;
    bool failQuery = false;
    QVRESULT setResult = QV::QV_OK;
    int lastSetValue = 0;
    int lastTimeout = 0;
};

}  // namespace QVTest
