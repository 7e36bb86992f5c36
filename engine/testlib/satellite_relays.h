#pragma once
// The satellite's two relays to its controller: a file the satellite cannot answer itself (a
// plug-in file, a public address probe) is fetched from the controller and passed to the
// client; a client's report is posted to the controller with "&ip=<client address>&" opening
// its body, and the controller's answer passed back.
//
// Threads: each relay runs on a library thread of its own and holds the web session meanwhile
// (HttpHoldSession): the web server leaves the session alone, the relay sets its reply and
// hands it back; only the server thread touches the client's socket. At most
// kMaxSatelliteRelays run at once; a relay beyond that is not started and the web server
// answers the request itself (404). The relay count sits under the relay mutex.

#include <string>

#include "testlib/satellite_requests.h"
#include "testlib/web_server.h"

namespace Trevanta {

constexpr int kMaxSatelliteRelays = 8;
// The controller's time to answer a relayed file, and a relayed report.
constexpr int kFileRelayTimeoutMs = 5000;
constexpr int kReportRelayTimeoutMs = 60000;

// Start the relays for `path` (without its leading "/"); true when the relay thread took the
// session, false (nothing held) when it could not start.
bool RelayFileFromServer(const std::string& path, WebSession& session);
bool RelayReportToServer(const std::string& path, WebSession& session);

// `services` with the two relays installed.
SatelliteServices WithSatelliteRelays(SatelliteServices services);

// Relays running now.
int SatelliteRelaysRunning();
// Waits up to `timeoutMs` of the library clock until no relay runs; true when none does. New
// relays are refused meanwhile, and while any other stop still waits (stops may overlap).
bool StopSatelliteRelays(int timeoutMs);

}  // namespace Trevanta
