#pragma once
// The FTP test's per-test API: a record behind a handle (magic 0x8EC70994; -3 for a wrong or
// deleted one), run on a test thread of its own, read by getters from any thread. Nothing in
// this system calls it; the task runner uses DoFTPTestSendResults. A finished run (status 7)
// counts as having results.

#include <cstdint>

#include "testlib/handle_registry.h"

namespace Trevanta {

constexpr uint32_t kFtpMagic = 0x8EC70994;

// -15 without a host, or for a user, secret or file name holding CR, LF or NUL. A null session
// id means the agent's; a put size in kB without a put file name uploads "ftpdata-<size>kB"; an
// RTT port of 0 means the FTP port.
int FtpTestInit(TestHandle* handle, const char* sessionId, const char* host, uint16_t port,
                const char* reportServerName, const char* user, const char* loginSecret, const char* getFile,
                const char* putFile, int putSizeKB, bool passive, int rttCount, int rttPort, int durationMinutes,
                int intervalMs, int timeoutMs, int verbosity);
int FtpTestStart(TestHandle handle, bool join);
int FtpTestStop(TestHandle handle);
int FtpTestDelete(TestHandle handle);
int FtpTestGetStatus(TestHandle handle, int* status);
// -1 while status 1..6, the last error once failed, 0 with results, -7 without.
int FtpTestGetState(TestHandle handle);
// 100 once done, -1 before status 4, else the share of the run's expected length elapsed.
int FtpTestGetProgress(TestHandle handle, int* percent);
int FtpTestGetServerReportId(TestHandle handle, int* id);
int FtpTestGetNumTests(TestHandle handle, int* count);
// Round `index`; -7 at or past the rounds done. Rates in tenths of kB/s.
int FtpTestGetLatency(TestHandle handle, int index, int* ms);
int FtpTestGetFailure(TestHandle handle, int index, int* failure);
int FtpTestGetReadRateX10(TestHandle handle, int index, int* bytes, int* rate);
int FtpTestGetWriteRateX10(TestHandle handle, int index, int* bytes, int* rate);
int FtpTestGetSummaryLatency(TestHandle handle, int* ms);
int FtpTestGetSummaryFailure(TestHandle handle, int* failure);
int FtpTestGetSummaryReadRateX10(TestHandle handle, int* bytes, int* rate);
int FtpTestGetSummaryWriteRateX10(TestHandle handle, int* bytes, int* rate);
// -7 without an RTT result.
int FtpTestGetSummaryRtt(TestHandle handle, int* minimum, int* mean, int* maximum);
int FtpTestSetLocation(TestHandle handle, double a, double b, double c, double d, double e);

}  // namespace Trevanta
