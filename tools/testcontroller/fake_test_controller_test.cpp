// The fake test controller's own rules, checked with plain HTTP requests (cpp-httplib's client):
// the configuration variants, the password digest, the logout check, queued authorisation
// replies, fault directives, control lines over HTTP, the lying Content-Length port, the listen
// backlog, and the program driven through its stdin.

#include <httplib.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <openssl/sha.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "testcontroller/fake_test_controller.h"

extern char** environ;

namespace {

using QVTest::FakeTestController;

std::string Sha1Hex(const std::string& text) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    char hex[2 * SHA_DIGEST_LENGTH + 1];
    for (int i = 0; i < SHA_DIGEST_LENGTH; ++i) snprintf(hex + 2 * i, 3, "%02X", digest[i]);
    return hex;
}

class FakeTestControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fake.Start());
        client = std::make_unique<httplib::Client>("127.0.0.1", fake.Port());
    }
    std::string Body(const std::string& target, int expectedStatus = 200) {
        auto r = client->Get(target);
        if (!r) return "<no reply>";
        EXPECT_EQ(r->status, expectedStatus) << target;
        return r->body;
    }
    FakeTestController fake;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(FakeTestControllerTest, ConfigurationVariants) {
    fake.SetVls("plain\n");
    fake.SetVlsForTestId(5, "test five\n");
    fake.SetVlsForSatellite("SAT 1", "satellite\n");
    struct Case {
        const char* target;
        const char* body;
    } cases[] = {
        {"/velora/VeloraServer/vls", "plain\n"},
        {"/velora/VeloraServer/vls?testid=5", "test five\n"},
        {"/velora/VeloraServer/vls?satelliteid=SAT%201", "satellite\n"},
        {"/velora/VeloraServer/vls?satelliteid=SAT%201&testid=5", "test five\n"},
        {"/velora/VeloraServer/vls?testid=6", "plain\n"},
        {"/velora/VeloraServer/vls?satelliteid=other", "plain\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Body(c.target), c.body) << c.target;
    EXPECT_EQ(fake.Count("/velora/VeloraServer/vls"), 6u);
    auto requests = fake.Requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[2].query, (QVTest::KeyList{{"satelliteid", "SAT 1"}}));
}

// Query and report values are decoded by their escapes alone: a "%" without two hex digits after
// it stays as it came.
TEST_F(FakeTestControllerTest, EscapesDecodeAndBrokenOnesStay) {
    fake.SetTasks("list");
    EXPECT_EQ(Body("/velora/rta/tasks?a=x%41y%2fz&b=%&c=%4&d=%zz%4&e%3D=1&f"), "list");
    auto const requests = fake.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, (QVTest::KeyList{{"a", "xAy/z"}, {"b", "%"}, {"c", "%4"}, {"d", "%zz%4"},
                                                  {"e=", "1"}, {"f", ""}}));
}

TEST_F(FakeTestControllerTest, PasswordInstanceIdAndLogout) {
    fake.SetAgentPassword("pw");
    fake.SetInstanceId("inst-1");
    EXPECT_EQ(Body("/velora/rta/getinstanceid?pass=" + Sha1Hex("wrong"), 403), "forbidden");
    EXPECT_EQ(Body("/velora/rta/getinstanceid?pass=" + Sha1Hex("pw")), "inst-1");
    EXPECT_EQ(Body("/velora/rta/actupass"), Sha1Hex("pw"));
    EXPECT_EQ(Body("/velora/rta/logout?instanceid=other", 400), "unknown instance");
    EXPECT_EQ(Body("/velora/rta/logout", 400), "unknown instance");
    EXPECT_EQ(fake.LoggedOut(), 0);
    EXPECT_EQ(Body("/velora/rta/logout?instanceid=inst-1"), "ok");
    EXPECT_EQ(fake.LoggedOut(), 1);
}

TEST_F(FakeTestControllerTest, QueuedRepliesAndFaults) {
    fake.SetCorvaneConfig("status=authgranted\n");
    fake.QueueCorvaneConfig("status=authwait\n");
    fake.QueueCorvaneConfig("status=authdenied\n");
    EXPECT_EQ(Body("/velora/rta/corvaneconfig"), "status=authwait\n");
    EXPECT_EQ(Body("/velora/rta/corvaneconfig"), "status=authdenied\n");
    EXPECT_EQ(Body("/velora/rta/corvaneconfig"), "status=authgranted\n");

    fake.SetTasks("list");
    QVTest::ScriptedResponse broken;
    broken.status = 500;
    broken.body = "oops";
    fake.AddFault("/velora/rta/tasks", 2, broken);
    EXPECT_EQ(Body("/velora/rta/tasks"), "list");
    EXPECT_EQ(Body("/velora/rta/tasks", 500), "oops");
    EXPECT_EQ(Body("/velora/rta/tasks"), "list");
    EXPECT_EQ(Body("/velora/rta/unknown", 404), "not found");
}

TEST_F(FakeTestControllerTest, ControlOverHttp) {
    auto post = [&](const std::string& line) {
        auto r = client->Post("/control", line, "text/plain");
        return r ? r->body : "<no reply>";
    };
    EXPECT_EQ(post("tasks a\\nb"), "ok\n");
    EXPECT_EQ(Body("/velora/rta/tasks"), "a\nb");
    EXPECT_EQ(post("vlstestid 9 doc nine"), "ok\n");
    EXPECT_EQ(Body("/velora/VeloraServer/vls?testid=9"), "doc nine");
    EXPECT_EQ(post("reportids 0 77"), "ok\n");
    auto report = client->Post("/velora/VeloraServer/report", "plugin=speed&a=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->body, "vlsid=0&testid=77");
    EXPECT_EQ(post("reports"), "1\n");
    EXPECT_EQ(post("loggedout"), "0\n");
    EXPECT_EQ(post("vlstestid"), "error: vlstestid <id> <text>\n");
    EXPECT_EQ(post("bogus"), "error: unknown command bogus\n");
    EXPECT_EQ(fake.Requests().size(), 3u);  // control requests are not recorded
}

// The raw port announces a length other than the body's: a client reading to the announced
// length sees the connection end early; one announcing less gets the body cut.
TEST_F(FakeTestControllerTest, LyingContentLength) {
    std::string host = fake.StartLyingServer("vls.version=8.0\n", 400);
    ASSERT_FALSE(host.empty());
    httplib::Client raw("127.0.0.1", fake.LyingServer().Port());
    auto longer = raw.Get("/velora/VeloraServer/vls");
    EXPECT_TRUE(!longer || longer->body.size() < 400);
    fake.StartLyingServer("vls.version=8.0\n", 3);
    auto shorter = raw.Get("/velora/VeloraServer/vls");
    ASSERT_TRUE(shorter);
    EXPECT_EQ(shorter->body, "vls");
    EXPECT_GE(fake.LyingServer().Requests().size(), 2u);
}

// The listen backlog a real web server keeps, 512 (as far as the system's somaxconn allows): a
// burst of relays and agents connecting at once waits for the accept loop rather than losing its
// SYNs for a second or more. Read from the kernel: a listening socket's TCP_INFO carries its
// backlog.
TEST_F(FakeTestControllerTest, ListensWithABacklogOfFiveHundredTwelve) {
    int backlog = -1;
    DIR* fds = opendir("/proc/self/fd");
    ASSERT_NE(fds, nullptr);
    while (dirent* entry = readdir(fds)) {
        int const fd = atoi(entry->d_name);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (entry->d_name[0] == '.' || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != fake.Port() ||
            getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening)
            continue;
        tcp_info info{};
        socklen_t infoSize = sizeof info;
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoSize) == 0) backlog = static_cast<int>(info.tcpi_sacked);
    }
    closedir(fds);
    std::ifstream somaxconn("/proc/sys/net/core/somaxconn");
    int cap = 0;
    ASSERT_TRUE(somaxconn >> cap);
    EXPECT_EQ(backlog, std::min(512, cap));
}

// A client held a while between its connect and its request (a loaded machine's thread that lost
// its core there) is still answered: a connection's first request may take as long as the agent
// gives its connect (10 s), not the second a test server keeps between kept-alive requests.
TEST_F(FakeTestControllerTest, ARequestComingSecondsAfterItsConnectIsAnswered) {
    fake.SetVls("vls.version=8.0\n");
    int const fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(fake.Port()));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // Past a test server's default second, well within the controller's ten.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    std::string const request = "GET /velora/VeloraServer/vls HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string reply;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) break;
        ssize_t const n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_NE(reply.find("vls.version=8.0"), std::string::npos) << reply;
}

// The program: prints its address, answers control lines with a "." line, ends with stdin.
TEST(FakeTestControllerProgram, ControlLinesOnStdin) {
    int in[2];
    int out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char program[] = TAMSEL_TESTCONTROLLER_PROGRAM;
    char* argv[] = {program, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    FILE* reader = fdopen(out[0], "r");
    ASSERT_NE(reader, nullptr);
    auto readLine = [&] {
        char line[256] = {};
        if (!fgets(line, sizeof line, reader)) return std::string("<eof>");
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    };
    std::string url = readLine();
    ASSERT_EQ(url.rfind("url=127.0.0.1:", 0), 0u) << url;
    int port = std::stoi(url.substr(14));
    const std::string command = "tasks from stdin\n";
    ASSERT_EQ(write(in[1], command.data(), command.size()), static_cast<ssize_t>(command.size()));
    EXPECT_EQ(readLine(), "ok");
    EXPECT_EQ(readLine(), ".");
    httplib::Client client("127.0.0.1", port);
    auto r = client.Get("/velora/rta/tasks");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "from stdin");
    close(in[1]);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    fclose(reader);
}

}  // namespace
