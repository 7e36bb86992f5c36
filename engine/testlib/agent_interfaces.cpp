/*
 * Answers the agent's life-cycle and identity calls by combining the stored configuration, the
 * authorisation view, the task table and the hooks. Identity texts fall back from one source to
 * the next, and the session id builds on the group and unique names found that way. Starting under
 * a name changes the configuration and asks for permissions before the agent starts, while
 * shutting down tells the controller before the agent stops.
 */
#include "testlib/agent_interfaces.h"

#include "testlib/agent_config.h"
#include "testlib/agent_hooks.h"
#include "testlib/audit_log.h"
#include "testlib/authorisation.h"
#include "testlib/controller_record.h"
#include "testlib/device_identity.h"
#include "testlib/http_client.h"
#include "testlib/server_record.h"
#include "testlib/task_schedule.h"
#include "testlib/test_agent.h"
#include "testlib/test_errors.h"
#include "testlib/text_coding.h"

namespace Trevanta {

int SetTestTaskManagerWebserverPort(TestHandle handle, int port, const char* localAddress) {
    if (!IsRunningAgent(handle)) return kInvalidHandle;
    return HBRASetWebServerPort(nullptr, port, localAddress);
}

int GetTestTaskManagerWebserverPort(TestHandle handle, int* port) {
    if (!IsRunningAgent(handle)) return kInvalidHandle;
    if (port) *port = HBRAGetWebServerPort();
    return 0;
}

int GetTestTaskManagerWebserverStatus(TestHandle handle, std::string* text) {
    if (!IsRunningAgent(handle)) return kInvalidHandle;
    if (text) *text = "No webserver";
    return 0;
}

int GetTestTaskManagerStatus(TestHandle handle, std::string* text) {
    if (!handle || !IsRunningAgent(handle)) return kInvalidHandle;
    if (!text) return 0;
    std::string group = HBRAGetGroupName();
    AuthorisationView auth = GetAuthorisation();
    // The missing controller name is tested first, so it hides a group name: group "Lab" without a
    // controller still gives "No parent server".
    if (HBRAGetTargetDNSName().empty()) {
        *text = "No parent server";
    } else if (!group.empty()) {
        *text = "Stand-alone. Running: " + group;
    } else {
        *text = auth.status.empty() ? "authorising..." : auth.status;
    }
    return 0;
}

int GetTestServerStatus(TestHandle, std::string* text) {
    int mode = GetAuthorisation().serverMode;
    if (text) *text = mode == 2 ? "Enabled" : mode == 1 ? "AgentsOnly" : "Disabled";
    return 0;
}

void GetParentServerName(std::string* name, int* port) {
    if (name) *name = HBRAGetTargetDNSName();
    if (port) *port = HBRAGetTargetHTTPPort();
}

int StartNamedSatelliteServer(TestHandle* handle, const char* name, int port, const char* localAddress,
                              const char* controller, const char* password) {
    if (!name || !*name) return kBadParameter;
    SetSatelliteName(name);
    // The record is a copy, so clearing the group name takes effect only through the update below.
    AgentConfigRecord r = HBRAGetConfig();
    HBRASetGroupNameInConfig(&r, "");
    HBRAUpdateCfg(r);
    RequestTestTaskManagerPermissions(nullptr, 1, 1, 1);
    int result = StartTestTaskManager(handle, port, localAddress, 0, controller, password);
    // Takes back the name set above, so that a failed start leaves no satellite name behind.
    if (result != 0) SetSatelliteName("");
    return result;
}

int DisconnectAndShutdown() {
    TestHandle handle = GetTestTaskManager();
    if (!handle) return kInvalidHandle;
    ServerRecord controller = GetTargetServer();
    std::string host = ServerHost(controller);
    if (!host.empty()) {
        std::string path = "/velora/rta/logout?instanceid=" + URLEncodeString(CopyTaskTable().instanceId.c_str());
        std::string body;
        // The result is ignored on purpose of order only: the agent is stopped below whether or
        // not the controller answered.
        HttpGetWithPort(host.c_str(), controller.port, path.c_str(), AppendReplyBody, &body);
    }
    return StopTestTaskManager(handle, nullptr);
}

std::string GetUniqueID() { return GetDeviceUniqueId(); }

std::string GetUniqueName() {
    std::string configured = HBRAGetUniqueName();
    return configured.empty() ? GetAuthorisation().uniqueName : configured;
}

std::string GetGroupName() {
    AuthorisationView auth = GetAuthorisation();
    if (auth.granted && !auth.agentName.empty()) return auth.agentName;
    return HBRAGetGroupName();
}

std::string GetSessionId() {
    // Works on a copy of the hooks, so the hook runs outside their lock.
    AgentHooks hooks = GetAgentHooks();
    if (hooks.agentSessionId) {
        std::string id = hooks.agentSessionId();
        if (!id.empty()) return id;
    }
    // Uses the authorised name when there is one, so the id can change once authorisation is
    // granted. Group "Lab" and unique name "7" give "Lab/7".
    std::string group = GetGroupName();
    if (group.empty()) return "rta." + CopyTaskTable().instanceId;
    std::string unique = GetUniqueName();
    if (unique.empty()) unique = HBRAGetBoardUniqueID();
    return group + "/" + unique;
}

void RestartWorkorder() { RestartAllTasks(); }

int VOIPGetJobs() {
    MarkTaskListDue();
    return 0;
}

// Calls the overload that takes the group name, not itself.
void ShowWorkOrder() { ShowWorkOrder(GetGroupName()); }

}  // namespace Trevanta
