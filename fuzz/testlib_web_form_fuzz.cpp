// Feeds arbitrary bytes to the management pages' form reader as a posted body: every field is
// applied to a working copy of the configuration record, logged in or not. Without the login
// only the typed password may be taken, and the record must not change.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "testlib/web_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bool const loggedIn = data[0] & 1;
    std::string_view const body(reinterpret_cast<const char*>(data + 1), size - 1);
    Trevanta::AgentConfigRecord work;
    Trevanta::AgentConfigRecord const original = work;
    Trevanta::ConfigPost post;
    for (auto const& [name, value] : Trevanta::SplitFormBody(body)) {
        if (name.size() > Trevanta::kMaxFormItem || value.size() > Trevanta::kMaxFormItem) std::abort();
        Trevanta::ProcessConfigItem(name, value, loggedIn, &work, &post);
    }
    if (!loggedIn && memcmp(work.bytes, original.bytes, sizeof work.bytes) != 0) std::abort();
    return 0;
}
