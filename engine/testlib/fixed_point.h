#pragma once
// Integer helpers of the measurements. Reentrant.

#include <cstdint>

namespace Trevanta {

// a * m / b rounded to nearest; while a * m would pass 2^31 - 1, a and b are halved together
// (rounding up). b = 0 gives (2^31 - 1) / m, and 0 when m is 0 too.
int32_t FixedPointDiv(int32_t a, int32_t b, int32_t m);
// Shifts right by n for n > 0, rotates left by -n for n < 0; any |n| is defined (shifts of
// 32 or more give 0, rotations go modulo 32).
uint32_t LSR(uint32_t x, int n);

}  // namespace Trevanta
