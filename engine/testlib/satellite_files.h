#pragma once
// What a satellite reads from its controller, as pure code over text: the list of files to
// cache ("/velora/satellite/hbsslist"), the test id of a configuration-document request and the
// client address written into that document. Reentrant; fuzzed by testlib_satellite_inputs_fuzz.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Trevanta {

// A single cached file is at most this big.
constexpr uint32_t kMaxCachedFile = 499999;

struct ServerFileEntry {
    std::string name;    // the cache name (after "file=/")
    std::string source;  // the path to fetch (after "getfrom=/")
    uint32_t size = 0;   // the listed size (0 when none was given)
};

// Entries in reply order: "file=/<name>", optionally "size=<bytes>" on the same line, then
// "getfrom=/<path>". Names and paths end at NUL, LF, CR or ",". An entry with a size over
// kMaxCachedFile, or a size that is negative or not a number, is refused ("Reject %s - too
// large" or "Reject %s - bad size" in the audit log); at most kMaxFileListEntries are kept.
constexpr size_t kMaxFileListEntries = 4096;
std::vector<ServerFileEntry> DecodeServerFileList(std::string_view body);

// The number after "testid=" in a request path (bounded: at most nine digits with an optional
// "-"); -2 without one; false for a malformed or too long number.
bool VlsTestIdFromPath(std::string_view path, int* testId);

// The document with the value after "vls.clientip=" (up to CR, LF or the end) replaced by the
// dotted address; false (document unchanged) when it has no such key.
bool RewriteVlsClientIp(std::string_view document, uint32_t clientAddress, std::string* out);

}  // namespace Trevanta
