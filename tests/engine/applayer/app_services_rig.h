#pragma once
// Rig of the connection manager's service clients: the fake operator on loopback (operator
// messages, usage events, exclusions, account services), a settings object whose endpoints point
// at it, a virtual clock that a sleeper moves forward itself (retry pauses pass at once and are
// counted), and an engine core stand-in with scripted texts.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "applayer/tal_configuration.h"
#include "engine/applayer/fake_directory_core.h"
#include "foundation/clock.h"
#include "foundation/linux_http_request.h"
#include "operator/fake_operator.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"
#include "testserver/test_proxy.h"

namespace AppTest {

// Virtual time: SleepMs moves it forward and is recorded.
class SteppingClock final : public QV::Clock {
public:
    int64_t NowSteadyMs() override { return now_.load(); }
    int64_t NowWallMs() override { return 1700000000000 + now_.load(); }
    void SleepMs(int64_t ms) override {
        std::lock_guard<std::mutex> lock(mu_);
        sleeps_.push_back(ms);
        if (ms > 0) now_ += ms;
    }
    void Advance(int64_t ms) { now_ += ms; }
    std::vector<int64_t> Sleeps() {
        std::lock_guard<std::mutex> lock(mu_);
        return sleeps_;
    }

private:
    std::atomic<int64_t> now_{0};
    std::mutex mu_;
    std::vector<int64_t> sleeps_;  // guarded by mu_
};

// The engine core with the texts the service clients read. Safe from any thread for the parts
// the clients use (scripted values are set before the client runs).
class ServiceCore : public QVTest::FakeDirectoryCore {
public:
    std::string extendedParams;
    std::string registration = "4711";
    std::string replyMessage;
    std::string postAuthUrl;
    std::atomic<int> uerSequence{3};
    std::atomic<int> uerCounter{100};
    std::mutex filterMu;
    std::vector<std::string> filters;  // guarded by filterMu

    QvErrors GetBMSExtendedParams(char* b, int* s) override { return Copy(extendedParams, b, s); }
    QvErrors GetRegistrationNumber(char* b, int* s) override { return Copy(registration, b, s); }
    QvErrors GetReplyMessage(char* b, int* s) override { return Copy(replyMessage, b, s); }
    QvErrors GetPostAuthUrl(char* b, int* s) override { return Copy(postAuthUrl, b, s); }
    QvErrors GetSCCCode(char* b, int* s) override { return Copy("SCC9", b, s); }
    QvErrors GetGroupId(char* b, int* s) override { return Copy("G-1", b, s); }
    QvErrors GetBrand(char* b, int* s) override { return Copy("Tamsel", b, s); }
    QvErrors GetMacAddress(char* b, unsigned s) override {
        std::snprintf(b, s, "%s", "0A-1B-2C-3D-4E-5F");
        return QvSuccess;
    }
    QvErrors GetVersion(QvVersion* v) override {
        std::snprintf(v->engineVersion, sizeof v->engineVersion, "%s", "5.6.409.0");
        std::snprintf(v->configVersion, sizeof v->configVersion, "%s", "42");
        return QvSuccess;
    }
    int GetUerConnectSequence() override { return uerSequence.load(); }
    int GetAndIncrementUerCounter() override { return uerCounter++; }
    void SetTraceFilter(char const* text, char const* replacement) override {
        std::lock_guard<std::mutex> lock(filterMu);
        filters.push_back(std::string(text ? text : "") + "->" + (replacement ? replacement : ""));
    }

    // The core's buffer rule: size with the NUL; 17 when it does not fit; an empty value is 1.
    static QvErrors Copy(std::string const& value, char* buffer, int* size) {
        if (!size) return QvErrBadArgument;
        if (value.empty()) return QvErrGeneral;
        int const needed = static_cast<int>(value.size()) + 1;
        if (!buffer || *size < needed) {
            *size = needed;
            return QvErrBufferTooSmall;
        }
        std::memcpy(buffer, value.c_str(), static_cast<size_t>(needed));
        *size = needed;
        return QvSuccess;
    }
};

// The fake operator and settings that point at it.
class ServicesRig {
public:
    explicit ServicesRig(std::string const& extraSettings = "") : scoped(clock) {
        QVTest::ClearProxyEnvironment();
        EXPECT_TRUE(op.Start());
        std::string const base = op.BaseUrl();
        std::string const text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n<BmsV3Url>" + base +
                                 "/bms/v3</BmsV3Url>\n<BmsUrl>" + base + "/bms/postauth</BmsUrl>\n"
                                 "<UserEventReportingUrl>" + base + "/events</UserEventReportingUrl>\n"
                                 "<NetworkExclusionListUrl>" + base + "/exclusions</NetworkExclusionListUrl>\n"
                                 "<AccountServicesUrl>" + base + "/account/services</AccountServicesUrl>\n" +
                                 extraSettings + "</root>\n";
        EXPECT_TRUE(dir.Write("talconfig.xml", text));
        EXPECT_FALSE(QV::Failed(config.Initialize(dir.File("talconfig.xml").c_str())));
        config.SetCore(&core);
    }
    ~ServicesRig() { config.SetCore(nullptr); }

    std::vector<QVTest::RecordedRequest> To(std::string const& path) { return op.RequestsTo(path); }

    SteppingClock clock;
    QVTest::ScopedClock scoped;
    QVTest::TempDir dir;
    QVTest::FakeOperator op;
    ServiceCore core;
    TamselAppLayer::TalConfiguration config;
};

}  // namespace AppTest
