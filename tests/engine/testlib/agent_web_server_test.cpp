// test-label: threads
// The agent web server on loopback, driven by curl and python3: binding, static files,
// keep-alive, redirects, bad requests, the session cap and stopping. The clients run on real
// time, so the server does too: a scaled clock would shrink its keep-alive and request limits
// below what a child process may take to be scheduled on a busy machine. Only the bind retry,
// which no client waits on, runs on a faster clock, and the request stamp's wrap on a clock
// standing still.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "library_fixture.h"
#include "loopback_listener.h"
#include "support/test_clocks.h"
#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/web_server.h"
#include "web_client.h"

using namespace Trevanta;
using TestlibTest::Curl;
using TestlibTest::Python;

namespace {

std::string SourceFile(const std::string& relative) {
    std::ifstream in(std::string(TAMSEL_SOURCE_FILE_DIR) + "/../../../" + relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int CountOf(const std::string& text, const std::string& word) {
    int n = 0;
    for (size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) ++n;
    return n;
}

// 1 when a TCP connect to address:port succeeds.
bool Connects(const char* address, int port) {
    int const fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    bool const ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// The addresses this process listens on at `port`, from its own sockets: what the server bound,
// whatever other programs on the machine listen on at the same port of another address.
std::vector<std::string> OwnListenersAt(int port) {
    std::vector<std::string> addresses;
    const std::filesystem::path fds("/proc/self/fd");
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        int listening = 0;
        socklen_t size = sizeof listening;
        sockaddr_in a{};
        socklen_t length = sizeof a;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.sin_family != AF_INET ||
            ntohs(a.sin_port) != port)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        addresses.push_back(text);
    }
    return addresses;
}

class WebServerTest : public TestlibTest::LibraryFixture {
protected:
    explicit WebServerTest(int64_t clockFactor = 1) : clock_(clockFactor) {}
    void SetUp() override {
        LibraryFixture::SetUp();
        SetWebTrustedProxy(0);
        SetWebHandlers({});
    }
    void TearDown() override {
        StopWebServer(server_);
        SetWebHandlers({});
        SetWebTrustedProxy(0);
        EXPECT_TRUE(WaitForLibraryThreads(100000));
    }
    void Start(const char* address = nullptr) {
        server_ = StartWebServer(0, address);
        ASSERT_TRUE(server_);
        ASSERT_TRUE(WaitForWebServerActive(server_, 200000));
        port_ = WebServerPort(server_);
        base_ = "http://127.0.0.1:" + std::to_string(port_) + "/";
    }

    QVTest::ScaledClock clock_;
    QVTest::ScopedClock scoped_{clock_};
    WebServer* server_ = nullptr;
    int port_ = 0;
    std::string base_;
};

TEST_F(WebServerTest, DefaultBindIsLoopbackOnly) {
    // None, empty, the wildcard and nonsense all bind 127.0.0.1; a specific address binds there.
    struct Case {
        const char* address;
        const char* reachable;
    } const cases[] = {{nullptr, "127.0.0.1"},
                       {"", "127.0.0.1"},
                       {"0.0.0.0", "127.0.0.1"},
                       {"not-an-address", "127.0.0.1"},
                       {"127.0.0.2", "127.0.0.2"}};
    for (auto const& c : cases) {
        Start(c.address);
        EXPECT_TRUE(Connects(c.reachable, port_)) << (c.address ? c.address : "null");
        // The server listens on the one address and no other (a connect to the other address
        // could reach another program's listener at the same port number).
        EXPECT_EQ(OwnListenersAt(port_), std::vector<std::string>{c.reachable}) << (c.address ? c.address : "null");
        StopWebServer(server_);
        EXPECT_EQ(LastWebServerState(), "Stopped");
        server_ = nullptr;
    }
}

TEST_F(WebServerTest, ServesTheFourteenFilesWithTheirTypes) {
    Start();
    struct File {
        const char* name;
        const char* type;
    } const files[] = {{"topback.gif", "image/gif"},        {"blugrad.gif", "image/gif"},
                       {"bottomback.gif", "image/gif"},     {"bullet2.gif", "image/gif"},
                       {"logo.gif", "image/gif"},           {"favicon.ico", "text/html"},
                       {"midback.gif", "image/gif"},        {"sepback.gif", "image/gif"},
                       {"swoosh.gif", "image/gif"},         {"styles_act.css", "text/css"},
                       {"pagetop.html", "text/html"},       {"pagetop2.html", "text/html"},
                       {"pagetop2oem.html", "text/html"},   {"pagebottom.html", "text/html"}};
    for (auto const& f : files) {
        std::string const expected = SourceFile(std::string("engine/testlib/web_files/") + f.name);
        ASSERT_FALSE(expected.empty()) << f.name;
        auto const run = Curl({"-w", "\n%{http_code} %{content_type}", base_ + "velora/" + f.name});
        EXPECT_EQ(run.out, expected + "\n200 " + f.type) << f.name;
    }
}

TEST_F(WebServerTest, KeepAliveOnlyWhenAsked) {
    Start();
    std::string const url = base_ + "velora/logo.gif";
    // Asked: the second request rides the first connection.
    auto asked = Curl({"-H", "Connection: keep-alive", "-o", "/dev/null", "-o", "/dev/null", "-w", "%{num_connects} ",
                       url, url});
    EXPECT_EQ(asked.out, "1 0 ");
    // Not asked: the server closes after each reply.
    auto notAsked = Curl({"-o", "/dev/null", "-o", "/dev/null", "-w", "%{num_connects} ", url, url});
    EXPECT_EQ(notAsked.out, "1 1 ");
    // A pipelined pair on one connection gets two replies, then the close.
    auto pipelined = Python(std::string(TestlibTest::kPythonRaw) +
                                "print(raw(b'GET /logo.gif HTTP/1.1\\r\\nConnection: keep-alive\\r\\n\\r\\n"
                                "GET /swoosh.gif HTTP/1.1\\r\\n\\r\\n').count(b'HTTP/1.1 200 OK'))",
                            port_);
    EXPECT_EQ(pipelined.out, "2\n");
}

TEST_F(WebServerTest, NotFoundWritesOneAuditLineExceptForQuietNames) {
    Start();
    int const before = WebFilesNotFound();
    auto run = Curl({"-w", "%{http_code}", "-o", "/dev/null", "-o", "/dev/null", "-o", "/dev/null", "-o", "/dev/null", base_ + "velora/nothing.gif", base_ + "isettings.ini",
                     base_ + "a/speeddialview.jpg", base_ + "speeddialviewparts.png"});
    EXPECT_EQ(run.out, "404404404404");
    EXPECT_EQ(WebFilesNotFound() - before, 4);
    std::string const audit = AuditLogContent();
    EXPECT_EQ(CountOf(audit, "File not found 'nothing.gif'"), 1);
    EXPECT_EQ(CountOf(audit, "File not found"), 1);
    auto page = Curl({base_ + "missing"});
    EXPECT_NE(page.out.find("HTTP 1.0 404 Error. File Not Found"), std::string::npos);
}

TEST_F(WebServerTest, RedirectCarriesTheSessionCookieOnce) {
    WebHandlers handlers;
    handlers.get = [](const std::string& path, WebSession& s) {
        if (path != "go") return false;
        s.pendingUid = "0123456789abcdef0123456789abcdef";
        HttpRedirect(s, "", "velora", "admin");
        return true;
    };
    SetWebHandlers(handlers);
    Start();
    auto run = Curl({"-D", "-", "-o", "/dev/null", base_ + "go"});
    EXPECT_NE(run.out.find("HTTP/1.1 302 Found\r\n"), std::string::npos);
    EXPECT_NE(run.out.find("Location: /velora/admin\r\n"), std::string::npos);
    EXPECT_NE(run.out.find("Set-Cookie: uid=0123456789abcdef0123456789abcdef; HttpOnly; SameSite=Strict; Path=/\r\n"),
              std::string::npos);
}

TEST_F(WebServerTest, BadBytesGetBadRequestAndAClose) {
    Start();
    std::string const script = std::string(TestlibTest::kPythonRaw) + R"PY(
cases = [b"GET /a\x01b HTTP/1.1\r\n\r\n", b"GET /a\x7fb HTTP/1.1\r\n\r\n",
         b"GET / HTTP/1.1\r\nX: " + b"a" * 9000 + b"\r\n\r\n",
         b"POST / HTTP/1.1\r\nContent-Length: 12345678901\r\n\r\n",
         b"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n"]
for c in cases:
    out = raw(c + b"GET /logo.gif HTTP/1.1\r\n\r\n")
    print(out.startswith(b"HTTP/1.1 400 Bad Request\r\n"), out.count(b"HTTP/1.1"))
# Other methods are dropped without a reply.
print(raw(b"OPTIONS / HTTP/1.1\r\n\r\n"))
)PY";
    auto run = Python(script, port_);
    EXPECT_EQ(run.out, "True 1\nTrue 1\nTrue 1\nTrue 1\nTrue 1\nb''\n") << run.err;
}

// A request refused at its head (a body over the bound, a chunked body, one the take-over
// handler refuses as busy) is answered and its body read and dropped before the close: a client
// that sends all of it (1 MB, more than the sockets hold) then reads the refusal, never a reset.
TEST_F(WebServerTest, RefusedBodiesAreDrainedBeforeTheClose) {
    WebHandlers handlers;
    handlers.takeOver = [](const std::string& head, WebSession& s) {
        if (head.rfind("POST /busy ", 0) != 0) return false;
        HttpSendFileResponse(s, "HTTP/1.1 503 Service Unavailable\r\n", "busy.htm", "busy");
        return true;
    };
    SetWebHandlers(handlers);
    Start();
    std::string const script = std::string(TestlibTest::kPythonRaw) + R"PY(
body = b"y" * 1000000
cases = [b"POST /x HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body,
         b"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n%x\r\n" % len(body) + body + b"\r\n0\r\n\r\n",
         b"POST /busy HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body]
for c in cases:
    s = connect()
    try:
        s.sendall(c)
        s.shutdown(socket.SHUT_WR)
        print(read_all(s).split(b"\r\n", 1)[0].decode())
    except OSError as e:
        print("failed:", e)
    s.close()
)PY";
    auto run = Python(script, port_);
    EXPECT_EQ(run.out, "HTTP/1.1 400 Bad Request\nHTTP/1.1 411 Length Required\nHTTP/1.1 503 Service Unavailable\n")
        << run.err;
}

TEST_F(WebServerTest, TrickledHeadersAndBodiesAreGathered) {
    WebHandlers handlers;
    handlers.post = [](const std::string& path, WebSession& s) {
        if (path != "echo") return false;
        HttpSendData(s, "echo.txt", s.body);
        return true;
    };
    SetWebHandlers(handlers);
    Start();
    std::string const script = std::string(TestlibTest::kPythonRaw) + R"PY(
body = b"x=" + b"y" * 3000
req = b"POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: %d\r\n\r\n" % len(body) + body
out = raw(req, pieces=40, pause=0.005)
print(out.split(b"\r\n\r\n", 1)[1] == body)
)PY";
    auto run = Python(script, port_);
    EXPECT_EQ(run.out, "True\n") << run.err;
}

TEST_F(WebServerTest, ClientIsThePeerUnlessTheProxyIsTrusted) {
    WebHandlers handlers;
    handlers.get = [](const std::string& path, WebSession& s) {
        if (path != "whoami") return false;
        in_addr a{htonl(HttpGetClientAddress(s))};
        HttpSendData(s, "a.txt", inet_ntoa(a));
        return true;
    };
    SetWebHandlers(handlers);
    Start();
    std::vector<std::string> const args = {"-H", "X-Forwarded-For: 10.1.2.3, 10.4.5.6", base_ + "whoami"};
    EXPECT_EQ(Curl(args).out, "127.0.0.1");
    SetWebTrustedProxy(0x7F000001);
    EXPECT_EQ(Curl(args).out, "10.1.2.3");
}

TEST_F(WebServerTest, ThirtyThirdAddressIsClosedAtOnce) {
    Start();
    std::string const script = std::string(TestlibTest::kPythonRaw) + R"PY(
def connect_from(address):
    return socket.create_connection(("127.0.0.1", port), timeout=20, source_address=(address, 0))
# One session each for 32 addresses, each with a request under way (an idle one would give way):
# a full table where no address holds more than another. The accept queue is first in, first
# out: the 32 held ones get the sessions before the extra.
held = []
for i in range(32):
    held.append(connect_from("127.0.0.%d" % (10 + i)))
    held[-1].sendall(b"GET /logo.gif HTTP/1.1\r\n")
# A kept connection would answer this request; a closed one ends without a reply, however long
# the server takes to close it (not by its keep-alive limit either: the request comes first).
extra = connect_from("127.0.0.42")
try:
    extra.sendall(b"GET /logo.gif HTTP/1.1\r\n\r\n")
    print("extra:", read_all(extra)[:20])
except OSError as e:
    print("extra error", type(e).__name__)
# The held ones still work.
held[0].sendall(b"\r\n")
print(read_all(held[0]).startswith(b"HTTP/1.1 200 OK"))
)PY";
    auto run = Python(script, port_, {}, 60);
    EXPECT_TRUE(run.out == "extra: b''\nTrue\n" || run.out == "extra error ConnectionResetError\nTrue\n") << run.out
                                                                                                         << run.err;
}

// An address holds at most its share of 8 sessions (a quarter of the 32): its ninth connection
// closes its own least recently active session, even with the table far from full, and the
// others of its share go on.
TEST_F(WebServerTest, AddressPastItsShareClosesItsStalestSession) {
    Start();
    std::string const script = std::string(TestlibTest::kPythonRaw) + R"PY(
share = int(sys.argv[2])
def connect_from(address):
    return socket.create_connection(("127.0.0.1", port), timeout=20, source_address=(address, 0))
def answered(s):
    try:
        s.sendall(b"GET /logo.gif HTTP/1.1\r\nConnection: keep-alive\r\n\r\n")
        head = b""
        while b"\r\n\r\n" not in head:
            d = s.recv(1)
            if not d: return False
            head += d
        length = int(head.split(b"Content-Length: ")[1].split(b"\r\n")[0])
        while length > 0:
            length -= len(s.recv(length))
        return head.startswith(b"HTTP/1.1 200 OK")
    except (OSError, socket.timeout):
        return False
held = [connect_from("127.0.0.10") for _ in range(share)]
# Every one but the first has been active since.
print(all(answered(s) for s in held[1:]))
extra = connect_from("127.0.0.10")
print(answered(extra), answered(held[0]), all(answered(s) for s in held[1:]))
)PY";
    auto run = Python(script, port_, {"8"}, 60);
    EXPECT_EQ(run.out, "True\nTrue False True\n") << run.err;
}

// Hostile clients of one address or of several (127.0.0.10 and up) keep as many connections as
// they want open, reconnecting whenever one is closed: idle, trickling a request head or body a
// byte at a time, or not reading a large reply; 32 addresses of one idle connection each fill
// the table. A client of another address (127.0.0.2) still has every page it asks for answered
// whole.
TEST_F(WebServerTest, NoAddressesHoldTheSessionsFromAnother) {
    FileNodeList list;
    FileNodeRef big = FileNodeCreate(&list, "big.txt", 32 << 20);  // far past the socket buffers
    std::string const data(32 << 20, 'b');
    FileNodeWrite(big.get(), data.data(), static_cast<uint32_t>(data.size()));
    WebHandlers handlers;
    handlers.get = [big](const std::string& path, WebSession& s) {
        if (path != "big.txt") return false;
        HttpSendFileNode(s, big);
        return true;
    };
    SetWebHandlers(handlers);
    std::string const script = std::string(TestlibTest::kPythonRaw) + R"PY(
import select, threading
mode, addresses, each = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
def connect_from(address):
    return socket.create_connection(("127.0.0.1", port), timeout=20, source_address=(address, 0))
openers = {"idle": b"", "head": b"GET /logo.gif HTTP/1.1\r\nX-Pad: ", "body": b"POST /x HTTP/1.1\r\nContent-Length: 60000\r\n\r\n",
           "reader": b"GET /big.txt HTTP/1.1\r\n\r\n"}
def hostile(address):
    try:
        s = connect_from(address)
        s.setblocking(False)
        if openers[mode]: s.send(openers[mode])
        return s
    except OSError:
        return None
slots = [["127.0.0.%d" % (10 + a), None] for a in range(addresses) for _ in range(each)]
for slot in slots: slot[1] = hostile(slot[0])
stop = False
def keep():
    # A byte a second for trickles; a connection the server closed (or refused) comes back.
    last = 0
    while not stop:
        tick = time.time() - last >= 1
        if tick: last = time.time()
        for slot in slots:
            s = slot[1]
            alive = s is not None
            if alive and mode != "reader":
                try:
                    if select.select([s], [], [], 0)[0] and not s.recv(1): alive = False
                    elif tick and mode in ("head", "body"): s.send(b"x")
                except OSError:
                    alive = False
            if not alive:
                if s is not None: s.close()
                slot[1] = hostile(slot[0])
        time.sleep(0.1)
keeper = threading.Thread(target=keep)
keeper.start()
# Past the second after which an idle connection gives way, with a second to spare for a busy
# server to have accepted them all.
time.sleep(2)
good = 0
for i in range(10):
    try:
        s = connect_from("127.0.0.2")
        s.sendall(b"GET /logo.gif HTTP/1.1\r\nConnection: close\r\n\r\n")
        reply = read_all(s)
        s.close()
        head, _, body = reply.partition(b"\r\n\r\n")
        if head.startswith(b"HTTP/1.1 200 OK") and body.startswith(b"GIF"): good += 1
    except OSError:
        pass
    time.sleep(0.2)
stop = True
keeper.join()
print("good", good)
)PY";
    struct Case {
        const char* mode;
        int addresses;
        int each;
    } const cases[] = {{"idle", 1, 200},  {"head", 1, 40},  {"body", 1, 40},  {"reader", 1, 40},
                       {"head", 16, 4},   {"reader", 16, 4}, {"idle", 32, 1}};
    for (auto const& c : cases) {
        Start();
        auto run = Python(script, port_, {c.mode, std::to_string(c.addresses), std::to_string(c.each)}, 120);
        EXPECT_EQ(run.out, "good 10\n") << c.mode << " from " << c.addresses << " x " << c.each << ": " << run.err;
        StopWebServer(server_);
        server_ = nullptr;
    }
}

// A reply the client stops reading closes after the stall limit: sent whole, it would end with
// the whole body and then the close ("Connection: close").
TEST_F(WebServerTest, ReplyNobodyReadsIsClosed) {
    FileNodeList list;
    FileNodeRef big = FileNodeCreate(&list, "big.txt", 32 << 20);
    std::string const data(32 << 20, 'b');
    FileNodeWrite(big.get(), data.data(), static_cast<uint32_t>(data.size()));
    WebHandlers handlers;
    handlers.get = [big](const std::string&, WebSession& s) {
        HttpSendFileNode(s, big);
        return true;
    };
    SetWebHandlers(handlers);
    Start();
    std::string const script = std::string(TestlibTest::kPythonRaw) + R"PY(
s = connect()
s.sendall(b"GET /big.txt HTTP/1.1\r\nConnection: close\r\n\r\n")
time.sleep(float(sys.argv[2]))
got = 0
try:
    while True:
        d = s.recv(1 << 20)
        if not d: break
        got += len(d)
except OSError:
    pass  # reset or time-out: not the whole reply either
print(got < 32 << 20)
)PY";
    auto run = Python(script, port_, {"13"}, 60);  // 3 s past the 10 s a reply may stall
    EXPECT_EQ(run.out, "True\n") << run.err;
}

TEST_F(WebServerTest, SentNodeOutlivesTheList) {
    FileNodeList list;
    FileNodeRef node = FileNodeCreate(&list, "big.jar", 3 << 20);
    std::string data(3 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
    FileNodeWrite(node.get(), data.data(), static_cast<uint32_t>(data.size()));
    node.reset();
    WebHandlers handlers;
    handlers.get = [&list](const std::string& path, WebSession& s) {
        FileNodeRef found = FileNodeFindFile(list, path);
        if (!found) return false;
        HttpSendFileNode(s, found);
        FileNodeDelete(&list);  // a cache reload while the reply is on its way
        return true;
    };
    SetWebHandlers(handlers);
    Start();
    auto run = Curl({"-w", "\n%{content_type}", "--limit-rate", "4M", base_ + "velora/big.jar"});
    EXPECT_TRUE(run.out == data + "\napplication/java-archive") << run.out.size();
    StopWebServer(server_);  // the handler's list goes before the fixture's server
    server_ = nullptr;
}

TEST_F(WebServerTest, StopIsHarmlessTwiceAndOneServerRuns) {
    Start();
    EXPECT_EQ(StartWebServer(0, nullptr), nullptr);
    StopWebServer(server_);
    StopWebServer(server_);  // a stale pointer: nothing
    StopWebServer(nullptr);
    server_ = nullptr;
    Start();
    EXPECT_EQ(Curl({"-w", "%{http_code}", "-o", "/dev/null", base_ + "logo.gif"}).out, "200");
}

// The retries are a second of the engine clock apart; no client is involved, so time may run fast.
class WebServerBindTest : public WebServerTest {
protected:
    WebServerBindTest() : WebServerTest(20) {}
};

TEST_F(WebServerBindTest, BindFailureRetriesUntilStopped) {
    int port = 0;
    int const fd = TestlibTest::ListenOnLoopback(1, &port);
    ASSERT_GE(fd, 0);
    WebServer* server = StartWebServer(port, "127.0.0.1");
    ASSERT_TRUE(server);
    // Two attempts at least (a second of the engine clock apart).
    for (int i = 0; i < 400 && CountOf(AuditLogContent(), "Webserver: bind failed on port") < 2; ++i) Suspend(50);
    EXPECT_GE(CountOf(AuditLogContent(), "Webserver: bind failed on port " + std::to_string(port)), 2);
    EXPECT_EQ(WebServerState(server), "Binding");
    StopWebServer(server);
    EXPECT_EQ(LastWebServerState(), "Bind failed");
    close(fd);
}

// A clock that stands still at an even millisecond while nobody pauses, and moves on by whole
// pairs of milliseconds when somebody does (so every wait on it still ends). A request the server
// stamps with its first byte's millisecond made odd ("now | 1", never 0) then reads its stamp a
// millisecond ahead on every later turn, as a fast server does within that millisecond.
class EvenStillClock final : public QV::Clock {
public:
    int64_t NowSteadyMs() override { return now_.load(); }
    int64_t NowWallMs() override { return 1700000000000 + now_.load(); }
    void SleepMs(int64_t ms) override {
        if (ms <= 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        now_ += (ms + 1) / 2 * 2;
    }

private:
    std::atomic<int64_t> now_{1000000};
};

// A connection as a raw socket: bytes sent, and everything that comes until the server closes
// (or 20 s of real time pass).
class RawConnection {
public:
    explicit RawConnection(int port) : fd_(TestlibTest::ConnectToLoopback(port)) {}
    ~RawConnection() { close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    bool Send(const std::string& bytes) {
        return fd_ >= 0 && send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // One reply with a Content-Length, read whole; empty when the server closed first (or 20 s
    // of real time passed).
    std::string OneReply() {
        std::string all;
        char buffer[65536];
        for (;;) {
            size_t const end = all.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t const at = all.find("Content-Length: ");
                if (at != std::string::npos && at < end &&
                    all.size() >= end + 4 + std::stoul(all.substr(at + 16)))
                    return all;
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20000) != 1) return "";
            ssize_t const n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return "";
            all.append(buffer, static_cast<size_t>(n));
        }
    }
    std::string UntilClosed() {
        std::string all;
        char buffer[65536];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20000) != 1) break;
            ssize_t const n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            all.append(buffer, static_cast<size_t>(n));
        }
        return all;
    }

private:
    int fd_ = -1;
};

// A clock that stands still while nobody pauses, whose readings alternate between two
// neighbouring milliseconds (a reading a millisecond back from the one before, as a clock read
// from two sources may give); a pause moves it on by whole pairs of milliseconds. An idle
// connection's stamp then reads a millisecond ahead of the server's next look at it, half of the
// time.
class WobblingClock final : public QV::Clock {
public:
    int64_t NowSteadyMs() override { return now_.load() + (reads_.fetch_add(1) % 2 == 0 ? 1 : 0); }
    int64_t NowWallMs() override { return 1700000000000 + now_.load(); }
    void SleepMs(int64_t ms) override {
        if (ms <= 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        now_ += (ms + 1) / 2 * 2;
    }
    // Moves the clock on at once (by whole pairs of milliseconds).
    void Skip(int64_t ms) { now_ += (ms + 1) / 2 * 2; }

private:
    std::atomic<int64_t> now_{1000000};
    std::atomic<uint64_t> reads_{0};
};

template <class TestClock>
class StoppedClockWebServerTest : public TestlibTest::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        SetWebHandlers({});
        server_ = StartWebServer(0, nullptr);
        ASSERT_TRUE(server_);
        ASSERT_TRUE(WaitForWebServerActive(server_, 200000));
        port_ = WebServerPort(server_);
    }
    void TearDown() override {
        StopWebServer(server_);
        EXPECT_TRUE(WaitForLibraryThreads(100000));
    }

    TestClock clock_;
    QVTest::ScopedClock scoped_{clock_};
    WebServer* server_ = nullptr;
    int port_ = 0;
};

using StillClockWebServerTest = StoppedClockWebServerTest<EvenStillClock>;
using WobblingClockWebServerTest = StoppedClockWebServerTest<WobblingClock>;

// A request under way whose stamp reads a millisecond ahead of the clock is 0 ms old, not the 49
// days an unsigned difference makes of it: it is neither closed as stalled nor idle, and is
// answered once whole. Two requests of another client, one after the other, make sure the
// server took turns with the first request's start stamped.
TEST_F(StillClockWebServerTest, ARequestStampedAheadOfTheClockIsNotTakenForStalled) {
    RawConnection slow(port_);
    ASSERT_TRUE(slow.Send("GET /logo.gif HTTP/1.1\r\n"));
    for (int i = 0; i < 2; ++i) {
        RawConnection other(port_);
        ASSERT_TRUE(other.Send("GET /logo.gif HTTP/1.1\r\n\r\n"));
        ASSERT_EQ(other.UntilClosed().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    }
    ASSERT_TRUE(slow.Send("\r\n"));
    std::string const answer = slow.UntilClosed();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "closed as stalled: \"" << answer << "\"";
}

// A connection kept alive whose last stamp reads a millisecond ahead of the clock is idle for
// 0 ms, not the 49 days an unsigned difference makes of it: it is not closed as past its
// keep-alive, and each of its requests is answered on it. Between two of them, another client's
// request makes the server take turns with the kept connection idle; twelve requests give the
// stamp a dozen chances to be the one ahead.
TEST_F(WobblingClockWebServerTest, AnIdleStampAheadOfTheClockIsNotTakenForExpired) {
    RawConnection kept(port_);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(kept.Send("GET /logo.gif HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
        std::string const reply = kept.OneReply();
        ASSERT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "closed as idle: \"" << reply << "\"";
        RawConnection other(port_);
        ASSERT_TRUE(other.Send("GET /logo.gif HTTP/1.1\r\n\r\n"));
        ASSERT_EQ(other.UntilClosed().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    }
}

// A stop waits for a session a holder still answers, then for the server's thread, however the
// clock wobbles: a start read a millisecond ahead of the next reading is 0 ms old, where an
// unsigned difference takes it for 49 days, ends the wait at once and leaves the record (and a
// thread still running) behind. Each round's stop has about even odds of reading its start
// ahead; eight rounds leave such a fault little chance to pass.
class WobblingClockWebServerStop : public TestlibTest::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        OpenAuditLog(1 << 20);
        WebHandlers handlers;
        handlers.get = [this](const std::string& path, WebSession& session) {
            if (path.find("held") == std::string::npos) return false;
            HttpHoldSession(session);
            held_.store(&session);
            return true;
        };
        SetWebHandlers(handlers);
    }
    void TearDown() override {
        SetWebHandlers({});
        EXPECT_TRUE(WaitForLibraryThreads(100000));
    }
    WobblingClock clock_;
    QVTest::ScopedClock scoped_{clock_};
    std::atomic<WebSession*> held_{nullptr};
};

TEST_F(WobblingClockWebServerStop, AStopWaitsForAHeldSessionAndTheThread) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        held_ = nullptr;
        WebServer* server = StartWebServer(0, nullptr);
        ASSERT_TRUE(server);
        ASSERT_TRUE(WaitForWebServerActive(server, 200000));
        RawConnection client(WebServerPort(server));
        ASSERT_TRUE(client.Send("GET /held HTTP/1.1\r\n\r\n"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!held_.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(held_.load());
        // The holder answers and hands the session back once the stop is under way.
        std::atomic<bool> stopReturned{false};
        std::thread holder([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            HttpSendData(*held_.load(), "held.txt", "answered");
            HttpReleaseSession(*held_.load());
        });
        std::thread stopper([&] {
            StopWebServer(server);
            stopReturned = true;
        });
        // Real time enough for the stop on a loaded machine; a stop waiting for a thread that
        // left without saying so is let go by moving the clock past its bound.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stopReturned.load() && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(stopReturned.load()) << "the stop waited out its bound";
        if (!stopReturned.load()) clock_.Skip(2 * kWebStopWaitMs);
        stopper.join();
        holder.join();
        EXPECT_EQ(AuditLogContent().find("WebServer: thread did not end"), std::string::npos);
        EXPECT_EQ(LastWebServerState(), "Stopped");
        if (HasFailure()) break;
    }
}

}  // namespace
