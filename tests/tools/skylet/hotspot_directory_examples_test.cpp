// The two worked examples of docs/hotspot-directory.md, run as a user would: each test serves the
// example's portal from a small server of its own on loopback, gives skylet the example's
// directory and settings (docs/examples) with that server's address filled in, runs a connect in
// a simulated Wi-Fi world, and checks what the user and the portal saw. The guide's files are the
// ones tested, so the guide cannot drift from the code.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/text_files.h"
#include "testserver/test_server.h"
#include "tools/skylet/program_run.h"

namespace {

using QVTest::ReadFile;
using QVTest::ReplaceAll;

// Served in a hidden field of /welcome; /continue lets the client through only when it comes back
// as the query's token.
constexpr char kToken[] = "T-5521";
// The same for the login form: /portal/ hands it out and /portal/auth/login wants it back as csrf.
constexpr char kCsrf[] = "C-81";

// The query's fields of a request target, decoded ("+" and %XX).
std::map<std::string, std::string> QueryOf(std::string const& target) {
    std::map<std::string, std::string> fields;
    size_t const q = target.find('?');
    if (q == std::string::npos) return fields;
    // Turns "wonder+land%261" into "wonder land&1". A percent sign with fewer than two characters
    // after it is kept as it stands.
    auto decode = [](std::string const& s) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '+') {
                out += ' ';
            } else if (s[i] == '%' && i + 2 < s.size()) {
                out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
                // With the loop's own step this passes all three characters of the escape.
                i += 2;
            } else {
                out += s[i];
            }
        }
        return out;
    };
    std::string const query = target.substr(q + 1);
    size_t start = 0;
    // The last pair sets end to query.size() and so start to one past it, which ends the loop. An
    // empty query makes one pass over an empty pair, which has no equals sign and adds nothing.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string const pair = query.substr(start, end - start);
        size_t const eq = pair.find('=');
        // Names and values are decoded only after the split, so an encoded %26 inside a password
        // does not cut the pair in two. The split is at the first equals sign, and a repeated name
        // keeps its last value.
        if (eq != std::string::npos) fields[decode(pair.substr(0, eq))] = decode(pair.substr(eq + 1));
        start = end + 1;
    }
    return fields;
}

// A hotspot's portal: the connectivity check answers 204 once the client is let through and
// redirects to the portal before; every other address (the operator services the settings name)
// is not found.
class ExamplePortal {
public:
    bool Start() {
        // Set before the server starts, so the first request already finds it. The handler holds
        // this, so the portal must stay in place while the server runs.
        server_.SetHandler([this](QVTest::RecordedRequest const& request, QVTest::ScriptedResponse& reply) {
            return Serve(request, reply);
        });
        return server_.Start();
    }
    std::string Url() const { return server_.BaseUrl(); }
    bool Online() {
        std::lock_guard<std::mutex> lock(mu_);
        return online_;
    }
    // Compares the path without its query; callers take the fields from the target with QueryOf.
    std::vector<QVTest::RecordedRequest> RequestsTo(std::string const& path) const {
        std::vector<QVTest::RecordedRequest> found;
        for (auto const& r : server_.Requests()) {
            if (r.path == path) found.push_back(r);
        }
        return found;
    }

private:
    static void Page(QVTest::ScriptedResponse& reply, int status, std::string body) {
        reply.status = status;
        reply.contentType = "text/html";
        reply.body = std::move(body);
    }

    // Holds mu_ for the whole request, so the check of the fields and the change of online_ are
    // one step to Online() and to other requests.
    bool Serve(QVTest::RecordedRequest const& request, QVTest::ScriptedResponse& reply) {
        std::lock_guard<std::mutex> lock(mu_);
        auto const query = QueryOf(request.target);
        // A missing field reads as empty, which matches neither the token nor the login values.
        auto field = [&](char const* name) {
            auto const found = query.find(name);
            return found == query.end() ? std::string() : found->second;
        };
        // Both portals refuse a request without a User-Agent, as several real ones do.
        bool const browser = !request.Header("User-Agent").empty();
        // Handled before the User-Agent test, so a connectivity check that sends none still gets
        // its 204 or 302.
        if (request.path == "/generate_204") {
            if (online_) {
                reply.status = 204;
            } else {
                reply.status = 302;
                reply.headers.push_back({"Location", server_.BaseUrl() + "/welcome"});
            }
        } else if (!browser) {
            Page(reply, 403, "<html><body>Please use a browser.</body></html>");
        } else if (request.path == "/welcome") {
            // The terms link comes before the continue link, so a directory entry that simply
            // followed the first link would end at a 404.
            Page(reply, 200,
                 "<html><body><h1>Corner Cafe</h1><form><input type=\"hidden\" name=\"token\" value=\"" +
                     std::string(kToken) + "\"></form><p><a href=\"/terms\">Terms of use</a></p>"
                     "<p><a href=\"/continue\">Continue</a></p></body></html>");
        } else if (request.path == "/continue") {
            // Assigned on each request, so a later one with a wrong token takes the client offline
            // again.
            online_ = field("token") == kToken;
            Page(reply, online_ ? 200 : 403, online_ ? "<html><body>You are online.</body></html>"
                                                     : "<html><body>Expired, start again.</body></html>");
        } else if (request.path == "/portal/") {
            // The search form stands first as a decoy. The login form's action is relative: from
            // /portal/ it resolves to /portal/auth/login, but from /portal without the slash it
            // would become /auth/login.
            Page(reply, 200,
                 "<html><body><form action=\"/search\" method=\"get\"><input type=\"text\" name=\"q\">"
                 "<input type=\"submit\"></form>"
                 "<form name=\"login\" action=\"auth/login\" method=\"get\"><input type=\"hidden\" name=\"csrf\" "
                 "value=\"" + std::string(kCsrf) + "\"><input type=\"text\" name=\"user\">"
                 "<input type=\"password\" name=\"pass\"><input type=\"submit\"></form></body></html>");
        } else if (request.path == "/portal/auth/login") {
            online_ = field("csrf") == kCsrf && field("user") == "alice" && field("pass") == "wonder land&1";
            // A wrong password also gets status 200, so only the text of the page tells a
            // rejection from a welcome.
            Page(reply, 200, online_ ? "<html><body>Welcome, alice.</body></html>"
                                     : "<html><body>Wrong user name or password.</body></html>");
        } else {
            Page(reply, 404, "not found");
        }
        return true;
    }

    QVTest::TestServer server_;
    std::mutex mu_;
    bool online_ = false;  // guarded by mu_
};

class HotspotDirectoryExamplesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TAMSEL_ROUTE_PROBE_ADDRESS", "127.0.0.1", 1);
        // Must come before Prepare, which writes the running server's address into the files.
        ASSERT_TRUE(portal.Start());
    }

    // The example's directory and the deployment settings with this portal's addresses, a world
    // with the hotspot in it, and the user's credentials.
    void Prepare(std::string const& example, std::string const& ssid, std::string const& password) {
        std::string const examples = HOTSPOT_EXAMPLES_DIR;
        auto fill = [&](std::string text) {
            text = ReplaceAll(text, "@CHECK@", portal.Url() + "/generate_204");
            text = ReplaceAll(text, "@PORTAL@", portal.Url());
            text = ReplaceAll(text, "@SERVICES@", portal.Url());
            return ReplaceAll(text, "@DNSHOST@", "localhost");
        };
        ASSERT_EQ(0, mkdir(dir.File("stock").c_str(), 0700));
        std::string const directory = ReadFile(examples + "/" + example + "/def.xml");
        // An empty example stops the test here instead of showing up later as a failed connect.
        ASSERT_NE("", directory);
        ASSERT_TRUE(dir.Write("stock/def.xml", fill(directory)));
        ASSERT_TRUE(dir.Write("stock/talconfig.xml", fill(ReadFile(examples + "/talconfig.xml"))));
        // The hotspot, and a change of its signal that makes the adapter report what is in range.
        std::string const ap = "ap ssid=\"" + ssid + "\" bssid=02:54:4d:00:01:01 security=open delay=100ms";
        ASSERT_TRUE(dir.Write("world.txt", "radio on\nliveness-host localhost\n" + ap + " rssi=-45\nat 200ms " + ap +
                                               " rssi=-44\n"));
        ASSERT_TRUE(dir.Write("credentials", "alice\n" + password + "\n"));
        // The credentials reader refuses a file that others can read.
        ASSERT_EQ(0, chmod(dir.File("credentials").c_str(), 0600));
    }

    // The extra arguments go after the word connect, where options such as --free belong. The data
    // folder is only named here, as Prepare does not make it.
    SkyletTest::ProgramRun Connect(std::vector<std::string> const& more = {}) {
        std::vector<std::string> argv = {SKYLET_PROGRAM, "--data",        dir.File("data"), "--stock",
                                         dir.File("stock"), "--world", dir.File("world.txt"), "--credentials",
                                         dir.File("credentials"), "--timeout", "30", "connect"};
        argv.insert(argv.end(), more.begin(), more.end());
        return SkyletTest::RunProgram(argv, "", 120);
    }

    QVTest::TempDir dir;
    ExamplePortal portal;
};

TEST_F(HotspotDirectoryExamplesTest, ClickThroughPortal) {
    Prepare("click-through", "Corner Cafe", "unused");
    auto const run = Connect({"--free"});
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(0, run.exitCode) << run.out << run.err;
    EXPECT_NE(std::string::npos, run.out.find("Online on \"Corner Cafe\"")) << run.out << run.err;
    EXPECT_TRUE(portal.Online());
    auto const through = portal.RequestsTo("/continue");
    ASSERT_EQ(1u, through.size());
    // The token is known only from the welcome page, so its return proves that the page was read
    // and the value carried over.
    EXPECT_EQ(kToken, QueryOf(through[0].target)["token"]);
    EXPECT_NE("", through[0].Header("User-Agent"));
}

TEST_F(HotspotDirectoryExamplesTest, FormLoginWithTheRightPassword) {
    Prepare("form-login", "Harbour Library", "wonder land&1");
    auto const run = Connect();
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(0, run.exitCode) << run.out << run.err;
    EXPECT_NE(std::string::npos, run.out.find("Online on \"Harbour Library\"")) << run.out << run.err;
    EXPECT_TRUE(portal.Online());
    auto const logins = portal.RequestsTo("/portal/auth/login");
    // One request only: the login may not be sent again after it succeeded.
    ASSERT_EQ(1u, logins.size());
    EXPECT_EQ("GET", logins[0].method);
    EXPECT_TRUE(portal.RequestsTo("/search").empty()) << "the first form was sent";
    EXPECT_EQ(std::string::npos, (run.out + run.err).find("wonder land"));
}

// The user name and the csrf value are the same as in the test above, so the password alone causes
// the refusal. The result must be told as a rejection, with exit code 5 and the error's name on
// the error output.
TEST_F(HotspotDirectoryExamplesTest, FormLoginWithAWrongPasswordIsRejected) {
    Prepare("form-login", "Harbour Library", "not the password");
    auto const run = Connect();
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(5, run.exitCode) << run.out << run.err;
    EXPECT_NE(std::string::npos, run.err.find("TalErrorAccessRejected")) << run.err;
    EXPECT_FALSE(portal.Online());
}

}  // namespace
