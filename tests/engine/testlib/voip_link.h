#pragma once
// A VoIP call over the network lab's delay line, shared by the calls' tests and the voip_vs_link
// benchmark: the agent in one namespace; the fake test controller, the SIP responder and both
// VoIP servers in another; the line between them recording each packet's delay and fate. The
// figures a call should show come from that record alone (FromRecord).
//
// Used by one test thread; the call runs on a thread inside the agent's namespace, the servers'
// threads inside the server's.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/net_lab.h"
#include "support/temp_dir.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/library_threads.h"
#include "testlib/server_config.h"
#include "testlib/server_record.h"
#include "testlib/sip_server.h"
#include "testlib/sockets.h"
#include "testlib/voip_datagrams.h"
#include "testlib/voip_server.h"
#include "testlib/voip_test.h"

namespace VoipLinkTest {

constexpr const char* kAgentAddress = "198.18.100.1";
constexpr const char* kServerAddress = "198.18.100.2";
// No other datagram of the call has this size, nor iperf3's 160-byte ones the benchmark sends.
constexpr int kBytesPerPacket = 200;
constexpr int kIpUdpHeaders = 28;

// One voice packet of one direction as the line recorded it, in the order it was sent.
struct Passage {
    bool lost = false;
    double delayMs = 0;
};

// The `count` voice packets of direction `dir` (0 agent to server, 1 back): the record's lines
// of that IP size, in the order the line read them. A TCP segment of the call's requests may
// have the same size; it comes before or after the stream, so of more lines than `count` the
// closest-packed run of `count` is the stream.
inline std::vector<Passage> VoicePackets(const std::string& path, int dir, size_t bytes, int count) {
    std::vector<std::pair<long long, Passage>> found;
    std::ifstream in(path);
    long long index, size, delayUs;
    int d;
    std::string fate;
    while (in >> index >> d >> size >> delayUs >> fate) {
        if (d != dir || static_cast<size_t>(size) != bytes) continue;
        found.push_back({index, {fate == "lost", delayUs / 1000.0}});
    }
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
    size_t first = 0, n = static_cast<size_t>(std::max(count, 0));
    if (n > 0 && found.size() > n) {
        for (size_t i = 1; i + n <= found.size(); ++i)
            if (found[i + n - 1].first - found[i].first < found[first + n - 1].first - found[first].first) first = i;
    }
    std::vector<Passage> out;
    for (size_t i = first; i < found.size() && out.size() < n; ++i) out.push_back(found[i].second);
    return out;
}

// The figures a direction should show, from the record alone.
struct Expected {
    int packets = 0;
    int drops = 0;
    std::vector<int> lossDetail;
    int worstWindow = 0;
    double jitterMs = 0;  // mean deviation from the mean delay
    double LossPercent() const { return packets ? drops * 100.0 / packets : 0; }
};

inline Expected FromRecord(const std::vector<Passage>& packets, int window) {
    Expected e;
    e.packets = static_cast<int>(packets.size());
    double sum = 0;
    int delivered = 0;
    for (const Passage& p : packets) {
        e.lossDetail.push_back(p.lost ? 1 : 0);
        e.drops += p.lost;
        if (!p.lost) sum += p.delayMs, ++delivered;
    }
    int n = e.packets;
    int span = std::min(window, n);
    for (int i = 0; span > 0 && i + span <= n; ++i) {
        int missing = 0;
        for (int j = i; j < i + span; ++j) missing += e.lossDetail[static_cast<size_t>(j)];
        e.worstWindow = std::max(e.worstWindow, missing);
    }
    double mean = delivered ? sum / delivered : 0;
    double deviation = 0;
    for (const Passage& p : packets)
        if (!p.lost) deviation += std::fabs(p.delayMs - mean);
    e.jitterMs = delivered ? deviation / delivered : 0;
    return e;
}

struct LineSettings {
    int delayMs = 20;
    int jitterMs = 0;
    double loss = 0;
    int seed = 1;
};

class VoipLink {
public:
    VoipLink() = default;
    ~VoipLink() {
        Trevanta::VoIPServerStop(&up_);
        Trevanta::VoIPServerStop(&down_);
        Trevanta::SIPServerStop(&sip_);
        Trevanta::WaitForLibraryThreads(10000);
        fake_.Stop();
    }
    VoipLink(const VoipLink&) = delete;
    VoipLink& operator=(const VoipLink&) = delete;

    // Makes the namespaces, starts the line (`program`) and the servers; false with the reason.
    bool Start(const std::string& program, const LineSettings& line, std::string* why) {
        Trevanta::SetLocalEndpoint(nullptr);
        agent_ = lab_.AddNamespace();
        server_ = lab_.AddNamespace();
        record_ = dir_.Path() + "/record";
        if (server_ >= 0)
            line_ = lab_.StartDelayLine(program, agent_, kAgentAddress, server_, kServerAddress,
                                        {"--delay-ms", std::to_string(line.delayMs), "--jitter-ms",
                                         std::to_string(line.jitterMs), "--loss", std::to_string(line.loss), "--seed",
                                         std::to_string(line.seed), "--record", record_});
        if (line_ <= 0) return *why = lab_.Error(), false;
        // Servers made on a thread inside the server's namespace listen there, and so do the
        // threads they start.
        bool started = false;
        lab_.InNamespace(server_, [&] {
            started = fake_.Start(kServerAddress);
            Trevanta::SIPServerStart(&sip_, 0, -1);
            Trevanta::VoIPServerStart(true, &up_, 0, -1);
            Trevanta::VoIPServerStart(false, &down_, 0, -1);
        });
        if (!started || !sip_ || !up_ || !down_) return *why = "servers did not start", false;
        fake_.SetVls(std::string("vls.version=8.0\nvls.clientip=") + kAgentAddress +
                     "\nvls.plugins=speed,voip\nvoip.uploadport=" + std::to_string(Trevanta::VoipServerPort(*up_)) +
                     "\nvoip.port=" + std::to_string(Trevanta::VoipServerPort(*down_)) +
                     "\nvoip.sipport=" + std::to_string(Trevanta::SipServerPort(*sip_)) + "\n");
        Trevanta::ClearServerCache();
        controller_ = Trevanta::NewServerWithDNSName(fake_.HostAndPort().c_str());
        return true;
    }

    // Runs one call with SIP on and `rttSamples` connects, then stops the line (which writes
    // its record out); null when the call could not be made.
    std::shared_ptr<Trevanta::VoipTest> Call(int seconds, int packetsPerSecond, int window, int rttSamples) {
        auto t = Trevanta::CreateVOIPTest("link", controller_, &controller_, kBytesPerPacket, seconds,
                                          packetsPerSecond, 1000, 1, 46, true, true, true, rttSamples, window);
        if (!t || !lab_.InNamespace(agent_, [&] { Trevanta::RunVoIPTest(t.get()); })) return nullptr;
        lab_.Stop(line_);
        return t;
    }

    // The `count` voice packets of each way, from the record (after Call).
    std::vector<Passage> Up(int count) const {
        std::vector<uint8_t> payload(Trevanta::kVoipMaxDatagram);
        size_t bytes = Trevanta::WriteVoipUpPacket(0, 0, kBytesPerPacket, payload.data()).size() + kIpUdpHeaders;
        return VoicePackets(record_, 0, bytes, count);
    }
    std::vector<Passage> Down(int count) const {
        std::vector<uint8_t> payload(Trevanta::kVoipMaxDatagram);
        size_t bytes = Trevanta::WriteVoipDownPacket(0, 0, 0, kBytesPerPacket, payload.data()).size() + kIpUdpHeaders;
        return VoicePackets(record_, 1, bytes, count);
    }

    QVTest::NetLab& Lab() { return lab_; }
    int Agent() const { return agent_; }
    int Server() const { return server_; }

private:
    QVTest::NetLab lab_;
    QVTest::TempDir dir_;
    int agent_ = -1, server_ = -1;
    pid_t line_ = -1;
    std::string record_;
    QVTest::FakeTestController fake_;
    Trevanta::ServerRecord controller_;
    std::shared_ptr<Trevanta::SipServer> sip_;
    std::shared_ptr<Trevanta::VoipServer> up_, down_;
};

}  // namespace VoipLinkTest
