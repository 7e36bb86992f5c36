/*
 * Watches for echo requests on a raw socket inside a given namespace and answers each with a burst
 * of forged ICMP packets sent back to the requester. Start launches a thread that enters the
 * namespace, opens a receiving and a sending socket there and reports the outcome before it begins
 * to watch. For each request the thread builds ICMP messages, wraps them in hand-made IP headers
 * and counts those the kernel accepts. Stop sets a flag that the thread checks at least every 20
 * ms while idle, then joins it.
 */
#include "support/icmp_injector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <vector>

namespace QVTest {

namespace {

constexpr uint32_t kSpoofedSource = 0xC612FA01;  // 198.18.250.1: on no link
constexpr int kAhead = 4;                         // sequences answered past each request seen

// One's complement sum of 16-bit words, read low byte first so that the result can be copied
// straight into the packet on a little-endian host. Bytes 08 00 give 0x0008, inverted 0xFFF7,
// stored as F7 FF. The bytes of the checksum field itself must be zero on entry.
uint16_t Checksum(const uint8_t* bytes, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(bytes[i] | bytes[i + 1] << 8);
    if (length % 2) sum += bytes[length - 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// An IPv4 datagram (addresses in network order) carrying `icmp`; the kernel fills the IP
// checksum and id.
std::vector<uint8_t> Datagram(uint32_t source, uint32_t destination, std::vector<uint8_t> icmp) {
    uint16_t sum = Checksum(icmp.data(), icmp.size());
    std::memcpy(&icmp[2], &sum, 2);
    std::vector<uint8_t> packet(20 + icmp.size());
    ip header{};
    header.ip_v = 4;
    header.ip_hl = 5;
    header.ip_len = htons(static_cast<uint16_t>(packet.size()));
    header.ip_ttl = 64;
    header.ip_p = IPPROTO_ICMP;
    header.ip_src.s_addr = source;
    header.ip_dst.s_addr = destination;
    std::memcpy(packet.data(), &header, 20);
    std::memcpy(packet.data() + 20, icmp.data(), icmp.size());
    return packet;
}

std::vector<uint8_t> Echo(uint8_t type, uint16_t identifier, uint16_t sequence, const uint8_t* payload, size_t n) {
    std::vector<uint8_t> icmp(8 + n);
    icmp[0] = type;
    std::memcpy(&icmp[4], &identifier, 2);
    std::memcpy(&icmp[6], &sequence, 2);
    if (n) std::memcpy(&icmp[8], payload, n);
    return icmp;
}

// An error of `type`/`code` quoting an IP header (with `quotedIhl` words claimed) and `quoted`.
std::vector<uint8_t> Error(uint8_t type, uint8_t code, uint32_t quotedSource, uint32_t quotedDestination,
                           int quotedIhl, const std::vector<uint8_t>& quoted) {
    std::vector<uint8_t> icmp(8 + 20 + quoted.size());
    icmp[0] = type;
    icmp[1] = code;
    ip inner{};
    inner.ip_v = 4;
    inner.ip_hl = static_cast<unsigned>(quotedIhl);
    // The length stays true even when `quotedIhl` does not, so the header length is the only field
    // that misstates the size.
    inner.ip_len = htons(static_cast<uint16_t>(20 + quoted.size()));
    inner.ip_ttl = 1;
    inner.ip_p = IPPROTO_ICMP;
    inner.ip_src.s_addr = quotedSource;
    inner.ip_dst.s_addr = quotedDestination;
    std::memcpy(&icmp[8], &inner, 20);
    std::memcpy(&icmp[28], quoted.data(), quoted.size());
    return icmp;
}

}  // namespace

IcmpInjector::~IcmpInjector() { Stop(); }

bool IcmpInjector::Start(int nsFd) {
    std::promise<bool> ready;
    auto made = ready.get_future();
    thread_ = std::thread([this, nsFd, &ready] {
        int receiveFd = -1, sendFd = -1;
        if (setns(nsFd, CLONE_NEWNET) == 0) {
            receiveFd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
            // An IPPROTO_RAW socket takes the caller's IP header as it is, which lets the source
            // address be forged.
            sendFd = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
        }
        bool ok = receiveFd >= 0 && sendFd >= 0;
        // Reported before Watch, which returns only once stop_ is set; Start would otherwise wait
        // in get() for good.
        ready.set_value(ok);
        if (ok) Watch(receiveFd, sendFd);
        if (receiveFd >= 0) close(receiveFd);
        if (sendFd >= 0) close(sendFd);
    });
    bool ok = made.get();
    if (!ok) Stop();
    return ok;
}

void IcmpInjector::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void IcmpInjector::Watch(int receiveFd, int sendFd) {
    uint8_t buffer[65536];
    while (!stop_.load()) {
        pollfd p{receiveFd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        ssize_t n = recv(receiveFd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 28) continue;
        size_t ihl = static_cast<size_t>(buffer[0] & 0x0F) * 4;
        // The header length counts 4-byte words, so options move the ICMP part: 15 words put it at
        // byte 60 and need at least 68 bytes in all.
        if (ihl < 20 || static_cast<size_t>(n) < ihl + 8 || buffer[ihl] != ICMP_ECHO) continue;
        uint32_t agent, target;
        std::memcpy(&agent, buffer + 12, 4);
        std::memcpy(&target, buffer + 16, 4);
        uint16_t identifier, sequence;
        std::memcpy(&identifier, buffer + ihl + 4, 2);
        std::memcpy(&sequence, buffer + ihl + 6, 2);
        const uint8_t* payload = buffer + ihl + 8;
        size_t payloadLength = static_cast<size_t>(n) - ihl - 8;
        // XOR with a nonzero mask can never give the same value back: 0x1234 becomes 0x486E.
        const uint16_t other = static_cast<uint16_t>(identifier ^ 0x5A5A);
        for (int k = 0; k < kAhead; ++k) {
            // Added in host order, wrapping at 16 bits: a request with sequence 65534 is answered
            // for 65534, 65535, 0 and 1.
            uint16_t s = htons(static_cast<uint16_t>(ntohs(sequence) + k));
            std::vector<uint8_t> request = Echo(ICMP_ECHO, identifier, s, nullptr, 0);
            // The last packet claims a quoted header of 15 words, 60 bytes, while only 28 quoted
            // bytes follow (20 of IP, 8 of ICMP), so a reader that trusts the claim looks past the
            // end.
            std::vector<std::vector<uint8_t>> packets = {
                Datagram(htonl(kSpoofedSource), agent, Echo(ICMP_ECHOREPLY, identifier, s, payload, payloadLength)),
                Datagram(target, agent, Echo(ICMP_ECHOREPLY, other, s, payload, payloadLength)),
                Datagram(target, agent, Error(ICMP_TIME_EXCEEDED, 0, agent, htonl(kSpoofedSource), 5, request)),
                Datagram(target, agent, Error(ICMP_DEST_UNREACH, 1, agent, target, 15, request)),
            };
            for (auto& packet : packets) {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = agent;
                if (sendto(sendFd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0)
                    sent_++;
            }
        }
    }
}

}  // namespace QVTest
