// Patchling: the privileged update helper. Runs as root, started by systemd when the
// application connects to its socket; with "--install" it installs itself (through pkexec).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "authority.h"
#include "helper_config.h"
#include "helper_install.h"
#include "patchling.h"
#include "peer_process.h"
#include "request_checks.h"
#include "socket_service.h"
#include "stop_signals.h"

namespace {

// Also passed to Patchling and Serve as their log sink, so their lines carry the same prefix.
void Log(const std::string& line) {
    std::fprintf(stderr, "patchling: %s\n", line.c_str());
    std::fflush(stderr);
}

// Returns the exit code, so callers can return its result directly; 2 marks bad arguments, while 1
// is used for work that failed.
int Usage() {
    std::fprintf(stderr,
                 "usage: patchling [--socket PATH] [--install-dir DIR] [--home UID=DIR]... [--idle-exit SECONDS]\n"
                 "       patchling --install [--root DIR] [--install-dir DIR]\n"
                 "       patchling --system-files DIR\n"
                 "       patchling --version\n");
    return 2;
}

// Accepts text only when strtol consumed all of it: "12x" stops at the x and fails, and "" fails
// because `end` never moves. errno is cleared first since strtol leaves it alone on success.
// `value` is written even when the result is false.
bool ParseNumber(const char* text, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    TamselHelper::HelperConfig config;
    bool install = false;
    std::string root = "/";
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        // A value option in last place fails this test, matches no branch and ends in the usage
        // text.
        bool const hasValue = i + 1 < argc;
        long number = 0;
        if (arg == "--version") {
            std::printf("%s\n", TamselHelper::kVersion);
            return 0;
        } else if (arg == "--system-files" && hasValue) {
            std::string why;
            // Acts at once with the settings parsed so far, so an --install-dir must come before
            // --system-files to have an effect.
            if (!TamselHelper::WriteSystemFiles(argv[++i], config, why)) {
                Log("cannot write the system files: " + why);
                return 1;
            }
            return 0;
        } else if (arg == "--install") {
            install = true;
        } else if (arg == "--root" && hasValue) {
            root = argv[++i];
        } else if (arg == "--socket" && hasValue) {
            config.socketPath = argv[++i];
        } else if (arg == "--install-dir" && hasValue) {
            config.installDir = argv[++i];
        } else if (arg == "--home" && hasValue) {
            std::string const value = argv[++i];
            size_t const eq = value.find('=');
            if (eq == std::string::npos || !ParseNumber(value.substr(0, eq).c_str(), number)) return Usage();
            // "1000=/home/x" splits at index 4 into uid 1000 and "/home/x". Only the first '='
            // splits, so the folder may contain more of them, and a repeated uid replaces its
            // earlier folder.
            config.homes[static_cast<uid_t>(number)] = value.substr(eq + 1);
        } else if (arg == "--idle-exit" && hasValue && ParseNumber(argv[i + 1], number) && number > 0 && number < 86400) {
            // The number lies between 1 and 86399 here, so narrowing it to int loses nothing.
            config.idleExitSeconds = static_cast<int>(number);
            // The condition only peeked at the value, so it still has to be stepped over.
            ++i;
        } else {
            return Usage();
        }
    }
    // Checked for installing and for serving alike. CheckRequest later compares a request's
    // installDir with this exact text, so one folder must not have two spellings.
    if (!TamselHelper::IsCanonicalPath(config.installDir)) {
        Log("the install folder must be an absolute path without links: " + config.installDir);
        return 2;
    }
    if (install) {
        // The running executable's own path is what InstallHelper is given to install.
        auto const self = TamselHelper::ReadProcessExe(getpid());
        std::string why;
        if (!self || !TamselHelper::InstallHelper(root, *self, config, why)) {
            Log("install failed: " + why);
            return 1;
        }
        Log("installed under " + root);
        return 0;
    }
    if (geteuid() != 0) Log("warning: not running as root");
    std::string why;
    // Before anything else: a stop that arrives from here on ends the loop cleanly.
    int const stopFd = TamselHelper::OpenStopSignals(why);
    if (stopFd < 0) {
        Log("cannot take the stop signals: " + why);
        return 1;
    }
    int const listenFd = TamselHelper::OpenListener(config, why);
    if (listenFd < 0) {
        Log("cannot listen: " + why);
        return 1;
    }
    TamselHelper::PolkitAuthority authority;
    // Patchling keeps references to `config` and `authority`, so both must be declared before it
    // and outlive it.
    TamselHelper::Patchling patchling(config, authority, Log);
    return TamselHelper::Serve(listenFd, config, patchling, Log, stopFd);
}
