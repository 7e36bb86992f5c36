#pragma once
// The shared pseudo-random payload the speed tests send. Safe from any thread.

#include <cstdint>

namespace Trevanta {

// At least `size` bytes of pseudo-random payload. A payload once handed out is never freed
// nor changed while the process runs, so senders on other threads may read it without a lock;
// a larger size makes a new one.
const uint8_t* GetRandomData(int size);
// A fresh payload of `size` bytes replaces the current one (the old stays readable).
const uint8_t* NewRandomData(int size);

}  // namespace Trevanta
