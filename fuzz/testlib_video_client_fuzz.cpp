// The video client's readers on arbitrary bytes: the first byte picks the split of the rest
// between an RTSP reply (byte by byte), the interleaved media reader (in pieces of varying
// size) and the "video" test spec. No crash, no out-of-bounds access, no packet shorter than its
// id and time, no body beyond its bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "testlib/video_client_wire.h"
#include "testlib/video_test_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Trevanta;
    if (size < 1) return 0;
    const size_t split = size > 1 ? data[0] % size : 0;
    const uint8_t* rest = data + 1;
    const size_t restSize = size - 1;
    const size_t replyBytes = std::min(split, restSize);

    RtspReplyReader reply;
    for (size_t i = 0; i < replyBytes; ++i) {
        if (reply.Feed(static_cast<char>(rest[i])) != RtspReplyReader::State::kReading) break;
    }
    if (reply.Body().size() > static_cast<size_t>(RtspReplyReader::kMaxBodyBytes)) std::abort();
    if (reply.AudioChannel() > 255 || reply.VideoChannel() > 255) std::abort();

    InterleavedReader media;
    size_t at = replyBytes;
    size_t piece = 1;
    while (at < restSize) {
        const size_t n = std::min(piece, restSize - at);
        size_t used = 0;
        const InterleavedReader::State state = media.Feed(rest + at, n, &used);
        if (used > n) std::abort();
        if (state == InterleavedReader::State::kPacket && media.Packet().length < 8) std::abort();
        if (state == InterleavedReader::State::kBad) break;
        at += used;
        piece = piece * 3 % 97 + 1;
    }

    VideoTestParams params;
    DecodeVideoTestSpec(std::string(reinterpret_cast<const char*>(rest), restSize), false, &params);
    if (params.video.bytes < 8 || params.video.bytes > 65535 || params.audio.pps > 10000 || params.durationMs < 0)
        std::abort();
    return 0;
}
