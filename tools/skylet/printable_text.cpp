/*
 * Copies text byte by byte with control bytes replaced; the field variant first bounds its read
 * with strnlen, so a record filled to its last byte needs no NUL.
 */
#include "skylet/printable_text.h"

#include <cstring>

namespace Skylet {

std::string Printable(std::string_view text, size_t limit) {
    std::string out;
    size_t const n = text.size() < limit ? text.size() : limit;
    out.reserve(n + 3);
    for (size_t i = 0; i < n; ++i) {
        unsigned char const c = static_cast<unsigned char>(text[i]);
        out.push_back(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
    }
    if (text.size() > limit) out += "...";
    return out;
}

std::string PrintableField(char const* text, size_t size) { return Printable(std::string_view(text, strnlen(text, size))); }

}  // namespace Skylet
