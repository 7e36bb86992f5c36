/*
 * Wraps an FTP test run in a handle that callers can start, stop, poll and delete. FtpTestInit
 * checks the arguments, fills the record in a new slot and registers it; FtpTestStart has
 * RunFtpSlot do the work, and the getters read the record back. Apart from deletion, which takes
 * the handle itself, later calls look the slot up again through FindFtpSlot. The result getters
 * return a code and write through optional pointers, so a caller may pass null for a value it does
 * not need.
 */
#include "testlib/ftp_api.h"

#include "testlib/agent_interfaces.h"
#include "testlib/api_test_slot.h"
#include "testlib/dns_figures.h"
#include "testlib/ftp_reply.h"
#include "testlib/ftp_test.h"

namespace Trevanta {
namespace {

using FtpSlot = ApiTestSlot<FtpTestRecord>;
using FtpRef = std::shared_ptr<FtpSlot>;

FtpRef FindFtpSlot(TestHandle handle) { return FindHandleOf<FtpSlot>(handle, kFtpMagic); }

// A run for which DoFTPTest returns false posts nothing and is not marked complete. The outcome of
// the post is not consulted, so a finished measurement counts as complete either way.
bool RunFtpSlot(FtpSlot* slot, FtpTestRecord* run) {
    if (!DoFTPTest(run, &slot->stop)) return false;
    if (slot->hasReport) {
        slot->status = kStatusReporting;
        SendFtpTestResults(slot->report, run);
    }
    run->status = kStatusComplete;
    return true;
}

// Values above the int range are clamped instead of turning negative: 3000000000 is written as
// 2147483647. A null out is skipped.
void PutFtpInt(int* out, uint32_t value) {
    if (out) *out = static_cast<int>(value > 0x7FFFFFFFu ? 0x7FFFFFFFu : value);
}

// Hands one round to fn from inside WithApiRecord. The index is tested for being negative before
// the cast, because -1 as size_t would be a huge number; a bad index gives kNoData and leaves the
// caller's outputs untouched.
template <class Fn>
int WithFtpRound(TestHandle handle, int index, Fn fn) {
    return WithApiRecord(FindFtpSlot(handle), [&](FtpTestRecord& r) -> int {
        const auto& all = r.rounds;
        if (index < 0 || static_cast<size_t>(index) >= all.size()) return kNoData;
        fn(all[static_cast<size_t>(index)]);
        return 0;
    });
}

template <class Fn>
int WithFtpRecord(TestHandle handle, Fn fn) {
    return WithApiRecord(FindFtpSlot(handle), fn);
}

}  // namespace

// Null texts are stored as empty ones, so an absent host fails the same check as an empty one.
// When an argument is refused, *handle is null and nothing has been registered, so there is
// nothing to delete.
int FtpTestInit(TestHandle* handle, const char* sessionId, const char* host, uint16_t port,
                const char* reportServerName, const char* user, const char* loginSecret, const char* getFile,
                const char* putFile, int putSizeKB, bool passive, int rttCount, int rttPort, int durationMinutes,
                int intervalMs, int timeoutMs, int verbosity) {
    if (!handle) return kBadParameter;
    *handle = nullptr;
    auto t = std::make_shared<FtpSlot>();
    FtpTestRecord& r = t->results;
    r.spec.host = host ? host : "";
    r.spec.port = port;
    r.spec.user = user ? user : "";
    r.spec.password = loginSecret ? loginSecret : "";
    r.spec.getFile = getFile ? getFile : "";
    r.spec.putFile = putFile ? putFile : "";
    r.spec.putSize = putSizeKB;
    r.spec.mode = passive ? 1 : 0;
    r.spec.duration = durationMinutes;
    r.spec.interval = intervalMs;
    r.spec.timeout = timeoutMs;
    r.rttCount = rttCount;
    r.rttPort = rttPort;
    // User, secret and file names end up in command lines of the control connection, where a line
    // break would start a second command.
    if (r.spec.host.empty() || port == 0 || !FtpArgumentIsSafe(r.spec.user) || !FtpArgumentIsSafe(r.spec.password) ||
        !FtpArgumentIsSafe(r.spec.getFile) || !FtpArgumentIsSafe(r.spec.putFile))
        return kBadParameter;
    // A negative verbosity leaves the current setting alone; setting it after the checks means a
    // refused call does not change it.
    if (verbosity >= 0) AuditLogSetVerbose(verbosity);
    // Set before registration because FtpTestGetNumTests and the progress estimate read it from
    // the record.
    r.planned = DnsPlannedQueries(durationMinutes, intervalMs);
    return RegisterApiTest<FtpTestRecord>(handle, kFtpMagic, t, sessionId, reportServerName);
}

int FtpTestStart(TestHandle handle, bool join) {
    return StartApiTest<FtpTestRecord, RunFtpSlot>(FindFtpSlot(handle), join, "FtpTestRun");
}

int FtpTestStop(TestHandle handle) { return StopApiTest(FindFtpSlot(handle)); }

int FtpTestDelete(TestHandle handle) {
    return DeleteApiTest<FtpTestRecord>(handle, kFtpMagic);
}

int FtpTestGetStatus(TestHandle handle, int* status) {
    return ApiTestStatus(FindFtpSlot(handle), status);
}

int FtpTestGetState(TestHandle handle) { return ApiTestState(FindFtpSlot(handle)); }

int FtpTestGetProgress(TestHandle handle, int* percent) {
    // The DNS helper fits because this test also runs planned rounds at an interval, each with a
    // timeout.
    return ApiTestProgress(FindFtpSlot(handle), percent, [](const FtpTestRecord& r, int64_t elapsed) {
        return DnsProgressPercent(elapsed, r.planned, r.spec.interval, r.spec.timeout);
    });
}

int FtpTestGetServerReportId(TestHandle handle, int* id) {
    return WithFtpRecord(handle, [&](const FtpTestRecord& r) {
        if (id) *id = r.reportId;
        return 0;
    });
}

int FtpTestGetNumTests(TestHandle handle, int* count) {
    return WithFtpRecord(handle, [&](const FtpTestRecord& r) {
        if (count) *count = static_cast<int>(r.planned);
        return 0;
    });
}

int FtpTestGetLatency(TestHandle handle, int index, int* ms) {
    return WithFtpRound(handle, index, [&](const FtpRoundResult& r) { PutFtpInt(ms, r.latencyMs); });
}

int FtpTestGetFailure(TestHandle handle, int index, int* failure) {
    return WithFtpRound(handle, index, [&](const FtpRoundResult& r) { PutFtpInt(failure, r.failure); });
}

int FtpTestGetReadRateX10(TestHandle handle, int index, int* bytes, int* rate) {
    return WithFtpRound(handle, index, [&](const FtpRoundResult& r) {
        PutFtpInt(bytes, r.bytesRead);
        // The stored rate counts bits, and dividing by 8 gives bytes: 8000 becomes 1000, that is
        // 100.0 kB/s, with any remainder dropped.
        PutFtpInt(rate, r.readRateX10 / 8);
    });
}

int FtpTestGetWriteRateX10(TestHandle handle, int index, int* bytes, int* rate) {
    return WithFtpRound(handle, index, [&](const FtpRoundResult& r) {
        PutFtpInt(bytes, r.bytesWritten);
        PutFtpInt(rate, r.writeRateX10 / 8);
    });
}

int FtpTestGetSummaryLatency(TestHandle handle, int* ms) {
    return WithFtpRecord(handle, [&](const FtpTestRecord& r) {
        PutFtpInt(ms, r.summary.latencyMs);
        return 0;
    });
}

int FtpTestGetSummaryFailure(TestHandle handle, int* failure) {
    return WithFtpRecord(handle, [&](const FtpTestRecord& r) {
        PutFtpInt(failure, r.summary.failure);
        return 0;
    });
}

int FtpTestGetSummaryReadRateX10(TestHandle handle, int* bytes, int* rate) {
    return WithFtpRecord(handle, [&](const FtpTestRecord& r) {
        PutFtpInt(bytes, r.summary.bytesRead);
        PutFtpInt(rate, r.summary.readRateX10 / 8);
        return 0;
    });
}

int FtpTestGetSummaryWriteRateX10(TestHandle handle, int* bytes, int* rate) {
    return WithFtpRecord(handle, [&](const FtpTestRecord& r) {
        PutFtpInt(bytes, r.summary.bytesWritten);
        PutFtpInt(rate, r.summary.writeRateX10 / 8);
        return 0;
    });
}

int FtpTestGetSummaryRtt(TestHandle handle, int* minimum, int* mean, int* maximum) {
    return WithFtpRecord(handle, [&](const FtpTestRecord& r) {
        // Without a valid result the outputs stay as they were; the cast gives both returns of the
        // lambda the type int.
        if (!r.rtt.valid) return static_cast<int>(kNoData);
        if (minimum) *minimum = r.rtt.minimum;
        if (mean) *mean = r.rtt.mean;
        if (maximum) *maximum = r.rtt.maximum;
        return 0;
    });
}

int FtpTestSetLocation(TestHandle handle, double a, double b, double c, double d, double e) {
    return SetApiTestLocation(FindFtpSlot(handle), {a, b, c, d, e});
}

}  // namespace Trevanta
