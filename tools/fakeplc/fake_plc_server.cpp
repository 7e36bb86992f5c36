/*
 * Answers a small big-endian UDP protocol and plays back a scripted packet stream from one worker
 * thread. Start opens the sockets and launches Serve, which sleeps until a request arrives, the
 * next planned packet falls due or Stop writes to the wake pipe. Receive turns a start request
 * into a plan sorted by due time, and SendDue walks that plan with SendData applying the
 * per-packet script. The plan and peer fields belong to the worker alone, while the counters,
 * starts and send times are shared with callers under mu_.
 */
#include "fakeplc/fake_plc_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace QVTest {

namespace {

constexpr uint32_t kMagic = 0xA94B6107;
// The largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP header.
constexpr uint32_t kMaxPayload = 65507;
// Sequence numbers travel in 16 bits, so a longer stream would repeat them.
constexpr uint32_t kMaxPackets = 65536;

int64_t MonotonicUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, static_cast<uint16_t>(v >> 16));
    Put16(p + 2, static_cast<uint16_t>(v));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t* p) { return (static_cast<uint32_t>(Get16(p)) << 16) | Get16(p + 2); }

}  // namespace

FakePlcServer::FakePlcServer(FakePlcScript script) : script_(std::move(script)) {}

FakePlcServer::~FakePlcServer() { Stop(); }

// On failure the descriptors opened so far stay in the members, and Stop or the destructor closes
// them.
bool FakePlcServer::Start(const std::string& address, int port) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Never bound, so the kernel gives it a port of its own and its packets come from a different
    // source port than fd_'s.
    otherFd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0 || otherFd_ < 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        return false;
    }
    // With port 0 the kernel picks the port at bind, so the real number has to be read back.
    socklen_t size = sizeof local;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
    port_ = ntohs(local.sin_port);
    thread_ = std::thread([this] { Serve(); });
    return true;
}

// Joins before closing, or the thread could poll a descriptor number already reused elsewhere. A
// second call finds no thread and only -1 descriptors, so it does nothing.
void FakePlcServer::Stop() {
    if (thread_.joinable()) {
        char c = 'x';
        (void)!write(wake_[1], &c, 1);
        thread_.join();
    }
    for (int* fd : {&fd_, &otherFd_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

int FakePlcServer::Finds() const {
    std::lock_guard<std::mutex> lock(mu_);
    return finds_;
}

int FakePlcServer::Stops() const {
    std::lock_guard<std::mutex> lock(mu_);
    return stops_;
}

std::vector<FakePlcStart> FakePlcServer::Starts() const {
    std::lock_guard<std::mutex> lock(mu_);
    return starts_;
}

std::vector<std::vector<int64_t>> FakePlcServer::SendTimesUs() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sendTimes_;
}

void FakePlcServer::Serve() {
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        timespec wait{1, 0};
        // With nothing planned the timeout stays null and ppoll waits for a request or the wake
        // pipe.
        timespec* timeout = nullptr;
        if (next_ < plan_.size()) {
            // An overdue packet would give a negative wait, which ppoll rejects with an error that
            // ends this loop.
            int64_t left = std::max<int64_t>(0, plan_[next_].dueUs - MonotonicUs());
            wait.tv_sec = left / 1000000;
            wait.tv_nsec = (left % 1000000) * 1000;
            timeout = &wait;
        }
        int r = ppoll(fds, 2, timeout, nullptr);
        if (r < 0 && errno != EINTR) return;
        if (r > 0 && (fds[1].revents & POLLIN)) return;
        // Requests are read before due packets go out, so a stop already waiting in the socket
        // prevents the next send.
        if (r > 0 && (fds[0].revents & POLLIN)) Receive();
        SendDue(MonotonicUs());
    }
}

void FakePlcServer::Receive() {
    uint8_t in[64];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    ssize_t n;
    // Drains the socket until recvfrom fails, which relies on fd_ being non-blocking. The size is
    // reset each round because recvfrom overwrites it.
    while ((n = recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &size)) >= 0) {
        size = sizeof from;
        // Every request starts with a 16-bit type and the 32-bit magic; anything shorter or
        // different is ignored without an answer.
        if (n < 6 || Get32(in + 2) != kMagic) continue;
        uint16_t type = Get16(in);
        uint8_t out[8];
        if (type == 1) {
            {
                std::lock_guard<std::mutex> lock(mu_);
                ++finds_;
            }
            if (script_.silentFind) continue;
            Put16(out, 2);
            Put32(out + 2, kMagic);
            sendto(fd_, out, 6, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from), sizeof from);
        } else if (type == 3 && n >= 18) {
            FakePlcStart start{Get32(in + 6), Get32(in + 10), Get32(in + 14), 0};
            {
                std::lock_guard<std::mutex> lock(mu_);
                // Ids count up from 0x5100 by the starts recorded so far: the first stream gets
                // 0x5100, the second 0x5101.
                start.streamId = static_cast<uint16_t>(0x5100 + starts_.size());
                starts_.push_back(start);
                // Adds an entry only for a stream that will be sent; it stays empty until the plan
                // is ready.
                if (!script_.silentStart) sendTimes_.emplace_back();
            }
            if (script_.silentStart) continue;
            streamId_ = start.streamId;
            // SendData writes a 6-byte header, so a smaller request is raised to 6. The recorded
            // start keeps the size that was asked for.
            payloadBytes_ = std::clamp<uint32_t>(start.payloadBytes, 6, kMaxPayload);
            peerAddress_ = from.sin_addr.s_addr;
            peerPort_ = from.sin_port;
            Put16(out, 4);
            Put16(out + 2, streamId_);
            sendto(fd_, out, 4, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from), sizeof from);
            // The schedule: packet k due k spacings after the first, moved as the script says.
            uint32_t count = std::min<uint64_t>(static_cast<uint64_t>(start.packets) + script_.packetsPastInterval,
                                                kMaxPackets);
            // A new start replaces whatever was left of the previous stream.
            plan_.clear();
            next_ = 0;
            for (uint32_t k = 0; k < count; ++k) {
                // With 20 ms spacing and an offset of 5 ms, packets 0, 1 and 2 fall due at 0, 25
                // and 45 ms.
                int64_t due = static_cast<int64_t>(k) * start.spacingMs * 1000;
                if (k > 0) due += static_cast<int64_t>(script_.offsetMs) * 1000;
                auto delay = script_.delayMs.find(k);
                if (delay != script_.delayMs.end()) due += static_cast<int64_t>(delay->second) * 1000;
                plan_.push_back({due, k});
            }
            for (size_t k = 0; k + 1 < plan_.size(); ++k) {
                // Only the numbers trade places; the due times stay with their slots. Swapping 1
                // turns 0,1,2,3 into 0,2,1,3, and the extra step keeps the moved packet from being
                // carried further.
                if (script_.swapWithNext.count(plan_[k].sequence)) {
                    std::swap(plan_[k].sequence, plan_[k + 1].sequence);
                    ++k;
                }
            }
            // A delay can push a packet behind later ones, and SendDue needs rising due times.
            // Being stable, the sort keeps plan order among equal times.
            std::stable_sort(plan_.begin(), plan_.end(),
                             [](const Planned& a, const Planned& b) { return a.dueUs < b.dueUs; });
            // The clock starts once the plan is made: making it takes time on a slow build.
            int64_t const t0 = MonotonicUs();
            for (Planned& p : plan_) p.dueUs += t0;
            std::lock_guard<std::mutex> lock(mu_);
            // Marks every sequence number as not sent; SendData fills in the times.
            sendTimes_.back().assign(count, -1);
        } else if (type == 6) {
            plan_.clear();
            next_ = 0;
            std::lock_guard<std::mutex> lock(mu_);
            ++stops_;
        }
    }
}

// The cut-off is fixed for the whole batch, but each packet is stamped with a fresh clock reading.
void FakePlcServer::SendDue(int64_t nowUs) {
    while (next_ < plan_.size() && plan_[next_].dueUs <= nowUs) {
        SendData(plan_[next_].sequence, MonotonicUs());
        ++next_;
    }
}

void FakePlcServer::SendData(uint32_t sequence, int64_t nowUs) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = peerAddress_;
    to.sin_port = peerPort_;
    std::vector<uint8_t> packet(payloadBytes_, 0);
    Put16(packet.data(), 5);
    Put16(packet.data() + 2, streamId_);
    Put16(packet.data() + 4, static_cast<uint16_t>(sequence));
    auto send = [&](int fd, size_t bytes) {
        sendto(fd, packet.data(), bytes, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    // Comes before the drop check and the header change, so the second socket sends even dropped
    // packets, whole and with the right stream id.
    if (script_.otherSender) send(otherFd_, packet.size());
    if (script_.drop.count(sequence)) return;
    if (script_.foreignStream.count(sequence)) Put16(packet.data() + 2, static_cast<uint16_t>(streamId_ + 0x80));
    // Four bytes hold the type and stream id but end before the sequence number at offset 4.
    size_t bytes = script_.shortPacket.count(sequence) ? 4 : packet.size();
    send(fd_, bytes);
    if (script_.duplicate.count(sequence)) send(fd_, bytes);
    std::lock_guard<std::mutex> lock(mu_);
    // Reached only for packets that were not dropped; a duplicate shares the one time, taken
    // before the first copy was sent.
    if (!sendTimes_.empty() && sequence < sendTimes_.back().size()) sendTimes_.back()[sequence] = nowUs;
}

// Numbers read before a bad item remain in `out`. Empty text is valid and adds nothing, "3,,4"
// fails on the empty item, and 65535 is the largest number accepted.
bool ParseFakePlcList(const std::string& text, std::set<uint32_t>* out) {
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        char* end = nullptr;
        errno = 0;
        unsigned long v = strtoul(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || errno != 0 || v >= kMaxPackets) return false;
        out->insert(static_cast<uint32_t>(v));
    }
    return true;
}

}  // namespace QVTest
