// Feeds arbitrary bytes to the application test schedule's readers as a server's replies: the
// schedule (spec id line), the "vls" reply (spec line) and the spec value itself. No crash; the
// decoded tests stay within their bounds and each has its "testtype".

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "testlib/app_test_schedule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view const text(reinterpret_cast<const char*>(data), size);
    int id = 0;
    Trevanta::FindAppScheduleSpecId(text, &id);
    std::string value;
    if (!Trevanta::FindAppTestSpec(text, &value)) value.assign(text);
    for (const auto& test : Trevanta::DecodeAppTest(value)) {
        if (test.size() > Trevanta::kMaxAppTestKeys || test.count("testtype") != 1) std::abort();
    }
    if (Trevanta::DecodeAppTest(value).size() > static_cast<size_t>(Trevanta::kMaxAppTests)) std::abort();
    return 0;
}
