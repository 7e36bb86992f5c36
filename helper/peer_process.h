#pragma once
// What the helper learns about the process that asked it for an update: its kernel-vouched
// credentials from the socket (SO_PEERCRED), and from /proc its executable, supplementary
// groups, start time and environment. Nothing here trusts what the requester says about itself.
//
// Plain functions, called on the helper's one thread.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TamselHelper {

// Who the requester is: the ids the kernel recorded for the socket and the groups, start time
// and environment read from /proc while the process still lives.
struct PeerIdentity {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    uint64_t startTime = 0;           // clock ticks since boot (/proc/<pid>/stat field 22)
    std::vector<std::string> environment;
};

// The credentials of the peer of a connected Unix socket; false when the kernel gives none.
bool ReadSocketPeer(int fd, pid_t& pid, uid_t& uid, gid_t& gid);

// Target of /proc/<pid>/exe, or nothing.
std::optional<std::string> ReadProcessExe(pid_t pid);

// Supplementary groups from /proc/<pid>/status; nothing when unreadable.
std::optional<std::vector<gid_t>> ReadProcessGroups(pid_t pid);

// Start time from /proc/<pid>/stat; nothing when unreadable.
std::optional<uint64_t> ReadProcessStartTime(pid_t pid);

// Bounds for an environment read from a process.
inline constexpr size_t kMaxEnvironBytes = 64 * 1024;
inline constexpr size_t kMaxEnvironEntries = 1024;

// Splits the NUL-separated contents of /proc/<pid>/environ into "NAME=value" entries. Entries
// without '=' or with an empty name are dropped; nothing when the bounds above are exceeded.
std::optional<std::vector<std::string>> ParseEnviron(std::string_view bytes);

// Reads and parses /proc/<pid>/environ within the bounds.
std::optional<std::vector<std::string>> ReadProcessEnviron(pid_t pid);

}  // namespace TamselHelper
