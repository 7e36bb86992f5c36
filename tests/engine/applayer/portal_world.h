#pragma once
// A whole connection manager for tests that go through the exported Tal functions: the real
// engine core (the `Qv` functions) running login scripts against the fake captive portal
// (tools/portal), the fake operator services (tools/operator) for every operator endpoint, and the
// simulated Wi-Fi world of the platform layer. Nothing leaves 127.0.0.1: the settings point
// every endpoint at the fake operator, and names are resolved by a test provider.
//
// Time is a stepping clock: a sleep moves it forward at once, so an association's polling, the
// DNS wait and the connect budget pass in virtual time; the test moves it for timed platform
// reports (AdvanceUntil).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

#include "applayer/qv_exports_core.h"
#include "applayer/tal_engine_connect_host.h"
#include "engine/applayer/linux_wifi_environment.h"
#include "foundation/clock.h"
#include "foundation/ip_config.h"
#include "operator/fake_operator.h"
#include "portal/fake_portal.h"
#include "support/text_files.h"

namespace PortalWorld {

// Virtual time that every sleeper moves forward itself. Safe from any thread.
class SteppingClock final : public QV::Clock {
public:
    int64_t NowSteadyMs() override { return now_.load(); }
    int64_t NowWallMs() override { return 1700000000000 + now_.load(); }
    void SleepMs(int64_t ms) override {
        if (ms > 0) now_ += ms;
        RunDueHook();
        std::this_thread::yield();
    }
    void Advance(int64_t ms) {
        now_ += ms;
        RunDueHook();
    }
    // Runs `hook` once, on the thread whose sleep first takes the time `afterMs` past now.
    void WhenSleptPast(int64_t afterMs, std::function<void()> hook) {
        std::lock_guard<std::mutex> lock(mu_);
        hookAt_ = now_.load() + afterMs;
        hook_ = std::move(hook);
    }

private:
    void RunDueHook() {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (!hook_ || now_.load() < hookAt_) return;
            hook.swap(hook_);
        }
        hook();
    }

    std::atomic<int64_t> now_{1000};
    std::mutex mu_;
    int64_t hookAt_ = 0;          // guarded by mu_
    std::function<void()> hook_;  // guarded by mu_
};

// Waits until no thread of this process but the caller is running or waiting for a processor: the
// engine's threads have done what the present time lets them do (`realLimit` at most, for a
// thread that never rests).
inline void WaitUntilOthersRest(std::chrono::milliseconds realLimit) {
    auto const end = std::chrono::steady_clock::now() + realLimit;
    std::string const self = std::to_string(::gettid());
    for (;;) {
        bool busy = false;
        std::error_code ec;
        for (auto const& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            if (task.path().filename() == self) continue;
            std::ifstream stat(task.path() / "stat");
            std::string line;
            std::getline(stat, line);
            auto const close = line.rfind(')');
            if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R') {
                busy = true;
                break;
            }
        }
        if (!busy || std::chrono::steady_clock::now() >= end) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Moves `clock` forward a second at a time until `pred` holds; false when `virtualLimitMs` passed
// and `realFloor` of real time, too. Before each step the engine's threads are given the real time
// they need to finish what the present time allows (a scan, a request on loopback, a thread's
// start), which a loaded machine hands out slowly: time that ran ahead of that work would end
// timed waits the work was meant to win. Past the virtual bound the clock stands still and the
// threads are given the rest of the real floor.
inline bool AdvanceUntil(SteppingClock& clock, std::function<bool()> const& pred, int64_t virtualLimitMs = 60000,
                         std::chrono::milliseconds realFloor = std::chrono::seconds(30)) {
    auto const realEnd = std::chrono::steady_clock::now() + realFloor;
    for (int64_t passed = 0; passed <= virtualLimitMs; passed += 1000) {
        for (int i = 0; i < 20; ++i) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        WaitUntilOthersRest(std::chrono::milliseconds(500));
        if (pred()) return true;
        clock.Advance(1000);
    }
    while (std::chrono::steady_clock::now() < realEnd) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// Names resolve to a documentation address unless the test says otherwise; a resolution may be
// held at a gate until the test releases it. The interface has a fixed address and gateway.
class NameAnswers final : public QV::IPConfig::Provider {
public:
    enum class Mode { Answer, NoSuchName, Fail };
    NameAnswers() { QV::IPConfig::SetProvider(this); }
    ~NameAnswers() override { QV::IPConfig::SetProvider(nullptr); }

    std::atomic<Mode> mode{Mode::Answer};
    std::atomic<int> lookups{0};

    // The next lookups wait until Release().
    void Hold() {
        std::lock_guard<std::mutex> lock(mu_);
        held_ = true;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mu_);
        held_ = false;
        cv_.notify_all();
    }
    bool WaitForHeldLookup(int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return waiting_ > 0; });
    }

    QVRESULT GetConfigParameters(QV::IPConfig::IPConfigParams& p) override {
        p.IPAddress = "10.20.0.23";
        p.NetMask = "255.255.255.0";
        p.GatewayIPAddress = "10.20.0.1";
        return 0;
    }
    QVRESULT SetIP(QV::IPConfig::IPConfigParams&, int) override { return 0; }
    QVRESULT DnsResolve(QV::QvString const&, int, QV::QvString& out) override {
        ++lookups;
        {
            std::unique_lock<std::mutex> lock(mu_);
            ++waiting_;
            cv_.notify_all();
            if (!cv_.wait_for(lock, std::chrono::seconds(30), [this] { return !held_; })) {
                ADD_FAILURE() << "a lookup was held 30 s and never released";
            }
            --waiting_;
        }
        switch (mode.load()) {
        case Mode::Answer: out = "192.0.2.1"; return 0;
        case Mode::NoSuchName: return 0xD0060007u;
        case Mode::Fail: return 0x80000000u;
        }
        return 0x80000000u;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool held_ = false;  // guarded by mu_
    int waiting_ = 0;    // guarded by mu_
};

inline std::string SourceRoot() {
    if (char const* root = std::getenv("TAMSEL_SOURCE_DIR")) return root;
    return (std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "..").string();
}

using QVTest::ReadFile;
using QVTest::ReplaceAll;
using QVTest::WriteFile;

// A portal script as the directory carries it: no declaration or comments, the probe address
// written in, and the script named `name`.
inline std::string PortalScript(std::string const& file, std::string const& probeUrl) {
    std::string text = ReadFile(SourceRoot() + "/tools/portal/scripts/" + file);
    text = std::regex_replace(text, std::regex("<\\?xml[^>]*\\?>"), "");
    text = std::regex_replace(text, std::regex("<!--[\\s\\S]*?-->"), "");
    return ReplaceAll(text, "$#ProbeUrl", probeUrl);
}

// The portal's script without its probe function, renamed.
inline std::string WithoutProbe(std::string text, std::string const& name) {
    text = std::regex_replace(text, std::regex("<FUNCTION name=\"_Probe\">[\\s\\S]*?</FUNCTION>"), "");
    return ReplaceAll(text, "<script name=\"TamselTestPortal\">", "<script name=\"" + name + "\">");
}

// A hotspot directory: "PortalNet" (operator, rank 2, no probe), "ProbeNet" (operator, rank 1,
// with the portal's probe, whose recognition answers the engine's success code) and "Cafe Free"
// (free, rank 0); all three log in through the portal, except that a non-zero `freeExit` gives
// the free network a login that ends with that script code at once. Login reports and
// registration go to the fake operator.
inline std::string Seed(std::string const& portalBase, std::string const& operatorBase, int freeExit = 0) {
    std::string const probeUrl = portalBase + "/generate_204";
    std::string const full = PortalScript("portal_network.xml", probeUrl);
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<SwConfig protocol=\"2\" ver=\"3\" valid=\"30\" minretry=\"60\" groupid=\"TSK-P\">\n"
           "<Functions>\n"
           "<Function id=\"/client/phone-home-reg/url/\" mode=\"" + operatorBase + "/register?\"/>\n"
           "<Function id=\"/client/phone-home-login-success/url/\" mode=\"" + operatorBase + "/report?r=ok&amp;\"/>\n"
           "<Function id=\"/client/phone-home-login-failure/url/\" mode=\"" + operatorBase + "/report?r=fail&amp;\"/>\n"
           "</Functions>\n<Add>\n"
           "<NetworkList proto=\"1\" id=\"1\" version=\"1\" profileid=\"10\">\n"
           "<Network id=\"1\" name=\"PortalNet\" rank=\"2\" scriptid=\"301\" enctype=\"0\" security=\"0\"/>\n"
           "<Network id=\"2\" name=\"ProbeNet\" rank=\"1\" scriptid=\"300\" enctype=\"0\" security=\"0\"/>\n"
           "</NetworkList>\n"
           "<NetworkList proto=\"1\" id=\"2\" version=\"1\" profileid=\"20\">\n"
           "<Network id=\"3\" name=\"Cafe Free\" rank=\"0\" scriptid=\"" + std::string(freeExit ? "302" : "301") +
           "\" enctype=\"0\" security=\"0\"/>\n"
           "</NetworkList>\n"
           "<Profile id=\"10\" protocol=\"1\" ver=\"1\">\n<_DISPLAYNAME>Portal</_DISPLAYNAME>\n"
           "<SERVICETYPE>operator</SERVICETYPE>\n</Profile>\n"
           "<Profile id=\"20\" protocol=\"1\" ver=\"1\">\n<_DISPLAYNAME>Cafe</_DISPLAYNAME>\n"
           "<SERVICETYPE>free</SERVICETYPE>\n</Profile>\n"
           "<Credential name=\"basic\">\n<UserName>preconfigured</UserName>\n<Password>preconfigured</Password>\n"
           "</Credential>\n"
           "<Script id=\"300\" name=\"TamselTestPortal\" proto=\"1\" ver=\"1\">\n" + full + "\n</Script>\n" +
           "<Script id=\"301\" name=\"TamselTestPortalNoProbe\" proto=\"1\" ver=\"1\">\n" +
           WithoutProbe(full, "TamselTestPortalNoProbe") + "\n</Script>\n" +
           "<Script id=\"302\" name=\"FreeExit\" proto=\"1\" ver=\"1\">\n<script name=\"FreeExit\">\n"
           "<FUNCTION name=\"_Connect\">\n<EXIT code=\"" + std::to_string(freeExit) + "\" msg=\"done\"/>\n</FUNCTION>\n"
           "</script>\n</Script>\n" +
           "<Script id=\"900\" name=\"_Default\" proto=\"1\" ver=\"1\">\n" +
           PortalScript("default.xml", probeUrl) + "\n</Script>\n" + "</Add>\n</SwConfig>\n";
}

inline std::string EngineConfig() {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n<TraceEnabled><![CDATA[true]]></TraceEnabled>\n"
           "<ForceFlush><![CDATA[true]]></ForceFlush>\n<SDKSCCCode><![CDATA[SCC7]]></SDKSCCCode>\n"
           "<SDKBrand><![CDATA[Skylet]]></SDKBrand>\n</root>\n";
}

// The connection manager's settings: every endpoint on the fake operator, no operator messages,
// no automatic update, and `extra` lines (already XML) added.
inline std::string TalSettings(std::string const& operatorBase, std::string const& extra = "") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n"
           "<BmsSupport>false</BmsSupport>\n<CSUpdate>false</CSUpdate>\n"
           "<NetworkExclusionListUrl>" + operatorBase + "/exclusions</NetworkExclusionListUrl>\n"
           "<UserEventReportingUrl>" + operatorBase + "/events</UserEventReportingUrl>\n"
           "<AccountServicesUrl>" + operatorBase + "/account</AccountServicesUrl>\n"
           "<BmsUrl>" + operatorBase + "/bms</BmsUrl>\n<BmsV3Url>" + operatorBase + "/bms3</BmsV3Url>\n" +
           extra + "</root>\n";
}

// Starts the fake operator services and captive portal into `op` and `portal`; the portal takes
// the login the engine makes for `user` (the short digest of the name) with `password`.
inline void StartServers(QVTest::FakeOperator& op, char const* user, char const* password,
                         QVTest::FakePortal*& portal) {
    ASSERT_TRUE(op.Start());
    ASSERT_TRUE(op.StartPortal());
    portal = op.Portal();
    QV::QvString second;
    ASSERT_TRUE(TamselAppLayer::TalEngineConnectHost::SecondUserName(user, true, second));
    portal->SetCredentials(static_cast<char const*>(second), password);
}

// Writes the data folder `dir` (ending in "/"): the seed directory `seed`, the engine
// configuration and the connection manager's `settings`.
inline void WriteDataFolder(std::string const& dir, std::string const& seed, std::string const& settings) {
    WriteFile(dir + "def.xml", seed);
    WriteFile(dir + "config.xml", EngineConfig());
    WriteFile(dir + "talconfig.xml", settings);
}

// The usage events the connection manager left in the data folder `dir` (ending in "/"): the
// records of its record file, then of the backup an upload set aside, one JSON text each. Read
// after the engine stopped; a cut-short tail is left out.
inline std::vector<std::string> UsageRecords(std::string const& dir) {
    std::vector<std::string> records;
    for (char const* name : {"nurext.dat", "nurext.dat.bak"}) {
        std::ifstream in(dir + name, std::ios::binary);
        std::string const data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t at = 0;
        while (at + 4 <= data.size()) {
            uint32_t length = 0;
            std::memcpy(&length, data.data() + at, 4);
            if (length > data.size() - at - 4) break;
            records.push_back(data.substr(at + 4, length));
            at += 4 + length;
        }
    }
    return records;
}

// The text value of the member `key` of a usage record; empty when it has none.
inline std::string UsageMember(std::string const& record, std::string const& key) {
    std::string const opening = "\"" + key + "\" : \"";
    size_t const at = record.find(opening);
    if (at == std::string::npos) return "";
    size_t const from = at + opening.size();
    size_t const to = record.find('"', from);
    return to == std::string::npos ? "" : record.substr(from, to - from);
}

// The connection manager's environment: the real engine core, a settings object of its own, and
// the Linux Wi-Fi card adapter and gateway monitor over a simulated world of the test's own.
class Environment final : public TalTest::SimulatedWifiEnvironment {
public:
    explicit Environment(std::string const& world) : SimulatedWifiEnvironment(world, TalTest::AnsweredLiveness()) {}

    TamselAppLayer::QvCore& Core() override { return core ? *core : TamselAppLayer::QvExportsCore::Instance(); }

    TamselAppLayer::QvCore* core = nullptr;  // set before the engine starts: one over the real core
};

}  // namespace PortalWorld
