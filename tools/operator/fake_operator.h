#pragma once
// FakeOperator: the operator's web services on loopback, for the engine-core tests and the
// driver.
//
//   GET /directory   directory update: checks the query keys (protocol, swversion,
//                    currentversion, request=SwConfig, lang, groupid; at most one of reg and
//                    serialnum) and, when credentials are set, HTTP Basic; honours
//                    If-None-Match against its ETag; answers the full document, the
//                    incremental document (when currentversion > 0), NoUpdate,
//                    InvalidRequest, a page that is no directory, a forced status, or stalls.
//   GET /register    installation registration: digits, empty, malformed, oversized, or a
//                    forced status.
//   GET /report      login reports (success and failure): 200 with a 64-character
//                    acknowledgement, or the replies queued with PushReportReply.
//   GET /closest     closest hotspots and clusters (same endpoint; cluster queries carry vpN).
//   GET /geocode     geocoding (flat JSON).
//   /2/workorders/<bssid> (GET, POST) and /2/settings/<bssid>: the QoS controller
//                    (QosServiceEndpoints; serve it with TlsCert::Good, the client insists).
//   POST /control    one control command per request body line (see Control).
//
// Every request is recorded (TestServer's record). The captive portal (FakePortal) can run in
// the same process on its own port (StartPortal) when the portal tool is built.
//
// Listens on 127.0.0.1 with an ephemeral port only. Threads: requests are served on the test
// server's threads; the knobs may be set from any thread; every field is guarded by mu_.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "operator/app_service_endpoints.h"
#include "operator/qos_service_endpoints.h"
#include "testserver/test_server.h"

namespace QVTest {

class FakePortal;

// Ordered, decoded query of a request target ("/p?a=1&b=x%20y" gives a=1, b="x y").
using QueryList = std::vector<std::pair<std::string, std::string>>;
QueryList ParseQuery(const std::string& target);
// The first value of `key` in `query`; `missing` when absent.
std::string QueryValue(const QueryList& query, const std::string& key, const std::string& missing = "");
bool HasQueryKey(const QueryList& query, const std::string& key);
// Percent-decoding with "+" as a blank.
std::string UrlDecode(const std::string& text);

class FakeOperator {
public:
    enum class DirectoryReply { Full, Incremental, NoUpdate, InvalidRequest, NotDirectory };
    enum class RegistrationReply { Digits, Empty, Malformed, Oversized };

    // A small but complete directory with one network, one profile, one script and the "basic"
    // credential; `version` is its "ver", `groupid` its group id, `updateUrl` (when not empty)
    // its AutoUpdate URL with an interval of 3600 seconds.
    static std::string SampleDirectory(int version, const std::string& groupid = "TSK-EU",
                                       const std::string& network = "Tamsel", const std::string& updateUrl = "");
    // An incremental document that adds `network` at `version`.
    static std::string SampleIncrement(int version, const std::string& network);
    static std::string SampleLocations();
    static std::string SampleClusters();

    explicit FakeOperator(TlsCert tls = TlsCert::None);
    ~FakeOperator();
    FakeOperator(const FakeOperator&) = delete;
    FakeOperator& operator=(const FakeOperator&) = delete;

    bool Start();
    void Stop();
    std::string BaseUrl() const { return server_.BaseUrl(); }
    std::string Url(const std::string& path) const { return server_.Url(path); }
    TestServer& Server() { return server_; }

    // ---- Directory ----
    void SetDirectoryReply(DirectoryReply reply);
    void SetFullDocument(const std::string& xml);
    void SetIncrementalDocument(const std::string& xml);
    // The ETag sent with every 200 (none when empty) and matched against If-None-Match.
    void SetETag(const std::string& etag);
    // Demand Basic credentials (none when user is empty).
    void SetDirectoryCredentials(const std::string& user, const std::string& password);
    // Answer this status (with a short body) instead of the reply; 0 removes it.
    void SetDirectoryStatus(int status);
    // Hold the reply until Release() or Stop().
    void SetDirectoryStall(bool stall);
    // Announce the whole reply but close the connection after `bytes` of its body (-1: send it all).
    void SetDirectoryCutAfter(int bytes);
    // Send the body in pieces of `bytes` with `delayMs` between them (0 sends it at once).
    void SetDirectorySlowBody(int bytes, int delayMs);

    // ---- Registration ----
    void SetRegistrationReply(RegistrationReply reply, const std::string& number = "4711");
    void SetRegistrationStatus(int status);

    // ---- Login reports ----
    // Queues the reply to the next report: `status` with an acknowledgement of `ackLength`
    // characters. Without queued replies a report gets 200 and 64 characters.
    void PushReportReply(int status, int ackLength);
    void ClearReportReplies();
    // Hold every report reply until Release() or Stop().
    void SetReportStall(bool stall);

    // ---- Hotspot search ----
    // Status and body of /closest and /geocode replies (defaults: 200 and the samples).
    void SetClosestReply(int status, const std::string& body);
    void SetGeocodeReply(int status, const std::string& body);

    // ---- Connection-manager services (operator messages, usage events, exclusions, account) ----
    AppServiceEndpoints& AppServices() { return appServices_; }
    // ---- QoS controller (work orders, done reports, settings) ----
    QosServiceEndpoints& QosServices() { return qosServices_; }

    // ---- Record ----
    std::vector<RecordedRequest> Requests() const { return server_.Requests(); }
    // The recorded requests whose path is `path`, in arrival order.
    std::vector<RecordedRequest> RequestsTo(const std::string& path) const;
    void ClearRequests() { server_.ClearRequests(); }
    // Requests to /directory that failed the query or credential checks.
    int RejectedDirectoryRequests() const;
    void Release() { server_.Release(); }

    // ---- Control ----
    // One command line; returns the answer text ("ok", an error starting with "error:", or
    // the record for "requests"). Commands:
    //   directory full|incremental|noupdate|invalid|notdirectory
    //   directory-document full|incremental <file>      directory-etag <text>
    //   directory-auth <user> <password>                directory-status <n>
    //   directory-stall on|off                           release
    //   register digits <n>|empty|malformed|oversized    register-status <n>
    //   report <status> <ack length>                     closest-status <n>
    //   geocode-status <n>        requests               clear
    //   and the service commands of AppServiceEndpoints::Control (app-reply, app-default, ...)
    //   and of QosServiceEndpoints::Control (qos-reply, qos-default, qos-stall, qos-clear)
    std::string Control(const std::string& line);

    // ---- Captive portal in the same process ----
    // Starts the portal on its own loopback port; false when it is not built or did not start.
    bool StartPortal();
    std::string PortalUrl() const;
    FakePortal* Portal() { return portal_.get(); }

private:
    bool Handle(const RecordedRequest& request, ScriptedResponse& response);
    void Directory(const RecordedRequest& request, ScriptedResponse& response);      // mu_ held
    void Registration(const RecordedRequest& request, ScriptedResponse& response);   // mu_ held
    void Report(const RecordedRequest& request, ScriptedResponse& response);         // mu_ held

    TestServer server_;
    std::unique_ptr<FakePortal> portal_;
    AppServiceEndpoints appServices_;  // its own lock
    QosServiceEndpoints qosServices_;  // its own lock

    mutable std::mutex mu_;
    DirectoryReply directoryReply_ = DirectoryReply::Full;      // guarded by mu_
    std::string fullDocument_;                                  // guarded by mu_
    std::string incrementalDocument_;                           // guarded by mu_
    std::string etag_;                                          // guarded by mu_
    std::string directoryUser_;                                 // guarded by mu_
    std::string directoryPassword_;                             // guarded by mu_
    int directoryStatus_ = 0;                                   // guarded by mu_
    bool directoryStall_ = false;                               // guarded by mu_
    int directoryCutAfter_ = -1;                                // guarded by mu_
    int slowBytes_ = 0;                                         // guarded by mu_
    int slowDelayMs_ = 0;                                       // guarded by mu_
    int rejectedDirectory_ = 0;                                 // guarded by mu_
    RegistrationReply registrationReply_ = RegistrationReply::Digits;  // guarded by mu_
    std::string registrationNumber_ = "4711";                   // guarded by mu_
    int registrationStatus_ = 0;                                // guarded by mu_
    std::deque<std::pair<int, int>> reportReplies_;             // guarded by mu_
    bool reportStall_ = false;                                  // guarded by mu_
    int closestStatus_ = 200;                                   // guarded by mu_
    bool closestSamples_ = true;                                // guarded by mu_
    std::string closestBody_;                                   // guarded by mu_
    int geocodeStatus_ = 200;                                   // guarded by mu_
    std::string geocodeBody_ = "{\"latitude\":\"48.1371079\",\"longitude\":11.5753822}";  // mu_
};

}  // namespace QVTest
