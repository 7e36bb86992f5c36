/*
 * Starts a child with its three standard streams on pipes, then runs one poll loop that feeds its
 * input and drains both outputs until both reach their end or the deadline passes. Serving all
 * three streams together matters: writing all the input first could block for good against a child
 * that is itself blocked on a full output pipe. The child is reaped on the way out, so its exit
 * status is read only after the streams are done with.
 */
#include "tools/skylet/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace SkyletTest {

ProgramRun RunProgram(std::vector<std::string> const& argv, std::string const& input, int timeoutSeconds,
                      std::function<void(pid_t)> const& started) {
    ProgramRun run;
    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the child, which gets only the copies dup2
    // makes at 0, 1 and 2. A child holding the write end of its own input would never see that
    // input end.
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // The pointers lead into argv's strings, which outlive the spawn; the closing null ends the
    // list.
    std::vector<char*> args;
    for (auto const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The child takes signals as a program started from a terminal does, whatever this process
    // was started with (a shell's background job ignores SIGINT): a test that interrupts it
    // interrupts it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int const spawned = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the child's output ends open, reading them would never report the
    // end.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        run.err = "cannot start " + argv[0];
        return run;
    }
    if (started) started(pid);
    // A child that exits without reading its input then makes write fail instead of killing this
    // process. The setting is process-wide and stays after the return.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    if (input.empty()) {
        close(inPipe[1]);
        inPipe[1] = -1;
    }
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // poll skips a negative descriptor and leaves its revents 0, so finished streams drop out.
        pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inPipe[1], POLLOUT, 0}};
        fds[0].fd = outOpen ? outPipe[0] : -1;
        fds[1].fd = errOpen ? errPipe[0] : -1;
        // With 250 ms left it waits at most 250 ms, with 5000 ms left at most 1000.
        if (poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 && errno != EINTR) break;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t const n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
        if (inPipe[1] >= 0 && fds[2].revents != 0) {
            ssize_t const n = write(inPipe[1], input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // A failed write ends only the input; output is still collected.
            if (n < 0 || written == input.size()) {
                close(inPipe[1]);
                inPipe[1] = -1;
            }
        }
    }
    if (inPipe[1] >= 0) close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal, SIGKILL at the deadline included, keeps exitCode -1.
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

}  // namespace SkyletTest
