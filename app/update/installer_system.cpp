/*
 * Carries out the installer's process actions with real system calls: signalling, running a child
 * to its end, replacing this process and sleeping. Callers reach the one shared object through
 * RealInstallerSystem; it holds no state, and Replace hands over to ReplaceProcess of the software
 * updater.
 */
#include "installer_system.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "software_updater.h"

extern char** environ;

namespace SkyletApp {
namespace {

constexpr size_t kMaxOutput = 64 * 1024;

class RealSystem : public InstallerSystem {
public:
    bool Signal(pid_t pid, int signal) override { return kill(pid, signal) == 0; }

    int Run(const std::vector<std::string>& argv, std::string* output) override {
        if (argv.empty()) return -1;
        std::vector<char*> args;
        for (auto const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int pipeFds[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (output) {
            // O_CLOEXEC keeps both pipe ends out of the child, while the dup2 copy on descriptor 1
            // stays open there.
            if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        }
        pid_t pid = -1;
        int const rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (output) {
            // The parent's write end must go first: while it is open, read would not reach end of
            // file and the loop would hang.
            close(pipeFds[1]);
            if (rc == 0) {
                char buf[4096];
                ssize_t n;
                while ((n = read(pipeFds[0], buf, sizeof buf)) != 0) {
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0) break;
                    // Reading goes on past the cap so the child does not block on a full pipe. The
                    // test comes before the append, so output may pass 64 KiB by less than one
                    // buffer.
                    if (output->size() < kMaxOutput) output->append(buf, static_cast<size_t>(n));
                }
            }
            close(pipeFds[0]);
        }
        if (rc != 0) return -1;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool Replace(const std::string& program, const std::vector<std::string>& args) override {
        return ReplaceProcess(program, args);
    }

    void Sleep(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

InstallerSystem& RealInstallerSystem() {
    static RealSystem system;
    return system;
}

}  // namespace SkyletApp
