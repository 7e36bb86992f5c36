// The connect pipeline against a fake Wi-Fi card, a fake engine core and a fake host: free,
// probe and operator logins, the walk over candidates, the time budget, cancel, radio off,
// ratings and exclusions that take effect at the next connect, and the disconnect.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "applayer/connect_pipeline.h"
#include "engine/applayer/fake_connect_host.h"
#include "engine/applayer/fake_directory_core.h"
#include "engine/applayer/fake_wifi_adapter.h"
#include "foundation/ip_config.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"

using QVTest::MakeNetwork;
using TamselAppLayer::ConnectPipeline;
using TamselAppLayer::NetworkSelection;
using TamselAppLayer::ProbeCache;

namespace {

// Name resolution as the DNS wait sees it: a scripted answer per call, the last one repeating.
class FakeDns final : public QV::IPConfig::Provider {
public:
    FakeDns() { QV::IPConfig::SetProvider(this); }
    ~FakeDns() override { QV::IPConfig::SetProvider(nullptr); }
    std::vector<QVRESULT> answers = {0};
    std::vector<std::string> asked;
    QVRESULT GetConfigParameters(QV::IPConfig::IPConfigParams&) override { return QV::QV_E_FAIL; }
    QVRESULT SetIP(QV::IPConfig::IPConfigParams&, int) override { return 0; }
    QVRESULT DnsResolve(QV::QvString const& host, int, QV::QvString& out) override {
        asked.emplace_back(host);
        QVRESULT const r = answers[std::min(asked.size(), answers.size()) - 1];
        if (r == 0) out = "192.0.2.1";
        return r;
    }
};

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        Settings("");
        ASSERT_TRUE(caches.Open(DataPath()));
        ASSERT_FALSE(QV::Failed(exclusions.Initialize(DataPath(), "nwkexclusion.dat")));
        pipeline.SetAdapter(&adapter);
        core.AddNetwork("OpNet");
        core.AddNetwork("OpNet2");
        core.AddNetwork("ProbeNet", "", 0, true);
        // Unknown networks alone are never candidates: the free ones here are directory networks.
        core.AddNetwork("Cafe", "free");
        core.AddNetwork("Bar", "free");
    }
    void TearDown() override { configuration.Uninitialize(); }

    void Settings(std::string const& extra) {
        configuration.Uninitialize();
        ASSERT_TRUE(dir.Write("talconfig.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n"
                                               "<FreeNetworksSupport>true</FreeNetworksSupport>" +
                                                   extra + "\n</root>"));
        ASSERT_FALSE(QV::Failed(configuration.Initialize(dir.File("talconfig.xml").c_str())));
    }
    QV::QvString DataPath() { return QV::QvString((dir.Path() + "/").c_str()); }
    TalErrors Connect(int types) { return pipeline.ConnectNetwork(types, nullptr, &context, true); }

    int context = 0;
    QVTest::TempDir dir;
    FakeDns dns;
    QVTest::FakeDirectoryCore core;
    QVTest::FakeWifiAdapter adapter;
    TamselAppLayer::TalConfiguration configuration;
    TamselAppLayer::NetworkCaches caches;
    TamselAppLayer::FreeNetworksExclusionList exclusions;
    NetworkSelection selection{core, configuration, caches, exclusions};
    QVTest::FakeConnectHost host{selection, adapter};
    ConnectPipeline pipeline{host, core, configuration, caches, exclusions, selection};
};

int const kFree = TalNetworkFree | TalNetworkUnknown;
int const kOperator = TalNetworkTamsel | TalNetworkTamselProbe;

TEST_F(PipelineTest, FreeLoginOutcomes) {
    struct Case {
        char const* what;
        TalErrors first;             // login result of the first candidate
        TalErrors result;            // of the connect
        std::vector<std::string> logins;
        bool bssidExcluded, ssidExcluded, postAuthUrl, leftCafe;
    } const cases[] = {
        {"open", TalErrorSuccess, TalErrorSuccess, {"Cafe"}, false, false, true, false},
        {"click-through counts as success", TalErrorClickThroughSucceeded, TalErrorSuccess, {"Cafe"}, false, false, true,
         false},
        {"19 excludes the access point", TalErrorExcludedXml, TalErrorSuccess, {"Cafe", "Bar"}, true, false, true, true},
        {"20 excludes the access point", TalErrorExcludedIpDns, TalErrorSuccess, {"Cafe", "Bar"}, true, false, true,
         true},
        {"25 excludes the access point", TalErrorExcludedBssid, TalErrorSuccess, {"Cafe", "Bar"}, true, false, true,
         true},
        {"24 excludes the SSID", TalErrorExcludedSsid, TalErrorSuccess, {"Cafe", "Bar"}, false, true, true, true},
        {"34 stops for the user", TalErrorUserInputRequired, TalErrorUserInputRequired, {"Cafe"}, false, false, false,
         false},
        {"other failures walk on", TalErrorNetworkNotResponding, TalErrorSuccess, {"Cafe", "Bar"}, false, false, true,
         false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TamselAppLayer::FreeNetworksExclusionList fresh;
        ASSERT_FALSE(QV::Failed(fresh.Initialize(DataPath(), "nwkexclusion.dat")));
        NetworkSelection sel{core, configuration, caches, fresh};
        QVTest::FakeConnectHost h{sel, adapter};
        ConnectPipeline p{h, core, configuration, caches, fresh, sel};
        p.SetAdapter(&adapter);
        caches.bssidRatings.Clear();  // earlier cases rated these networks
        caches.ssidRatings.Clear();
        adapter.connected = false;
        adapter.disassociations.clear();
        adapter.scan = {MakeNetwork("Cafe", 1, 90), MakeNetwork("Bar", 2, 50)};
        h.login = [&](std::string const& ssid) { return ssid == "Cafe" ? c.first : TalErrorSuccess; };

        EXPECT_EQ(c.result, p.ConnectNetwork(kFree, nullptr, nullptr, true));
        EXPECT_EQ(c.logins, h.logins);
        ASSERT_EQ(1u, h.completions.size());
        EXPECT_EQ(c.result, h.completions[0].first);
        EXPECT_EQ(c.postAuthUrl, h.Logged("post-auth url"));
        EXPECT_EQ(c.leftCafe, adapter.disassociations == std::vector<std::string>{"Cafe"});
        EXPECT_EQ(0, h.lockDepth);

        // Exclusions take effect at the next connect: the excluded network is no candidate.
        sel.EnumerateNetworks(&adapter, adapter.ScanList(), false, false);
        bool cafeListed = false;
        for (auto const& n : sel.Candidates()) cafeListed |= QVTest::FakeWifiAdapter::Ssid(n.network) == "Cafe";
        EXPECT_EQ(!(c.bssidExcluded || c.ssidExcluded), cafeListed);
        unsigned char const otherAp[6] = {0x02, 0, 0, 0, 0, 7};
        EXPECT_EQ(c.ssidExcluded, fresh.IsNetworkExcluded(reinterpret_cast<unsigned char const*>("Cafe"), 4, otherAp));
    }
}

TEST_F(PipelineTest, ProbeVerdictsAreCachedAndDecideTheLogin) {
    struct Case {
        char const* what;
        QvProbeResult outcome;
        TalErrors result;
        bool loginRan;
        ProbeCache::ProbeCacheResults cached;
    } const cases[] = {
        {"positive: login runs", QvProbeOperatorNetwork, TalErrorSuccess, true, ProbeCache::ProbeCachePositive},
        {"negative: no login, 23", QvProbeNegative, TalErrorProbeNegative, false, ProbeCache::ProbeCacheNegative},
        {"indeterminate: no login, nothing cached", QvProbeIndeterminate, TalErrorProbeNegative, false,
         ProbeCache::ProbeCacheNone},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        caches.ClearProbeCache();
        host.logins.clear();
        adapter.connected = false;
        adapter.scan = {MakeNetwork("ProbeNet", 0x21)};
        host.probe = [&](std::string const&, QvProbeResult& r, int& code) {
            r = c.outcome;
            code = -131;
            return TalErrorSuccess;
        };
        EXPECT_EQ(c.result, Connect(kOperator));
        EXPECT_EQ(c.loginRan, !host.logins.empty());
        EXPECT_EQ(c.cached, caches.probe.GetBssidProbeCacheResult(adapter.scan[0].bssid));
        EXPECT_TRUE(host.Logged("probe event -131"));
    }
    // The negative verdict keeps the access point out of the next enumeration; the positive one
    // makes it a plain operator network that is not probed again.
    caches.probe.SetBssidProbeCacheResult(adapter.scan[0].bssid, ProbeCache::ProbeCachePositive);
    host.log.clear();
    EXPECT_EQ(TalErrorSuccess, Connect(TalNetworkTamsel));
    EXPECT_FALSE(host.Logged("probe ProbeNet"));
    caches.probe.SetBssidProbeCacheResult(adapter.scan[0].bssid, ProbeCache::ProbeCacheNegative);
    EXPECT_EQ(TalErrorWrongNetworkType, Connect(kOperator));
}

TEST_F(PipelineTest, OperatorLoginOutcomes) {
    struct Case {
        char const* what;
        TalErrors preLogin, login, loginError;
        TalErrors result;
        std::vector<std::string> logins;
        bool ratingsTouched;
    } const cases[] = {
        {"success", TalErrorSuccess, TalErrorSuccess, TalErrorSuccess, TalErrorSuccess, {"OpNet"}, true},
        {"pricing message shown: no login", TalErrorMessageShown, TalErrorSuccess, TalErrorSuccess,
         TalErrorMessageShown, {}, false},
        {"message server unusable for inflight", TalErrorUpdate12, TalErrorSuccess, TalErrorSuccess, TalErrorUpdate12,
         {}, false},
        {"rejected, no message: 9", TalErrorSuccess, TalErrorAccessRejected, TalErrorSuccess, TalErrorAccessRejected,
         {"OpNet"}, true},
        {"rejected, message service unreachable: still 9", TalErrorSuccess, TalErrorAccessRejected, TalErrorGeneral,
         TalErrorAccessRejected, {"OpNet"}, true},
        {"rejected, message shown: 14", TalErrorSuccess, TalErrorAccessRejected, TalErrorMessageShown,
         TalErrorMessageShown, {"OpNet"}, false},
        {"captcha: no other candidate", TalErrorSuccess, TalErrorCaptchaRequired, TalErrorSuccess,
         TalErrorCaptchaRequired, {"OpNet"}, true},
        {"other failure: next candidate", TalErrorSuccess, TalErrorReplyCode, TalErrorSuccess, TalErrorReplyCode,
         {"OpNet", "OpNet2"}, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        caches.bssidRatings.Clear();
        host.logins.clear();
        host.log.clear();
        host.captchaCookie = -1;
        adapter.connected = false;
        adapter.scan = {MakeNetwork("OpNet", 1, 90), MakeNetwork("OpNet2", 2, 50)};
        host.preLogin = c.preLogin;
        host.loginError = c.loginError;
        host.login = [&](std::string const&) { return c.login; };

        EXPECT_EQ(c.result, Connect(TalNetworkTamsel));
        EXPECT_EQ(c.logins, host.logins);
        EXPECT_EQ(c.ratingsTouched, caches.bssidRatings.Count() > 0);
        if (c.login == TalErrorCaptchaRequired) {
            EXPECT_EQ(pipeline.AssociationCounter(), host.captchaCookie);
        }
        if (c.result == TalErrorMessageShown || c.result == TalErrorUpdate12) {
            EXPECT_EQ("", std::string(selection.LastFailedBssid()));
        }
        EXPECT_EQ(c.result == TalErrorSuccess, host.Logged("post-login OpNet"));
        EXPECT_EQ(c.result == TalErrorSuccess, host.Logged("ui event ALERT_TAMSEL_SUCCESS"));
    }
}

TEST_F(PipelineTest, MissingCredentialsAssociateNothing) {
    host.haveCredentials = false;
    adapter.scan = {MakeNetwork("OpNet", 1)};
    EXPECT_EQ(TalErrorNoCredentials, Connect(TalNetworkTamsel));
    EXPECT_TRUE(adapter.associations.empty());
    ASSERT_EQ(1u, host.completions.size());
    EXPECT_EQ(&context, host.completions[0].second);
}

TEST_F(PipelineTest, AlreadyOnlineDoesNothing) {
    host.status = TalOnline;
    adapter.scan = {MakeNetwork("OpNet", 1)};
    EXPECT_EQ(TalErrorSuccess, Connect(TalNetworkTamsel));
    EXPECT_TRUE(adapter.associations.empty());
    EXPECT_TRUE(host.logins.empty());
    ASSERT_EQ(1u, host.completions.size());
    EXPECT_EQ(TalErrorSuccess, host.completions[0].first);
    EXPECT_TRUE(host.Logged("online 16"));  // no candidate was tried
}

TEST_F(PipelineTest, OnlyRequestedTypesAreTried) {
    adapter.scan = {MakeNetwork("Cafe", 1)};
    EXPECT_EQ(TalErrorWrongNetworkType, Connect(TalNetworkTamsel));  // best is free
    EXPECT_TRUE(adapter.associations.empty());

    // An operator-only connect whose operator network fails does not walk on to a free one.
    adapter.scan = {MakeNetwork("OpNet", 1), MakeNetwork("Cafe", 2)};
    host.login = [](std::string const&) { return TalErrorReplyCode; };
    Settings("<TalNetworkFreeWeight>8</TalNetworkFreeWeight>");
    selection.EnumerateNetworks(&adapter, adapter.ScanList(), false, false);
    ASSERT_EQ(2, selection.Candidates().Size());
    EXPECT_EQ(TalErrorReplyCode, Connect(TalNetworkTamsel));
    EXPECT_EQ(std::vector<std::string>{"OpNet"}, adapter.associations);
}

TEST_F(PipelineTest, FailedAssociationsWalkOnAndBlameTheCandidate) {
    adapter.scan = {MakeNetwork("OpNet", 1, 90), MakeNetwork("OpNet2", 2, 50)};
    adapter.connected = true;
    adapter.current = MakeNetwork("Elsewhere", 9);
    // This card fails without touching the out-values.
    struct SilentCard : QVTest::FakeWifiAdapter {
        QVRESULT Associate(QV::WiFiNetwork const& n, int&, int&, int&) override {
            associations.push_back(Ssid(n));
            return 0x80000000u;
        }
    } card;
    card.scan = adapter.scan;
    card.connected = true;
    card.current = adapter.current;
    pipeline.SetAdapter(&card);
    QVTest::FakeConnectHost h{selection, card};
    ConnectPipeline p{h, core, configuration, caches, exclusions, selection};
    p.SetAdapter(&card);
    EXPECT_EQ(TalErrorGeneral, p.ConnectNetwork(TalNetworkTamsel, nullptr, nullptr, true));
    EXPECT_EQ((std::vector<std::string>{"OpNet", "OpNet2"}), card.associations);
    ASSERT_EQ(2u, h.associationTimes.size());
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), h.associationTimes[0]);
    // The last failed access point is the candidate's, not the network the card still reports.
    EXPECT_EQ(NetworkSelection::BssidToString(card.scan[1].bssid), selection.LastFailedBssid());
    EXPECT_EQ(-1, caches.bssidRatings.GetCurrentBssidRating(card.scan[0].bssid));
}

TEST_F(PipelineTest, RadioOffEndsTheWalk) {
    adapter.scan = {MakeNetwork("OpNet", 1), MakeNetwork("OpNet2", 2)};
    selection.EnumerateNetworks(&adapter, adapter.ScanList(), false, false);
    adapter.radioOn = false;
    QV::QvString report;
    bool loginFailed = false;
    TalNetworkType type = TalNetworkNone;
    EXPECT_EQ(TalErrorRadioOff, pipeline.ConnectNetworkMain(selection.Candidates(), true, TalNetworkTamsel, report,
                                                            loginFailed, type));
    EXPECT_EQ(std::vector<std::string>{"OpNet"}, adapter.associations);
}

TEST_F(PipelineTest, AlreadyAssociatedSkipsTheAssociation) {
    adapter.scan = {MakeNetwork("OpNet", 1)};
    adapter.connected = true;
    adapter.current = MakeNetwork("OpNet", 1);
    EXPECT_EQ(TalErrorSuccess, Connect(TalNetworkTamsel));
    EXPECT_TRUE(adapter.associations.empty());
    EXPECT_EQ(0, host.associationEvents);
    EXPECT_EQ(1, pipeline.AssociationCounter());
    EXPECT_EQ(1, host.messageCookie);
    EXPECT_TRUE(host.Logged("pre-login OpNet (already)"));
}

// A login that fails while the card stays associated (the portal may have let the user in after
// all) asks for a check, once the connect is over, manual or automatic; a connect that leaves the
// card unassociated has nothing to check.
TEST_F(PipelineTest, AFailedLoginOnTheAssociatedNetworkAsksForACheck) {
    struct Case {
        char const* what;
        bool manual;
        bool associates;
        TalErrors login, result;
        int checks;
    } const cases[] = {
        {"manual, already associated, login rejected", true, true, TalErrorAccessRejected, TalErrorAccessRejected, 1},
        {"automatic, already associated, login rejected", false, true, TalErrorAccessRejected,
         TalErrorAccessRejected, 1},
        {"manual, gateway error: the walk disassociated", true, true, TalErrorAuthenticationGateway,
         TalErrorAuthenticationGateway, 0},
        {"manual, success (the login's own signal)", true, true, TalErrorSuccess, TalErrorSuccess, 1},
        {"manual, the association failed", true, false, TalErrorSuccess, TalErrorGeneral, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        adapter.scan = {MakeNetwork("OpNet", 1)};
        adapter.connected = c.associates;
        adapter.current = MakeNetwork("OpNet", 1);
        adapter.associate = [](QV::WiFiNetwork const&) { return QVRESULT(0x80000000u); };
        host.login = [&](std::string const&) { return c.login; };
        host.checkSignals = 0;
        if (!c.manual) selection.EnumerateNetworks(&adapter, adapter.ScanList(), false, false);
        EXPECT_EQ(c.result, pipeline.ConnectNetwork(TalNetworkTamsel, nullptr, &context, c.manual));
        EXPECT_EQ(c.checks, host.checkSignals);
    }
}

TEST_F(PipelineTest, BudgetRunsOutBetweenCandidates) {
    QVTest::ManualClock clock;
    QVTest::ScopedClock scoped(clock);
    struct Case {
        char const* what;
        char const* setting;
        TalErrors result;
        size_t associations;
    } const cases[] = {
        {"default 60 s: the third candidate is past the budget", "", TalErrorTimedOut, 2},
        {"budget 0: never times out", "<TalConnectTimeout>0</TalConnectTimeout>", TalErrorReplyCode, 3},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Settings(c.setting);
        adapter.associations.clear();
        adapter.connected = false;
        adapter.scan = {MakeNetwork("OpNet", 1, 90), MakeNetwork("OpNet2", 2, 80), MakeNetwork("OpNet", 3, 70)};
        adapter.associate = [&](QV::WiFiNetwork const&) {
            clock.Advance(31000);  // each association takes 31 s
            return QVRESULT(0);
        };
        host.login = [](std::string const&) { return TalErrorReplyCode; };
        EXPECT_EQ(c.result, Connect(TalNetworkTamsel));
        EXPECT_EQ(c.associations, adapter.associations.size());
    }
}

// A cancel ends the names wait before the next lookup (each may take seconds) and after a failed
// one. The checks come before the walk, before the free login, then before and after each lookup.
TEST_F(PipelineTest, CancelDuringTheDnsWait) {
    QVTest::ScaledClock fast(1000);
    QVTest::ScopedClock scoped(fast);
    struct Case {
        int cancelAfterChecks;
        size_t lookups;
    } const cases[] = {
        {2, 0},  // came before the wait: no lookup at all
        {5, 2},  // came after the second lookup failed
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.cancelAfterChecks);
        adapter.scan = {MakeNetwork("Cafe", 1)};
        dns.answers = {QV::QV_E_FAIL};
        dns.asked.clear();
        host.cancelChecks = 0;
        host.cancelAfterChecks = c.cancelAfterChecks;
        EXPECT_EQ(TalErrorCancelled, Connect(kFree));
        EXPECT_EQ(c.lookups, dns.asked.size());
        EXPECT_TRUE(host.logins.empty());
    }
}

// The user's Cancel is no failure of the hotspot. Wherever it lands in an attempt (during an
// association, which it ends as a failure or which links first, or during a step it ends: the
// core refuses or stops the probe or login script with 6), the connect ends with 6, tries no
// other candidate, and leaves the ratings, the last failed access point and the probe verdicts as
// they were. The usage events tell only what the hotspot did: no association, probe or login
// event for a step the Cancel ended, the event of a step the hotspot finished.
TEST_F(PipelineTest, ACancelInsideAnAttemptRatesNothing) {
    // A fresh host per case (the steps below are scripted on it).
    std::unique_ptr<QVTest::FakeConnectHost> fresh;
    auto const cancelAndRefuse = [&]() {
        fresh->cancelRequested = true;
        return TalErrorCancelled;
    };
    struct Case {
        char const* where;
        char const* ssid;  // the first candidate; a second one of its kind follows
        int types;
        std::function<void()> arm;  // makes the Cancel land where the case says
        bool probeRuns, loginRuns;
        // A probe that ran to its end before the Cancel keeps its verdict.
        ProbeCache::ProbeCacheResults cached = ProbeCache::ProbeCacheNone;
        // Events of the steps the hotspot finished: the association (1 it linked, 0 none), the
        // probe and the login.
        int associationEvents = 1;
        bool probeEvent = false, loginEvent = false;
    } const cases[] = {
        {"during a probe network's association", "ProbeNet", kOperator,
         [&] {
             adapter.associate = [&](QV::WiFiNetwork const&) {
                 fresh->cancelRequested = true;
                 return QVRESULT(0);
             };
         },
         false, false},
        {"during an association that fails", "OpNet", kOperator,
         [&] {
             adapter.associate = [&](QV::WiFiNetwork const&) {
                 fresh->cancelRequested = true;
                 return QVRESULT(0x80000000u);
             };
         },
         false, false, ProbeCache::ProbeCacheNone, 0},
        {"during the probe script", "ProbeNet", kOperator,
         [&] {
             fresh->probe = [&](std::string const&, QvProbeResult& r, int& code) {
                 r = QvProbeFailed;
                 code = 0;
                 return cancelAndRefuse();
             };
         },
         true, false},
        {"during the operator login script", "OpNet", kOperator,
         [&] { fresh->login = [&](std::string const&) { return cancelAndRefuse(); }; }, false, true},
        {"during a probe network's login script", "ProbeNet", kOperator,
         [&] { fresh->login = [&](std::string const&) { return cancelAndRefuse(); }; }, true, true,
         ProbeCache::ProbeCachePositive, 1, true},
        {"during the free login script", "Cafe", kFree,
         [&] { fresh->login = [&](std::string const&) { return cancelAndRefuse(); }; }, false, true},
        {"during a login the portal accepted", "OpNet", kOperator,
         [&] {
             fresh->login = [&](std::string const&) {
                 fresh->cancelRequested = true;
                 return TalErrorSuccess;
             };
         },
         false, true, ProbeCache::ProbeCacheNone, 1, false, true},
        {"during a login the portal refused", "OpNet", kOperator,
         [&] {
             fresh->login = [&](std::string const&) {
                 fresh->cancelRequested = true;
                 return TalErrorAccessRejected;
             };
         },
         false, true, ProbeCache::ProbeCacheNone, 1, false, true},
    };
    QV::QvString const lastFailed("02:00:00:00:00:99");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.where);
        std::string const second = std::string(c.ssid) == "Cafe" ? "Bar" : std::string(c.ssid) == "OpNet" ? "OpNet2" : "";
        adapter.connected = false;
        adapter.associations.clear();
        adapter.disassociations.clear();
        adapter.associate = [](QV::WiFiNetwork const&) { return QVRESULT(0); };
        adapter.scan = {MakeNetwork(c.ssid, 0x31, 90)};
        if (!second.empty()) adapter.scan.push_back(MakeNetwork(second, 0x32, 50));
        fresh = std::make_unique<QVTest::FakeConnectHost>(selection, adapter);
        QVTest::FakeConnectHost& h = *fresh;
        ConnectPipeline p{h, core, configuration, caches, exclusions, selection};
        p.SetAdapter(&adapter);
        caches.ClearProbeCache();
        caches.bssidRatings.Clear();
        caches.ssidRatings.Clear();
        // Earlier outcomes the Cancel must leave as they are.
        QV::WiFiNetwork const& n = adapter.scan[0];
        caches.bssidRatings.ModifyBssidRating(n.bssid, true);
        caches.ssidRatings.SetSsidRating(n.ssid, static_cast<int>(n.ssidLength), true);
        caches.ssidRatings.SetSsidRating(n.ssid, static_cast<int>(n.ssidLength), false);
        selection.SetLastFailedBssid(lastFailed);
        c.arm();

        EXPECT_EQ(TalErrorCancelled, p.ConnectNetwork(c.types, nullptr, &context, true));
        ASSERT_EQ(1u, h.completions.size());
        EXPECT_EQ(TalErrorCancelled, h.completions[0].first);
        EXPECT_EQ(std::vector<std::string>{c.ssid}, adapter.associations) << "another candidate was tried";
        // As at every cancel checkpoint, the card is left as it is.
        EXPECT_TRUE(adapter.disassociations.empty());
        EXPECT_EQ(c.probeRuns, h.Logged(std::string("probe ") + c.ssid));
        EXPECT_EQ(c.loginRuns, !h.logins.empty());
        EXPECT_EQ(1, caches.bssidRatings.GetCurrentBssidRating(n.bssid));
        EXPECT_EQ(50.0f, caches.ssidRatings.GetCurrentSsidRating(n.ssid, static_cast<int>(n.ssidLength)));
        EXPECT_EQ(std::string(lastFailed), std::string(selection.LastFailedBssid()));
        EXPECT_EQ(c.cached, caches.probe.GetBssidProbeCacheResult(n.bssid));
        EXPECT_FALSE(h.cancelRequested);
        ASSERT_EQ(static_cast<size_t>(c.associationEvents), h.associationTimes.size());
        for (auto const& event : h.associationTimes) EXPECT_EQ(1, event[3]) << "a failed association was reported";
        EXPECT_EQ(c.probeEvent ? 1 : 0, std::count_if(h.log.begin(), h.log.end(), [](std::string const& l) {
                      return l.rfind("probe event", 0) == 0;
                  }));
        EXPECT_EQ(c.loginEvent ? 1u : 0u, h.loginEvents.size());
    }
}

// The connect's clear ends its Cancel (and the hold on the core that came with it) before the
// completion is reported and before a check is asked for: a Cancel the application makes once
// it has the result is refused, and the check runs free of the hold.
TEST_F(PipelineTest, TheCancelEndsBeforeTheCompletionAndTheCheck) {
    for (bool const manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual" : "automatic");
        adapter.connected = false;
        adapter.scan = {MakeNetwork("OpNet", 0x41)};
        QVTest::FakeConnectHost h{selection, adapter};
        ConnectPipeline p{h, core, configuration, caches, exclusions, selection};
        p.SetAdapter(&adapter);
        selection.EnumerateNetworks(&adapter, adapter.ScanList(), false, false);
        // The login fails while the card stays associated, so the connect asks for a check.
        h.login = [](std::string const&) { return TalErrorAccessRejected; };
        h.bmsEnabled = false;
        p.ConnectNetwork(TalNetworkTamsel, nullptr, &context, manual);
        ASSERT_EQ(1u, h.completions.size() + h.autoCompletions.size());
        ASSERT_GE(h.checkSignals, 1);
        EXPECT_EQ(1, h.clears);
        EXPECT_EQ(0u, h.completionsAtClear);
        EXPECT_EQ(0, h.checkSignalsAtClear);
    }
}

TEST_F(PipelineTest, DnsWaitOutcomes) {
    QVTest::ScaledClock fast(1000);
    QVTest::ScopedClock scoped(fast);
    struct Case {
        char const* what;
        std::vector<QVRESULT> answers;
        TalErrors result;
    } const cases[] = {
        {"answer after two failures", {QV::QV_E_FAIL, QV::QV_E_FAIL, 0}, TalErrorSuccess},
        {"name does not exist", {ConnectPipeline::kIpConfigNonExistentDomain}, TalErrorGeneral},
        {"no answer within the wait", {QV::QV_E_FAIL}, TalErrorTimedOut},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        dns.answers = c.answers;
        dns.asked.clear();
        EXPECT_EQ(c.result, pipeline.WaitForDNS(60));
        ASSERT_FALSE(dns.asked.empty());
        if (dns.asked.size() > 1) {
            EXPECT_NE(dns.asked[0], dns.asked[1]);  // a fresh name each time
        }
    }
}

// A configured check host is the name looked up, every time.
TEST_F(PipelineTest, DnsWaitLooksUpTheConfiguredHost) {
    QVTest::ScaledClock fast(1000);
    QVTest::ScopedClock scoped(fast);
    Settings("<DnsCheckHost>localhost</DnsCheckHost>");
    dns.answers = {QV::QV_E_FAIL, 0};
    EXPECT_EQ(TalErrorSuccess, pipeline.WaitForDNS(60));
    EXPECT_EQ((std::vector<std::string>{"localhost", "localhost"}), dns.asked);
}

TEST_F(PipelineTest, AutomaticConnectReportsThroughTheAutoCallbacks) {
    adapter.scan = {MakeNetwork("Cafe", 1)};
    selection.EnumerateNetworks(&adapter, adapter.ScanList(), false, false);
    host.login = [](std::string const&) { return TalErrorNetworkNotResponding; };
    EXPECT_EQ(TalErrorNetworkNotResponding, pipeline.ConnectNetwork(kFree, nullptr, nullptr, false));
    EXPECT_TRUE(host.Logged("auto start"));
    EXPECT_EQ(std::vector<int>{TalErrorNetworkNotResponding}, host.autoCompletions);
    EXPECT_TRUE(host.completions.empty());
    EXPECT_TRUE(host.Logged("forbid auto-connect"));  // a failed free connect stops automatic retries
}

TEST_F(PipelineTest, Disconnect) {
    struct Case {
        char const* what;
        bool connected;
        char const* ssid;
        bool logout, disassociate;
    } const cases[] = {
        {"not connected", false, "OpNet", false, false},
        {"directory network: logout", true, "OpNet", true, false},
        {"other network: leave it", true, "Elsewhere", false, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        core.logouts.clear();
        adapter.disassociations.clear();
        host.completions.clear();
        adapter.connected = c.connected;
        adapter.current = MakeNetwork(c.ssid, 1);
        EXPECT_EQ(TalErrorSuccess, pipeline.DisconnectNetwork(nullptr, &context));
        EXPECT_EQ(c.logout, !core.logouts.empty());
        EXPECT_EQ(c.disassociate, !adapter.disassociations.empty());
        ASSERT_EQ(1u, host.completions.size());
    }
}

}  // namespace

#include "applayer/tal_engine_connect_host.h"

namespace {

TEST(TalEngineConnectHostTest, SecondUserNameIsAShortLowerCaseDigest) {
    QV::QvString out;
    ASSERT_TRUE(TamselAppLayer::TalEngineConnectHost::SecondUserName("alice", true, out));
    EXPECT_EQ("2bd806c97f0e00af1a1f", std::string(out));
    ASSERT_TRUE(TamselAppLayer::TalEngineConnectHost::SecondUserName("alice", false, out));
    EXPECT_EQ("alice", std::string(out));
}

}  // namespace
