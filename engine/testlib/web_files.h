#pragma once
// The agent web server's 14 static files (images, style sheet and the page fragments the
// management pages embed), built into the program from engine/testlib/web_files. Read-only;
// safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace Trevanta {

struct EmbeddedFileData {
    const char* name;
    const unsigned char* bytes;
    size_t size;
};

extern const EmbeddedFileData kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

// The complete HTTP reply (status line, header and body) of the file of exactly that name;
// null when there is none.
const std::string* EmbeddedFileResponse(std::string_view name);
// A page fragment ("pagetop.html" ...) without its HTTP header; empty when there is none.
std::string_view EmbeddedFragment(std::string_view name);

}  // namespace Trevanta
