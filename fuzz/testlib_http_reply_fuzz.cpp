// Feeds arbitrary bytes to the test library's HTTP reply parser as a server would send them:
// split into pieces where the input says, with and without whole-body delivery, then the peer's
// close. No crash, no body past 1 MiB kept, no callback with more than was announced.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "testlib/http_session.h"

namespace {

struct Seen {
    long long bytes = 0;
};

int Count(const char* bytes, int length, void* context, Trevanta::HttpSession*) {
    if (length < 0 || (length > 0 && !bytes)) std::abort();
    static_cast<Seen*>(context)->bytes += length;
    return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool whole = data[0] & 1;
    const size_t step = 1 + data[1] % 64;
    Seen seen;
    Trevanta::HttpSession* s = Trevanta::NewHTTPSession(Count, &seen, whole);
    const char* text = reinterpret_cast<const char*>(data + 2);
    size_t left = size - 2;
    for (size_t at = 0; at < left; at += step) {
        size_t n = left - at < step ? left - at : step;
        Trevanta::HttpProcessData(s, text + at, static_cast<int>(n));
    }
    Trevanta::HttpPeerClosed(s);
    if (whole && seen.bytes > Trevanta::kMaxWholeBody) std::abort();
    if (s->info.contentLength >= 0 && !s->chunked && s->info.bodySeen > s->info.contentLength) std::abort();
    (void)Trevanta::HttpResultStatus(s);
    Trevanta::DeleteHTTPSession(s);
    return 0;
}
