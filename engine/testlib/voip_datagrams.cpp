/*
 * Builds and parses the VoIP call's datagrams for both ends. Each writer puts the type first, then
 * the session, then its own fields into a Writer sized for exactly that header, and Take hands out
 * the bytes. Both readers begin with ReadType, which resets the result and reads the type, then
 * read the remaining fields in wire order from the same stream. Nothing is kept between calls. A
 * field moved in a writer has to move in the reader of the other end too.
 */
#include "testlib/voip_datagrams.h"

#include <algorithm>
#include <cstring>

#include "testlib/data_streams.h"

namespace Trevanta {
namespace {

// A stream over a local buffer, copied out whole or not at all.
class Writer {
public:
    // The stream keeps a raw pointer into buffer_, so buffer_ must not be resized and a Writer
    // must not be copied: the copy's stream would still write into the first one's buffer.
    explicit Writer(int capacity) : buffer_(static_cast<size_t>(capacity)) {
        stream_.buffer = buffer_.data();
        stream_.capacity = static_cast<uint32_t>(capacity);
    }
    DataOutputStream* operator->() { return &stream_; }
    DataOutputStream* get() { return &stream_; }
    // The header written so far, padded with `payload` up to `length` bytes.
    std::vector<uint8_t> Take(int length = 0, const uint8_t* payload = nullptr) {
        // An overflowed stream holds only part of a datagram, so nothing is handed out.
        if (DSoverflowed(&stream_)) return {};
        std::vector<uint8_t> out(buffer_.begin(), buffer_.begin() + stream_.count);
        // A length at or below the header size, negative included, leaves the header whole and
        // adds nothing. With an 18-byte header and a length of 160, 142 bytes come from payload,
        // which must hold that many; a null payload leaves zeros.
        if (length > static_cast<int>(out.size())) {
            size_t tail = static_cast<size_t>(length) - out.size();
            size_t at = out.size();
            out.resize(static_cast<size_t>(length), 0);
            if (payload) memcpy(out.data() + at, payload, tail);
        }
        return out;
    }

private:
    std::vector<uint8_t> buffer_;
    DataOutputStream stream_;
};

// Puts the value in the upper half of a long. As DSwriteLong sends the low word first, 5 goes out
// as four zero bytes followed by 00 00 00 05. The shift is done unsigned so that values from
// 0x80000000 up do not overflow a signed type.
int64_t HighWord(uint32_t value) { return static_cast<int64_t>(static_cast<uint64_t>(value) << 32); }

bool ReadSession(DataInputStream* in, VoipDatagram* out) {
    int64_t session;
    if (!DSreadJAVALong(in, &session)) return false;
    out->session = static_cast<uint64_t>(session);
    return true;
}

// Undoes HighWord: the upper half is the value and the lower half is dropped unchecked.
bool ReadHigh(DataInputStream* in, uint32_t* out) {
    int64_t value;
    if (!DSreadJAVALong(in, &value)) return false;
    *out = static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32);
    return true;
}

bool ReadU32(DataInputStream* in, uint32_t* out) { return DSreadUnsigned(in, out) == 1; }

bool ReadType(const uint8_t* bytes, int length, DataInputStream* in, VoipDatagram* out) {
    // These refusals leave *out as it was; past this point it is reset, and a later failed read
    // can leave it partly filled. Callers should use it only after a true result.
    if (!bytes || length < 2 || !out) return false;
    *out = VoipDatagram{};
    InitDataInputStream(in, bytes, std::min(length, kVoipMaxDatagram));
    return DSreadUShort(in, &out->type) == 1;
}

}  // namespace

std::vector<uint8_t> WriteVoipStartUpload(uint64_t session, uint32_t packets, uint32_t durationS,
                                          uint32_t bytesPerPacket) {
    // 2 type + 8 session + 8 packets + 4 duration + 4 bytes per packet; a field added below needs
    // more capacity, or Take returns an empty datagram.
    Writer w(26);
    DSwriteUShort(w.get(), kVoipStartUpload);
    DSwriteLong(w.get(), static_cast<int64_t>(session));
    DSwriteLong(w.get(), HighWord(packets));
    DSwriteUnsigned(w.get(), durationS);
    DSwriteUnsigned(w.get(), bytesPerPacket);
    return w.Take();
}

// Serves both "started" answers, which differ only in their type; the type is written as given.
std::vector<uint8_t> WriteVoipSessionOk(uint16_t type, uint64_t session) {
    Writer w(10);
    DSwriteUShort(w.get(), type);
    DSwriteLong(w.get(), static_cast<int64_t>(session));
    return w.Take();
}

std::vector<uint8_t> WriteVoipUpPacket(uint64_t session, uint32_t index, int bytesPerPacket, const uint8_t* payload) {
    Writer w(kVoipUpHeader);
    DSwriteUShort(w.get(), kVoipVoicePacket);
    DSwriteLong(w.get(), static_cast<int64_t>(session));
    DSwriteLong(w.get(), HighWord(index));
    // Only the upper end is limited here, to 1468 bytes, so at most 1450 are taken from payload.
    // Take deals with sizes below the header.
    return w.Take(std::min(bytesPerPacket, kVoipMaxBytesPerPacket), payload);
}

std::vector<uint8_t> WriteVoipPageRequest(uint64_t session, uint32_t page) {
    Writer w(14);
    DSwriteUShort(w.get(), kVoipPageRequest);
    DSwriteLong(w.get(), static_cast<int64_t>(session));
    DSwriteUnsigned(w.get(), page);
    return w.Take();
}

std::vector<uint8_t> WriteVoipPage(uint64_t session, uint32_t page, const int32_t* times, int count) {
    // A negative count gives a page without entries and one above 256 is cut, so the capacity
    // below is always enough. The caller's times must hold the clamped count.
    count = std::clamp(count, 0, kVoipPageEntries);
    Writer w(14 + 4 * kVoipPageEntries);
    DSwriteUShort(w.get(), kVoipPage);
    DSwriteLong(w.get(), static_cast<int64_t>(session));
    DSwriteUnsigned(w.get(), page);
    for (int i = 0; i < count; ++i) DSwriteInt(w.get(), times[i]);
    return w.Take();
}

std::vector<uint8_t> WriteVoipStartDownload(uint64_t session, uint32_t bytesPerPacket, uint32_t durationS,
                                            uint32_t packetsPerSecond, uint16_t dscp) {
    Writer w(24);
    DSwriteUShort(w.get(), kVoipStartDownload);
    DSwriteLong(w.get(), static_cast<int64_t>(session));
    DSwriteUnsigned(w.get(), bytesPerPacket);
    DSwriteUnsigned(w.get(), durationS);
    DSwriteUnsigned(w.get(), packetsPerSecond);
    DSwriteUShort(w.get(), dscp);
    return w.Take();
}

std::vector<uint8_t> WriteVoipDownPacket(uint64_t session, uint32_t sendMs, uint32_t index, int bytesPerPacket,
                                         const uint8_t* payload) {
    Writer w(kVoipDownHeader);
    DSwriteUShort(w.get(), kVoipVoicePacket);
    DSwriteLong(w.get(), static_cast<int64_t>(session));
    // Downstream the long carries the send time and the index follows as a plain 32-bit field,
    // while upstream the long carries the index.
    DSwriteLong(w.get(), HighWord(sendMs));
    DSwriteUnsigned(w.get(), index);
    return w.Take(std::min(bytesPerPacket, kVoipMaxBytesPerPacket), payload);
}

bool ReadVoipAgentDatagram(const uint8_t* bytes, int length, VoipDatagram* out) {
    DataInputStream in;
    if (!ReadType(bytes, length, &in, out)) return false;
    switch (out->type) {
        case kVoipUploadStarted:
        case kVoipDownloadStarted:
            return ReadSession(&in, out);
        // The same type number has another layout in ReadVoipServerDatagram: read there, a
        // downstream packet would give its send time as the index.
        case kVoipVoicePacket:
            return ReadSession(&in, out) && ReadHigh(&in, &out->sendMs) && ReadU32(&in, &out->index);
        case kVoipPage: {
            if (!ReadSession(&in, out) || !ReadU32(&in, &out->page)) return false;
            int32_t time;
            // The entry count is not in the datagram: entries are read until one fails or 256 are
            // held, so a short or even empty page is accepted.
            while (static_cast<int>(out->times.size()) < kVoipPageEntries && DSreadInt(&in, &time))
                out->times.push_back(time);
            return true;
        }
        default:
            return false;
    }
}

bool ReadVoipServerDatagram(const uint8_t* bytes, int length, VoipDatagram* out) {
    DataInputStream in;
    if (!ReadType(bytes, length, &in, out)) return false;
    switch (out->type) {
        case kVoipStartUpload:
            return ReadSession(&in, out) && ReadHigh(&in, &out->packets) && ReadU32(&in, &out->durationS) &&
                   ReadU32(&in, &out->bytesPerPacket);
        case kVoipVoicePacket:
            return ReadSession(&in, out) && ReadHigh(&in, &out->index);
        case kVoipPageRequest:
            return ReadSession(&in, out) && ReadU32(&in, &out->page);
        case kVoipStartDownload:
            if (!ReadSession(&in, out) || !ReadU32(&in, &out->bytesPerPacket) || !ReadU32(&in, &out->durationS) ||
                !ReadU32(&in, &out->packetsPerSecond))
                return false;
            // The datagram may end after packets per second, at 22 bytes; the field is then set to
            // 0 whatever the failed read did to it.
            if (!DSreadUShort(&in, &out->dscp)) out->dscp = 0;
            return true;
        default:
            return false;
    }
}

}  // namespace Trevanta
