/*
 * Turns SIGTERM and SIGINT into reads on a descriptor: one function blocks both and opens a
 * non-blocking signalfd over them, the other takes one queued signal from it and names it.
 */
#include "stop_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace TamselHelper {

int OpenStopSignals(std::string& why) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigset_t before;
    // Blocking comes first: an unblocked signal would still take its default action and end the
    // process instead of waiting in the signalfd.
    if (sigprocmask(SIG_BLOCK, &set, &before) != 0) {
        why = std::strerror(errno);
        return -1;
    }
    int const fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        why = std::strerror(errno);
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
    return fd;
}

std::string ReadStopSignal(int fd) {
    signalfd_siginfo info{};
    ssize_t n;
    do {
        n = read(fd, &info, sizeof info);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof info)) return {};
    switch (info.ssi_signo) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        default: return "signal " + std::to_string(info.ssi_signo);
    }
}

}  // namespace TamselHelper
