/*
 * Keeps one process-wide map from handle numbers to shared records, each stored with the magic
 * word it was registered under. Lookup and removal both compare that word, so a handle of another
 * kind is treated like an unknown one.
 */
#include "testlib/handle_registry.h"

#include <map>
#include <mutex>

namespace Trevanta {

namespace {

struct Entry {
    uint32_t magic;
    std::shared_ptr<void> record;
};

std::mutex registryMutex;
std::map<uintptr_t, Entry>& Registry() {  // guarded by registryMutex
    // Never freed, so the map stays usable while other statics are destroyed at exit.
    static auto* registry = new std::map<uintptr_t, Entry>;
    return *registry;
}
uintptr_t nextHandle = 0x1000;  // guarded by registryMutex; numbers are never reused

}  // namespace

TestHandle RegisterHandle(uint32_t magic, std::shared_ptr<void> record) {
    std::lock_guard<std::mutex> lock(registryMutex);
    // Counting up before use makes 0x1001 the first handle.
    uintptr_t handle = ++nextHandle;
    Registry()[handle] = Entry{magic, std::move(record)};
    return reinterpret_cast<TestHandle>(handle);
}

std::shared_ptr<void> FindHandle(TestHandle handle, uint32_t magic) {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto it = Registry().find(reinterpret_cast<uintptr_t>(handle));
    if (it == Registry().end() || it->second.magic != magic) return nullptr;
    return it->second.record;
}

std::shared_ptr<void> RemoveHandle(TestHandle handle, uint32_t magic) {
    std::shared_ptr<void> record;
    std::lock_guard<std::mutex> lock(registryMutex);
    auto it = Registry().find(reinterpret_cast<uintptr_t>(handle));
    if (it == Registry().end() || it->second.magic != magic) return nullptr;
    // Moved out first, so that erasing drops only an empty pointer and the record's destructor
    // can't run under the lock.
    record = std::move(it->second.record);
    Registry().erase(it);
    return record;
}

int LiveHandles(uint32_t magic) {
    std::lock_guard<std::mutex> lock(registryMutex);
    int n = 0;
    for (const auto& [handle, entry] : Registry()) n += magic == 0 || entry.magic == magic;
    return n;
}

}  // namespace Trevanta
