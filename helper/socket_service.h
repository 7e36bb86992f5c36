#pragma once
// The helper's socket: SOCK_SEQPACKET, one packet per request. Under systemd the listening
// socket is handed over (socket activation); otherwise the helper binds its configured path
// itself (tests, manual runs).
//
// The socket is open to every local user, so no caller may hold up another: connections are
// read side by side from one poll loop, each under its own short deadline, with a cap on the
// connections one uid may hold open at once. A request that arrives is answered at once; only
// then does the helper act on it.
//
// Runs on the helper's one thread.

#include <string>

#include "helper_config.h"
#include "patchling.h"

namespace TamselHelper {

// How long a connection may stay open without sending its request.
inline constexpr int kRequestWaitMs = 2000;
// Connections one uid may hold open at once; a further one is refused at once.
inline constexpr size_t kMaxConnectionsPerUid = 4;
// Connections open at once in all; beyond this, new ones wait in the listen backlog.
inline constexpr size_t kMaxConnections = 64;

// The listening socket: the one systemd passed, else a fresh one bound at
// `config.socketPath` with mode 0666. -1 with `why` on failure.
int OpenListener(const HelperConfig& config, std::string& why);

// Serves connections until none is open and none arrives for `config.idleExitSeconds`
// (returns 0), a stop signal arrives on `stopFd` (a signalfd from OpenStopSignals, or -1 for
// none; returns 0) or the listener fails or hangs up (returns 1). Whichever ends it, the
// summary of the refusal lines left out so far is written first. For each connection: take the
// peer's ids from the kernel when it is accepted, read one packet (bounded) before its deadline,
// send the reply at once, then let `patchling` handle it. An empty packet and a connection over
// its uid's cap get the refusal reply; a connection silent past its deadline is closed. The lines
// about refusals and silent connections go to `log` through a RefusalLog, bounded per uid.
int Serve(int listenFd, const HelperConfig& config, Patchling& patchling, const LogSink& log, int stopFd = -1);

}  // namespace TamselHelper
