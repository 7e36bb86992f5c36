// test-label: threads
// tamsel-agent-web as a program: its first line names the server, the pages answer behind the
// password it was given, and SIGTERM ends it cleanly; with a controller (the fake test
// controller) it is a satellite that answers every request of its table with its own servers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/testlib/loopback_listener.h"
#include "support/held_port.h"
#include "support/net_lab.h"
#include "support/temp_dir.h"
#include "support/text_files.h"
#include "testcontroller/fake_test_controller.h"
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

    // The program's peak resident memory in KiB (VmHWM), 0 when unreadable.
    long PeakKiB() const {
        std::string const status = QVTest::ReadFile("/proc/" + std::to_string(pid_) + "/status");
        size_t const at = status.find("VmHWM:");
        return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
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
    std::string const passwordFile = dir.Path() + "/password";
    QVTest::WriteFile(passwordFile, "secret\n");
    chmod(passwordFile.c_str(), 0600);
    AgentWebProgram program({"--data", dir.Path(), "--port", "0", "--password-file", passwordFile});
    std::string const url = program.FirstLine();
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    EXPECT_NE(Curl({url + "velora/admin"}).find("name=\"enterpasswrd\""), std::string::npos);
    EXPECT_NE(Curl({"--data-raw", "enterpasswrd=secret", url + "velora/admin"}).find("Set-Cookie: uid="),
              std::string::npos);
    EXPECT_EQ(program.Terminate(), 0);
}

// A password file others may read is refused before anything is stored; the password itself never
// has a command-line option.
TEST(AgentWebTool, RefusesAPasswordOnTheCommandLineOrInAFileOthersMayRead) {
    QVTest::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    std::string const passwordFile = dir.Path() + "/password";
    QVTest::WriteFile(passwordFile, "secret\n");
    chmod(passwordFile.c_str(), 0644);
    SkyletTest::ProgramRun const open =
        SkyletTest::RunProgram({AGENT_WEB_PROGRAM, "--data", dir.Path(), "--password-file", passwordFile}, "", 20);
    EXPECT_EQ(open.exitCode, 2);
    EXPECT_NE(open.err.find("must not be open to others"), std::string::npos) << open.err;
    SkyletTest::ProgramRun const inline_ =
        SkyletTest::RunProgram({AGENT_WEB_PROGRAM, "--data", dir.Path(), "--password", "secret"}, "", 20);
    EXPECT_EQ(inline_.exitCode, 2);
    EXPECT_EQ(QVTest::ReadFile(dir.Path() + "/trevanta.cfg"), "");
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

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The status code curl saw, then the body.
std::string Code(const std::string& url, std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"-o", "/dev/null", "-w", "%{http_code}", url});
    extra.insert(extra.begin(), {"/usr/bin/curl", "-s", "--noproxy", "*", "--max-time", "15"});
    return SkyletTest::RunProgram(extra, "", 20).out;
}
std::string Body(const std::string& url, std::vector<std::string> extra = {}) {
    extra.push_back(url);
    extra.insert(extra.begin(), {"/usr/bin/curl", "-s", "--noproxy", "*", "--max-time", "15"});
    return SkyletTest::RunProgram(extra, "", 20).out;
}

// Asks until the satellite, once its controller's authorisation arrived, grants a ticket.
bool WaitUntilSatellite(const std::string& url) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Code(url + "velora/VeloraServer/ticket/ra") == "200") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class SatelliteProgram : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.Ok());
        ASSERT_TRUE(fake_.Start());
        fake_.SetAgentPassword("pw");
    }
    QVTest::TempDir dir_;
    QVTest::FakeTestController fake_;
};

// Every row of the satellite's request table, through the program and curl.
TEST_F(SatelliteProgram, AnswersTheRequestTable) {
    fake_.SetCorvaneConfig("status=authgranted\nrunserver=yes\nlastmod=3\n");
    fake_.SetSatelliteFile("/velora/plugin/applet.jar", "jar bytes");
    AgentWebProgram program({"--data", dir_.Path(), "--controller", fake_.HostAndPort()});
    std::string const url = program.FirstLine();
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    ASSERT_TRUE(WaitUntilSatellite(url));

    // The controller's own answers: tickets, its agent password digest; other requests of its
    // tree are not the satellite's.
    EXPECT_TRUE(std::regex_match(Body(url + "velora/VeloraServer/ticket/ra?delaymax=0"),
                                 std::regex("[0-9A-F]{8},(0|MAX)")));
    EXPECT_EQ(Body(url + "velora/VeloraServer/rtapass"), std::string(40, '0'));
    EXPECT_EQ(Code(url + "velora/VeloraServer/acmcaps"), "404");
    EXPECT_EQ(Code(url + "velora/VeloraServer/other"), "404");

    // The HTTP speed server's halves: the download streams; an upload far larger than the web
    // server holds is counted under its result set, whose counts come back once.
    std::string const download = Body(url + "velora/data.bin?downloadid=1a", {"-o", "/dev/null", "-w", "%{http_code} %{size_download}"});
    EXPECT_TRUE(std::regex_match(download, std::regex("200 [1-9][0-9]*"))) << download;
    EXPECT_TRUE(Has(Body(url + "data.bin", {"-o", "/dev/null", "-w", "%{http_code}"}), "200"));
    std::string const resultSet = Body(url + "velora/plugin/speed/createupload");
    ASSERT_TRUE(std::regex_match(resultSet, std::regex("resultset=[0-9a-f]{8}"))) << resultSet;
    EXPECT_TRUE(std::regex_match(Body(url + "velora/plugin/speed/createdownload"), std::regex("resultset=[0-9a-f]{8}")));
    std::string const id = resultSet.substr(10);
    std::string const upload = dir_.Path() + "/upload.bin";
    {
        std::string const bytes(300000, 'u');
        FILE* f = fopen(upload.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    EXPECT_EQ(Code(url + "velora/llplugin/speed/uploadtest?uploadid=" + id + "&to=2000",
                   {"-H", "Content-Type: application/octet-stream", "--data-binary", "@" + upload}),
              "200");
    std::string const counts = Body(url + "velora/plugin/speed/getupload?uploadid=" + id);
    EXPECT_EQ(counts.rfind("len=", 0), 0u) << counts;
    long total = 0;
    for (size_t at = counts.find('\n'); at != std::string::npos && at + 1 < counts.size(); at = counts.find('\n', at + 1)) {
        size_t const comma = counts.find(',', at);
        if (comma != std::string::npos) total += std::atol(counts.c_str() + comma + 1);
    }
    EXPECT_EQ(total, 300000) << counts;
    EXPECT_EQ(Code(url + "velora/plugin/speed/getupload"), "404");
    EXPECT_EQ(Body(url + "velora/plugin/speed/getdownload?downloadid=1a"), "hbss=&eof=yes");
    EXPECT_EQ(Code(url + "velora/plugin/speed/getdownload"), "404");
    EXPECT_EQ(Code(url + "velora/plugin/speed/other"), "404");

    // The route trace streams from the satellite; a target that is no address ends in an error.
    std::string const trace = Body(url + "velora/plugin/route/applet/trace?url=&pph=1", {"-i"});
    EXPECT_EQ(trace.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << trace;
    EXPECT_TRUE(Has(trace, "error=")) << trace;

    // Redirects, refusals and the plain OK.
    std::string const redirect = Body(url + "velora/db/report?x=1", {"-D", "-", "-o", "/dev/null"});
    EXPECT_TRUE(Has(redirect, "Location: http://" + fake_.HostAndPort() + "/velora/db/report?x=1\r\n")) << redirect;
    EXPECT_EQ(Code(url + "velora/upload.bin"), "403");
    EXPECT_EQ(Code(url + "velora/report.txt"), "404");
    EXPECT_EQ(Code(url + "report"), "200");
    EXPECT_EQ(Code(url + "nothing-here"), "404");

    // Relays: a plug-in file and a public address probe come from the controller; a report goes
    // to it with the client's address first.
    EXPECT_EQ(Body(url + "velora/plugin/applet.jar"), "jar bytes");
    EXPECT_EQ(Code(url + "velora/maysite?dh=192.0.2.1"), "404");
    EXPECT_GE(fake_.Count("/velora/maysite"), 1u);
    std::string const answer = Body(url + "velora/VeloraServer/report", {"--data-raw", "plugin=voip&x=1"});
    EXPECT_TRUE(Has(answer, "vlsid=")) << answer;
    auto const reports = fake_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].raw, "&ip=127.0.0.1&plugin=voip&x=1");
    EXPECT_EQ(Code(url + "velora/other", {"--data-raw", "a=1"}), "404");
    EXPECT_EQ(program.Terminate(), 0);
}

// In mode 0 (the controller grants no satellite) every request of the table is declined.
TEST_F(SatelliteProgram, ModeZeroDeclines) {
    fake_.SetCorvaneConfig("status=authgranted\nrunserver=no\nlastmod=3\n");
    AgentWebProgram program({"--data", dir_.Path(), "--controller", fake_.HostAndPort()});
    std::string const url = program.FirstLine();
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fake_.Count("/velora/rta/corvaneconfig") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(fake_.Count("/velora/rta/corvaneconfig"), 1u);
    for (const char* path : {"velora/VeloraServer/ticket/ra", "velora/data.bin", "report", "velora/plugin/applet.jar"})
        EXPECT_EQ(Code(url + path), "404") << path;
    EXPECT_EQ(program.Terminate(), 0);
}

template <typename Condition>
bool WaitFor(Condition condition, int seconds = 20) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The satellite's test servers listen on the ports its controller's configuration names while
// the mode lets it serve, and close when the mode goes off.
TEST_F(SatelliteProgram, OpensTheTestServersWhileServingAndClosesThemAfter) {
    QVTest::HeldPort download(SOCK_STREAM), upload(SOCK_STREAM), video(SOCK_STREAM), sip(SOCK_STREAM);
    QVTest::HeldPort voip(SOCK_DGRAM), capacity(SOCK_DGRAM);
    ASSERT_TRUE(download.Port() && upload.Port() && video.Port() && voip.Port() && sip.Port() && capacity.Port());
    voip.Release();
    capacity.Release();
    fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.download.port=" + std::to_string(download.Port()) +
                 "\nvls.upload.port=" + std::to_string(upload.Port()) + "\nvideo.port=" + std::to_string(video.Port()) +
                 "\nvoip.port=" + std::to_string(voip.Port()) + "\nvoip.sipport=" + std::to_string(sip.Port()) +
                 "\ncapacity.port=" + std::to_string(capacity.Port()) + "\n");
    // Asked again every second, so the mode's end is seen soon.
    fake_.SetCorvaneConfig("status=authgranted\nrunserver=yes\nwaitfor=1\nlastmod=3\n");
    AgentWebProgram program({"--data", dir_.Path(), "--controller", fake_.HostAndPort()});
    std::string const url = program.FirstLine();
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    std::vector<uint16_t> const tcp = {download.Port(), upload.Port(), video.Port(), sip.Port()};
    std::vector<uint16_t> const udp = {voip.Port(), capacity.Port()};
    auto const open = [&](bool wanted) {
        for (uint16_t port : tcp) {
            if (TestlibTest::TcpListens(port) != wanted) return false;
        }
        for (uint16_t port : udp) {
            if (TestlibTest::UdpPortTaken(port) != wanted) return false;
        }
        return true;
    };
    EXPECT_TRUE(WaitFor([&] { return open(true); }));

    fake_.SetCorvaneConfig("status=authgranted\nrunserver=no\nwaitfor=1\nlastmod=3\n");
    EXPECT_TRUE(WaitFor([&] { return open(false); }));
    EXPECT_EQ(program.Terminate(), 0);
}

// The value cell of a System Information row, "" when the row is missing.
std::string RowValue(const std::string& page, const std::string& label) {
    std::smatch match;
    std::regex const row(label + " :&nbsp;&nbsp;</p></td><td[^>]*><p>([^<]*)</p>");
    return std::regex_search(page, match, row) ? match[1].str() : "";
}

// The calling thread, and the threads and programs it starts from then on, are in a network
// namespace until the guard ends.
class JoinedNamespace {
public:
    explicit JoinedNamespace(int nsFd) : own_(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
        joined_ = own_ >= 0 && setns(nsFd, CLONE_NEWNET) == 0;
    }
    ~JoinedNamespace() {
        if (joined_) setns(own_, CLONE_NEWNET);
        if (own_ >= 0) close(own_);
    }
    JoinedNamespace(const JoinedNamespace&) = delete;
    JoinedNamespace& operator=(const JoinedNamespace&) = delete;
    bool Joined() const { return joined_; }

private:
    int own_;
    bool joined_ = false;
};

// The satellite programs on a loopback of their own, rate-limited: a speed test then carries
// data at a steady rate for its whole length, as on a real link. Unlimited, a loopback carries
// a speed test's data limit in a few tens of milliseconds, and the quality figure's fifths of
// that time are short enough for a busy machine's scheduling to leave one empty.
class SatelliteOnLink : public SatelliteProgram {
protected:
    static constexpr int kLinkKbit = 50000;
    void SetUp() override {
        std::string why;
        if (!QVTest::NetLab::Usable(why)) GTEST_SKIP() << why;
        int const ns = lab_.AddNamespace();
        ASSERT_GE(ns, 0) << lab_.Error();
        // Packets no larger than an Ethernet frame, so that the rate limit's bucket holds several,
        // and a queue deeper than TCP's buffers can fill: the limit delays, never drops, so no
        // session stalls in retransmission time-outs on a busy machine.
        ASSERT_EQ(lab_.Run(ns, {"ip", "link", "set", "lo", "mtu", "1500"}), 0);
        std::string out;
        ASSERT_EQ(lab_.Run(ns, {"tc", "qdisc", "replace", "dev", "lo", "root", "tbf", "rate",
                                std::to_string(kLinkKbit) + "kbit", "burst", "16kb", "latency", "10s"},
                           &out),
                  0)
            << out;
        joined_.emplace(lab_.Fd(ns));
        ASSERT_TRUE(joined_->Joined());
        SatelliteProgram::SetUp();
    }
    void TearDown() override { joined_.reset(); }

    QVTest::NetLab lab_;
    std::optional<JoinedNamespace> joined_;
};

// With --agent the whole agent runs: it takes the controller's speed task, measures against a
// second program's speed servers (a satellite, on the ports the configuration names), reports to
// the controller, and its System Information shows the figures it measured.
TEST_F(SatelliteOnLink, WholeAgentShowsWhatItsSpeedTaskMeasured) {
    QVTest::HeldPort download(SOCK_STREAM), upload(SOCK_STREAM);
    ASSERT_TRUE(download.Port() && upload.Port());
    fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.download.port=" +
                 std::to_string(download.Port()) + "\nvls.upload.port=" + std::to_string(upload.Port()) + "\n");
    fake_.SetAcmCaps("");
    fake_.SetCorvaneConfig("status=authgranted\nrunserver=yes\nlastmod=3\n");
    // Four seconds each way: each fifth of the quality figure spans 800 ms of steady data, longer
    // than a busy machine keeps the agent from reading.
    fake_.SetTasks("agent,1,y,x|10|7A|1|-|cA==|600000|1|-|n|-|5|speed|y|testtime=4000,4,120");
    QVTest::TempDir satelliteDir;
    AgentWebProgram satellite({"--data", satelliteDir.Path(), "--controller", fake_.HostAndPort()});
    ASSERT_EQ(satellite.FirstLine().rfind("http://127.0.0.1:", 0), 0u);
    ASSERT_TRUE(WaitFor([&] { return TestlibTest::TcpListens(download.Port()) && TestlibTest::TcpListens(upload.Port()); }));

    std::string const passwordFile = dir_.Path() + "/agent-password";
    QVTest::WriteFile(passwordFile, "pw\n");
    ASSERT_EQ(chmod(passwordFile.c_str(), 0600), 0);
    AgentWebProgram agent({"--data", dir_.Path(), "--controller", fake_.HostAndPort(), "--agent", "field team",
                           "--agent-password-file", passwordFile});
    std::string const url = agent.FirstLine();
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    ASSERT_TRUE(WaitFor([&] { return !fake_.Reports().empty(); }, 60));
    auto const reports = fake_.Reports();
    auto const reported = [&reports](const std::string& key) {
        for (auto const& [k, v] : reports[0].keys) {
            if (k == key) return std::atoll(v.c_str());
        }
        return -1LL;
    };
    // As the page shows a figure: a number with its unit, "-" for none.
    auto const shown = [](long long value, const char* unit) {
        return value > 0 ? std::to_string(value) + unit : std::string("-");
    };
    // The summary the page shows is updated once the report has gone: the page may lag it.
    std::string page;
    EXPECT_TRUE(WaitFor([&] {
        page = Body(url + "velora/admin");
        return RowValue(page, "Tests Completed") == "1";
    })) << page;
    // The speeds were reported in bit/s, the line speeds in kbps (the quality is rounded in the
    // report, cut on the page); each was measured over the rate-limited link, so none is above
    // what it carries. (Figures past the report's 32 bits are the pages' and the summary's tests.)
    struct Row {
        const char* label;
        long long value;
    } const rows[] = {
        {"Download Line Speed", reported("act.maxlinespeed")},
        {"Upload Line Speed", reported("act.umaxlinespeed")},
    };
    for (auto const& r : rows) EXPECT_EQ(RowValue(page, r.label), shown(r.value, " Kbps")) << r.label;
    for (auto const& [label, key] :
         {std::pair{"Tcp Download Speed", "act.dspeed"}, std::pair{"Tcp Upload Speed", "act.uspeed"}}) {
        long long const bps = reported(key);
        EXPECT_LE(bps, kLinkKbit * 1000LL) << label;
        EXPECT_EQ(RowValue(page, label), shown(bps / 1000, " Kbps")) << label;
    }
    // The quality's fifths as the agent logged them, to show why a figure is missing.
    std::string fifths;
    for (auto const& [k, v] : reports[0].keys) {
        for (size_t at = v.find("] = "); at != std::string::npos; at = v.find("] = ", at + 1)) {
            size_t const begin = v.rfind('\n', at);
            fifths += v.substr(begin == std::string::npos ? 0 : begin + 1, v.find('\n', at) - begin);
        }
    }
    for (const char* label : {"Tcp Download Speed", "Tcp Upload Speed", "Tcp Download QOS", "Tcp Upload QOS"})
        EXPECT_NE(RowValue(page, label), "-") << label << "\n" << fifths;
    EXPECT_EQ(agent.Terminate(), 0);
    EXPECT_EQ(satellite.Terminate(), 0);
}

TEST(AgentWebTool, AgentNeedsAController) {
    EXPECT_EQ(SkyletTest::RunProgram({AGENT_WEB_PROGRAM, "--agent", "field team"}, "", 10).exitCode, 2);
}

// A patterned text of `size` bytes, so a piece lost, doubled or moved shows.
std::string Pattern(size_t size) {
    std::string text(size, ' ');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    return text;
}

// A report and a plug-in file far larger than the web server holds pass whole, in pieces: the
// program's peak memory grows by much less than the file.
TEST_F(SatelliteProgram, RelaysLargeReportsAndFilesWholeInBoundedMemory) {
    fake_.SetCorvaneConfig("status=authgranted\nrunserver=yes\nlastmod=3\n");
    std::string const file = Pattern(30 << 20);
    fake_.SetSatelliteFile("/velora/plugin/big.jar", file);
    AgentWebProgram program({"--data", dir_.Path(), "--controller", fake_.HostAndPort()});
    std::string const url = program.FirstLine();
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    ASSERT_TRUE(WaitUntilSatellite(url));
    long const before = program.PeakKiB();

    std::string const fetched = dir_.Path() + "/big.jar";
    EXPECT_EQ(Code(url + "velora/plugin/big.jar", {"-o", fetched}), "200");
    EXPECT_TRUE(QVTest::ReadFile(fetched) == file) << "the file came back changed";

    std::string const report = Pattern(200000);
    std::string const reportFile = dir_.Path() + "/report.txt";
    QVTest::WriteFile(reportFile, report);
    std::string const answer = Body(url + "velora/VeloraServer/report", {"--data-binary", "@" + reportFile});
    EXPECT_TRUE(Has(answer, "vlsid=")) << answer;
    auto const reports = fake_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].raw == "&ip=127.0.0.1&" + report) << "the report reached the controller changed";
    EXPECT_TRUE(reports[0].lengthMatches);

    long const after = program.PeakKiB();
    ASSERT_GT(before, 0);
    EXPECT_LT(after - before, 8 * 1024) << "peak KiB before " << before << ", after " << after;
    // An announced report beyond the relay's bound is refused before any of it is read.
    EXPECT_EQ(Code(url + "velora/VeloraServer/report",
                   {"-H", "Content-Length: 999999999", "-H", "Expect:", "--data-raw", "a=1"}),
              "400");
    EXPECT_EQ(fake_.Reports().size(), 1u);
    EXPECT_EQ(program.Terminate(), 0);
}

TEST(AgentWebTool, RefusesBadOptions) {
    EXPECT_EQ(SkyletTest::RunProgram({AGENT_WEB_PROGRAM, "--port", "70000"}, "", 10).exitCode, 2);
    EXPECT_EQ(SkyletTest::RunProgram({AGENT_WEB_PROGRAM, "--bogus", "x"}, "", 10).exitCode, 2);
}

}  // namespace
