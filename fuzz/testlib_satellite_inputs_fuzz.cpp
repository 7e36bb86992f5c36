// Feeds arbitrary bytes to what a satellite reads from its controller and its clients: the file
// list, a configuration-document request path and the document whose client address is filled
// in. Entries stay within their bounds and the rewrite keeps the text around the address.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "testlib/satellite_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view const input(reinterpret_cast<const char*>(data), size);
    auto const entries = Trevanta::DecodeServerFileList(input);
    if (entries.size() > Trevanta::kMaxFileListEntries) std::abort();
    for (auto const& e : entries) {
        if (e.size > Trevanta::kMaxCachedFile || e.name.size() > size || e.source.size() > size) std::abort();
        if (e.name.find_first_of(std::string_view("\0\n\r,", 4)) != std::string::npos) std::abort();
    }
    int id = 0;
    if (Trevanta::VlsTestIdFromPath(input, &id) && (id < -999999999 || id > 999999999)) std::abort();
    std::string out;
    if (Trevanta::RewriteVlsClientIp(input, 0x7F000001, &out)) {
        if (out.find("vls.clientip=127.0.0.1") == std::string::npos) std::abort();
        if (out.size() > input.size() + 16) std::abort();
    }
    return 0;
}
