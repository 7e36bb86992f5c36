#pragma once
// The VoIP test's per-test API: a record behind a handle (magic 0x9E5712BC; -3 for a wrong or
// deleted one), run on a test thread of its own, read by getters from any thread. Nothing in this
// system calls it; the task runner uses DoVoIPTest.

#include "testlib/handle_registry.h"
#include "testlib/voip_results.h"

namespace Trevanta {

// -5 without a test server name, -15 for a packet rate no session can hold, -4 when the record
// cannot be made. RTT samples 0, loss window 100.
int VoIPTestInit(TestHandle* handle, const char* name, const char* testServerName, const char* reportServerName,
                 int bytesPerPacket, int durationSeconds, int packetsPerSecond, int discardMs, int lines, int dscp,
                 bool sipRegister, bool sipInvite, bool sipBye, int verbosity);
// Runs the session on a new thread (waiting for it with `join`); -18 and status 8 when the thread
// cannot start, -1 while one runs.
int VoIPTestStart(TestHandle handle, bool join);
// Runs the session on the calling thread.
int VoIPTestRun(TestHandle handle);
// Asks a running session to stop and waits (1000 ms steps) until it has.
int VoIPTestStop(TestHandle handle);
// Stops a running session, then forgets the handle.
int VoIPTestDelete(TestHandle handle);
int VoIPTestGetStatus(TestHandle handle, int* status);
// 0..100; the last error once failed.
int VoIPTestGetProgress(TestHandle handle, int* progress);

// -7 until that direction is done.
int VoIPTestGetUpstreamJitter(TestHandle handle, int* mean, int* max);
int VoIPTestGetDownstreamJitter(TestHandle handle, int* mean, int* max);
int VoIPTestGetUpstreamPacketInfo(TestHandle handle, int* order, int* loss, int* discards);
int VoIPTestGetDownstreamPacketInfo(TestHandle handle, int* order, int* loss, int* discards);
int VoIPTestGetJitter(const VoipDirectionResult& result, int* mean, int* max);
int VoIPTestGetPacketInfo(const VoipDirectionResult& result, int* order, int* loss, int* discards);
int VoIPTestGetSIPTiming(TestHandle handle, int* registerMs, int* inviteMs, int* byeMs);
// Recomputed from the figures, in tenths.
int VoIPTestGetMosScore(TestHandle handle, int* mosX10);
int VoIPTestGetServerReportId(TestHandle handle, int* id);
int VoIPTestGetServerTestId(TestHandle handle, int* id);
int VoIPTestSetLocation(TestHandle handle, double a, double b, double c, double d, double e);
int VoIPTestGetUpstreamJitterDetail(TestHandle handle, int* out, int first, int count);
int VoIPTestGetDownstreamJitterDetail(TestHandle handle, int* out, int first, int count);
int VoIPTestGetUpstreamLossDetail(TestHandle handle, int* out, int first, int count);
int VoIPTestGetDownstreamLossDetail(TestHandle handle, int* out, int first, int count);

}  // namespace Trevanta
