#include "testlib/task_fetch.h"

#include <cctype>
#include <string>

#include "testlib/audit_log.h"
#include "testlib/authorisation.h"
#include "testlib/controller_record.h"
#include "testlib/http_client.h"
#include "testlib/network_statistics.h"
#include "testlib/run_clock.h"
#include "testlib/server_config.h"
#include "testlib/task_schedule.h"
#include "testlib/task_sessions.h"
#include "testlib/text_coding.h"

namespace Trevanta {

namespace {

int Get(const ServerRecord& server, const std::string& path, std::string* body) {
    body->clear();
    std::string host = ServerHost(server);
    return host.empty() ? 0 : HttpGetWithPort(host.c_str(), server.port, path.c_str(), AppendReplyBody, body);
}

// An instance id is a short plain token (one line, letters, digits, "-" and "_").
bool PlainToken(std::string* text) {
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r' || text->back() == ' ')) text->pop_back();
    if (text->empty() || text->size() > kMaxTaskIdLength) return false;
    for (char c : *text) {
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    }
    return true;
}

// Asks a stand-alone agent's instance id when none is known or it is an hour old; false when
// that failed or a granted agent has none.
bool RefreshInstanceId(ServerRecord* controller, const char* agentName) {
    TaskTableView table = CopyTaskTable();
    if (!table.instanceId.empty() && controller->instanceIdTime != 0 &&
        TicksSince(controller->instanceIdTime) < kInstanceIdRefreshMs) {
        return true;
    }
    if (!GetServerConfig(controller)) return false;
    if (GetAuthorisation().granted) {
        // A granted agent has its instance id from the authorisation reply.
        controller->instanceIdTime = GetMsTicks() | 1;
        UpdateTargetServer(*controller);
        return !table.instanceId.empty();
    }
    std::string unique = HBRAGetUniqueName();
    AuditLog("Get Instance Id for %s/%s\n", agentName, unique.c_str());
    std::string path = "/velora/rta/getinstanceid?pass=" + URLEncodeString(HBRAGetTargetPassword().c_str()) +
                       "&agentname=" + URLEncodeString(agentName) + "&instancename=" + URLEncodeString(unique.c_str());
    std::string body;
    int status = Get(*controller, path, &body);
    if (status == 403) {
        AuditLog("Failed to get instance id (forbidden) - check server password\r\n");
        return false;
    }
    if (status != 200 || !PlainToken(&body)) return false;
    AuditLog("Id = %s\n", body.c_str());
    SetTaskInstanceId(body);
    controller->instanceIdTime = GetMsTicks() | 1;  // 0 means never
    UpdateTargetServer(*controller);
    return true;
}

}  // namespace

int HBRAGetTestTasks(const char* agentName) {
    const char* name = agentName ? agentName : "";
    AuditLog("\nGetting test tasks for agent '%s'\n", name);
    ServerRecord controller = GetTargetServer();
    if (GetServerIp(controller) == 0) {
        // A name that does not resolve means no network; a blank or numeric one is a setting.
        if (!controller.dnsName.empty() && !isdigit(static_cast<unsigned char>(controller.dnsName[0])))
            UpdateNetworkStatistics(0);
        return 0;
    }
    if (!RefreshInstanceId(&controller, name)) return 0;
    TaskTableView table = CopyTaskTable();
    const std::string id = URLEncodeString(table.instanceId.c_str());
    std::string body;
    for (int i = 0; i < kTaskSlots; ++i) {
        const auto& d = table.slots[i];
        // A finite task is finished once its last run has ended, not when that run was claimed.
        if (!d || (d->flags & def::kKindMask) != 2 || d->runsLeft != 0 || TaskSlotSessionRunning(i)) continue;
        DeleteTestAtIndex(i);
        Get(controller, "/velora/rta/testcompleted?instanceid=" + id + "&testid=" + URLEncodeString(d->taskId.c_str()),
            &body);
    }
    AuditLog("\nGet Tasks for agent '%s' at %s\n", name, GetRunTimeString().c_str());
    int status = Get(controller, "/velora/rta/tasks?instanceid=" + id + "&computerid=" +
                                     URLEncodeString(HBRAGetBoardUniqueID().c_str()),
                     &body);
    if (status == 200) {
        HBRADecodeTestSchedule(body.data(), static_cast<int>(body.size()));
        return 1;
    }
    controller.instanceIdTime = 0;
    UpdateTargetServer(controller);
    return 0;
}

}  // namespace Trevanta
