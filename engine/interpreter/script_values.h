#pragma once
// How the command handlers read script values: a number as atoi reads it (leniently: leading
// digits, 0 when there are none), a string as the C string that traces print.

#include "foundation/qv_string.h"
#include "foundation/string_conversion_util.h"

namespace QV {

inline int Number(const QvString& text) { return StringConversionUtil::str_to_int(text); }

inline const char* Text(const QvString& s) { return static_cast<const char*>(s); }

}  // namespace QV
