#include "support/thread_holder.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace QVTest {
namespace {

std::atomic<int> holdMs{0};
std::atomic<int> entered{0};  // handlers begun
std::atomic<int> running{0};  // handlers not yet returned
struct sigaction previous;

void HoldHere(int) {
    ++running;
    ++entered;
    const int ms = holdMs.load();
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
    --running;
}

// The ids of this process's threads named `name`.
std::vector<pid_t> ThreadsNamed(const std::string& name) {
    std::vector<pid_t> ids;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return ids;
    while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ids.push_back(static_cast<pid_t>(atoi(e->d_name)));
    }
    closedir(tasks);
    return ids;
}

}  // namespace

ThreadHolder::ThreadHolder(int ms) {
    holdMs = ms;
    struct sigaction action {};
    action.sa_handler = HoldHere;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR2, &action, &previous);
}

ThreadHolder::~ThreadHolder() {
    while (running.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sigaction(SIGUSR2, &previous, nullptr);
}

bool ThreadHolder::Hold(const std::string& name) {
    // The newest thread of that name: an older one may be on its way out and never take the signal.
    const std::vector<pid_t> ids = ThreadsNamed(name);
    if (ids.empty()) return false;
    const pid_t newest = *std::max_element(ids.begin(), ids.end());
    // Sent again until taken: a runtime that defers signals to its own safe points (the thread
    // sanitizer) now and then loses one, and the relay that asks for the hold waits meanwhile. A
    // signal still pending merges with the next; one taken late at worst holds the thread twice.
    const int before = entered.load();
    const auto start = std::chrono::steady_clock::now();
    auto nextSend = start;
    while (entered.load() == before) {
        const auto now = std::chrono::steady_clock::now();
        if (now - start >= std::chrono::seconds(2)) return false;
        if (now >= nextSend) {
            if (syscall(SYS_tgkill, getpid(), newest, SIGUSR2) != 0) return false;
            nextSend = now + std::chrono::milliseconds(10);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace QVTest
