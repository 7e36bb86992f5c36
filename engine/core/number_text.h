#pragma once
// Tamsel::NumberText: decimal text of numbers for URLs and server replies, the same whatever
// locale the process runs in (a German locale must not turn "48.137" into "48,137" on the
// wire, nor read "48.137" as 48).
//
// Stateless; safe from any thread.

#include "foundation/qv_string.h"

namespace Tamsel {

class NumberText {
public:
    // The value with exactly `decimals` digits after a "." ("%.*f" in the C locale).
    static QV::QvString Fixed(double value, int decimals);
    // As atof in the C locale: leading blanks, an optional sign, then the longest decimal
    // number; 0.0 when there is none.
    static double ToDouble(QV::QvString const& text);
};

}  // namespace Tamsel
