/*
 * Keeps one process-wide set of hooks behind a mutex; readers take a copy, so they can call a hook
 * without holding the lock.
 */
#include "testlib/agent_hooks.h"

#include <mutex>

namespace Trevanta {

namespace {
std::mutex hooksMutex;
AgentHooks& Hooks() {  // guarded by hooksMutex
    static auto* hooks = new AgentHooks;
    return *hooks;
}
}  // namespace

void SetAgentHooks(AgentHooks hooks) {
    std::lock_guard<std::mutex> lock(hooksMutex);
    Hooks() = std::move(hooks);
}

void UpdateAgentHooks(const std::function<void(AgentHooks&)>& edit) {
    std::lock_guard<std::mutex> lock(hooksMutex);
    // `edit` runs under this non-recursive lock, so it must not call these functions.
    edit(Hooks());
}

AgentHooks GetAgentHooks() {
    std::lock_guard<std::mutex> lock(hooksMutex);
    return Hooks();
}

}  // namespace Trevanta
