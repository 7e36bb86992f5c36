/*
 * Generates byte blocks under one mutex and keeps each of them, so that pointers already handed
 * out stay valid.
 */
#include "testlib/random_payload.h"

#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace Trevanta {

namespace {

std::mutex payloadMutex;
struct Payload {
    std::vector<std::unique_ptr<uint8_t[]>> kept;  // every payload handed out, never freed
    const uint8_t* current = nullptr;
    int size = 0;
};
Payload& State() {  // guarded by payloadMutex
    // Never deleted, so threads still sending while the process exits keep readable data.
    static auto* state = new Payload;
    return *state;
}

const uint8_t* MakeLocked(int size) {
    Payload& p = State();
    auto bytes = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
    // The seed depends on the size alone, so equal sizes give equal bytes.
    std::minstd_rand generator(0x7E57DA7A ^ static_cast<unsigned>(size));
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(generator() >> 8);
    // Points into the heap array, which stays put when `kept` grows.
    p.current = bytes.get();
    p.size = size;
    p.kept.push_back(std::move(bytes));
    return p.current;
}

}  // namespace

const uint8_t* GetRandomData(int size) {
    if (size < 1) size = 1;
    std::lock_guard<std::mutex> lock(payloadMutex);
    // After a 4096-byte payload, a request for 100 returns that same block.
    if (State().current && State().size >= size) return State().current;
    return MakeLocked(size);
}

const uint8_t* NewRandomData(int size) {
    if (size < 1) size = 1;
    std::lock_guard<std::mutex> lock(payloadMutex);
    return MakeLocked(size);
}

}  // namespace Trevanta
