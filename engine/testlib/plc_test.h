#pragma once
// The agent's packet-loss and consistency test (plugin "plc"): a stream server sends numbered
// UDP packets at a fixed spacing; per consolidation interval the agent analyses what arrived
// (PlcInterval) and posts one "plc" report with the interval's figures and the run's
// aggregates.
//
// The server is the task's target, or, with none, whoever answers a "find server" sent to the
// discovery address (SetPlcDiscoveryAddress; by default the local address of the last
// connection with its last octet 255) on a socket allowed to broadcast. Only datagrams from the
// server's address and port count, and only those of the stream it started.
//
// Arrival times are real monotonic milliseconds, dated by the kernel's receive stamp (a late
// wake-up of the reading thread adds nothing to the jitter); the waits (2 s for
// the server's answers, the interval length + 5 s of reading, 1 s between intervals) are on
// the library clock, which tests speed up. A run executes on the calling thread; `stop` (may be
// null) is read while reading and between intervals.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "testlib/plc_interval.h"
#include "testlib/test_definition.h"

namespace Trevanta {

// Where a test without a target looks for its server (host order); 0 restores the default
// (the last connection's local address with its last octet 255). Safe from any thread.
void SetPlcDiscoveryAddress(uint32_t address);
// The address a discovery goes to now; 0 while no connection has been made.
uint32_t GetPlcDiscoveryAddress();

struct PlcTestRecord {
    PlcSpec spec;             // as run: the payload raised to at least 8 bytes
    int testSpecId = 0;
    int testId = -1;
    uint32_t server = 0;      // the server that answered (host order), 0 before
    int serverPort = 0;
    uint16_t streamId = 0;    // of the current interval's stream
    PlcSettings settings;
    PlcInterval interval;
    PlcFigures figures;       // the last analysed interval's
    PlcAggregates aggregates;
    int intervalNumber = 0;   // intervals begun
    bool completed = false;   // the last interval's stream passed its end
    std::vector<int> postResults;  // one per report posted: the HTTP status or 0
};

// The stream server's answer to "find server" sent to `address` (host order): its address and
// port through the pointers. Waits up to 2 s of the library clock.
bool FindPLCServer(int fd, uint32_t address, uint32_t* server, int* port, const std::atomic<bool>* stop);

// One interval: starts the stream, reads it for the interval length + 5 s (or until a packet
// past its end), analyses it and stops the stream. False when the stream did not start.
bool PLCTestSession(int fd, PlcTestRecord* record, const std::atomic<bool>* stop);

// The whole test for a task: nothing (0) unless its packet-loss test is on and no stop is
// asked. -5 when no connection was made yet (no local address), no server answered or the
// server started no stream in any interval; -15 for a spec that cannot run (packets per
// interval 0 or above 65535, a negative spacing, window or total); -6 without a socket. Else
// the number of reports posted (0 when stopped).
int DoPLCTest(TestDefinition* task, const std::atomic<bool>* stop, PlcTestRecord* out = nullptr);

}  // namespace Trevanta
