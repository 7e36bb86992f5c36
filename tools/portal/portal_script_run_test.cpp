// The sample scripts and the HTTP commands run by the interpreter against the fake captive portal,
// end to end on loopback: login, rejection, captcha, logout, probe and check; redirects and the
// Location header; what goes on the wire; time-out, dropped connection, oversized page, bad
// certificate and cancellation; the login report of each run parsed as JSON.
// test-label: threads

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/interpreter/login_report_records.h"
#include "engine/interpreter/script_test_host.h"
#include "foundation/qvresult.h"
#include "interpreter/vudoda_interpreter.h"
#include "portal/fake_portal.h"

namespace QV {
namespace {

using QVTest::FakePortal;
using QVTest::FakeScriptHost;

std::string S(const QvString& s) { return std::string(s.View()); }

std::string ReadScript(const std::string& name)
{
    std::ifstream in(std::string(TAMSEL_PORTAL_SCRIPTS) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using QVTest::ParseLoginReport;
using Record = QVTest::ReportRecord;

struct PortalRun {
    QVRESULT result = 0;
    int exitCode = 0;
    int securityError = 0;
    std::string report;
    std::vector<Record> records;
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> vars;  // captured at the end of the run
};

struct ReportCapture {
    VUdOdaInterpreter* interpreter;
    const std::vector<std::string>* names;
    PortalRun* run;
};

void OnReport(const char* report, void* context)
{
    auto* capture = static_cast<ReportCapture*>(context);
    capture->run->report = report;
    for (const std::string& name : *capture->names) {
        QvString value;
        capture->interpreter->GetVar(QvString(name.c_str()), value);
        capture->run->vars[name] = S(value);
    }
}

class PortalScriptRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(portal.Start());
        network = ReadScript("portal_network.xml");
        defaults = ReadScript("default.xml");
        ASSERT_FALSE(network.empty());
        ASSERT_FALSE(defaults.empty());
        host.AddCredential("basic", FakePortal::kDefaultUser, FakePortal::kDefaultPassword);
    }

    // Runs `function` of `script` (the portal's network script by default) with the persisted
    // environment `env` and "#ProbeUrl" pointing at the portal; the environment comes back in
    // `env`.
    PortalRun Execute(const std::string& function, std::map<std::string, std::string>& env,
                const std::string& script = "", const std::vector<std::string>& capture = {})
    {
        QvStringMap in;
        for (auto const& [name, value] : env) {
            in.SetAt(QvString(name.c_str()), QvString(value.c_str()));
        }
        interpreter.SetEnvironment(in);
        interpreter.SetVar("#ProbeUrl", QvString(portal.Url("/generate_204").c_str()));
        PortalRun run;
        ReportCapture context{&interpreter, &capture, &run};
        interpreter.SetLoginReporting(&OnReport, false, &context);
        std::string const& text = script.empty() ? network : script;
        run.result = interpreter.Execute(function.c_str(), text.c_str(), defaults.c_str(), run.exitCode,
                                         run.securityError, &host, &host, false);
        interpreter.SetLoginReporting(nullptr, false, nullptr);
        QvStringMap out;
        interpreter.GetEnvironment(out);
        env.clear();
        QvMapPosition position = out.GetStartPosition();
        QvString name;
        QvString value;
        while (out.GetNext(position, name, value)) {
            env[S(name)] = S(value);
        }
        run.env = env;
        run.records = ParseLoginReport(run.report);
        return run;
    }

    PortalRun Execute(const std::string& function)
    {
        std::map<std::string, std::string> env;
        return Execute(function, env);
    }

    // Runs a function Login made of `body`, capturing the variables named in `capture`.
    PortalRun Body(const std::string& body, const std::vector<std::string>& capture)
    {
        std::map<std::string, std::string> env;
        return Execute("Login", env, QVTest::ScriptWith(body), capture);
    }

    // No spelling of the portal password anywhere in the report.
    static void ExpectNoPassword(const PortalRun& run)
    {
        for (const char* spelling : {"wonder land&1", "wonder+land%261", "wonder%20land%261", "wonder land%261"}) {
            EXPECT_EQ(run.report.find(spelling), std::string::npos) << spelling;
        }
    }

    FakePortal portal;
    FakeScriptHost host;
    VUdOdaInterpreter interpreter;
    std::string network;
    std::string defaults;
};

TEST_F(PortalScriptRun, CheckProbeLoginCheckLogout)
{
    // Before the login: the check sees the portal's redirect, the probe recognises it.
    PortalRun run = Execute("_Check");
    EXPECT_EQ(run.result, QV_INT_FUNCTION_COMPLETE);
    EXPECT_EQ(run.exitCode, -142);
    run = Execute("_Probe");
    EXPECT_EQ(run.exitCode, 150);
    ASSERT_EQ(run.records.size(), 1u);
    EXPECT_EQ(run.records[0]["httpstatus"], "302");
    EXPECT_EQ(portal.RequestCount("/portal"), 0);  // obey302="0": the redirect was not followed

    std::map<std::string, std::string> env;
    run = Execute("_Connect", env);
    EXPECT_EQ(run.result, QV_INT_FUNCTION_COMPLETE);
    EXPECT_EQ(run.exitCode, 150);
    EXPECT_TRUE(portal.LoggedIn());
    EXPECT_EQ(env["_LOGOUTURL"], portal.Url("/logout"));
    EXPECT_EQ(env["_LOGINURLINT"], portal.Url("/login"));
    // The form's own fields went back, the one inside the comment included, each with its own
    // value, and the credentials replaced the empty ones.
    auto const posted = QVTest::DecodeForm(portal.LastLoginBody());
    EXPECT_EQ(posted.at("username"), FakePortal::kDefaultUser);
    EXPECT_EQ(posted.at("password"), FakePortal::kDefaultPassword);
    EXPECT_EQ(posted.at("debug"), "1");
    EXPECT_EQ(posted.count(""), 0u);
    EXPECT_EQ(posted.count("logo"), 0u);

    // The report: the probe (redirected to the portal page) and the post (redirected to the
    // welcome page), as JSON, without the password.
    ASSERT_EQ(run.records.size(), 2u);
    EXPECT_EQ(run.records[0]["method"], "GET");
    EXPECT_EQ(run.records[0]["httpstatus"], "200");
    EXPECT_EQ(run.records[0].count("error"), 0u);
    EXPECT_EQ(run.records[1]["method"], "POST");
    EXPECT_EQ(run.records[1]["url"], portal.Url("/login"));
    EXPECT_NE(run.records[1]["postVars"].find("password=[PASSWORD]"), std::string::npos);
    EXPECT_NE(run.records[1]["document"].find("WELCOME"), std::string::npos);
    ExpectNoPassword(run);

    EXPECT_EQ(Execute("_Check").exitCode, 0);
    EXPECT_EQ(Execute("_Probe").exitCode, 150);

    // The logout reads its address from the environment the login left.
    run = Execute("_Disconnect", env);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(portal.LoggedIn());
    EXPECT_EQ(env.count("_LOGOUTURL"), 0u);
    EXPECT_EQ(Execute("_Check").exitCode, -142);
    // Without a logout address there is nothing to do.
    EXPECT_EQ(Execute("_Disconnect", env).exitCode, -151);
}

TEST_F(PortalScriptRun, WrongPasswordIsRejected)
{
    portal.SetCredentials(FakePortal::kDefaultUser, "another one");
    PortalRun run = Execute("_Connect");
    EXPECT_EQ(run.exitCode, 100);
    EXPECT_FALSE(portal.LoggedIn());
    EXPECT_EQ(portal.LoginAttempts(), 1);
    ASSERT_EQ(run.records.size(), 2u);
    EXPECT_NE(run.records[1]["document"].find("REJECT"), std::string::npos);
    ExpectNoPassword(run);
}

TEST_F(PortalScriptRun, CaptchaAnswerComesBackThroughTheEnvironment)
{
    portal.SetCaptcha(true, "7G4K");
    std::map<std::string, std::string> env;
    PortalRun run = Execute("_Connect", env);  // the host's ASK answer is empty
    EXPECT_EQ(run.exitCode, -170);
    EXPECT_FALSE(portal.LoggedIn());
    EXPECT_EQ(env["_CAPTCHA_GRAPHIC"], portal.Url("/captcha.png"));
    ASSERT_EQ(host.asks.size(), 1u);
    EXPECT_EQ(host.asks[0].code, -170);

    // A wrong answer brings the challenge back.
    env["_CAPTCHA_RESULT_TYPE"] = "image";
    env["_CAPTCHA_RESULT"] = "XXXX";
    run = Execute("_Connect", env);
    EXPECT_EQ(run.exitCode, -170);
    EXPECT_FALSE(portal.LoggedIn());
    EXPECT_EQ(env["_CAPTCHA_GRAPHIC"], portal.Url("/captcha.png"));

    env["_CAPTCHA_RESULT"] = "7G4K";
    run = Execute("_Connect", env);
    EXPECT_EQ(run.exitCode, 150);
    EXPECT_TRUE(portal.LoggedIn());
    EXPECT_EQ(QVTest::DecodeForm(portal.LastLoginBody()).at("captcha"), "7G4K");
    EXPECT_EQ(env.count("_CAPTCHA_GRAPHIC"), 0u);
    EXPECT_EQ(host.asks.size(), 1u);  // only the first run had to ask
    ExpectNoPassword(run);
}

TEST_F(PortalScriptRun, CaptchaAnswerFromTheAskCallback)
{
    portal.SetCaptcha(true, "7G4K");
    host.askAnswer = "7G4K";
    PortalRun run = Execute("_Connect");
    EXPECT_EQ(run.exitCode, 150);
    EXPECT_TRUE(portal.LoggedIn());
    ASSERT_EQ(host.asks.size(), 1u);
    EXPECT_EQ(host.asks[0].message, portal.Url("/captcha.png"));
    EXPECT_EQ(run.records.size(), 3u);  // probe, credentials, answer
}

TEST_F(PortalScriptRun, ProbeAndCheckOnAnUnusualPortal)
{
    portal.SetRedirectChain(2);  // the first Location is a hop, still ours
    EXPECT_EQ(Execute("_Probe").exitCode, 150);
    EXPECT_EQ(Execute("_Connect").exitCode, 150);  // the login follows the hops

    portal.SetStatus("/generate_204", 500);
    EXPECT_EQ(Execute("_Probe").exitCode, -131);
    EXPECT_EQ(Execute("_Check").exitCode, -142);
    portal.SetStatus("/generate_204", 0);
    portal.SetDrop("/generate_204", true);
    EXPECT_EQ(Execute("_Check").exitCode, -161);
    EXPECT_EQ(Execute("_Connect").exitCode, -121);
}

TEST_F(PortalScriptRun, Obey302AndTheLocationHeader)
{
    std::string const probe = portal.Url("/generate_204");
    PortalRun run = Body("<VAR var=\"a\" val=\"\"/><VAR var=\"b\" val=\"\"/><VAR var=\"c\" val=\"\"/>"
                         "<HGET res=\"a\" url=\" " + probe + " \" obey302=\"0\"/>"
                         "<HHEADER res=\"where\" name=\"Location\"/>"
                         "<HHEADER res=\"none\" name=\"X-Not-There\"/>"
                         "<HGET res=\"b\" url=\"" + probe + "\" obey302=\"yes\"/>"
                         "<HGET res=\"c\" url=\"" + probe + "\"/>",
                         {"a", "b", "c", "where", "none"});
    EXPECT_EQ(run.vars.at("a"), "302");  // the URL was trimmed
    EXPECT_EQ(run.vars.at("where"), portal.Url("/portal"));
    EXPECT_EQ(run.vars.at("none"), "");
    EXPECT_EQ(run.vars.at("b"), "302");  // only "1" follows
    EXPECT_EQ(run.vars.at("c"), "200");  // following is the default
    ASSERT_EQ(run.records.size(), 3u);
    EXPECT_EQ(run.records[2]["url"], probe);
}

TEST_F(PortalScriptRun, HeadersUserAgentAndRefererReachThePortal)
{
    std::string const echo = portal.Url("/echo");
    PortalRun run = Body("<HSETHEADER name=\"X-Tamsel\" value=\"one\"/>"
                         "<HSETHEADER name=\"X-Tamsel\" value=\"$literal\"/>"
                         "<HGET res=\"s\" url=\"" + echo + "\" uas=\"TamselAgent/1.0\" ref=\"http://127.0.0.1/from\"/>"
                         "<HGETEL res=\"ua\" el=\"p\" atname=\"id\" atvalue=\"user-agent\"/>"
                         "<HGETEL res=\"ref\" el=\"p\" atname=\"id\" atvalue=\"referer\"/>"
                         "<HGETEL res=\"x\" el=\"p\" atname=\"id\" atvalue=\"x-tamsel\"/>"
                         "<HGET res=\"s\" url=\"" + echo + "\"/>"
                         "<HGETEL res=\"again\" el=\"p\" atname=\"id\" atvalue=\"x-tamsel\"/>",
                         {"s", "ua", "ref", "x", "again"});
    EXPECT_EQ(run.vars.at("s"), "200");
    EXPECT_EQ(run.vars.at("ua"), "TamselAgent/1.0");
    EXPECT_EQ(run.vars.at("ref"), "http://127.0.0.1/from");
    EXPECT_EQ(run.vars.at("x"), "$literal");  // the later value, taken literally
    EXPECT_EQ(run.vars.at("again"), "");      // a queued header goes with one request only
    ASSERT_EQ(run.records.size(), 2u);
    EXPECT_EQ(run.records[0]["requestheaders"].find("\"one\""), std::string::npos);
}

TEST_F(PortalScriptRun, TransferFailuresReachTheScriptAsStatusZero)
{
    portal.SetDelay("/portal", 20000);
    portal.SetDrop("/welcome", true);
    std::string const body = "<HGET res=\"slow\" url=\"" + portal.Url("/portal") + "\" timeout=\"1\" sslerror=\"e1\"/>"
                             "<HGET res=\"dropped\" url=\"" + portal.Url("/welcome") + "\" sslerror=\"e2\"/>"
                             "<HDOCSIZE res=\"size\"/>";
    PortalRun run = Body(body, {"slow", "dropped", "e1", "e2", "size"});
    EXPECT_EQ(run.result, QV_INT_FUNCTION_COMPLETE);  // failures never fail the command
    EXPECT_EQ(run.vars.at("slow"), "0");
    EXPECT_EQ(run.vars.at("dropped"), "0");
    EXPECT_EQ(run.vars.at("e1"), "0");
    EXPECT_EQ(run.vars.at("e2"), "0");
    ASSERT_EQ(run.records.size(), 2u);
    EXPECT_EQ(run.records[0]["error"], "HttpErrorInternetTimeout");
    EXPECT_EQ(run.records[0].count("httpstatus"), 0u);
    EXPECT_EQ(run.records[1].count("error"), 1u);
    EXPECT_EQ(run.records[1].count("httpstatus"), 0u);
}

TEST_F(PortalScriptRun, PageBeyondTheBoundIsRefused)
{
    portal.SetPortalPadding(9u * 1024 * 1024);
    PortalRun run = Body("<HGET res=\"s\" url=\"" + portal.Url("/portal") + "\"/><HDOCSIZE res=\"size\"/>"
                         "<HGETFORM res=\"form\"/>",
                         {"s", "size", "form"});
    EXPECT_EQ(run.vars.at("s"), "0");
    EXPECT_EQ(run.vars.at("form"), "");
    EXPECT_LE(std::stoul(run.vars.at("size")), 8u * 1024 * 1024);
    ASSERT_EQ(run.records.size(), 1u);
    EXPECT_EQ(run.records[0].count("error"), 1u);
    EXPECT_LE(run.report.size(), 9u * 1024 * 1024);
}

TEST(PortalScriptRunTls, SelfSignedCertificateWithCheckcert)
{
    FakePortal portal(QVTest::TlsCert::SelfSigned);
    ASSERT_TRUE(portal.Start());
    std::string const url = portal.Url("/portal");
    VUdOdaInterpreter interpreter;
    std::vector<std::string> const names = {"plain", "checked", "ssl", "form"};
    PortalRun run;
    ReportCapture context{&interpreter, &names, &run};
    interpreter.SetLoginReporting(&OnReport, false, &context);
    std::string const script = QVTest::ScriptWith(
        "<VAR var=\"ssl\" val=\"\"/>"
        "<HGET res=\"plain\" url=\"" + url + "\" sslerror=\"ssl\"/>"
        "<HGET res=\"checked\" url=\"" + url + "\" checkcert=\"1\" sslerror=\"_SECURITYERR\"/>"
        "<HGETFORM res=\"form\"/>");
    run.result = interpreter.Execute("Login", script.c_str(), "", run.exitCode, run.securityError, nullptr, nullptr,
                                     false);
    EXPECT_EQ(run.result, QV_INT_FUNCTION_COMPLETE);
    EXPECT_EQ(run.vars.at("plain"), "200");  // no certificate check without checkcert
    EXPECT_EQ(run.vars.at("ssl"), "0");
    EXPECT_EQ(run.vars.at("checked"), "0");
    EXPECT_EQ(run.securityError, 298);  // the run's security error, through _SECURITYERR
    EXPECT_EQ(run.vars.at("form"), "");  // nothing of the refused page reached the scanner
    std::vector<Record> records = ParseLoginReport(run.report);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["error"], "HttpErrorSecInvalidCertCA");
}

TEST_F(PortalScriptRun, CancelStopsARequestInFlight)
{
    portal.SetDelay("/portal", 60000);
    std::thread canceller([&] {
        // Cancel once the portal holds the request, so the transfer itself is what stops.
        for (int i = 0; i < 1000 && portal.RequestCount("/portal") == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        interpreter.Cancel();
    });
    auto const start = std::chrono::steady_clock::now();
    PortalRun run = Body("<HGET res=\"s\" url=\"" + portal.Url("/portal") + "\" timeout=\"60\"/><VAR var=\"after\" val=\"1\"/>",
                         {"after"});
    auto const took = std::chrono::steady_clock::now() - start;
    canceller.join();
    EXPECT_EQ(QVTest::Hex(run.result), QVTest::Hex(QV_INT_E_CANCELLED));
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ(run.vars.at("after"), "");  // nothing ran after the cancelled request
    ASSERT_EQ(run.records.size(), 1u);
    EXPECT_EQ(run.records[0]["error"], "HttpErrorConnectionAborted");
}

}  // namespace
}  // namespace QV
