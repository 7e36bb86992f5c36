#pragma once
// Runs a piece of a test inside a private network namespace holding only a loopback interface
// (left down), so that a name lookup can fail without any query leaving the machine and
// without asking its resolver. Skips when the namespace cannot be made or when the host's name
// service would answer from outside it (a cache daemon, or a source other than files and dns).

#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace OperatorTest {

inline bool NameServiceIsConfinable(std::string& why) {
    if (access("/var/run/nscd/socket", F_OK) == 0 || access("/run/nscd/socket", F_OK) == 0) {
        why = "a name-service cache daemon is running";
        return false;
    }
    std::ifstream in("/etc/nsswitch.conf");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("hosts:", 0) != 0) continue;
        std::istringstream words(line.substr(6));
        std::string w;
        while (words >> w) {
            if (w == "files" || w == "dns" || w == "myhostname" || w.front() == '[') continue;
            why = "hosts source '" + w + "' is not confined by a network namespace";
            return false;
        }
        return true;
    }
    return true;
}

// Runs `fn` on a new thread inside a new network namespace; false (with the reason) when the
// namespace could not be made, holds more than the loopback interface, or is not confining.
inline bool RunInPrivateNetns(std::function<void()> const& fn, std::string& why) {
    if (!NameServiceIsConfinable(why)) return false;
    bool ran = false;
    std::thread t([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            why = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
            return;
        }
        struct if_nameindex* names = if_nameindex();
        bool onlyLoopback = names != nullptr;
        for (auto* n = names; n && n->if_index != 0; ++n)
            if (std::string(n->if_name) != "lo") onlyLoopback = false;
        if (names) if_freenameindex(names);
        if (!onlyLoopback) {
            why = "the new namespace is not empty";
            return;
        }
        ran = true;
        fn();
    });
    t.join();
    return ran;
}

}  // namespace OperatorTest
