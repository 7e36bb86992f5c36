#pragma once
// Crypt: message digests. Stateless and reentrant; safe from any thread.

#include "foundation/qv_string.h"

namespace QV {

class Crypt {
public:
    // Appends to `output` the SHA-256 digest (FIPS 180-4) of the input's bytes (its whole
    // length, inner NULs included) as 64 lower-case hexadecimal digits. `output` is not
    // cleared first: pass an empty string to receive the digest alone.
    // Returns 0, or a negative value when the digest could not be computed; `output` is
    // then unchanged.
    static int GenerateSHA256Hash(QvString input, QvString& output);
};

}  // namespace QV
