#pragma once
// The helper's socket: SOCK_SEQPACKET, one packet per request, one connection at a time.
// Under systemd the listening socket is handed over (socket activation); otherwise the helper
// binds its configured path itself (tests, manual runs).
//
// Runs on the helper's one thread.

#include <string>

#include "helper_config.h"
#include "patchling.h"

namespace TamselHelper {

// The listening socket: the one systemd passed, else a fresh one bound at
// `config.socketPath` with mode 0666. -1 with `why` on failure.
int OpenListener(const HelperConfig& config, std::string& why);

// Serves connections until none arrives for `config.idleExitSeconds` (returns 0) or the
// listener fails (returns 1). For each connection: read one packet (bounded, with a time-out),
// take the peer's ids from the kernel, send the reply at once, then let `patchling` handle it.
int Serve(int listenFd, const HelperConfig& config, Patchling& patchling, const LogSink& log);

}  // namespace TamselHelper
