// A login against the fake portal through the interpreter's HTTP pieces (session, transport,
// scanner, form inputs, login report), the way the HTTP and form commands chain them.
// test-label: threads

#include <gtest/gtest.h>

#include <string>

#include "foundation/linux_http_request.h"
#include "foundation/qvresult.h"
#include "interpreter/script_http_session.h"
#include "portal/fake_portal.h"

namespace QV {
namespace {

using QVTest::FakePortal;

std::string S(const QvString& s) { return std::string(s.View()); }

// The post variables of the page's first form, with the credentials filled in.
PostVariableList FormWithCredentials(const Form& form, const std::string& user, const std::string& password)
{
    PostVariableList vars;
    for (auto const& [name, value] : form.Inputs()) {
        if (name == "username") {
            vars.Append(PostVariable(name, user.c_str()));
        } else if (name == "password") {
            vars.Append(PostVariable(name, password.c_str()));
        } else {
            vars.Append(PostVariable(name, value));
        }
    }
    return vars;
}

class PortalLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(portal.Start());
        secrets.Add(FakePortal::kDefaultPassword);
    }

    ScriptRequestOutcome Fetch(const std::string& url, bool reporting = false)
    {
        ScriptRequest request;
        request.url = url.c_str();
        request.timeoutSeconds = 10;
        return session.Get(request, false, secrets, report, reporting);
    }

    FakePortal portal;
    ScriptHttpSession session;
    SecretMasker secrets;
    QvString report;
};

TEST_F(PortalLogin, ProbeFormPostWelcome)
{
    ScriptRequestOutcome const page = Fetch(portal.Url("/generate_204"));
    ASSERT_EQ(page.status, 200);  // redirected to the portal page
    Form const form = session.Scanner().get_form();
    ASSERT_TRUE(form.isValid());
    // The decoy form inside CDATA is passed over; the action is absolute.
    EXPECT_EQ(S(form.Action()), portal.Url("/login"));
    // Each input keeps its own value: the unnamed image input before the token shifts nothing.
    // The scan, like the page's own markup, sees the input inside the comment.
    EXPECT_EQ(S(form.VarsStr()), "csrf=" + portal.CurrentCsrf() + "&debug=1&username=&password=");

    ScriptRequest post;
    post.url = form.Action();
    post.timeoutSeconds = 10;
    PostVariableList const vars = FormWithCredentials(form, FakePortal::kDefaultUser, FakePortal::kDefaultPassword);
    ScriptRequestOutcome const done = session.Post(post, "login", vars, false, secrets, report, false);
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(ScriptHttpSession::ScriptValueOfStatus(done), 200);
    EXPECT_NE(S(session.LastPage()).find("WELCOME"), std::string::npos);
    EXPECT_TRUE(portal.LoggedIn());
    EXPECT_NE(portal.LastLoginBody().find("password=wonder+land%261"), std::string::npos);

    // The logout link is read from the welcome page the session kept.
    EXPECT_EQ(S(session.ReloadedScanner().get_attrib("a", "href", "", 0, false)), portal.Url("/logout"));
    EXPECT_EQ(Fetch(portal.Url("/generate_204")).status, 204);

    // Three records, none with a spelling of the password.
    std::string const text(report.View());
    EXPECT_EQ(text.find("wonder land&1"), std::string::npos);
    EXPECT_EQ(text.find("wonder+land%261"), std::string::npos);
    EXPECT_NE(text.find("password=[PASSWORD]"), std::string::npos);
    EXPECT_EQ(text.rfind("{\"document\"", 0), 0u);
    EXPECT_NE(text.find("},{\"document\""), std::string::npos);
}

TEST_F(PortalLogin, ReportingFlagKeepsOnlyTheLastRecord)
{
    Fetch(portal.Url("/portal"), true);
    Fetch(portal.Url("/welcome"), true);
    std::string const text(report.View());
    EXPECT_EQ(text.find("},{"), std::string::npos);
    EXPECT_NE(text.find("/welcome\""), std::string::npos);
}

TEST_F(PortalLogin, PortalFaultsReachTheScriptAsStatuses)
{
    portal.SetStatus("/portal", 503);
    ScriptRequestOutcome e = Fetch(portal.Url("/portal"));
    EXPECT_EQ(e.status, 503);
    EXPECT_EQ(static_cast<QVRESULT>(e.result), QV_HTTP_S_STATUS);
    EXPECT_TRUE(session.Scanner().get_form().isValid() == false);

    portal.SetStatus("/portal", 0);
    portal.SetDrop("/portal", true);
    e = Fetch(portal.Url("/portal"));
    EXPECT_EQ(e.status, 0);
    EXPECT_TRUE(Failed(static_cast<QVRESULT>(e.result)));
    EXPECT_EQ(S(session.Scanner().Body()), "");
    EXPECT_NE(std::string(report.View()).find("\"error\""), std::string::npos);

    // A post that gets no answer reads as status 0.
    ScriptRequest post;
    post.url = portal.Url("/welcome").c_str();
    portal.SetDrop("/welcome", true);
    PostVariableList vars;
    vars.Append(PostVariable("a", "b"));
    EXPECT_EQ(session.Post(post, "", vars, false, secrets, report, false).status, 0);
}

TEST(PortalLoginTls, FullCertificateCheckAgainstTheTestCa)
{
    FakePortal portal(QVTest::TlsCert::Good);
    ASSERT_TRUE(portal.Start());
    LinuxHttpRequest::SetExtraCaFile(QVTest::SharedTestPki().CaFile().c_str());
    ScriptHttpSession session;
    SecretMasker secrets;
    QvString report;
    ScriptRequest request;
    request.url = portal.Url("/portal").c_str();
    request.checkCert = true;
    ScriptRequestOutcome const e = session.Get(request, true, secrets, report, false);
    LinuxHttpRequest::SetExtraCaFile(nullptr);
    EXPECT_EQ(e.status, 200);
    EXPECT_EQ(e.securityError, 0);
    EXPECT_EQ(S(session.Scanner().get_form().Action()), portal.Url("/login"));
}

}  // namespace
}  // namespace QV
