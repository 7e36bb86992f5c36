/*
 * Packs and unpacks the datagrams that a capacity test's client and server exchange. Encoders
 * append fields to a Writer that Start has opened with the type and token, then hand its buffer to
 * the caller; decoders chain Reader calls so that the first field that doesn't fit ends the
 * decode. Nothing is kept between calls. The body decoders step over the header without looking at
 * it, so the caller picks the decoder by the type from DecodeCapHeader. Field order and widths
 * must stay the same in an encoder and its decoder, and a decoder that returns false may have
 * filled part of its output.
 */
#include "testlib/udp_capacity_wire.h"

#include <algorithm>
#include <cstring>

namespace Trevanta {

namespace {

// A bounds-checked big-endian reader.
class Reader {
public:
    // A null pointer or a negative length counts as an empty datagram, so the first read of a
    // field fails instead of touching memory.
    Reader(const uint8_t* bytes, int length) : bytes_(bytes), length_(bytes && length > 0 ? length : 0) {}
    bool Bytes(void* out, int n) {
        // at_ never passes length_, so the subtraction can't go negative, while at_ + n could
        // overflow for a huge n. A failed read copies nothing and leaves at_ where it was.
        if (n < 0 || length_ - at_ < n) return Fail();
        // The zero case is skipped because bytes_ may be null then, and memcpy requires valid
        // pointers even for no bytes.
        if (n) memcpy(out, bytes_ + at_, static_cast<size_t>(n));
        at_ += n;
        return true;
    }
    bool U8(uint8_t* v) { return Bytes(v, 1); }
    bool U16(uint16_t* v) {
        uint8_t b[2];
        if (!Bytes(b, 2)) return false;
        *v = static_cast<uint16_t>(b[0] << 8 | b[1]);
        return true;
    }
    bool U32(uint32_t* v) {
        uint8_t b[4];
        if (!Bytes(b, 4)) return false;
        *v = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
             b[3];
        return true;
    }
    bool U64(uint64_t* v) {
        uint32_t high = 0;
        uint32_t low = 0;
        if (!U32(&high) || !U32(&low)) return false;
        *v = static_cast<uint64_t>(high) << 32 | low;
        return true;
    }
    // A 64-bit field whose value is its upper half.
    bool Upper(uint32_t* v) {
        // All eight bytes are consumed though the lower four are dropped, which keeps the next
        // field aligned: 00 00 10 00 00 00 00 00 reads as 4096.
        uint64_t whole = 0;
        if (!U64(&whole)) return false;
        *v = static_cast<uint32_t>(whole >> 32);
        return true;
    }
    bool Ok() const { return ok_; }

private:
    bool Fail() {
        ok_ = false;
        return false;
    }
    const uint8_t* bytes_;
    int length_;
    int at_ = 0;
    bool ok_ = true;
};

// Builds a datagram by appending big-endian fields. It sets no upper limit on the size; that is up
// to the encoders and their callers.
class Writer {
public:
    void U8(uint8_t v) { out_.push_back(v); }
    void U16(uint16_t v) {
        out_.push_back(static_cast<uint8_t>(v >> 8));
        out_.push_back(static_cast<uint8_t>(v));
    }
    void U32(uint32_t v) {
        // Highest byte first: 0x01020304 is stored as 01 02 03 04. The shift must be signed, since
        // the loop ends when it falls to -8.
        for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<uint8_t>(v >> shift));
    }
    void U64(uint64_t v) {
        U32(static_cast<uint32_t>(v >> 32));
        U32(static_cast<uint32_t>(v));
    }
    void Upper(uint32_t v) { U64(static_cast<uint64_t>(v) << 32); }
    void Bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }
    // Grows the datagram with zero bytes and never cuts it, so a size below what is already
    // written has no effect.
    void PadTo(size_t size) {
        if (out_.size() < size) out_.resize(size, 0);
    }
    // Moves the buffer out, so a Writer is done after this call.
    std::vector<uint8_t> Take() { return std::move(out_); }

private:
    std::vector<uint8_t> out_;
};

// Writes the 10 bytes of kCapHeaderLength (2 of type, 8 of token) that the decoders expect before
// a body.
Writer Start(uint16_t type, const CapToken& token) {
    Writer w;
    w.U16(type);
    w.Bytes(token.bytes, sizeof token.bytes);
    return w;
}

}  // namespace

bool DecodeCapHeader(const uint8_t* bytes, int length, CapHeader* header) {
    Reader r(bytes, length);
    return r.U16(&header->type) && r.Bytes(header->token.bytes, sizeof header->token.bytes);
}

// The two directions differ by one byte: after the 40 bytes up to totalPackets, downstream has pps
// at once (44 in all), upstream has the results flag first (45 in all). A wrong `upstream`
// therefore shifts pps by a byte, so it must come from the datagram's type.
bool DecodeCapStreamRequest(const uint8_t* bytes, int length, bool upstream, CapStreamRequest* q) {
    Reader r(bytes, length);
    CapHeader h;
    if (!r.U16(&h.type) || !r.Bytes(h.token.bytes, 8)) return false;
    if (!r.Bytes(q->serverId, kCapServerIdLength) || !r.U32(&q->packetSize) || !r.U16(&q->pps16) ||
        !r.U32(&q->totalPackets)) {
        return false;
    }
    // Set even for downstream, so a reused struct doesn't carry the flag of an earlier upstream
    // request.
    q->withResults = 0;
    if (upstream && !r.U8(&q->withResults)) return false;
    return r.U32(&q->pps);
}

// Needs 46 bytes; padding after them is ignored. The magic is handed over as received, and
// comparing it is left to the caller.
bool DecodeCapUpstreamData(const uint8_t* bytes, int length, CapUpstreamData* d) {
    Reader r(bytes, length);
    uint8_t header[kCapHeaderLength];
    return r.Bytes(header, sizeof header) && r.Bytes(d->serverId, kCapServerIdLength) && r.U64(&d->uploadId) &&
           r.U32(&d->magic) && r.U32(&d->index);
}

bool DecodeCapResultsRequest(const uint8_t* bytes, int length, CapResultsRequest* q) {
    Reader r(bytes, length);
    uint8_t header[kCapHeaderLength];
    return r.Bytes(header, sizeof header) && r.Bytes(q->serverId, kCapServerIdLength) && r.U64(&q->uploadId) &&
           r.U8(&q->page);
}

// The fixed part takes 38 bytes and each entry 8, so a full page of 125 entries is 1038 bytes.
bool DecodeCapResultsPage(const uint8_t* bytes, int length, CapResultsPage* p) {
    Reader r(bytes, length);
    uint8_t header[kCapHeaderLength];
    uint16_t loss = 0;
    uint32_t count = 0;
    uint32_t first = 0;
    if (!r.Bytes(header, sizeof header) || !r.Upper(&p->elapsedMs) || !r.Upper(&p->bytes) || !r.U16(&loss) ||
        !r.U8(&p->page) || !r.U8(&p->pages) || !r.U32(&count) || !r.U32(&first)) {
        return false;
    }
    p->loss = static_cast<int16_t>(loss);
    p->firstIndex = static_cast<int32_t>(first);
    // Both fields are read unsigned, so a value of 0x80000000 or more shows up as negative here.
    // Refusal comes before the clear, which leaves the page's old entries in place beside new
    // header fields.
    if (static_cast<int32_t>(count) < 0 || p->firstIndex < 0) return false;
    p->entries.clear();
    // The count is the sender's word: only entries the datagram holds are read.
    for (uint32_t i = 0; i < count && i < kCapEntriesPerPage; ++i) {
        uint32_t ms = 0;
        uint32_t b = 0;
        // A cut-off pair is dropped whole and the page still counts as decoded, so entries.size()
        // may be less than the announced count.
        if (!r.U32(&ms) || !r.U32(&b)) break;
        p->entries.emplace_back(static_cast<int32_t>(ms), static_cast<int32_t>(b));
    }
    return true;
}

bool DecodeCapDownstreamData(const uint8_t* bytes, int length, uint32_t* index) {
    Reader r(bytes, length);
    uint8_t header[kCapHeaderLength];
    return r.Bytes(header, sizeof header) && r.U32(index);
}

bool DecodeCapError(const uint8_t* bytes, int length, uint32_t* code) {
    Reader r(bytes, length);
    uint8_t header[kCapHeaderLength];
    return r.Bytes(header, sizeof header) && r.U32(code);
}

// The id is a raw 20-byte field that may fill its array without a terminating zero, so it must be
// handled by length and not as a C string.
bool DecodeCapInfo(const uint8_t* bytes, int length, CapInfo* info) {
    Reader r(bytes, length);
    uint8_t header[kCapHeaderLength];
    return r.Bytes(header, sizeof header) && r.Bytes(info->serverId, kCapServerIdLength) &&
           r.Upper(&info->limits.maxBytesPerTest) && r.Upper(&info->limits.maxBytesPerSec) &&
           r.U32(&info->limits.maxPps);
}

bool DecodeCapUpstreamReady(const uint8_t* bytes, int length, uint64_t* uploadId) {
    Reader r(bytes, length);
    uint8_t header[kCapHeaderLength];
    return r.Bytes(header, sizeof header) && r.U64(uploadId);
}

std::vector<uint8_t> EncodeCapError(const CapToken& token, uint32_t code) {
    Writer w = Start(kCapError, token);
    w.U32(code);
    return w.Take();
}

std::vector<uint8_t> EncodeCapInfo(const CapToken& token, const char* serverId, const CapServerLimits& limits) {
    Writer w = Start(kCapInfo, token);
    char id[kCapServerIdLength] = {};
    // A shorter id is padded with zeros, a longer one is cut at 20 bytes, and a null one leaves
    // the field all zeros.
    if (serverId) memcpy(id, serverId, strnlen(serverId, kCapServerIdLength));
    w.Bytes(id, sizeof id);
    w.Upper(limits.maxBytesPerTest);
    w.Upper(limits.maxBytesPerSec);
    w.U32(limits.maxPps);
    return w.Take();
}

std::vector<uint8_t> EncodeCapDownstreamData(const CapToken& token, uint32_t index, uint32_t packetSize) {
    Writer w = Start(kCapDownstreamData, token);
    w.U32(index);
    // Header and index already take 14 bytes, so a smaller packetSize still gives 14; a size of
    // 300 adds 286 zeros.
    w.PadTo(std::max<uint32_t>(packetSize, kCapMinDataPacket));
    return w.Take();
}

std::vector<uint8_t> EncodeCapUpstreamReady(const CapToken& token, uint64_t uploadId) {
    Writer w = Start(kCapUpstreamReady, token);
    w.U64(uploadId);
    return w.Take();
}

std::vector<uint8_t> EncodeCapResultsPage(const CapToken& token, const CapResultsPage& page) {
    Writer w = Start(kCapResultsPage, token);
    w.Upper(page.elapsedMs);
    w.Upper(page.bytes);
    w.U16(static_cast<uint16_t>(page.loss));
    w.U8(page.page);
    w.U8(page.pages);
    // Count and loop use the same clipped number, so the count matches the pairs that follow.
    // Entries past the 125th are not sent; a longer list has to be split over pages by the caller.
    const size_t n = std::min<size_t>(page.entries.size(), kCapEntriesPerPage);
    w.U32(static_cast<uint32_t>(n));
    w.U32(static_cast<uint32_t>(page.firstIndex));
    for (size_t i = 0; i < n; ++i) {
        w.U32(static_cast<uint32_t>(page.entries[i].first));
        w.U32(static_cast<uint32_t>(page.entries[i].second));
    }
    return w.Take();
}

std::vector<uint8_t> EncodeCapInfoRequest(const CapToken& token) { return Start(kCapInfoRequest, token).Take(); }

// The direction sets both the type and the presence of the flag byte, which keeps the two in step
// for the decoder.
std::vector<uint8_t> EncodeCapStreamRequest(const CapToken& token, bool upstream, const CapStreamRequest& q) {
    Writer w = Start(upstream ? kCapBeginUpstream : kCapStartDownstream, token);
    w.Bytes(q.serverId, kCapServerIdLength);
    w.U32(q.packetSize);
    w.U16(q.pps16);
    w.U32(q.totalPackets);
    if (upstream) w.U8(q.withResults);
    w.U32(q.pps);
    return w.Take();
}

std::vector<uint8_t> EncodeCapUpstreamData(const CapToken& token, const CapUpstreamData& d, uint32_t packetSize) {
    Writer w = Start(kCapUpstreamData, token);
    w.Bytes(d.serverId, kCapServerIdLength);
    w.U64(d.uploadId);
    w.U32(d.magic);
    w.U32(d.index);
    // The fields take 46 bytes, so a smaller packetSize still sends 46.
    w.PadTo(packetSize);
    return w.Take();
}

std::vector<uint8_t> EncodeCapResultsRequest(const CapToken& token, const CapResultsRequest& q) {
    Writer w = Start(kCapResultsRequest, token);
    w.Bytes(q.serverId, kCapServerIdLength);
    w.U64(q.uploadId);
    w.U8(q.page);
    return w.Take();
}

}  // namespace Trevanta
