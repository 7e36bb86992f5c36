// The video server's request side on arbitrary bytes: the RTSP request reader (byte by byte,
// several requests in a row) and the SETUP URL parameters, then the reply builder. No crash, no
// out-of-bounds access, every accepted setup within the bounds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "testlib/video_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Trevanta;
    RtspRequestReader reader;
    for (size_t i = 0; i < size; ++i) {
        const RtspRequestReader::State state = reader.Feed(static_cast<char>(data[i]));
        if (state == RtspRequestReader::State::kReading) continue;
        if (state == RtspRequestReader::State::kComplete) {
            VideoSetup setup;
            if (ParseVideoUrl(reader.Url(), &setup) && VideoSetupAllowed(setup)) {
                if (setup.video.pps > kVideoMaxPps || setup.audio.bytes > kVideoMaxPacketBytes ||
                    setup.durationMs > kVideoMaxDurationMs) {
                    std::abort();
                }
            }
            (void)BuildRtspReply(200, reader.CSeqLine(), "", "", "");
        }
        reader.Reset();
    }
    return 0;
}
