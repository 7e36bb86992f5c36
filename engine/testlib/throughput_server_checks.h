#pragma once
// The satellite checks of the throughput test servers: each opens, keeps, restarts or closes its
// listeners to match the satellite configuration of the target server. Listeners open only while
// the authorisation reply enables serving ("runserver") and the check is not disabled; otherwise,
// or for a port of 0, they close. Called from the agent's satellite check; safe from any thread.

#include "testlib/server_record.h"

namespace Trevanta {

// Whether the authorisation currently lets this agent serve.
bool SatelliteServingEnabled();
// Download and upload TCP speed listeners on the configuration's satellite ports.
void CheckTcpTestServerSockets(const ServerRecord& config, bool disabled);
// The UDP capacity listener, and its three limits from the configuration (0 keeps a default).
void CheckUdpCapTestServerSockets(const ServerRecord& config, bool disabled);
void CheckVideoTestServerSockets(const ServerRecord& config, bool disabled);

}  // namespace Trevanta
