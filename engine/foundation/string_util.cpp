/*
 * Compares texts byte by byte after lowering case, and forwards formatting to vsnprintf.
 */
#include "foundation/string_util.h"

#include <cstdio>

namespace QV {

bool StringUtil::CompareLowerCase(QvString const& a, QvString const& b) {
    char const* p = a;
    char const* q = b;
    for (;; ++p, ++q) {
        if (CharTrait::ToLower(*p) != CharTrait::ToLower(*q)) {
            return false;
        }
        // The lowered bytes match here, so one NUL test ends both texts.
        if (*p == '\0') {
            return true;
        }
    }
}

int StringUtil::FormatString(char* buffer, size_t size, char const* format, va_list args) {
    return std::vsnprintf(buffer, size, format, args);
}

}  // namespace QV
