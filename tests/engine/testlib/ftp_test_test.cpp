// test-label: threads
// The FTP test against pyftpdlib in the peer namespace, across a delay line of 10 ms each way;
// reports read back from the fake controller on the agent namespace's loopback. Transfer times
// are real (the library clock is not sped up), so rounds are few and close together.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "delay_line_fixture.h"
#include "fakeftp/fake_ftp_server.h"
#include "support/test_clocks.h"
#include "testlib/ftp_api.h"
#include "testlib/ftp_control.h"
#include "testlib/ftp_test.h"
#include "testlib/sockets.h"

namespace {

using namespace Trevanta;

using TestlibTest::kLineServerAddress;
constexpr const char* kServerAddress = kLineServerAddress;
constexpr const char* kSecret = "s3cret-Word";
constexpr int kKnownSize = 150000;

class FtpTest : public TestlibTest::DelayLineFixture {
protected:
    void SetUp() override {
        SetUpLine(10);
        if (IsSkipped() || HasFatalFailure()) return;
        char dir[] = "/tmp/tamsel-ftp-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        chmod(dir, 0755);
        std::ofstream(root_ + "/known.bin") << std::string(kKnownSize, 'k');
        task_.groups[0] = 1u << kTypeFtp;
        task_.testSpecId = 66;
        task_.ftp.host = kServerAddress;
        task_.ftp.user = "tester";
        task_.ftp.password = kSecret;
        task_.ftp.putSize = 50;
        task_.ftp.getFile = "known.bin";
        task_.ftp.count = 2;
        task_.ftp.interval = 300;
        task_.ftp.timeout = 8000;
    }

    void TearDown() override {
        if (server_ > 0) lab_.Stop(server_);
        DelayLineFixture::TearDown();
        if (!root_.empty()) std::filesystem::remove_all(root_);
    }

    // pyftpdlib on port 21 with one user; `extra` adds options (a NAT address, a port range).
    void StartServer(const std::vector<std::string>& extra = {}) {
        // pyftpdlib's own command line, with its per-session log lines off.
        std::vector<std::string> argv = {"/usr/bin/python3", "-c",
                                         "import logging, sys\n"
                                         "from pyftpdlib.__main__ import main\n"
                                         "logging.disable(logging.INFO)\n"
                                         "sys.argv[0] = 'pyftpdlib'\n"
                                         "main()\n",
                                         "-i", kServerAddress, "-p", "21", "-w", "-d", root_, "-u", "tester", "-P",
                                         kSecret};
        argv.insert(argv.end(), extra.begin(), extra.end());
        server_ = lab_.Spawn(peer_, argv);
        ASSERT_GT(server_, 0) << lab_.Error();
        bool ready = false;
        for (int i = 0; i < 200 && !ready; ++i) {
            lab_.InNamespace(agent_, [&] {
                SOCK* sock = TcpConnect(kServerAddress, 21);
                ready = sock != nullptr;
                CloseSocket(sock);
            });
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(ready) << "pyftpdlib did not listen";
    }

    int Run(const std::atomic<bool>* stop = nullptr, FtpTestRecord* out = nullptr) {
        int result = -99;
        lab_.InNamespace(agent_, [&] { result = DoFTPTestSendResults(&task_, stop, out); });
        return result;
    }

    std::vector<QVTest::DecodedReport> Reports() { return DelayLineFixture::Reports("ftp"); }

    pid_t server_ = -1;
    std::string root_;
};

// Passive and active rounds: the 50 kB upload lands as "ftpdata-50kB" with 50000 bytes, the
// known file comes down whole, both rates are reported, and the login secret appears nowhere in
// the report (its audit log included).
TEST_F(FtpTest, UploadAndDownloadBothModes) {
    StartServer();
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode ? "passive" : "active");
        task_.ftp.mode = mode;
        std::filesystem::remove(root_ + "/ftpdata-50kB");
        FtpTestRecord record;
        EXPECT_GE(Run(nullptr, &record), 200);
        ASSERT_EQ(record.rounds.size(), 2u);
        for (const FtpRoundResult& r : record.rounds) {
            EXPECT_EQ(r.failure, 0u);
            EXPECT_EQ(r.bytesWritten, 50000u);
            EXPECT_EQ(r.bytesRead, static_cast<uint32_t>(kKnownSize));
            EXPECT_GT(r.latencyMs, 0u);
            EXPECT_GT(r.readRateX10, 0u);
            EXPECT_GT(r.writeRateX10, 0u);
        }
        std::error_code ec;
        EXPECT_EQ(std::filesystem::file_size(root_ + "/ftpdata-50kB", ec), 50000u);
    }
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 2u);
    for (auto& r : reports) {
        EXPECT_TRUE(r.lengthMatches);
        EXPECT_EQ(Key(r, "testto"), kServerAddress);
        EXPECT_EQ(Key(r, "testspecid"), "66");
        EXPECT_EQ(Key(r, "ftp.failure"), "0");
        EXPECT_EQ(Key(r, "ftp.getput"), "PUT ftpdata-50kB then GET known.bin");
        EXPECT_EQ(Key(r, "detail.getput"), "PUT ftpdata-50kB then GET known.bin");
        EXPECT_EQ(Key(r, "ftp.kbread"), std::to_string(kKnownSize));
        EXPECT_EQ(Key(r, "ftp.kbwrite"), "50000");
        EXPECT_NE(Key(r, "ftp.kbsecread"), "<none>");
        EXPECT_EQ(Key(r, "detail.failure"), "0,0,");
        const std::string console = Key(r, "detail.console");
        EXPECT_NE(console.find("FTPCmd: TYPE I"), std::string::npos);
        EXPECT_NE(console.find("FTPCmd: STOR ftpdata-50kB"), std::string::npos);
        for (auto& [key, value] : r.keys) {
            EXPECT_EQ(value.find(kSecret), std::string::npos) << key;
            EXPECT_EQ(value.find("PASS "), std::string::npos) << key;
        }
    }
    EXPECT_NE(Key(reports[0], "detail.console").find("FTPCmd: PASV"), std::string::npos);
    EXPECT_NE(Key(reports[1], "detail.console").find("FTPCmd: PORT 198, 18, 100, 1, "), std::string::npos);
}

// Rounds that fail or have nothing to move: no file to get or put gives latency 0, failure 0;
// a file the server lacks, or a wrong secret, fails the round.
// The working folder is the part of a path before its last "/" or "\\", made absolute: a file
// in it is then reached by its bare name; a path without a folder sends nothing; a missing
// folder is refused.
TEST_F(FtpTest, ChangeWorkingDirectoryToAPathsFolder) {
    StartServer();
    ASSERT_EQ(mkdir((root_ + "/sub").c_str(), 0755), 0);
    std::ofstream(root_ + "/sub/inner.bin") << std::string(3000, 'i');
    lab_.InNamespace(agent_, [&] {
        FtpConnection ftp([] { return false; });
        ASSERT_TRUE(ftp.Open(kServerAddress, 21));
        ASSERT_TRUE(ftp.Login("tester", kSecret));
        ASSERT_TRUE(ftp.SetMode(true));
        EXPECT_FALSE(ftp.Retrieve("inner.bin", 5000)) << "not in the login folder";
        EXPECT_FALSE(ftp.FtpChangeWorkingDirectory("/none/x.bin"));
        // A backslash separates the folder too; the file is then reached by its bare name.
        ASSERT_TRUE(ftp.FtpChangeWorkingDirectory("sub\\inner.bin"));
        EXPECT_TRUE(ftp.Retrieve("inner.bin", 5000));
        EXPECT_EQ(ftp.bytesRead(), 3000);
        // No folder: nothing sent. A relative folder is taken from the root, not from "/sub".
        EXPECT_TRUE(ftp.FtpChangeWorkingDirectory("known.bin"));
        EXPECT_TRUE(ftp.FtpChangeWorkingDirectory("sub/inner.bin"));
        EXPECT_TRUE(ftp.Retrieve("inner.bin", 5000));
        ftp.Quit();
    });
}

TEST_F(FtpTest, NothingToMoveAndFailedRounds) {
    StartServer();
    task_.ftp.count = 1;  // the server answers a wrong secret only after 3 s
    struct Case {
        const char* what;
        std::string get;
        int putSize;
        std::string secret;
        const char* failure;
        const char* getput;
    } cases[] = {
        {"no file either way", "", 0, kSecret, "0", ""},
        {"missing file", "absent.bin", 0, kSecret, "100", "GET absent.bin"},
        {"wrong secret", "known.bin", 0, "wrong", "100", "GET known.bin"},
    };
    for (auto& c : cases) {
        task_.ftp.getFile = c.get;
        task_.ftp.putSize = c.putSize;
        task_.ftp.password = c.secret;
        EXPECT_GE(Run(), 200) << c.what;
    }
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(Key(reports[i], "ftp.failure"), cases[i].failure);
        EXPECT_EQ(Key(reports[i], "ftp.getput"), cases[i].getput);
        EXPECT_EQ(Key(reports[i], "detail.failure"), std::string(cases[i].failure) + ",");
    }
    EXPECT_EQ(Key(reports[0], "ftp.latency"), "0");
    EXPECT_EQ(Key(reports[0], "ftp.kbread"), "<none>");
}

// A server announcing another address for passive data (a NAT address of 127.0.0.1): the data
// still goes to the server it logged in to, and a listener on the announced address and port
// sees nothing.
TEST_F(FtpTest, ForeignPassiveAddressUnused) {
    constexpr int kPassivePort = 40021;
    StartServer({"-n", "127.0.0.1", "-r", std::to_string(kPassivePort) + "-" + std::to_string(kPassivePort)});
    int listener = -1;
    lab_.InNamespace(agent_, [&] {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(kPassivePort);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        ASSERT_EQ(listen(listener, 4), 0);
    });
    ASSERT_GE(listener, 0);
    task_.ftp.count = 1;
    FtpTestRecord record;
    EXPECT_GE(Run(nullptr, &record), 200);
    ASSERT_EQ(record.rounds.size(), 1u);
    EXPECT_EQ(record.rounds[0].failure, 0u);
    EXPECT_LT(accept(listener, nullptr, nullptr), 0);  // nothing came
    close(listener);
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(Key(reports[0], "detail.console").find("PASV address 127.0.0.1 is not the server's"), std::string::npos);
}

// Names that would end a command line early are refused before anything is sent; a stop ends
// the run with status 9; neither posts a report.
TEST_F(FtpTest, RefusedAndStoppedRunsPostNothing) {
    StartServer();
    for (auto field : {&FtpSpec::user, &FtpSpec::password, &FtpSpec::getFile, &FtpSpec::putFile}) {
        FtpSpec saved = task_.ftp;
        task_.ftp.*field = "x\r\nDELE known.bin";
        FtpTestRecord record;
        EXPECT_EQ(Run(nullptr, &record), kBadParameter);
        EXPECT_EQ(record.status, kStatusFailed);
        EXPECT_TRUE(record.rounds.empty());
        task_.ftp = saved;
    }
    EXPECT_TRUE(std::filesystem::exists(root_ + "/known.bin"));
    task_.ftp.count = 100;
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        stop = true;
    });
    FtpTestRecord record;
    EXPECT_EQ(Run(&stop, &record), 0);
    stopper.join();
    EXPECT_EQ(record.status, kStatusTerminated);
    EXPECT_TRUE(controller_.Reports().empty());
}

// The per-test API on its own thread: rounds and summary by getter, RTT samples over the line,
// the report with the session id given.
TEST_F(FtpTest, ApiRunsOnItsThreadWithRtt) {
    StartServer();
    TestHandle handle = nullptr;
    EXPECT_EQ(FtpTestInit(&handle, "sid-4", kServerAddress, 21, nullptr, "tester", "a\nb", "known.bin", nullptr, 0,
                          true, 0, 0, 1, 0, 8000, -1),
              kBadParameter);
    ASSERT_EQ(FtpTestInit(&handle, "sid-4", kServerAddress, 21, controller_.HostAndPort().c_str(), "tester", kSecret,
                          "known.bin", nullptr, 20, true, 3, 0, 1, 0, 8000, -1),
              0);
    int percent = 0, status = 0;
    EXPECT_EQ(FtpTestGetProgress(handle, &percent), 0);
    EXPECT_EQ(percent, -1);
    int minimum = 0, mean = 0, maximum = 0;
    EXPECT_EQ(FtpTestGetSummaryRtt(handle, &minimum, &mean, &maximum), kNoData);
    std::thread runner([&] { lab_.InNamespace(agent_, [&] { EXPECT_EQ(FtpTestStart(handle, true), 0); }); });
    runner.join();
    EXPECT_EQ(FtpTestGetStatus(handle, &status), 0);
    EXPECT_EQ(status, kStatusComplete);
    EXPECT_EQ(FtpTestGetState(handle), 0);
    EXPECT_EQ(FtpTestGetProgress(handle, &percent), 0);
    EXPECT_EQ(percent, 100);
    int ms = -1, failure = -1, bytes = -1, rate = -1;
    EXPECT_EQ(FtpTestGetLatency(handle, 0, &ms), 0);
    EXPECT_GT(ms, 0);
    EXPECT_EQ(FtpTestGetFailure(handle, 0, &failure), 0);
    EXPECT_EQ(failure, 0);
    EXPECT_EQ(FtpTestGetWriteRateX10(handle, 0, &bytes, &rate), 0);
    EXPECT_EQ(bytes, 20000);
    EXPECT_EQ(FtpTestGetSummaryReadRateX10(handle, &bytes, &rate), 0);
    EXPECT_EQ(bytes, kKnownSize);
    EXPECT_GT(rate, 0);
    EXPECT_EQ(FtpTestGetLatency(handle, 1, &ms), kNoData);
    EXPECT_EQ(FtpTestGetSummaryRtt(handle, &minimum, &mean, &maximum), 0);
    EXPECT_GE(minimum, 19);  // 10 ms each way
    EXPECT_LE(minimum, mean);
    EXPECT_LE(mean, maximum);
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Key(reports[0], "sid"), "sid-4");
    EXPECT_EQ(Key(reports[0], "ftp.getput"), "PUT ftpdata-20kB then GET known.bin");
    EXPECT_EQ(Key(reports[0], "ftp.rttmin"), std::to_string(minimum));
    EXPECT_EQ(FtpTestDelete(handle), 0);
    EXPECT_EQ(FtpTestGetStatus(handle, &status), kInvalidHandle);
}

// What real servers will not send, from the scripted server: replies spread over many lines,
// split into pieces or merged into one write are each read as one reply answering its own
// command; a USER answered 230 logs in without PASS; a malformed passive reply fails the round,
// a foreign one is not followed; data slower than the time-out fails within it; a server that
// closes instead of answering QUIT ends the round at once.
TEST_F(FtpTest, ScriptedServerReplies) {
    using Pasv = QVTest::FakeFtpScript::Pasv;
    struct Case {
        const char* what;
        QVTest::FakeFtpScript script;
        int mode;
        int timeout;
        uint32_t failure;
        const char* logged;  // in the round's audit log, or null
    };
    auto script = [](auto change) {
        QVTest::FakeFtpScript s;
        s.files["f.bin"] = 30000;
        change(s);
        return s;
    };
    Case cases[] = {
        {"multi-line, split, merged (passive)",
         script([](auto& s) { s.multiLine = s.splitReplies = s.mergedReplies = true; }), 1, 8000, 0, nullptr},
        {"multi-line, split, merged (active)",
         script([](auto& s) { s.multiLine = s.splitReplies = s.mergedReplies = true; }), 0, 8000, 0, nullptr},
        {"USER answered 230", script([](auto& s) { s.userLogsIn = true; }), 1, 8000, 0, nullptr},
        {"malformed PASV", script([](auto& s) { s.pasv = Pasv::Malformed; }), 1, 8000, 100,
         "FTPTest: Malformed PASV reply"},
        {"foreign PASV", script([](auto& s) { s.pasv = Pasv::Foreign; s.foreignAddress = "198.18.100.9"; }), 1, 8000, 0,
         "PASV address 198.18.100.9 is not the server's"},
        {"slow data", script([](auto& s) { s.slowDataMs = 100; }), 1, 800, 100, "ms has expired"},
        {"no 221, closed", script([](auto& s) { s.no221 = true; }), 1, 8000, 0, nullptr},
    };
    task_.ftp.count = 1;
    task_.ftp.putSize = 20;
    task_.ftp.getFile = "f.bin";
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        QVTest::FakeFtpServer fake(c.script);
        bool started = false;
        lab_.InNamespace(peer_, [&] { started = fake.Start(kServerAddress); });
        ASSERT_TRUE(started);
        task_.ftp.port = fake.Port();
        task_.ftp.mode = c.mode;
        task_.ftp.timeout = c.timeout;
        FtpTestRecord record;
        auto start = std::chrono::steady_clock::now();
        EXPECT_GE(Run(nullptr, &record), 200);
        auto took = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(record.rounds.size(), 1u);
        EXPECT_EQ(record.rounds[0].failure, c.failure);
        if (c.failure == 0) {
            EXPECT_EQ(record.rounds[0].bytesRead, 30000u);
            EXPECT_EQ(fake.Stored()["ftpdata-20kB"], 20000);
        }
        // 3 s of slow data are cut at the time-out; nothing waits for a 221 that never comes.
        EXPECT_LT(took, std::chrono::milliseconds(2500));
        auto commands = fake.Commands();
        bool sentPass = std::any_of(commands.begin(), commands.end(), [](auto& l) { return l.rfind("PASS ", 0) == 0; });
        EXPECT_EQ(sentPass, !c.script.userLogsIn);
        auto reports = Reports();
        ASSERT_FALSE(reports.empty());
        if (c.logged) {
            EXPECT_NE(Key(reports.back(), "detail.console").find(c.logged), std::string::npos);
        }
    }
}

}  // namespace

namespace {

using namespace Trevanta;

// A server that neither answers QUIT nor closes: the wait for 221 ends at the command time-out
// (10 s of the library clock), not never. The clock runs in real time, so the login's replies
// keep their whole time-out on a busy machine (a clock run fast shrank it below the machine's
// delays); once the server has read QUIT, the clock skips the time-out at once.
TEST_F(FtpTest, QuitWithout221EndsAtTheTimeOut) {
    QVTest::FakeFtpScript script;
    script.no221 = true;
    script.closeAfterQuit = false;
    QVTest::FakeFtpServer fake(script);
    bool started = false;
    lab_.InNamespace(peer_, [&] { started = fake.Start(kServerAddress); });
    ASSERT_TRUE(started);
    task_.ftp.port = fake.Port();
    task_.ftp.count = 1;
    task_.ftp.getFile.clear();
    task_.ftp.putSize = 0;
    QVTest::SkippingClock clock(false);
    QVTest::ScopedClock scoped(clock);
    std::atomic<bool> ended{false};
    std::atomic<bool> skipped{false};
    std::chrono::steady_clock::time_point skippedAt;
    std::thread skipper([&] {
        // QUIT is the run's last command: the wait for its reply is the only one the skip ends.
        auto quitRead = [&] {
            auto commands = fake.Commands();
            return !commands.empty() && commands.back() == "QUIT";
        };
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ended && !quitRead() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!quitRead()) return;
        skippedAt = std::chrono::steady_clock::now();
        skipped = true;
        clock.Skip(kFtpCommandTimeoutMs);
    });
    FtpTestRecord record;
    EXPECT_GE(Run(nullptr, &record), 200);
    auto returned = std::chrono::steady_clock::now();
    ended = true;
    skipper.join();
    ASSERT_TRUE(skipped) << "the run ended, or a minute passed, before the server read QUIT";
    // Without the skip the wait would last the time-out's 10 s of real time.
    EXPECT_LT(returned - skippedAt, std::chrono::seconds(5));
    ASSERT_EQ(record.rounds.size(), 1u);
    EXPECT_EQ(record.rounds[0].failure, 0u);
    auto commands = fake.Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "QUIT");
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(Key(reports[0], "detail.console").find("FtpCheckTimeout 10000ms has expired"), std::string::npos);
}

}  // namespace
