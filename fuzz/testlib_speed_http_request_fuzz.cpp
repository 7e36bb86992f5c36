// The HTTP speed server's request classifier on arbitrary request heads: no crash, no
// out-of-bounds access, an upload's length within 1..120000 ms or refused.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "testlib/tcp_speed_http.h"
#include "testlib/tcp_speed_server.h"
#include "testlib/test_errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Trevanta;
    const HttpSpeedRequest r = ParseHttpSpeedRequest(std::string(reinterpret_cast<const char*>(data), size));
    if (r.kind == HttpSpeedKind::kUpload && r.lengthMs != kBadParameter &&
        (r.lengthMs < 1 || r.lengthMs > kMaxUploadTestLengthMs)) {
        std::abort();
    }
    if (r.contentLength < -1) std::abort();
    return 0;
}
