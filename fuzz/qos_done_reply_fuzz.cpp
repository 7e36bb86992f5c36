// Feeds arbitrary bytes to the QoS client as the controller's reply to a done report: the first
// byte picks the status, the rest is the body. No crash; the result is one of the done report's
// codes, and success needs a readable 2xx reply with a code or a message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "applayer/qos_replies.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0) return 0;
    static constexpr int kStatuses[] = {200, 201, 204, 206, 302, 400, 401, 403, 404, 405, 500, 510, 511};
    int const status = kStatuses[data[0] % (sizeof kStatuses / sizeof kStatuses[0])];
    std::string const body(reinterpret_cast<char const*>(data + 1), size - 1);
    TamselAppLayer::QosDoneResponse done;
    int const r = TamselAppLayer::QosReplies::DoneResult(status, body, done);
    switch (r) {
        case 0:
            if (status < 200 || status > 299 || !done.VerifyFields()) std::abort();
            if (done.message.find('"') != std::string::npos) std::abort();
            break;
        case 1: case 2: case 3: case 4: case 9: break;
        default: std::abort();
    }
    return 0;
}
