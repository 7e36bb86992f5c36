#include "core/ssid_wildcard.h"

#include <cstring>
#include <vector>

namespace QV {

namespace {

// Patterns come from the directory server and the exclusion list: a pattern built to make
// the backtracking explode ("!*a*a*a*a*a*b~" against a run of "a") ends as no match
// after this many steps instead of holding the caller's thread.
constexpr uint32_t kMaxSteps = 1u << 20;

}  // namespace

bool SSIDWildcard::IsWildcard(QvString const& text) { return IsWildcard(text.View()); }

bool SSIDWildcard::IsWildcard(std::string_view text) {
    return text.size() >= 3 && text.front() == '!' && text.back() == '~';
}

bool SSIDWildcard::Match(char const* ssid) const {
    if (!IsWildcard(pattern)) {
        return false;
    }
    if (ssid == nullptr) {
        ssid = "";
    }
    std::string_view const pat = pattern.View();
    uint32_t const end = static_cast<uint32_t>(pat.size()) - 1;  // the final "~"
    uint32_t const n = static_cast<uint32_t>(std::strlen(ssid));

    uint32_t p = 1;
    uint32_t s = 0;
    uint32_t a = 0;
    bool escape = false;
    bool star = false;
    std::vector<SWildcardStackFrame> stack;

    auto restore = [&](SWildcardStackFrame const& f) {
        p = f.patternPos;
        a = f.allowance;
        s = f.subjectPos;
        escape = f.escape;
        star = f.star;
    };

    uint32_t steps = 0;
    while (p < end) {
        if (++steps > kMaxSteps) {
            return false;
        }
        char const c = pat[p];
        if (!escape && c == '*') {
            a += 32;
            star = true;
            ++p;
            continue;
        }
        if (!escape && c == '.') {
            a += 1;
            ++p;
            continue;
        }
        if (!escape && c == '\\') {
            escape = true;
            ++p;
            continue;
        }
        if (s < n && c == ssid[s]) {
            if (a > 0) {
                // A later occurrence of this literal may be the right one: remember it.
                if (star && n - s >= 2) {
                    stack.push_back(SWildcardStackFrame{p, a, s + 1, escape, star});
                }
                a = 0;
                star = false;
            }
            ++p;
            escape = false;
            if (s < n) {
                ++s;
            }
            if (p == end && s < n && !stack.empty()) {
                restore(stack.back());
                stack.pop_back();
            }
            continue;
        }
        if (s >= n) {
            return false;
        }
        if (a > 0) {
            --a;
            ++s;
            continue;
        }
        if (stack.empty()) {
            return false;
        }
        restore(stack.back());
        stack.pop_back();
    }
    while (a > 0 && s < n) {
        ++s;
        --a;
    }
    return s == n;
}

}  // namespace QV
