#pragma once
// The route trace a satellite runs for a client that asks for it over HTTP: the client's
// connection leaves the web server and a satellite server thread streams the whole trace to it
// (DoRtTest), asking the controller for the hops' names, owners and locations.
//
// Threads: every trace runs on a satellite server thread of the route list, named
// "RouteServerThread", on its own record; StopRouteServing asks each trace to stop and waits for
// the list to empty (bounded, library clock). Safe from any thread; StartRouteTestFromServer
// runs on the web server thread.

#include <string>

#include "testlib/satellite_threads.h"
#include "testlib/web_server.h"

namespace Trevanta {

// A running trace may take this long before its thread counts as overdue.
constexpr uint32_t kRouteServerTimeLimitMs = 600000;
constexpr int kRouteServingStopWaitMs = 30000;

// Reads the trace request's query (DecodeRouteQuery), takes the session's connection and starts
// RouteServerThread on it. True once the connection is taken (a thread that cannot start closes
// it); false, the session left to the web server, when it has no connection.
bool StartRouteTestFromServer(WebSession& session, const std::string& query);
// The thread: the trace to the query's target with no report server, streamed by DoRtTest; then
// the connection closes and the thread ends.
void RouteServerThread(SatServerThread* record);
// Stops every running trace and waits for their threads.
void StopRouteServing();
// Traces running now.
int RouteTracesRunning();

}  // namespace Trevanta
