// The helper's request packet: any packet decodes or is refused with a reason; a decoded one
// encodes back to a packet that decodes to the same request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string const packet(reinterpret_cast<const char*>(data), size);
    std::string why;
    auto const request = TamselHelper::DecodeRequest(packet, why);
    if (!request) {
        if (why.empty()) std::abort();
        return 0;
    }
    std::string again;
    auto const round = TamselHelper::DecodeRequest(TamselHelper::EncodeRequest(*request), again);
    if (!round || round->updatePath != request->updatePath || round->appPID != request->appPID ||
        round->dataDir != request->dataDir || round->installFileName != request->installFileName) {
        std::abort();
    }
    TamselHelper::DecodeReply(packet);
    return 0;
}
