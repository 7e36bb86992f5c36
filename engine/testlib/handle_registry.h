#pragma once
// One registry of the live handles of every test module. A handle is an opaque number, never a
// pointer, so a handle whose record was deleted (or reused) is simply absent: no magic word is
// ever read through a freed pointer. Lookups hand out a shared reference that keeps the record
// alive while the caller is inside it, even when another thread deletes the handle meanwhile.
// Safe from any thread.

#include <cstdint>
#include <memory>
#include <mutex>

namespace Trevanta {

using TestHandle = void*;

// Registers `record` under the module's magic word; returns its new handle (never null).
TestHandle RegisterHandle(uint32_t magic, std::shared_ptr<void> record);
// The record of a live handle of this magic word, or null (the caller answers -3).
std::shared_ptr<void> FindHandle(TestHandle handle, uint32_t magic);
// Removes the handle and returns its record (null when absent); the record lives on while
// another caller still holds it.
std::shared_ptr<void> RemoveHandle(TestHandle handle, uint32_t magic);
// Live handles of this magic word (0: of every kind).
int LiveHandles(uint32_t magic);

template <class T>
TestHandle RegisterHandleOf(uint32_t magic, std::shared_ptr<T> record) {
    return RegisterHandle(magic, std::static_pointer_cast<void>(std::move(record)));
}
template <class T>
std::shared_ptr<T> FindHandleOf(TestHandle handle, uint32_t magic) {
    return std::static_pointer_cast<T>(FindHandle(handle, magic));
}
// Runs `change` on the record behind `handle` holding the record's own `mutex` (its setters and
// snapshots may come from the test's thread and the agent at once); false for a foreign handle.
template <class Holder, class F>
bool WithLockedHandle(TestHandle handle, uint32_t magic, F&& change) {
    auto holder = FindHandleOf<Holder>(handle, magic);
    if (!holder) return false;
    std::lock_guard<std::mutex> lock(holder->mutex);
    change(*holder);
    return true;
}
template <class T>
std::shared_ptr<T> RemoveHandleOf(TestHandle handle, uint32_t magic) {
    return std::static_pointer_cast<T>(RemoveHandle(handle, magic));
}

}  // namespace Trevanta
