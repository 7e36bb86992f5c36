#pragma once
// How the command handlers read script values: a number as atoi reads it (leniently: leading
// digits, 0 when there are none), a string as the C string that traces print.

#include <charconv>

#include "foundation/qv_string.h"
#include "foundation/string_conversion_util.h"

namespace QV {

inline int Number(const QvString& text) { return StringConversionUtil::str_to_int(text); }

inline const char* Text(const QvString& s) { return static_cast<const char*>(s); }

// A number as "%d" prints it (what StringConversionUtil::int_to_str gives), without printf:
// most commands store or trace one.
inline QvString NumberText(int value)
{
    char digits[16];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    QvString text;
    text.SetString(digits, static_cast<uint32_t>(written.ptr - digits));
    return text;
}

}  // namespace QV
