// The analysis and the report body over arbitrary send and receive times, windows and discard
// limits (run under UBSan: no overflow, no division by zero); the figures stay in their ranges.
// The older summary, score and per-packet forms run over the same results.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "testlib/voip_report.h"
#include "testlib/voip_results.h"

using namespace Trevanta;

namespace {

uint32_t Take(const uint8_t*& data, size_t& size) {
    uint32_t v = 0;
    size_t n = size < 4 ? size : 4;
    memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
}

void Fill(VoipDirectionResult* r, const uint8_t*& data, size_t& size, int packets) {
    for (int i = 0; i < packets; ++i) {
        r->sent.push_back(Take(data, size));
        uint32_t v = Take(data, size);
        r->received.push_back((v & 7) == 0 ? kVoipNoPacket : static_cast<int32_t>(v));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12) return 0;
    int packets = static_cast<int>(Take(data, size) % 600);
    int window = static_cast<int>(Take(data, size));
    int discard = static_cast<int>(Take(data, size));
    VoipDirectionResult up, down;
    Fill(&up, data, size, packets);
    Fill(&down, data, size, packets);
    // The older forms over the raw arrivals: the swap count never exceeds every pair out of turn.
    int64_t swaps = getOrderMetric(up.received.data(), packets);
    if (swaps < 0 || swaps > static_cast<int64_t>(packets) * (packets - 1) / 2) abort();
    ProcessVoipResults(&up, "Upstream", packets, window, discard);
    ProcessVoipResults(&down, "Downstream", packets, window, discard);
    if (packets > 0 && (up.loss < 0 || up.loss > 10000 || up.order < 0 || up.order > 10000)) abort();
    VoipProcessReport(up, discard);
    ShowMOSScore("Down", down.meanJitter, down.loss / 10);
    FormatVoipReport(down, packets);
    std::vector<int32_t> compacted = down.received;
    std::vector<uint32_t> sent = down.sent;
    if (RemoveNoResponses(compacted.data(), sent.data(), packets) > packets) abort();
    VoipReportInput in;
    in.up = &up;
    in.down = &down;
    in.packets = packets;
    in.lossWindow = window;
    in.mosX10 = GetMOSScoreX10(up, down, true);
    if (in.mosX10 < 0 || in.mosX10 > 43) abort();
    SendV8VoipResults(in);
    return 0;
}
