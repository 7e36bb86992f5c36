/*
 * Divides scaled integers with rounding and saturation, and shifts or rotates words for counts of
 * either sign.
 */
#include "testlib/fixed_point.h"

#include <climits>
#include <cstdlib>

namespace Trevanta {

int32_t FixedPointDiv(int32_t a, int32_t b, int32_t m) {
    if (b == 0) return m == 0 ? 0 : INT32_MAX / m;
    int64_t aa = a;
    int64_t bb = b;
    while (std::llabs(aa * m) > INT32_MAX && std::llabs(aa) > 1) {
        // Rounding away from zero keeps bb from reaching 0.
        aa = (aa + (aa >= 0 ? 1 : -1)) / 2;
        bb = (bb + (bb >= 0 ? 1 : -1)) / 2;
    }
    int64_t num = aa * m;
    int64_t q = num / bb;
    int64_t r = num % bb;
    // Halves round away from zero: 5/2 gives 3 and -5/2 gives -3.
    if (2 * std::llabs(r) >= std::llabs(bb)) q += ((num < 0) != (bb < 0)) ? -1 : 1;
    if (q > INT32_MAX) return INT32_MAX;
    if (q < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(q);
}

uint32_t LSR(uint32_t x, int n) {
    if (n >= 0) return n >= 32 ? 0 : x >> n;
    unsigned r = static_cast<unsigned>(-static_cast<int64_t>(n) % 32);
    // A shift by 32 would be undefined, so r = 0 returns x unchanged.
    return r == 0 ? x : (x << r) | (x >> (32 - r));
}

}  // namespace Trevanta
