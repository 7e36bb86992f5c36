// test-label: threads
// tamsel-agent-web as a program: its first line names the server, the pages answer behind the
// password it was given, and SIGTERM ends it cleanly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools/skylet/program_run.h"

extern char** environ;

namespace {

// The program running as a child; killed (only it) if the test ends early.
class AgentWebProgram {
public:
    explicit AgentWebProgram(std::vector<std::string> args) {
        args.insert(args.begin(), AGENT_WEB_PROGRAM);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
    }
    ~AgentWebProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    // The first output line, waiting up to 20 s.
    std::string FirstLine() {
        std::string line;
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char c[256];
            ssize_t const n = read(out_, c, sizeof c);
            if (n <= 0) break;
            line.append(c, static_cast<size_t>(n));
        }
        return line.substr(0, line.find('\n'));
    }
    // Sends SIGTERM; the exit code, or -1 when it did not exit normally within 20 s.
    int Terminate() {
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(100000);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

std::string Curl(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/curl", "-s", "--noproxy", "*", "--max-time", "15", "-D", "-"});
    return SkyletTest::RunProgram(args, "", 20).out;
}

TEST(AgentWebTool, ServesPagesBehindItsPasswordAndEndsOnSigterm) {
    QVTest::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    AgentWebProgram program({"--data", dir.Path(), "--port", "0", "--password", "secret"});
    std::string const url = program.FirstLine();
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    EXPECT_NE(Curl({url + "velora/admin"}).find("name=\"enterpasswrd\""), std::string::npos);
    EXPECT_NE(Curl({"--data-raw", "enterpasswrd=secret", url + "velora/admin"}).find("Set-Cookie: uid="),
              std::string::npos);
    EXPECT_EQ(program.Terminate(), 0);
}

TEST(AgentWebTool, BindsTheAddressItIsGiven) {
    QVTest::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    AgentWebProgram program({"--data", dir.Path(), "--address", "127.0.0.2"});
    std::string const url = program.FirstLine();
    ASSERT_EQ(url.rfind("http://127.0.0.2:", 0), 0u) << url;
    EXPECT_NE(Curl({url + "velora/logo.gif"}).find("200 OK"), std::string::npos);
    EXPECT_EQ(program.Terminate(), 0);
}

TEST(AgentWebTool, RefusesBadOptions) {
    EXPECT_EQ(SkyletTest::RunProgram({AGENT_WEB_PROGRAM, "--port", "70000"}, "", 10).exitCode, 2);
    EXPECT_EQ(SkyletTest::RunProgram({AGENT_WEB_PROGRAM, "--bogus", "x"}, "", 10).exitCode, 2);
}

}  // namespace
