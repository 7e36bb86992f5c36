// The simulated backend's withdrawal of an association (the user's Cancel): what is left of the
// association asked for, and of the link the card had, on a manual clock.

#include "platform/simulated_wifi_backend.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_clocks.h"

namespace {

using QV::SimulatedWifiBackend;
using QV::WifiLinkInfo;
using QV::WifiScanEntry;

constexpr char kAsked[] = "02:00:00:00:00:01";  // links five seconds after it is asked
constexpr char kBefore[] = "02:00:00:00:00:02";  // the card's link when the world starts

std::string LinkedBssid(SimulatedWifiBackend& backend) {
    WifiLinkInfo link;
    return backend.CurrentLink(link) ? link.bssid : std::string();
}

// Each case: whether an association is asked for, when the Cancel comes (ms after the ask; -1
// none), what CancelAssociation answers, and the link ten seconds on. The association, once
// asked, has left the link the card had; a Cancel withdraws the pending association (it never
// links, and no timer is left for it) or the link it made, and nothing else.
TEST(SimulatedWifiBackendTest, ACancelWithdrawsTheAssociationAskedForAndNothingElse) {
    struct Case {
        char const* what;
        bool associate;
        int64_t cancelAtMs;
        bool withdrawn;
        char const* linkAfter;
    } const cases[] = {
        {"no Cancel: the association links at its time", true, -1, false, kAsked},
        {"a Cancel while the association is pending", true, 1000, true, ""},
        {"a Cancel after the association linked", true, 6000, true, ""},
        {"a Cancel with no association asked for", false, 1000, false, kBefore},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QVTest::ManualClock clock{0};
        QVTest::ScopedClock scoped(clock);
        std::string error;
        std::string const world = std::string("radio on\n") + "ap ssid=Asked bssid=" + kAsked +
                                  " security=open delay=5s\n" + "ap ssid=Before bssid=" + kBefore +
                                  " security=open\n" + "link " + kBefore + "\n";
        auto backend = SimulatedWifiBackend::FromText(world, error);
        ASSERT_TRUE(backend) << error;
        ASSERT_EQ(kBefore, LinkedBssid(*backend));
        if (c.associate) {
            WifiScanEntry target;
            target.ssid = "Asked";
            target.bssid = kAsked;
            ASSERT_TRUE(backend->Associate(target, nullptr));
        }
        if (c.cancelAtMs >= 0) {
            clock.Advance(c.cancelAtMs);
            backend->RunDue(clock.NowSteadyMs());
            EXPECT_EQ(c.withdrawn, backend->CancelAssociation());
            EXPECT_EQ(c.withdrawn ? 1 : 0, backend->CancelledAssociationCount());
            // Nothing of the association is left to come due.
            if (c.withdrawn) EXPECT_EQ(-1, backend->NextDueMs());
        }
        clock.Advance(10000 - clock.NowSteadyMs());
        backend->RunDue(clock.NowSteadyMs());
        EXPECT_EQ(c.linkAfter, LinkedBssid(*backend));
    }
}

}  // namespace
