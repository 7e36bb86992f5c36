/*
 * Hands out embedded files by name in two forms: a prebuilt reply looked up in a map, and the bare
 * bytes found by scanning the table. Both results point into storage that lasts as long as the
 * program, so callers free nothing.
 */
#include "testlib/web_files.h"

#include <map>

#include "testlib/http_request.h"

namespace Trevanta {
namespace {

// Replies made once, on first use; never changed afterwards.
const std::map<std::string, std::string, std::less<>>& Responses() {
    // A function-local static is initialised once even when threads meet here, and the map is
    // never deleted, so returned pointers stay valid through exit.
    static const auto* const responses = [] {
        auto* map = new std::map<std::string, std::string, std::less<>>();
        for (size_t i = 0; i < kEmbeddedFileCount; ++i) {
            EmbeddedFileData const& f = kEmbeddedFiles[i];
            std::string reply = FormatHttpResponseHeader("HTTP/1.1 200 OK\r\n", f.name, f.size);
            reply.append(reinterpret_cast<const char*>(f.bytes), f.size);
            // A repeated name keeps its first entry, the same one the scan in EmbeddedFragment
            // finds.
            map->emplace(f.name, std::move(reply));
        }
        return map;
    }();
    return *responses;
}

}  // namespace

const std::string* EmbeddedFileResponse(std::string_view name) {
    auto const& responses = Responses();
    auto const it = responses.find(name);
    return it == responses.end() ? nullptr : &it->second;
}

std::string_view EmbeddedFragment(std::string_view name) {
    for (size_t i = 0; i < kEmbeddedFileCount; ++i) {
        if (name == kEmbeddedFiles[i].name) {
            return {reinterpret_cast<const char*>(kEmbeddedFiles[i].bytes), kEmbeddedFiles[i].size};
        }
    }
    return {};
}

}  // namespace Trevanta
