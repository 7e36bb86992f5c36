#pragma once
// Whether the system's authorisation service lets a requesting process run an update. The
// helper asks after its own checks pass and before any step; tests put a polkit mock on a
// private system bus rather than replacing this interface.

#include <string>

#include "peer_process.h"

namespace TamselHelper {

// The action the polkit policy declares for an update request.
inline constexpr char kUpdateAction[] = "com.tamsel.Patchling.update";

class Authority {
public:
    virtual ~Authority() = default;
    // True when `peer` may run an update; otherwise false with the reason in `why`.
    virtual bool Allows(const PeerIdentity& peer, std::string& why) = 0;
};

// Asks polkit on the system bus ($DBUS_SYSTEM_BUS_ADDRESS when set) without user interaction:
// the policy grants the action to processes in an active session only.
class PolkitAuthority : public Authority {
public:
    bool Allows(const PeerIdentity& peer, std::string& why) override;
};

}  // namespace TamselHelper
