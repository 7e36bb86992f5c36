/*
 * Keeps one device id and the board id derived from it behind a single mutex, each worked out on
 * first request and then remembered. A board id request tries the stored satellite name, then the
 * agent hook's name, and only then the id built from the hardware address or the clock. Replacing
 * the unique id drops the remembered board id, so the two stay in step.
 */
#include "testlib/device_identity.h"

#include <ctime>
#include <mutex>

#include "foundation/clock.h"
#include "testlib/agent_hooks.h"
#include "testlib/interface_list.h"
#include "testlib/sha_digest.h"

namespace Trevanta {

namespace {

std::mutex identityMutex;
bool uniqueIdMade = false;  // guarded by identityMutex
std::string uniqueId;       // guarded by identityMutex
std::string boardId;        // guarded by identityMutex
std::string satelliteName;  // guarded by identityMutex: a named satellite's board id

// The caller must hold identityMutex, since the returned reference points at the shared string.
// The flag is set before the lookup, so a machine without a hardware address keeps an empty id and
// is not searched again.
std::string& UniqueIdLocked() {
    if (!uniqueIdMade) {
        uniqueIdMade = true;
        char mac[18];
        if (GetFirstMacAddr(mac)) {
            char digest[41];
            ComputeSha(digest, mac);
            uniqueId = digest;
        }
    }
    return uniqueId;
}

}  // namespace

std::string GetDeviceUniqueId() {
    std::lock_guard<std::mutex> lock(identityMutex);
    return UniqueIdLocked();
}

void SetUniqueId(const char* text) {
    char digest[41];
    ComputeSha(digest, text ? text : "");
    std::lock_guard<std::mutex> lock(identityMutex);
    uniqueIdMade = true;
    uniqueId = digest;
    // Forces the next board id request to derive it from the new unique id.
    boardId.clear();
}

void SetSatelliteName(const std::string& name) {
    std::lock_guard<std::mutex> lock(identityMutex);
    satelliteName = name.substr(0, 41);
}

std::string HBRAGetBoardUniqueID() {
    {
        std::lock_guard<std::mutex> lock(identityMutex);
        if (!satelliteName.empty()) return satelliteName;
    }
    // The hook runs with identityMutex released, because the mutex is not recursive and a hook
    // calling back into these functions would otherwise deadlock.
    AgentHooks hooks = GetAgentHooks();
    if (hooks.satelliteName) {
        std::string name = hooks.satelliteName();
        if (!name.empty()) return name;
    }
    std::lock_guard<std::mutex> lock(identityMutex);
    if (boardId.empty()) {
        const std::string& id = UniqueIdLocked();
        if (id.size() >= 11) {
            // A 40-digit id gives substr(20), so the board id has 23 characters; an id of 11 to 20
            // characters is used whole.
            boardId = "TRV" + id.substr(id.size() > 20 ? id.size() - 20 : 0);
        } else {
            time_t now = static_cast<time_t>(QV::CurrentClock().NowWallMs() / 1000);
            struct tm local{};
            localtime_r(&now, &local);
            char stamp[32];
            strftime(stamp, sizeof stamp, "%y%m%d%H%M%S", &local);
            // The stamp is remembered too, so later calls return the same board id although the
            // time has moved on.
            boardId = std::string("TRV") + stamp;
        }
    }
    return boardId;
}

}  // namespace Trevanta
