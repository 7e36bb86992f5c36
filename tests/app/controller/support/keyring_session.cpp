/*
 * Brings up a D-Bus session bus and then a gnome-keyring-daemon on it as child processes, and
 * reports success only once each has its name on the bus. The order matters: the config is written
 * before the bus starts, and the bus address is exported before the keyring daemon is spawned, as
 * the child inherits the environment. The two pids are the shared state: Spawn() fills them and
 * EndChild() resets them to -1, so stopping twice does no harm and StartKeyring() can run again
 * after StopKeyring().
 */
#include "support/keyring_session.h"

#include "support/child_process.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace SkyletAppTest {

namespace {

// Starts `argv` with stdin from `input` (when not empty) and the rest to /dev/null.
pid_t Spawn(std::vector<std::string> const& argv, std::string const& input) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (!input.empty() && pipe(pipeFds) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (std::string const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] has to be a full path. It reports an error as
    // its return value, which callers see as -1.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Closing the write end after the write gives the child end of input, which marks where the
    // password stops. The short password fits the pipe's buffer, so the write does not wait for
    // the child to read.
    if (pipeFds[0] >= 0) {
        close(pipeFds[0]);
        if (pid > 0) {
            ssize_t const n = write(pipeFds[1], input.data(), input.size());
            (void)n;
        }
        close(pipeFds[1]);
    }
    return pid;
}

}  // namespace

KeyringSession::KeyringSession(std::string folder) : folder_(std::move(folder)) {}

KeyringSession::~KeyringSession() { Stop(); }

bool KeyringSession::Start() {
    mkdir(folder_.c_str(), 0700);
    std::string const config = folder_ + "/bus.conf";
    address_ = "unix:path=" + folder_ + "/bus";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n  <type>session</type>\n  <listen>"
                          << address_
                          << "</listen>\n  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
    // --nofork keeps the bus under the pid that Spawn() returned; a bus that forked away could not
    // be ended through busPid_.
    busPid_ = Spawn({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"}, "");
    if (busPid_ <= 0) {
        error_ = "cannot start dbus-daemon";
        return false;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    if (!WaitForName("org.freedesktop.DBus")) {
        error_ = "the private bus did not come up";
        return false;
    }
    return StartKeyring();
}

bool KeyringSession::StartKeyring() {
    keyringPid_ = Spawn({"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                        std::string(kKeyringPassword));
    if (keyringPid_ <= 0) {
        error_ = "cannot start gnome-keyring-daemon";
        return false;
    }
    if (!WaitForName("org.freedesktop.secrets")) {
        error_ = "the secret service did not come up";
        return false;
    }
    return true;
}

void KeyringSession::StopKeyring() { EndChild(keyringPid_); }

void KeyringSession::Stop() {
    // The keyring daemon goes first, while the bus it is connected to still runs.
    EndChild(keyringPid_);
    EndChild(busPid_);
}

bool KeyringSession::WaitForName(char const* name) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        GError* error = nullptr;
        // Each try opens its own connection to address_, so GLib's shared session bus connection
        // is not created here.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (bus != nullptr) {
            // NameHasOwner only asks and starts no service. Without a reply within 2 s `owned`
            // stays FALSE, and the loop tries again until the deadline.
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            gboolean owned = FALSE;
            if (reply != nullptr) {
                g_variant_get(reply, "(b)", &owned);
                g_variant_unref(reply);
            }
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
            if (owned) return true;
        }
        g_clear_error(&error);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace SkyletAppTest
