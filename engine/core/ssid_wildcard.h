#pragma once
// QV::SSIDWildcard: an SSID pattern "!body~". In the body "*" lets up to 32 further SSID
// characters be skipped (the allowance adds up and allows backtracking), "." one, "\"
// makes the next character literal, and every other byte must match exactly (case
// sensitive). Used by the directory store and the free-network exclusion list.

#include <cstdint>
#include <string_view>

#include "foundation/qv_array.h"
#include "foundation/qv_string.h"

namespace QV {

// The matcher's backtracking frame.
struct SWildcardStackFrame {
    uint32_t patternPos = 0;
    uint32_t allowance = 0;
    uint32_t subjectPos = 0;
    bool escape = false;
    bool star = false;
};

class SSIDWildcard {
public:
    SSIDWildcard() = default;
    explicit SSIDWildcard(QvString const& text) : pattern(text) {}

    // True when text has at least 3 bytes, begins with "!" and ends with "~".
    static bool IsWildcard(QvString const& text);
    static bool IsWildcard(std::string_view text);

    // True when the whole of `ssid` (a NUL-terminated string; null reads as "") matches
    // the pattern. False when the stored text is not a pattern.
    bool Match(char const* ssid) const;

    QvString pattern;
};

}  // namespace QV
