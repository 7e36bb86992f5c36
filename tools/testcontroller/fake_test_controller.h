#pragma once
// A fake test controller for the test library's agent: plays the controller, the test server
// and the report server of the agent's protocol on one loopback port (the test-server kit),
// with scripted replies, fault directives per path and a record of every request with its query
// decoded. Reports posted to it are kept decoded (plugin, keys in order, raw body) with a check
// of their Content-Length against the bytes received.
//
// Owned by the test; scripting and reading from the test thread, requests served on the kit's
// threads. Its state sits under its own mutex.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testserver/raw_reply_server.h"
#include "testserver/test_server.h"

namespace QVTest {

// Connections served at once, as a real controller's web server serves many agents and
// satellites: more than a satellite's relays may hold (each a report that trickles in for up to
// ten minutes), so its own requests still find a worker.
constexpr size_t kControllerWorkers = 512;
// How long a connection may take to send its request: an agent on a loaded machine may lose its
// core between its connect and its request for a second or more, and a request not there in time
// gets no answer at all. As long as the agent itself gives its connect.
constexpr int kControllerRequestWaitSeconds = 10;

using KeyList = std::vector<std::pair<std::string, std::string>>;

struct DecodedReport {
    std::string plugin;
    KeyList keys;          // in the order sent, values decoded
    std::string raw;       // the body as received
    bool lengthMatches;    // Content-Length equals the bytes received
};

struct ControllerRequest {
    std::string method;
    std::string path;
    KeyList query;         // decoded
    std::string body;
};

class FakeTestController {
public:
    FakeTestController();
    ~FakeTestController();
    FakeTestController(const FakeTestController&) = delete;
    FakeTestController& operator=(const FakeTestController&) = delete;

    // Serves on `address` (a lab namespace's link address puts it behind a delay line).
    bool Start(const std::string& address = "127.0.0.1");
    void Stop();
    int Port() const;
    // "<address>:<port>", the form the agent's controller setting takes.
    std::string HostAndPort() const;

    // The agent password the controller accepts (its SHA-1 digest is what "pass=" must carry).
    void SetAgentPassword(const std::string& clear);
    void SetVls(const std::string& document);
    // The document for "vls?testid=<id>" (with or without a satellite id), and for
    // "vls?satelliteid=<name>" without a test id; others get the SetVls one.
    void SetVlsForTestId(int testId, const std::string& document);
    void SetVlsForSatellite(const std::string& satelliteId, const std::string& document);
    void SetRtaPass(const std::string& digest);
    // The satellites' file list ("/velora/satellite/hbsslist") and a file it may name (path with
    // its leading "/"). The two speed-plugin files "/velora/examples.css" and
    // "/velora/trvspeed.jar" are served from the start.
    void SetSatelliteFileList(const std::string& text);
    void SetSatelliteFile(const std::string& path, const std::string& body);
    void SetAcmCaps(const std::string& text);
    void SetTicket(const std::string& text);
    void SetTasks(const std::string& text);
    void SetCorvaneConfig(const std::string& text);
    // Authorisation replies given once each, in order, before the SetCorvaneConfig text.
    void QueueCorvaneConfig(const std::string& text);
    void SetInstanceId(const std::string& id);
    void SetReportIds(int vlsId, int testId);
    // The `nth` request (1: the next) to `path` gets `reply` instead; later ones the script again.
    void AddFault(const std::string& path, int nth, ScriptedResponse reply);
    void Release();

    // A second, raw port that answers every request with `body` announced as `claimedLength`
    // bytes (the kit's raw server), then closes: a controller lying about its Content-Length.
    // Returns "127.0.0.1:<port>", or "" when it cannot start.
    std::string StartLyingServer(const std::string& body, long long claimedLength);
    const RawReplyServer& LyingServer() const { return raw_; }

    // "logout" answers 200 only for the instance id this controller gave; the logouts accepted.
    int LoggedOut() const;

    // One control command (the program's stdin lines): "vls|rtapass|acmcaps|ticket|tasks|
    // corvaneconfig|corvanequeue|instanceid <text>" ("\\n" in the text is a line break), "password <clear>",
    // "reportids <vlsid> <testid>", "vlstestid <id> <text>", "vlssatellite <name> <text>",
    // "hbsslist <text>", "satfile <path> <text>",
    // "reports", "requests", "loggedout". The same lines also come as the body of "POST /control". Returns the answer ("ok", a count, or
    // "error: ...").
    std::string Control(const std::string& line);

    std::vector<DecodedReport> Reports() const;
    std::vector<ControllerRequest> Requests() const;
    size_t Count(const std::string& path) const;

    // %XX decoding of a query or form value.
    static std::string Decode(std::string_view text);
    static KeyList DecodePairs(std::string_view text);

private:
    bool Handle(const RecordedRequest& request, ScriptedResponse& reply);
    // The document a "vls" request's query asks for; the caller holds mu_.
    std::string VlsFor(const KeyList& query) const;

    TestServer server_;
    std::string address_ = "127.0.0.1";
    RawReplyServer raw_;
    mutable std::mutex mu_;
    std::string passDigest_;           // guarded by mu_
    std::string vls_ = "vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed,voip,route,ping\n";  // guarded by mu_
    std::string rtapass_ = "0000000000000000000000000000000000000000\n";  // guarded by mu_
    std::string acmcaps_ = "acmver=1\n";   // guarded by mu_
    std::string ticket_ = "ok,0";          // guarded by mu_
    std::string tasks_;                    // guarded by mu_
    std::string corvane_;                  // guarded by mu_
    std::vector<std::string> corvaneQueue_;  // guarded by mu_
    std::string instanceId_ = "1001";      // guarded by mu_
    std::vector<std::pair<std::string, std::string>> vlsVariants_;  // guarded by mu_: query key, document
    int loggedOut_ = 0;                    // guarded by mu_
    std::string hbssList_;                 // guarded by mu_
    // guarded by mu_: path, body (shared by the replies that serve it, never changed in place)
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> satelliteFiles_ = {
        {"/velora/examples.css", std::make_shared<const std::string>("body { color: #123456; }\n")},
        {"/velora/trvspeed.jar", std::make_shared<const std::string>(4096, 'J')}};
    int vlsId_ = 1;                        // guarded by mu_
    int testId_ = 1;                       // guarded by mu_
    struct Fault {
        std::string path;
        int remaining;
        ScriptedResponse reply;
    };
    std::vector<Fault> faults_;                     // guarded by mu_
    std::vector<DecodedReport> reports_;            // guarded by mu_
    std::vector<ControllerRequest> requests_;       // guarded by mu_
};

}  // namespace QVTest
