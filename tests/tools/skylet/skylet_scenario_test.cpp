// test-label: threads
// Whole runs of the skylet program: the demo's visit, and a login with a wrong password, against
// the fake operator services and captive portal on loopback, in the demo's simulated Wi-Fi world
// and a fresh data folder. The program runs as a child process, so its exit code and output are
// what a user sees.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "operator/app_service_endpoints.h"
#include "operator/fake_operator.h"
#include "portal/fake_portal.h"
#include "support/temp_dir.h"
#include "support/text_files.h"
#include "tools/skylet/program_run.h"

namespace {

using QVTest::ReadFile;
using QVTest::ReplaceAll;

// A bound on how soon skylet ends after an event. A sanitizer's build runs the engine's teardown
// several times slower: there the bound is 3 s, which still keeps the program's own longer waits
// (10 s and more) out.
constexpr std::chrono::milliseconds QuickExitBound(std::chrono::milliseconds plain) {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
    return std::chrono::seconds(3);
#endif
#endif
    return plain;
}

class SkyletScenarioTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The simulated world's address is the loopback one, with or without a network here.
        ::setenv("TAMSEL_ROUTE_PROBE_ADDRESS", "127.0.0.1", 1);
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(server.StartPortal());
        std::string const demo = SKYLET_DEMO_DIR;
        auto fill = [&](std::string const& file, std::string const& version) {
            std::string text = ReadFile(demo + "/" + file);
            text = ReplaceAll(text, "@OPERATOR@", server.BaseUrl());
            text = ReplaceAll(text, "@PORTAL@", server.PortalUrl());
            return ReplaceAll(text, "@VERSION@", version);
        };
        ASSERT_EQ(0, mkdir(dir.File("stock").c_str(), 0700));
        ASSERT_TRUE(dir.Write("stock/def.xml", fill("directory.xml.in", "3")));
        ASSERT_TRUE(dir.Write("stock/talconfig.xml", fill("talconfig.xml.in", "0")));
        ASSERT_TRUE(dir.Write("stock/exclusion.txt", ReadFile(demo + "/exclusion.txt")));
        ASSERT_TRUE(dir.Write("world.txt", ReadFile(demo + "/world.txt")));
        server.SetFullDocument(fill("directory.xml.in", "4"));
    }

    void WriteCredentials(std::string const& text) {
        ASSERT_TRUE(dir.Write("credentials", text));
        ASSERT_EQ(0, chmod(dir.File("credentials").c_str(), 0600));
    }

    SkyletTest::ProgramRun Run(std::string const& command, std::string const& input = "",
                               std::vector<std::string> const& more = {}) {
        std::vector<std::string> argv = {SKYLET_PROGRAM, "--data", dir.File("data"), "--stock", dir.File("stock"),
                                         "--world", dir.File("world.txt"), "--credentials", dir.File("credentials"),
                                         "--timeout", "30", "--trace", command};
        argv.insert(argv.end(), more.begin(), more.end());
        return SkyletTest::RunProgram(argv, input, 120);
    }

    // A run of `argv`, with the time from the event `asked` looks for to the program's exit; none
    // when it never held. `asked` is asked while the program runs and once more after it exited,
    // so an event within a poll of the exit is still seen. The time counts from the last look that
    // found no event (the event came after it), so it is never shorter than the true one.
    struct TimedRun {
        SkyletTest::ProgramRun run;
        std::optional<std::chrono::steady_clock::duration> sinceAsked;
    };
    static TimedRun RunTimedFrom(std::vector<std::string> const& argv, std::function<bool()> const& asked) {
        using Clock = std::chrono::steady_clock;
        TimedRun timed;
        std::atomic<bool> ended{false};
        Clock::time_point endedAt;
        std::thread child([&] {
            timed.run = SkyletTest::RunProgram(argv, "", 120);
            endedAt = Clock::now();
            ended = true;
        });
        std::optional<Clock::time_point> askedAt;
        Clock::time_point lastMiss = Clock::now();
        for (;;) {
            bool const exited = ended.load();
            if (!askedAt) {
                Clock::time_point const lookedAt = Clock::now();
                if (asked()) {
                    askedAt = lastMiss;
                } else {
                    lastMiss = lookedAt;
                }
            }
            if (exited) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        child.join();
        if (askedAt) timed.sinceAsked = endedAt - *askedAt;
        return timed;
    }
    static long long Ms(std::chrono::steady_clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    }

    // The lines of `text` holding each of `parts`, in that order; the first missing one is named.
    static std::string InOrder(std::string const& text, std::vector<std::string> const& parts) {
        size_t pos = 0;
        for (std::string const& p : parts) {
            size_t const at = text.find(p, pos);
            if (at == std::string::npos) return "missing or out of order: \"" + p + "\"";
            pos = at + p.size();
        }
        return "";
    }

    QVTest::TempDir dir;
    QVTest::FakeOperator server;
};

TEST_F(SkyletScenarioTest, DemoVisitScansConnectsLogsInUpdatesAndLogsOut) {
    WriteCredentials("alice\nwonder land&1\n");
    // The data folder is made first, and the visit starts once its directory is due for a check
    // (every 5 s of wall-clock time, counted in whole seconds), so the visit's update step
    // downloads the new directory however quickly the visit gets there. The engine's own update
    // on going online is switched off: it would take that download first.
    std::string const settings = dir.Read("stock/talconfig.xml", "");
    ASSERT_TRUE(dir.Write("stock/talconfig.xml", ReplaceAll(settings, "<root>\n", "<root>\n<CSUpdate>false</CSUpdate>\n")));
    auto const seed = Run("networks");
    ASSERT_FALSE(seed.timedOut) << seed.out << seed.err;
    EXPECT_NE(std::string::npos, seed.out.find("Copied the stock file def.xml")) << seed.out << seed.err;
    std::this_thread::sleep_for(std::chrono::seconds(6));
    auto const run = Run("visit");
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(0, run.exitCode) << run.out << run.err;
    EXPECT_EQ("", InOrder(run.out, {
                          "Engine started",
                          // the directory ranks the operator hotspot first; the excluded and the
                          // private network are listed but never chosen
                          "Visible networks (4)",
                          "1. \"Tamsel\"",
                          "Attempt 1 of",
                          "operator network",
                          "Online on \"Tamsel\"",
                          "Status: TalTamselOnline",
                          "Directory updated from version 3 to 4; installation registration 4711",
                          "Logged out.",
                      }))
        << run.out << run.err;
    // The steps in the order they happened: the association is told by the first event after it
    // (here the operator's post-login message), before that event's line, so it comes after the
    // attempt and before the login's message and the online status, every run.
    EXPECT_EQ("", InOrder(run.out, {"Attempt 1 of", "Associated with \"Tamsel\"",
                                    "Message from the operator after login",
                                    "Network status: online through the operator's hotspot (TalTamselOnline",
                                    "Online on \"Tamsel\"", "Status: TalTamselOnline"}))
        << run.out << run.err;
    size_t const association = run.out.find("Associated with");
    EXPECT_EQ(std::string::npos, run.out.find("Associated with", association + 1)) << "told twice: " << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("AirportFree\" (")) << "the excluded network was joined";
    EXPECT_EQ("", run.err);

    // What the servers saw: one good login at the portal, then the logout; the update asked for
    // the directory and the registration, and the login report went up with it.
    QVTest::FakePortal& portal = *server.Portal();
    EXPECT_EQ(1, portal.SuccessfulLogins());
    EXPECT_FALSE(portal.LoggedIn());
    EXPECT_EQ(1, portal.RequestCount("/logout"));
    EXPECT_FALSE(server.RequestsTo("/directory").empty());
    EXPECT_FALSE(server.RequestsTo("/register").empty());
    EXPECT_FALSE(server.RequestsTo("/report").empty());

    // The password is in no file of the data folder, the trace log included.
    std::string const log = dir.Read("data/tamsellog.txt", "");
    EXPECT_NE("", log);
    EXPECT_EQ(std::string::npos, log.find("wonder land")) << "password in the trace log";
    EXPECT_EQ(std::string::npos, run.out.find("wonder land"));
}

TEST_F(SkyletScenarioTest, WrongPasswordEndsWithAccessRejectedAndItsExitCode) {
    WriteCredentials("alice\nnot the password\n");
    auto const run = Run("connect");
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(5, run.exitCode) << run.out << run.err;
    EXPECT_EQ("", InOrder(run.out, {"Attempt 1 of", "operator network"})) << run.out;
    EXPECT_NE(std::string::npos,
              run.err.find("connect failed: TalErrorAccessRejected (the hotspot rejected the user name or password); "
                           "login script result 100 (the hotspot's AAA server rejected the credentials)"))
        << run.err;
    EXPECT_EQ(std::string::npos, run.out.find("Online")) << run.out;
    EXPECT_EQ(0, server.Portal()->SuccessfulLogins());
    EXPECT_GE(server.Portal()->LoginAttempts(), 1);
    EXPECT_FALSE(server.Portal()->LoggedIn());
}

// A rejected login stays a rejection (exit 5) whether the operator's login-error message
// service answers or cannot be reached, on the direct connect and on the login continued
// after a pricing message (TalLogin).
TEST_F(SkyletScenarioTest, RejectedLoginKeepsItsExitCodeWhateverTheMessageService) {
    using QVTest::AppServiceEndpoints;
    struct Case {
        char const* what;
        bool throughPricingMessage;
        int loginErrorStatus;
    } const cases[] = {
        {"direct, message service answers", false, 200},
        {"direct, message service fails", false, 500},
        {"after a pricing message, message service answers", true, 200},
        {"after a pricing message, message service fails", true, 500},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QVTest::TempDir data;
        WriteCredentials("alice\nnot the password\n");
        server.AppServices().ClearReplies();
        server.AppServices().SetDefault(AppServiceEndpoints::kLoginError,
                                        c.loginErrorStatus == 200
                                            ? AppServiceEndpoints::Json("{\"type\":\"nomsg\"}")
                                            : AppServiceEndpoints::StatusOnly(c.loginErrorStatus));
        if (c.throughPricingMessage) {
            server.AppServices().PushReply(
                AppServiceEndpoints::kPricing,
                AppServiceEndpoints::Json("{\"type\":\"msg\",\"title\":\"Day pass\",\"msg\":\"4 EUR\","
                                          "\"option1\":\"Log in\",\"option1_action\":\"login\"}"));
        }
        size_t const asked = server.RequestsTo(AppServiceEndpoints::kLoginError).size();
        std::vector<std::string> argv = {SKYLET_PROGRAM, "--data", data.File("data"), "--stock", dir.File("stock"),
                                         "--world", dir.File("world.txt"), "--credentials", dir.File("credentials"),
                                         "--timeout", "30", "connect"};
        auto const run = SkyletTest::RunProgram(argv, c.throughPricingMessage ? "1\n" : "", 120);
        ASSERT_FALSE(run.timedOut) << run.out << run.err;
        EXPECT_EQ(5, run.exitCode) << run.out << run.err;
        EXPECT_NE(std::string::npos, run.err.find("TalErrorAccessRejected")) << run.err;
        EXPECT_GT(server.RequestsTo(AppServiceEndpoints::kLoginError).size(), asked);
    }
}

// A connect chooses among the networks in range when it starts, however late the Wi-Fi adapter
// first reports them of its own accord (seconds after start-up, later on a busy machine; here two
// minutes, past the time-out): the operator's hotspot is joined, and a world with no network at
// all is answered "no network in range" at once, not after the time-out.
TEST_F(SkyletScenarioTest, ConnectSeesTheNetworksInRangeHoweverLateTheAdaptersFirstReport) {
    std::string const demoWorld = dir.Read("world.txt", "");
    std::string const lateWorld = ReplaceAll(demoWorld, "at 200ms ", "at 2m ");
    ASSERT_NE(demoWorld, lateWorld) << "the demo world has no early change to move";
    struct Case {
        char const* what;
        std::string world;
        int exitCode;
        char const* says;
    } const cases[] = {
        {"the operator's hotspot in range", lateWorld, 0, "Online on \"Tamsel\""},
        {"nothing in range", "radio on\nliveness-host localhost\n", 4,
         "connect failed: TalErrorWrongNetworkType (no network of the requested kind is in range)"},
    };
    WriteCredentials("alice\nwonder land&1\n");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QVTest::TempDir data;
        ASSERT_TRUE(data.Write("world.txt", c.world));
        // A time-out far beyond the run's own limit: waiting it out shows as a run that timed out.
        std::vector<std::string> argv = {SKYLET_PROGRAM, "--data", data.File("data"), "--stock", dir.File("stock"),
                                         "--world", data.File("world.txt"), "--credentials", dir.File("credentials"),
                                         "--timeout", "600", "connect"};
        auto const run = SkyletTest::RunProgram(argv, "", 120);
        ASSERT_FALSE(run.timedOut) << run.out << run.err;
        EXPECT_EQ(c.exitCode, run.exitCode) << run.out << run.err;
        EXPECT_NE(std::string::npos, (run.out + run.err).find(c.says)) << run.out << run.err;
    }
}

// `status` on a world with nothing in range: the first status comes within the first scan's
// bound (the run's time-out here is that bound and a little more), not after the check period;
// a first check that has not ended by the time-out is a time-out (7) that says so, never an
// "unknown" status with success.
TEST_F(SkyletScenarioTest, StatusWithNothingInRangeComesWithinTheFirstScansBound) {
    struct Case {
        char const* what;
        int checkDelayMs;  // how long the portal keeps the check's request
        char const* timeout;
        int exitCode;
        char const* says;
    } const cases[] = {
        {"a check that ends", 0, "12", 0, "Status: TalOffline"},
        {"a check that outlasts the time-out", 8000, "2", 7,
         "no network status within 2 seconds: the engine's first network check has not ended"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        server.Portal()->SetDelay("/generate_204", c.checkDelayMs);
        QVTest::TempDir data;
        ASSERT_TRUE(data.Write("world.txt", "radio on\nliveness-host localhost\n"));
        std::vector<std::string> argv = {SKYLET_PROGRAM, "--data", data.File("data"), "--stock", dir.File("stock"),
                                         "--world", data.File("world.txt"), "--timeout", c.timeout, "status"};
        auto const run = SkyletTest::RunProgram(argv, "", 120);
        ASSERT_FALSE(run.timedOut) << run.out << run.err;
        EXPECT_EQ(c.exitCode, run.exitCode) << run.out << run.err;
        EXPECT_NE(std::string::npos, (run.out + run.err).find(c.says)) << run.out << run.err;
        EXPECT_EQ(std::string::npos, run.out.find("TalNetworkStatusUnknown")) << run.out;
    }
    server.Portal()->SetDelay("/generate_204", 0);
}

// A check host that accepts the check's request and never answers holds no command past its own
// work: the engine's stop cancels the check in flight instead of waiting out its 10-second
// request time-out. `status` ends with its time-out (7) and `nearby` with its answer; either ran
// on for that whole time-out when the stop waited. The time from the check's request to the
// program's exit is measured, so a slow start (a loaded machine, a sanitiser) counts for nothing;
// its bound is generous and still short of the time-out.
TEST_F(SkyletScenarioTest, ShortCommandsEndWhileTheCheckHostNeverAnswers) {
    struct Case {
        char const* what;
        std::vector<std::string> command;
        int exitCode;
        char const* says;
        bool checkAsked;  // the check's request surely reached the host before the command ended
    } const cases[] = {
        {"status with a one-second time-out", {"status"}, 7,
         "no network status within 1 seconds: the engine's first network check has not ended", true},
        {"nearby", {"nearby", "39.8", "-89.6", "2"}, 0, "1. Central Station, SSID \"Tamsel\"", false},
    };
    constexpr auto kBound = std::chrono::seconds(6);
    server.Portal()->SetDelay("/generate_204", 600000);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QVTest::TempDir data;
        ASSERT_TRUE(data.Write("world.txt", "radio on\nliveness-host localhost\n"));
        std::vector<std::string> argv = {SKYLET_PROGRAM, "--data", data.File("data"), "--stock", dir.File("stock"),
                                         "--world", data.File("world.txt"), "--timeout", "1"};
        argv.insert(argv.end(), c.command.begin(), c.command.end());
        int const before = server.Portal()->RequestCount("/generate_204");
        auto const timed =
            RunTimedFrom(argv, [&] { return server.Portal()->RequestCount("/generate_204") > before; });
        auto const& run = timed.run;
        ASSERT_FALSE(run.timedOut) << run.out << run.err;
        EXPECT_EQ(c.exitCode, run.exitCode) << run.out << run.err;
        EXPECT_NE(std::string::npos, (run.out + run.err).find(c.says)) << run.out << run.err;
        if (c.checkAsked) ASSERT_TRUE(timed.sinceAsked.has_value()) << "the check never reached its host";
        if (timed.sinceAsked) {
            EXPECT_LT(*timed.sinceAsked, kBound) << "ended " << Ms(*timed.sinceAsked) << " ms after the check's request";
        }
    }
    server.Portal()->SetDelay("/generate_204", 0);
}

// A connect that outlasts its time-out while the start-up's check waits on a host that never
// answers: the connect is mostly still queued behind the start-up's network choice, which waits
// for that check (or, when the choice came first, it runs and its login waits on the same host).
// Either way its Cancel is taken, the connect ends cancelled, and the program says so and exits
// within a second of the Cancel (timed from the engine's own trace line of it): a queued connect
// ends at once, and a request in flight (the login's, and at the stop the check's) as soon as its
// cancel closes its connection. A Cancel the engine refused would be told as refused, and left the
// queued connect to run after the check.
TEST_F(SkyletScenarioTest, ConnectStillQueuedAtItsTimeOutIsCancelledBesideASilentCheckHost) {
    WriteCredentials("alice\nwonder land&1\n");
    server.Portal()->SetDelay("/generate_204", 600000);
    QVTest::TempDir data;
    std::string const log = data.File("data") + "/tamsellog.txt";
    std::vector<std::string> argv = {SKYLET_PROGRAM, "--data", data.File("data"), "--stock", dir.File("stock"),
                                     "--world", dir.File("world.txt"), "--credentials", dir.File("credentials"),
                                     "--timeout", "3", "--trace", "connect"};
    auto const timed = RunTimedFrom(argv, [&] {
        return QVTest::ReadFile(log).find("TalEngine::CancelConnect()") != std::string::npos;
    });
    auto const& run = timed.run;
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(7, run.exitCode) << run.out << run.err;
    EXPECT_NE(std::string::npos, run.err.find("connect did not finish within 3 seconds; cancelled")) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("refused")) << run.err;
    ASSERT_TRUE(timed.sinceAsked.has_value()) << "no Cancel in the trace log; " << run.out << run.err;
    // Within a second of the Cancel (in a sanitizer's build, only the check's 10 s wait kept out).
    constexpr auto kCancelToExit = QuickExitBound(std::chrono::seconds(1));
    EXPECT_LT(*timed.sinceAsked, kCancelToExit) << "exited " << Ms(*timed.sinceAsked) << " ms after the Cancel";
    server.Portal()->SetDelay("/generate_204", 0);
}

// An operator-message server that accepts a request and never answers holds a connect no longer
// than its time-out: the stop that follows ends the message request in flight instead of waiting
// out its own 15 or 30 seconds. The time from the request to the program's exit is measured (a slow
// start counts for nothing); the connect's 8 seconds and the stop fit within 11.
TEST_F(SkyletScenarioTest, ConnectEndsAtItsTimeOutWhileTheMessageServerNeverAnswers) {
    using QVTest::AppServiceEndpoints;
    struct Case {
        char const* what;
        char const* path;      // the message request the server takes and never answers
        char const* password;  // a wrong one has the login refused, which asks for the login-error message
    } const cases[] = {
        // The portal keeps a client logged in from one case to the next: the login goes last.
        {"login-error message after a refused login", AppServiceEndpoints::kLoginError, "not the password"},
        {"pricing message before the login", AppServiceEndpoints::kPricing, "wonder land&1"},
        {"post-auth message after the login", AppServiceEndpoints::kPostAuth, "wonder land&1"},
    };
    constexpr auto kBound = std::chrono::seconds(11);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QVTest::TempDir data;
        WriteCredentials(std::string("alice\n") + c.password + "\n");
        server.AppServices().ClearReplies();
        AppServiceEndpoints::Reply silent;
        silent.stall = true;
        for (int i = 0; i < 4; ++i) server.AppServices().PushReply(c.path, silent);
        size_t const before = server.RequestsTo(c.path).size();
        std::vector<std::string> argv = {SKYLET_PROGRAM, "--data", data.File("data"), "--stock", dir.File("stock"),
                                         "--world", dir.File("world.txt"), "--credentials", dir.File("credentials"),
                                         "--timeout", "8", "connect"};
        auto const timed = RunTimedFrom(argv, [&] { return server.RequestsTo(c.path).size() > before; });
        auto const& run = timed.run;
        ASSERT_FALSE(run.timedOut) << run.out << run.err;
        EXPECT_EQ(7, run.exitCode) << run.out << run.err;
        EXPECT_NE(std::string::npos, run.err.find("connect did not finish within 8 seconds")) << run.err;
        ASSERT_TRUE(timed.sinceAsked.has_value()) << "the message request never reached the server";
        EXPECT_LT(*timed.sinceAsked, kBound) << "ended " << Ms(*timed.sinceAsked) << " ms after the message request";
    }
    server.AppServices().ClearReplies();
    server.Release();
}

// An interrupt (Ctrl-C, SIGINT) while an operator-message request waits on a server that never
// answers ends the program at once, however far its time-out: nothing waits out the request.
// The signal goes out as soon as the server holds the request (told by the server, not found by
// a poll, which under load can look late and send the signal long after the request came), and
// the time is taken from the signal to the program's exit.
TEST_F(SkyletScenarioTest, InterruptWhileTheMessageRequestWaitsEndsTheProgramAtOnce) {
    using QVTest::AppServiceEndpoints;
    constexpr auto kBound = QuickExitBound(std::chrono::milliseconds(500));
    struct Case {
        char const* what;
        char const* path;      // the message request the server takes and never answers
        char const* password;  // a wrong one has the login refused, which asks for the login-error message
    } const cases[] = {
        {"login-error message after a refused login", AppServiceEndpoints::kLoginError, "not the password"},
        {"pricing message before the login", AppServiceEndpoints::kPricing, "wonder land&1"},
        {"post-auth message after the login", AppServiceEndpoints::kPostAuth, "wonder land&1"},
    };
    for (Case const& c : cases) {
        // Twice: the signal can find the engine at different points of its wait.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
            QVTest::TempDir data;
            WriteCredentials(std::string("alice\n") + c.password + "\n");
            server.Portal()->SetLoggedIn(false);
            server.AppServices().ClearReplies();
            AppServiceEndpoints::Reply silent;
            silent.stall = true;
            server.AppServices().PushReply(c.path, silent);
            std::vector<std::string> argv = {SKYLET_PROGRAM, "--data", data.File("data"), "--stock", dir.File("stock"),
                                             "--world", dir.File("world.txt"), "--credentials", dir.File("credentials"),
                                             "--timeout", "20", "connect"};
            std::atomic<pid_t> pid{0};
            SkyletTest::ProgramRun run;
            std::chrono::steady_clock::time_point endedAt;
            std::thread child([&] {
                run = SkyletTest::RunProgram(argv, "", 120, [&](pid_t p) { pid = p; });
                endedAt = std::chrono::steady_clock::now();
            });
            // Within the run's own time-out, or the program ends first and this finds nothing.
            bool const held = server.Server().WaitForStalls(1, 30000) && pid.load() > 0;
            auto const signalledAt = std::chrono::steady_clock::now();
            if (held) ::kill(pid.load(), SIGINT);
            child.join();
            server.Release();
            ASSERT_TRUE(held) << "the message request never reached the server\n" << run.out << run.err;
            ASSERT_FALSE(run.timedOut) << run.out << run.err;
            EXPECT_EQ(-1, run.exitCode) << "not ended by the interrupt\n" << run.out << run.err;
            auto const took = endedAt - signalledAt;
            EXPECT_LT(took, kBound) << "ended " << Ms(took) << " ms after the interrupt\n" << run.out << run.err;
        }
    }
    server.AppServices().ClearReplies();
}

// A connect tells the network it associated with once, from whichever of its events comes first
// after the association and before that event's own line: the operator's message before the
// login, the post-login message, the post-login page, the online status, or (when nothing else
// comes) the completion. Each case makes a different event the first, so an event that stopped
// telling the association would show here as the line missing or coming after that event's.
TEST_F(SkyletScenarioTest, TheAssociationIsToldBeforeTheFirstEventAfterIt) {
    using QVTest::AppServiceEndpoints;
    std::string const stock = dir.Read("stock/def.xml", "");
    std::string const world = dir.Read("world.txt", "");
    auto const noPostAuthMessage = [this] {
        server.AppServices().PushReply(AppServiceEndpoints::kPostAuth, AppServiceEndpoints::Json("{\"type\":\"nomsg\"}"));
    };
    struct Case {
        char const* first;             // the event that comes first after the association
        char const* password;
        std::string input;             // standard input
        bool postLoginPage;            // the login script names a post-login page
        bool holdLaterChecks;          // the network check's host holds every check after the first:
                                       // no status change can follow the completion before the exit
        std::function<void()> setUp;   // the operator's replies
        char const* line;              // that event's own line (the completion prints none)
    } const cases[] = {
        {"operator message before the login", "wonder land&1", "\n", false, false,
         [this] {
             server.AppServices().PushReply(AppServiceEndpoints::kPricing,
                                            AppServiceEndpoints::Json("{\"type\":\"msg\",\"title\":\"Day pass\","
                                                                      "\"msg\":\"4 EUR\",\"option1\":\"Buy\","
                                                                      "\"option1_action\":\"login\"}"));
         },
         "Operator message: Day pass"},
        {"post-login message", "wonder land&1", "", false, false, nullptr, "Message from the operator after login"},
        {"post-login page", "wonder land&1", "", true, false, noPostAuthMessage,
         "Welcome page: http://127.0.0.1/start"},
        {"online status", "wonder land&1", "", false, false, noPostAuthMessage,
         "Network status: online through the operator's hotspot"},
        {"completion of a refused login", "not the password", "", false, true, nullptr, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.first);
        QVTest::TempDir data;
        server.Portal()->SetLoggedIn(false);  // each case's connect logs in afresh
        server.AppServices().ClearReplies();
        if (c.setUp) c.setUp();
        WriteCredentials(std::string("alice\n") + c.password + "\n");
        ASSERT_EQ(0, mkdir(data.File("stock").c_str(), 0700));
        std::string directory = stock;
        if (c.postLoginPage) {
            directory = ReplaceAll(directory, "<SETENV var=\"_LOGOUTURL\" val=\"$logout\"/>",
                                   "<SETENV var=\"_LOGOUTURL\" val=\"$logout\"/>\n"
                                   "  <SETENV var=\"_POSTAUTHURL\" val=\"http://127.0.0.1/start\"/>");
        }
        // The network check on an address of its own, which no login asks.
        if (c.holdLaterChecks) directory = ReplaceAll(directory, "/generate_204\" obey302", "/check_204\" obey302");
        ASSERT_TRUE(data.Write("stock/def.xml", directory));
        ASSERT_TRUE(data.Write("stock/talconfig.xml", dir.Read("stock/talconfig.xml", "")));
        ASSERT_TRUE(data.Write("stock/exclusion.txt", dir.Read("stock/exclusion.txt", "")));
        ASSERT_TRUE(data.Write("world.txt", world));
        std::vector<std::string> argv = {SKYLET_PROGRAM, "--data", data.File("data"), "--stock", data.File("stock"),
                                         "--world", data.File("world.txt"), "--credentials", dir.File("credentials"),
                                         "--timeout", "30", "connect"};
        SkyletTest::ProgramRun run;
        if (c.holdLaterChecks) {
            server.Portal()->SetDelay("/check_204", 0);
            run = RunTimedFrom(argv, [&] {
                      // The first check has its answer once its request is counted.
                      if (server.Portal()->RequestCount("/check_204") > 0) server.Portal()->SetDelay("/check_204", 600000);
                      return false;
                  }).run;
        } else {
            run = SkyletTest::RunProgram(argv, c.input, 120);
        }
        ASSERT_FALSE(run.timedOut) << run.out << run.err;
        EXPECT_EQ("", InOrder(run.out, {"Attempt 1 of", "Associated with \"Tamsel\"", c.line})) << run.out << run.err;
        size_t const told = run.out.find("Associated with");
        EXPECT_EQ(std::string::npos, run.out.find("Associated with", told + 1)) << "told twice: " << run.out;
    }
    server.AppServices().ClearReplies();
    server.Portal()->SetDelay("/check_204", 0);
}

// A portal that misbehaves ends the connect with the reason the engine knows: the login script's
// result and its meaning on the failure line, not only "the operation failed", and the exit code of
// a failed portal (12), not that of a refused account (5). The transfer's own reason (which bound
// was hit) stays in the trace log: no exported function carries it.
TEST_F(SkyletScenarioTest, MisbehavingPortalEndsWithTheLoginScriptsReason) {
    constexpr char kPageNotReached[] =
        "connect failed: TalErrorGeneral (the operation failed); login script result -121 (the web login failed";
    constexpr char kLoginNotAnswered[] =
        "connect failed: TalErrorAuthenticationGateway (the hotspot's login gateway gave an unexpected answer); "
        "login script result 255 (the portal's authentication gateway answered with an error or not at all)";
    struct Case {
        char const* what;
        void (*arrange)(QVTest::FakePortal&);
        char const* says;
        int exitCode = 12;  // the portal failed: nothing was said of the account
    } const cases[] = {
        {"a portal page past the page bound", [](QVTest::FakePortal& p) { p.SetPortalPadding(12u << 20); },
         kPageNotReached},
        {"endless redirects", [](QVTest::FakePortal& p) { p.SetRedirectChain(1000); }, kPageNotReached},
        {"a portal page that never ends", [](QVTest::FakePortal& p) { p.SetEndless("/portal", true); },
         kPageNotReached},
        {"a 2 MiB header", [](QVTest::FakePortal& p) { p.SetHeaderFill("/portal", 1, 2u << 20); }, kPageNotReached},
        {"100 000 headers", [](QVTest::FakePortal& p) { p.SetHeaderFill("/portal", 100000, 8); }, kPageNotReached},
        // One byte a second: the script's 20 s request limit ends it.
        {"a page that drips", [](QVTest::FakePortal& p) { p.SetDrip("/portal", 1000); }, kPageNotReached},
        {"a login answer with a 2 MiB header", [](QVTest::FakePortal& p) { p.SetHeaderFill("/login", 1, 2u << 20); },
         kLoginNotAnswered},
    };
    WriteCredentials("alice\nwonder land&1\n");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QVTest::TempDir data;
        c.arrange(*server.Portal());
        std::vector<std::string> argv = {SKYLET_PROGRAM, "--data", data.File("data"), "--stock", dir.File("stock"),
                                         "--world", dir.File("world.txt"), "--credentials", dir.File("credentials"),
                                         "--timeout", "90", "--operator", "connect"};
        // The page past the bound is 12 MiB, read to the bound: a loaded machine under a thread
        // sanitiser needs well over 30 s for it.
        auto const run = SkyletTest::RunProgram(argv, "", 180);
        ASSERT_FALSE(run.timedOut) << run.out << run.err;
        EXPECT_EQ(c.exitCode, run.exitCode) << run.out << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.says)) << run.err;
        QVTest::FakePortal& portal = *server.Portal();
        portal.SetPortalPadding(0);
        portal.SetRedirectChain(0);
        for (char const* path : {"/portal", "/login"}) {
            portal.SetEndless(path, false);
            portal.SetHeaderFill(path, 0, 0);
            portal.SetDrip(path, 0);
        }
    }
}

// Damaged data files: a seed cut in half stops the start with a message naming def.xml and
// writes nothing from it; a damaged exclusion list or settings file is kept aside, named, and
// the engine starts.
TEST_F(SkyletScenarioTest, DamagedDataFilesAreNamedAndTheEngineStarts) {
    WriteCredentials("alice\nwonder land&1\n");
    std::string const seed = dir.Read("stock/def.xml", "");
    ASSERT_EQ(0, mkdir(dir.File("data").c_str(), 0700));
    ASSERT_TRUE(dir.Write("data/def.xml", seed.substr(0, seed.size() / 2)));
    auto const cut = Run("networks");
    ASSERT_FALSE(cut.timedOut) << cut.out << cut.err;
    EXPECT_NE(0, cut.exitCode);
    EXPECT_NE(std::string::npos, cut.err.find("def.xml does not read to its end")) << cut.err;
    EXPECT_EQ("", dir.Read("data/config.dat", ""));

    ASSERT_TRUE(dir.Write("data/def.xml", seed));
    std::string random(200, '\0');
    for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 9);
    ASSERT_TRUE(dir.Write("data/nwkexclusion.dat", random));
    ASSERT_TRUE(dir.Write("data/talconfig.xml", "<?xml version=\"1.0\"?>\n<root>\n<Bms"));
    auto const run = Run("networks");
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(0, run.exitCode) << run.out << run.err;
    EXPECT_NE(std::string::npos, run.out.find("nwkexclusion.dat was damaged: kept aside as nwkexclusion.dat.damaged"))
        << run.out;
    EXPECT_NE(std::string::npos, run.out.find("talconfig.xml was damaged: kept aside as talconfig.xml.damaged"))
        << run.out;
    EXPECT_EQ(random, dir.Read("data/nwkexclusion.dat.damaged", ""));
    // The settings start again from their stock copy, so the operator's addresses are there.
    EXPECT_NE(std::string::npos, run.out.find("talconfig.xml: starting again from the stock copy")) << run.out;
    EXPECT_NE(std::string::npos, dir.Read("data/talconfig.xml", "").find("/bms/v3"));
}

// "update" says what happened: not due yet (with the time of the next check), updated from
// one version to the next, and up to date when the server has nothing newer. The demo
// directory asks for a check every 5 seconds.
TEST_F(SkyletScenarioTest, UpdateSaysWhatHappened) {
    WriteCredentials("alice\nwonder land&1\n");
    auto const notDue = Run("update");
    ASSERT_FALSE(notDue.timedOut) << notDue.out << notDue.err;
    EXPECT_EQ(0, notDue.exitCode) << notDue.out << notDue.err;
    EXPECT_NE(std::string::npos, notDue.out.find("Directory up to date: version 3, not due for a check; next check due at"))
        << notDue.out;
    EXPECT_TRUE(server.RequestsTo("/directory").empty());

    std::this_thread::sleep_for(std::chrono::seconds(6));
    auto const updated = Run("update");
    EXPECT_EQ(0, updated.exitCode) << updated.out << updated.err;
    EXPECT_NE(std::string::npos, updated.out.find("Directory updated from version 3 to 4")) << updated.out;

    std::this_thread::sleep_for(std::chrono::seconds(6));
    auto const same = Run("update");
    EXPECT_EQ(0, same.exitCode) << same.out << same.err;
    EXPECT_NE(std::string::npos, same.out.find("Directory up to date: version 4, the server has nothing newer"))
        << same.out;
}

// An update whose directory request outlasts the time-out is cancelled: the engine takes the
// Cancel and the update completes cancelled within the wait the program gives it, which is what
// the program says, never "refused", "had not ended" nor an update told as done.
TEST_F(SkyletScenarioTest, UpdateThatOutlastsItsTimeOutIsCancelled) {
    WriteCredentials("alice\nwonder land&1\n");
    auto const seed = Run("networks");
    ASSERT_FALSE(seed.timedOut) << seed.out << seed.err;
    // The demo directory is due for a check 5 seconds after the last.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    server.SetDirectoryStall(true);
    std::vector<std::string> argv = {SKYLET_PROGRAM, "--data", dir.File("data"), "--stock", dir.File("stock"),
                                     "--world", dir.File("world.txt"), "--credentials", dir.File("credentials"),
                                     "--timeout", "2", "update"};
    auto const run = SkyletTest::RunProgram(argv, "", 120);
    server.SetDirectoryStall(false);
    server.Release();
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(7, run.exitCode) << run.out << run.err;
    EXPECT_EQ("skylet: update did not finish within 2 seconds; cancelled\n", run.err) << run.out;
    EXPECT_FALSE(server.RequestsTo("/directory").empty()) << "the update never asked for the directory";
    EXPECT_EQ(std::string::npos, run.out.find("Directory up")) << run.out;
}

// Without a credentials file the user is asked while the connect runs; the password typed is
// never printed.
TEST_F(SkyletScenarioTest, CredentialsAskedOnTheConsoleDuringTheConnect) {
    auto const run = SkyletTest::RunProgram({SKYLET_PROGRAM, "--data", dir.File("data"), "--stock", dir.File("stock"),
                                             "--world", dir.File("world.txt"), "--timeout", "30", "connect"},
                                            "alice\nwonder land&1\n", 120);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(0, run.exitCode) << run.out << run.err;
    EXPECT_EQ("", InOrder(run.err, {"User name: ", "Password for alice: "})) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("Online on \"Tamsel\"")) << run.out;
    EXPECT_EQ(std::string::npos, (run.out + run.err).find("wonder land"));
    EXPECT_EQ(1, server.Portal()->SuccessfulLogins());
}

TEST_F(SkyletScenarioTest, CredentialsReadableByOthersAreRefusedBeforeAnyLogin) {
    ASSERT_TRUE(dir.Write("credentials", "alice\nwonder land&1\n"));
    ASSERT_EQ(0, chmod(dir.File("credentials").c_str(), 0644));
    auto const run = Run("connect");
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(6, run.exitCode) << run.out << run.err;
    EXPECT_NE(std::string::npos, run.err.find("readable by others")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("TalErrorNoCredentials")) << run.err;
    EXPECT_EQ(0, server.Portal()->LoginAttempts());
}

// A pricing message before the login: shown with its choices, answered with the first button
// on standard input, sent to the operator, then the login goes on.
TEST_F(SkyletScenarioTest, OperatorMessageIsShownAndAnsweredOnStandardInput) {
    WriteCredentials("alice\nwonder land&1\n");
    using QVTest::AppServiceEndpoints;
    std::string const buy = server.Url("/bms/v3/pricing") + "?plan=day";
    server.AppServices().PushReply(
        AppServiceEndpoints::kPricing,
        AppServiceEndpoints::Json("{\"type\":\"msg\",\"title\":\"Day pass\",\"msg\":\"4 EUR for 24 hours\","
                                  "\"option1\":\"Buy\",\"option1_action\":\"url\",\"option1_url\":\"" + buy +
                                  "\",\"option1_postdata\":\"plan=day\",\"option2\":\"Not now\",\"option2_action\":"
                                  "\"cancel\",\"link\":\"Terms\",\"link_url\":\"http:\\/\\/127.0.0.1\\/terms\"}"));
    auto const run = Run("connect", "1\n");
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(0, run.exitCode) << run.out << run.err;
    EXPECT_EQ("", InOrder(run.out, {"Operator message: Day pass", "4 EUR for 24 hours", "Link: Terms",
                                    "1. Buy (continue)", "2. Not now (cancel)", "Sending the answer", "Logging in",
                                    "Online on \"Tamsel\""}))
        << run.out << run.err;
    auto const asked = server.RequestsTo(AppServiceEndpoints::kPricing);
    ASSERT_EQ(2u, asked.size());
    EXPECT_EQ("plan=day", asked[1].body);
    EXPECT_EQ(1, server.Portal()->SuccessfulLogins());
}

// The same message declined: nothing is sent, no login is tried, and the exit code says an
// answer was needed.
TEST_F(SkyletScenarioTest, DeclinedOperatorMessageEndsWithoutLogin) {
    WriteCredentials("alice\nwonder land&1\n");
    using QVTest::AppServiceEndpoints;
    server.AppServices().PushReply(AppServiceEndpoints::kPricing,
                                   AppServiceEndpoints::Json("{\"type\":\"msg\",\"title\":\"Day pass\",\"msg\":\"4 EUR\","
                                                             "\"option1\":\"Buy\",\"option1_action\":\"login\"}"));
    auto const run = Run("connect", "\n");
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(9, run.exitCode) << run.out << run.err;
    EXPECT_NE(std::string::npos, run.err.find("TalErrorMessageShown")) << run.err;
    EXPECT_EQ(0, server.Portal()->LoginAttempts());
}

// The portal asks for a captcha: its image address is shown, the answer read from standard
// input goes back through the engine, and the login ends online.
TEST_F(SkyletScenarioTest, CaptchaIsAnsweredOnStandardInput) {
    WriteCredentials("alice\nwonder land&1\n");
    server.Portal()->SetCaptcha(true, "7G4K");
    auto const run = Run("connect", "7G4K\n");
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(0, run.exitCode) << run.out << run.err;
    EXPECT_EQ("", InOrder(run.out, {"The hotspot asks for a captcha", "Sending the captcha answer",
                                    "Online on \"Tamsel\""}))
        << run.out << run.err;
    EXPECT_EQ(1, server.Portal()->SuccessfulLogins());
}

TEST_F(SkyletScenarioTest, NearbyHotspotsFromTheOperatorsSearch) {
    WriteCredentials("alice\nwonder land&1\n");
    auto const run = Run("nearby", "", {"39.8", "-89.6", "2"});
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(0, run.exitCode) << run.out << run.err;
    EXPECT_EQ("", InOrder(run.out, {"1. Central Station, SSID \"Tamsel\"", "2. Airport"})) << run.out << run.err;
    auto const asked = server.RequestsTo("/closest");
    ASSERT_EQ(1u, asked.size());
    EXPECT_NE(std::string::npos, asked[0].target.find("limit=2")) << asked[0].target;
}

}  // namespace
