#pragma once
// The satellite's two relays to its controller: a file the satellite cannot answer itself (a
// plug-in file, a public address probe) is fetched from the controller and passed to the
// client; a client's report is posted to the controller with "&ip=<client address>&" opening
// its body, and the controller's answer passed back.
//
// Both stream: the connection leaves the web server (HttpInvalidateSession) for the relay's
// thread, which copies the file, or the report's body, in pieces as they arrive, so memory stays
// a few pieces whatever the size (a report of at most kMaxRelayedReport bytes; a longer one is
// refused by the web server with 400, one without a length, chunked, with 411). The relay
// answers the client itself and closes the connection. A file's reply head goes out with the
// controller's first byte; a file the controller refuses is a 404; one cut short after its head
// closes the connection early.
//
// A report's body must keep up with a floor rate: it may take kReportBodyGraceMs plus one
// second for every kReportBodyFloorRate bytes that arrived (and never more than
// kReportRelayMaxMs), so a client that sends a head and then trickles loses its relay after the
// grace, whatever length it announced, and is answered 408.
//
// Threads: each relay runs on a library thread of its own. At most kMaxSatelliteRelays hold a
// place at once. When all are held, a new relay takes the place of the report relay furthest
// behind its floor rate (by more than kRelayDisplaceBehindMs; that relay then ends with 408
// within a poll); with none behind, or while a stop waits, the request is refused with 503. A
// relay ends at its time-outs, when its client goes, or when a stop is asked (503). The places,
// the relays' progress and the counts sit under the relay mutex.
#include <cstddef>
#include <string>

#include "testlib/satellite_requests.h"
#include "testlib/web_server.h"

namespace Trevanta {

constexpr int kMaxSatelliteRelays = 8;
// How long a relay waits without data: from the controller for a file, from the client (its
// body) or the controller (its answer) for a report.
constexpr int kFileRelayTimeoutMs = 5000;
constexpr int kReportRelayTimeoutMs = 60000;
// A report's body and its whole relay are bounded in size and time.
constexpr size_t kMaxRelayedReport = 16 * 1024 * 1024;
constexpr int kReportRelayMaxMs = 600000;
// The floor rate of a report's body (bytes per second) and the grace before it applies.
constexpr size_t kReportBodyFloorRate = 4096;
constexpr int kReportBodyGraceMs = 10000;
// A report relay this far behind its floor rate gives its place to a new relay.
constexpr int kRelayDisplaceBehindMs = 1000;

// A plug-in file for `path` (without its leading "/"), from a GET handler; true when the relay
// thread took the connection or the session got the 503 reply (no place), false (nothing
// taken) when the session has no connection.
bool RelayFileFromServer(const std::string& path, WebSession& session);
// A report, from the web server's take-over with the request's `head` (the body's first bytes
// are in session.received past the head); true when the relay took the connection or the
// session got the 503 reply (no place: the web server sends it and drains the body), false
// (nothing taken) for a head that is no report within bounds (the web server answers 400 or 411).
bool RelayReportToServer(const std::string& head, WebSession& session);

// `services` with the two relays installed.
SatelliteServices WithSatelliteRelays(SatelliteServices services);

// Relays running now (a displaced one until its thread ended).
int SatelliteRelaysRunning();
// Asks running relays to end and waits up to `timeoutMs` of the library clock until none runs;
// true when none does. New relays are refused meanwhile, and while any other stop still waits
// (stops may overlap).
bool StopSatelliteRelays(int timeoutMs);

}  // namespace Trevanta
