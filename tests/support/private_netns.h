#pragma once
// Runs a piece of a test inside a private network namespace holding only a loopback interface
// (left down), so that a name lookup can fail without any query leaving the machine and
// without asking its resolver.

#include <functional>
#include <string>

namespace QVTest {

// True when host lookups go only through sources a network namespace confines: local files and
// DNS over the network (a resolver reached over a local socket would answer from outside).
// Otherwise false, with the reason.
bool NameServiceIsConfinable(std::string& why);

// Runs `fn` on a new thread inside a new network namespace; false (with the reason) when the
// name service is not confinable or the namespace could not be made or holds more than the
// loopback interface. Blocks until `fn` returns.
bool RunInPrivateNetns(std::function<void()> const& fn, std::string& why);

}  // namespace QVTest
