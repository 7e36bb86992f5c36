#pragma once
// State of the connection manager's steps that are built beside the lifecycle: network
// selection (candidate list, enumerator), the connect pipeline (connect lock, counters, last
// failed BSSID), the probe and rating caches, the free-network exclusion list, the usage-event
// reporter and the workers. The owner of each step adds its members here.
//
// Threads: every member says which lock guards it or which thread owns it.

namespace TamselAppLayer {

struct TalEngineParts {
};

}  // namespace TamselAppLayer
