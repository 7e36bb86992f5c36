#pragma once
// The signals that end the service (SIGTERM from systemd's stop, SIGINT from a terminal), taken
// as a file descriptor the poll loop watches instead of a handler: the loop ends at a point of
// its own choosing, after the pending refusal summary is written and never in the middle of an
// update, and nothing runs in signal context.
//
// Called on the helper's one thread, before anything else is started: the signals stay blocked
// for the process (children that run other programs clear the mask, see peer_launch.h).

#include <string>

namespace TamselHelper {

// Blocks SIGTERM and SIGINT and returns a signalfd that becomes readable when one arrives; -1
// with `why` on failure (the signals are left as they were).
int OpenStopSignals(std::string& why);

// Reads one pending signal from `fd` and returns its name ("SIGTERM"); empty when none was
// pending.
std::string ReadStopSignal(int fd);

}  // namespace TamselHelper
