/*
 * Encodes one DNS address question and walks the bytes of a reply, with no state kept between
 * calls. BuildDnsQuery turns dotted text into length-prefixed labels behind a fixed header.
 * ReadDnsAnswer checks the header, steps over the question and then goes through the answer
 * records until it meets an address, using SkipName to get past each name. DnsNameText is the
 * separate path that follows compression pointers to give a name as text.
 */
#include "testlib/dns_message.h"

#include <cstring>

namespace Trevanta {

namespace {

constexpr size_t kHeaderBytes = 12;
constexpr uint16_t kRecursionDesired = 0x0100;
constexpr uint16_t kTypeAddress = 1;
constexpr uint16_t kTypeAlias = 5;
constexpr uint16_t kClassInternet = 1;
constexpr uint8_t kPointerBits = 0xC0;
constexpr int kMaxPointerHops = 32;

void Put16(std::vector<uint8_t>* out, uint16_t v) {
    out->push_back(static_cast<uint8_t>(v >> 8));
    out->push_back(static_cast<uint8_t>(v & 0xff));
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Moves `*pos` past the name there: labels up to a zero byte or a 2-byte pointer. False when
// the name is malformed (a 0x40 or 0x80 length prefix, over 255 bytes) or leaves the datagram.
bool SkipName(const uint8_t* data, size_t length, size_t* pos) {
    size_t p = *pos;
    size_t start = p;
    for (;;) {
        // Checked on each pass because a label's length can carry `p` past the end of the
        // datagram. The zero byte may sit at offset 254 at most, which makes 255 bytes in all.
        if (p >= length || p - start >= kDnsMaxNameBytes) return false;
        uint8_t b = data[p];
        if (b == 0) {
            *pos = p + 1;
            return true;
        }
        if ((b & kPointerBits) == kPointerBits) {
            if (p + 2 > length) return false;
            *pos = p + 2;
            return true;
        }
        if ((b & kPointerBits) != 0) return false;
        p += 1 + static_cast<size_t>(b);
    }
}

}  // namespace

bool BuildDnsQuery(const std::string& name, uint16_t identifier, std::vector<uint8_t>* out) {
    out->clear();
    std::string body = name;
    // "a.com." and "a.com" encode alike, while "." becomes empty and fails below.
    if (!body.empty() && body.back() == '.') body.pop_back();
    if (body.empty()) return false;
    std::vector<uint8_t> encoded;
    size_t begin = 0;
    for (;;) {
        size_t dot = body.find('.', begin);
        size_t end = dot == std::string::npos ? body.size() : dot;
        size_t label = end - begin;
        if (label == 0 || label > kDnsMaxLabelBytes) return false;
        // The 63-byte limit leaves the top two bits clear, so a reader cannot take this length for
        // a pointer. "example.com" becomes 7, "example", 3, "com" and a zero byte, 13 bytes in
        // all.
        encoded.push_back(static_cast<uint8_t>(label));
        encoded.insert(encoded.end(), body.begin() + static_cast<std::ptrdiff_t>(begin),
                       body.begin() + static_cast<std::ptrdiff_t>(end));
        // The extra 1 counts the final zero byte, which is added after the loop. `out` is not
        // written until the whole name has passed, so a failure leaves it empty.
        if (encoded.size() + 1 > kDnsMaxNameBytes) return false;
        if (dot == std::string::npos) break;
        begin = dot + 1;
    }
    encoded.push_back(0);
    out->reserve(kHeaderBytes + encoded.size() + 4);
    Put16(out, identifier);
    Put16(out, kRecursionDesired);
    Put16(out, 1);  // one question
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    out->insert(out->end(), encoded.begin(), encoded.end());
    Put16(out, kTypeAddress);
    Put16(out, kClassInternet);
    return true;
}

DnsAnswer ReadDnsAnswer(const uint8_t* data, size_t length, uint16_t identifier) {
    DnsAnswer answer;
    if (data == nullptr || length < kHeaderBytes) return answer;
    if (Get16(data) != identifier) return answer;
    uint16_t flags = Get16(data + 2);
    if ((flags & 0x8000) == 0) return answer;  // a query, not an answer
    // Returns above this line say kIgnored, and the caller keeps listening. From here on the
    // datagram counts as the reply to this query, so each early return ends the query without an
    // address.
    answer.reading = DnsReading::kNoAddress;
    bool truncated = (flags & 0x0200) != 0;
    int code = flags & 0x000f;
    if (truncated || code != 0) return answer;
    if (Get16(data + 4) != 1) return answer;
    int records = Get16(data + 6);
    size_t pos = kHeaderBytes;
    // The 4 bytes after the question name are its type and class.
    if (!SkipName(data, length, &pos) || pos + 4 > length) return answer;
    if (Get16(data + pos) != kTypeAddress) return answer;
    pos += 4;
    for (int i = 0; i < records; ++i) {
        // The fixed part of a record is 10 bytes: type 2, class 2, time to live 4 and data length
        // 2, so the length sits at offset 8.
        if (!SkipName(data, length, &pos) || pos + 10 > length) return answer;
        uint16_t type = Get16(data + pos);
        size_t dataBytes = Get16(data + pos + 8);
        pos += 10;
        // The check above keeps `pos` within `length`, so the subtraction cannot wrap.
        if (dataBytes > length - pos) return answer;
        if (type == kTypeAddress) {
            if (dataBytes != 4) return answer;
            // Copied byte for byte, which keeps the address in network order.
            memcpy(&answer.address, data + pos, 4);
            answer.reading = DnsReading::kAddress;
            return answer;
        }
        if (type != kTypeAlias) return answer;
        // An alias is counted and stepped over in the hope of an address behind it: one alias
        // followed by an address gives aliases = 1. If the records run out first, the reading
        // stays kNoAddress.
        ++answer.aliases;
        pos += dataBytes;
    }
    return answer;
}

bool DnsNameText(const uint8_t* data, size_t length, size_t offset, std::string* out) {
    out->clear();
    if (data == nullptr) return false;
    size_t p = offset;
    int hops = 0;
    size_t encoded = 0;
    std::string text;
    for (;;) {
        if (p >= length) return false;
        uint8_t b = data[p];
        if (b == 0) break;
        if ((b & kPointerBits) == kPointerBits) {
            // The hop limit is what ends a pair of pointers that refer to each other, since
            // pointers add nothing to `encoded`.
            if (p + 2 > length || ++hops > kMaxPointerHops) return false;
            // The low 14 bits are an offset from the start of the message: C0 0C gives 12, the
            // first byte after the header. The new position is range-checked at the top of the
            // loop.
            p = static_cast<size_t>(((b & 0x3f) << 8) | data[p + 1]);
            continue;
        }
        if ((b & kPointerBits) != 0) return false;
        size_t label = b;
        encoded += 1 + label;
        // `encoded` adds up labels across all hops, so a name pieced together by pointers has the
        // same 255-byte limit as a plain one.
        if (encoded + 1 > kDnsMaxNameBytes || label > length - p - 1) return false;
        if (!text.empty()) text += '.';
        text.append(reinterpret_cast<const char*>(data + p + 1), label);
        p += 1 + label;
    }
    *out = text.empty() ? std::string(".") : text;
    return true;
}

}  // namespace Trevanta
