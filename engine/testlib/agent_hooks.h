#pragma once
// What the configuration record and the management packets ask of parts of the agent that
// are not built yet (web server, satellite server, controller answers, test results). Each
// hook left empty answers "nothing yet". Set by the agent at start; safe from any thread.

#include <cstdint>
#include <functional>
#include <string>

namespace Trevanta {

struct StatusResults {
    uint32_t testsCompleted = 0;
    uint32_t lastRtt = 0;
    uint64_t lastUploadSpeed = 0;  // bit/s, whole (the status reply's 32-bit item saturates)
    uint32_t lastUploadLineSpeed = 0;
    uint64_t lastDownloadSpeed = 0;
    uint32_t lastDownloadLineSpeed = 0;
    uint32_t lastUploadQosX10 = 0;    // the quality value, tenths of a percent
    uint32_t lastDownloadQosX10 = 0;
};

struct AgentHooks {
    // The name of a satellite server started under a name (the board id then), else empty.
    std::function<std::string()> satelliteName;
    // The controller's "netdownmon=" answer while authorisation is granted, else -1.
    std::function<int()> netDownMonAnswer;
    // Starts the embedded web server on a port and address; returns its handle (null: failed).
    std::function<void*(int port, const char* localAddress)> startWebServer;
    std::function<void(void* handle)> stopWebServer;
    // The last results the status reply carries.
    std::function<StatusResults()> lastResults;
    // The agent's session id for report headers ("" when none).
    std::function<std::string()> agentSessionId;
    // The network statistics keys of a quality report ("&act.…=…" pairs, latched), or "".
    std::function<std::string()> networkStatistics;
    // The application test spec id when one is set (0: none).
    std::function<int()> appTestSpecId;
};

// Replaces every hook.
void SetAgentHooks(AgentHooks hooks);
// Lets `edit` change some hooks under the hooks' lock, keeping the others as they are.
void UpdateAgentHooks(const std::function<void(AgentHooks&)>& edit);
AgentHooks GetAgentHooks();

}  // namespace Trevanta
