/*
 * Copies engine text into caller memory, either with the needed size reported back or into a fixed
 * field that ends up empty when the text does not fit.
 */
#include "core/safe_buffer_copy.h"

#include <cstring>

namespace Tamsel {

QvErrors SafeBufferCopy(QV::QvString const& value, char* buffer, int* size) {
    if (size == nullptr) {
        return QvErrBadArgument;
    }
    uint32_t const length = value.GetLength();
    if (length == 0) {
        if (buffer != nullptr && *size > 0) {
            std::memset(buffer, 0, static_cast<size_t>(*size));
        }
        *size = 0;
        return QvSuccess;
    }
    // A value beyond what an int can count cannot be handed out through this interface.
    if (length >= static_cast<uint32_t>(INT32_MAX)) {
        return QvErrGeneral;
    }
    int const needed = static_cast<int>(length) + 1;
    // A caller can pass a null buffer to learn the size first: "abc" reports 4, and a second call
    // with 4 bytes succeeds.
    if (buffer == nullptr || needed > *size) {
        *size = needed;
        return QvErrBufferTooSmall;
    }
    std::memcpy(buffer, static_cast<char const*>(value), length);
    buffer[length] = '\0';
    *size = needed;
    return QvSuccess;
}

bool CopyToField(char* field, size_t fieldSize, QV::QvString const& text) {
    if (field == nullptr || fieldSize == 0) {
        return false;
    }
    size_t const length = text.GetLength();
    if (length + 1 > fieldSize) {
        field[0] = '\0';
        return false;
    }
    std::memcpy(field, static_cast<char const*>(text), length);
    field[length] = '\0';
    return true;
}

}  // namespace Tamsel
