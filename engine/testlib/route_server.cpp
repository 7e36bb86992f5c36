#include "testlib/route_server.h"

#include <memory>

#include "testlib/controller_record.h"
#include "testlib/route_stream.h"
#include "testlib/route_test.h"
#include "testlib/sockets.h"

namespace Trevanta {
namespace {

// The route list: one for every trace a client asked of this satellite.
SatServerThreadList& RouteServerThreads() {
    static SatServerThreadList list;
    return list;
}

}  // namespace

bool StartRouteTestFromServer(WebSession& session, const std::string& query) {
    SOCK* const connection = HttpInvalidateSession(session);
    if (!connection) return false;
    SetNonBlocking(connection, false);
    auto trace = std::make_shared<RouteTestRecord>();
    ApplyRouteQuery(DecodeRouteQuery(query.c_str()), trace.get());
    // The hops' names come from the controller, this satellite's own server.
    ServerRecord const controller = GetTargetServer();
    if (!controller.dnsName.empty()) trace->whois.server = controller;
    StartSatServThread(connection, 0, 0, 0, &RouteServerThreads(), RouteServerThread, "RouteServerThread",
                       kRouteServerTimeLimitMs, trace);
    return true;
}

void RouteServerThread(SatServerThread* record) {
    SatServerThreadInit(record);
    auto const trace = std::static_pointer_cast<RouteTestRecord>(record->extra);
    // The thread's time limit ends the trace; the lookups after it are bounded on their own.
    trace->timeLimitMs = record->timeLimit;
    DoRtTest(record->socket, trace.get());
    SatServerThreadExit(record);
}

void StopRouteServing() {
    SatServerThreadList* list = &RouteServerThreads();
    LockThreadList();
    for (const SatServerThreadRef& thread : list->records) {
        if (thread->extra) std::static_pointer_cast<RouteTestRecord>(thread->extra)->stopRequest.store(true);
    }
    ReleaseThreadList();
    StopSatServerThreads(list);
    WaitForSatServerThreadList(list, kRouteServingStopWaitMs);
}

int RouteTracesRunning() {
    LockThreadList();
    int const running = static_cast<int>(RouteServerThreads().records.size());
    ReleaseThreadList();
    return running;
}

}  // namespace Trevanta
