/*
 * Encodes the agent's requests to the stream server and decodes the server's two answers. Builders
 * write into an output stream and hand it to Finish, which yields the bytes; readers go through
 * Input and check the type before reporting success.
 */
#include "testlib/plc_messages.h"

#include <algorithm>

#include "testlib/data_streams.h"
#include "testlib/plc_interval.h"

namespace Trevanta {

namespace {

constexpr uint16_t kFindServer = 1;
constexpr uint16_t kServerHere = 2;
constexpr uint16_t kStartStream = 3;
constexpr uint16_t kStreamStarted = 4;
// The value skipped here, 5, is kPlcDataMessage, which PlcInterval::TakePayload reads.
constexpr uint16_t kStopStream = 6;

// Takes over the stream: the bytes are copied out before it is deleted. An overflow gives an empty
// vector, which PlcSend refuses to send.
std::vector<uint8_t> Finish(DataOutputStream* out) {
    std::vector<uint8_t> bytes;
    if (!DSoverflowed(out)) bytes.assign(out->buffer, out->buffer + out->count);
    DeleteDataOutputStream(out, false);
    return bytes;
}

std::vector<uint8_t> TypeAndMagic(uint16_t type) {
    DataOutputStream out;
    InitDataOutputStream(&out, 16);
    DSwriteUShort(&out, type);
    DSwriteUnsigned(&out, kPlcMagic);
    return Finish(&out);
}

void Input(DataInputStream* in, const uint8_t* data, size_t length) {
    // The cap keeps the cast to int in range. Longer datagrams still pass, since the readers look
    // at the leading fields alone.
    InitDataInputStream(in, data, static_cast<int>(std::min<size_t>(length, 64)));
}

}  // namespace

std::vector<uint8_t> BuildPlcFindServer() { return TypeAndMagic(kFindServer); }

std::vector<uint8_t> BuildPlcStopStream() { return TypeAndMagic(kStopStream); }

std::vector<uint8_t> BuildPlcStartStream(uint32_t payloadBytes, uint32_t spacingMs, uint32_t packetsPerInterval) {
    DataOutputStream out;
    InitDataOutputStream(&out, 32);
    DSwriteUShort(&out, kStartStream);
    DSwriteUnsigned(&out, kPlcMagic);
    DSwriteUnsigned(&out, payloadBytes);
    DSwriteUnsigned(&out, spacingMs);
    DSwriteUnsigned(&out, packetsPerInterval);
    return Finish(&out);
}

bool ReadPlcServerHere(const uint8_t* data, size_t length) {
    if (data == nullptr) return false;
    DataInputStream in;
    Input(&in, data, length);
    uint16_t type = 0;
    uint32_t magic = 0;
    return DSreadUShort(&in, &type) && DSreadUnsigned(&in, &magic) && type == kServerHere && magic == kPlcMagic;
}

// This answer is matched by type without a magic word. The caller's id is left untouched on
// failure.
bool ReadPlcStreamStarted(const uint8_t* data, size_t length, uint16_t* streamId) {
    if (data == nullptr) return false;
    DataInputStream in;
    Input(&in, data, length);
    uint16_t type = 0, id = 0;
    if (!DSreadUShort(&in, &type) || !DSreadUShort(&in, &id) || type != kStreamStarted) return false;
    *streamId = id;
    return true;
}

}  // namespace Trevanta
