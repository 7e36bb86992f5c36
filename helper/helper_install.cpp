/*
 * Generates the helper's systemd units and polkit policy, writes them with the program, and
 * activates the result over D-Bus. InstallHelper joins each fixed path to the root and passes the
 * contents to WriteAtomically, which creates parent folders as needed; WriteSystemFiles puts the
 * same three texts flat into one folder and activates nothing. Both stop at the first failure and
 * leave the files already replaced in place.
 */
#include "helper_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "request_checks.h"

namespace TamselHelper {
namespace {

// Climbs until it meets an existing folder, then creates the lower ones on the way back: with only
// "/r" present, "/r/usr/local" makes "/r/usr" first. EEXIST is accepted because another process
// may create the folder after stat.
bool MakeFolders(const std::string& path) {
    if (path.empty() || path == "/") return true;
    struct stat st{};
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (!MakeFolders(ParentOf(path))) return false;
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// Writes `contents` to a temporary name beside `path`, syncs it and renames it over `path`.
bool WriteAtomically(const std::string& path, const std::string& contents, mode_t mode, std::string& why) {
    if (!MakeFolders(ParentOf(path))) {
        why = ParentOf(path) + ": " + std::strerror(errno);
        return false;
    }
    // Beside the target so that rename stays on one filesystem. mkstemp replaces the X's in place,
    // so temp then holds the real name.
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    for (size_t done = 0; ok && done < contents.size();) {
        ssize_t n = write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    // mkstemp creates the file as 0600, so the mode is set before the rename makes it visible.
    // Syncing first keeps a crash from leaving the final name on unwritten data.
    ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    close(fd);
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        why = path + ": " + std::strerror(errno);
        unlink(temp.c_str());
    }
    return ok;
}

bool ReadWhole(const std::string& path, std::string& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return n == 0;
}

// A root of "/" adds nothing, giving "/etc/x" instead of "//etc/x"; "/tmp/r" gives "/tmp/r/etc/x".
std::string RootJoin(const std::string& root, const char* path) {
    return (root == "/" ? std::string() : root) + path;
}

// Reload, enable and restart the socket; the service is stopped so the next request starts
// the new program.
bool ActivateWithSystemd(std::string& why) {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0) {
        why = std::string("cannot reach systemd: ") + std::strerror(-r);
        return false;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // All calls share r: once one fails the later ones do nothing, so why keeps the first failure.
    auto call = [&](const char* method, const char* types, auto... args) {
        if (r < 0) return;
        r = sd_bus_call_method(bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                               "org.freedesktop.systemd1.Manager", method, &error, nullptr, types, args...);
        if (r < 0) why = std::string(method) + ": " + (error.message ? error.message : std::strerror(-r));
    };
    call("Reload", "");
    // "asbb" takes an array as its count and elements, here one name, then two booleans: runtime 0
    // makes the enabling persistent, force 1 replaces conflicting links. Reload must come first so
    // that systemd knows the new unit files.
    call("EnableUnitFiles", "asbb", 1, "com.tamsel.Patchling.socket", 0, 1);
    // systemd refuses to start a socket whose service is still active, so the service is stopped
    // first. These calls return once the job is queued, not when it has finished.
    call("StopUnit", "ss", "com.tamsel.Patchling.service", "replace");
    call("RestartUnit", "ss", "com.tamsel.Patchling.socket", "replace");
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return r >= 0;
}

}  // namespace

std::string SocketUnitText(const HelperConfig& config) {
    return "[Unit]\n"
           "Description=Tamsel Skylet update helper socket\n"
           "\n"
           "[Socket]\n"
           "ListenSequentialPacket=" + config.socketPath + "\n"
           "SocketMode=0666\n"
           "Accept=no\n"
           "\n"
           "[Install]\n"
           "WantedBy=sockets.target\n";
}

// The program path carries no root prefix, even for an install under another root. There is no
// [Install] section because only the socket is enabled; systemd pairs the two units by their
// common base name.
std::string ServiceUnitText(const HelperConfig& config) {
    return "[Unit]\n"
           "Description=Tamsel Skylet update helper\n"
           "Requires=com.tamsel.Patchling.socket\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" + std::string(kInstalledProgram) + " --install-dir \"" + config.installDir + "\"\n"
           "StandardOutput=journal\n"
           "StandardError=journal\n";
}

// The action id repeats kUpdateAction in authority.h; the two must change together.
std::string PolicyText() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE policyconfig PUBLIC \"-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd\">\n"
           "<policyconfig>\n"
           "  <vendor>Tamsel</vendor>\n"
           "  <action id=\"com.tamsel.Patchling.update\">\n"
           "    <description>Install an update of Tamsel Skylet</description>\n"
           "    <message>Tamsel Skylet wants to install a downloaded update</message>\n"
           "    <defaults>\n"
           "      <allow_any>no</allow_any>\n"
           "      <allow_inactive>no</allow_inactive>\n"
           "      <allow_active>yes</allow_active>\n"
           "    </defaults>\n"
           "  </action>\n"
           "</policyconfig>\n";
}

bool WriteSystemFiles(const std::string& dir, const HelperConfig& config, std::string& why) {
    // Keeps the leading slash, so dir needs none at its end.
    auto leaf = [](const char* path) { return std::string(path).substr(std::string(path).rfind('/')); };
    return WriteAtomically(dir + leaf(kSocketUnit), SocketUnitText(config), 0644, why) &&
           WriteAtomically(dir + leaf(kServiceUnit), ServiceUnitText(config), 0644, why) &&
           WriteAtomically(dir + leaf(kPolicyFile), PolicyText(), 0644, why);
}

bool InstallHelper(const std::string& root, const std::string& program, const HelperConfig& config, std::string& why) {
    if (root.empty() || root[0] != '/') {
        why = "the root must be an absolute path";
        return false;
    }
    // Read completely before anything is written, so an unreadable program leaves the root
    // untouched.
    std::string binary;
    if (!ReadWhole(program, binary)) {
        why = program + ": cannot read the helper program";
        return false;
    }
    if (!WriteAtomically(RootJoin(root, kInstalledProgram), binary, 0755, why) ||
        !WriteAtomically(RootJoin(root, kSocketUnit), SocketUnitText(config), 0644, why) ||
        !WriteAtomically(RootJoin(root, kServiceUnit), ServiceUnitText(config), 0644, why) ||
        !WriteAtomically(RootJoin(root, kPolicyFile), PolicyText(), 0644, why)) {
        return false;
    }
    return root != "/" || ActivateWithSystemd(why);
}

}  // namespace TamselHelper
