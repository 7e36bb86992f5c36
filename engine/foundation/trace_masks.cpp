/*
 * Set turns one text into a list of spellings, and Apply copies a message while replacing each
 * match from that list. Both share masks_ and replacement_, so Apply works with what the last Set
 * left, and returns the message unchanged when the list is empty.
 */
#include "foundation/trace_masks.h"

#include <algorithm>
#include <cctype>

#include "foundation/qv_string.h"
#include "foundation/string_conversion_util.h"

namespace QV {
namespace {

// Only the digits of an escape change case: "A%2FB" becomes "A%2fB".
std::string LowerHexEscapes(std::string encoded) {
    for (std::size_t i = 0; i + 2 < encoded.size(); ++i) {
        if (encoded[i] != '%') continue;
        for (std::size_t k = i + 1; k <= i + 2; ++k)
            encoded[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(encoded[k])));
        i += 2;
    }
    return encoded;
}

}  // namespace

void TraceMasks::Set(const char* text, const char* replacement) {
    masks_.clear();
    if (!text || !*text) return;
    const std::string raw = text;
    const std::string url(static_cast<const char*>(StringConversionUtil::UrlEncode(QvString(text), false)));
    const std::string form(static_cast<const char*>(StringConversionUtil::UrlEncode(QvString(text), true)));
    for (const std::string& s : {raw, url, form, LowerHexEscapes(url), LowerHexEscapes(form)}) {
        if (std::find(masks_.begin(), masks_.end(), s) == masks_.end()) masks_.push_back(s);
    }
    // Apply takes the first match, so the order decides: "a b" gives "a%20b", "a b", "a+b".
    std::stable_sort(masks_.begin(), masks_.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    replacement_ = replacement ? replacement : "";
}

std::string TraceMasks::Apply(const std::string& message) const {
    if (masks_.empty()) return message;
    std::string out;
    out.reserve(message.size());
    std::size_t i = 0;
    while (i < message.size()) {
        bool matched = false;
        for (const std::string& m : masks_) {
            // Near the end compare sees only the bytes left, so a longer spelling simply fails to
            // match.
            if (message.compare(i, m.size(), m) == 0) {
                out += replacement_;
                i += m.size();
                matched = true;
                break;
            }
        }
        if (!matched) out += message[i++];
    }
    return out;
}

}  // namespace QV
