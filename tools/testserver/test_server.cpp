#include "testserver/test_server.h"

#include "testserver/accept_loop_stop.h"
#include "testserver/connection_workers.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <strings.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace QVTest {
namespace {

// Bodies up to this size are copied into httplib's reply; larger ones stream from the route.
constexpr size_t kCopiedBodyBytes = 64 * 1024;
// Connections waiting to be accepted, at most.
constexpr int kListenBacklog = 512;

int PortOf(const sockaddr_in& a) { return ntohs(a.sin_port); }

bool IsLoopback(const sockaddr_in& a) { return a.sin_family == AF_INET && ntohl(a.sin_addr.s_addr) == INADDR_LOOPBACK; }

RecordedRequest FromHttplib(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.version = req.version;
    r.target = req.target;
    r.path = req.path;
    for (const auto& h : req.headers) r.headers.emplace_back(h.first, h.second);
    r.body = req.body;
    return r;
}

const char* Reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

std::string RawHead(const ScriptedResponse& resp, size_t bodySize) {
    std::string head = "HTTP/1.1 " + std::to_string(resp.status) + " " + Reason(resp.status) +
                       "\r\n";
    for (const auto& h : resp.headers) head += h.first + ": " + h.second + "\r\n";
    if (!resp.contentType.empty()) head += "Content-Type: " + resp.contentType + "\r\n";
    head += "Content-Length: " + std::to_string(bodySize) + "\r\n\r\n";
    return head;
}

bool SendAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

std::string RecordedRequest::Header(const std::string& name) const {
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    return std::string();
}

bool RecordedRequest::HasHeader(const std::string& name) const {
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    return false;
}

std::string Base64(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// One entry of getdents64.
struct linux_dirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// The accepted socket of a connection, found among this process's descriptors. The folder is read
// with open/getdents64/close rather than opendir: glibc's opendir opens its descriptor out of the
// thread checker's sight while closedir is seen, which looks like a race with whichever thread
// used that descriptor number before.
int FindAcceptedSocket(int localPort, int remotePort) {
    int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    int found = -1;
    alignas(8) char buffer[4096];
    long got = 0;
    while (found < 0 && (got = syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < got && found < 0;) {
            auto const* e = reinterpret_cast<linux_dirent64 const*>(buffer + at);
            at += e->d_reclen;
            char* end = nullptr;
            long fd = std::strtol(e->d_name, &end, 10);
            if (end == e->d_name || *end != '\0' || fd == dir) continue;
            sockaddr_in local{}, peer{};
            socklen_t ll = sizeof local, pl = sizeof peer;
            if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
            if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
            if (IsLoopback(local) && IsLoopback(peer) && PortOf(local) == localPort && PortOf(peer) == remotePort) {
                found = static_cast<int>(fd);
            }
        }
    }
    close(dir);
    return found;
}

struct TestServer::Impl {
    std::unique_ptr<httplib::Server> server;
    // The server's listening socket, kept to set its backlog and to end its accept loop at Stop.
    int listening = -1;

    static void Handle(TestServer& self, const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec = FromHttplib(req);
        self.Record(rec);
        std::shared_ptr<const ScriptedResponse> resp = self.Lookup(rec);

        if (resp->delayMs > 0) self.Pause(resp->delayMs);
        if (resp->stallBeforeReply && !self.HoldUntilReleased()) {
            res.status = 503;
            return;
        }
        if (!resp->basicUser.empty()) {
            std::string expected = "Basic " + Base64(resp->basicUser + ":" + resp->basicPass);
            if (req.get_header_value("Authorization") != expected) {
                auto challenge = std::make_shared<ScriptedResponse>();
                challenge->status = 401;
                challenge->headers.emplace_back("WWW-Authenticate", "Basic realm=\"" + resp->realm + "\"");
                challenge->body = "unauthorized";
                resp = challenge;
            }
        }

        std::shared_ptr<const std::string> const body =
            resp->sharedBody ? resp->sharedBody : std::shared_ptr<const std::string>(resp, &resp->body);
        if (resp->resetAfterBodyBytes >= 0) {
            // httplib only ever closes cleanly, so write this reply to the socket ourselves and
            // abort the connection: disconnecting a TCP socket with AF_UNSPEC sends a reset.
            int fd = FindAcceptedSocket(req.local_port, req.remote_port);
            if (fd >= 0) {
                std::string head = RawHead(*resp, body->size());
                size_t n = std::min(body->size(), static_cast<size_t>(resp->resetAfterBodyBytes));
                if (SendAll(fd, head.data(), head.size()) && SendAll(fd, body->data(), n)) self.Pause(100);
                sockaddr unspec{};
                unspec.sa_family = AF_UNSPEC;
                connect(fd, &unspec, sizeof unspec);
            }
            res.status = 500;
            return;
        }

        res.status = resp->status;
        for (const auto& h : resp->headers) res.set_header(h.first.c_str(), h.second);

        size_t limit = body->size();
        bool stall = resp->stallAfterBodyBytes >= 0;
        if (stall) limit = std::min(limit, static_cast<size_t>(resp->stallAfterBodyBytes));
        if (resp->closeAfterBodyBytes >= 0) limit = std::min(limit, static_cast<size_t>(resp->closeAfterBodyBytes));
        // A large body streams from the route's own copy instead of being copied into the reply.
        if (resp->endless && !body->empty()) {
            // Never done: each call sends the body again until the client closes or the server
            // stops (a failed write ends the reply).
            TestServer* server = &self;
            int pieceDelay = resp->pieceDelayMs;
            res.set_chunked_content_provider(resp->contentType, [server, body, pieceDelay](size_t, httplib::DataSink& sink) {
                if (pieceDelay > 0) server->Pause(pieceDelay);
                return sink.write(body->data(), body->size());
            });
            return;
        }
        bool shaped = resp->chunked || stall || resp->closeAfterBodyBytes >= 0 || resp->pieceBytes > 0 ||
                      body->size() > kCopiedBodyBytes;
        if (!shaped) {
            res.set_content(*body, resp->contentType.c_str());
            return;
        }

        TestServer* server = &self;
        size_t piece = resp->pieceBytes > 0 ? static_cast<size_t>(resp->pieceBytes) : body->size() + 1;
        int pieceDelay = resp->pieceDelayMs;
        bool chunked = resp->chunked;
        auto provide = [server, body, limit, piece, pieceDelay, stall, chunked](size_t offset, httplib::DataSink& sink) {
            if (offset >= limit) {
                if (limit >= body->size()) {
                    if (chunked) sink.done();
                    return true;
                }
                if (stall) server->HoldUntilReleased();
                return false;  // closes the connection with the body incomplete
            }
            if (offset > 0 && pieceDelay > 0) server->Pause(pieceDelay);
            size_t n = std::min(piece, limit - offset);
            return sink.write(body->data() + offset, n);
        };
        if (chunked) {
            res.set_chunked_content_provider(resp->contentType, provide);
        } else {
            res.set_content_provider(body->size(), resp->contentType,
                                     [provide](size_t offset, size_t, httplib::DataSink& sink) {
                                         return provide(offset, sink);
                                     });
        }
    }
};

TestServer::TestServer(TlsCert tls) : tls_(tls), impl_(std::make_unique<Impl>()) {}

TestServer::~TestServer() { Stop(); }

bool TestServer::Start(const std::string& address) {
    if (impl_->server) return false;
    if (tls_ == TlsCert::None) {
        impl_->server = std::make_unique<httplib::Server>();
    } else {
        TestPki& pki = SharedTestPki();
        if (!pki.Ok()) return false;
        impl_->server = std::make_unique<httplib::SSLServer>(pki.Cert(tls_), pki.Key(tls_));
    }
    httplib::Server& s = *impl_->server;
    if (!s.is_valid()) return false;
    // No SO_REUSEPORT: an ephemeral port must stay ours alone. The listening socket is kept to set
    // its backlog below.
    impl_->listening = -1;
    s.set_socket_options([impl = impl_.get()](int sock) { impl->listening = sock; });
    // A reply goes out as headers and then body; without this the body waits for the client's
    // delayed acknowledgement of the headers (about 40 ms on loopback), as no web server in
    // front of a real portal would let it.
    s.set_tcp_nodelay(true);
    s.set_keep_alive_timeout(requestWaitSeconds_);
    if (maxWorkers_ > 0) {
        size_t const workers = maxWorkers_;
        s.new_task_queue = [workers] { return new ConnectionWorkers(workers); };
    }
    auto h = [this](const httplib::Request& req, httplib::Response& res) { Impl::Handle(*this, req, res); };
    s.Get(".*", h);
    s.Post(".*", h);
    s.Put(".*", h);
    s.Patch(".*", h);
    s.Delete(".*", h);
    s.Options(".*", h);
    port_ = s.bind_to_any_port(address);
    if (port_ <= 0) return false;
    // A listen backlog as a real web server keeps: a burst of connections waits for the accept
    // loop instead of losing its SYNs for a second or more. The system's cpp-httplib is a compiled
    // library that listens with a backlog of 5 whatever CPPHTTPLIB_LISTEN_BACKLOG says here; a
    // second listen() on the bound socket sets ours.
    if (impl_->listening < 0 || listen(impl_->listening, kListenBacklog) != 0) return false;
    thread_ = std::thread([this] { impl_->server->listen_after_bind(); });
    // httplib's stop() does nothing until its accept loop runs; wait for it so that an early
    // Stop() cannot leave the loop blocked in accept().
    for (int i = 0; i < 5000 && !impl_->server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return impl_->server->is_running();
}

void TestServer::Stop() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    EndAcceptLoop(impl_->listening, thread_);
    impl_->server.reset();
}

std::string TestServer::BaseUrl() const {
    return std::string(tls_ == TlsCert::None ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_);
}

void TestServer::SetRoute(const std::string& path, ScriptedResponse response) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& r : routes_) {
        if (r.first == path) {
            r.second = std::make_shared<const ScriptedResponse>(std::move(response));
            return;
        }
    }
    routes_.emplace_back(path, std::make_shared<const ScriptedResponse>(std::move(response)));
}

void TestServer::SetHandler(CustomHandler handler) {
    std::lock_guard<std::mutex> lock(mu_);
    handler_ = std::move(handler);
}

void TestServer::Release() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        ++releaseGeneration_;
        // Every reply held now is released: counted out here, not when its thread gets round to
        // it, so a test's wait for the next stall after a Release waits for a new one.
        stalled_ = 0;
    }
    cv_.notify_all();
}

std::vector<RecordedRequest> TestServer::Requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

size_t TestServer::RequestCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_.size();
}

void TestServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
}

bool TestServer::WaitForRequests(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= n; });
}

bool TestServer::WaitForStalls(int n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return stalled_ >= n; });
}

std::shared_ptr<const ScriptedResponse> TestServer::Lookup(const RecordedRequest& req) {
    CustomHandler handler;
    {
        std::lock_guard<std::mutex> lock(mu_);
        handler = handler_;
    }
    auto resp = std::make_shared<ScriptedResponse>();
    if (handler && handler(req, *resp)) return resp;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& r : routes_)
            if (r.first == req.path) return r.second;
    }
    resp->status = 404;
    resp->body = "not found";
    return resp;
}

void TestServer::Record(const RecordedRequest& req) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(req);
    }
    cv_.notify_all();
}

bool TestServer::HoldUntilReleased() {
    std::unique_lock<std::mutex> lock(mu_);
    uint64_t gen = releaseGeneration_;
    ++stalled_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return stopping_ || releaseGeneration_ != gen; });
    if (releaseGeneration_ == gen) --stalled_;  // ended by the stop: no Release counted it out
    return !stopping_;
}

void TestServer::Pause(int ms) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
}

}  // namespace QVTest

// httplib comes as a prebuilt library without ThreadSanitizer instrumentation: the sanitizer
// sees its memcpy/memcmp calls but not the locks and atomics that order them, and reports races
// between its worker threads that are not ours to fix. Programs linking the test servers skip
// reports raised from inside that library; races in our handlers are still reported.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n";
}
