/*
 * Answers DNS queries over UDP from a script. Start binds the socket and launches one thread,
 * which receives a query, has BuildAnswer compose the whole datagram from the script and the
 * query's bytes, and sends it back to the sender. BuildAnswer keeps no state, so it also works
 * without a running server. Stop raises the atomic flag that the thread checks between queries,
 * then joins it.
 */
#include "fakedns/fake_dns_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace QVTest {

namespace {

void FakeDnsPut16(std::vector<uint8_t>* out, uint16_t v) {
    out->push_back(static_cast<uint8_t>(v >> 8));
    out->push_back(static_cast<uint8_t>(v & 0xff));
}

void FakeDnsPut32(std::vector<uint8_t>* out, uint32_t v) {
    FakeDnsPut16(out, static_cast<uint16_t>(v >> 16));
    FakeDnsPut16(out, static_cast<uint16_t>(v & 0xffff));
}

// A compression pointer has its top two bits set and the offset from the start of the datagram in
// the other 14, so offset 12 becomes C0 0C. Offsets must stay below 0x4000.
void FakeDnsPointer(std::vector<uint8_t>* out, size_t offset) { FakeDnsPut16(out, static_cast<uint16_t>(0xC000 | offset)); }

// Record head after its name: type, class IN, TTL 60, data length.
void FakeDnsRecordHead(std::vector<uint8_t>* out, uint16_t type, uint16_t dataBytes) {
    FakeDnsPut16(out, type);
    FakeDnsPut16(out, 1);
    FakeDnsPut32(out, 60);
    FakeDnsPut16(out, dataBytes);
}

// An alias name of `labelBytes`-long labels ("aaa...") ending in a pointer to the question.
std::vector<uint8_t> FakeDnsAliasName(int index, size_t labelBytes) {
    // Three labels and the pointer take 3 * (1 + labelBytes) + 2 bytes: 14 for labels of 3, 185
    // for labels of 60.
    std::vector<uint8_t> name;
    for (int i = 0; i < 3; ++i) {
        name.push_back(static_cast<uint8_t>(labelBytes));
        name.insert(name.end(), labelBytes, static_cast<uint8_t>('a' + (index + i) % 26));
    }
    FakeDnsPointer(&name, 12);
    return name;
}

}  // namespace

FakeDnsServer::FakeDnsServer(FakeDnsScript script) : script_(script) {}

FakeDnsServer::~FakeDnsServer() { Stop(); }

bool FakeDnsServer::Start(const std::string& address, int port) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = inet_addr(address.c_str());
    socklen_t length = sizeof at;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        close(fd_);
        fd_ = -1;
        return false;
    }
    // getsockname has overwritten `at`, so this is the port the kernel picked when 0 was asked
    // for.
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void FakeDnsServer::Stop() {
    stopping_ = true;
    // The thread must be gone before the descriptor is closed, since Serve still polls it.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

std::vector<uint8_t> FakeDnsServer::BuildAnswer(const FakeDnsScript& script, const std::vector<uint8_t>& query) {
    using Answer = FakeDnsScript::Answer;
    // The question: header, then a name of labels up to its zero byte, type and class.
    size_t end = 12;
    while (end < query.size() && query[end] != 0 && (query[end] & 0xC0) == 0) end += 1 + query[end];
    // The walk also stops at a compression pointer or past the end; only a zero byte followed by
    // four more bytes (type and class) counts as a question. Queries of 12 bytes or fewer end here
    // too, which makes the header reads below valid.
    if (end >= query.size() || query[end] != 0 || end + 5 > query.size() || script.answer == Answer::Silence) return {};
    end += 5;
    std::vector<uint8_t> out;
    uint16_t id = static_cast<uint16_t>((query[0] << 8) | query[1]);
    FakeDnsPut16(&out, script.answer == Answer::WrongIdentifier ? static_cast<uint16_t>(id + 1) : id);
    FakeDnsPut16(&out, script.answer == Answer::TruncatedFlag ? 0x8380 : 0x8180);
    FakeDnsPut16(&out, 1);
    bool chain = script.answer == Answer::AliasChain || script.answer == Answer::FarPointers;
    int aliases = chain ? script.aliases : 0;
    // The answer count covers the aliases plus the address record, so 3 aliases give 4.
    FakeDnsPut16(&out, static_cast<uint16_t>(script.answer == Answer::PointerLoop ? 1 : aliases + 1));
    FakeDnsPut16(&out, 0);
    FakeDnsPut16(&out, 0);
    out.insert(out.end(), query.begin() + 12, query.begin() + static_cast<std::ptrdiff_t>(end));
    if (script.answer == Answer::PointerLoop) {
        // The record's name points at its own offset; after the head, out.size() is the offset of
        // the data, which then points at itself as well.
        size_t here = out.size();
        FakeDnsPointer(&out, here);
        FakeDnsRecordHead(&out, 5, 2);
        FakeDnsPointer(&out, out.size());
        return out;
    }
    // Each alias names the next; the address record's name points at the last alias.
    size_t previous = 12;
    for (int i = 0; i < aliases; ++i) {
        std::vector<uint8_t> name = FakeDnsAliasName(i, script.answer == Answer::FarPointers ? 60 : 3);
        FakeDnsPointer(&out, previous);
        FakeDnsRecordHead(&out, 5, static_cast<uint16_t>(name.size()));
        // Remembers where this alias name starts, for the next record to point at. With 60-byte
        // labels each record takes 2 + 10 + 185 = 197 bytes, so the third name starts beyond
        // offset 255.
        previous = out.size();
        out.insert(out.end(), name.begin(), name.end());
    }
    FakeDnsPointer(&out, previous);
    FakeDnsRecordHead(&out, 1, 4);
    FakeDnsPut32(&out, script.address);
    if (script.answer == Answer::TruncatedRecord) out.resize(out.size() - 2);
    return out;
}

void FakeDnsServer::Serve() {
    while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        // The 50 ms limit lets the loop notice stopping_ while no queries arrive.
        if (poll(&p, 1, 50) <= 0) continue;
        uint8_t buffer[1500];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0) continue;
        // Counted before the answer is built, so queries met with silence or found unreadable
        // count too.
        ++queries_;
        std::vector<uint8_t> answer = BuildAnswer(script_, std::vector<uint8_t>(buffer, buffer + n));
        if (answer.empty()) continue;
        // The delay holds up the only serving thread, so queries arriving meanwhile wait in the
        // socket and their delays add up.
        if (script_.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(script_.delayMs));
        sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
}

}  // namespace QVTest
