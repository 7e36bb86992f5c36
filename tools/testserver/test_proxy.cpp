/*
 * Runs an HTTP proxy on a loopback port that records each request it handles and forwards it to a
 * server on 127.0.0.1. Start() registers one handler for four methods, binds, and runs httplib's
 * accept loop on its own thread. The handler stores the request under mu_, checks the target,
 * repeats the request through a fresh client and copies the answer back. Stop() shuts down the
 * socket that Start() captured and joins the thread. Separate helpers clear proxy variables from
 * the environment and hold a port that refuses connections.
 */
#include "testserver/test_proxy.h"

#include "testserver/accept_loop_stop.h"

#include <httplib.h>

#include <cstdlib>
#include <chrono>
#include <cstring>
#include <memory>
#include <strings.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace QVTest {
namespace {

bool IsHopByHop(const std::string& name) {
    // Content-Length and Host are listed with the connection headers because httplib writes its
    // own for each message it sends.
    static const char* const kHop[] = {"Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authorization",
                                       "TE", "Trailer", "Transfer-Encoding", "Upgrade", "Content-Length", "Host"};
    for (const char* h : kHop)
        if (strcasecmp(h, name.c_str()) == 0) return true;
    return false;
}

// Splits "http://127.0.0.1:<port>/rest" into port and path; false for any other form or host.
bool ParseLoopbackTarget(const std::string& target, int& port, std::string& path) {
    // The colon is part of the prefix, so a target without an explicit port is refused.
    const std::string prefix = "http://127.0.0.1:";
    if (target.compare(0, prefix.size(), prefix) != 0) return false;
    size_t slash = target.find('/', prefix.size());
    std::string portText = target.substr(prefix.size(), slash == std::string::npos ? std::string::npos : slash - prefix.size());
    char* end = nullptr;
    long p = std::strtol(portText.c_str(), &end, 10);
    if (portText.empty() || *end != '\0' || p <= 0 || p > 65535) return false;
    port = static_cast<int>(p);
    path = slash == std::string::npos ? "/" : target.substr(slash);
    return true;
}

}  // namespace

struct TestProxy::Impl {
    httplib::Server server;
    int listening = -1;  // the server's listening socket (see TestServer)

    static void Handle(TestProxy& self, const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec;
        rec.method = req.method;
        rec.version = req.version;
        rec.target = req.target;
        rec.path = req.path;
        for (const auto& h : req.headers) rec.headers.emplace_back(h.first, h.second);
        rec.body = req.body;
        {
            // Recorded before the target is checked, so refused requests are listed too. The lock
            // ends here, so a slow upstream does not block Requests().
            std::lock_guard<std::mutex> lock(self.mu_);
            self.requests_.push_back(rec);
        }
        // Set before the early returns, so the proxy's own 502 answers carry it as well.
        res.set_header("Via", "1.1 tamsel-test-proxy");
        int port = 0;
        std::string path;
        if (!ParseLoopbackTarget(req.target, port, path)) {
            res.status = 502;
            res.set_content("proxy forwards to 127.0.0.1 only", "text/plain");
            return;
        }
        httplib::Client upstream("127.0.0.1", port);
        // Both limits are in seconds.
        upstream.set_connection_timeout(5);
        upstream.set_read_timeout(10);
        httplib::Headers headers;
        for (const auto& h : req.headers)
            if (!IsHopByHop(h.first)) headers.emplace(h.first, h.second);
        std::string contentType = req.get_header_value("Content-Type");
        // Whatever is not POST, PUT or DELETE goes upstream as GET.
        httplib::Result r = req.method == "POST"  ? upstream.Post(path.c_str(), headers, req.body, contentType.c_str())
                            : req.method == "PUT" ? upstream.Put(path.c_str(), headers, req.body, contentType.c_str())
                            : req.method == "DELETE" ? upstream.Delete(path.c_str(), headers)
                                                     : upstream.Get(path.c_str(), headers);
        // Empty only when no answer arrived; an upstream 404 is a result and is passed on.
        if (!r) {
            res.status = 502;
            res.set_content("upstream failed", "text/plain");
            return;
        }
        res.status = r->status;
        std::string upstreamType;
        for (const auto& h : r->headers) {
            if (IsHopByHop(h.first)) continue;
            if (strcasecmp(h.first.c_str(), "Content-Type") == 0) {
                // Held back because set_content() takes the type together with the body.
                upstreamType = h.second;
                continue;
            }
            res.set_header(h.first.c_str(), h.second);
        }
        res.set_content(r->body, upstreamType.c_str());
    }
};

TestProxy::TestProxy() : impl_(std::make_unique<Impl>()) {}

TestProxy::~TestProxy() { Stop(); }

bool TestProxy::Start() {
    httplib::Server& s = impl_->server;
    // The listening socket is kept to set its backlog (see TestServer::Start).
    s.set_socket_options([impl = impl_.get()](int sock) { impl->listening = sock; });
    // In seconds: an idle client connection soon gives up its worker, which would otherwise delay
    // the join in Stop().
    s.set_keep_alive_timeout(1);
    auto h = [this](const httplib::Request& req, httplib::Response& res) { Impl::Handle(*this, req, res); };
    s.Get(".*", h);
    s.Post(".*", h);
    s.Put(".*", h);
    s.Delete(".*", h);
    // Binding on this thread makes the port known before the loop starts, and runs the callback
    // above that fills in `listening`.
    port_ = s.bind_to_any_port("127.0.0.1");
    // The socket is already listening after the bind; a second listen() only changes its backlog.
    if (port_ <= 0 || impl_->listening < 0 || listen(impl_->listening, 512) != 0) return false;
    thread_ = std::thread([this] { impl_->server.listen_after_bind(); });
    // httplib's stop() does nothing until its accept loop runs; wait for it so that an early
    // Stop() cannot leave the loop blocked in accept().
    for (int i = 0; i < 5000 && !impl_->server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // False if the loop did not come up within the 5000 sleeps of 1 ms, about five seconds.
    return impl_->server.is_running();
}

void TestProxy::Stop() { EndAcceptLoop(impl_->listening, thread_); }

std::vector<RecordedRequest> TestProxy::Requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

// Variable names are case-sensitive, so both spellings go. The environment belongs to the whole
// process, so call this before other threads may read it.
void ClearProxyEnvironment() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
        unsetenv(name);
}

// The socket is bound but never listens, so connections are refused while the port stays reserved.
// On failure port_ is not assigned.
RefusingPort::RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port_ = ntohs(a.sin_port);
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace QVTest
