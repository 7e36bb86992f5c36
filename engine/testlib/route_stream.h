#pragma once
// The route test's server-driven mode: the trace's progress, hop lines and the test server's
// name, owner and location lookups streamed over an HTTP connection as "key=value" lines.
//
// Everything a peer sends is bounded here: a whois line is kept to 100 bytes (the rest of a
// longer one is skipped), the location list to one entry per hop, and the update line goes out
// in pieces of at most 1024 bytes whatever the texts' lengths. Runs on the trace's thread.

#include <string>
#include <vector>

#include "testlib/route_test.h"
#include "testlib/sockets.h"

namespace Trevanta {

// A client's ping and node time-outs are at most a minute each.
constexpr int kRouteQueryMaxTimeoutMs = 60000;

// The values of a trace request's query ("url", "pph", "pt", "nt", "nhr", "nh"; the others
// ignored); a missing key, or a value that is no number or lies beyond its bound (pings per hop
// kRouteMaxPingsPerHop, time-outs kRouteQueryMaxTimeoutMs, hop counts kRouteMaxTtl), leaves 0.
struct RouteQuery {
    std::string url;
    int pingsPerHop = 0, pingTimeout = 0, nodeTimeout = 0, nullHopLimit = 0, nullHop = 0;
};
RouteQuery DecodeRouteQuery(const char* query);
// A record for the query's target with no report server, ready for DoRtTest.
void ApplyRouteQuery(const RouteQuery& query, RouteTestRecord* record);

// "HTTP/1.0 200 OK\r\nServer: Trevanta\r\nContent-Type: text\r\n\r\n".
std::string HTTPWriteTextStreamHeader();
// Streams a whole trace over `connection`: the header, progress, hop lines and lookups, "eof";
// "error=<text>" when the trace fails. The trace's result.
int DoRtTest(SOCK* connection, RouteTestRecord* record);

// Lookups: sends a request for the hop addresses not yet asked about, then takes whatever
// answer lines are ready without waiting.
void CheckWhoIs(RouteTestRecord* record);
// Bytes of the lookup answer, split into lines at LF (CR dropped).
void FeedWhoIsBytes(RouteTestRecord* record, const char* bytes, size_t length);
void ProcessWhoIsResponse(RouteTestRecord* record, const std::string& line);
// The update line in pieces of at most 1024 bytes (the last ends with "\r\n"); empty unless
// an update is pending and there are hops. `serverAddress` is the test server's dotted text.
std::vector<std::string> FormatRouteUpdate(const RouteTestRecord& record, const std::string& serverAddress);
// Sends the pending update, the progress and, when new, the locations.
void RouteTestSendUpdate(RouteTestRecord* record, SOCK* connection);
// After the trace: lookups until answers stop, then "eof=OK".
void FinishRouteStream(RouteTestRecord* record, SOCK* connection);

}  // namespace Trevanta
