#pragma once
// The agent's remaining exported functions around its life cycle: status texts, the web server
// port, the controller's name, a satellite started under a name, disconnect-and-shutdown,
// identity texts (unique id and name, group name, session id) and work-order controls. Some
// are not called by this system's application; each still does its job. Safe from any thread.

#include <string>

#include "testlib/handle_registry.h"

namespace Trevanta {

// -3 on a handle that is not the running agent's. The port is stored and written (-15 above 65535).
int SetTestTaskManagerWebserverPort(TestHandle handle, int port, const char* localAddress);
int GetTestTaskManagerWebserverPort(TestHandle handle, int* port);
// "No webserver" while none runs (this build runs none).
int GetTestTaskManagerWebserverStatus(TestHandle handle, std::string* text);
// "No parent server" without a controller name; "Stand-alone. Running: <group>" with a group
// name; otherwise the authorisation status, "authorising..." before the first.
int GetTestTaskManagerStatus(TestHandle handle, std::string* text);
// "Enabled", "AgentsOnly" or "Disabled" after the server mode the controller gave.
int GetTestServerStatus(TestHandle handle, std::string* text);
void GetParentServerName(std::string* name, int* port);
// -15 for an empty name; the name becomes the board id, the group name is cleared, permissions
// "no agents, agents-only server, auto-permit" are asked for, then the agent starts.
int StartNamedSatelliteServer(TestHandle* handle, const char* name, int port, const char* localAddress,
                              const char* controller, const char* password);
// With an agent: tells the controller ("logout") and stops the agent. 0, or -3 without one.
int DisconnectAndShutdown();

std::string GetUniqueID();
// The configured unique name, else the one the server gave.
std::string GetUniqueName();
// The authorised agent name while granted, else the configured group name ("" for none).
std::string GetGroupName();
// The session id hook's when set; else "<group>/<unique>" (unique falling back to the server's
// name and then the board id); without a group "rta." and the instance id.
std::string GetSessionId();

// Every task's remaining runs back to its start value, due at once.
void RestartWorkorder();
// Marks the task list due; 0.
int VOIPGetJobs();
// Logs the work order (the group name) and its tasks.
void ShowWorkOrder();

}  // namespace Trevanta
