#pragma once
// The "capacity" report: both directions of a UDP capacity run (capacity, QoS, packet count and
// size, the final stream's arrival record and the per-stream detail) collected in one record
// and posted to the report server. The record is reached through its handle (magic 0x16902543;
// -3 for a wrong or deleted one); its fields sit under the record's mutex, so any thread may
// fill it. The body is made once from a copy, so both passes of the POST give the same bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "testlib/data_time.h"
#include "testlib/handle_registry.h"
#include "testlib/report_stream.h"
#include "testlib/server_record.h"

namespace Trevanta {

constexpr uint32_t kCapacityReportMagic = 0x16902543;

struct CapacityDirection {
    bool reported = false;
    uint32_t capacityKbps = 0;
    int16_t qosX10 = -1;
    int16_t figure1 = -1;
    int16_t figure2 = -1;
    uint16_t packets = 0;
    uint16_t packetSize = 0;
    std::vector<DataTime> dataTimes;
    std::vector<uint32_t> targets, achieved, losses;
};

struct CapacityReport {
    std::string target;
    int testSpecId = 0;
    int vlsId = -1;
    int testId = -1;
    double position[5] = {-1.0, -1.0, -1.0, -1.0, -1.0};
    bool positionSet = false;
    CapacityDirection down, up;
};

int NewCapacityTestReport(TestHandle* handle);
int ResetCapacityTestReport(TestHandle handle);
int ReleaseCapacityTestReport(TestHandle handle);
// A copy of the record.
int GetCapacityReport(TestHandle handle, CapacityReport* out);
int ReportCapacityTestTarget(TestHandle handle, const char* text);
int ReportCapacityTestSpecId(TestHandle handle, int id);
// One direction's results; the data times are copied (-15 for a negative count or a count
// without times).
int ReportDownstreamCapacityResults(TestHandle handle, int capacityKbps, int qosX10, int figure1, int figure2,
                                    int packets, int packetSize, const DataTime* dataTimes, int count);
int ReportUpstreamCapacityResults(TestHandle handle, int capacityKbps, int qosX10, int figure1, int figure2,
                                  int packets, int packetSize, const DataTime* dataTimes, int count);
// The per-stream detail of a direction (1 upstream, else downstream): the arrays are copied.
int ReportCapacityDetail(TestHandle handle, int direction, const uint32_t* targets, const uint32_t* achieved,
                         const uint32_t* losses, int count);
int CapacityTestReportPosition(TestHandle handle, const double position[5]);

// The body: header with plugin "capacity", the summary keys, the detail sections of each
// direction with data times, then the audit sections. `sid` null: the agent's session id.
ReportBody CapacityReportBody(const CapacityReport& report, const char* sid);

// Posts the report to `server`'s report path. `*reportId` is the reply's report id on a 2xx
// reply, else -1. Returns the HTTP status (0: none), or -3 for a wrong handle.
int SendCapacityTestReport(TestHandle handle, const ServerRecord& server, const char* sid, int* reportId);

}  // namespace Trevanta
