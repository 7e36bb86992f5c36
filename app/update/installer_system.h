#pragma once
// The operating-system actions of install mode behind one interface, so tests run the installer
// without signalling real processes, elevating, or replacing the test program.
// The real one: kill(2), posix_spawn without a shell, execv, a real sleep.

#include <sys/types.h>

#include <string>
#include <vector>

namespace SkyletApp {

class InstallerSystem {
public:
    virtual ~InstallerSystem() = default;
    virtual bool Signal(pid_t pid, int signal) = 0;
    // Runs argv[0] (absolute path) with the arguments and waits; its exit status (-1 when it
    // could not start or did not exit). Standard output, bounded, goes to `output` when given.
    virtual int Run(const std::vector<std::string>& argv, std::string* output) = 0;
    // Replaces this process; returns only on failure.
    virtual bool Replace(const std::string& program, const std::vector<std::string>& args) = 0;
    // Waits `ms` milliseconds (install mode waits here for the helper to end it).
    virtual void Sleep(int ms) = 0;
};

InstallerSystem& RealInstallerSystem();

}  // namespace SkyletApp
