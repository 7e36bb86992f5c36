// HGET and HPOST with basic authentication: the credential of the run (auth="1") or the user
// and pass attributes answer the server's challenge, a later run never sends an earlier run's
// credential, and the login report shows neither the password nor the Authorization header.
// test-label: threads

#include <gtest/gtest.h>

#include <string>

#include "engine/interpreter/script_test_host.h"
#include "testserver/test_server.h"

namespace {

struct Report {
    std::string text;
};

void KeepReport(const char* report, void* context) { static_cast<Report*>(context)->text = report; }

TEST(HttpAuthCommands, CredentialsAnswerTheChallengeForOneRunOnly)
{
    QVTest::TestServer server;
    ASSERT_TRUE(server.Start());
    QVTest::ScriptedResponse guarded;
    guarded.basicUser = "alice";
    guarded.basicPass = "wonder land&1";
    guarded.body = "inside";
    server.SetRoute("/guarded", guarded);
    std::string const url = server.Url("/guarded");
    // A guarded page that shows the Authorization header it was sent.
    server.SetHandler([](const QVTest::RecordedRequest& request, QVTest::ScriptedResponse& response) {
        if (request.path != "/echo") {
            return false;
        }
        response.basicUser = "alice";
        response.basicPass = "wonder land&1";
        response.body = "<p>" + request.Header("Authorization") + "</p>";
        return true;
    });

    QV::VUdOdaInterpreter interpreter;
    QVTest::FakeScriptHost host;
    host.AddCredential("basic", "alice", "wonder land&1");
    Report report;
    auto run = [&](const std::string& body) {
        std::string const script = QVTest::ScriptWith(body);
        int exitCode = 0;
        int securityError = 0;
        interpreter.SetLoginReporting(&KeepReport, false, &report);
        QVRESULT const result = interpreter.Execute("Login", script.c_str(), "", exitCode, securityError, &host,
                                                    &host, false);
        interpreter.SetLoginReporting(nullptr, false, nullptr);
        return result;
    };

    // The run's credential answers the challenge.
    ASSERT_EQ(run("<GETTOKEN name=\"basic\"/><VAR var=\"s\"/><HGET res=\"s\" url=\"" + url + "\" auth=\"1\"/>"),
              QV::QV_INT_FUNCTION_COMPLETE);
    auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().Header("Authorization"), "Basic " + QVTest::Base64("alice:wonder land&1"));
    EXPECT_NE(report.text.find("\"httpstatus\" : 200"), std::string::npos) << report.text;
    EXPECT_EQ(report.text.find("wonder"), std::string::npos) << report.text;
    EXPECT_EQ(report.text.find(QVTest::Base64("alice:wonder land&1")), std::string::npos) << report.text;

    // A later run that fetched no credential sends none.
    server.ClearRequests();
    run("<VAR var=\"s\"/><HGET res=\"s\" url=\"" + url + "\" auth=\"1\"/>");
    requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) {
        EXPECT_FALSE(request.HasHeader("Authorization"));
    }
    EXPECT_NE(report.text.find("\"httpstatus\" : 401"), std::string::npos) << report.text;

    // user and pass given by the script; the password it gave is hidden in the report too.
    server.ClearRequests();
    run("<VAR var=\"s\"/><HGET res=\"s\" url=\"" + url + "\" user=\"alice\" pass=\"wonder land&amp;1\"/>");
    EXPECT_NE(report.text.find("\"httpstatus\" : 200"), std::string::npos) << report.text;
    EXPECT_EQ(report.text.find("wonder"), std::string::npos) << report.text;

    // A page that echoes the credentials it was sent shows them hidden in the report.
    run("<GETTOKEN name=\"basic\"/><VAR var=\"s\"/><HGET res=\"s\" url=\"" + server.Url("/echo") +
        "\" auth=\"1\"/>");
    EXPECT_NE(report.text.find("Basic [PASSWORD]"), std::string::npos) << report.text;
    EXPECT_EQ(report.text.find(QVTest::Base64("alice:wonder land&1")), std::string::npos) << report.text;
}

}  // namespace
