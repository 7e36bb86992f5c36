// Feeds arbitrary bytes to every JSON reader and the escaper: no crash, no hang, no read
// outside the text, and the readers' documented invariants hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/json_helper.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The readers see the text up to its first NUL, as every caller's text is.
    std::string const bytes(reinterpret_cast<const char*>(data), size);
    QV::QvString text(bytes.c_str());
    QV::JSONHelper helper;

    QV::QvMapStringToString flat;
    QVRESULT const r1 = helper.JsonObjectToMapOfStringToString(text, flat);
    Check(r1 == 0 || r1 == 0x80000000u || r1 == 0x80000002u);
    Check(r1 != 0 || flat.Size() > 0);  // success means at least one pair

    QV::QvMapStringToArrayOfStrings lists;
    QVRESULT const r2 = helper.JsonObjectToMapOfStringToArrayStrings(text, lists);
    Check(r2 == 0 || r2 == 0x80000000u || r2 == 0x80000002u);
    Check((r1 == 0x80000002u) == (r2 == 0x80000002u));  // one rule for "not an object"

    QV::QvMapStringToArrayOfObjects objects;
    QVRESULT const r3 = helper.JsonObjectToMapOfStringToArrayObjects(text, objects);
    Check(r3 == 0 || r3 == 0x80000000u || r3 == 0x80000002u);

    // Every escaped byte is printable or UTF-8, and a quote never stands unescaped.
    QV::QvString escaped = text;
    helper.EscapeControlCharacters(escaped);
    std::string_view const e = escaped.View();
    for (size_t i = 0; i < e.size(); ++i) {
        Check(static_cast<unsigned char>(e[i]) >= 0x20);
        if (e[i] == '\\') {
            ++i;
            Check(i < e.size());
        } else {
            Check(e[i] != '"');
        }
    }
    return 0;
}
