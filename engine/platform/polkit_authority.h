#pragma once
// Asking polkit (org.freedesktop.PolicyKit1 on the system bus) whether this process may take an
// action. The subject is this process's own bus connection, so polkit judges the caller it can
// see rather than a process id that might be reused. Reentrant; safe from any thread (each
// check opens its own connection).

#include <map>
#include <string>

namespace QV {

enum class PolkitAnswer {
    Authorized,
    Denied,     // not authorized, or authorized only after a challenge that was not taken
    Cancelled,  // the user dismissed the authentication dialog
    Failed,     // polkit could not be asked (no bus, no service, a malformed reply)
};

// Checks `actionId`; `details` are shown by the authentication agent (the action's message may
// name them as "$(key)"). With `interactive` the user may be asked to authenticate.
// `error` receives the D-Bus error text of a failure.
PolkitAnswer CheckPolkitAuthorization(std::string const& actionId, std::map<std::string, std::string> const& details,
                                      bool interactive, std::string* error);

}  // namespace QV
