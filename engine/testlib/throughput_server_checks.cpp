/*
 * Turns the satellite ports and the serving permission into one wanted port per listener and hands
 * it to the TCP, UDP and video thread checks. A disabled check or a missing permission becomes
 * port 0, so closing takes the same path as opening.
 */
#include "testlib/throughput_server_checks.h"

#include "testlib/authorisation.h"
#include "testlib/tcp_speed_server.h"
#include "testlib/udp_capacity_server.h"
#include "testlib/video_server.h"

namespace Trevanta {

namespace {

int WantedPort(uint16_t port, bool disabled) { return !disabled && SatelliteServingEnabled() ? port : 0; }

}  // namespace

bool SatelliteServingEnabled() { return GetAuthorisation().serverMode != 0; }

void CheckTcpTestServerSockets(const ServerRecord& config, bool disabled) {
    CheckTcpServerThread(kSpeedServerDownload, WantedPort(config.satellite.downloadPort, disabled));
    CheckTcpServerThread(kSpeedServerUpload, WantedPort(config.satellite.uploadPort, disabled));
}

void CheckUdpCapTestServerSockets(const ServerRecord& config, bool disabled) {
    const PortBlock& block = config.satellite;
    // Set ahead of the thread check, so a listener opened by it starts with the current limits.
    UdpCapSetLimits(block.capacityMaxPps, block.capacityMaxTransfer, block.capacityMaxBandwidth);
    CheckUdpServerThread(WantedPort(block.capacityPort, disabled));
}

void CheckVideoTestServerSockets(const ServerRecord& config, bool disabled) {
    CheckVideoServerThread(WantedPort(config.satellite.videoPort, disabled));
}

}  // namespace Trevanta
