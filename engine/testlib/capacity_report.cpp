/*
 * Collects the results of a capacity run in a record behind a handle, then formats a copy of it
 * and posts that to a server. The reporting calls go through one helper that finds the record,
 * locks it and applies a small change, so a wrong handle is answered in one way. Sending takes a
 * snapshot first, builds and posts the body from it, and goes back to the record only to store the
 * ids of the reply. Results reported during a post therefore change the record but not the body
 * under way.
 */
#include "testlib/capacity_report.h"

#include <algorithm>
#include <mutex>

#include "testlib/audit_log.h"
#include "testlib/report_fields.h"
#include "testlib/test_errors.h"
#include "testlib/test_report.h"

namespace Trevanta {
namespace {

// The mutex sits beside the report, not in it, so that CapacityReport stays copyable; the snapshot
// and the reset both rely on plain assignment.
struct CapacityReportHolder {
    std::mutex mutex;
    CapacityReport report;
};

// `change` runs under the record's mutex, which is not recursive, so it must not call a function
// that takes the same handle. It cannot report an error of its own, which is why arguments are
// checked before this call.
template <class F>
int WithCapacityReport(TestHandle handle, F change) {
    return WithLockedHandle<CapacityReportHolder>(handle, kCapacityReportMagic,
                                                  [&](CapacityReportHolder& h) { change(h.report); })
               ? 0
               : kInvalidHandle;
}

// Clamps where a bare cast would wrap: 40000 becomes 32767, not -25536.
int16_t CapacityShort(int value) { return static_cast<int16_t>(std::clamp(value, -32768, 32767)); }
uint16_t CapacityUShort(int value) { return static_cast<uint16_t>(std::clamp(value, 0, 65535)); }

int SetCapacityDirection(TestHandle handle, bool up, int kbps, int qos, int f1, int f2, int packets, int size,
                         const DataTime* times, int count) {
    // The handle is looked up even when the arguments are bad, so a wrong handle takes precedence
    // over a bad parameter.
    if (count < 0 || (count > 0 && !times)) return FindHandleOf<CapacityReportHolder>(handle, kCapacityReportMagic)
                                                       ? kBadParameter
                                                       : kInvalidHandle;
    return WithCapacityReport(handle, [&](CapacityReport& r) {
        CapacityDirection& d = up ? r.up : r.down;
        d.reported = true;
        // A negative capacity becomes 0, which CapacityBits then writes as "none" although the
        // direction is marked as reported.
        d.capacityKbps = static_cast<uint32_t>(std::max(kbps, 0));
        d.qosX10 = CapacityShort(qos);
        d.figure1 = CapacityShort(f1);
        d.figure2 = CapacityShort(f2);
        d.packets = CapacityUShort(packets);
        d.packetSize = CapacityUShort(size);
        // Replaces the earlier list. With a count of 0 `times` may be null, and the empty list
        // keeps this direction's detail out of the body.
        d.dataTimes.assign(times, times + count);
    });
}

// Capacity in bit/s; 4294967295 for none.
unsigned long long CapacityBits(const CapacityDirection& d) {
    // Widened before multiplying: 5000000 kbit/s gives 5000000000, which 32 bits cannot hold. A
    // real figure is a multiple of 1000, so it cannot equal the "none" value.
    return d.reported && d.capacityKbps >= 1 ? static_cast<unsigned long long>(d.capacityKbps) * 1000 : 4294967295ULL;
}

// Dividing by 8 drops the remainder, so 1004 is written as 125. An empty list gives empty text,
// leaving the key without a value.
std::string CapacityList(const std::vector<uint32_t>& values, bool eighths) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) text += ",";
        text += std::to_string(eighths ? values[i] / 8 : values[i]);
    }
    return text;
}

// The values are hundredths: 1234 becomes "12.34" and 5 becomes "0.05". Each is read as signed,
// and anything below -99 is written as "0.00".
std::string CapacityLosses(const std::vector<uint32_t>& values) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) {
        int loss = static_cast<int>(values[i]);
        if (loss < -99) loss = 0;
        if (i) text += ",";
        text += FormatC("%d.%02d", loss / 100, std::abs(loss % 100));
    }
    return text;
}

// The side letter completes the key, so 'd' with "tg" gives "&detail.dtg=". Unlike the lists
// above, the time and byte lists end each entry with a comma, the last one too.
std::string CapacityDetail(const CapacityDirection& d, char side, const char* msKey, const char* bytesKey) {
    std::string text = FormatC("&detail.%c%s=", side, "tg") + CapacityList(d.targets, true);
    text += FormatC("&detail.%c%s=", side, "ac") + CapacityList(d.achieved, true);
    text += FormatC("&detail.%c%s=", side, "lo") + CapacityLosses(d.losses);
    std::string ms = FormatC("&detail.%s=", msKey);
    std::string bytes = FormatC("&detail.%s=", bytesKey);
    for (const DataTime& t : d.dataTimes) {
        // Skipped in both lists at once, so the nth time still belongs to the nth byte count.
        if (!t.bytes) continue;
        ms += std::to_string(static_cast<uint32_t>(t.ms)) + ",";
        bytes += std::to_string(t.bytes) + ",";
    }
    return text + ms + bytes;
}

}  // namespace

int NewCapacityTestReport(TestHandle* handle) {
    if (!handle) return kBadParameter;
    *handle = RegisterHandleOf(kCapacityReportMagic, std::make_shared<CapacityReportHolder>());
    return *handle ? 0 : kNoResource;
}

int ResetCapacityTestReport(TestHandle handle) {
    return WithCapacityReport(handle, [](CapacityReport& r) { r = CapacityReport(); });
}

int ReleaseCapacityTestReport(TestHandle handle) {
    return RemoveHandleOf<CapacityReportHolder>(handle, kCapacityReportMagic) ? 0 : kInvalidHandle;
}

int GetCapacityReport(TestHandle handle, CapacityReport* out) {
    // A null `out` turns the call into a mere check of the handle.
    return WithCapacityReport(handle, [&](CapacityReport& r) {
        if (out) *out = r;
    });
}

int ReportCapacityTestTarget(TestHandle handle, const char* text) {
    return WithCapacityReport(handle, [&](CapacityReport& r) { r.target = text ? text : ""; });
}

int ReportCapacityTestSpecId(TestHandle handle, int id) {
    return WithCapacityReport(handle, [&](CapacityReport& r) { r.testSpecId = id; });
}

int ReportDownstreamCapacityResults(TestHandle handle, int capacityKbps, int qosX10, int figure1, int figure2,
                                    int packets, int packetSize, const DataTime* dataTimes, int count) {
    return SetCapacityDirection(handle, false, capacityKbps, qosX10, figure1, figure2, packets, packetSize, dataTimes,
                                count);
}

int ReportUpstreamCapacityResults(TestHandle handle, int capacityKbps, int qosX10, int figure1, int figure2,
                                  int packets, int packetSize, const DataTime* dataTimes, int count) {
    return SetCapacityDirection(handle, true, capacityKbps, qosX10, figure1, figure2, packets, packetSize, dataTimes,
                                count);
}

// Detail does not mark the direction as reported, and the body shows it only when that direction
// also has data times.
int ReportCapacityDetail(TestHandle handle, int direction, const uint32_t* targets, const uint32_t* achieved,
                         const uint32_t* losses, int count) {
    if (count < 0 || (count > 0 && (!targets || !achieved || !losses)))
        return FindHandleOf<CapacityReportHolder>(handle, kCapacityReportMagic) ? kBadParameter : kInvalidHandle;
    return WithCapacityReport(handle, [&](CapacityReport& r) {
        CapacityDirection& d = direction == 1 ? r.up : r.down;
        d.targets.assign(targets, targets + count);
        d.achieved.assign(achieved, achieved + count);
        d.losses.assign(losses, losses + count);
    });
}

int CapacityTestReportPosition(TestHandle handle, const double position[5]) {
    // The array parameter is really a pointer: null has to be tested, and the caller must supply
    // five values.
    if (!position) return FindHandleOf<CapacityReportHolder>(handle, kCapacityReportMagic) ? kBadParameter : kInvalidHandle;
    return WithCapacityReport(handle, [&](CapacityReport& r) {
        std::copy(position, position + 5, r.position);
        r.positionSet = true;
    });
}

ReportBody CapacityReportBody(const CapacityReport& r, const char* sid) {
    std::string summary = FormatReportHeader("capacity", r.target.c_str(), r.testSpecId, GetTestId(), sid);
    // Downstream supplies the QoS when both directions are reported.
    const CapacityDirection& qosFrom = r.down.reported ? r.down : r.up;
    // Tenths are rounded to whole numbers: 44 gives 4, 45 gives 5, and the unset -1 gives 0.
    const int qos = (qosFrom.qosX10 + 5) / 10;
    summary += FormatC(
        "&capacity.dcapacity=%llu&capacity.ucapacity=%llu&capacity.dpackets=%u&capacity.upackets=%u"
        "&capacity.packetsize=%u&capacity.qos=%d",
        CapacityBits(r.down), CapacityBits(r.up), static_cast<unsigned>(r.down.packets),
        static_cast<unsigned>(r.up.packets),
        static_cast<unsigned>(r.down.reported && r.down.packetSize ? r.down.packetSize : r.up.packetSize), qos);
    if (!r.down.dataTimes.empty()) summary += CapacityDetail(r.down, 'd', "dms", "dby");
    if (!r.up.dataTimes.empty()) summary += CapacityDetail(r.up, 'u', "ums", "uby");
    ReportBody body;
    body.sections.push_back(summary);
    body.sections.push_back(AuditHeaderSection() + AuditTextSection());
    return body;
}

int SendCapacityTestReport(TestHandle handle, const ServerRecord& server, const char* sid, int* reportId) {
    // Set before anything can fail, so a wrong handle also leaves -1 here.
    if (reportId) *reportId = -1;
    CapacityReport snapshot;
    if (GetCapacityReport(handle, &snapshot) != 0) return kInvalidHandle;
    // The audit log is written before the body is built, because the body takes in the audit text.
    AuditLog("\nSending report to server\n");
    SetAuditLogSectionEnd();
    ReportBody body = CapacityReportBody(snapshot, sid && *sid ? sid : nullptr);
    ReportIds ids;
    int status = POSTTestResults(server, "Capacity", &body, DecodeSpeedTestId, &ids);
    bool ok = status >= 200 && status < 300;
    // The handle may have been released during the post; the result is ignored and the caller
    // still gets the HTTP status.
    WithCapacityReport(handle, [&](CapacityReport& r) {
        r.vlsId = ok ? ids.vlsId : -1;
        r.testId = ids.testId;
    });
    if (reportId) *reportId = ok ? ids.vlsId : -1;
    return status;
}

}  // namespace Trevanta
