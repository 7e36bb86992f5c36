#pragma once
// The controller (target) server: one process-wide record under its own mutex, handed out as
// copies. It is filled from the configuration record whenever it is read while still empty.
// Safe from any thread.

#include <cstdint>

#include "testlib/agent_config.h"
#include "testlib/server_record.h"

namespace Trevanta {

// Sets the controller; its instance-id time, fetched flags, VLS version and cache time are
// cleared.
void SetTargetServer(uint32_t address, int port, const char* password, const char* dnsName);
// Sets the controller from the configuration record.
void SetStoredTargetServer();
ServerRecord GetTargetServer();
// Stores what a caller learned of the controller (configuration, instance-id time).
void UpdateTargetServer(const ServerRecord& server);
// Empties the controller (the next read fills it from the configuration again).
void ClearTargetServer();
// The DNS name, then the port after ":" (80 when absent), into `record`, then the controller
// from the live configuration. False (nothing changed) when the text has no host or a bad port.
bool HBRASetTargetServerFromString(AgentConfigRecord* record, const char* text);
// The controller is named: its DNS name is not blank and does not begin "NONE" (any case),
// which switches the agent's work off.
bool IsTargetServerValid();
void SetTargetServerVlsVersion(uint32_t version);
uint32_t GetTargetServerVlsVersion();
// With a server text: a given password's digest (the fixed default password's for an empty
// one; a null one keeps the stored digest) and the server go into the live configuration (not
// written: the caller writes it), then the controller. Without one only refreshes the controller.
bool HBRASetLKSServer(const char* serverText, const char* password);

}  // namespace Trevanta
