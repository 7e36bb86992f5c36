// test-label: threads
// The operator-message steps around a login, against the fake operator on loopback: what the
// application is shown, what each step answers, and which usage records it leaves.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applayer/bms_client.h"
#include "applayer/operator_message_steps.h"
#include "engine/applayer/app_services_rig.h"

using QVTest::AppServiceEndpoints;
using TamselAppLayer::BmsClient;
using TamselAppLayer::OperatorMessageSteps;

namespace {

// Runs the operator-message steps through a BmsClient against loopback endpoints, with a host that
// records what it is told instead of showing it. A test sets the host's answers and the server's
// replies, calls a step, then compares three things: the returned code, the strings the host
// collected and the requests the server received. The host's lists keep growing for the length of
// a test, so a test that calls a step repeatedly either clears them in between or expects the
// accumulated entries.
class FakeMessageHost final : public TamselAppLayer::OperatorMessageHost {
public:
    bool bmsEnabled = true;
    bool registerCallback = true;
    TalErrors dns = TalErrorSuccess;
    bool cancel = false;
    std::string replyMessage;
    // The seconds asked for by each DNS wait, in call order; an empty list proves that no wait was
    // begun.
    std::vector<int> dnsWaits;
    std::vector<std::string> records;
    std::vector<std::string> shown;
    // The post-auth message and the URL event share one list, so a comparison also checks their
    // order.
    std::vector<std::string> fired;

    bool IsBmsEnabled() override { return bmsEnabled; }
    int InflightPreBmsTimeout() override { return 15; }
    TalErrors WaitForDNS(int seconds) override {
        dnsWaits.push_back(seconds);
        return dns;
    }
    // Reads and lowers the flag in one call, so a Cancel is taken once. CancelRequested only
    // looks, which lets a step notice the Cancel and leave it for a later checkpoint.
    bool TakeCancelRequest() override {
        bool const c = cancel;
        cancel = false;
        return c;
    }
    bool CancelRequested() override { return cancel; }
    // The number is left out of the record, so an expected entry needs just user, kind and result,
    // as in "alice PREBMS SUCCESS".
    void QueuePerformanceRecord(QV::QvString const& user, char const* kind, int, char const* result) override {
        records.push_back(std::string(user.View()) + " " + kind + " " + result);
    }
    // Null stands for an application that registered no callback. In the outcome table this turns
    // a failed inflight request from TalErrorUpdate12 into TalErrorGeneral.
    TalBmsCallback MessageCallback() override { return registerCallback ? &OnMessage : nullptr; }
    // Must be this same object, because OnMessage is static and casts the context back to
    // FakeMessageHost to reach its list.
    void* CallbackContext() override { return this; }
    void FirePostAuth(BmsClient::BmsPostAuthResponse const& r) override {
        fired.push_back("postauth " + std::string(r.applicationName.View()) + " " + std::string(r.text.View()));
    }
    void FirePostAuthUrl() override { fired.push_back("url"); }
    QV::QvString ReplyMessage() override { return QV::QvString(replyMessage.c_str()); }
    void FillIdentity(BmsClient::BmsRequest& r) override {
        r.clientMac = "0A:1B:2C:3D:4E:5F";
        r.registrationNumber = "4711";
        r.language = "en";
        r.locale = "en-US";
    }

    // Flattens one callback into a line that a test can compare whole. A null title or message
    // prints as "-" inside the brackets and an empty one as nothing, so "[-]" and "[]" are
    // different results. The two counts are buttons, then links, followed by the cookie and the
    // button labels: two buttons and no links under cookie 7 give "2/0 cookie 7 Buy Later".
    static void OnMessage(bool available, bool loginError, char const* title, char const* message,
                          TalBmsButtonOption* buttons, int buttonCount, TalBmsLinkOption*, int linkCount, int cookie,
                          void* ctx) {
        std::string s = std::string(available ? "up" : "down") + (loginError ? " error" : "") + " [" +
                        (title ? title : "-") + "] [" + (message ? message : "-") + "] " + std::to_string(buttonCount) +
                        "/" + std::to_string(linkCount) + " cookie " + std::to_string(cookie);
        for (int i = 0; i < buttonCount; ++i) s += std::string(" ") + buttons[i].label;
        static_cast<FakeMessageHost*>(ctx)->shown.push_back(s);
    }
};

unsigned char const kBssid[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};

class OperatorMessageStepsTest : public ::testing::Test {
protected:
    TalErrors Pre(char const* serviceType, bool waitForDns = false) {
        // Starts below zero so that the check after the call fails on any path that returns
        // without setting the time.
        int ms = -1;
        TalErrors const r = steps.DoPreLoginBms("alice", "pw", "Cafe", serviceType, kBssid, "Tamsel", 7, waitForDns,
                                                "", "", ms);
        EXPECT_GE(ms, 0);
        return r;
    }
    void Pricing(AppServiceEndpoints::Reply reply) {
        rig.op.AppServices().SetDefault(AppServiceEndpoints::kPricing, std::move(reply));
    }

    // Declaration order matters: the client takes the rig's core and config, and the steps take
    // the client and the host, so each must be constructed before its user and destroyed after it.
    AppTest::ServicesRig rig;
    BmsClient client{&rig.core, rig.config};
    FakeMessageHost host;
    OperatorMessageSteps steps{client, host};
};

TEST_F(OperatorMessageStepsTest, PricingMessageIsShownWithTheCookie) {
    Pricing(AppServiceEndpoints::Json(
        "{\"type\":\"msg\",\"title\":\"Day pass\",\"msg\":\"4 EUR\",\"option1\":\"Buy\",\"option1_action\":\"url\","
        "\"option2\":\"Later\"}"));
    EXPECT_EQ(Pre("hotspot"), TalErrorMessageShown);
    EXPECT_EQ(host.shown, std::vector<std::string>{"up [Day pass] [4 EUR] 2/0 cookie 7 Buy Later"});
    EXPECT_EQ(host.records, std::vector<std::string>{"alice PREBMS SUCCESS"});
    auto const seen = rig.To(AppServiceEndpoints::kPricing);
    // An assertion that ends the test, because the next line indexes the first request.
    ASSERT_EQ(seen.size(), 1u);
    // The address travels as two-digit hex bytes with each colon escaped as %3A, so the leading
    // zero byte must appear as 00.
    EXPECT_NE(seen[0].target.find("apmac=00%3A11%3A22%3A33%3A44%3A55"), std::string::npos) << seen[0].target;
}

// Each case: the service type, the pricing reply status and body, whether a callback is
// registered; the result, what the application was shown, the usage record.
TEST_F(OperatorMessageStepsTest, PreLoginOutcomeTable) {
    // A failed request does not hold up a hotspot login: the result is success and just the record
    // says FAILURE. For inflight the same failure is an error. A reply of unknown type counts as a
    // failure despite status 200, while a message that no callback can receive still counts as
    // SUCCESS.
    struct Case {
        char const* serviceType;
        int status;
        char const* body;
        bool callback;
        TalErrors result;
        char const* shown;
        char const* record;
    } const cases[] = {
        {"hotspot", 200, "{\"type\":\"nomsg\"}", true, TalErrorSuccess, "", "SUCCESS"},
        {"hotspot", 200, "{\"type\":\"msg\",\"msg\":\"m\"}", false, TalErrorSuccess, "", "SUCCESS"},
        {"hotspot", 500, "", true, TalErrorSuccess, "", "FAILURE"},
        {"hotspot", 500, "", false, TalErrorSuccess, "", "FAILURE"},
        {"hotspot", 200, "{\"type\":\"bogus\"}", true, TalErrorSuccess, "", "FAILURE"},
        {"inflight", 500, "", true, TalErrorUpdate12, "down [-] [-] 0/0 cookie 7", "FAILURE"},
        {"inflight", 500, "", false, TalErrorGeneral, "", "FAILURE"},
        {"inflight", 200, "{\"type\":\"nomsg\"}", true, TalErrorSuccess, "", "SUCCESS"},
    };
    for (Case const& c : cases) {
        // One host serves all rows, so what the previous row left must go first.
        host.shown.clear();
        host.records.clear();
        host.registerCallback = c.callback;
        Pricing(AppServiceEndpoints::Json(c.body, c.status));
        EXPECT_EQ(Pre(c.serviceType), c.result) << c.serviceType << " " << c.status << " " << c.body;
        EXPECT_EQ(host.shown.empty() ? std::string() : host.shown[0], c.shown) << c.body;
        EXPECT_EQ(host.records, std::vector<std::string>{std::string("alice PREBMS ") + c.record}) << c.body;
    }
}

TEST_F(OperatorMessageStepsTest, DisabledMessagesAskNoServer) {
    host.bmsEnabled = false;
    // Asks for the DNS wait, yet none is recorded: the enabled check comes before it.
    EXPECT_EQ(Pre("hotspot", true), TalErrorSuccess);
    EXPECT_TRUE(host.dnsWaits.empty());
    EXPECT_TRUE(rig.To(AppServiceEndpoints::kPricing).empty());
    int ms = 0;
    EXPECT_EQ(steps.DoPostLoginBms("alice", "pw", "Cafe", kBssid, "Tamsel", ms), 0u);
    // The URL event does not depend on messages being enabled; only the post-auth request is
    // skipped.
    EXPECT_EQ(host.fired, std::vector<std::string>{"url"});
    EXPECT_TRUE(rig.To(AppServiceEndpoints::kPostAuth).empty());
}

TEST_F(OperatorMessageStepsTest, DnsWaitOutcomes) {
    host.dns = TalErrorCancelled;
    EXPECT_EQ(Pre("hotspot", true), TalErrorCancelled);
    host.dns = TalErrorTimedOut;
    EXPECT_EQ(Pre("hotspot", true), TalErrorSuccess);
    EXPECT_EQ(Pre("inflight", true), TalErrorUpdate12);
    // The hotspot calls wait up to 60 seconds and the inflight call 5.
    EXPECT_EQ(host.dnsWaits, (std::vector<int>{60, 60, 5}));
    // Two entries for three calls: each timeout leaves a record, the cancelled wait leaves none.
    EXPECT_EQ(host.records, (std::vector<std::string>{"alice PREBMS FAILURE", "alice PREBMS FAILURE"}));
    EXPECT_TRUE(rig.To(AppServiceEndpoints::kPricing).empty());
    host.dns = TalErrorGeneral;  // a name that does not exist still lets the server be asked
    EXPECT_EQ(Pre("hotspot", true), TalErrorSuccess);
    EXPECT_EQ(rig.To(AppServiceEndpoints::kPricing).size(), 1u);
}

TEST_F(OperatorMessageStepsTest, CancelDuringTheRequestWins) {
    host.cancel = true;
    EXPECT_EQ(Pre("hotspot"), TalErrorCancelled);
    // In this host only TakeCancelRequest lowers the flag, so the step consumed the Cancel it
    // reported.
    EXPECT_FALSE(host.cancel);
}

// A request after a login that the user's Cancel ended (the client's stop check refuses it, as
// the connection manager's does) says nothing of the message server: neither the post-auth nor
// the login-error step leaves a "FAILURE" record, and the Cancel stays for the login's own
// checkpoint. A server that failed with no Cancel is still recorded.
TEST_F(OperatorMessageStepsTest, ARequestTheCancelEndedLeavesNoRecord) {
    // The check reads the flag at each call, so the value set in each pass below takes effect
    // without registering it again.
    client.SetStopCheck([this] { return host.cancel; });
    // Any text other than the device limit, which would be answered without a request.
    host.replyMessage = "Wrong password";
    int ms = 0;
    for (bool const cancelled : {true, false}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "server failed");
        host.records.clear();
        host.cancel = cancelled;
        rig.op.AppServices().PushReply(AppServiceEndpoints::kPostAuth, AppServiceEndpoints::StatusOnly(500));
        rig.op.AppServices().PushReply(AppServiceEndpoints::kLoginError, AppServiceEndpoints::StatusOnly(503));
        // The returned codes are the same in both passes; the records are what tell a Cancel from
        // a failed server.
        EXPECT_EQ(steps.DoPostLoginBms("alice", "pw", "Cafe", kBssid, "Tamsel", ms), 0x80000000u);
        EXPECT_EQ(steps.DoLoginErrorBms("alice", "pw", "Cafe", kBssid, "Tamsel", 9, ms), TalErrorGeneral);
        std::vector<std::string> const failures = {"alice POSTBMS FAILURE", "alice LOGINERROR FAILURE"};
        EXPECT_EQ(host.records, cancelled ? std::vector<std::string>() : failures);
        EXPECT_EQ(host.cancel, cancelled);
        // Drops replies that a refused request never collected, so they cannot answer the next
        // pass.
        rig.op.AppServices().ClearReplies();
    }
}

TEST_F(OperatorMessageStepsTest, LoginErrorMessages) {
    int ms = 0;
    host.replyMessage = OperatorMessageSteps::kDeviceLimitText;
    EXPECT_EQ(steps.DoLoginErrorBms("alice", "pw", "Cafe", kBssid, "Tamsel", 9, ms), TalErrorMessageShown);
    // The text is shown as it came, with a null title, hence "[-]".
    EXPECT_EQ(host.shown, std::vector<std::string>{std::string("up error [-] [") +
                                                   OperatorMessageSteps::kDeviceLimitText + "] 0/0 cookie 9"});
    EXPECT_TRUE(rig.To(AppServiceEndpoints::kLoginError).empty());  // no request for the device limit

    host.replyMessage = "Wrong password";
    host.shown.clear();
    rig.op.AppServices().PushReply(AppServiceEndpoints::kLoginError,
                                   AppServiceEndpoints::Json("{\"type\":\"msg\",\"msg\":\"Reset it\",\"option1\":\"OK\"}"));
    EXPECT_EQ(steps.DoLoginErrorBms("alice", "pw", "Cafe", kBssid, "Tamsel", 9, ms), TalErrorMessageShown);
    // This reply has no title, which arrives as an empty string and not as null.
    EXPECT_EQ(host.shown, std::vector<std::string>{"up error [] [Reset it] 1/0 cookie 9 OK"});
    EXPECT_EQ(steps.DoLoginErrorBms("alice", "pw", "Cafe", kBssid, "Tamsel", 9, ms), TalErrorSuccess);  // nomsg
    rig.op.AppServices().PushReply(AppServiceEndpoints::kLoginError, AppServiceEndpoints::StatusOnly(503));
    EXPECT_EQ(steps.DoLoginErrorBms("alice", "pw", "Cafe", kBssid, "Tamsel", 9, ms), TalErrorGeneral);
    // Three entries for four calls, because the device-limit message leaves no record.
    EXPECT_EQ(host.records, (std::vector<std::string>{"alice LOGINERROR SUCCESS", "alice LOGINERROR SUCCESS",
                                                      "alice LOGINERROR FAILURE"}));
}

TEST_F(OperatorMessageStepsTest, PostAuthMessageThenUrl) {
    int ms = 0;
    EXPECT_EQ(steps.DoPostLoginBms("alice", "pw", "Cafe", kBssid, "Tamsel", ms), 0u);
    EXPECT_EQ(host.fired, (std::vector<std::string>{"postauth Skylet Welcome", "url"}));
    EXPECT_EQ(host.records, std::vector<std::string>{"alice POSTBMS SUCCESS"});
    host.fired.clear();
    rig.op.AppServices().PushReply(AppServiceEndpoints::kPostAuth, AppServiceEndpoints::StatusOnly(500));
    EXPECT_EQ(steps.DoPostLoginBms("alice", "pw", "Cafe", kBssid, "Tamsel", ms), 0x80000000u);
    // A failed post-auth request drops the message but still fires the URL event.
    EXPECT_EQ(host.fired, std::vector<std::string>{"url"});
}

}  // namespace
