/*
 * Decides whether a decoded request may be carried out, and gives the first reason against it as
 * text, or an empty string. CheckRequest ties the request to the connected process, its temporary
 * folder, its home and the configured install folder, then asks the authority. The path checks
 * build on IsCanonicalPath: once a path is known to resolve to itself, plain text comparison can
 * tell whether it lies inside a folder.
 */
#include "request_checks.h"

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace TamselHelper {
namespace {

// realpath allocates the result, so it is copied and freed here. A path that does not exist gives
// nothing.
std::optional<std::string> RealPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

bool EndsWith(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The peer's home: the helper's own setting for the uid first, else the password database.
std::optional<std::string> HomeOf(uid_t uid, const HelperConfig& config) {
    auto const it = config.homes.find(uid);
    // Resolved because the data folder is compared with it as text, and that path has to be free
    // of links.
    if (it != config.homes.end()) return RealPath(it->second);
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir) return std::nullopt;
    return RealPath(pw.pw_dir);
}

bool ParsePid(const std::string& text, pid_t& pid) {
    // A leading zero is refused, so a pid has one spelling and 0 is no pid. Ten digits fit a
    // 64-bit long, and the INT_MAX test below then guards the narrowing.
    if (text.empty() || text.size() > 10 || text[0] == '0') return false;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > INT_MAX) return false;
    pid = static_cast<pid_t>(value);
    return true;
}

std::string CheckUpdatePath(const UpdateRequest& request, const PeerIdentity& peer) {
    std::string const& path = request.updatePath;
    if (!IsCanonicalPath(path)) return "updatePath is not a canonical path";
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "updatePath is not a folder";
    if (!IsPlainBundleName(BaseName(path))) return "updatePath is not an .app bundle";
    std::string const parent = ParentOf(path);
    std::string const parentName = BaseName(parent);
    std::string_view const prefix = kTempFolderPrefix;
    // The folder name must be the prefix plus exactly six characters, the length mkdtemp fills in.
    if (parentName.size() != prefix.size() + 6 || parentName.compare(0, prefix.size(), prefix) != 0) {
        return "updatePath does not lie in a temporary update folder";
    }
    struct stat pst{};
    if (lstat(parent.c_str(), &pst) != 0 || !S_ISDIR(pst.st_mode)) return "temporary update folder missing";
    if (pst.st_uid != peer.uid) return "temporary update folder is not the requester's";
    // The mask includes the set-id and sticky bits, so 01700 is refused too. Owner and mode
    // together keep other ordinary users from changing the bundle before it is copied.
    if ((pst.st_mode & 07777) != 0700) return "temporary update folder is not private (mode 0700)";
    return {};
}

std::string CheckDataDir(const UpdateRequest& request, const PeerIdentity& peer, const HelperConfig& config) {
    std::string const& dir = request.dataDir;
    if (!IsCanonicalPath(dir)) return "dataDir is not a canonical path";
    if (!EndsWith(dir, kDataDirSuffix)) return "dataDir does not end in \"Tamsel/Tamsel Skylet\"";
    auto const home = HomeOf(peer.uid, config);
    if (!home || *home == "/") return "requester has no home folder";
    // The slash is part of the comparison: for "/home/ann" ten characters are compared, so
    // "/home/anna/x" does not match.
    if (dir.compare(0, home->size() + 1, *home + "/") != 0) return "dataDir is not in the requester's home";
    return {};
}

}  // namespace

bool IsPlainBundleName(const std::string& name) {
    // ".app" alone is too short. Refusing a leading dot also keeps a bundle from taking a name
    // like that of the ".patchling-" staging folders.
    if (name.size() <= 4 || name.size() > NAME_MAX || name[0] == '.' || !EndsWith(name, ".app")) return false;
    // Unsigned, so that the bytes of UTF-8 names above 0x7f are not negative and pass the control
    // character test.
    for (unsigned char c : name) {
        if (c == '/' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

bool IsCanonicalPath(const std::string& path) {
    if (path.size() < 2 || path.size() >= PATH_MAX || path[0] != '/' || path.back() == '/') return false;
    size_t pos = 1;
    // Walks the parts between slashes: "/a//b" yields "a" and then an empty part at position 3,
    // which refuses it.
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(pos, end - pos);
        if (part.empty() || part == "." || part == "..") return false;
        pos = end + 1;
    }
    // The deepest existing ancestor (or the path itself) must resolve to exactly itself; the
    // missing rest then cannot pass through a link.
    std::string existing = path;
    while (true) {
        struct stat st{};
        if (lstat(existing.c_str(), &st) == 0) break;
        // Only a missing entry moves the search up one level. Other errors, such as a denied
        // search or a file in the middle of the path, refuse the path.
        if (errno != ENOENT || existing == "/") return false;
        existing = ParentOf(existing);
    }
    // lstat also finds a dangling link, but realpath then fails on it, so the path is refused.
    auto const real = RealPath(existing);
    return real && *real == existing;
}

std::string CheckRequest(const UpdateRequest& request, const PeerIdentity& peer, const HelperConfig& config,
                         Authority& authority) {
    if (request.operation != kOperationUpdate) return "unknown operation \"" + request.operation + "\"";
    pid_t pid = 0;
    if (!ParsePid(request.appPID, pid)) return "appPID is not a process id";
    // The claimed pid must equal the one the kernel recorded for the socket, so a peer can only
    // name itself.
    if (pid != peer.pid) return "appPID is not the requesting process";
    if (pid == 1 || pid == getpid()) return "appPID names a protected process";
    if (std::string why = CheckUpdatePath(request, peer); !why.empty()) return why;
    auto const exe = ReadProcessExe(pid);
    // Comparing with the slash included keeps "/t/A.app" from matching a program under
    // "/t/A.app2".
    if (!exe || exe->compare(0, request.updatePath.size() + 1, request.updatePath + "/") != 0) {
        return "requesting process does not run from updatePath";
    }
    if (std::string why = CheckDataDir(request, peer, config); !why.empty()) return why;
    if (request.installDir != config.installDir) return "installDir is not the configured install folder";
    if (!IsPlainBundleName(request.installFileName)) return "installFileName is not a plain .app name";
    std::string why;
    // Asked last, so polkit is queried only for requests that passed the local checks.
    if (!authority.Allows(peer, why)) return why;
    return {};
}

}  // namespace TamselHelper
