// A process environment as /proc gives it: bounded, and every kept entry is "NAME=value".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "peer_process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto const env = TamselHelper::ParseEnviron(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!env) return 0;
    if (env->size() > TamselHelper::kMaxEnvironEntries) std::abort();
    for (auto const& e : *env) {
        size_t const eq = e.find('=');
        if (eq == std::string::npos || eq == 0 || e.find('\0') != std::string::npos) std::abort();
    }
    return 0;
}
