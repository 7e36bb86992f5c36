#pragma once
// How the engine hands a text to a caller's buffer (every Qv text getter) and into the fixed
// text fields of the public records. Pure functions: safe from any thread.

#include <cstddef>

#include "core/qv_api.h"
#include "foundation/qv_string.h"

namespace Tamsel {

// `size` holds the buffer's capacity in bytes on entry and, on return, the bytes the value
// needs including its NUL (0 for an empty value).
//   - null size: QvErrBadArgument, nothing written;
//   - empty value: a non-null buffer is zeroed over *size bytes (none when *size <= 0); 0;
//   - a value that does not fit, or a null buffer: QvErrBufferTooSmall, buffer untouched;
//   - otherwise the value and its NUL are copied; 0.
QvErrors SafeBufferCopy(QV::QvString const& value, char* buffer, int* size);

// Copies `text` with its NUL into `field` of `fieldSize` bytes when it fits (length + 1 <=
// fieldSize); otherwise the field is left empty. True when copied.
bool CopyToField(char* field, size_t fieldSize, QV::QvString const& text);

template <size_t N>
bool CopyToField(char (&field)[N], QV::QvString const& text) {
    return CopyToField(field, N, text);
}

}  // namespace Tamsel
