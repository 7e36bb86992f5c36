// End to end through the Qv interface: a seed directory carrying the sample portal scripts,
// and the fake captive portal on loopback (its program, or the portal in this process where a
// test turns its knobs).

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/string_conversion_util.h"
#include "portal/fake_portal.h"
#include "qv_test_env.h"

namespace {

constexpr char kUser[] = "alice";
constexpr char kPortalPassword[] = "wonder land&1";

// The fake portal program (tools/portal), started with a pipe on its stdin: it serves until
// that pipe closes. Its first output line is "url=<base url>".
class PortalProcess {
public:
    ~PortalProcess() { Stop(); }

    // The program beside this test's build tree; "" when it was not built.
    static std::string ProgramPath() {
        char self[PATH_MAX] = {0};
        ssize_t const n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return "";
        // <build>/tests/engine/core/<test> -> <build>/tools/portal/tamsel-portal
        std::filesystem::path const build = std::filesystem::path(std::string(self, n)).parent_path()
                                                .parent_path().parent_path().parent_path();
        std::filesystem::path const program = build / "tools" / "portal" / "tamsel-portal";
        return std::filesystem::exists(program) ? program.string() : "";
    }

    bool Start(std::string const& program, std::vector<std::string> const& arguments = {}) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return false;
        if (::pipe2(out, O_CLOEXEC) != 0) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (std::string const& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        if (pid_ < 0) {
            ::close(out[0]);
            return false;
        }
        // The url line arrives once the portal listens; a dead program ends the read.
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        if (line.rfind("url=", 0) != 0) return false;
        baseUrl_ = line.substr(4);
        return true;
    }

    void Stop() {
        if (stdin_ >= 0) {
            ::close(stdin_);
            stdin_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    std::string const& BaseUrl() const { return baseUrl_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string baseUrl_;
};

std::string ScriptFile(std::string const& name) {
    std::string root = std::getenv("TAMSEL_SOURCE_DIR") != nullptr
                           ? std::getenv("TAMSEL_SOURCE_DIR")
                           : (std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "..").string();
    return CoreTest::ReadFile(root + "/tools/portal/scripts/" + name);
}

// A script file as the directory carries it: no declaration or comments, and the probe address
// the host would otherwise set written in.
std::string Embedded(std::string text, std::string const& probeUrl) {
    text = std::regex_replace(text, std::regex("<\\?xml[^>]*\\?>"), "");
    text = std::regex_replace(text, std::regex("<!--[\\s\\S]*?-->"), "");
    return CoreTest::ReplaceAll(text, "$#ProbeUrl", probeUrl);
}

std::string PortalSeed(std::string const& baseUrl) {
    std::string const probeUrl = baseUrl + "/generate_204";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<SwConfig protocol=\"2\" ver=\"3\" valid=\"30\" minretry=\"60\" groupid=\"TSK-P\">\n"
           "<Functions>\n"
           "<Function id=\"/client/phone-home-reg/url/\" mode=\"" + baseUrl + "/nur/register?\"/>\n"
           "<Function id=\"/client/phone-home-login-success/url/\" mode=\"" + baseUrl + "/nur/login?\"/>\n"
           "<Function id=\"/client/phone-home-login-failure/url/\" mode=\"" + baseUrl + "/nur/fail?\"/>\n"
           "</Functions>\n<Add>\n"
           "<NetworkList proto=\"1\" id=\"1\" version=\"1\" profileid=\"10\">\n"
           "<Network id=\"1\" name=\"PortalNet\" rank=\"1\" scriptid=\"300\" enctype=\"0\" security=\"0\"/>\n"
           "</NetworkList>\n"
           "<Profile id=\"10\" protocol=\"1\" ver=\"1\">\n<_DISPLAYNAME>Portal</_DISPLAYNAME>\n"
           "<SERVICETYPE>operator</SERVICETYPE>\n</Profile>\n"
           "<Credential name=\"basic\">\n<UserName>preconfigured</UserName>\n<Password>preconfigured</Password>\n"
           "</Credential>\n"
           "<Script id=\"300\" name=\"TamselTestPortal\" proto=\"1\" ver=\"1\">\n" +
           Embedded(ScriptFile("portal_network.xml"), probeUrl) + "\n</Script>\n" +
           "<Script id=\"900\" name=\"_Default\" proto=\"1\" ver=\"1\">\n" +
           Embedded(ScriptFile("default.xml"), probeUrl) + "\n</Script>\n" + "</Add>\n</SwConfig>\n";
}

class QvPortalTest : public ::testing::Test {
protected:
    // Arguments of the portal program for this fixture.
    virtual std::vector<std::string> PortalArguments() const { return {}; }
    // The directory the engine starts with.
    virtual std::string Seed() const { return PortalSeed(portal.BaseUrl()); }

    void SetUp() override {
        std::string const program = PortalProcess::ProgramPath();
        if (program.empty()) {
            GTEST_SKIP() << "the fake portal program (target tamsel-portal) is not built";
        }
        ASSERT_TRUE(portal.Start(program, PortalArguments()));
        CoreTest::WriteFile(dir.File("def.xml"), Seed());
        CoreTest::WriteFile(dir.File("config.xml"), QvTest::ConfigText());
        path = dir.Dir();
        QvInit init{path.c_str(), "5.6.409", "device-1", "Skylet", "en"};
        ASSERT_EQ(QvInitialize(&init), QvSuccess);
    }
    void TearDown() override {
        QvUninitialize();
        portal.Stop();
    }

    PortalProcess portal;
    CoreTest::TempDir dir;
    std::string path;
};

// The milestone: a login through the portal's form with the seed directory, the check before
// and after it, the logout, and the password in no file of the data folder.
TEST_F(QvPortalTest, LoginCheckLogoutAndNoPasswordInAnyFile) {
    QvErrors const before = QvIsConnectedToInternet();
    EXPECT_EQ(before, QvErrGeneral);

    QvLoginExDiagnostics diagnostics;
    ASSERT_EQ(QvLoginEx("PortalNet", "report-user", kUser, kPortalPassword, 1500, 70, &diagnostics), QvSuccess);
    EXPECT_EQ(diagnostics.scriptResult, 150);
    EXPECT_STREQ(diagnostics.scriptName, "TamselTestPortal");
    EXPECT_TRUE(QvHasLogoutUrlInPersistedEnv());
    EXPECT_EQ(QvIsConnectedToInternet(), QvSuccess);

    EXPECT_EQ(QvLogout("PortalNet"), QvSuccess);
    EXPECT_FALSE(QvHasLogoutUrlInPersistedEnv());
    EXPECT_EQ(QvIsConnectedToInternet(), QvErrGeneral);

    QvTrace("flush");
    std::string const password = kPortalPassword;
    std::string const spellings[] = {
        password,
        "wonder+land%261",
        "wonder%20land%261",
        static_cast<char const*>(QV::StringConversionUtil::Base64Encode(password.data(), password.size())),
    };
    for (std::string const& name : QvTest::FilesIn(dir.Dir())) {
        std::string const bytes = CoreTest::ReadFile(dir.File(name));
        for (std::string const& spelling : spellings) {
            EXPECT_EQ(bytes.find(spelling), std::string::npos) << name << " holds " << spelling;
        }
    }
}

TEST_F(QvPortalTest, WrongPasswordIsRejected) {
    QvLoginExDiagnostics diagnostics;
    QvErrors const result = QvLoginEx("PortalNet", "report-user", kUser, "not the password", 0, 0, &diagnostics);
    EXPECT_EQ(result, QvErrAccessRejected);
    EXPECT_EQ(diagnostics.scriptResult, 100);
    EXPECT_EQ(QvIsConnectedToInternet(), QvErrGeneral);
}

class QvPortalCaptchaTest : public QvPortalTest {
protected:
    std::vector<std::string> PortalArguments() const override { return {"--captcha", "7G4K"}; }
};

// The portal asks for a captcha: without an ask callback the login ends with "captcha
// required"; with one, its answer goes back to the portal and the login succeeds.
TEST_F(QvPortalCaptchaTest, CaptchaIsAnsweredThroughTheAskCallback) {
    QvLoginExDiagnostics diagnostics;
    QvErrors const unanswered = QvLoginEx("PortalNet", "report-user", kUser, kPortalPassword, 0, 0, &diagnostics);
    EXPECT_EQ(unanswered, QvErrCaptchaRequired);

    struct Asked {
        int kind = 0;
        std::string prompt;
    } asked;
    auto ask = [](int code, AskMsgType kind, char const* prompt, int, char* answer, void const* context) {
        auto* a = static_cast<Asked*>(const_cast<void*>(context));
        a->kind = kind;
        a->prompt = prompt;
        std::strcpy(answer, "7G4K");
    };
    EXPECT_EQ(QvLogin("PortalNet", kUser, kPortalPassword, nullptr, nullptr, ask, &asked), QvSuccess);
    EXPECT_EQ(asked.kind, -170);  // the script's code modulo 256
    EXPECT_NE(asked.prompt.find("/captcha.png"), std::string::npos) << asked.prompt;
    EXPECT_EQ(QvIsConnectedToInternet(), QvSuccess);
}

// The realistic seed directory carries the same portal script for its "Tamsel Portal" network
// (its operator services on a closed loopback port).
class QvRealisticSeedPortalTest : public QvPortalTest {
protected:
    std::string Seed() const override {
        std::string const base = portal.BaseUrl();
        return CoreTest::SeedText("127.0.0.1:9", base.substr(base.find("://") + 3));
    }
};

TEST_F(QvRealisticSeedPortalTest, LoginAndLogoutWithTheSeedDirectory) {
    QvLoginExDiagnostics diagnostics;
    EXPECT_EQ(QvLoginEx("Tamsel Portal", "report-user", kUser, "not the password", 0, 0, &diagnostics),
              QvErrAccessRejected);
    ASSERT_EQ(QvLoginEx("Tamsel Portal", "report-user", kUser, kPortalPassword, 1500, 70, &diagnostics), QvSuccess);
    EXPECT_EQ(diagnostics.scriptResult, 150);
    EXPECT_STREQ(diagnostics.scriptName, "TamselTestPortal");
    EXPECT_TRUE(QvHasLogoutUrlInPersistedEnv());
    EXPECT_EQ(QvLogout("Tamsel Portal"), QvSuccess);
    EXPECT_FALSE(QvHasLogoutUrlInPersistedEnv());
    QvTrace("flush");
    for (std::string const& name : QvTest::FilesIn(dir.Dir())) {
        EXPECT_EQ(CoreTest::ReadFile(dir.File(name)).find(kPortalPassword), std::string::npos) << name;
    }
}

// The portal in this process, where a test turns its knobs (a logout page that fails).
class QvPortalLogoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(portal.Start());
        CoreTest::WriteFile(dir.File("def.xml"), PortalSeed(portal.BaseUrl()));
        CoreTest::WriteFile(dir.File("config.xml"), QvTest::ConfigText());
        path = dir.Dir();
        QvInit init{path.c_str(), "5.6.409", "device-1", "Skylet", "en"};
        ASSERT_EQ(QvInitialize(&init), QvSuccess);
    }
    void TearDown() override {
        QvUninitialize();
        portal.Stop();
    }

    std::string LogoutUrl() {
        char buffer[512];
        int size = sizeof buffer;
        return QvGetLogoutURL(buffer, &size) == QvSuccess ? std::string(buffer) : std::string("<none>");
    }

    QVTest::FakePortal portal;
    CoreTest::TempDir dir;
    std::string path;
};

// A logout whose page fails keeps the session's logout address, on disk and in the engine, also
// when it fails twice: the next logout, the page answering again, logs out. So does one after a login that found the user
// still online (the portal's "already online" path sets no address of its own). Once logged out
// no address is left, and a further logout fails without asking the portal.
TEST_F(QvPortalLogoutTest, AFailedLogoutKeepsTheAddressForTheNextOne) {
    struct Case {
        char const* what;
        std::function<void(QVTest::FakePortal&, bool failing)> fault;
        bool loginAgainBetween;  // a login between the failed logout and the next one
    };
    Case const cases[] = {
        {"page unreachable (connection reset)", [](QVTest::FakePortal& p, bool on) { p.SetDrop("/logout", on); }, false},
        {"page answers 503", [](QVTest::FakePortal& p, bool on) { p.SetStatus("/logout", on ? 503 : 0); }, false},
        {"page unreachable, then a login while still online",
         [](QVTest::FakePortal& p, bool on) { p.SetDrop("/logout", on); }, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QvLoginExDiagnostics diagnostics;
        ASSERT_EQ(QvLoginEx("PortalNet", "report-user", kUser, kPortalPassword, 0, 0, &diagnostics), QvSuccess);
        std::string const address = portal.Url("/logout");
        ASSERT_EQ(LogoutUrl(), address);
        int const pageRequests = portal.RequestCount("/logout");

        // Two in a row: what the first kept, the second finds and keeps again.
        c.fault(portal, true);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            SCOPED_TRACE(attempt);
            EXPECT_EQ(QvLogout("PortalNet"), QvErrGeneral);  // the script's "-151"
            EXPECT_EQ(portal.RequestCount("/logout"), pageRequests + attempt);
            EXPECT_TRUE(portal.LoggedIn());
            EXPECT_TRUE(QvHasLogoutUrlInPersistedEnv()) << "a failed logout forgot the session";
            EXPECT_EQ(LogoutUrl(), address);
        }
        c.fault(portal, false);

        if (c.loginAgainBetween) {
            ASSERT_EQ(QvLoginEx("PortalNet", "report-user", kUser, kPortalPassword, 0, 0, &diagnostics), QvSuccess);
            EXPECT_EQ(LogoutUrl(), address) << "the login while online lost the session's address";
        }

        EXPECT_EQ(QvLogout("PortalNet"), QvSuccess);
        EXPECT_FALSE(portal.LoggedIn());
        EXPECT_EQ(portal.RequestCount("/logout"), pageRequests + 3);
        EXPECT_FALSE(QvHasLogoutUrlInPersistedEnv());

        // Nothing left to log out of: the script says so without a request.
        EXPECT_EQ(QvLogout("PortalNet"), QvErrGeneral);
        EXPECT_EQ(portal.RequestCount("/logout"), pageRequests + 3);
    }
}

}  // namespace
