/*
 * Runs one program directly and gathers what it prints. RunTool makes a pipe, spawns the child
 * with the write end as its standard output, reads until the pipe ends and only then waits for the
 * exit status. Pipe closes whichever ends are still open on each way out.
 */
#include "platform/tool_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace QV {

namespace {

// Closes the descriptors it holds when it goes out of scope.
struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() {
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    void CloseWrite() {
        ::close(fds[1]);
        fds[1] = -1;
    }
};

}  // namespace

ToolRun RunTool(std::string const& program, std::vector<std::string> const& args, size_t outputLimit) {
    ToolRun run;
    if (program.empty() || program[0] != '/') return run;

    Pipe pipe;
    if (::pipe2(pipe.fds, O_CLOEXEC) != 0) return run;

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return run;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe.fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    // The vector borrows the strings' own buffers, so program and args must stay unchanged until
    // the spawn returns.
    for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int const rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Must come before the read loop: while this process holds a write end, read never reports the
    // end and the loop would hang.
    pipe.CloseWrite();
    if (rc != 0) return run;
    run.started = true;

    // Read to the end even past the limit, so the program never blocks on a full pipe.
    char buf[4096];
    for (;;) {
        ssize_t const n = ::read(pipe.fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Cannot wrap, as output never outgrows the limit. With a limit of 10 and 8 bytes held, a
        // 5-byte read adds 2 and sets truncated.
        size_t const room = outputLimit - run.output.size();
        size_t const take = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
        run.output.append(buf, take);
        if (take < static_cast<size_t>(n)) run.truncated = true;
    }

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return run;
    }
    // A program killed by a signal leaves exitStatus at -1 although started is true.
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    return run;
}

}  // namespace QV
