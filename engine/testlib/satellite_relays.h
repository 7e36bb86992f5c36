#pragma once
// The satellite's two relays to its controller: a file the satellite cannot answer itself (a
// plug-in file, a public address probe) is fetched from the controller and passed to the
// client; a client's report is posted to the controller with "&ip=<client address>&" opening
// its body, and the controller's answer passed back.
//
// Both stream: the connection leaves the web server (HttpInvalidateSession) for the relay's
// thread, which copies the file, or the report's body, in pieces as they arrive, so memory stays
// a few pieces whatever the size (a report of at most kMaxRelayedReport bytes; a longer one is
// refused by the web server with 400). The relay answers the client itself and closes the
// connection. A file's reply head goes out with the controller's first byte; a file the
// controller refuses is a 404; one cut short after its head closes the connection early.
//
// Threads: each relay runs on a library thread of its own. At most kMaxSatelliteRelays run at
// once; a relay beyond that is not started and the web server answers the request itself. A
// relay ends at its idle time-out, when its client goes, or when a stop is asked. The relay
// count sits under the relay mutex.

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

// A plug-in file for `path` (without its leading "/"), from a GET handler; true when the relay
// thread took the connection, false (nothing taken) when it could not start.
bool RelayFileFromServer(const std::string& path, WebSession& session);
// A report, from the web server's take-over with the request's `head` (the body's first bytes
// are in session.received past the head); false (nothing taken) for a head that is no report
// within bounds, or when no relay can start.
bool RelayReportToServer(const std::string& head, WebSession& session);

// `services` with the two relays installed.
SatelliteServices WithSatelliteRelays(SatelliteServices services);

// Relays running now.
int SatelliteRelaysRunning();
// Asks running relays to end and waits up to `timeoutMs` of the library clock until none runs;
// true when none does. New relays are refused meanwhile, and while any other stop still waits
// (stops may overlap).
bool StopSatelliteRelays(int timeoutMs);

}  // namespace Trevanta
