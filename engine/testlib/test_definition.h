#pragma once
// A task's test definition: its schedule, servers and the parameters of every test type, as
// the controller's task list gives them. A definition is a value made by the decoder and then
// shared read-only (std::shared_ptr<const TestDefinition>): a running session keeps the one it
// started with while a later task list swaps a fresh one into the slot.

#include <cstdint>
#include <string>

#include "testlib/task_servers.h"
#include "testlib/video_test_params.h"

namespace Trevanta {

enum TestType : int {
    kTypeTcpSpeed = 0,
    kTypeUdpCapacity = 1,
    kTypeVoip = 2,
    kTypeRoute = 3,
    kTypeVideo = 4,
    kTypeHttpPage = 5,
    kTypeFtp = 6,
    kTypeDns = 7,
    kTypePing = 8,
    kTypePlc = 9,
};

// Flags word of a definition.
namespace def {
constexpr uint32_t kKindMask = 7;  // 1 continuous, 2 finite, 3 disconnect, 4 delay, 5 infinite
constexpr uint32_t kSeen = 1u << 4, kDueNow = 1u << 5, kSpeedOn = 1u << 6, kSpeedDown = 1u << 7,
                   kSpeedUp = 1u << 8, kDownHttp = 1u << 9, kUpHttp = 1u << 10, kVoipOn = 1u << 11,
                   kV7Field18 = 1u << 12, kRouteOn = 1u << 13, kOmniTrace = 1u << 14, kYFlag = 1u << 15,
                   kCapacityOn = 1u << 16, kCapacityUp = 1u << 17, kCapacityDown = 1u << 18;
}  // namespace def

struct VoipSpec {
    int packetsPerSecond = 75, bytesPerPacket = 8, simulationMs = 10000, lines = 1, reportIntervalS = 120,
        discardMs = 1000, omitPackets = 0, lossWindow = 100, rttTests = 5, dscp = 0, sipTests = 0;
};
struct SpeedSpec {
    int testTime = 0, rttTestsUp = 3, rttTestsDown = 2, rttTestsDown2 = 0, displaySpeed = 0, sockets = 4,
        uploadSockets = 1;
};
struct RouteSpec {
    int pingTimeout = 4000, pingsPerHop = 7, nullTerminate = 4, nodeTimeout = 8000, pingsPerNode = 4, nullHop = 4;
    std::string ticket, traceTo;
};
struct CapacitySpec {
    int testTime = 8000, initialBandwidth = 1500, initialUploadBandwidth = 80, packetSize = 1000, confirmations = 2,
        lossWait = 1000, overrun = 25, uploadWait = 0, noLossX100 = 0, significantLossX100 = 500;
};
struct PlcSpec {
    uint32_t target = 0;
    int payloadSize = 30, packetRate = 200, totalPackets = 10000, consolidationInterval = 1000, lossWindow = 10;
};
struct PingSpec {
    std::string host;
    int interval = 5000, port = 80, size = 105, timeout = 8000, duration = 5, protocol = 0;
};
struct DnsSpec {
    std::string name;
    uint32_t host = 0;
    bool check = false;
    int interval = 30000, timeout = 8000, duration = 5;
};
struct FtpSpec {
    std::string host, user, password, getFile, putFile;
    int port = 21, interval = 5000, timeout = 8000, duration = 5, count = 0, mode = 1, putSize = 0;
};
struct WebSpec {
    std::string host, user, password, url;
    int port = 80, duration = 5, interval = 30000, timeout = 5000, count = 0;
};

constexpr int kMaxTestGroups = 9;

struct TestDefinition {
    std::string taskId;
    TaskServers servers;     // controller copy, test and report servers
    std::string password;    // Base64, as given
    int sessionState = 0;
    uint32_t startTime = 0;  // ticks of the last run's start
    uint32_t intervalMs = 0;
    uint16_t runCount = 0;
    uint16_t runsLeft = 0;
    int testSpecId = -1;
    uint32_t flags = 0;
    VoipSpec voip;
    SpeedSpec speed;
    RouteSpec route;
    CapacitySpec capacity;
    PlcSpec plc;
    PingSpec ping;
    DnsSpec dns;
    FtpSpec ftp;
    WebSpec web;
    VideoTestParams video;
    uint16_t groups[kMaxTestGroups] = {};
    int groupCount = 0;
    int testsOn = 0;  // tests switched on by the entries
};

// Every parameter back to its default (the definition's schedule and identity stay).
void SetDefaultTestParameters(TestDefinition* definition);
// Logs "Unused test parameter: <text up to #>".
void UnknownTestParameter(const char* text);
// One V8 test entry: plugin name, on/off and its "#"-separated spec; the type joins the test
// groups (a test without "threaded=y" starts a new group unless the current one is empty). False
// for an unknown plugin (logged).
bool DecodeV8TestInfo(const std::string& plugin, bool on, const std::string& spec, TestDefinition* definition);

}  // namespace Trevanta
