/*
 * Reads what the kernel knows about a process, from a socket or from /proc, and parses it
 * strictly. The /proc text files pass through ReadBounded, so a huge file cannot fill memory. A
 * failure comes back as false or an empty optional, which callers must keep apart from a valid
 * empty list. The reads go by pid, so matching them to one process is left to the caller.
 */
#include "peer_process.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace TamselHelper {
namespace {

std::string ProcPath(pid_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// Reads at most `limit` + 1 bytes so the caller can tell an overlong file.
std::optional<std::string> ReadBounded(const std::string& path, size_t limit) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[4096];
    // Stops once more than `limit` bytes are held and does not cut the result, so the caller sees
    // the excess.
    while (out.size() <= limit) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return out;
}

}  // namespace

bool ReadSocketPeer(int fd, pid_t& pid, uid_t& uid, gid_t& gid) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // The pid is 0 when the peer has none in this process's pid namespace. The outputs stay
    // untouched on failure.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred || cred.pid <= 0) return false;
    pid = cred.pid;
    uid = cred.uid;
    gid = cred.gid;
    return true;
}

std::optional<std::string> ReadProcessExe(pid_t pid) {
    char buf[PATH_MAX + 1];
    ssize_t n = readlink(ProcPath(pid, "exe").c_str(), buf, PATH_MAX);
    if (n <= 0) return std::nullopt;
    // readlink adds no terminator, so the length has to come from `n`.
    return std::string(buf, static_cast<size_t>(n));
}

std::optional<std::vector<gid_t>> ReadProcessGroups(pid_t pid) {
    auto status = ReadBounded(ProcPath(pid, "status"), 64 * 1024);
    if (!status) return std::nullopt;
    std::istringstream lines(*status);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Groups:", 0) != 0) continue;
        // "Groups: 4 24" gives {4, 24}. A process without supplementary groups gives an empty
        // list, not a failure.
        std::istringstream words(line.substr(7));
        std::vector<gid_t> groups;
        unsigned long g = 0;
        while (words >> g) groups.push_back(static_cast<gid_t>(g));
        return groups;
    }
    return std::nullopt;
}

std::optional<uint64_t> ReadProcessStartTime(pid_t pid) {
    auto stat = ReadBounded(ProcPath(pid, "stat"), 4096);
    if (!stat) return std::nullopt;
    // The command name (field 2) may hold blanks and parentheses: count from the last ')'.
    size_t const close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // For "42 (a) b) S 1 ..." the rest is " S 1 ...", which starts at field 3. The loop reads 20
    // words and leaves field 22 in `word`.
    std::istringstream words(stat->substr(close + 1));
    std::string word;
    for (int field = 3; field <= 22; ++field) {
        if (!(words >> word)) return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(word.c_str(), &end, 10);
    if (errno != 0 || end == word.c_str() || *end != '\0') return std::nullopt;
    return value;
}

// "A=1", "=x" and "B" separated by NULs yield just "A=1". The last entry may lack its NUL.
std::optional<std::vector<std::string>> ParseEnviron(std::string_view bytes) {
    if (bytes.size() > kMaxEnvironBytes) return std::nullopt;
    std::vector<std::string> entries;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find('\0', pos);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view entry = bytes.substr(pos, end - pos);
        size_t const eq = entry.find('=');
        if (eq != std::string_view::npos && eq > 0) {
            // Counts kept entries only. One above the bound refuses the whole environment rather
            // than passing on a shortened one.
            if (entries.size() == kMaxEnvironEntries) return std::nullopt;
            entries.emplace_back(entry);
        }
        pos = end + 1;
    }
    return entries;
}

std::optional<std::vector<std::string>> ReadProcessEnviron(pid_t pid) {
    // An overlong file arrives here with more than the bound, and ParseEnviron refuses it by its
    // size.
    auto bytes = ReadBounded(ProcPath(pid, "environ"), kMaxEnvironBytes);
    if (!bytes) return std::nullopt;
    return ParseEnviron(*bytes);
}

}  // namespace TamselHelper
