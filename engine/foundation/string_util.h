#pragma once
// StringUtil: case-insensitive comparison and the tracer's formatting step.
// Stateless and reentrant; safe from any thread.

#include <cstdarg>
#include <cstddef>

#include "foundation/qv_string.h"

namespace QV {

class StringUtil {
public:
    // True when the texts are equal ignoring the case of ASCII letters. Bytes from 0x80
    // up compare exactly, whatever the process locale is.
    static bool CompareLowerCase(QvString const& a, QvString const& b);

    // vsnprintf into `buffer` of `size` bytes; returns what vsnprintf returns (the length
    // the full text would have, or a negative value on a formatting error).
    static int FormatString(char* buffer, size_t size, char const* format, va_list args)
        __attribute__((format(printf, 3, 0)));
};

}  // namespace QV
