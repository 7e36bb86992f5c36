#pragma once
// The HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), always in English and GMT whatever the
// process locale or time zone. Plain functions, safe from any thread.

#include <cstdint>
#include <string>

namespace SkyletApp {

// `seconds` since 1970-01-01 UTC in the fixed-length HTTP date form.
std::string FormatHttpDate(int64_t seconds);

}  // namespace SkyletApp
