#pragma once
// Running work with the requester's identity instead of root's: its supplementary groups, gid
// and uid, set in that order in a child process so the helper itself stays root.
//
// Called on the helper's one thread (the children fork from a single-threaded process).

#include <functional>
#include <string>
#include <vector>

#include "peer_process.h"

namespace TamselHelper {

// Drops this process to `peer`'s ids for good; false when any id could not be set or root
// could be regained afterwards.
bool BecomePeer(const PeerIdentity& peer);

// Runs `work` in a child that became `peer` and waits for it; true when the child dropped its
// ids and `work` returned true.
bool RunAsPeer(const PeerIdentity& peer, const std::function<bool()>& work);

// Starts `program` as `peer` in a new session, detached from the helper (double fork: the
// helper never waits for it and it is never the helper's child), with exactly `environment`,
// standard descriptors on /dev/null, the working folder "/", no signal blocked (the helper
// blocks its stop signals) and every signal's default action. True when the detaching child
// reported a successful exec.
bool LaunchAsPeer(const PeerIdentity& peer, const std::string& program, const std::vector<std::string>& environment);

}  // namespace TamselHelper
