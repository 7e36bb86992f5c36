/*
 * Checks that host lookups use only sources a network namespace can cut off, then runs a callback
 * on a thread that has moved itself into a fresh one. The check comes first, and a refusal at
 * either stage leaves the callback uncalled and the reason in the caller's string.
 */
#include "support/private_netns.h"

#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace QVTest {

bool NameServiceIsConfinable(std::string& why) {
    // A running name-service cache would answer over a local socket, from outside the namespace.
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
            // A word starting with '[' is an action such as [NOTFOUND=return], not a source.
            if (w == "files" || w == "dns" || w == "myhostname" || w.front() == '[') continue;
            why = "hosts source '" + w + "' is not confined by a network namespace";
            return false;
        }
        return true;
    }
    return true;  // no hosts line: glibc's default is files and dns
}

bool RunInPrivateNetns(std::function<void()> const& fn, std::string& why) {
    if (!NameServiceIsConfinable(why)) return false;
    bool ran = false;
    std::thread t([&] {
        // unshare moves only the calling thread, so the rest of the process keeps its network.
        if (unshare(CLONE_NEWNET) != 0) {
            why = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
            return;
        }
        struct if_nameindex* names = if_nameindex();
        bool onlyLoopback = names != nullptr;
        // if_nameindex ends its array with an entry whose index is 0.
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

}  // namespace QVTest
