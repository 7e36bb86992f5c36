#pragma once
// The satellite's answers to its clients' requests, plugged into the agent web server: cached
// files, tickets, configuration documents, the controller's agent password digest, result-set
// ids, the address probe, and the hand-overs to the HTTP speed, route and relay servers. Those
// servers are reached through SatelliteServices; one not installed leaves its request to the web
// server (404). Everything here runs on the web server thread; the counters are atomics.

#include <functional>
#include <string>

#include "testlib/web_server.h"

namespace Trevanta {

struct SatelliteServices {
    // Each takes the session (sets a reply, or holds it for a thread) and returns whether it did.
    std::function<bool(const std::string& path, WebSession& session)> httpDownloadTest;
    std::function<bool(const std::string& path, WebSession& session)> httpUploadResults;
    std::function<bool(const std::string& path, WebSession& session)> httpDownloadResults;
    // POST; also offered on the head alone (CheckSatelliteServerHead), the body then still
    // arriving: the request's bytes are in session.received.
    std::function<bool(const std::string& path, WebSession& session)> httpUploadTest;
    std::function<bool(const std::string& path, WebSession& session)> routeTrace;
    std::function<bool(const std::string& path, WebSession& session)> relayFile;
    // Offered the head of a report's POST (CheckSatelliteServerHead), its body then still arriving.
    std::function<bool(const std::string& head, WebSession& session)> relayReport;
};

void SetSatelliteServices(SatelliteServices services);

// The satellite mode of the authorisation (0 off, 1 agents only, 2 full).
int SatelliteMode();

// GET (path without its leading "/"): true when answered.
bool CheckSatelliteServerWebPage(const std::string& path, WebSession& session);
// POST: the HTTP upload test (a report that reaches here found no relay: 404).
bool CheckSatelliteServerPOST(const std::string& path, WebSession& session);
// A request's head as soon as it arrived: the HTTP upload test and the report relay take their
// connection before the body (far more than the web server holds) is read. True when taken.
bool CheckSatelliteServerHead(const std::string& head, WebSession& session);

// 0 when the page is open, the authorisation asks for no login or the connection's user is
// known; else redirects to the login page with a fresh random key (the "uid" cookie) and the
// requested address kept, and returns 1.
int UserLoginRequired(WebSession& session, const std::string& path);

// 302 to the same path on the controller ("host" or "host:port").
void HttpRedirectToServer(WebSession& session, const std::string& path);

}  // namespace Trevanta
